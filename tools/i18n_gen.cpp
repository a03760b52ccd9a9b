// Build-time generator of the message catalogue: reads the template po/velmora.pot (message key
// as msgctxt, English text as msgid), the language list po/LANGUAGES and one gettext PO file
// per language, checks that every language is complete, and writes the i18n_data tables as C++.
// It refuses to write anything when a check fails, naming the language, the key and the reason,
// so that an incomplete or broken translation can never reach the program.
//
// Usage: velmora_i18n_gen --template FILE --languages FILE --po-dir DIR --out-dir DIR
// Writes DIR/i18n_data.h and DIR/i18n_data.cpp; exit status 0 on success, 1 when refused,
// 2 on a usage error.

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

struct Entry {
    std::string ctxt, id, str;
    bool has_ctxt = false, has_id = false, has_str = false, fuzzy = false;
    int line = 0;  // line of the entry's first keyword
};

struct PoFile {
    std::string path;
    std::string language;  // from the header's "Language:" field
    std::vector<Entry> entries;
};

struct LangRow {
    std::string code, name;
    bool rtl = false;
};

// One refusal: which language, which key, and why. Key "-" when the fault is not one text's.
struct Problem {
    std::string lang, key, reason;
};

std::vector<Problem> g_problems;

void refuse(const std::string& lang, const std::string& key, const std::string& reason) {
    g_problems.push_back({lang, key, reason});
}

bool read_text(const std::string& path, std::string* out) {
    std::ifstream f(path, std::ios::binary);
    if (!f) return false;
    std::ostringstream ss;
    ss << f.rdbuf();
    *out = ss.str();
    return true;
}

std::vector<std::string> split_lines(const std::string& text) {
    std::vector<std::string> lines;
    std::string cur;
    for (char c : text) {
        if (c == '\n') {
            if (!cur.empty() && cur.back() == '\r') cur.pop_back();
            lines.push_back(cur);
            cur.clear();
        } else {
            cur += c;
        }
    }
    if (!cur.empty()) lines.push_back(cur);
    return lines;
}

std::string trim(const std::string& s) {
    size_t a = s.find_first_not_of(" \t");
    if (a == std::string::npos) return "";
    size_t b = s.find_last_not_of(" \t");
    return s.substr(a, b - a + 1);
}

// Decodes one quoted PO string ("..." with C escapes) starting at s[pos] == '"'.
bool parse_quoted(const std::string& s, size_t pos, std::string* out, std::string* err) {
    if (pos >= s.size() || s[pos] != '"') {
        *err = "expected a quoted string";
        return false;
    }
    size_t i = pos + 1;
    for (; i < s.size() && s[i] != '"'; ++i) {
        char c = s[i];
        if (c != '\\') {
            *out += c;
            continue;
        }
        if (++i >= s.size()) break;
        switch (s[i]) {
            case 'n': *out += '\n'; break;
            case 't': *out += '\t'; break;
            case '"': *out += '"'; break;
            case '\\': *out += '\\'; break;
            default: *err = std::string("unknown escape \\") + s[i]; return false;
        }
    }
    if (i >= s.size()) {
        *err = "unterminated string";
        return false;
    }
    if (!trim(s.substr(i + 1)).empty()) {
        *err = "text after the closing quote";
        return false;
    }
    return true;
}

// Reads a PO file: the header entry (msgid "" without msgctxt) gives the language; every other
// entry is kept. Obsolete entries (#~) are skipped; "#, fuzzy" marks an entry as unreviewed.
bool parse_po(const std::string& path, const std::string& lang, PoFile* po) {
    po->path = path;
    std::string text;
    if (!read_text(path, &text)) {
        refuse(lang, "-", "no PO file (cannot read " + path + ")");
        return false;
    }
    if (text.rfind("\xEF\xBB\xBF", 0) == 0) text.erase(0, 3);  // some editors save a byte-order mark
    std::vector<std::string> lines = split_lines(text);
    Entry cur;
    bool pending_fuzzy = false;
    std::string* target = nullptr;  // the string that continuation lines extend
    bool ok = true;
    auto flush = [&]() {
        if (cur.has_ctxt || cur.has_id || cur.has_str) {
            if (!cur.has_id || !cur.has_str) {
                refuse(lang, cur.has_ctxt ? cur.ctxt : "-",
                       path + ":" + std::to_string(cur.line) + ": entry without msgid or msgstr");
                ok = false;
            } else if (!cur.has_ctxt && cur.id.empty()) {
                for (const std::string& field : split_lines(cur.str))
                    if (field.rfind("Language:", 0) == 0) po->language = trim(field.substr(9));
            } else {
                po->entries.push_back(cur);
            }
        }
        cur = Entry();
        target = nullptr;
    };
    for (size_t n = 0; n < lines.size(); ++n) {
        const std::string line = trim(lines[n]);
        const int lineno = static_cast<int>(n + 1);
        auto fail = [&](const std::string& why) {
            refuse(lang, cur.has_ctxt ? cur.ctxt : "-", path + ":" + std::to_string(lineno) + ": " + why);
            ok = false;
        };
        if (line.empty()) {
            flush();
            pending_fuzzy = false;
            continue;
        }
        if (line[0] == '#') {
            if (line.rfind("#~", 0) == 0) continue;
            if (cur.has_str) flush();
            if (line.rfind("#,", 0) == 0 && line.find("fuzzy") != std::string::npos) pending_fuzzy = true;
            continue;
        }
        if (line[0] == '"') {
            std::string part, err;
            if (!target) {
                fail("string continuation without a keyword");
            } else if (!parse_quoted(line, 0, &part, &err)) {
                fail(err);
            } else {
                *target += part;
            }
            continue;
        }
        size_t sp = line.find_first_of(" \t");
        std::string kw = line.substr(0, sp);
        std::string rest = sp == std::string::npos ? "" : trim(line.substr(sp));
        if ((kw == "msgctxt" || kw == "msgid") && cur.has_str) flush();
        if (!cur.has_ctxt && !cur.has_id) {
            cur.line = lineno;
            cur.fuzzy = pending_fuzzy;
            pending_fuzzy = false;
        }
        std::string value, err;
        if (kw == "msgctxt" && !cur.has_ctxt && !cur.has_id) {
            cur.has_ctxt = true;
            target = &cur.ctxt;
        } else if (kw == "msgid" && !cur.has_id) {
            cur.has_id = true;
            target = &cur.id;
        } else if (kw == "msgstr" && cur.has_id && !cur.has_str) {
            cur.has_str = true;
            target = &cur.str;
        } else if (kw == "msgid_plural" || kw.rfind("msgstr[", 0) == 0) {
            fail("plural forms are not used by this catalogue");
            target = nullptr;
            continue;
        } else {
            fail("unexpected " + kw);
            target = nullptr;
            continue;
        }
        if (!parse_quoted(rest, 0, &value, &err)) {
            fail(err);
            target = nullptr;
            continue;
        }
        *target = value;
    }
    flush();
    return ok;
}

// Placeholders {1}, {2}, {3}… of a text, sorted, so that two texts can be compared whatever
// order a language puts them in; a doubled placeholder counts twice.
std::vector<std::string> placeholders(const std::string& s) {
    std::vector<std::string> out;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] != '{') continue;
        size_t j = i + 1;
        while (j < s.size() && s[j] >= '0' && s[j] <= '9') ++j;
        if (j > i + 1 && j < s.size() && s[j] == '}') out.push_back(s.substr(i, j - i + 1));
    }
    std::sort(out.begin(), out.end());
    return out;
}

std::string join(const std::vector<std::string>& v) {
    if (v.empty()) return "none";
    std::string s;
    for (const std::string& x : v) s += (s.empty() ? "" : " ") + x;
    return s;
}

long count_breaks(const std::string& s) { return std::count(s.begin(), s.end(), '\n'); }

// Reads po/LANGUAGES: one language a line, "code  ltr|rtl  native name", '#' starts a comment.
bool parse_languages(const std::string& path, std::vector<LangRow>* rows) {
    std::string text;
    if (!read_text(path, &text)) {
        refuse("-", "-", "cannot read " + path);
        return false;
    }
    std::vector<std::string> lines = split_lines(text);
    std::set<std::string> seen;
    for (size_t n = 0; n < lines.size(); ++n) {
        std::string line = trim(lines[n]);
        if (line.empty() || line[0] == '#') continue;
        std::istringstream ss(line);
        LangRow row;
        std::string dir;
        ss >> row.code >> dir;
        std::getline(ss, row.name);
        row.name = trim(row.name);
        std::string where = path + ":" + std::to_string(n + 1) + ": ";
        if ((dir != "ltr" && dir != "rtl") || row.name.empty()) {
            refuse(row.code, "-", where + "expected \"code ltr|rtl native name\"");
            return false;
        }
        if (!seen.insert(row.code).second) {
            refuse(row.code, "-", where + "language listed twice");
            return false;
        }
        row.rtl = dir == "rtl";
        rows->push_back(row);
    }
    return true;
}

// The C++ literal of a UTF-8 text; bytes above 0x7f are kept as they are (the sources are UTF-8).
std::string literal(const std::string& s) {
    std::string out = "\"";
    for (unsigned char c : s) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c == '\n') {
            out += "\\n";
        } else if (c < 0x20 || c == 0x7f) {
            char buf[8];
            snprintf(buf, sizeof buf, "\\%03o", c);
            out += buf;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

// An identifier-safe form of a language code (zh_TW stays zh_TW).
bool valid_code(const std::string& code) {
    if (code.empty()) return false;
    for (char c : code)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_')) return false;
    return true;
}

bool write_file(const std::string& path, const std::string& text) {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f << text;
    return static_cast<bool>(f);
}

int usage() {
    fprintf(stderr, "usage: velmora_i18n_gen --template FILE --languages FILE --po-dir DIR --out-dir DIR\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    std::map<std::string, std::string> opt;
    for (int i = 1; i + 1 < argc; i += 2) opt[argv[i]] = argv[i + 1];
    if (argc % 2 == 0 || opt.size() != 4 || !opt.count("--template") || !opt.count("--languages") ||
        !opt.count("--po-dir") || !opt.count("--out-dir"))
        return usage();
    const std::string tmpl_path = opt["--template"], po_dir = opt["--po-dir"], out_dir = opt["--out-dir"];

    // English: the template's msgid texts, keyed by msgctxt.
    PoFile tmpl;
    parse_po(tmpl_path, "en", &tmpl);
    std::map<std::string, std::string> english;  // std::map orders keys bytewise, as strcmp does
    for (const Entry& e : tmpl.entries) {
        if (!e.has_ctxt || e.ctxt.empty())
            refuse("en", "-", tmpl_path + ":" + std::to_string(e.line) + ": entry without a key (msgctxt)");
        else if (e.id.empty())
            refuse("en", e.ctxt, "empty English text");
        else if (!english.emplace(e.ctxt, e.id).second)
            refuse("en", e.ctxt, "key listed twice in the template");
    }
    std::vector<std::string> keys;
    for (const auto& [k, v] : english) keys.push_back(k);

    std::vector<LangRow> langs;
    parse_languages(opt["--languages"], &langs);
    bool has_en = false;
    for (const LangRow& l : langs) {
        if (!valid_code(l.code)) refuse(l.code, "-", "language code must be letters and '_'");
        has_en = has_en || l.code == "en";
    }
    if (!has_en) refuse("en", "-", "English is missing from the language list");

    // PO files that belong to no listed language are mistakes (a misnamed zh-TW.po, say).
    std::set<std::string> listed;
    for (const LangRow& l : langs) listed.insert(l.code);
    if (DIR* d = opendir(po_dir.c_str())) {
        while (dirent* de = readdir(d)) {
            std::string name = de->d_name;
            if (name.size() < 4 || name.compare(name.size() - 3, 3, ".po") != 0) continue;
            std::string code = name.substr(0, name.size() - 3);
            if (code == "en")
                refuse("en", "-", po_dir + "/en.po: English comes from the template; remove this file");
            else if (!listed.count(code))
                refuse(code, "-", po_dir + "/" + name + ": language not in the language list");
        }
        closedir(d);
    } else {
        refuse("-", "-", "cannot open " + po_dir);
    }

    // Every other language: complete, nothing extra, placeholders and line breaks as in English.
    std::map<std::string, std::map<std::string, std::string>> texts;
    texts["en"] = english;
    for (const LangRow& l : langs) {
        if (l.code == "en") continue;
        PoFile po;
        const std::string path = po_dir + "/" + l.code + ".po";
        if (!parse_po(path, l.code, &po) && po.entries.empty()) continue;
        if (po.language != l.code)
            refuse(l.code, "-", path + ": header says Language: \"" + po.language + "\"");
        std::map<std::string, std::string>& mine = texts[l.code];
        for (const Entry& e : po.entries) {
            const std::string where = path + ":" + std::to_string(e.line) + ": ";
            auto en = english.find(e.ctxt);
            if (!e.has_ctxt) {
                refuse(l.code, "-", where + "entry without a key (msgctxt)");
            } else if (en == english.end()) {
                refuse(l.code, e.ctxt, "key not in the English template");
            } else if (e.id != en->second) {
                refuse(l.code, e.ctxt, where + "msgid differs from the English text (stale copy of the template?)");
            } else if (!mine.emplace(e.ctxt, e.str).second) {
                refuse(l.code, e.ctxt, where + "key translated twice");
            } else if (e.fuzzy) {
                refuse(l.code, e.ctxt, where + "marked fuzzy (not reviewed)");
            } else if (e.str.empty()) {
                refuse(l.code, e.ctxt, "empty text");
            } else if (placeholders(e.str) != placeholders(en->second)) {
                refuse(l.code, e.ctxt, "placeholders " + join(placeholders(e.str)) + ", English has " +
                                           join(placeholders(en->second)));
            } else if (count_breaks(e.str) != count_breaks(en->second)) {
                refuse(l.code, e.ctxt, std::to_string(count_breaks(e.str)) + " line breaks (\\n), English has " +
                                           std::to_string(count_breaks(en->second)));
            }
        }
        for (const std::string& k : keys)
            if (!mine.count(k)) refuse(l.code, k, "missing");
    }

    if (!g_problems.empty()) {
        for (const Problem& p : g_problems)
            fprintf(stderr, "velmora_i18n_gen: %s: %s: %s\n", p.lang.c_str(), p.key.c_str(), p.reason.c_str());
        fprintf(stderr, "velmora_i18n_gen: refused, %zu problem(s); nothing written\n", g_problems.size());
        return 1;
    }

    const std::string banner =
        "// Generated by velmora_i18n_gen (tools/i18n_gen.cpp) from " + tmpl_path + ", " + opt["--languages"] +
        " and the PO files in " + po_dir + ". Do not edit; change the PO files.\n";
    std::string h = banner;
    h += "#pragma once\n\nnamespace i18n_data {\n\n";
    h += "constexpr int kKeyCount = " + std::to_string(keys.size()) + ";\n";
    h += "constexpr int kLangCount = " + std::to_string(langs.size()) + ";\n\n";
    h += "// One language: its code, its own name for itself, whether it is written right to left,\n"
         "// and its kKeyCount texts in the order of KEYS.\n";
    h += "struct Lang {\n    const char* code;\n    const char* name;\n    bool rtl;\n"
         "    const char* const* values;\n};\n\n";
    h += "// The message keys in ascending byte order (as strcmp orders them).\n";
    h += "extern const char* const KEYS[kKeyCount];\n";
    for (const LangRow& l : langs) h += "extern const char* const VALUES_" + l.code + "[kKeyCount];\n";
    h += "extern const Lang LANGS[kLangCount];\n\n}  // namespace i18n_data\n";

    std::string c = banner;
    c += "#include \"data/i18n_data.h\"\n\nnamespace i18n_data {\n\n";
    c += "const char* const KEYS[kKeyCount] = {\n";
    for (const std::string& k : keys) c += "    " + literal(k) + ",\n";
    c += "};\n";
    for (const LangRow& l : langs) {
        c += "\nconst char* const VALUES_" + l.code + "[kKeyCount] = {\n";
        for (const std::string& k : keys) c += "    " + literal(texts[l.code][k]) + ",  // " + k + "\n";
        c += "};\n";
    }
    c += "\nconst Lang LANGS[kLangCount] = {\n";
    size_t w = 0;
    for (const LangRow& l : langs) w = std::max(w, l.code.size());
    for (const LangRow& l : langs) {
        std::string pad(w - l.code.size(), ' ');
        c += "    {" + literal(l.code) + ", " + pad + literal(l.name) + ", " + (l.rtl ? "true, " : "false,") +
             " VALUES_" + l.code + "},\n";
    }
    c += "};\n\n}  // namespace i18n_data\n";

    if (!write_file(out_dir + "/i18n_data.h", h) || !write_file(out_dir + "/i18n_data.cpp", c)) {
        fprintf(stderr, "velmora_i18n_gen: cannot write into %s\n", out_dir.c_str());
        return 1;
    }
    return 0;
}
