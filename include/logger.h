// The program's log: one plain-text file per window start in the configuration folder, mirrored
// into an in-memory tail of the last 500 lines. Before `init` (every console command) lines reach
// only the tail. All functions are thread-safe; each line is flushed at once so a crash loses none.
#pragma once

#include <string>
#include <vector>

namespace logger {

void init(const std::string& folder, const std::string& name);
void shutdown();
std::string file_path();

void info(const std::string& msg);
void warn(const std::string& msg);
void error(const std::string& msg);

// The last min(n, held) lines, oldest first, without newline.
std::vector<std::string> tail(size_t n);

}  // namespace logger
