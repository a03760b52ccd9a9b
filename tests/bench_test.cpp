#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <endian.h>
#include <fcntl.h>
#include <mutex>
#include <set>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "bench.h"
#include "bench_internal.h"
#include "bench_io.h"
#include "env_scope.h"
#include "logger.h"
#include "test_util.h"

namespace {

constexpr uint64_t kMiB = 1048576;
using Clock = std::chrono::steady_clock;

bench::Options opts(const std::string& folder, uint64_t size, int threads = 4,
                    uint64_t block = 4 * kMiB, double duration = 0) {
    bench::Options o;
    o.folder = folder;
    o.size_bytes = size;
    o.threads = threads;
    o.block_bytes = block;
    o.duration_s = duration;
    return o;
}

std::vector<std::string> g_hook_calls;
void record_hook(const std::string& p) { g_hook_calls.push_back(p); }

std::vector<std::string> test_files(const std::string& dir) {
    std::vector<std::string> out;
    for (const std::string& n : tu::list(dir))
        if (n.rfind(".Velmora-", 0) == 0) out.push_back(n);
    return out;
}

bool log_has(const std::string& needle) {
    for (const std::string& l : logger::tail(500))
        if (l.find(needle) != std::string::npos) return true;
    return false;
}

// Whole runs need room above the reserve, so they run on a tmpfs of their own that is large on
// paper and costs only what is written; it holds no system folder, so 64 MiB are kept free.
#define NEED_TMPFS(var, mib)                                      \
    tu::Tmpfs var(mib);                                           \
    if (!var.ok) GTEST_SKIP() << "needs a tmpfs: " << var.why

// Re-runs this test binary with one test selected, as a child with its own environment.
tu::Proc run_child(const std::string& test, const std::vector<std::string>& env) {
    std::vector<std::string> e = env;
    e.push_back("VELM_TEST_CHILD=" + test);
    return tu::run({"/proc/self/exe", "--gtest_filter=" + test}, e, 120);
}

bool is_child(const std::string& test) {
    const char* v = getenv("VELM_TEST_CHILD");
    return v && test == v;
}

}  // namespace

// --- rules --------------------------------------------------------------------------------

TEST(BenchRules, TempPath) {
    struct { const char* folder; int pid; const char* want; } cases[] = {
        {"/mnt/data/",   42, "/mnt/data/.Velmora-42.tmp"},
        {"/mnt/data//",  42, "/mnt/data/.Velmora-42.tmp"},
        {"/mnt/data",    42, "/mnt/data/.Velmora-42.tmp"},
        {"bs\\",          7, "bs\\/.Velmora-7.tmp"},  // a backslash belongs to the name
        {"/",            42, "//.Velmora-42.tmp"},
        {"//",           42, "//.Velmora-42.tmp"},
        {"/a",           -3, "/a/.Velmora--3.tmp"},
    };
    for (const auto& c : cases) EXPECT_EQ(bench::temp_path(c.folder, c.pid), c.want) << c.folder;
}

TEST(BenchRules, ReserveBytes) {
    const uint64_t G = 1073741824ull, M = 1048576ull;
    struct { uint64_t total; bool system; uint64_t want; } cases[] = {
        {0,          true,  G},
        {10 * G,     true,  G},
        {20 * G,     true,  G},
        {100 * G,    true,  5 * G},
        {400 * G,    true,  20 * G},
        {1024 * G,   true,  20 * G},
        {30 * G + 7, true,  (30 * G + 7) / 20},
        // Elsewhere only the file system's own room, whatever the size.
        {0,          false, 64 * M},
        {2 * G,      false, 64 * M},
        {1024 * G,   false, 64 * M},
    };
    for (const auto& c : cases) EXPECT_EQ(bench::reserve_bytes(c.total, c.system), c.want) << c.total << " " << c.system;
}

TEST(BenchRules, NiceCeiling) {
    struct { double x, want; } cases[] = {
        {95, 100},   {101, 150},  {4500, 5000}, {12000, 15000}, {0, 10},   {-3, 10},
        {7900, 8000}, {10, 10},   {10.0001, 15}, {87, 100},     {4200, 5000}, {14000, 15000},
        {12, 15},    {7100, 8000}, {8e12, 8e12}, {9e12, 9e12},   {25, 25},  {26, 30},
    };
    for (const auto& c : cases) EXPECT_EQ(bench::nice_ceiling(c.x), c.want) << c.x;
    EXPECT_TRUE(std::isnan(bench::nice_ceiling(NAN)));
}

// --- cache-drop analysis ------------------------------------------------------------------

namespace {

struct Segment {
    double until_s;  // this rate applies while t < until_s
    double mbps;
};

// Samples every `dt` seconds from t = 0, bytes accumulating rate × dt.
std::vector<bench::Sample> curve(std::vector<Segment> segs, int n, double dt = 0.05,
                                 int jitter_mbps = 0, std::vector<double> head = {}) {
    std::vector<bench::Sample> c;
    double bytes = 0;
    double end = (n - 1) * dt;
    for (int i = 0; i < n; ++i) {
        double t = i * dt;
        double r = segs.back().mbps;
        for (const Segment& s : segs)
            if (t < s.until_s) {
                r = s.mbps;
                break;
            }
        if (static_cast<size_t>(i) < head.size()) r = head[static_cast<size_t>(i)];
        if (jitter_mbps) r += ((37 * i) % 11 - 5) * jitter_mbps;
        bytes += r * 1e6 * dt;
        c.push_back(bench::Sample{static_cast<float>(t / end), static_cast<float>(r), static_cast<float>(t), bytes});
    }
    return c;
}

// The same drive seen as the engine sees it: each sample's rate is the mean over the quarter
// second before it (over all of the time before, earlier), and says where that window began.
std::vector<bench::Sample> windowed(std::vector<Segment> segs, int n, double dt = 0.05) {
    const double w = 0.25, step = 0.001;
    auto rate_at = [&](double t) {
        for (const Segment& s : segs)
            if (t < s.until_s) return s.mbps;
        return segs.back().mbps;
    };
    auto bytes_at = [&](double t) {  // MB written by time t
        double mb = 0;
        for (double u = 0; u < t - 1e-12; u += step) mb += rate_at(u) * std::min(step, t - u);
        return mb;
    };
    std::vector<bench::Sample> c;
    const double end = n * dt;
    for (int i = 1; i <= n; ++i) {
        const double t = i * dt, from = std::max(0.0, t - w);
        const double mbps = (bytes_at(t) - bytes_at(from)) / (t - from);
        c.push_back(bench::Sample{static_cast<float>(t / end), static_cast<float>(mbps), static_cast<float>(t),
                                  bytes_at(t) * 1e6, static_cast<float>(from)});
    }
    return c;
}

}  // namespace

TEST(CacheDrop, Curves) {
    struct Case {
        const char* what;
        std::vector<bench::Sample> c;
        bool found;
        double at_s, at_tol, before_min, after_max;
    };
    const double inf = 1e9;
    std::vector<Case> cases = {
        {"19 samples never report", curve({{0.3, 7000}, {inf, 100}}, 19, 0.1), false, 0, 0, 0, 0},
        {"ends before 1.5 s", curve({{0.6, 7000}, {inf, 100}}, 29, 0.05), false, 0, 0, 0, 0},
        {"flat", curve({{inf, 5000}}, 200), false, 0, 0, 0, 0},
        {"7000 for 6 s, then 1500", curve({{6, 7000}, {inf, 1500}}, 300), true, 6.0, 0.001, 6990, 1510},
        {"short dip is no drop", curve({{5, 5000}, {5.3, 1000}, {inf, 5000}}, 300), false, 0, 0, 0, 0},
        {"drop three samples after warm-up", curve({{0.45, 7000}, {inf, 500}}, 100), false, 0, 0, 0, 0},
        {"drop after 0.7 s", curve({{0.7, 7000}, {inf, 1000}}, 100), true, 0.7, 0.001, 6990, 1010},
        // The self-test's curves: jittered 20 s drop at 6 s, early drop after a ramp, a short hole.
        {"jittered drop at 6 s", curve({{6, 7000}, {inf, 1500}}, 401, 0.05, 40), true, 6.0, 0.7, 6500, 2000},
        {"ramp then early drop", curve({{0.7, 7000}, {inf, 1140}}, 131, 0.05, 0, {0, 2000, 4000}), true, 0.7, 0.2, 0, 2000},
        {"0.4 s hole at 8 s", curve({{8, 7000}, {8.4, 900}, {inf, 7000}}, 401), false, 0, 0, 0, 0},
        // A drop means below 60 % of the best smoothed rate: a lasting sag to 64 % is none, also
        // when a burst inside the 0.3 s warm-up comes first, and such a burst hides no real drop.
        {"sag to 64 %", curve({{3, 5000}, {inf, 3200}}, 200), false, 0, 0, 0, 0},
        {"warm-up burst, sag to 64 %", curve({{0.3, 7500}, {3, 5000}, {inf, 3200}}, 200), false, 0, 0, 0, 0},
        {"warm-up burst, drop at 3 s", curve({{0.3, 15000}, {3, 5000}, {inf, 1000}}, 200), true, 3.0, 0.001, 4990, 1010},
        // With the rate windows known: a cache that fills inside the warm-up stays in the first
        // windows after it, which must not make the best rate and turn a sag by an eighth into a
        // drop ("0.3 GB: 331 -> 270"); real drops are found as before.
        {"cache full in the warm-up, sag by an eighth", windowed({{0.2, 600}, {1.5, 310}, {inf, 270}}, 100), false, 0, 0, 0, 0},
        {"cache full in the warm-up, flat", windowed({{0.1, 5000}, {inf, 300}}, 100), false, 0, 0, 0, 0},
        {"windowed drop at 3 s", windowed({{3, 5000}, {inf, 1000}}, 120), true, 3.15, 0.1, 4800, 1100},
        {"windowed drop after 0.9 s", windowed({{0.9, 7000}, {inf, 1000}}, 100), true, 1.05, 0.1, 6500, 1100},
    };
    for (const Case& k : cases) {
        bench::CacheDrop d = bench::detect_cache_drop(k.c);
        EXPECT_EQ(d.found, k.found) << k.what;
        if (!k.found) {
            EXPECT_EQ(d.at_s, 0.0f) << k.what;
            EXPECT_EQ(d.before_mbps, 0.0) << k.what;
            continue;
        }
        EXPECT_NEAR(d.at_s, k.at_s, k.at_tol) << k.what;
        EXPECT_GT(d.before_mbps, k.before_min) << k.what;
        EXPECT_LT(d.after_mbps, k.after_max) << k.what;
        // where it starts, in bytes and progress, is the first slow sample's
        auto it = std::find_if(k.c.begin(), k.c.end(), [&](const bench::Sample& s) { return s.t == d.at_s; });
        ASSERT_NE(it, k.c.end()) << k.what;
        EXPECT_EQ(d.at_bytes, it->bytes) << k.what;
        EXPECT_EQ(d.at_frac, it->frac) << k.what;
    }
    // the jittered 20 s curve has written about 42 GB when its cache fills
    EXPECT_NEAR(bench::detect_cache_drop(cases[7].c).at_bytes / 1e9, 42, 5);
}

// --- rate window ----------------------------------------------------------------------------

namespace {

// Feeds the window monitor ticks every 25 ms up to `until`, with a 4 MiB request completing at
// each of the given times, and returns the rate of every tick that has one: (t, MB/s, level).
struct RatePoint {
    double t, mbps;
    bench::internal::RateLevel level;
};

std::vector<RatePoint> window_rates(const std::vector<double>& completions, double until, int workers = 4) {
    bench::internal::RateWindow w;
    w.request = 4 * kMiB;
    w.workers = workers;
    std::vector<RatePoint> out;
    size_t done = 0;
    for (int i = 1; i * 0.025 <= until + 1e-9; ++i) {
        const double t = i * 0.025;
        while (done < completions.size() && completions[done] <= t) ++done;
        bench::internal::rate_tick(w, t, static_cast<int64_t>(done * 4 * kMiB));
        double r = 0;
        bench::internal::RateLevel level = bench::internal::rate_now(w, t, &r);
        if (level != bench::internal::RateLevel::none) out.push_back({t, r, level});
    }
    return out;
}

// Completion times from `from` every `gap` seconds while below `to`.
std::vector<double> every(double from, double gap, double to, std::vector<double> head = {}) {
    for (double t = from; t < to - 1e-9; t += gap) head.push_back(t);
    return head;
}

}  // namespace

TEST(BenchRate, SlowDrivesShowTheirRate) {
    const double stick = 4 * kMiB / 1e6 / 0.8;  // one 4 MiB request each 0.8 s
    std::vector<double> pairs;                   // two requests 0.1 s apart every 0.4 s
    for (double t : every(0.4, 0.4, 8)) pairs.insert(pairs.end(), {t - 0.1, t});
    // Four requests in lockstep every 0.4 s; every other round a tick falls inside it and sees
    // two of its completions, the next tick the other two.
    std::vector<double> rounds;
    for (double t : every(0.4, 0.4, 8.01)) {
        const double d = std::lround(t / 0.4) % 2 ? 0.001 : -0.003;
        rounds.insert(rounds.end(), {t - 0.002, t - 0.002, t + d, t + d});
    }
    struct Case {
        const char* what;
        std::vector<double> completions;
        int workers;
        double mbps, first_s, tol;  // the drive's rate; when the first rate comes
    } cases[] = {
        // Four requests started together complete in a bunch; a window from the bunch to a later
        // completion held the work of three requests done mostly before it (8.4 for 5.24 MB/s).
        {"5 MB/s, the start's requests in a bunch", every(3.2, 0.8, 12, {2.0, 2.2, 2.4}), 4, stick,     3.2, 0.05},
        {"5 MB/s, one worker",                      every(0.8, 0.8, 12),                  1, stick,     3.2, 0.05},
        {"21 MB/s",                                 every(0.2, 0.2, 8),                   4, 4 * stick, 0.8, 0.05},
        // a quarter second held one or two of them: 16.8 or 33.6 for 21 MB/s
        {"21 MB/s in pairs",                        pairs,                                4, 4 * stick, 0.8, 0.15},
        // a window began inside a split round: five requests in the time of four
        {"42 MB/s in split rounds",                 rounds,                               4, 8 * stick, 0.45,  0.02},
    };
    for (const Case& c : cases) {
        std::vector<RatePoint> r = window_rates(c.completions, c.completions.back(), c.workers);
        ASSERT_FALSE(r.empty()) << c.what;
        EXPECT_NEAR(r.front().t, c.first_s, 0.03) << c.what << ": a rate once four requests are done";
        for (const RatePoint& p : r) {
            EXPECT_NEAR(p.mbps / c.mbps, 1.0, c.tol) << c.what << " at " << p.t << " s";
            EXPECT_EQ(p.level, bench::internal::RateLevel::full) << c.what << " at " << p.t << " s";
        }
    }
}

TEST(BenchRate, FastDriveKeepsTheQuarterSecondWindow) {
    // 400 MB/s: several requests complete in every tick, and the rate is the bytes of the newest
    // quarter second, as it always was.
    const double gap = 4 * kMiB / 400e6;
    std::vector<double> c = every(gap, gap, 3);
    std::vector<RatePoint> r = window_rates(c, 3);
    ASSERT_FALSE(r.empty());
    EXPECT_NEAR(r.front().t, 0.05, 1e-9) << "four requests are done in the second tick";
    EXPECT_EQ(r.front().level, bench::internal::RateLevel::short_window);
    for (const RatePoint& p : r) {
        if (p.t < 0.3) continue;  // the window starts at the phase start until the first requests are done
        auto done_by = [&](double t) { return std::upper_bound(c.begin(), c.end(), t + 1e-12) - c.begin(); };
        double t0 = 0;  // the newest tick at least a quarter second before
        for (int i = 1; p.t - i * 0.025 >= 0.25; ++i) t0 = i * 0.025;
        double want = static_cast<double>(done_by(p.t) - done_by(t0)) * 4 * kMiB / 1e6 / (p.t - t0);
        EXPECT_NEAR(p.mbps, want, 1e-6 * want) << p.t;
        EXPECT_EQ(p.level, bench::internal::RateLevel::full) << p.t;
    }
    // 100 MB/s after five requests taken in before the first tick (a throttle's first
    // allowance): by the end of the analysis' 0.3 s warm-up the burst is out of the window.
    // Buggy: a window from the phase start held it past 0.3 s (137 MB/s here, 167 in a throttled
    // run), a best rate against which the drive's steady rate looked like a drop.
    std::vector<double> burst = every(0.06, 4 * kMiB / 100e6, 3, {0.01, 0.01, 0.01});
    for (const RatePoint& p : window_rates(burst, 3)) {
        if (p.t < 0.3) continue;
        EXPECT_NEAR(p.mbps / 100, 1.0, 0.1) << p.t;
    }
}

TEST(BenchRate, StallAndFewRequests) {
    // 21 MB/s until 5 s, then the drive stalls: the rate holds for one usual gap, then falls.
    std::vector<RatePoint> r = window_rates(every(0.2, 0.2, 5.0 + 1e-6), 7);
    const double steady = 4 * kMiB / 1e6 / 0.2;
    double prev = 1e30;
    for (const RatePoint& p : r) {
        if (p.t <= 5.2) {
            if (p.t >= 0.8) {
                EXPECT_NEAR(p.mbps / steady, 1.0, 0.05) << p.t;
            }
            continue;
        }
        EXPECT_LT(p.mbps, prev) << "falls while no request completes, at " << p.t;
        prev = p.mbps;
    }
    EXPECT_LT(r.back().mbps, 0.5 * steady) << "after 2 s of stall";
    // Three requests in all: no window holds the drive's rate.
    EXPECT_TRUE(window_rates({1.0, 2.0, 3.0}, 5).empty());
}

// --- leftovers ----------------------------------------------------------------------------

// Whether a file is a live run's is told by its lock, not by the process id in its name: an id
// from another pid namespace looks dead here, and a dead run's id may have been reused.
TEST(CleanStale, RemovesOnlyFilesWhoseLockIsFree) {
    tu::TempDir d;
    pid_t dead = fork();
    if (dead == 0) _exit(0);
    waitpid(dead, nullptr, 0);
    const std::string own = std::to_string(getpid()), gone = std::to_string(dead);
    struct { std::string name; bool locked, stays; } files[] = {
        {".Velmora-" + gone + ".tmp",       true,  true},   // a live run in another pid namespace
        {".Velmora-" + gone + ".tmp.x",     false, true},   // wrong suffix
        {".Velmora-" + own + ".tmp",        false, false},  // a dead run's, id now ours
        {".Velmora-1.tmp",                  false, false},  // a dead run's, id now init's
        {".Velmora-999999999.tmp",          false, false},  // nine digits
        {".Velmora-probe-" + gone,          false, false},  // a probe of a killed process
        {".Velmora-probe-" + gone + "0",    true,  true},   // a probe under way
        {".Velmora-.tmp",                   false, true},   // empty middle
        {".Velmora-12a.tmp",                false, true},   // not a number
        {".Velmora-1234567890.tmp",         false, true},   // ten digits
        {".Velmora-probe-",                 false, true},
        {".Velmora-probe-7.tmp",            false, true},
        {"other.tmp",                       false, true},
    };
    std::vector<int> holders;
    for (const auto& f : files) {
        const std::string path = d.path + "/" + f.name;
        ASSERT_TRUE(tu::write_file(path, "x"));
        if (!f.locked) continue;
        int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_EQ(flock(fd, LOCK_SH), 0) << strerror(errno);
        holders.push_back(fd);
    }
    ASSERT_EQ(mkdir((d.path + "/.Velmora-5.tmp").c_str(), 0700), 0);  // not a file: cannot be locked
    EXPECT_EQ(bench::clean_stale(d.path + "//"), 4);
    for (const auto& f : files) EXPECT_EQ(tu::exists(d.path + "/" + f.name), f.stays) << f.name;
    EXPECT_TRUE(tu::exists(d.path + "/.Velmora-5.tmp"));

    for (int fd : holders) close(fd);  // the holders end: now their files are leftovers
    EXPECT_EQ(bench::clean_stale(d.path), 2);
    EXPECT_EQ(bench::clean_stale(d.path + "/missing"), 0);
}

// --- whole runs ---------------------------------------------------------------------------

TEST(BenchRun, SucceedsVerifiesAndLeavesNothing) {
    NEED_TMPFS(t, 1200);
    bench::set_temp_hook(record_hook);
    bench::Snapshot s = bench::run_blocking(opts(t.dir, 64 * kMiB), nullptr);
    bench::set_temp_hook(nullptr);
    const std::string path = bench::temp_path(t.dir, getpid());

    ASSERT_EQ(s.phase, bench::kDone) << s.error_code << " " << s.error_detail;
    EXPECT_TRUE(s.verified);
    EXPECT_EQ(s.bad_pages, 0u);
    EXPECT_TRUE(s.write.ok && s.read.ok);
    EXPECT_GT(s.write.avg_mbps, 0);
    EXPECT_GT(s.read.avg_mbps, 0);
    EXPECT_LE(s.write.low_mbps, s.write.avg_mbps);
    EXPECT_GE(s.write.peak_mbps, s.write.avg_mbps);
    EXPECT_EQ(s.file_bytes, 64 * kMiB);
    EXPECT_EQ(s.written_bytes, 64 * kMiB);
    EXPECT_EQ(s.read_bytes, 64 * kMiB);
    EXPECT_EQ(s.total_frac, 1.0);
    EXPECT_EQ(s.mbps_now, 0);
    ASSERT_FALSE(s.write_curve.empty());
    ASSERT_FALSE(s.read_curve.empty());
    EXPECT_EQ(s.write_curve.back().bytes, 64.0 * kMiB);  // the last tick always leaves a sample
    EXPECT_EQ(s.read_curve.back().bytes, 64.0 * kMiB);
    EXPECT_EQ(g_hook_calls, (std::vector<std::string>{path, ""}));
    EXPECT_TRUE(test_files(t.dir).empty());

    // The log line says what the kernel gave, and the result agrees with it.
    std::string mode = s.direct_io ? "O_DIRECT" : "OHNE O_DIRECT";
    EXPECT_TRUE(log_has("INFO  Messung: " + path + ", 64 MiB, 4 Faeden, Block 4096 KiB, " + mode))
        << mode;
    EXPECT_TRUE(log_has("Messung fertig: schreiben "));
    EXPECT_FALSE(bench_io::cache_suspect(t.dir));
    EXPECT_FALSE(log_has("Netz/FUSE"));
}

TEST(BenchRun, NormalisesBlockAndSize) {
    NEED_TMPFS(t, 1200);
    struct { uint64_t block, size; int threads; uint64_t want_file; const char* want_block; } cases[] = {
        {0,                4 * kMiB,     2, 4 * kMiB,  "Block 4 KiB"},
        {1000,             4 * kMiB + 1, 1, 4 * kMiB + 4096, "Block 4 KiB"},
        {5 * kMiB + 1,     5 * kMiB,     0, 5 * kMiB,  "Block 5120 KiB"},
        {4 * kMiB,         kMiB + 1,    -2, 4 * kMiB,  "Block 4096 KiB"},
    };
    for (const auto& c : cases) {
        bench::Snapshot s = bench::run_blocking(opts(t.dir, c.size, c.threads, c.block), nullptr);
        ASSERT_EQ(s.phase, bench::kDone) << c.block << " " << s.error_detail;
        EXPECT_EQ(s.file_bytes, c.want_file) << c.block;
        EXPECT_EQ(s.read_bytes, c.want_file) << c.block;
        EXPECT_TRUE(log_has(std::to_string(c.threads) + " Faeden, " + c.want_block)) << c.want_block;
    }
}

TEST(BenchRun, SpaceChecksFailBeforeAnyFile) {
    NEED_TMPFS(small, 512);
    NEED_TMPFS(mid, 1200);
    NEED_TMPFS(stick, 100);
    NEED_TMPFS(card, 300);
    // The temporary folder on a file system makes it one that holds the system.
    EnvScope env;
    struct { const std::string* dir; bool system; double duration; const char* detail; } cases[] = {
        {&small.dir, true,  0, "512 MiB frei, 1088 MiB noetig (davon Reserve 1024 MiB)"},
        {&small.dir, true,  5, "512 MiB frei, Reserve 1024 MiB"},
        {&mid.dir,   true,  5, "1200 MiB frei, Reserve 1024 MiB"},  // 176 MiB above the reserve: too small
        {&stick.dir, false, 0, "100 MiB frei, 128 MiB noetig (davon Reserve 64 MiB)"},
        {&card.dir,  false, 5, "300 MiB frei, Reserve 64 MiB"},  // 236 MiB above the reserve: too small
    };
    bench::set_temp_hook(record_hook);
    for (const auto& c : cases) {
        env.set("TMPDIR", c.system ? *c.dir : std::string("/tmp"));
        bench::Snapshot s = bench::run_blocking(opts(*c.dir, 64 * kMiB, 4, 4 * kMiB, c.duration), nullptr);
        EXPECT_EQ(s.phase, bench::kFailed);
        EXPECT_EQ(s.error_code, "err.space");
        EXPECT_EQ(s.error_detail, c.detail);
        EXPECT_TRUE(log_has(std::string("FEHLER Messung: err.space ") + c.detail));
    }
    bench::set_temp_hook(nullptr);
    EXPECT_TRUE(g_hook_calls.empty()) << "no file may have been created";
}

TEST(BenchRun, OpenFailureOnReadOnlyMount) {
    NEED_TMPFS(t, 1200);
    ASSERT_EQ(mount("none", t.dir.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr), 0) << strerror(errno);
    bench::Snapshot s = bench::run_blocking(opts(t.dir, 8 * kMiB), nullptr);
    EXPECT_EQ(s.phase, bench::kFailed);
    EXPECT_EQ(s.error_code, "err.open");
    EXPECT_EQ(s.error_detail, "open: Read-only file system (errno 30)");
}

// A stop signal that arrives before the run has begun (between installing the handler and the
// start) still stops it: the write phase ends at once and the file is deleted.
TEST(BenchRun, CancelBeforeTheRunIsKept) {
    NEED_TMPFS(t, 1200);
    bench::cancel();
    bench::set_temp_hook(record_hook);
    bench::Snapshot s = bench::run_blocking(opts(t.dir, 64 * kMiB), nullptr);
    bench::set_temp_hook(nullptr);
    EXPECT_EQ(s.phase, bench::kCancelled);
    EXPECT_EQ(s.error_code, "err.write");
    EXPECT_EQ(s.written_bytes, 0u);
    EXPECT_EQ(g_hook_calls, (std::vector<std::string>{bench::temp_path(t.dir, getpid()), ""}));
    EXPECT_TRUE(test_files(t.dir).empty());
}

TEST(BenchRun, RemovesLeftoversFirstAndLogsThem) {
    NEED_TMPFS(t, 1200);
    ASSERT_TRUE(tu::write_file(t.dir + "/.Velmora-999999998.tmp", "x"));
    ASSERT_TRUE(tu::write_file(t.dir + "/.Velmora-999999999.tmp", "x"));
    bench::Snapshot s = bench::run_blocking(opts(t.dir, 8 * kMiB), nullptr);
    ASSERT_EQ(s.phase, bench::kDone);
    std::vector<std::string> log = logger::tail(500);
    size_t i_removed = 0, i_run = 0;
    for (size_t i = 0; i < log.size(); ++i) {
        if (log[i].find("INFO  Messung: 2 Reste frueherer Laeufe entfernt") != std::string::npos) i_removed = i + 1;
        if (log[i].find("INFO  Messung: " + t.dir + "/.Velmora-") != std::string::npos) i_run = i + 1;
    }
    EXPECT_GT(i_removed, 0u);
    EXPECT_GT(i_run, i_removed) << "the leftovers go before the run's own file is made";
    EXPECT_TRUE(test_files(t.dir).empty());
}

TEST(BenchRun, TimeModeSizesFileBySpaceAndReadsRoundTheFile) {
    NEED_TMPFS(t, 440);
    bench::Snapshot s = bench::run_blocking(opts(t.dir, 0, 2, 4 * kMiB, 1.0), nullptr);
    ASSERT_EQ(s.phase, bench::kDone) << s.error_detail;
    EXPECT_EQ(s.duration_s, 1.0);
    if (s.file_complete) {
        EXPECT_EQ(s.file_bytes, 376 * kMiB);  // free 440 MiB minus the 64 MiB kept on a drive without the system
        EXPECT_EQ(s.written_bytes, 376 * kMiB);
    } else {
        EXPECT_LT(s.written_bytes, 376 * kMiB);
        EXPECT_EQ(s.file_bytes, s.written_bytes / (4 * kMiB) * (4 * kMiB));
    }
    // readers start again at offset 0 until the second is over
    EXPECT_GT(s.read_bytes, s.file_bytes);
    EXPECT_EQ(s.bad_pages, 0u);
    EXPECT_NEAR(s.read.seconds, 1.0, 0.1);
    EXPECT_TRUE(log_has("1 s je Phase (hoechstens 376 MiB)"));
}

TEST(BenchRun, FillTakesAllSpaceButTheReserve) {
    NEED_TMPFS(t, 440);
    NEED_TMPFS(card, 300);
    bench::Options o = opts(t.dir, 64 * kMiB, 2, 4 * kMiB);  // the size is not the fill's
    o.fill = true;
    bench::Snapshot s = bench::run_blocking(o, nullptr);
    ASSERT_EQ(s.phase, bench::kDone) << s.error_detail;
    EXPECT_TRUE(s.fill);
    EXPECT_EQ(s.file_bytes, 376 * kMiB);  // free 440 MiB minus the 64 MiB kept on a drive without the system
    EXPECT_EQ(s.written_bytes, 376 * kMiB);
    EXPECT_EQ(s.read_bytes, 376 * kMiB);
    EXPECT_EQ(s.drive_bytes, 440 * kMiB);
    EXPECT_EQ(s.bad_pages, 0u);
    EXPECT_EQ(s.wrap_bytes, 0u);
    EXPECT_TRUE(log_has("376 MiB (ganzes Laufwerk), 2 Faeden"));

    // Room for less than the smallest file a filling run takes, as in time mode.
    o.folder = card.dir;
    s = bench::run_blocking(o, nullptr);
    EXPECT_EQ(s.phase, bench::kFailed);
    EXPECT_EQ(s.error_code, "err.space");
    EXPECT_EQ(s.error_detail, "300 MiB frei, Reserve 64 MiB");
    EXPECT_FALSE(tu::has_velmora_file(card.dir));
}

TEST(BenchRun, NoSpaceDuringWriteIsReportedAsSpace) {
    NEED_TMPFS(t, 1400);
    // The child's writer is slowed to ~300 MB/s past 1 MiB, so that the parent can fill the
    // file system while the write phase runs.
    tu::Proc p = run_child("BenchChild.FillUpDuringWrite", {"VELM_SIM_CACHE_MB=1", "VELM_TEST_DIR=" + t.dir});
    EXPECT_EQ(p.code, 0) << p.out << p.err;
    EXPECT_NE(p.out.find("[       OK ] BenchChild.FillUpDuringWrite"), std::string::npos) << p.out;
    EXPECT_TRUE(test_files(t.dir).empty());
}

TEST(BenchChild, FillUpDuringWrite) {
    if (!is_child("BenchChild.FillUpDuringWrite")) GTEST_SKIP() << "runs only as the child of BenchRun.NoSpaceDuringWriteIsReportedAsSpace";
    std::string dir = getenv("VELM_TEST_DIR");
    ASSERT_TRUE(bench::start(opts(dir, 0, 1, 4 * kMiB, 30)));
    for (;;) {
        bench::Snapshot s = bench::snapshot();
        if (s.phase == bench::kWrite && s.written_bytes >= 16 * kMiB) break;
        ASSERT_TRUE(bench::running()) << s.error_detail;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    int fd = open((dir + "/filler").c_str(), O_WRONLY | O_CREAT, 0600);
    ASSERT_GE(fd, 0);
    off_t filled = 0;  // in steps, since the writer keeps taking space meanwhile
    while (posix_fallocate(fd, filled, 4 << 20) == 0) filled += 4 << 20;
    ASSERT_GT(filled, 0);
    close(fd);
    bench::join();
    bench::Snapshot s = bench::snapshot();
    EXPECT_EQ(s.phase, bench::kFailed);
    EXPECT_EQ(s.error_code, "err.space");
    EXPECT_NE(s.error_detail.find("(errno 28)"), std::string::npos) << s.error_detail;
    EXPECT_TRUE(test_files(dir).empty());
    unlink((dir + "/filler").c_str());
}

TEST(BenchRun, TimeModeResultCountsTheRequestsUnderWayAtTheEnd) {
    NEED_TMPFS(t, 2100);
    // The child's writers sleep ~14 ms after each 4 MiB past 1 MiB, so when the time runs out
    // they are almost surely between a finished write and its count.
    tu::Proc p = run_child("BenchChild.TimeModeUnderWay", {"VELM_SIM_CACHE_MB=1", "VELM_TEST_DIR=" + t.dir});
    EXPECT_EQ(p.code, 0) << p.out << p.err;
    EXPECT_NE(p.out.find("[       OK ] BenchChild.TimeModeUnderWay"), std::string::npos) << p.out;
}

TEST(BenchChild, TimeModeUnderWay) {
    if (!is_child("BenchChild.TimeModeUnderWay")) GTEST_SKIP() << "runs only as the child of BenchRun.TimeModeResultCountsTheRequestsUnderWayAtTheEnd";
    bench::Snapshot s = bench::run_blocking(opts(getenv("VELM_TEST_DIR"), 0, 2, 4 * kMiB, 1.0), nullptr);
    ASSERT_EQ(s.phase, bench::kDone) << s.error_detail;
    ASSERT_FALSE(s.file_complete) << "the time must run out before the file is full";
    // Expected: the file is what was written, and the curve ends there. Buggy: the result's
    // written_bytes and last sample were taken before the requests under way had counted, one
    // block per writer short of the file.
    EXPECT_EQ(s.file_bytes, s.written_bytes / (4 * kMiB) * (4 * kMiB));
    EXPECT_EQ(s.write_curve.back().bytes, static_cast<double>(s.written_bytes));
    EXPECT_EQ(s.read_curve.back().bytes, static_cast<double>(s.read_bytes));
    EXPECT_EQ(s.write_curve.back().frac, 1.0f);
}

TEST(BenchRun, ProgressIsCalledOnceInAShortPhase) {
    NEED_TMPFS(t, 1200);
    static int calls[8];
    memset(calls, 0, sizeof calls);
    bench::Snapshot s = bench::run_blocking(opts(t.dir, 16 * kMiB), [](const bench::Snapshot& p) {
        ++calls[p.phase];
    });
    ASSERT_EQ(s.phase, bench::kDone);
    ASSERT_LT(s.write.seconds, 1.0);
    ASSERT_LT(s.read.seconds, 1.0);
    EXPECT_EQ(calls[bench::kWrite], 1);
    EXPECT_EQ(calls[bench::kRead], 1);
}

TEST(BenchRun, CurveSamplesEvery50ms) {
    NEED_TMPFS(t, 1400);
    bench::Snapshot s = bench::run_blocking(opts(t.dir, 0, 2, 4 * kMiB, 1.0), nullptr);
    ASSERT_EQ(s.phase, bench::kDone);
    const auto& c = s.read_curve;
    ASSERT_GE(c.size(), 10u);
    EXPECT_GE(c.front().t, 0.05f);
    EXPECT_LT(c.front().t, 0.2f) << "about 50 ms in, give or take a late tick on a busy machine";
    for (size_t i = 1; i + 1 < c.size(); ++i) EXPECT_GE(c[i].t - c[i - 1].t, 0.05f - 1e-4f) << i;
    EXPECT_EQ(c.back().bytes, static_cast<double>(s.read_bytes));
    EXPECT_EQ(c.back().frac, 1.0f);
    // peak and low are never taken from the first 0.225 s or the last tick
    EXPECT_LE(s.read.low_mbps, s.read.avg_mbps);
}

// --- one phase on an open file ------------------------------------------------------------

namespace {

// A file written by one write phase, and a reader that counts its wrong pages.
struct PhaseFile {
    std::string dir, path;
    uint64_t block, size;
    explicit PhaseFile(const std::string& d, uint64_t blk, uint64_t sz, uint64_t seed, const char* name = "f")
        : dir(d), path(d + "/" + name), block(blk), size(sz) {
        std::string err;
        bench_io::File* f = bench_io::open_write(path, nullptr, &err);
        EXPECT_NE(f, nullptr) << err;
        bench::Snapshot snap;
        bench::internal::PhaseOutcome w =
            bench::internal::run_phase(f, opts(dir, size, 1, block), true, seed, snap, Clock::now(), nullptr);
        bench_io::close(f);
        EXPECT_TRUE(w.ok) << w.error;
        EXPECT_EQ(w.bytes, size);
    }
    uint64_t bad_pages(uint64_t seed, int threads, uint64_t* wrap = nullptr) const {
        bench_io::File* f = bench_io::open_read(path, nullptr, nullptr);
        bench::Snapshot snap;
        bench::internal::PhaseOutcome out =
            bench::internal::run_phase(f, opts(dir, size, threads, block), false, seed, snap, Clock::now(), nullptr);
        bench_io::close(f);
        EXPECT_TRUE(out.ok) << out.error;
        EXPECT_EQ(out.bytes, size);
        if (wrap) *wrap = out.wrap_bytes;
        return out.bad_pages;
    }
};

uint64_t le64_at(const std::string& raw, size_t at) {
    uint64_t v;
    memcpy(&v, raw.data() + at, 8);
    return le64toh(v);
}

}  // namespace

TEST(BenchPhase, EveryPageIsStampedAndUnlikeAnyOther) {
    tu::TempDir d;
    const uint64_t block = 128 * 1024, size = 4 * block, pages = size / 4096;
    PhaseFile file(d.path, block, size, 0xABCDEF);
    std::string raw = tu::read_file(file.path);
    ASSERT_EQ(raw.size(), size);

    std::set<std::string> payloads;
    for (uint64_t p = 0; p < size; p += 4096) {
        EXPECT_EQ(le64_at(raw, p), p);  // its own offset, then the seed, little-endian
        EXPECT_EQ(le64_at(raw, p + 8), 0xABCDEFu);
        payloads.insert(raw.substr(p + 16, 4080));
    }
    EXPECT_EQ(payloads.size(), pages) << "no two pages of a run carry the same payload";
    // Not merely unequal: any two pages differ in nearly every word, so neither deduplication
    // nor a compressor finds anything to share between them.
    for (uint64_t q : {1ull, 64ull, 65ull, 127ull}) {
        int same = 0;
        for (size_t w = 16; w < 4096; w += 8) same += le64_at(raw, w) == le64_at(raw, q * 4096 + w);
        EXPECT_LE(same, 2) << "page 0 and page " << q;
    }
    // Another run's pages at the same offsets are different data too.
    PhaseFile other(d.path, block, size, 0xABCDEF + 1, "g");
    std::string raw2 = tu::read_file(other.path);
    EXPECT_NE(raw.substr(16, 4080), raw2.substr(16, 4080));
}

TEST(BenchPhase, TheDataIsIncompressible) {
    tu::TempDir d;
    PhaseFile file(d.path, 4 * kMiB, 32 * kMiB, 0x5EED);
    // zstd with a 128 MiB window sees the whole file at once, including repeats a block apart.
    if (tu::sh("command -v zstd >/dev/null") != 0) GTEST_SKIP() << "needs zstd (tools/install-deps)";
    ASSERT_EQ(tu::sh("zstd -q -3 --long=27 -c '" + file.path + "' > '" + d.path + "/z'"), 0);
    double ratio = static_cast<double>(tu::read_file(d.path + "/z").size()) / (32.0 * kMiB);
    EXPECT_GT(ratio, 0.999) << "compressed to " << ratio;
}

TEST(BenchPhase, EachDamagedPageCountsOnce) {
    tu::TempDir d;
    const uint64_t block = 64 * 1024, size = 8 * block, seed = 0xABCDEF, last = size - 4096;
    PhaseFile file(d.path, block, size, seed);
    PhaseFile earlier(d.path, block, size, seed ^ 0x99, "earlier");  // an earlier run's file
    const std::string good = tu::read_file(file.path), old = tu::read_file(earlier.path);
    EXPECT_EQ(file.bad_pages(seed, 1), 0u);
    EXPECT_EQ(file.bad_pages(seed + 1, 3), size / 4096) << "another run's file: every page is wrong";

    auto flip = [&](uint64_t at) { return std::make_pair(at, std::string(1, static_cast<char>(good[at] ^ 0x01))); };
    // A page of this run found at another place is what a drive that wraps around returns:
    // its distance (the nearest of them) is the drive's real capacity. Only a whole, correct
    // page of this run counts; a damaged stamp that names another offset is no such page.
    auto page = [&](uint64_t n) { return good.substr(n * 4096, 4096); };
    struct Case {
        const char* what;
        std::vector<std::pair<uint64_t, std::string>> writes;  // file offset, bytes put there
        uint64_t want;
        uint64_t wrap;
    } cases[] = {
        {"one bit of the offset stamp",      {flip(8192 + 3)}, 1, 0},
        {"offset stamp names page 3",        {{8192 + 1, std::string(1, '\x30')}}, 1, 0},
        {"one bit of the seed stamp",        {flip(8192 + 12)}, 1, 0},
        {"first byte after the stamp",       {flip(8192 + 16)}, 1, 0},
        {"middle of the page",               {flip(8192 + 2048)}, 1, 0},
        {"very last byte of the page",       {flip(8192 + 4095)}, 1, 0},
        {"very last byte of the file",       {flip(size - 1)}, 1, 0},
        {"three places in one page",         {flip(4096 + 3), flip(4096 + 2048), flip(4096 + 4095)}, 1, 0},
        {"two pages on a block boundary",    {flip(block - 1), flip(block)}, 2, 0},
        {"page zeroed",                      {{last, std::string(4096, '\0')}}, 1, 0},
        // a torn write: the first sector arrived, the rest is the earlier run's
        {"right stamp over stale data",      {{8192 + 512, old.substr(8192 + 512, 3584)}}, 1, 0},
        {"write dropped, earlier run's page", {{8192, old.substr(8192, 4096)}}, 1, 0},
        {"earlier run's page from elsewhere", {{4096, old.substr(3 * 4096, 4096)}}, 1, 0},
        // the payload of a page that shares its random pattern with this one, under its stamp
        {"payload of page 64 under page 0",  {{16, good.substr(64 * 4096 + 16, 4080)}}, 1, 0},
        {"page written at the wrong place",  {{4096, page(3)}}, 1, 2 * 4096},
        {"a later page over an earlier one", {{6 * 4096, page(1)}}, 1, 5 * 4096},
        {"two moved pages: the nearer",      {{2 * 4096, page(10)}, {4 * 4096, page(5)}, {0, page(0)}}, 2, 4096},
        {"the last page at the first",       {{0, page(last / 4096)}}, 1, last},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(tu::write_file(file.path, good));
        int fd = open(file.path.c_str(), O_WRONLY);
        ASSERT_GE(fd, 0);
        for (const auto& [at, bytes] : c.writes)
            ASSERT_EQ(pwrite(fd, bytes.data(), bytes.size(), static_cast<off_t>(at)), static_cast<ssize_t>(bytes.size()));
        close(fd);
        uint64_t wrap1 = 99, wrap4 = 99;
        EXPECT_EQ(file.bad_pages(seed, 1, &wrap1), c.want) << c.what;
        EXPECT_EQ(file.bad_pages(seed, 4, &wrap4), c.want) << c.what << ", 4 readers";
        EXPECT_EQ(wrap1, c.wrap) << c.what;
        EXPECT_EQ(wrap4, c.wrap) << c.what << ", 4 readers";
    }
}

TEST(BenchPhase, ReadErrorOfShortFileIsTheFirstError) {
    tu::TempDir d;
    const std::string path = d.path + "/f";
    ASSERT_TRUE(tu::write_file(path, std::string(8192, 'a')));
    bench::Snapshot snap;
    bench_io::File* f = bench_io::open_read(path, nullptr, nullptr);
    bench::internal::PhaseOutcome out =
        bench::internal::run_phase(f, opts(d.path, 4 * 16384, 2, 16384), false, 1, snap, Clock::now(), nullptr);
    bench_io::close(f);
    EXPECT_FALSE(out.ok);
    EXPECT_EQ(out.error, "pread: Datei endet zu frueh");
    EXPECT_FALSE(snap.read.ok);
}

// --- background runs ----------------------------------------------------------------------

TEST(BenchBackground, StartTwiceThenCancelDuringRead) {
    NEED_TMPFS(t, 1400);
    bench::Options o = opts(t.dir, 0, 2, 4 * kMiB, 30);
    ASSERT_TRUE(bench::start(o));
    EXPECT_FALSE(bench::start(o)) << "a second start while running is refused";
    EXPECT_TRUE(bench::running());
    bench::Snapshot s;
    for (;;) {
        s = bench::snapshot();
        if (s.phase >= bench::kRead) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ASSERT_EQ(s.phase, bench::kRead) << s.error_detail;
    EXPECT_EQ(test_files(t.dir).size(), 1u);
    bench::cancel();
    bench::join();
    EXPECT_FALSE(bench::running());
    s = bench::snapshot();
    EXPECT_EQ(s.phase, bench::kCancelled);
    EXPECT_EQ(s.error_code, "err.read");
    EXPECT_EQ(s.error_detail, "");
    EXPECT_TRUE(test_files(t.dir).empty());
    EXPECT_TRUE(log_has("INFO  Messung abgebrochen (Messdatei geloescht)"));
    bench::join();  // nothing left to join
}

// A cleanup running next to the run (the window's start-up cleanup, another instance) finds
// the file locked in either phase, also after the switch from the write to the read handle.
TEST(BenchBackground, TestFileStaysLockedThroughBothPhases) {
    NEED_TMPFS(t, 1400);
    ASSERT_TRUE(bench::start(opts(t.dir, 0, 2, 4 * kMiB, 30)));
    for (int phase : {bench::kWrite, bench::kRead}) {
        bench::Snapshot s;
        while ((s = bench::snapshot()).phase < phase) std::this_thread::sleep_for(std::chrono::milliseconds(2));
        ASSERT_EQ(s.phase, phase) << s.error_code << " " << s.error_detail;
        EXPECT_EQ(bench::clean_stale(t.dir), 0) << phase;
        EXPECT_EQ(test_files(t.dir).size(), 1u) << phase;
    }
    bench::cancel();
    bench::join();
    EXPECT_EQ(bench::snapshot().phase, bench::kCancelled);
    EXPECT_TRUE(test_files(t.dir).empty());
}

TEST(BenchBackground, StartsAtOnceFromManyThreadsGiveOneRun) {
    NEED_TMPFS(t, 1400);
    // Buggy: the running flag is tested and then set, so two starts can both pass the test and
    // the second overwrites a running thread (the process aborts) or runs a second measurement.
    // The previous run's thread is left for start to join: that widens the gap between the two.
    // Each run lasts until every caller has tried (a time-mode run, cancelled then): a caller
    // that a loaded machine holds back must not find the run already over and rightly start.
    for (int round = 0; round < 100; ++round) {
        std::atomic<bool> go{false};
        std::atomic<int> started{0};
        std::vector<std::thread> callers;
        for (int i = 0; i < 8; ++i)
            callers.emplace_back([&] {
                while (!go) {
                }
                if (bench::start(opts(t.dir, 0, 1, 4 * kMiB, 30))) ++started;
            });
        go = true;
        for (std::thread& c : callers) c.join();
        ASSERT_EQ(started, 1) << "round " << round << ": " << bench::snapshot().error_code << " "
                              << bench::snapshot().error_detail;
        bench::cancel();
        while (bench::running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ASSERT_EQ(bench::snapshot().phase, bench::kCancelled) << "round " << round;
    }
    bench::join();
}

TEST(BenchBackground, SnapshotRightAfterStartAndCancelWhileIdle) {
    NEED_TMPFS(t, 1200);
    EXPECT_EQ(bench::snapshot().phase, bench::kIdle);
    EXPECT_TRUE(bench::snapshot().direct_io);
    bench::cancel();  // while idle: forgotten by the next start
    ASSERT_TRUE(bench::start(opts(t.dir, 8 * kMiB)));
    bench::Snapshot s = bench::snapshot();
    EXPECT_NE(s.phase, bench::kIdle);
    if (s.phase == bench::kPrepare) {
        EXPECT_EQ(s.file_bytes, 8 * kMiB);
    }
    bench::join();
    EXPECT_FALSE(bench::running());
    EXPECT_EQ(bench::snapshot().phase, bench::kDone);
}

TEST(BenchBackground, ExitDuringRunDeletesTheFile) {
    NEED_TMPFS(t, 1400);
    tu::Proc p = run_child("BenchChild.ExitDuringRun", {"VELM_TEST_DIR=" + t.dir});
    EXPECT_EQ(p.code, 7) << p.out << p.err;
    EXPECT_TRUE(test_files(t.dir).empty());
}

TEST(BenchChild, ExitDuringRun) {
    if (!is_child("BenchChild.ExitDuringRun")) GTEST_SKIP() << "runs only as the child of BenchBackground.ExitDuringRunDeletesTheFile";
    std::string dir = getenv("VELM_TEST_DIR");
    ASSERT_TRUE(bench::start(opts(dir, 0, 2, 4 * kMiB, 30)));
    while (bench::snapshot().phase != bench::kRead) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    ASSERT_EQ(test_files(dir).size(), 1u);
    exit(7);
}

// --- timing -------------------------------------------------------------------------------

// The test binary is linked with --wrap for pread, pwrite and fdatasync, so every request the
// engine makes passes through here: an observer of the real I/O, independent of the engine's
// own clock.
namespace {
std::atomic<int64_t> g_io_first{0}, g_io_last{0};
std::atomic<int> g_flush_ms{0};  // a slow drive's flush: each fdatasync takes this long
std::atomic<int> g_write_ms{0};  // a drive that takes this long for each write, however many run
std::atomic<int> g_read_ms{0};   // and for each read
std::atomic<int> g_first_write_ms{0};  // the first write takes this long instead
// What the drive saw while g_watch is set: the most requests under way at once, and the
// offsets in the order the requests were sent.
std::atomic<bool> g_watch{false};
std::atomic<int> g_under_way{0}, g_most_under_way{0};
std::mutex g_sent_m;
std::vector<off_t> g_sent;
int64_t now_ns() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
}
void io_began() {
    int64_t zero = 0;
    g_io_first.compare_exchange_strong(zero, now_ns());
}
void io_ended() {
    int64_t t = now_ns(), prev = g_io_last.load();
    while (prev < t && !g_io_last.compare_exchange_weak(prev, t)) {
    }
}
void request_sent(off_t o) {
    if (!g_watch) return;
    const int n = ++g_under_way;
    for (int most = g_most_under_way.load(); n > most && !g_most_under_way.compare_exchange_weak(most, n);) {
    }
    std::lock_guard<std::mutex> lock(g_sent_m);
    g_sent.push_back(o);
}
void request_done() {
    if (g_watch) --g_under_way;
}
}  // namespace

extern "C" {
ssize_t __real_pread(int, void*, size_t, off_t);
ssize_t __real_pwrite(int, const void*, size_t, off_t);
int __real_fdatasync(int);
ssize_t __wrap_pread(int fd, void* b, size_t n, off_t o) {
    io_began();
    request_sent(o);
    if (int ms = g_read_ms.load()) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    ssize_t r = __real_pread(fd, b, n, o);
    request_done();
    io_ended();
    return r;
}
ssize_t __wrap_pwrite(int fd, const void* b, size_t n, off_t o) {
    io_began();
    request_sent(o);
    if (int ms = g_first_write_ms.exchange(0))
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    else if (int ms = g_write_ms.load())
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    ssize_t r = __real_pwrite(fd, b, n, o);
    request_done();
    io_ended();
    return r;
}
int __wrap_fdatasync(int fd) {
    io_began();
    int r = __real_fdatasync(fd);
    if (int ms = g_flush_ms.load()) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    io_ended();
    return r;
}
}

TEST(SerialBenchTiming, PhaseEndsWithTheWork) {
    // A fast folder: a phase of a few hundred milliseconds, where waiting for a monitor tick
    // would show at once.
    NEED_TMPFS(t, 1100);
    const uint64_t size = 1024 * kMiB;
    bench::Options o = opts(t.dir, size, 4, 4 * kMiB);
    const std::string path = t.dir + "/f";
    bench::Snapshot snap;
    for (bool writing : {true, false}) {
        bench_io::File* f = writing ? bench_io::open_write(path, nullptr, nullptr)
                                    : bench_io::open_read(path, nullptr, nullptr);
        ASSERT_NE(f, nullptr);
        g_io_first = 0;
        g_io_last = 0;
        bench::internal::PhaseOutcome out = bench::internal::run_phase(f, o, writing, 99, snap, Clock::now(), nullptr);
        bench_io::close(f);
        ASSERT_TRUE(out.ok) << out.error;
        double work = static_cast<double>(g_io_last - g_io_first) / 1e9;
        const bench::PhaseStats& st = writing ? snap.write : snap.read;
        double observed = static_cast<double>(size) / 1e6 / work;
        EXPECT_NEAR(st.avg_mbps / observed, 1.0, 0.01)
            << (writing ? "write" : "read") << ": engine " << st.seconds << " s, first request to last completion " << work << " s";
    }
}

// A worker makes or checks one block's pages while its previous request is on the drive, but
// the drive still sees what the thread count says: one request per worker at a time, and with
// one worker the blocks in the file's order.
TEST(BenchPhase, EachWorkerHasOneRequestUnderWayAndSendsTheBlocksInOrder) {
    NEED_TMPFS(t, 200);
    const uint64_t size = 96 * kMiB, block = 4 * kMiB;
    const struct {
        int threads;
        int request_ms;
    } cases[] = {
        {1, 0},
        {1, 3},
        {3, 3},
    };
    const std::string path = t.dir + "/f";
    for (const auto& c : cases)
        for (bool writing : {true, false}) {
            SCOPED_TRACE(std::string(writing ? "write" : "read") + ", " + std::to_string(c.threads) + " workers, " +
                         std::to_string(c.request_ms) + " ms a request");
            bench_io::File* f = writing ? bench_io::open_write(path, nullptr, nullptr)
                                        : bench_io::open_read(path, nullptr, nullptr);
            ASSERT_NE(f, nullptr);
            g_sent.clear();
            g_under_way = 0;
            g_most_under_way = 0;
            (writing ? g_write_ms : g_read_ms) = c.request_ms;
            g_watch = true;
            bench::Snapshot snap;
            bench::internal::PhaseOutcome out =
                bench::internal::run_phase(f, opts(t.dir, size, c.threads, block), writing, 3, snap, Clock::now(), nullptr);
            g_watch = false;
            g_write_ms = 0;
            g_read_ms = 0;
            bench_io::close(f);
            ASSERT_TRUE(out.ok) << out.error;
            EXPECT_EQ(out.bad_pages, 0u);
            EXPECT_LE(g_most_under_way.load(), c.threads);
            if (c.request_ms > 0) {
                EXPECT_EQ(g_most_under_way.load(), c.threads);
            }
            std::vector<off_t> sent = g_sent;
            ASSERT_EQ(sent.size(), size / block);
            for (size_t i = 0; c.threads == 1 && i < sent.size(); ++i) {
                EXPECT_EQ(sent[i], static_cast<off_t>(i * block)) << "request " << i;
            }
            std::sort(sent.begin(), sent.end());
            EXPECT_EQ(std::adjacent_find(sent.begin(), sent.end()), sent.end()) << "a block sent twice";
            if (!writing) bench_io::remove(path);
        }
}

// The thread whose request comes next sleeps for about as long as the last request took; a
// request far shorter than that (a drive that stalled once and then runs at full speed) must
// not leave the drive idle for the rest of that time.
TEST(BenchPhase, ARequestAfterAStallIsNotKeptWaitingForTheStallsLength) {
    NEED_TMPFS(t, 100);
    bench_io::File* f = bench_io::open_write(t.dir + "/f", nullptr, nullptr);
    ASSERT_NE(f, nullptr);
    g_first_write_ms = 400;
    g_write_ms = 2;
    bench::Snapshot snap;
    bench::internal::PhaseOutcome out =
        bench::internal::run_phase(f, opts(t.dir, 64 * kMiB, 1), true, 3, snap, Clock::now(), nullptr);
    g_first_write_ms = 0;
    g_write_ms = 0;
    bench_io::close(f);
    ASSERT_TRUE(out.ok) << out.error;
    // 400 ms and 15 × 2 ms of requests; each wait for the stall's length would add 400 ms.
    EXPECT_LT(snap.write.seconds, 0.7);
}

TEST(SerialBenchTiming, FinalFlushCountsInTheWriteTime) {
    // On tmpfs the writes take some 20 ms and the final flush, made slow here, 400 ms: the
    // average must be the bytes over both. Buggy: the flush is left out and the rate comes out
    // about twenty times too high.
    NEED_TMPFS(t, 1100);
    const uint64_t size = 64 * kMiB;
    bench_io::File* f = bench_io::open_write(t.dir + "/f", nullptr, nullptr);
    ASSERT_NE(f, nullptr);
    g_io_first = 0;
    g_io_last = 0;
    g_flush_ms = 400;
    bench::Snapshot snap;
    bench::internal::PhaseOutcome out = bench::internal::run_phase(f, opts(t.dir, size, 4), true, 5, snap, Clock::now(), nullptr);
    g_flush_ms = 0;
    bench_io::close(f);
    ASSERT_TRUE(out.ok) << out.error;
    EXPECT_GE(out.flush_s, 0.4);
    double work_and_flush = static_cast<double>(g_io_last - g_io_first) / 1e9;
    EXPECT_NEAR(snap.write.seconds / work_and_flush, 1.0, 0.02)
        << "engine " << snap.write.seconds << " s, first write to end of the flush " << work_and_flush << " s";
    EXPECT_NEAR(snap.write.avg_mbps, static_cast<double>(size) / 1e6 / snap.write.seconds, 1e-6);
    EXPECT_LE(snap.write.peak_mbps, size / 1e6 / 0.02) << "no window under 0.225 s set the peak";
}

// A stick pulled (or ejected while busy) during a run: the desktop detaches its mount lazily, so
// the run's path names the empty folder beneath while its descriptors still reach the drive. The
// file must be gone from the drive all the same, and the run must say if it could not remove it.
TEST(SerialBenchPulledDrive, TheTestFileIsGoneWhenTheDriveIsMountedAgain) {
    const struct {
        const char* phase_name;
        int phase;
    } kCases[] = {{"write", bench::kWrite}, {"read", bench::kRead}};
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.phase_name);
        tu::ThrottledDrive drive(1400);  // the reserve of 1 GiB and a 128 MiB file
        if (!drive.ok) GTEST_SKIP() << drive.why;
        ASSERT_TRUE(drive.cg.add(getpid()));
        ASSERT_TRUE(drive.limit(32, 32));  // some 4 s per phase
        ASSERT_TRUE(bench::start(opts(drive.dir, 128 * kMiB, 2)));
        bench::Snapshot s;
        while ((s = bench::snapshot()).phase < c.phase || (c.phase == bench::kRead ? s.read_bytes : s.written_bytes) == 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        ASSERT_EQ(s.phase, c.phase) << s.error_code << " " << s.error_detail;
        ASSERT_EQ(test_files(drive.dir).size(), 1u);
        auto failed_removals = [] {
            int n = 0;
            for (const std::string& l : logger::tail(500)) n += l.find("Messdatei nicht entfernt") != std::string::npos;
            return n;
        };
        const int failed_before = failed_removals();
        ASSERT_EQ(umount2(drive.dir.c_str(), MNT_DETACH), 0) << strerror(errno);
        bench::join();
        s = bench::snapshot();
        EXPECT_TRUE(s.phase == bench::kDone || s.phase == bench::kFailed) << s.phase;
        EXPECT_EQ(failed_removals(), failed_before) << "the removal failed";

        tu::TempDir again("velmora-remount");
        ASSERT_EQ(mount(drive.ext4->device.c_str(), again.path.c_str(), "ext4", 0, nullptr), 0) << strerror(errno);
        EXPECT_TRUE(test_files(again.path).empty()) << "the test file stayed on the drive";
        umount2(again.path.c_str(), MNT_DETACH);
        ASSERT_EQ(mount(drive.ext4->device.c_str(), drive.dir.c_str(), "ext4", 0, nullptr), 0);  // for its destructor
    }
}

// A file that is not there when the run removes it (nobody else removes a locked test file)
// is a failure of the removal, logged as such.
TEST(BenchRun, ARemovalThatFailsIsLogged) {
    NEED_TMPFS(t, 1400);
    ASSERT_TRUE(bench::start(opts(t.dir, 0, 2, 4 * kMiB, 30)));
    bench::Snapshot s;
    while ((s = bench::snapshot()).phase < bench::kWrite) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    ASSERT_EQ(s.phase, bench::kWrite) << s.error_detail;
    ASSERT_EQ(test_files(t.dir).size(), 1u);
    ASSERT_EQ(unlink((t.dir + "/" + test_files(t.dir)[0]).c_str()), 0);
    bench::cancel();
    bench::join();
    EXPECT_TRUE(log_has("FEHLER Messung: Messdatei nicht entfernt: " + bench::temp_path(t.dir, getpid()) +
                        ": unlinkat: No such file or directory (errno 2)"));
}

namespace {

// What a tool that does not look at its data reaches on the same file: `threads` threads, a
// share of the file each, 4 MiB requests from one buffer that is never changed (and therefore
// always in the cache), the file preallocated and the final flush included; MB/s.
double plain_write_mbps(const std::string& path, uint64_t size, int threads) {
    bench_io::File* f = bench_io::open_write(path, nullptr, nullptr);
    if (!f) return 0;
    bench_io::preallocate(f, size);
    const uint64_t block = 4 * kMiB, share = size / static_cast<uint64_t>(threads);
    std::atomic<bool> ok{true};
    Clock::time_point t0 = Clock::now();
    std::vector<std::thread> pool;
    for (int i = 0; i < threads; ++i)
        pool.emplace_back([&, i] {
            void* buf = nullptr;
            if (posix_memalign(&buf, 4096, block) != 0) return void(ok = false);
            memset(buf, 0x5A, block);
            for (uint64_t at = share * static_cast<uint64_t>(i); at < share * static_cast<uint64_t>(i + 1); at += block)
                if (!bench_io::write_at(f, buf, block, at, nullptr)) ok = false;
            free(buf);
        });
    for (std::thread& t : pool) t.join();
    if (!bench_io::sync(f, nullptr)) ok = false;
    double s = std::chrono::duration<double>(Clock::now() - t0).count();
    bench_io::close(f);
    return ok ? static_cast<double>(size) / 1e6 / s : 0;
}

}  // namespace

TEST(SerialBenchTiming, WritePhaseKeepsUpWithAToolThatDoesNotLookAtItsData) {
    // A tmpfs is the fastest device there is: what the engine adds to each request (making 4 MiB
    // of pages) shows there most. Best of alternating rounds, as noise on a shared machine only
    // ever slows a round down. Here 0.92 to 1.05 of the plain rate; buggy (pages streamed past
    // the cache, so the kernel's copy reads them back from memory) 0.71 to 0.77.
    NEED_TMPFS(t, 1100);
    const uint64_t size = 512 * kMiB;
    const int threads = 4;
    const std::string engine_file = t.dir + "/engine", plain_file = t.dir + "/plain";
    double best_engine = 0, best_plain = 0;
    for (int round = 0; round < 7; ++round) {
        bench_io::File* f = bench_io::open_write(engine_file, nullptr, nullptr);
        ASSERT_NE(f, nullptr);
        bench_io::preallocate(f, size);  // as a run does before its clock starts
        bench::Snapshot snap;
        bench::internal::PhaseOutcome out =
            bench::internal::run_phase(f, opts(t.dir, size, threads), true, 7, snap, Clock::now(), nullptr);
        bench_io::close(f);
        ASSERT_TRUE(out.ok) << out.error;
        best_engine = std::max(best_engine, snap.write.avg_mbps);
        double plain = plain_write_mbps(plain_file, size, threads);
        ASSERT_GT(plain, 0) << plain_file;
        best_plain = std::max(best_plain, plain);
        bench_io::remove(engine_file);
        bench_io::remove(plain_file);
    }
    EXPECT_GE(best_engine / best_plain, 0.85) << "engine " << best_engine << " MB/s, plain " << best_plain << " MB/s";
}

TEST(SerialBenchTiming, ALoneWriterMakesItsPagesWhileItsRequestIsOnTheDrive) {
    // One writer on a tmpfs, whose requests are nothing but the kernel's copy: as two threads
    // taking turns it makes the next block's pages during the copy, alone it makes them between
    // copies. Alternating rounds, best of each: here 1.10 to 1.20 as fast as alone (a plain
    // writer's rate being 1.15 to 1.25); buggy (the turns wait for each other's pages) 1.0.
    NEED_TMPFS(t, 600);
    const uint64_t size = 512 * kMiB;
    const std::string path = t.dir + "/engine";
    double best[2] = {0, 0};  // alone, in turns
    for (int round = 0; round < 14; ++round) {
        const bool pairs = round % 2 == 1;
        bench::internal::g_lone_worker_pairs = pairs;
        bench_io::File* f = bench_io::open_write(path, nullptr, nullptr);
        ASSERT_NE(f, nullptr);
        bench_io::preallocate(f, size);
        bench::Snapshot snap;
        bench::internal::PhaseOutcome out =
            bench::internal::run_phase(f, opts(t.dir, size, 1), true, 7, snap, Clock::now(), nullptr);
        bench_io::close(f);
        bench::internal::g_lone_worker_pairs = true;
        ASSERT_TRUE(out.ok) << out.error;
        best[pairs] = std::max(best[pairs], snap.write.avg_mbps);
        bench_io::remove(path);
    }
    EXPECT_GE(best[1] / best[0], 1.05) << "in turns " << best[1] << " MB/s, alone " << best[0] << " MB/s";
    std::printf("one writer: in turns %.0f MB/s, alone %.0f MB/s\n", best[1], best[0]);
}

TEST(SerialBenchTiming, DrainAtTheEndIsNoCurveRate) {
    // Four writers write four times as fast as one here, each request taking 400 ms. 25 requests
    // by four writers end with one writer alone for the last 400 ms: the program's own drain, a
    // quarter of the drive's rate, which must show neither in the curve nor in the peak.
    NEED_TMPFS(t, 160);
    bench_io::File* f = bench_io::open_write(t.dir + "/f", nullptr, nullptr);
    ASSERT_NE(f, nullptr);
    g_write_ms = 400;
    bench::Snapshot snap;
    bench::internal::PhaseOutcome out =
        bench::internal::run_phase(f, opts(t.dir, 100 * kMiB, 4), true, 7, snap, Clock::now(), nullptr);
    g_write_ms = 0;
    bench_io::close(f);
    ASSERT_TRUE(out.ok) << out.error;
    const double drive = 4 * 4 * kMiB / 1e6 / 0.4;
    const std::vector<bench::Sample>& c = snap.write_curve;
    ASSERT_GE(c.size(), 20u);
    for (const bench::Sample& s : c)
        EXPECT_NEAR(s.mbps / drive, 1.0, 0.1) << "sample at " << s.t << " s of " << c.back().t;
    EXPECT_EQ(c.back().bytes, 100.0 * kMiB);
    // The drain would pull the peak down; a round of four completions split by a monitor tick
    // would push it up (a window starting inside the round: 5 requests in the time of 4).
    EXPECT_NEAR(snap.write.peak_mbps / drive, 1.0, 0.1);
}
