/*
 * Writes time-stamped lines to a log file and keeps the latest 500 in memory. The three level
 * functions go through write_line, which fills the tail at any time and the file only between init
 * and shutdown. One mutex guards path, handle and tail, so lines of different threads do not mix.
 */
#include "logger.h"

#include <cstdio>
#include <ctime>
#include <deque>
#include <mutex>

namespace logger {
namespace {

constexpr size_t kTailMax = 500;

// Heap-allocated and never freed: the engine's background thread may still log while static
// objects are being destroyed at program exit.
std::mutex& g_m = *new std::mutex;
std::string& g_path = *new std::string;
FILE* g_f = nullptr;
std::deque<std::string>& g_tail = *new std::deque<std::string>;

void write_line(const char* tag, const std::string& msg) {
    std::lock_guard<std::mutex> lock(g_m);
    time_t now = time(nullptr);
    struct tm lt {};
    localtime_r(&now, &lt);
    char stamp[16];
    snprintf(stamp, sizeof stamp, "%02d:%02d:%02d", lt.tm_hour, lt.tm_min, lt.tm_sec);
    std::string line = std::string(stamp) + " " + tag + " " + msg;
    g_tail.push_back(line);
    if (g_tail.size() > kTailMax) g_tail.pop_front();
    if (g_f) {
        fputs(line.c_str(), g_f);
        fputc('\n', g_f);
        fflush(g_f);
    }
}

}  // namespace

void init(const std::string& folder, const std::string& name) {
    std::lock_guard<std::mutex> lock(g_m);
    if (g_f) return;
    g_path = folder + "/" + name + ".log";
    // Mode w empties an earlier log and e closes the handle on exec. If opening fails, g_f stays
    // null and lines go to the tail only.
    g_f = fopen(g_path.c_str(), "we");
}

void shutdown() {
    std::lock_guard<std::mutex> lock(g_m);
    if (g_f) fclose(g_f);
    g_f = nullptr;
}

std::string file_path() {
    std::lock_guard<std::mutex> lock(g_m);
    return g_path;
}

void info(const std::string& msg) { write_line("INFO ", msg); }
void warn(const std::string& msg) { write_line("WARN ", msg); }
void error(const std::string& msg) { write_line("FEHLER", msg); }

std::vector<std::string> tail(size_t n) {
    std::lock_guard<std::mutex> lock(g_m);
    // Clamped so the start never falls before the first line: 600 asked with 500 held gives 500.
    size_t k = n < g_tail.size() ? n : g_tail.size();
    return std::vector<std::string>(g_tail.end() - static_cast<long>(k), g_tail.end());
}

}  // namespace logger
