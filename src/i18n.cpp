#include "i18n.h"

#include <algorithm>
#include <cstring>

#include <glib.h>

#include "data/i18n_data.h"
#include "paths.h"

namespace i18n {
namespace {

std::string g_setting = "auto";
std::string g_effective = "en";
const i18n_data::Lang* g_row = nullptr;  // none until the first set_language

// The first row whose code equals the value exactly, else the row of the part before the
// first "_" (pt_BR finds pt, zh_HK finds zh; zh_TW has a row of its own and finds it first).
const i18n_data::Lang* resolve(std::string value) {
    if (value.empty()) return nullptr;
    // Codes are compared with underscores, so pt-BR is tried as pt_BR first and then as pt.
    std::replace(value.begin(), value.end(), '-', '_');
    auto find = [](const std::string& code) -> const i18n_data::Lang* {
        for (const i18n_data::Lang& l : i18n_data::LANGS)
            if (code == l.code) return &l;
        return nullptr;
    };
    if (const i18n_data::Lang* l = find(value)) return l;
    size_t us = value.find('_');
    if (us != std::string::npos) return find(value.substr(0, us));
    return nullptr;
}

const i18n_data::Lang* row_of(const char* code) {
    for (const i18n_data::Lang& l : i18n_data::LANGS)
        if (!strcmp(l.code, code)) return &l;
    return nullptr;
}

// Placeholders {n} of a text, sorted, a doubled one counted twice: a language may reorder
// them but must keep each one exactly as often as English has it.
std::vector<std::string> placeholders(const char* s) {
    std::vector<std::string> out;
    for (const char* p = s; *p; ++p) {
        if (*p != '{') continue;
        const char* q = p + 1;
        while (*q >= '0' && *q <= '9') ++q;
        // At least one digit is needed: {12} is taken whole, while {} and {a} count as plain text.
        if (q > p + 1 && *q == '}') out.emplace_back(p, q + 1);
    }
    std::sort(out.begin(), out.end());
    return out;
}

}  // namespace

void set_language(const std::string& setting) {
    g_setting = setting.empty() ? "auto" : setting;
    const i18n_data::Lang* row = resolve(g_setting == "auto" ? paths::system_language() : g_setting);
    // An unknown code stays in g_setting while English takes effect. The table must have an en
    // row, as row is dereferenced below.
    if (!row) row = row_of("en");
    g_row = row;
    g_effective = row->code;
}

std::string language() { return g_setting; }

// The direction and the effective language follow the same lazy first choice as T: a console
// command that draws (the result card) asks for them before it looks up any text.
std::string effective_language() {
    if (!g_row) set_language("auto");
    return g_effective;
}

const char* T(const char* key) {
    if (!key) return "";
    // A lookup before any set_language call picks the system language first.
    if (!g_row) set_language("auto");
    int lo = 0, hi = i18n_data::kKeyCount - 1;
    while (lo <= hi) {
        int mid = (lo + hi) / 2;
        int c = strcmp(key, i18n_data::KEYS[mid]);
        if (c == 0) return g_row->values[mid];
        if (c < 0)
            hi = mid - 1;
        else
            lo = mid + 1;
    }
    // An unknown key comes back unchanged; the self-test detects a missing text by this.
    return key;
}

bool rtl() {
    if (!g_row) set_language("auto");
    return g_row && g_row->rtl;
}

namespace {

// A name as the language list compares it: letters without their accents and case, so that
// "Čeština" stands among the C names and "Türkçe" after "Tiếng Việt". Scripts then follow each
// other in Unicode order: Latin, Greek, Cyrillic, Hebrew, Arabic, Indic, Thai, Korean (its
// syllables decomposed), Ethiopic, Chinese and Japanese.
std::u32string sort_key(const std::string& name) {
    std::u32string key;
    gchar* nfd = g_utf8_normalize(name.c_str(), -1, G_NORMALIZE_NFD);
    if (!nfd) return key;
    for (const gchar* p = nfd; *p; p = g_utf8_next_char(p)) {
        gunichar c = g_utf8_get_char(p);
        if (!g_unichar_ismark(c)) key += static_cast<char32_t>(g_unichar_tolower(c));
    }
    g_free(nfd);
    return key;
}

}  // namespace

const std::vector<Language>& languages() {
    static const std::vector<Language> list = [] {
        std::vector<std::pair<std::u32string, Language>> v;
        for (const i18n_data::Lang& l : i18n_data::LANGS) v.push_back({sort_key(l.name), {l.code, l.name, l.rtl}});
        std::stable_sort(v.begin(), v.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
        std::vector<Language> out;
        for (auto& [key, lang] : v) out.push_back(std::move(lang));
        return out;
    }();
    return list;
}

std::vector<std::string> check_catalogue(const char* const* keys, int key_count,
                                         const i18n_data::Lang* langs, int lang_count) {
    std::vector<std::string> problems;
    // T's search needs strictly ascending strcmp order, so an equal neighbour, a duplicate key, is
    // reported too.
    for (int k = 1; k < key_count; ++k)
        if (strcmp(keys[k - 1], keys[k]) >= 0)
            problems.push_back(std::string("-: ") + keys[k] + ": not after " + keys[k - 1] + " in byte order");
    const i18n_data::Lang* en = nullptr;
    for (int i = 0; i < lang_count; ++i)
        if (!strcmp(langs[i].code, "en")) en = &langs[i];
    if (!en) {
        problems.push_back("en: -: no English table");
        return problems;
    }
    for (int i = 0; i < lang_count; ++i) {
        const i18n_data::Lang& l = langs[i];
        for (int k = 0; k < key_count; ++k) {
            // A null English text is reported in the English row; the other languages then skip
            // the comparison, since placeholders dereferences its argument.
            const char* text = l.values[k];
            std::string where = std::string(l.code) + ": " + keys[k] + ": ";
            if (!text || !*text)
                problems.push_back(where + "no text");
            else if (en->values[k] && placeholders(text) != placeholders(en->values[k]))
                problems.push_back(where + "placeholders differ from English");
        }
    }
    return problems;
}

std::vector<std::string> check_builtin_catalogue() {
    return check_catalogue(i18n_data::KEYS, i18n_data::kKeyCount, i18n_data::LANGS, i18n_data::kLangCount);
}

}  // namespace i18n
