// Where the program keeps its configuration and how it is packaged (plain, AppImage, Flatpak,
// snap), read from the environment each time it is asked; nothing is cached.
#pragma once

#include <string>
#include <vector>

namespace paths {

// Replaces the configuration folder (the self-test works in a scratch folder of its own).
void set_config_dir_for_selftest(const std::string& folder);

// The configuration folder, created 0700 if needed; an earlier folder of a legacy name is
// taken over when the folder does not exist yet. Never fails: the path is returned regardless.
std::string config_dir();

// Creates the folder and its missing parents with mode 0700; errors (mostly "exists") are
// ignored, so callers check the result themselves where it matters. `made`, when given, gets
// every folder this call created, outermost first.
void make_dirs(const std::string& path, std::vector<std::string>* made = nullptr);

// "snap", "flatpak", "appimage" or "plain".
const char* package_kind();
std::string home_dir();
bool is_sandboxed();
std::string display(const std::string& path);

// A language code such as "de" or "pt_BR"; "en" when nothing usable is set.
std::string system_language();

}  // namespace paths
