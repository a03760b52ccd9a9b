#include "crash_handler.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <execinfo.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <time.h>
#include <unistd.h>

namespace crash_handler {
namespace {

constexpr const char* kProgram = "Velmora";
constexpr int kSignals[] = {SIGSEGV, SIGABRT, SIGFPE, SIGBUS, SIGILL, SIGTRAP};
// Signals that end the process by default and come from a user, a session or a limit, not from
// a fault of the program itself.
constexpr int kStopSignals[] = {SIGHUP,  SIGINT,  SIGQUIT, SIGTERM,   SIGUSR1,
                                SIGUSR2, SIGALRM, SIGPROF, SIGVTALRM, SIGXCPU};

// Filled before any crash; the handler only reads them.
char g_report[1024];
char g_early[1024];
char g_log[1024];
char g_temp[4096];

void copy_cut(char* dst, size_t cap, const std::string& src) {
    size_t n = src.size() < cap - 1 ? src.size() : cap - 1;
    memcpy(dst, src.data(), n);
    dst[n] = '\0';
}

// --- async-signal-safe writing ------------------------------------------------------------

void put(int fd, const char* s) {
    size_t left = strlen(s);
    while (left > 0) {
        ssize_t n = write(fd, s, left);
        if (n <= 0) return;
        s += n;
        left -= static_cast<size_t>(n);
    }
}

void put_env_line(int fd, const char* label, const char* var) {
    const char* v = getenv(var);
    if (!v || !*v) return;
    put(fd, label);
    put(fd, v);
    put(fd, "\n");
}

void put_long(int fd, long long v) {
    char buf[32];
    char* p = buf + sizeof buf;
    *--p = '\0';
    bool neg = v < 0;
    unsigned long long u = neg ? 0ull - static_cast<unsigned long long>(v) : static_cast<unsigned long long>(v);
    do {
        *--p = static_cast<char>('0' + u % 10);
        u /= 10;
    } while (u);
    if (neg) *--p = '-';
    put(fd, p);
}

void on_crash(int sig) {
    if (g_temp[0]) unlink(g_temp);
    // The early folder may be writable by others. O_NOFOLLOW: a planted link must not make a
    // crash truncate some other file. O_NONBLOCK: a planted FIFO must not hang the crashing
    // process in open; the report goes into a regular file only.
    int fd = open(g_report, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600);
    struct stat st;
    if (fd >= 0 && (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))) {
        close(fd);
        fd = -1;
    }
    if (fd >= 0) {
        put(fd, "=== Velmora crash report ===\n");
        put(fd, "Version: 1.0.0 (Build 1051)\n");
        put_env_line(fd, "Snap revision: ", "SNAP_REVISION");
        put(fd, "Signal: ");
        put(fd, signal_name(sig));
        put(fd, "\nTime (unix): ");
        put_long(fd, static_cast<long long>(time(nullptr)));
        put(fd, "\n");
        struct utsname u;
        if (uname(&u) == 0) {
            put(fd, "System: ");
            put(fd, u.sysname);
            put(fd, " ");
            put(fd, u.release);
            put(fd, " ");
            put(fd, u.machine);
            put(fd, "\n");
        }
        put_env_line(fd, "Desktop: ", "XDG_CURRENT_DESKTOP");
        put_env_line(fd, "Session: ", "XDG_SESSION_TYPE");
        put(fd, "\nBacktrace:\n");
        void* frames[48];
        int n = backtrace(frames, 48);
        backtrace_symbols_fd(frames, n, fd);
        put(fd, "\nLog (written up to the crash):\n  ");
        put(fd, g_log[0] ? g_log : "(unknown)");
        put(fd, "\n=== end of report ===\n");
        close(fd);
    }
    raise(sig);
}

}  // namespace

const char* signal_name(int sig) {
    switch (sig) {
        case SIGILL: return "SIGILL (Illegal instruction)";
        case SIGTRAP: return "SIGTRAP (Trap - usually a fatal GLib/GTK error)";
        case SIGABRT: return "SIGABRT (Abort)";
        case SIGBUS: return "SIGBUS (Bus error)";
        case SIGFPE: return "SIGFPE (Floating point exception)";
        case SIGSEGV: return "SIGSEGV (Segmentation fault)";
        default: return "unknown signal";
    }
}

void install() {
    const char* dir = getenv("XDG_RUNTIME_DIR");
    if (!dir || !*dir) dir = getenv("TMPDIR");
    if (!dir || !*dir) dir = "/tmp";
    snprintf(g_report, sizeof g_report, "%s/%s_crash.txt", dir, kProgram);

    void* warm[1];
    backtrace(warm, 1);  // loads the unwinder now, not inside the handler

    struct sigaction sa {};
    sa.sa_handler = on_crash;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESETHAND;
    for (int sig : kSignals) sigaction(sig, &sa, nullptr);
}

void open_std_fds() {
    for (int fd = 0; fd <= 2; ++fd) {
        if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        // open takes the lowest free number, which is fd since the ones below are open by now.
        int got = open("/dev/null", O_RDWR);
        if (got < 0) got = open("/", O_RDONLY | O_DIRECTORY);  // no /dev/null: a placeholder all the same
        if (got >= 0 && got != fd) {
            dup2(got, fd);
            close(got);
        }
    }
}

void ignore_write_signals() {
    signal(SIGPIPE, SIG_IGN);
    signal(SIGXFSZ, SIG_IGN);
}

void catch_stop_signals(void (*on_stop)(int)) {
    struct sigaction sa {};
    sa.sa_handler = on_stop;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;  // a console write or a wait goes on; the run itself checks the flag
    for (int sig : kStopSignals) {
        struct sigaction old {};
        if (sigaction(sig, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) continue;
        sigaction(sig, &sa, nullptr);
    }
}

void set_temp_file(const std::string& path) {
    g_temp[0] = '\0';
    if (path.size() <= sizeof g_temp - 1) copy_cut(g_temp, sizeof g_temp, path);
}

void set_log_path(const std::string& path) { copy_cut(g_log, sizeof g_log, path); }

void set_report_path(const std::string& path) {
    memcpy(g_early, g_report, sizeof g_early);
    copy_cut(g_report, sizeof g_report, path);
    if (strcmp(g_early, g_report) == 0) return;
    // Only the user's own regular file is taken over from the early folder, never a link or a
    // file someone else placed there.
    struct stat st {};
    if (lstat(g_early, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == geteuid())
        rename(g_early, g_report);
}

std::string report_path() { return g_report; }

bool pending_report(std::string* out) {
    // A FIFO in the report's place must not hang the window start; only a regular file is read.
    int fd = open(g_report, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return false;
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        return false;
    }
    std::string text;
    char buf[4096];
    while (text.size() <= 262143) {
        ssize_t n = read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        text.append(buf, static_cast<size_t>(n));
    }
    close(fd);
    if (text.empty()) return false;
    if (out) *out = text;
    return true;
}

void clear_report() { unlink(g_report); }

}  // namespace crash_handler
