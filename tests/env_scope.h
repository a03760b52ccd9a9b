// Environment and drive-root changes for one test, undone when the scope ends, so tests that run
// together in one process (a plain run of the test binary) do not see each other's settings.
#pragma once

#include <cstdlib>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "drives.h"

struct EnvScope {
    std::vector<std::pair<std::string, std::optional<std::string>>> saved;
    bool root_changed = false;

    void keep(const char* name) {
        const char* v = getenv(name);
        saved.emplace_back(name, v ? std::optional<std::string>(v) : std::nullopt);
    }
    void set(const char* name, const std::string& value) {
        keep(name);
        setenv(name, value.c_str(), 1);
    }
    void unset(const char* name) {
        keep(name);
        unsetenv(name);
    }
    void root(const std::string& folder) {
        root_changed = true;
        drives::set_root(folder);
    }
    EnvScope() = default;
    EnvScope(const EnvScope&) = delete;
    EnvScope& operator=(const EnvScope&) = delete;
    ~EnvScope() {
        for (auto it = saved.rbegin(); it != saved.rend(); ++it) {
            if (it->second)
                setenv(it->first.c_str(), it->second->c_str(), 1);
            else
                unsetenv(it->first.c_str());
        }
        if (root_changed) drives::set_root("/");
    }
};
