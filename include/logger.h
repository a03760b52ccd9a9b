// The program's log: one plain-text file per window start in the configuration folder, mirrored
// into an in-memory tail of the last 500 lines. Before `init` (every console command) lines reach
// only the tail. All functions are thread-safe; each line is flushed at once so a crash loses none.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace logger {

// The number of lines logged so far; handed to init, it names the first line to be written
// into the file although it was logged before the file was open.
uint64_t mark();
// Opens folder/name.log. Only a regular file of its own is used (no link followed, no FIFO
// waited on); otherwise the lines go to standard error, after one line that says why.
void init(const std::string& folder, const std::string& name, uint64_t replay_from = UINT64_MAX);
void shutdown();
std::string file_path();

void info(const std::string& msg);
void warn(const std::string& msg);
void error(const std::string& msg);

// The last min(n, held) lines, oldest first, without newline.
std::vector<std::string> tail(size_t n);

}  // namespace logger
