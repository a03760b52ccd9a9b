/*
 * Works out where the program keeps its data and reads facts about its surroundings from
 * environment variables, treating an empty variable like an unset one. Nothing is cached except
 * the self-test folder: each config_dir call resolves the path again, may move a legacy folder
 * into place, and then creates what is missing through make_dirs.
 */
#include "paths.h"

#include <cstdio>
#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>

namespace paths {

std::string g_selftest_dir;

namespace {

// Earlier names of the program; the first existing one is taken over.
constexpr const char* kLegacyNames[] = {"/Strandvik", "/Ombrelle"};

const char* env_nonempty(const char* name) {
    const char* v = getenv(name);
    return (v && *v) ? v : nullptr;
}

bool dir_exists(const std::string& p) {
    struct stat st {};
    return stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

void set_config_dir_for_selftest(const std::string& folder) { g_selftest_dir = folder; }

std::string config_dir() {
    // The override is returned as it stands, with neither takeover nor folder creation.
    if (!g_selftest_dir.empty()) return g_selftest_dir;

    std::string dir;
    if (const char* x = env_nonempty("XDG_CONFIG_HOME"))
        dir = std::string(x) + "/Velmora";
    else if (const char* h = env_nonempty("HOME"))
        dir = std::string(h) + "/.config/Velmora";
    else
        dir = ".Velmora";

    size_t at = dir.rfind("/Velmora");
    // The relative fallback ".Velmora" contains no "/Velmora", so it skips the takeover.
    if (at != std::string::npos && !dir_exists(dir)) {
        for (const char* legacy : kLegacyNames) {
            std::string old = dir.substr(0, at) + legacy;
            if (dir_exists(old)) rename(old.c_str(), dir.c_str());
            // Tests the result, not the rename, so a failed move lets the next name try.
            if (dir_exists(dir)) break;
        }
    }

    make_dirs(dir);
    return dir;
}

void make_dirs(const std::string& path, std::vector<std::string>* made) {
    // "/a/b" yields "/a", then "/a/b"; existing folders just make mkdir fail, so made receives
    // only new ones, parents first.
    for (size_t i = 2; i <= path.size(); ++i) {
        if (i != path.size() && path[i] != '/') continue;
        std::string dir = path.substr(0, i);
        if (mkdir(dir.c_str(), 0700) == 0 && made) made->push_back(dir);
    }
}

const char* package_kind() {
    if (env_nonempty("SNAP")) return "snap";
    if (env_nonempty("FLATPAK_ID")) return "flatpak";
    if (env_nonempty("APPDIR")) return "appimage";
    return "plain";
}

std::string home_dir() {
    const char* h = env_nonempty("HOME");
    return h ? std::string(h) : std::string();
}

bool is_sandboxed() { return env_nonempty("SNAP") || env_nonempty("FLATPAK_ID"); }

std::string display(const std::string& path) { return path; }

std::string system_language() {
    for (const char* var : {"VELM_LANG", "LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* v = env_nonempty(var);
        if (!v) continue;
        std::string s(v);
        for (char cut : {':', '.', '@'}) {
            size_t p = s.find(cut);
            if (p != std::string::npos) s.resize(p);
        }
        // "de_DE.UTF-8" has become "de_DE"; "C.UTF-8" has become "C" and falls through to the next
        // variable.
        if (s.size() > 1 && s != "C" && s != "POSIX") return s;
    }
    return "en";
}

}  // namespace paths
