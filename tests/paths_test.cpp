// The environment rules of the paths module: configuration folder with legacy take-over,
// packaging kind, home folder and system language.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <sys/stat.h>
#include <unistd.h>

#include "env_scope.h"
#include "paths.h"
#include "test_util.h"

namespace {

// Gives the permission bits with setuid, setgid and sticky, or 0 if stat fails, so a folder that
// was not created also fails the comparison with 0700.
mode_t mode_of(const std::string& p) {
    struct stat st {};
    return stat(p.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

}  // namespace

TEST(PathsConfigDir, FromEnvironment) {
    struct Case {
        const char* what;
        const char* xdg;        // below the scratch folder; nullptr unset
        const char* home;       // below the scratch folder; nullptr unset
        const char* want;       // below the scratch folder
    };
    const Case kCases[] = {
        {"XDG_CONFIG_HOME",        "x",     "h",     "x/Velmora"},
        {"XDG_CONFIG_HOME deep",   "a/b/c", nullptr, "a/b/c/Velmora"},
        {"empty XDG_CONFIG_HOME",  "",      "h",     "h/.config/Velmora"},
        {"HOME only",              nullptr, "h",     "h/.config/Velmora"},
        {"neither",                nullptr, nullptr, ".Velmora"},
        {"both empty",             "",      "",      ".Velmora"},
    };
    for (const Case& c : kCases) {
        tu::TempDir t;
        EnvScope env;
        // An empty string stays empty instead of becoming the scratch folder, which keeps the "set
        // but empty" rows apart from real paths. It reads the first character of rel, so nullptr
        // has to be sorted out before the call, as the two lines below do.
        auto abs = [&](const char* rel) { return *rel ? t.path + "/" + rel : std::string(); };
        c.xdg ? env.set("XDG_CONFIG_HOME", abs(c.xdg)) : env.unset("XDG_CONFIG_HOME");
        c.home ? env.set("HOME", abs(c.home)) : env.unset("HOME");
        char cwd[PATH_MAX];
        ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
        // With neither variable usable the result is the relative ".Velmora", created in the
        // working directory. Moving into the scratch folder keeps it out of the folder the tests
        // were started from.
        ASSERT_EQ(chdir(t.path.c_str()), 0);
        std::string got = paths::config_dir();
        // Both probes use absolute paths below the scratch folder, so one check covers the
        // relative result too: ".Velmora" is looked up as the scratch folder plus "/.Velmora".
        bool made = tu::exists(t.path + "/" + c.want);
        mode_t mode = mode_of(t.path + "/" + c.want);
        // Back to the old directory before the scratch folder goes away at the end of the round.
        ASSERT_EQ(chdir(cwd), 0);
        std::string want = std::string(c.want) == ".Velmora" ? ".Velmora" : t.path + "/" + c.want;
        EXPECT_EQ(got, want) << c.what;
        EXPECT_TRUE(made) << c.what;
        EXPECT_EQ(mode, 0700u) << c.what;
    }
}

TEST(PathsConfigDir, LegacyFolderTakenOver) {
    struct Case {
        std::vector<std::string> before;  // folders below ~/.config, each with a marker file
        std::string marker_from;          // whose marker ends up in Velmora, "" for none
        std::vector<std::string> after;
    };
    // An existing Velmora folder wins and leaves the legacy one alone. Without it Strandvik comes
    // before Ombrelle, and just one folder is taken over: with both present, Strandvik becomes
    // Velmora and Ombrelle stays where it is.
    const Case kCases[] = {
        {{"Strandvik"},                        "Strandvik", {"Velmora"}},
        {{"Ombrelle"},                         "Ombrelle",  {"Velmora"}},
        {{"Strandvik", "Ombrelle"},            "Strandvik", {"Ombrelle", "Velmora"}},
        {{"Velmora", "Strandvik"},             "Velmora",   {"Strandvik", "Velmora"}},
        {{},                                   "",          {"Velmora"}},
    };
    for (const Case& c : kCases) {
        tu::TempDir t;
        EnvScope env;
        env.unset("XDG_CONFIG_HOME");
        env.set("HOME", t.path);
        std::string cfg = t.path + "/.config";
        ASSERT_EQ(mkdir(cfg.c_str(), 0700), 0);
        for (const std::string& d : c.before) {
            ASSERT_EQ(mkdir((cfg + "/" + d).c_str(), 0700), 0);
            // The marker holds the name of the folder it was made in, so its content still tells
            // where Velmora came from once the folder has its new name.
            ASSERT_TRUE(tu::write_file(cfg + "/" + d + "/marker", d));
        }
        EXPECT_EQ(paths::config_dir(), cfg + "/Velmora");
        std::vector<std::string> after = tu::list(cfg);
        // A directory listing has no promised order, so it is sorted here; the expected lists in
        // the table must be written in sorted order as well.
        std::sort(after.begin(), after.end());
        EXPECT_EQ(after, c.after) << c.marker_from;
        std::string marker = tu::exists(cfg + "/Velmora/marker") ? tu::read_file(cfg + "/Velmora/marker") : "";
        EXPECT_EQ(marker, c.marker_from);
    }
}

TEST(PathsConfigDir, SelftestFolderIsUsedAsIs) {
    tu::TempDir t;
    std::string dir = t.path + "/not-created";
    paths::set_config_dir_for_selftest(dir);
    std::string got = paths::config_dir();
    // The override is state of the paths module and not of this test, so it is reset before the
    // checks, with the result already held in got.
    paths::set_config_dir_for_selftest("");
    EXPECT_EQ(got, dir);
    EXPECT_FALSE(tu::exists(dir));
}

TEST(PathsEnvironment, PackagingKind) {
    struct Case { const char* snap; const char* snap_name; const char* flatpak; const char* appdir; const char* kind; bool sandboxed; };
    // The kinds are tried in the order snap, flatpak, appimage, plain: the third row sets all
    // three variables and is still "snap". An empty variable counts as unset, so an empty SNAP
    // leaves the fourth row to FLATPAK_ID. An AppImage is packaged but not sandboxed.
    const Case kCases[] = {
        {"/snap/v/1", "velmora", nullptr, nullptr,  "snap",     true},
        {"/snap/v/1", nullptr,   nullptr, nullptr,  "snap",     true},   // drives::in_snap says no
        {"/snap/v/1", nullptr,   "org.x", "/tmp/a", "snap",     true},
        {"",          nullptr,   "org.x", nullptr,  "flatpak",  true},
        {nullptr,     nullptr,   "",      "/tmp/a", "appimage", false},
        {nullptr,     nullptr,   nullptr, "",       "plain",    false},
        {nullptr,     nullptr,   nullptr, nullptr,  "plain",    false},
    };
    for (const Case& c : kCases) {
        EnvScope env;
        // Each variable is either set or removed, so a test run that itself starts inside a snap
        // or an AppImage gets the same results.
        c.snap ? env.set("SNAP", c.snap) : env.unset("SNAP");
        c.snap_name ? env.set("SNAP_NAME", c.snap_name) : env.unset("SNAP_NAME");
        c.flatpak ? env.set("FLATPAK_ID", c.flatpak) : env.unset("FLATPAK_ID");
        c.appdir ? env.set("APPDIR", c.appdir) : env.unset("APPDIR");
        EXPECT_STREQ(paths::package_kind(), c.kind);
        EXPECT_EQ(paths::is_sandboxed(), c.sandboxed) << c.kind;
        // SNAP alone is enough for package_kind, while drives::in_snap also wants SNAP_NAME; the
        // two answers differ on purpose of the table in these rows.
        if (c.snap && *c.snap && !c.snap_name) {
            EXPECT_FALSE(drives::in_snap());
        }
    }
}

TEST(PathsEnvironment, HomeAndDisplay) {
    EnvScope env;
    env.set("HOME", "/home/alice/../alice/");
    EXPECT_EQ(paths::home_dir(), "/home/alice/../alice/");  // unchanged, not canonical
    env.set("HOME", "");
    EXPECT_EQ(paths::home_dir(), "");
    env.unset("HOME");
    EXPECT_EQ(paths::home_dir(), "");
    EXPECT_EQ(paths::display("/run/media/a b"), "/run/media/a b");
}

TEST(PathsEnvironment, SystemLanguage) {
    struct Case {
        const char* velm;
        const char* language;
        const char* lc_all;
        const char* lc_messages;
        const char* lang;
        const char* want;
    };
    // The order is VELM_LANG, LANGUAGE, LC_ALL, LC_MESSAGES, LANG, where empty values and the C
    // and POSIX locales are passed over: with LC_ALL "C.UTF-8" and LC_MESSAGES "it_IT" the result
    // is "it_IT". Encoding and modifier are cut off, so "sr_RS@latin" gives "sr_RS". Of LANGUAGE
    // just the first entry counts: ":de" starts with an empty one, so LANG's "nl" is used and not
    // "de". With nothing usable the answer is "en".
    const Case kCases[] = {
        {nullptr, "de:en",  nullptr,       nullptr, "fr_FR.UTF-8", "de"},
        {nullptr, nullptr,  nullptr,       nullptr, "fr_FR.UTF-8", "fr_FR"},
        {nullptr, nullptr,  nullptr,       nullptr, "C",           "en"},
        {nullptr, nullptr,  nullptr,       nullptr, nullptr,       "en"},
        {"pt_BR", "de",     "fr",          "it",    "es",          "pt_BR"},
        {"",      "",       "ja_JP.UTF-8", "it",    "es",          "ja_JP"},
        {nullptr, nullptr,  "C.UTF-8",     "it_IT", "es",          "it_IT"},
        {nullptr, nullptr,  "POSIX",       nullptr, "sr_RS@latin", "sr_RS"},
        {nullptr, ":de",    nullptr,       nullptr, "nl",          "nl"},
        {nullptr, "x",      nullptr,       nullptr, nullptr,       "en"},   // one character
        {nullptr, "ca@valencia.UTF-8", nullptr, nullptr, nullptr,  "ca"},
    };
    for (const Case& c : kCases) {
        EnvScope env;
        const std::pair<const char*, const char*> vars[] = {
            {"VELM_LANG", c.velm}, {"LANGUAGE", c.language}, {"LC_ALL", c.lc_all},
            {"LC_MESSAGES", c.lc_messages}, {"LANG", c.lang}};
        // All five variables are touched in each round, because one left over from the caller's
        // locale could decide a row that expects a later variable or the default.
        for (const auto& [name, value] : vars) value ? env.set(name, value) : env.unset(name);
        EXPECT_EQ(paths::system_language(), c.want) << c.want;
    }
}
