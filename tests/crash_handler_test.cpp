#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "crash_handler.h"
#include "test_util.h"

namespace {

void set_or_unset(const char* name, const char* value) {
    if (value)
        setenv(name, value, 1);
    else
        unsetenv(name);
}

// Forks, installs the handler in the child with the given runtime folder and lets it crash.
// Returns the child's wait status, or -1 when it still runs after 10 s (it is killed then).
int crash_child(const std::string& runtime_dir, const std::string& temp_file) {
    pid_t pid = fork();
    if (pid == 0) {
        setenv("XDG_RUNTIME_DIR", runtime_dir.c_str(), 1);
        crash_handler::install();
        crash_handler::set_temp_file(temp_file);
        raise(SIGSEGV);
        _exit(0);
    }
    int st = 0;
    for (int i = 0; i < 1000; ++i) {
        if (waitpid(pid, &st, WNOHANG) == pid) return st;
        usleep(10000);
    }
    kill(pid, SIGKILL);
    waitpid(pid, &st, 0);
    return -1;
}

}  // namespace

TEST(CrashHandler, EarlyReportFolder) {
    struct { const char* runtime; const char* tmpdir; const char* want; } cases[] = {
        {"/run/user/1000", "/var/tmp", "/run/user/1000/Velmora_crash.txt"},
        {"",               "/var/tmp", "/var/tmp/Velmora_crash.txt"},
        {nullptr,          "/var/tmp", "/var/tmp/Velmora_crash.txt"},
        {nullptr,          "",         "/tmp/Velmora_crash.txt"},
        {nullptr,          nullptr,    "/tmp/Velmora_crash.txt"},
    };
    for (const auto& c : cases) {
        set_or_unset("XDG_RUNTIME_DIR", c.runtime);
        set_or_unset("TMPDIR", c.tmpdir);
        crash_handler::install();
        EXPECT_EQ(crash_handler::report_path(), c.want);
    }
}

TEST(CrashHandler, SignalNames) {
    struct { int sig; const char* name; } cases[] = {
        {SIGSEGV, "SIGSEGV (Segmentation fault)"},
        {SIGABRT, "SIGABRT (Abort)"},
        {SIGFPE,  "SIGFPE (Floating point exception)"},
        {SIGBUS,  "SIGBUS (Bus error)"},
        {SIGILL,  "SIGILL (Illegal instruction)"},
        {SIGTRAP, "SIGTRAP (Trap - usually a fatal GLib/GTK error)"},
        {9,       "unknown signal"},
        {10,      "unknown signal"},
    };
    for (const auto& c : cases) EXPECT_STREQ(crash_handler::signal_name(c.sig), c.name) << c.sig;
}

TEST(CrashHandler, CrashDeletesTestFileAndWritesReport) {
    tu::TempDir d;
    const std::string temp = d.path + "/.Velmora-1.tmp";
    ASSERT_TRUE(tu::write_file(temp, "data"));
    int st = crash_child(d.path, temp);
    ASSERT_TRUE(WIFSIGNALED(st)) << st;
    EXPECT_EQ(WTERMSIG(st), SIGSEGV);
    EXPECT_FALSE(tu::exists(temp));

    std::string report = tu::read_file(d.path + "/Velmora_crash.txt");
    EXPECT_EQ(report.rfind("=== Velmora crash report ===\nVersion: 1.0.0 (Build 1051)\n", 0), 0u) << report;
    EXPECT_NE(report.find("\nSignal: SIGSEGV (Segmentation fault)\nTime (unix): "), std::string::npos);
    EXPECT_NE(report.find("\nSystem: Linux "), std::string::npos);
    EXPECT_NE(report.find("\nBacktrace:\n"), std::string::npos);
    EXPECT_NE(report.find("\nLog (written up to the crash):\n  (unknown)\n=== end of report ===\n"), std::string::npos);
    struct stat sb {};
    ASSERT_EQ(stat((d.path + "/Velmora_crash.txt").c_str(), &sb), 0);
    EXPECT_EQ(sb.st_mode & 0777, 0600u);
}

// The early folder may be writable by others. Whatever is planted at the report's path, the
// crashing process neither hangs nor writes anywhere but into a regular file of its own.
TEST(CrashHandler, PlantedReportPathIsNeitherFollowedNorHungOn) {
    using Plant = bool (*)(const std::string& report, const std::string& other);
    struct Case {
        const char* name;
        Plant plant;
        bool reader;  // a process holds the FIFO open for reading, so that opening it cannot fail
    };
    const Case cases[] = {
        {"link to a file",         [](const std::string& r, const std::string& o) { return symlink((o + "/precious").c_str(), r.c_str()) == 0; }, false},
        {"link to no file",        [](const std::string& r, const std::string& o) { return symlink((o + "/new").c_str(), r.c_str()) == 0; }, false},
        {"symlink loop",           [](const std::string& r, const std::string&) { return symlink(r.c_str(), r.c_str()) == 0; }, false},
        {"folder",                 [](const std::string& r, const std::string&) { return mkdir(r.c_str(), 0700) == 0; }, false},
        {"FIFO, nobody reading",   [](const std::string& r, const std::string&) { return mkfifo(r.c_str(), 0600) == 0; }, false},
        {"FIFO, a reader waiting", [](const std::string& r, const std::string&) { return mkfifo(r.c_str(), 0600) == 0; }, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        tu::TempDir d, other;
        const std::string report = d.path + "/Velmora_crash.txt";
        ASSERT_TRUE(tu::write_file(other.path + "/precious", "keep me"));
        ASSERT_TRUE(c.plant(report, other.path));
        int reader = c.reader ? open(report.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC) : -1;
        ASSERT_EQ(reader >= 0, c.reader);

        int st = crash_child(d.path, "");
        ASSERT_NE(st, -1) << "the crashing process hung";
        EXPECT_TRUE(WIFSIGNALED(st) && WTERMSIG(st) == SIGSEGV) << st;
        EXPECT_EQ(tu::read_file(other.path + "/precious"), "keep me");
        EXPECT_EQ(tu::list(other.path), std::vector<std::string>{"precious"});
        if (reader >= 0) {
            char buf[64];
            EXPECT_LE(read(reader, buf, sizeof buf), 0) << "the report went into the FIFO";
            close(reader);
        }
    }
}

// The window start looks for a report in its own folder; a FIFO there must not hang it.
TEST(CrashHandler, PendingReportIsNotHungOnByAFifo) {
    tu::TempDir d;
    crash_handler::install();
    crash_handler::set_report_path(d.path + "/crash_report.txt");
    ASSERT_EQ(mkfifo((d.path + "/crash_report.txt").c_str(), 0600), 0);
    tu::HangGuard guard("pending_report on a FIFO", 10);
    EXPECT_FALSE(crash_handler::pending_report(nullptr));
}

TEST(CrashHandler, ReportMovesOnlyOwnRegularFile) {
    tu::TempDir early, config;
    setenv("XDG_RUNTIME_DIR", early.path.c_str(), 1);
    crash_handler::install();
    ASSERT_TRUE(tu::write_file(early.path + "/Velmora_crash.txt", "report"));
    crash_handler::set_report_path(config.path + "/crash_report.txt");
    EXPECT_EQ(crash_handler::report_path(), config.path + "/crash_report.txt");
    EXPECT_FALSE(tu::exists(early.path + "/Velmora_crash.txt"));
    std::string text;
    ASSERT_TRUE(crash_handler::pending_report(&text));
    EXPECT_EQ(text, "report");
    crash_handler::clear_report();
    EXPECT_FALSE(crash_handler::pending_report(nullptr));

    // a link planted in the early folder is left where it is
    crash_handler::install();
    tu::TempDir third;
    ASSERT_TRUE(tu::write_file(third.path + "/target", "not a report"));
    ASSERT_EQ(symlink((third.path + "/target").c_str(), (early.path + "/Velmora_crash.txt").c_str()), 0);
    crash_handler::set_report_path(config.path + "/crash_report.txt");
    EXPECT_TRUE(tu::exists(early.path + "/Velmora_crash.txt"));
    EXPECT_FALSE(crash_handler::pending_report(nullptr));
}

TEST(CrashHandler, PendingReportLimits) {
    tu::TempDir d;
    crash_handler::install();
    crash_handler::set_report_path(d.path + "/crash_report.txt");
    EXPECT_FALSE(crash_handler::pending_report(nullptr)) << "no file";
    ASSERT_TRUE(tu::write_file(d.path + "/crash_report.txt", ""));
    EXPECT_FALSE(crash_handler::pending_report(nullptr)) << "an empty file is no report";
    ASSERT_TRUE(tu::write_file(d.path + "/crash_report.txt", std::string(300000, 'r')));
    std::string text;
    ASSERT_TRUE(crash_handler::pending_report(&text));
    EXPECT_EQ(text.size(), 262144u) << "read in 4096-byte chunks until more than 262143 bytes";
}

namespace {
volatile sig_atomic_t g_stops[NSIG];
void count_stop(int sig) { g_stops[sig] = g_stops[sig] + 1; }
}  // namespace

// In a child, as at program start: SIGUSR1 ignored by whoever started it (nohup, a script's
// background job); each stop signal raised once must reach the handler, except the ignored one.
TEST(CrashHandler, StopSignalsReachTheHandlerIgnoredOnesStayIgnored) {
    const int kStops[] = {SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGUSR2, SIGALRM, SIGPROF, SIGVTALRM, SIGXCPU};
    pid_t pid = fork();
    if (pid == 0) {
        signal(SIGUSR1, SIG_IGN);
        crash_handler::ignore_write_signals();
        crash_handler::catch_stop_signals(count_stop);
        int wrong = 0;
        for (int sig : kStops) {
            raise(sig);
            if (g_stops[sig] != 1) ++wrong;
        }
        for (int sig : {SIGUSR1, SIGPIPE, SIGXFSZ}) raise(sig);  // would end the child if not ignored
        if (g_stops[SIGUSR1] != 0) ++wrong;
        _exit(wrong);
    }
    int st = 0;
    waitpid(pid, &st, 0);
    ASSERT_TRUE(WIFEXITED(st)) << "ended by signal " << WTERMSIG(st);
    EXPECT_EQ(WEXITSTATUS(st), 0) << "signals that missed the handler";
}

// With standard output and error closed, the next file opened would become them; a test file
// written to by the console would then be reported as damaged.
TEST(CrashHandler, ClosedStandardDescriptorsAreOpenedOnDevNull) {
    pid_t pid = fork();
    if (pid == 0) {
        struct stat in_before {}, null {}, st {};
        fstat(0, &in_before);
        stat("/dev/null", &null);
        close(1);
        close(2);
        crash_handler::open_std_fds();
        int wrong = 0;
        for (int fd : {1, 2})
            if (fstat(fd, &st) != 0 || st.st_rdev != null.st_rdev || !S_ISCHR(st.st_mode)) wrong |= fd;
        if (fstat(0, &st) != 0 || st.st_ino != in_before.st_ino) wrong |= 4;  // an open one is left alone
        int next = open("/dev/zero", O_RDONLY);
        if (next <= 2) wrong |= 8;
        _exit(wrong);
    }
    int st = 0;
    waitpid(pid, &st, 0);
    ASSERT_TRUE(WIFEXITED(st));
    EXPECT_EQ(WEXITSTATUS(st), 0) << "bits: 1/2 not /dev/null, 4 stdin replaced, 8 a new file got 0-2";
}
