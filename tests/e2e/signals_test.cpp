// Whatever ends a run — the signals a desktop sends, a closed pipe, a file-size limit, closed
// standard descriptors, a cleanup from another pid namespace — the folder keeps nothing of it.
// The runs go to a kernel-throttled drive, so that a signal finds them in the phase it aims at.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <memory>
#include <random>
#include <thread>
#include <unistd.h>

#include "bench.h"
#include "bench_io.h"
#include "test_util.h"

namespace {

constexpr unsigned long long kMiB = 1048576;

// ext4 on a loop device whose image lives in a tmpfs, with the loop device limited by the
// block I/O controller: a drive of 40 MiB/s writing and 20 MiB/s reading.
struct SlowDrive {
    std::unique_ptr<tu::Tmpfs> mem;
    std::unique_ptr<tu::LoopExt4> ext4;
    tu::IoCgroup cg;
    std::string dir, why;
    bool ok = false;

    SlowDrive() {
        if (!cg.ok) { why = cg.why; return; }
        mem = std::make_unique<tu::Tmpfs>(1464);
        if (!mem->ok) { why = mem->why; return; }
        ext4 = std::make_unique<tu::LoopExt4>(1400, false, mem->dir);
        if (!ext4->ok) { why = ext4->why; return; }
        if (!cg.limit(ext4->dev_number(), 20 * kMiB, 40 * kMiB, &why)) return;
        dir = ext4->dir;
        ok = true;
    }
};

#define NEED_SLOW_DRIVE(var) \
    SlowDrive var;           \
    if (!var.ok) GTEST_SKIP() << "needs a throttled loop device: " << var.why

// What a run may leave in its folder: its test file, and the folders of a self-test.
std::vector<std::string> leftovers(const std::string& dir) {
    std::vector<std::string> out;
    for (const std::string& n : tu::list(dir))
        if (n != "lost+found") out.push_back(n);
    return out;
}

template <class Pred>
bool wait_for(Pred done, double seconds) {
    auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!done()) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}


// A running --bench on the slow drive, 128 MiB: about 3 s writing and 6 s reading.
struct SlowBench {
    tu::TempDir io;
    std::string prefix = io.path + "/p";
    int pid = -1;

    SlowBench(const SlowDrive& d, std::vector<std::string> argv = {}) {
        if (argv.empty()) argv = {tu::bin(), "--bench", d.dir, "--size", "128", "--threads", "2"};
        pid = tu::spawn(argv, {}, prefix, d.cg.procs_file());
    }
    bool reached(const char* phase, const std::string& dir) {
        if (std::string(phase) == "write") return wait_for([&] { return tu::has_velmora_file(dir); }, 20);
        return wait_for([&] { return tu::read_file(prefix + ".out").find("\n  read ") != std::string::npos; }, 30);
    }
    tu::Proc end() { return tu::wait(pid, prefix, 60); }
};

}  // namespace

TEST(Signals, EveryStopSignalEndsTheBenchAndDeletesItsFile) {
    NEED_SLOW_DRIVE(d);
    struct { int sig; int times; const char* phase; } cases[] = {
        {SIGHUP,    1, "write"},  // the terminal was closed
        {SIGQUIT,   1, "write"},  // Ctrl+\ .
        {SIGINT,    2, "write"},  // Ctrl+C twice in quick succession
        {SIGTERM,   1, "read"},
        {SIGUSR1,   1, "read"},
        {SIGUSR2,   1, "write"},
        {SIGALRM,   1, "write"},
        {SIGVTALRM, 1, "read"},
        {SIGPROF,   1, "write"},
        {SIGXCPU,   1, "read"},   // the CPU time limit
    };
    for (const auto& c : cases) {
        SlowBench run(d);
        ASSERT_TRUE(run.reached(c.phase, d.dir)) << strsignal(c.sig);
        for (int i = 0; i < c.times; ++i) kill(run.pid, c.sig);
        tu::Proc p = run.end();
        EXPECT_EQ(p.sig, 0) << strsignal(c.sig) << ": ends by itself";
        EXPECT_EQ(p.code, 1) << strsignal(c.sig) << "\n" << p.out;
        std::string want = std::string("\nFEHLER: err.") + c.phase + " \n";
        EXPECT_NE(p.out.find(want), std::string::npos) << strsignal(c.sig) << "\n" << p.out;
        EXPECT_EQ(leftovers(d.dir), std::vector<std::string>()) << strsignal(c.sig);
    }
}

// nohup, or a job started in the background of a script: what was ignored stays ignored.
TEST(Signals, SignalIgnoredAtStartDoesNotStopTheBench) {
    NEED_SLOW_DRIVE(d);
    SlowBench run(d, {"/bin/sh", "-c", "trap '' HUP INT; exec \"$0\" --bench \"$1\" --size 128", tu::bin(), d.dir});
    ASSERT_TRUE(run.reached("write", d.dir));
    kill(run.pid, SIGHUP);
    kill(run.pid, SIGINT);
    tu::Proc p = run.end();
    EXPECT_EQ(p.code, 0) << p.out << p.err;
    EXPECT_NE(p.out.find("\nCache umgangen: ja, falsche Seiten: 0\n"), std::string::npos) << p.out;
    EXPECT_EQ(leftovers(d.dir), std::vector<std::string>());
}

// `velmora --bench DIR | head -2`: the console drops what the pipe no longer takes and the run
// goes on to its end.
TEST(Signals, ClosedPipeOnStdoutLetsTheRunFinish) {
    NEED_SLOW_DRIVE(d);
    tu::TempDir io;
    const std::string status = io.path + "/status";
    SlowBench run(d, {"/bin/bash", "-c", "\"$0\" --bench \"$1\" --size 128 | head -2; echo ${PIPESTATUS[0]} > \"$2\"",
                     tu::bin(), d.dir, status});
    tu::Proc p = run.end();
    EXPECT_EQ(tu::read_file(status), "0\n") << "128 + 13 would be death by SIGPIPE";
    EXPECT_EQ(p.out.rfind("Ordner " + d.dir + ", 128 MiB, 4 Faeden\n  write ", 0), 0u) << p.out;
    EXPECT_EQ(leftovers(d.dir), std::vector<std::string>());
}

// Under `ulimit -f` a write past the limit fails with EFBIG instead of killing the process.
TEST(Signals, FileSizeLimitFailsTheWriteAndDeletesTheFile) {
    tu::Tmpfs t(1200);
    if (!t.ok) GTEST_SKIP() << "needs a tmpfs: " << t.why;
    if (tu::sh("command -v prlimit >/dev/null") != 0) GTEST_SKIP() << "prlimit (util-linux) missing";
    tu::Proc p = tu::run({"prlimit", "--fsize=" + std::to_string(16 * kMiB), tu::bin(), "--bench", t.dir, "--size", "64"});
    EXPECT_EQ(p.sig, 0);
    EXPECT_EQ(p.code, 1) << p.out << p.err;
    EXPECT_NE(p.out.find("\nFEHLER: err.write pwrite: File too large (errno 27)\n"), std::string::npos) << p.out;
    EXPECT_EQ(tu::list(t.dir), std::vector<std::string>());
}

// `velmora --bench DIR >&-`: the test file must never become standard output.
TEST(Signals, ClosedStandardDescriptorsDoNotBecomeTheTestFile) {
    tu::Tmpfs t(1200);
    if (!t.ok) GTEST_SKIP() << "needs a tmpfs: " << t.why;
    tu::Proc p = tu::run({"/bin/sh", "-c", "exec \"$0\" --bench \"$1\" --size 64 <&- >&- 2>&-", tu::bin(), t.dir});
    EXPECT_EQ(p.code, 0) << "3 would be wrong pages: the progress lines written into the test file";
    EXPECT_EQ(tu::list(t.dir), std::vector<std::string>());
}

// One standard descriptor closed, on a file system that refuses O_DIRECT: there a test file that
// took the closed number would take the progress lines buffered and read them back as wrong
// pages (exit 3); with direct I/O such a write fails instead and hides the fault.
TEST(Signals, OneClosedStandardDescriptorOnBufferedFileSystemsGivesNoWrongPages) {
    tu::Tmpfs backing(1200);
    if (!backing.ok) GTEST_SKIP() << "needs a tmpfs: " << backing.why;
    tu::FuseFs fuse(backing.dir, {"--refuse-direct"});
    if (!fuse.ok) GTEST_SKIP() << "needs the FUSE fixture: " << fuse.why;
    std::string err;
    ASSERT_FALSE(tu::kernel_allows_direct(fuse.dir, &err)) << "the fixture was to refuse O_DIRECT";
    for (const char* closed : {">&-", "<&-", "2>&-"}) {
        tu::Proc p = tu::run({"/bin/sh", "-c", std::string("exec \"$0\" --bench \"$1\" --size 64 ") + closed, tu::bin(),
                              fuse.dir});
        EXPECT_EQ(p.code, 0) << closed << ": " << p.out << p.err;
        if (std::string(closed) != ">&-") {
            EXPECT_NE(p.out.find("falsche Seiten: 0"), std::string::npos) << closed << ": " << p.out;
        }
        EXPECT_EQ(tu::list(fuse.dir), std::vector<std::string>()) << closed;
    }
}

// A live run in another pid namespace (a Flatpak, a container): its process id means nothing
// here, and the cleanup of a run next to it must leave its file alone.
TEST(Signals, CleanupLeavesTheFileOfALiveRunInAnotherPidNamespace) {
    NEED_SLOW_DRIVE(d);
    if (tu::sh("command -v unshare >/dev/null") != 0) GTEST_SKIP() << "unshare (util-linux) missing";
    // The run's id inside its namespace is chosen to be one no process has out here.
    int pid_max = std::atoi(tu::read_file("/proc/sys/kernel/pid_max").c_str());
    int id = pid_max - 100;
    while (id > 300 && bench_io::pid_alive(id)) --id;
    ASSERT_FALSE(bench_io::pid_alive(id));
    SlowBench run(d, {"unshare", "--pid", "--fork", "--mount-proc", "/bin/sh", "-c",
                     "echo " + std::to_string(id - 1) + " > /proc/sys/kernel/ns_last_pid && \"$0\" --bench \"$1\" --size 128; exit $?",
                     tu::bin(), d.dir});
    const std::string file = bench::temp_path(d.dir, id);
    if (!wait_for([&] { return tu::exists(file) || !leftovers(d.dir).empty(); }, 20) || !tu::exists(file)) {
        tu::Proc p = run.end();
        GTEST_SKIP() << "could not give the run the id " << id << " in its namespace: " << p.out << p.err
                     << " (found " << ::testing::PrintToString(leftovers(d.dir)) << ")";
    }
    ASSERT_FALSE(bench_io::pid_alive(id)) << "the run's id looks dead out here";

    EXPECT_EQ(bench::clean_stale(d.dir), 0);
    EXPECT_TRUE(tu::exists(file));
    tu::Proc next = tu::run({tu::bin(), "--bench", d.dir, "--size", "8"});  // a whole run next to it
    EXPECT_EQ(next.code, 0) << next.out;
    EXPECT_TRUE(tu::exists(file));

    tu::Proc p = run.end();
    EXPECT_EQ(p.code, 0) << p.out << p.err;
    EXPECT_NE(p.out.find("\nCache umgangen: ja, falsche Seiten: 0\n"), std::string::npos) << p.out;
    EXPECT_EQ(leftovers(d.dir), std::vector<std::string>());
}

// The self-test measures in a scratch folder of TMPDIR; a stop signal during that measurement
// ends it with status 1 and removes the whole scratch folder.
TEST(Signals, StopSignalEndsTheSelftestAndRemovesItsScratchFolder) {
    NEED_SLOW_DRIVE(d);
    tu::TempDir home, config, cache, runtime;
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
        tu::TempDir io;
        int pid = tu::spawn({tu::bin(), "--selftest"},
                            {"HOME=" + home.path, "XDG_CONFIG_HOME=" + config.path, "XDG_CACHE_HOME=" + cache.path,
                             "TMPDIR=" + d.dir, "XDG_RUNTIME_DIR=" + runtime.path},
                            io.path + "/p", d.cg.procs_file());
        bool measuring = wait_for([&] {
            for (const std::string& n : leftovers(d.dir))
                if (tu::exists(bench::temp_path(d.dir + "/" + n + "/mess", pid))) return true;
            return false;
        }, 20);
        EXPECT_TRUE(measuring) << "the measurement did not start";
        kill(pid, sig);
        tu::Proc p = tu::wait(pid, io.path + "/p", 60);
        EXPECT_EQ(p.sig, 0) << strsignal(sig);
        EXPECT_EQ(p.code, 1) << strsignal(sig) << "\n" << p.out;
        EXPECT_NE(p.out.find("\nSelbsttest abgebrochen ("), std::string::npos) << p.out;
        EXPECT_EQ(leftovers(d.dir), std::vector<std::string>()) << strsignal(sig);
    }
    EXPECT_TRUE(tu::list(home.path).empty());
    EXPECT_TRUE(tu::list(cache.path).empty());
}

// The figure for interrupted runs: VELM_INTERRUPT_RUNS runs, each stopped at a random moment by
// a random stop signal or SIGKILL, then a short run in the same folder; after it nothing of
// either may be left.
TEST(Signals, InterruptedRunsLeaveNothingAfterTheNextRun) {
    const char* n_env = getenv("VELM_INTERRUPT_RUNS");
    if (!n_env) GTEST_SKIP() << "a figure, not a check: set VELM_INTERRUPT_RUNS=100 to run it";
    NEED_SLOW_DRIVE(d);
    const int kSignals[] = {SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGUSR1, SIGUSR2,
                            SIGALRM, SIGVTALRM, SIGPROF, SIGXCPU, SIGKILL};
    std::mt19937 rng(std::random_device{}());
    int runs = std::atoi(n_env), killed = 0, killed_left = 0, left_after_next = 0;
    for (int i = 0; i < runs; ++i) {
        int sig = kSignals[rng() % std::size(kSignals)];
        SlowBench run(d);
        std::this_thread::sleep_for(std::chrono::milliseconds(rng() % 9000));
        kill(run.pid, sig);
        run.end();
        if (sig == SIGKILL) {
            ++killed;
            if (!leftovers(d.dir).empty()) ++killed_left;
        } else {
            EXPECT_EQ(leftovers(d.dir), std::vector<std::string>()) << "run " << i << ", " << strsignal(sig);
        }
        tu::Proc next = tu::run({tu::bin(), "--bench", d.dir, "--size", "4"});
        EXPECT_EQ(next.code, 0) << next.out;
        int left = static_cast<int>(leftovers(d.dir).size());
        left_after_next += left;
        EXPECT_EQ(left, 0) << "run " << i << ", " << strsignal(sig);
    }
    printf("%d interrupted runs (%d by SIGKILL, %d of them leaving their file): %d files left after the "
           "following run\n", runs, killed, killed_left, left_after_next);
}
