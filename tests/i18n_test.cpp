#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <glib.h>

#include "data/i18n_data.h"
#include "i18n.h"
#include "test_util.h"
#include "ui.h"

namespace {

const char* const kLocaleVars[] = {"VELM_LANG", "LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"};

// Clears every variable the system language is read from, then sets the given ones.
void locale_env(const std::map<std::string, std::string>& vars) {
    for (const char* v : kLocaleVars) unsetenv(v);
    for (const auto& [k, v] : vars) setenv(k.c_str(), v.c_str(), 1);
}

int find_key(const char* key) {
    for (int i = 0; i < i18n_data::kKeyCount; ++i)
        if (!strcmp(i18n_data::KEYS[i], key)) return i;
    return -1;
}

}  // namespace

// Runs first and alone in its process (CTest starts one process per test): the module's state
// before anything chose a language, and T choosing "auto" by itself on first use.
// Whatever is asked first — a text, the direction or the language — chooses the system's
// language: a console command that draws asks for the direction before any text.
TEST(I18n, FirstLookupChoosesTheSystemLanguage) {
    EXPECT_EQ(i18n::language(), "auto");
    locale_env({{"VELM_LANG", "ar"}, {"LANG", "de_DE.UTF-8"}});
    EXPECT_TRUE(i18n::rtl());
    EXPECT_EQ(i18n::effective_language(), "ar");
    EXPECT_STRNE(i18n::T("menu.history"), "History");
    locale_env({{"LANG", "de_DE.UTF-8"}});
    EXPECT_EQ(i18n::effective_language(), "ar") << "chosen once, not at every question";
}

TEST(I18n, LanguageChoice) {
    struct Case {
        const char* setting;
        std::map<std::string, std::string> env;
        const char* effective;
        const char* stored;
    };
    const Case kCases[] = {
        {"auto",     {{"LANG", "de_DE.UTF-8"}},                      "de",    "auto"},
        {"auto",     {{"LANGUAGE", "zh_TW:zh"}},                     "zh_TW", "auto"},
        {"auto",     {{"LC_ALL", "C"}, {"LANG", "fr_FR"}},           "fr",    "auto"},
        {"auto",     {},                                             "en",    "auto"},
        {"auto",     {{"LANG", "C.UTF-8"}},                          "en",    "auto"},
        {"auto",     {{"VELM_LANG", "ar"}, {"LANG", "de_DE.UTF-8"}}, "ar",    "auto"},
        {"auto",     {{"LC_MESSAGES", "sr_RS@latin"}},               "sr",    "auto"},
        {"",         {{"LANG", "de_DE.UTF-8"}},                      "de",    "auto"},
        {"de",       {{"LANG", "fr_FR.UTF-8"}},                      "de",    "de"},
        {"pt-BR",    {},                                             "pt",    "pt-BR"},
        {"pt_BR",    {},                                             "pt",    "pt_BR"},
        {"de_AT",    {},                                             "de",    "de_AT"},
        {"zh",       {},                                             "zh",    "zh"},
        {"zh_TW",    {},                                             "zh_TW", "zh_TW"},
        {"zh-TW",    {},                                             "zh_TW", "zh-TW"},
        {"zh_CN",    {},                                             "zh",    "zh_CN"},
        {"zh_HK",    {},                                             "zh",    "zh_HK"},
        {"xx",       {{"LANG", "de_DE.UTF-8"}},                      "en",    "xx"},
        {"DE",       {},                                             "en",    "DE"},
        {"fr.UTF-8", {},                                             "en",    "fr.UTF-8"},
        {"nn",       {},                                             "en",    "nn"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(std::string("setting \"") + c.setting + "\"");
        i18n::set_language("he");  // something else first, so a stale choice cannot pass
        locale_env(c.env);
        i18n::set_language(c.setting);
        EXPECT_EQ(i18n::effective_language(), c.effective);
        EXPECT_EQ(i18n::language(), c.stored);
    }
    locale_env({});
}

TEST(I18n, Lookup) {
    i18n::set_language("de");
    EXPECT_STREQ(i18n::T("menu.history"), "Verlauf");
    const char* unknown = "no.such_key";
    EXPECT_STREQ(i18n::T(unknown), "no.such_key");
    EXPECT_STREQ(i18n::T(nullptr), "");
    EXPECT_STREQ(i18n::T(""), "");
    // Every key is found by the binary search, also through a copy of its name.
    for (int i = 0; i < i18n_data::kKeyCount; ++i) {
        std::string key = i18n_data::KEYS[i];
        EXPECT_EQ(i18n::T(key.c_str()), i18n_data::VALUES_de[i]) << key;
    }
    // Neighbours of real keys are not found.
    EXPECT_STREQ(i18n::T("menu.histor"), "menu.histor");
    EXPECT_STREQ(i18n::T("menu.historyy"), "menu.historyy");
    EXPECT_STREQ(i18n::T("a"), "a");
    EXPECT_STREQ(i18n::T("zzz"), "zzz");
}

TEST(I18n, RightToLeftExactlyFiveLanguages) {
    const std::set<std::string> rtl = {"ar", "fa", "he", "ps", "ur"};
    ASSERT_EQ(i18n::languages().size(), 47u);
    for (const i18n::Language& l : i18n::languages()) {
        i18n::set_language(l.code);
        EXPECT_EQ(i18n::effective_language(), l.code);
        EXPECT_EQ(i18n::rtl(), rtl.count(l.code) == 1) << l.code;
        EXPECT_EQ(l.rtl, rtl.count(l.code) == 1) << l.code;
    }
}

TEST(I18n, FmtAndIso) {
    i18n::set_language("en");
    EXPECT_EQ(ui::fmt("drive.free", "12 GB", "500 GB"), "12 GB free of 500 GB");
    EXPECT_EQ(ui::fmt("drive.free", "12 GB", "500 GB", "unused"), "12 GB free of 500 GB");
    EXPECT_EQ(ui::fmt("err.space_detail", "1", "2", "3"), "1 free, 2 needed (incl. 3 kept free for the system)");
    EXPECT_EQ(ui::fmt("btn.ok", "x"), "OK");
    EXPECT_EQ(ui::fmt("no.such_key", "x"), "no.such_key");
    // A value that looks like a placeholder is not filled in again.
    EXPECT_EQ(ui::fmt("drive.free", "/media/{2}", "500 GB"), "/media/{2} free of 500 GB");
    EXPECT_EQ(ui::fmt("err.space_detail", "{3}", "{1}", "x"), "{3} free, {1} needed (incl. x kept free for the system)");
    EXPECT_EQ(ui::iso("/home"), "/home");

    i18n::set_language("ar");
    const std::string a = "\u2068" "12 GB" "\u2069", b = "\u2068" "500 GB" "\u2069";
    std::string ar = ui::fmt("drive.free", "12 GB", "500 GB");
    EXPECT_NE(ar.find(a), std::string::npos) << ar;
    EXPECT_NE(ar.find(b), std::string::npos) << ar;
    EXPECT_EQ(ar.find('{'), std::string::npos) << ar;
    // The rest of the sentence is the Arabic text itself.
    std::string text = i18n::T("drive.free");
    text.replace(text.find("{1}"), 3, a);
    text.replace(text.find("{2}"), 3, b);
    EXPECT_EQ(ar, text);
    EXPECT_EQ(ui::iso("/home"), "\u2068/home\u2069");
    EXPECT_EQ(ui::iso(""), "\u2068\u2069");
}

// The compiled tables as the settings page and every lookup see them.
TEST(I18n, CompiledCatalogue) {
    struct Row {
        const char* code;
        const char* name;
        bool rtl;
    };
    const Row kExpected[] = {
        {"am", "አማርኛ", false},          {"ar", "العربية", true},          {"bg", "Български", false},
        {"bn", "বাংলা", false},          {"ca", "Català", false},          {"cs", "Čeština", false},
        {"da", "Dansk", false},          {"de", "Deutsch", false},         {"el", "Ελληνικά", false},
        {"en", "English", false},        {"es", "Español", false},         {"fa", "فارسی", true},
        {"fi", "Suomi", false},          {"fr", "Français", false},        {"ha", "Hausa", false},
        {"he", "עברית", true},           {"hi", "हिन्दी", false},           {"hr", "Hrvatski", false},
        {"hu", "Magyar", false},         {"id", "Bahasa Indonesia", false}, {"it", "Italiano", false},
        {"ja", "日本語", false},         {"ko", "한국어", false},          {"lt", "Lietuvių", false},
        {"lv", "Latviešu", false},       {"ms", "Bahasa Melayu", false},   {"nb", "Norsk bokmål", false},
        {"ne", "नेपाली", false},          {"nl", "Nederlands", false},      {"pl", "Polski", false},
        {"ps", "پښتو", true},            {"pt", "Português", false},       {"ro", "Română", false},
        {"ru", "Русский", false},        {"sk", "Slovenčina", false},      {"sl", "Slovenščina", false},
        {"sr", "Српски", false},         {"sv", "Svenska", false},         {"sw", "Kiswahili", false},
        {"th", "ไทย", false},            {"tl", "Filipino", false},        {"tr", "Türkçe", false},
        {"uk", "Українська", false},     {"ur", "اردو", true},             {"vi", "Tiếng Việt", false},
        {"zh_TW", "正體中文", false},    {"zh", "中文", false},
    };
    ASSERT_EQ(i18n_data::kLangCount, 47);
    ASSERT_EQ(std::size(kExpected), 47u);
    for (int i = 0; i < 47; ++i) {
        EXPECT_STREQ(i18n_data::LANGS[i].code, kExpected[i].code) << i;
        EXPECT_STREQ(i18n_data::LANGS[i].name, kExpected[i].name) << i;
        EXPECT_EQ(i18n_data::LANGS[i].rtl, kExpected[i].rtl) << i;
    }
    // The settings page's list goes by the names shown, accents and case aside ("Čeština" after
    // "Català", "Suomi" among the S names, not after "فارسی" as by code).
    const char* const kByName[] = {
        "id", "ms", "ca", "cs", "da", "de", "en", "es", "tl", "fr", "ha", "hr", "it", "sw", "lv", "lt",
        "hu", "nl", "nb", "pl", "pt", "ro", "sk", "sl", "fi", "sv", "vi", "tr", "el", "bg", "ru", "sr",
        "uk", "he", "ur", "ar", "fa", "ps", "ne", "hi", "bn", "th", "ko", "am", "zh", "ja", "zh_TW",
    };
    static_assert(std::size(kByName) == 47);
    const std::vector<i18n::Language>& list = i18n::languages();
    ASSERT_EQ(list.size(), 47u);
    for (int i = 0; i < 47; ++i) {
        EXPECT_EQ(list[i].code, kByName[i]) << i << " " << list[i].name;
        for (const Row& r : kExpected)
            if (list[i].code == r.code) {
                EXPECT_EQ(list[i].name, r.name);
                EXPECT_EQ(list[i].rtl, r.rtl);
            }
    }
    EXPECT_EQ(&i18n::languages(), &list);  // built once

    // Every key of the template, sorted for the lookup.
    const std::string pot = tu::read_file(VELMORA_SOURCE_DIR "/po/velmora.pot");
    int in_pot = 0;
    for (size_t at = 0; (at = pot.find("\nmsgctxt \"", at)) != std::string::npos; ++at) ++in_pot;
    ASSERT_EQ(i18n_data::kKeyCount, in_pot);
    for (int k = 1; k < i18n_data::kKeyCount; ++k) EXPECT_LT(strcmp(i18n_data::KEYS[k - 1], i18n_data::KEYS[k]), 0) << k;
    ASSERT_GE(find_key("lic.show"), 0);
    EXPECT_STREQ(i18n_data::KEYS[find_key("lic.show")], "lic.show");
    EXPECT_STREQ(i18n_data::VALUES_en[find_key("menu.history")], "History");

    // Non-empty texts, English placeholders: the check the self-test runs finds nothing.
    std::vector<std::string> problems = i18n::check_builtin_catalogue();
    EXPECT_TRUE(problems.empty()) << problems.size() << " problems, first: " << problems.front();
}

// What review found worth guarding in every translation: line breaks of the step list, and
// commands, file and product names that must reach the user unchanged.
TEST(I18n, TranslationsKeepCommandsAndNames) {
    struct Must {
        const char* key;
        const char* text;
    };
    const Must kMust[] = {
        {"lic.fulltext", "THIRD_PARTY_LICENSES.txt"},
        {"perm.what",    "snap connect"},
        {"perm.what",    "snap disconnect"},
        {"perm.what",    "sudo"},
        {"perm.other",   ".deb"},
        {"perm.other",   "RPM"},
        {"perm.other",   "AppImage"},
        {"perm.other",   "Flatpak"},
        {"perm.netnote", "/media"},
        {"perm.netnote", "/mnt"},
        {"perm.removable", "/media"},
        {"perm.removable", "/mnt"},
        {"perm.hardware", "NVMe"},
        {"kind.nvme",    "NVMe"},
    };
    const int steps = find_key("perm.steps");
    ASSERT_GE(steps, 0);
    for (const i18n_data::Lang& l : i18n_data::LANGS) {
        std::string s = l.values[steps];
        EXPECT_EQ(std::count(s.begin(), s.end(), '\n'), 5) << l.code << ": " << s;
        // The shortcut as the language's keyboards print it.
        const std::string code = l.code;
        const char* paste = code == "de"   ? "Strg+Umschalt+V"
                            : code == "fr" ? "Ctrl+Maj+V"
                            : code == "es" ? "Ctrl+Mayús+V"
                                           : "Ctrl+Shift+V";
        EXPECT_NE(s.find(paste), std::string::npos) << l.code << " perm.steps lacks \"" << paste << "\": " << s;
        for (const Must& m : kMust) {
            int k = find_key(m.key);
            ASSERT_GE(k, 0) << m.key;
            EXPECT_NE(std::string(l.values[k]).find(m.text), std::string::npos)
                << l.code << " " << m.key << " lacks \"" << m.text << "\": " << l.values[k];
        }
    }
}

// A space at either end of a text is invisible in review and shifts it out of its place in the
// layout; one copied from the English source reached every language once.
TEST(I18n, NoTextStartsOrEndsWithASpace) {
    for (const i18n_data::Lang& l : i18n_data::LANGS) {
        for (int k = 0; k < i18n_data::kKeyCount; ++k) {
            const std::string s = l.values[k];
            ASSERT_FALSE(s.empty()) << l.code << " " << i18n_data::KEYS[k];
            EXPECT_TRUE(s.front() != ' ' && s.front() != '\t' && s.back() != ' ' && s.back() != '\t')
                << l.code << " " << i18n_data::KEYS[k] << ": \"" << s << "\"";
        }
    }
}

// ---- terms and units: what review found wrong in translations, checked in every language ----

namespace {

const char* text_of(const i18n_data::Lang& l, const char* key) {
    const int k = find_key(key);
    return k >= 0 ? l.values[k] : "";
}

std::string folded(const std::string& s) {
    gchar* f = g_utf8_casefold(s.c_str(), -1);
    std::string out = f;
    g_free(f);
    return out;
}

// The glossary line at the top of a language's PO file ("# Glossary: drive = …, cache = …, …").
std::string glossary_term(const std::string& code, const std::string& thing) {
    const std::string po = tu::read_file(std::string(VELMORA_SOURCE_DIR) + "/po/" + code + ".po");
    const std::string line = po.substr(0, po.find('\n'));
    const size_t at = line.find(" " + thing + " = ");
    if (line.rfind("# Glossary:", 0) != 0 || at == std::string::npos) return "";
    const size_t from = at + thing.size() + 4;
    return line.substr(from, line.find(',', from) - from);
}

// The stems of a term's words, so that inflected forms still count: Polish "pamięci podręcznej"
// for "pamięć podręczna", Turkish "önbelleği", Arabic "ذاكرته المؤقتة" (article and ending off).
std::vector<std::string> stems(const std::string& term) {
    std::vector<std::string> out;
    gchar** words = g_strsplit(folded(term).c_str(), " ", -1);
    for (gchar** w = words; *w; ++w) {
        std::string word = *w;
        if (word.rfind("ال", 0) == 0 && g_utf8_strlen(word.c_str(), -1) > 4) word = word.substr(strlen("ال"));
        const glong n = g_utf8_strlen(word.c_str(), -1);
        const glong keep = std::max<glong>(3, n - 2);
        if (n > keep) word.resize(static_cast<size_t>(g_utf8_offset_to_pointer(word.c_str(), keep) - word.c_str()));
        if (!word.empty()) out.push_back(word);
    }
    g_strfreev(words);
    return out;
}

}  // namespace

// A status shown after something happened must not read as the button that does it: the
// Ukrainian check column said "Гаразд", the word of the OK button. The same text is allowed only
// where both keep the English word itself ("OK").
TEST(I18n, StatusWordsAreNotTheirButtonsWords) {
    struct Pair {
        const char* status;
        const char* button;
    };
    const Pair kPairs[] = {
        {"hist.ok",         "btn.ok"},
        {"phase.cancelled", "btn.cancel"},
        {"perm.copied",     "perm.copy"},
    };
    for (const Pair& p : kPairs) {
        const std::string en_status = i18n_data::VALUES_en[find_key(p.status)];
        for (const i18n_data::Lang& l : i18n_data::LANGS) {
            const std::string status = text_of(l, p.status), button = text_of(l, p.button);
            EXPECT_TRUE(status != button || status == en_status)
                << l.code << " " << p.status << " is the text of " << p.button << ": " << status;
        }
    }
}

// Every number the program fills in is written with ASCII digits, so the texts' own numbers are
// too: Persian, Bengali and Nepali numbered the steps of the permission page in their own digits.
TEST(I18n, DigitsAreAscii) {
    for (const i18n_data::Lang& l : i18n_data::LANGS)
        for (int k = 0; k < i18n_data::kKeyCount; ++k)
            for (const char* p = l.values[k]; *p; p = g_utf8_next_char(p)) {
                const gunichar c = g_utf8_get_char(p);
                EXPECT_FALSE(c > 0x7F && g_unichar_isdigit(c))
                    << l.code << " " << i18n_data::KEYS[k] << " has the digit U+" << std::hex << c << ": "
                    << l.values[k];
            }
}

// One word for the cache on one screen: every text whose English source speaks of the cache uses
// the word of the language's glossary line (Arabic had "الكاش" beside "الذاكرة المؤقتة", Greek
// the English "cache" beside "κρυφή μνήμη").
TEST(I18n, TheCacheHasTheGlossarysWordInEveryText) {
    std::vector<int> keys;
    for (int k = 0; k < i18n_data::kKeyCount; ++k)
        if (folded(i18n_data::VALUES_en[k]).find("cache") != std::string::npos) keys.push_back(k);
    ASSERT_GE(keys.size(), 5u);
    for (const i18n_data::Lang& l : i18n_data::LANGS) {
        if (!strcmp(l.code, "en")) continue;
        const std::string term = glossary_term(l.code, "cache");
        ASSERT_FALSE(term.empty()) << l.code << ": no cache term in the glossary line";
        const bool latin_word = folded(term).find("cache") != std::string::npos;
        for (int k : keys) {
            const std::string text = folded(l.values[k]);
            for (const std::string& stem : stems(term))
                EXPECT_NE(text.find(stem), std::string::npos)
                    << l.code << " " << i18n_data::KEYS[k] << " lacks \"" << term << "\": " << l.values[k];
            if (!latin_word) {
                EXPECT_EQ(text.find("cache"), std::string::npos)
                    << l.code << " " << i18n_data::KEYS[k] << " says \"cache\", not \"" << term << "\"";
            }
        }
    }
}

// Units as the language writes them, the same in every text: a rate written into a sentence
// uses the language's "unit.mbps" (Arabic had the Latin "MB/s" under "ميغابايت/ث"), and a test
// file's binary size never borrows the decimal symbol.
TEST(I18n, UnitsAgreeWithinEachLanguage) {
    struct Same {
        const char* text;
        const char* unit;
    };
    const Same kSame[] = {
        {"unit.mbps_v",       "unit.mbps"},
        {"result.cache_full", "unit.mbps"},
        {"settings.scale",    "unit.mbps"},
    };
    const std::pair<const char*, const char*> kDiffer[] = {{"unit.gib", "unit.gb"}, {"unit.mib", "unit.mb"}};
    for (const i18n_data::Lang& l : i18n_data::LANGS) {
        for (const Same& s : kSame)
            EXPECT_NE(std::string(text_of(l, s.text)).find(text_of(l, s.unit)), std::string::npos)
                << l.code << " " << s.text << " does not write the rate as " << s.unit << " (\"" << text_of(l, s.unit)
                << "\"): " << text_of(l, s.text);
        for (const auto& [binary, decimal] : kDiffer)
            EXPECT_STRNE(text_of(l, binary), text_of(l, decimal)) << l.code << " " << binary;
    }
}

TEST(I18n, CheckCatalogueFindsFaults) {
    const char* const keys[] = {"a.one", "b.two"};
    const char* const en[] = {"{1} of {2}", "Two"};
    const char* const good[] = {"{2} von {1}", "Zwei"};
    const char* const missing[] = {"{1} von {2}", nullptr};
    const char* const empty[] = {"{1} von {2}", ""};
    const char* const lost[] = {"{1} von", "Zwei"};
    const char* const doubled[] = {"{1} von {2} {2}", "Zwei"};
    const char* const extra[] = {"{1} von {2}", "Zwei {3}"};
    struct Case {
        const char* const* de;
        const char* expected;  // the one problem, or "" for none
    };
    const Case kCases[] = {
        {good,    ""},
        {missing, "de: b.two: no text"},
        {empty,   "de: b.two: no text"},
        {lost,    "de: a.one: placeholders differ from English"},
        {doubled, "de: a.one: placeholders differ from English"},
        {extra,   "de: b.two: placeholders differ from English"},
    };
    for (const Case& c : kCases) {
        const i18n_data::Lang langs[] = {{"de", "Deutsch", false, c.de}, {"en", "English", false, en}};
        std::vector<std::string> p = i18n::check_catalogue(keys, 2, langs, 2);
        if (!*c.expected) {
            EXPECT_TRUE(p.empty()) << p.front();
        } else {
            ASSERT_EQ(p.size(), 1u) << c.expected;
            EXPECT_EQ(p[0], c.expected);
        }
    }
    const char* const unsorted[] = {"b.two", "a.one"};
    const i18n_data::Lang both[] = {{"de", "Deutsch", false, good}, {"en", "English", false, en}};
    std::vector<std::string> p = i18n::check_catalogue(unsorted, 2, both, 2);
    ASSERT_FALSE(p.empty());
    EXPECT_EQ(p[0], "-: a.one: not after b.two in byte order");
    const i18n_data::Lang no_en[] = {{"de", "Deutsch", false, good}};
    p = i18n::check_catalogue(keys, 2, no_en, 1);
    ASSERT_EQ(p.size(), 1u);
    EXPECT_EQ(p[0], "en: -: no English table");
}

// ---- the generator, run on small PO sets under tests/fixtures/i18n --------------------------

namespace {

const std::string kFix = std::string(VELMORA_SOURCE_DIR) + "/tests/fixtures/i18n";

// Copies the good fixture set into a scratch folder and runs the generator on it.
struct GenRun {
    tu::TempDir dir{"velmora-i18n"};
    std::string po, out;
    GenRun() : po(dir.path + "/po"), out(dir.path + "/out") {
        tu::sh("mkdir -p '" + po + "' '" + out + "' && cp '" + kFix + "/good/'* '" + po + "/'");
    }
    tu::Proc run() {
        return tu::run({std::string(VELMORA_BUILD_DIR) + "/velmora_i18n_gen", "--template", po + "/velmora.pot",
                        "--languages", po + "/LANGUAGES", "--po-dir", po, "--out-dir", out});
    }
};

}  // namespace

TEST(I18nGen, WritesSortedEscapedTables) {
    GenRun g;
    tu::Proc p = g.run();
    ASSERT_EQ(p.code, 0) << p.err;
    std::string h = tu::read_file(g.out + "/i18n_data.h");
    std::string c = tu::read_file(g.out + "/i18n_data.cpp");
    EXPECT_EQ(h.rfind("// Generated by velmora_i18n_gen", 0), 0u) << h.substr(0, 80);
    EXPECT_EQ(c.rfind("// Generated by velmora_i18n_gen", 0), 0u) << c.substr(0, 80);
    EXPECT_NE(h.find("constexpr int kKeyCount = 4;"), std::string::npos);
    EXPECT_NE(h.find("constexpr int kLangCount = 3;"), std::string::npos);
    // Byte order: "m.Upper" before "m.free", whatever order the template has.
    EXPECT_NE(c.find("KEYS[kKeyCount] = {\n    \"a.multi\",\n    \"m.Upper\",\n    \"m.free\",\n    \"z.last\",\n};"),
              std::string::npos) << c;
    // Continued strings joined, escapes kept, English taken from the template's msgid.
    EXPECT_NE(c.find("\"Erste Zeile\\nzweite „zitierte“ Zeile mit einem \\\\ Rückstrich\",  // a.multi"),
              std::string::npos) << c;
    EXPECT_NE(c.find("\"First line\\nsecond \\\"quoted\\\" line with a \\\\ backslash\",  // a.multi"),
              std::string::npos) << c;
    EXPECT_NE(c.find("\"من {2} يتوفر {1}\",  // m.free"), std::string::npos);  // order may change
    EXPECT_EQ(c.find("m.old"), std::string::npos);  // obsolete entries are left out
    EXPECT_NE(c.find("{\"ar\", \"العربية\", true,  VALUES_ar},"), std::string::npos) << c;
    EXPECT_NE(c.find("{\"en\", \"English\", false, VALUES_en},"), std::string::npos);
}

TEST(I18nGen, RefusesBrokenTranslations) {
    struct Case {
        const char* fixture;   // replaces de.po
        const char* expected;  // part of the refusal: language, key, reason
    };
    const Case kCases[] = {
        {"missing_key",            "de: z.last: missing"},
        {"empty_text",             "de: m.Upper: empty text"},
        {"extra_key",              "de: m.gone: key not in the English template"},
        {"placeholder_dropped",    "de: m.free: placeholders {1}, English has {1} {2}"},
        {"placeholder_renumbered", "de: m.free: placeholders {1} {3}, English has {1} {2}"},
        {"placeholder_doubled",    "de: m.free: placeholders {1} {1} {2}, English has {1} {2}"},
        {"line_break_lost",        "de: a.multi: 0 line breaks (\\n), English has 1"},
        {"fuzzy",                  "marked fuzzy"},
        {"stale_msgid",            "msgid differs from the English text"},
        {"wrong_language",         "header says Language: \"fr\""},
        {"unterminated",           "unterminated string"},
        {"duplicate_key",          "key translated twice"},
        {"bad_escape",             "unknown escape \\x"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.fixture);
        GenRun g;
        ASSERT_EQ(tu::sh("cp '" + kFix + "/broken/" + c.fixture + ".po' '" + g.po + "/de.po'"), 0);
        tu::Proc p = g.run();
        EXPECT_EQ(p.code, 1);
        EXPECT_NE(p.err.find(std::string("velmora_i18n_gen: ") + (c.expected[2] == ':' ? "" : "de: ")),
                  std::string::npos) << p.err;
        EXPECT_NE(p.err.find(c.expected), std::string::npos) << p.err;
        EXPECT_TRUE(tu::list(g.out).empty()) << "nothing is written when refused";
    }
}

TEST(I18nGen, RefusesMissingAndStrayLanguageFiles) {
    struct Case {
        const char* shell;  // run in the scratch po folder
        const char* expected;
    };
    const Case kCases[] = {
        {"rm de.po",             "velmora_i18n_gen: de: -: no PO file"},
        {"cp de.po xx.po",       "velmora_i18n_gen: xx: -: "},
        {"cp de.po zh-TW.po",    "velmora_i18n_gen: zh-TW: -: "},
        {"cp de.po en.po",       "velmora_i18n_gen: en: -: "},
        {"grep -v '^en ' LANGUAGES > L && mv L LANGUAGES", "English is missing from the language list"},
        {"echo 'de  ltr  Doppelt' >> LANGUAGES",            "language listed twice"},
        {"printf 'msgctxt \"z.last\"\\nmsgid \"Again\"\\nmsgstr \"\"\\n' >> velmora.pot",
         "en: z.last: key listed twice in the template"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.shell);
        GenRun g;
        ASSERT_EQ(tu::sh("cd '" + g.po + "' && " + c.shell), 0);
        tu::Proc p = g.run();
        EXPECT_EQ(p.code, 1);
        EXPECT_NE(p.err.find(c.expected), std::string::npos) << p.err;
        EXPECT_TRUE(tu::list(g.out).empty());
    }
}

// What editors and translation platforms do to a PO file that must not matter.
TEST(I18nGen, AcceptsEditorVariants) {
    const char* const kShell[] = {
        "printf '\\357\\273\\277' > x && cat de.po >> x && mv x de.po",             // byte-order mark
        "sed 's/$/\\r/' de.po > x && mv x de.po",                                    // CRLF line ends
        "sed 's/^\"Language: de/\"Language-Team: fr\\\\n\"\\n\"Language: de/' de.po > x && mv x de.po",
        "sed 's/^#\\. Shown last/#| msgid \"Latest\"/' de.po > x && mv x de.po",     // previous msgid
    };
    for (const char* sh : kShell) {
        SCOPED_TRACE(sh);
        GenRun g;
        ASSERT_EQ(tu::sh("cd '" + g.po + "' && " + sh), 0);
        tu::Proc p = g.run();
        EXPECT_EQ(p.code, 0) << p.err << tu::read_file(g.po + "/de.po");
        EXPECT_NE(tu::read_file(g.out + "/i18n_data.cpp").find("\"{1} frei von {2}\",  // m.free"), std::string::npos);
    }
}

// The self-test's catalogue check on the compiled tables with one text taken away: a build in
// which German lacked "unit.mbps_v" would be reported, not passed.
TEST(I18nCatalogue, CheckFindsOneMissingTextInTheRealTables) {
    ASSERT_TRUE(i18n::check_builtin_catalogue().empty());
    int key = -1;
    for (int k = 0; k < i18n_data::kKeyCount; ++k)
        if (!strcmp(i18n_data::KEYS[k], "unit.mbps_v")) key = k;
    ASSERT_GE(key, 0);
    std::vector<i18n_data::Lang> langs(i18n_data::LANGS, i18n_data::LANGS + i18n_data::kLangCount);
    std::vector<const char*> de_values;
    for (i18n_data::Lang& l : langs) {
        if (strcmp(l.code, "de") != 0) continue;
        de_values.assign(l.values, l.values + i18n_data::kKeyCount);
        de_values[static_cast<size_t>(key)] = "";
        l.values = de_values.data();
    }
    std::vector<std::string> p = i18n::check_catalogue(i18n_data::KEYS, i18n_data::kKeyCount, langs.data(),
                                                       static_cast<int>(langs.size()));
    EXPECT_EQ(p, std::vector<std::string>{"de: unit.mbps_v: no text"});
}
