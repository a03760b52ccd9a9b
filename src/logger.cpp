#include "logger.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <algorithm>
#include <cstdint>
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
bool g_to_stderr = false;  // the file could not be used: lines go to standard error instead
std::deque<std::string>& g_tail = *new std::deque<std::string>;
uint64_t g_count = 0;  // lines logged since the start, the first one numbered 0

void put(FILE* f, const std::string& line) {
    fputs(line.c_str(), f);
    fputc('\n', f);
    fflush(f);
}

std::string stamped(const char* tag, const std::string& msg) {
    time_t now = time(nullptr);
    struct tm lt {};
    localtime_r(&now, &lt);
    char stamp[16];
    snprintf(stamp, sizeof stamp, "%02d:%02d:%02d", lt.tm_hour, lt.tm_min, lt.tm_sec);
    return std::string(stamp) + " " + tag + " " + msg;
}

void add_line(const std::string& line) {
    g_tail.push_back(line);
    if (g_tail.size() > kTailMax) g_tail.pop_front();
    ++g_count;
    if (g_f) put(g_f, line);
    else if (g_to_stderr) put(stderr, line);
}

// The log file opened the way the settings file is: a link planted in its place is not
// followed (its target would be overwritten at every start), a FIFO or device is not waited on
// (the window would never appear), and only a regular file of its own is truncated and used.
FILE* open_log(const std::string& path, std::string* why) {
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
    if (fd < 0) {
        int e = errno;
        *why = path + ": open: " + strerror(e) + " (errno " + std::to_string(e) + ")";
        return nullptr;
    }
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_nlink != 1) {
        *why = path + ": keine eigene gewoehnliche Datei";
        close(fd);
        return nullptr;
    }
    int flags = fcntl(fd, F_GETFL);
    if (flags >= 0) fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    fchmod(fd, 0600);  // like the settings: the log names the user's folders
    FILE* f = ftruncate(fd, 0) == 0 ? fdopen(fd, "w") : nullptr;
    if (!f) {
        int e = errno;
        *why = path + ": ftruncate: " + strerror(e) + " (errno " + std::to_string(e) + ")";
        close(fd);
    }
    return f;
}

void write_line(const char* tag, const std::string& msg) {
    std::lock_guard<std::mutex> lock(g_m);
    add_line(stamped(tag, msg));
}

}  // namespace

uint64_t mark() {
    std::lock_guard<std::mutex> lock(g_m);
    return g_count;
}

void init(const std::string& folder, const std::string& name, uint64_t replay_from) {
    std::lock_guard<std::mutex> lock(g_m);
    if (g_f) return;
    g_path = folder + "/" + name + ".log";
    std::string why;
    g_f = open_log(g_path, &why);
    g_to_stderr = !g_f;
    // What happened before the file was open (the settings' recovery) belongs in it as well.
    uint64_t held = g_count - std::min<uint64_t>(g_count, g_tail.size());
    for (uint64_t n = std::max(replay_from, held); n < g_count; ++n) put(g_f ? g_f : stderr, g_tail[n - held]);
    if (!g_f) add_line(stamped("WARN ", "Protokolldatei nicht benutzbar, Protokoll nur auf stderr: " + why));
}

void shutdown() {
    std::lock_guard<std::mutex> lock(g_m);
    if (g_f) fclose(g_f);
    g_f = nullptr;
    g_to_stderr = false;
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
