// What `cmake --install` puts on a desktop, checked where a packager's DESTDIR puts it: the file
// list, the menu entry and the metainfo against their validators and the message catalogue,
// the man page against mandoc and the program's own texts, the icons' PNG headers and the bash
// completion run by bash itself.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <sys/stat.h>

#include "i18n.h"
#include "test_util.h"

namespace fs = std::filesystem;

namespace {

// Both the .desktop and the .metainfo.xml file are named after this id, and the metainfo repeats
// it as component id and launchable, so a change here has to be made in the installed files too.
const char* const kAppId = "io.github.velmora.velmora";
const int kIconSizes[] = {16, 24, 32, 48, 64, 128, 256, 512};

// A DESTDIR install with the prefix a distribution uses.
struct Installed {
    tu::TempDir dest{"velmora-destdir"};
    std::string usr, why;
    bool ok = false;
    // cmake puts DESTDIR in front of the prefix, so /usr/bin/velmora lands in dest.path +
    // "/usr/bin/velmora". A constructor cannot use gtest's fatal assertions, so it leaves the
    // outcome in ok and why, and each test asserts ok before it touches the tree.
    Installed() {
        tu::Proc p = tu::run({"cmake", "--install", VELMORA_BUILD_DIR, "--prefix", "/usr"}, {"DESTDIR=" + dest.path});
        usr = dest.path + "/usr";
        ok = p.code == 0;
        why = p.out + p.err;
    }
};

// Gives paths relative to `dir`, sorted so that they compare directly with another sorted list.
// Folders are skipped, so an empty one goes unnoticed; so does a symlink to a folder, which
// is_directory follows but the iterator does not enter.
std::vector<std::string> files_below(const std::string& dir) {
    std::vector<std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(dir))
        if (!e.is_directory()) out.push_back(fs::relative(e.path(), dir).string());
    std::sort(out.begin(), out.end());
    return out;
}


// A final newline adds no empty entry: "a\nb\n" gives two lines and an empty text gives none. The
// count of copies at the end of the generator test relies on this.
std::vector<std::string> split_lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);) out.push_back(l);
    return out;
}

// Every long switch the help text names.
std::set<std::string> help_switches() {
    tu::Proc p = tu::run({tu::bin(), "--help"});
    std::set<std::string> out;
    // A letter must follow the two hyphens, so a bare "--" is not taken, and anything but a small
    // letter or hyphen ends the match: "--size=64" would give "--size". The set folds repeated
    // mentions into one.
    std::regex sw("--[a-z][a-z-]*");
    for (std::sregex_iterator i(p.out.begin(), p.out.end(), sw), end; i != end; ++i) out.insert(i->str());
    return out;
}

// The desktop-entry reading of a value: \s, \n, \t, \r and \\ stand for their characters.
std::string unescape_desktop(const std::string& v) {
    std::string out;
    for (size_t i = 0; i < v.size(); ++i) {
        // A backslash with nothing after it is kept as it stands, which also keeps the step to the
        // next character below inside the string.
        if (v[i] != '\\' || i + 1 == v.size()) {
            out += v[i];
            continue;
        }
        char c = v[++i];
        // An escape not named here loses only its backslash: "\\" becomes one backslash and "\;"
        // becomes ";".
        out += c == 's' ? ' ' : c == 'n' ? '\n' : c == 't' ? '\t' : c == 'r' ? '\r' : c;
    }
    return out;
}

std::string escape_xml(const std::string& s) {
    std::string out;
    // Each character is replaced on its own, so the & of an entity just written is not escaped
    // again: "A & <b>" becomes "A &amp; &lt;b&gt;".
    for (char c : s) {
        if (c == '&') out += "&amp;";
        else if (c == '<') out += "&lt;";
        else if (c == '>') out += "&gt;";
        else if (c == '"') out += "&quot;";
        else out += c;
    }
    return out;
}

// The catalogue text of `key` in every language whose text is not the English one.
std::map<std::string, std::string> translations(const char* key) {
    i18n::set_language("en");
    // Kept as a string of its own because the loop switches the language, and T answers in
    // whichever language is set at the time.
    const std::string english = i18n::T(key);
    std::map<std::string, std::string> out;
    for (const i18n::Language& l : i18n::languages()) {
        i18n::set_language(l.code);
        // A language with the same wording as English gets no entry. The installed files are held
        // to the same rule, so comparing against this map also catches needless copies.
        if (l.code != "en" && english != i18n::T(key)) out[l.code] = i18n::T(key);
    }
    // The language is shared by the whole process. It is left at English, not at what the caller
    // had set before.
    i18n::set_language("en");
    return out;
}

std::string version_of_binary() {
    tu::Proc p = tu::run({tu::bin(), "--version"});
    std::smatch m;
    // Takes the word between "Velmora " and the next blank. If the output has another form the
    // result is empty, and the metainfo test then searches for a release with an empty version.
    return std::regex_search(p.out, m, std::regex("^Velmora (\\S+) ")) ? m[1].str() : "";
}

}  // namespace

TEST(Install, DestdirGetsExactlyTheDesktopFiles) {
    Installed in;
    ASSERT_TRUE(in.ok) << in.why;
    std::vector<std::string> want = {
        "usr/bin/velmora",
        std::string("usr/share/applications/") + kAppId + ".desktop",
        "usr/share/bash-completion/completions/velmora",
        "usr/share/doc/velmora/THIRD_PARTY_LICENSES.txt",
        "usr/share/doc/velmora/changelog.gz",
        "usr/share/doc/velmora/copyright",
        "usr/share/man/man1/velmora.1.gz",
        std::string("usr/share/metainfo/") + kAppId + ".metainfo.xml",
    };
    for (int px : kIconSizes)
        want.push_back("usr/share/icons/hicolor/" + std::to_string(px) + "x" + std::to_string(px) + "/apps/velmora.png");
    // The icon paths were appended after the fixed ones, so the list has to be sorted as
    // files_below sorts its own; the comparison then fails on a surplus file as well as on a
    // missing one.
    std::sort(want.begin(), want.end());
    EXPECT_EQ(files_below(in.dest.path), want);
    for (const std::string& f : want) {
        struct stat st {};
        ASSERT_EQ(stat((in.dest.path + "/" + f).c_str(), &st), 0) << f;
        // The mask drops the file type but keeps the setuid, setgid and sticky bits, so a file
        // that carries one of them fails as well.
        EXPECT_EQ(st.st_mode & 07777, f == "usr/bin/velmora" ? 0755u : 0644u) << f;
    }
}

TEST(Install, DesktopEntryValidatesAndSpeaksTheCatalogue) {
    if (!tu::on_path("desktop-file-validate"))
        GTEST_SKIP() << "desktop-file-validate is not installed (tools/install-deps --test)";
    Installed in;
    ASSERT_TRUE(in.ok) << in.why;
    const std::string path = in.usr + "/share/applications/" + kAppId + ".desktop";
    tu::Proc v = tu::run({"desktop-file-validate", path});
    EXPECT_EQ(v.code, 0) << v.out << v.err;
    // Hints are advice (two main categories are wanted here); warnings and errors are faults.
    EXPECT_EQ(v.out.find("error:"), std::string::npos) << v.out;
    EXPECT_EQ(v.out.find("warning:"), std::string::npos) << v.out;

    // The file is read into a map by hand, with values unescaped, so that they can be compared
    // with plain catalogue texts.
    std::map<std::string, std::string> entry;
    std::istringstream lines(tu::read_file(path));
    std::string line, group;
    while (std::getline(lines, line)) {
        if (line.empty() || line[0] == '#') continue;
        if (line[0] == '[') {
            group = line;
            continue;
        }
        size_t eq = line.find('=');
        ASSERT_NE(eq, std::string::npos) << line;
        // Every key has to sit in the main group; a further group with keys of its own, such as a
        // desktop action, would fail here.
        EXPECT_EQ(group, "[Desktop Entry]") << line;
        // emplace leaves the first value in place and reports false for a key already present,
        // which is how a duplicate shows up.
        EXPECT_TRUE(entry.emplace(line.substr(0, eq), unescape_desktop(line.substr(eq + 1))).second)
            << "key twice: " << line;
    }
    struct { const char* key; const char* value; } fixed[] = {
        {"Type",           "Application"},
        {"Name",           "Velmora"},
        {"Exec",           "velmora"},
        {"Icon",           "velmora"},
        {"Terminal",       "false"},
        {"Categories",     "System;Utility;"},
        {"StartupWMClass", "velmora"},  // the class hint the window sets
    };
    // operator[] creates an empty value for a missing key, so a key that is absent fails as a
    // mismatch instead of needing a check of its own.
    for (const auto& f : fixed) EXPECT_EQ(entry[f.key], f.value) << f.key;
    EXPECT_FALSE(entry["Keywords"].empty());
    EXPECT_FALSE(entry["Keywords[de]"].empty());
    EXPECT_TRUE(tu::exists(in.usr + "/bin/" + entry["Exec"])) << "Exec names no installed program";

    struct { const char* key; const char* msg; } texts[] = {
        {"GenericName", "app.subtitle"},
        {"Comment",     "about.tagline"},
    };
    for (const auto& t : texts) {
        SCOPED_TRACE(t.key);
        i18n::set_language("en");
        EXPECT_EQ(entry[t.key], i18n::T(t.msg));
        std::map<std::string, std::string> want = translations(t.msg);
        // Without this, a catalogue that lost its translations and a desktop entry without any
        // would agree as two empty maps.
        ASSERT_TRUE(want.count("de")) << "no German text in the catalogue";
        std::map<std::string, std::string> got;
        const std::string prefix = std::string(t.key) + "[";
        // Cuts the language out of the brackets: for "GenericName[de]" the prefix is 12 of 15
        // characters long, so 15 - 12 - 1 = 2 characters remain, "de".
        for (const auto& [k, v] : entry)
            if (k.rfind(prefix, 0) == 0) got[k.substr(prefix.size(), k.size() - prefix.size() - 1)] = v;
        // Comparing whole maps catches a missing language, one too many and outdated wording at
        // once.
        EXPECT_EQ(got, want);
    }
}

TEST(Install, MetainfoValidatesAndNamesThisRelease) {
    if (!tu::on_path("appstreamcli")) GTEST_SKIP() << "appstreamcli is not installed (tools/install-deps --test)";
    Installed in;
    ASSERT_TRUE(in.ok) << in.why;
    const std::string path = in.usr + "/share/metainfo/" + kAppId + ".metainfo.xml";
    // With --no-net the validator does not look up the links in the file, so the result does not
    // depend on a network connection.
    tu::Proc v = tu::run({"appstreamcli", "validate", "--no-net", "--explain", path});
    EXPECT_EQ(v.code, 0) << v.out << v.err;
    EXPECT_EQ(v.out.find("E:"), std::string::npos) << v.out;
    EXPECT_EQ(v.out.find("W:"), std::string::npos) << v.out;

    const std::string xml = tu::read_file(path);
    // The texts are searched for literally, so spacing and attribute order count. The content
    // rating and release entries stop before the closing bracket, which leaves room for further
    // attributes or content.
    struct { const char* what; std::string text; } must[] = {
        {"component id",     std::string("<id>") + kAppId + "</id>"},
        {"desktop entry",    std::string("<launchable type=\"desktop-id\">") + kAppId + ".desktop</launchable>"},
        {"licence",          "<project_license>GPL-3.0-or-later</project_license>"},
        {"metadata licence", "<metadata_license>CC0-1.0</metadata_license>"},
        {"content rating",   "<content_rating type=\"oars-1.1\""},
        {"binary",           "<binary>velmora</binary>"},
        {"icon",             "<icon type=\"stock\">velmora</icon>"},
        {"this release",     "<release version=\"" + version_of_binary() + "\""},
    };
    for (const auto& m : must) EXPECT_NE(xml.find(m.text), std::string::npos) << m.what << ": " << m.text;
    EXPECT_TRUE(tu::exists(in.usr + "/share/applications/" + kAppId + ".desktop"));

    // One image for each screenshot the README will show: light, dark, right to left.
    std::regex image("<image>(https://[^<]+/(main-[a-z]+-[a-z]+\\.png))</image>");
    std::set<std::string> names;
    // Group 2 is the file name alone, so the images may move to another https address without
    // breaking the test, while a renamed, missing or additional one fails.
    for (std::sregex_iterator i(xml.begin(), xml.end(), image), end; i != end; ++i) names.insert((*i)[2]);
    EXPECT_EQ(names, (std::set<std::string>{"main-dark-ar.png", "main-dark-en.png", "main-light-en.png"}));

    i18n::set_language("en");
    EXPECT_NE(xml.find(std::string("<summary>") + escape_xml(i18n::T("app.subtitle")) + "</summary>"), std::string::npos);
    const std::map<std::string, std::string> want = translations("app.subtitle");
    for (const auto& [code, text] : want)
        EXPECT_NE(xml.find("<summary xml:lang=\"" + code + "\">" + escape_xml(text) + "</summary>"), std::string::npos)
            << code;
    size_t translated = 0;
    // Moving on by one character after a hit lets the next search find the following element. The
    // loop above proves that each wanted translation is there; the equal count proves that there
    // are no others.
    for (size_t at = 0; (at = xml.find("<summary xml:lang=", at)) != std::string::npos; ++at) ++translated;
    EXPECT_EQ(translated, want.size());
}

TEST(Install, ManPageLintsCleanAndCoversTheProgram) {
    if (!tu::on_path("mandoc")) GTEST_SKIP() << "mandoc is not installed (tools/install-deps --test)";
    Installed in;
    ASSERT_TRUE(in.ok) << in.why;
    const std::string page = in.usr + "/share/man/man1/velmora.1.gz";
    tu::Proc lint = tu::run({"mandoc", "-T", "lint", page});
    EXPECT_EQ(lint.code, 0);
    // Debian keeps its man page index with man-db, so mandoc finds the pages of SEE ALSO but no
    // index of its own: a remark on this machine, not on the page.
    std::string remarks;
    for (const std::string& l : split_lines(lint.out + lint.err))
        if (l.rfind("mandoc: outdated mandoc.db lacks ", 0) != 0) remarks += l + "\n";
    // Compared with an empty string rather than by exit code alone, so that a failure prints the
    // linter's remarks.
    EXPECT_EQ(remarks, "");

    tu::Proc shown = tu::run({"mandoc", "-T", "ascii", page});
    ASSERT_EQ(shown.code, 0) << shown.err;
    std::string text;  // without the overstrikes of bold and underline; line breaks and indents as one blank
    // mandoc's ASCII output prints bold as a letter, a backspace and the letter again, and
    // underline as "_", a backspace and the letter. Dropping the character before the backspace
    // and the backspace itself keeps the last one: "N\bNA\bA" reads "NA".
    for (size_t i = 0; i < shown.out.size(); ++i) {
        if (i + 1 < shown.out.size() && shown.out[i + 1] == '\b') {
            ++i;
            continue;
        }
        // The cast is needed because isspace is undefined for negative values, which bytes above
        // 127 have where char is signed. Folding blanks lets a phrase that the page breaks across
        // two lines still be found.
        const bool blank = isspace(static_cast<unsigned char>(shown.out[i]));
        if (!blank) text += shown.out[i];
        else if (!text.empty() && text.back() != ' ') text += ' ';
    }
    const std::set<std::string> switches = help_switches();
    std::vector<std::string> mentions(switches.begin(), switches.end());
    // Guards the loop below: if the help text came out empty, there would be no switches to look
    // for and the page would pass untested.
    ASSERT_GE(mentions.size(), 8u);
    for (const char* s : {"VELM_SIM_CACHE_MB", "VELM_DUMP_CURVE", "VELM_LANG", "settings.dat", "settings.dat.bak",
                          "Velmora.log", "crash_report.txt", "EXIT STATUS", "ENVIRONMENT", "FILES", "DIAGNOSTICS"})
        mentions.push_back(s);
    for (const std::string& m : mentions) EXPECT_NE(text.find(m), std::string::npos) << "not in the man page: " << m;

    // The findings are quoted as the program prints them.
    const std::string main_source = tu::read_file(VELMORA_SOURCE_DIR "/src/main.cpp");
    for (const char* finding : {"Cache umgangen: ", "falsche Seiten: ", "Cache voll nach ", "Kein Cache-Einbruch erkannt",
                                "Schreiben gepuffert (Zwischenschicht)", "LESEWERT AUS DEM ZWISCHENSPEICHER", "FEHLER:"}) {
        EXPECT_NE(main_source.find(finding), std::string::npos) << "the program no longer prints: " << finding;
        EXPECT_NE(text.find(finding), std::string::npos) << "the man page does not explain: " << finding;
    }
}

TEST(Install, IconsArePngsOfTheirSize) {
    Installed in;
    ASSERT_TRUE(in.ok) << in.why;
    for (int px : kIconSizes) {
        SCOPED_TRACE(px);
        const std::string path = in.usr + "/share/icons/hicolor/" + std::to_string(px) + "x" + std::to_string(px) +
                                 "/apps/velmora.png";
        std::ifstream f(path, std::ios::binary);
        // 26 bytes reach just far enough: the 8-byte signature, the 4-byte length of the first
        // chunk, its type at 12, width at 16, height at 20, bit depth at 24 and colour type at 25.
        unsigned char h[26] = {};
        ASSERT_TRUE(f.read(reinterpret_cast<char*>(h), sizeof h)) << "missing or short: " << path;
        const unsigned char signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
        EXPECT_TRUE(std::equal(signature, signature + 8, h)) << "not a PNG";
        EXPECT_EQ(std::string(reinterpret_cast<char*>(h + 12), 4), "IHDR");
        // PNG stores its numbers with the highest byte first: the bytes 0, 0, 2, 0 give 2 << 8 =
        // 512.
        auto be32 = [&](int at) {
            return static_cast<int>(h[at] << 24 | h[at + 1] << 16 | h[at + 2] << 8 | h[at + 3]);
        };
        EXPECT_EQ(be32(16), px) << "width";
        EXPECT_EQ(be32(20), px) << "height";
        EXPECT_EQ(h[24], 8) << "bit depth";
        EXPECT_EQ(h[25], 6) << "colour type: RGB with alpha, so the corners stay transparent";
    }
}

TEST(Install, BashCompletionOffersSwitchesAndFolders) {
    Installed in;
    ASSERT_TRUE(in.ok) << in.why;
    const std::string script = in.usr + "/share/bash-completion/completions/velmora";
    tu::TempDir cwd("velmora-complete");
    // One folder name has a blank, so that a completion which splits its candidates at blanks is
    // caught. Of the two files only file.png may ever be offered, after a switch that takes a PNG
    // or a folder leading to it.
    for (const char* d : {"alpha", "with space"}) ASSERT_EQ(mkdir((cwd.path + "/" + d).c_str(), 0755), 0);
    for (const char* f : {"file.png", "notes.txt"}) ASSERT_TRUE(tu::write_file(cwd.path + "/" + f, "x"));

    // The top level offers every switch of the help text but those that belong to --bench or --drives.
    std::set<std::string> top = help_switches();
    // erase returns 1 for a switch that was there and 0 otherwise, so a sum of 5 means that each
    // of the five was in the help text.
    ASSERT_EQ(top.erase("--size") + top.erase("--threads") + top.erase("--json") + top.erase("--curve") +
                  top.erase("--png"),
              5u)
        << "the help text changed";
    // The expectations follow the words already typed: a switch in use is not offered again,
    // --curve appears only once --json is there, --bench is completed with folders alone, and a
    // switch that wants a number gets no suggestions.
    struct Case {
        std::vector<std::string> words;  // as typed; the last one is being completed
        std::set<std::string> want;
    } cases[] = {
        {{""},                                         top},
        {{"--d"},                                      {"--drives"}},
        {{"--bench", ""},                              {"alpha", "with space"}},
        {{"--bench", "w"},                             {"with space"}},
        {{"--bench", "alpha", "--"},                   {"--size", "--threads", "--json", "--png"}},
        {{"--bench", "alpha", "--size", "64", "--"},   {"--threads", "--json", "--png"}},
        {{"--bench", "alpha", "--json", "--"},         {"--size", "--threads", "--curve", "--png"}},
        {{"--bench", "alpha", "--png", ""},            {"alpha", "file.png", "with space"}},
        {{"--drives", "--"},                           {"--json"}},
        {{"--drives", "--json", ""},                   {}},
        {{"--size", ""},                               {}},
        {{"--render-icon", "1"},                       {"16", "128"}},
        {{"--render-icon", "64", ""},                  {"alpha", "file.png", "with space"}},
    };
    for (const Case& c : cases) {
        std::string words = "velmora", shown = "velmora";
        for (const std::string& w : c.words) {
            // The quotes keep an empty last word as an element of the bash array. Without them it
            // would vanish, and COMP_CWORD would point past the end.
            words += " '" + w + "'";
            shown += " " + w;
        }
        SCOPED_TRACE(shown + "<TAB>");
        // Sets up by hand what bash provides on a TAB. Word 0 is the program, so the last word's
        // index equals the number of typed words: {"--bench", "w"} gives COMP_WORDS=(velmora
        // '--bench' 'w') and COMP_CWORD=2. complete -p fails, and with it the whole chain, if the
        // script registered nothing for velmora.
        const std::string cmd = "source '" + script + "' && complete -p velmora >/dev/null && COMP_WORDS=(" + words +
                                ") && COMP_CWORD=" + std::to_string(c.words.size()) +
                                " && _velmora && printf '%s\\n' \"${COMPREPLY[@]}\"";
        tu::Proc p = tu::run({"bash", "-c", "cd '" + cwd.path + "' && " + cmd});
        ASSERT_EQ(p.code, 0) << p.err;
        std::set<std::string> got;
        std::istringstream out(p.out);
        for (std::string l; std::getline(out, l);)
            if (!l.empty()) got.insert(l);
        EXPECT_EQ(got, c.want);
    }
}

// A typo in a template must stop the build rather than put "{{...}}" into every menu.
TEST(DesktopGen, TranslatesMarkedLinesAndRefusesBrokenOnes) {
    const std::string gen = VELMORA_BUILD_DIR "/velmora_desktop_gen";
    ASSERT_TRUE(tu::exists(gen));
    tu::TempDir d("velmora-gen");
    i18n::set_language("de");
    const std::string de = i18n::T("btn.cancel");
    i18n::set_language("en");
    const std::string en = i18n::T("btn.cancel");
    // If both texts were equal, the generator would have no German line to write and the first two
    // cases would expect one in vain.
    ASSERT_NE(de, en);
    struct Case {
        const char* what;
        const char* out;       // its ending chooses the format
        std::string line;
        int code;
        std::vector<std::string> want;  // lines that must be in the output
    } cases[] = {
        {"desktop key",           "t.desktop", "X-Test={{btn.cancel}}",    0, {"X-Test=" + en, "X-Test[de]=" + de}},
        {"xml element",           "t.xml",     "  <p>{{btn.cancel}}</p>",   0,
         {"  <p>" + escape_xml(en) + "</p>", "  <p xml:lang=\"de\">" + escape_xml(de) + "</p>"}},
        {"unknown key",           "t.desktop", "X-Test={{btn.okay}}",      1, {}},
        {"no closing braces",     "t.desktop", "X-Test={{btn.ok",          1, {}},
        {"no key to mark",        "t.desktop", "{{btn.cancel}}",           1, {}},
        {"no element to mark",    "t.xml",     "{{btn.cancel}}",           1, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string in = d.path + "/t.in", out = d.path + "/" + c.out;
        // The cases share their output names, so a file left by an earlier successful case would
        // look like output of one that has to fail.
        unlink(out.c_str());
        ASSERT_TRUE(tu::write_file(in, c.line + "\n"));
        tu::Proc p = tu::run({gen, in, out});
        EXPECT_EQ(p.code, c.code) << p.err;
        if (c.code != 0) {
            EXPECT_FALSE(tu::exists(out)) << "wrote an output";
            // The template has a single line, so a message that gives file and line has to contain
            // "t.in:1:".
            EXPECT_NE(p.err.find("t.in:1:"), std::string::npos) << "names no place: " << p.err;
            continue;
        }
        const std::vector<std::string> got = split_lines(tu::read_file(out));
        // Only whole lines are looked for, in any order; the banner and the lines of other
        // languages may stand around them.
        for (const std::string& w : c.want) EXPECT_NE(std::find(got.begin(), got.end(), w), got.end()) << w;
    }
    // A text no language translates differently gets no copies of itself.
    ASSERT_TRUE(tu::write_file(d.path + "/t.in", "X-Test={{unit.mbps}}\n"));
    ASSERT_EQ(tu::run({gen, d.path + "/t.in", d.path + "/t.desktop"}).code, 0);
    // If the output had fewer than two lines the unsigned subtraction would wrap to a huge number,
    // so the comparison below would fail rather than pass by accident.
    size_t copies = split_lines(tu::read_file(d.path + "/t.desktop")).size() - 2;  // banner and English line
    EXPECT_EQ(copies, translations("unit.mbps").size());
}
