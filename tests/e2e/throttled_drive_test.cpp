// Whole runs on a drive of known speed: ext4 on a loop device throttled by the kernel's block I/O
// controller, and a write cache that fills up (the limit lowered mid-run, and the simulated
// cache on tmpfs). The reported figures must match what the kernel enforced.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <fcntl.h>
#include <memory>
#include <regex>
#include <sstream>
#include <thread>
#include <unistd.h>

#include "bench.h"
#include "bench_io.h"
#include "drives.h"
#include "logger.h"
#include "test_util.h"

namespace {

constexpr uint64_t kMiB = 1048576;
using Clock = std::chrono::steady_clock;

double mb_per_s(double mib_per_s) { return mib_per_s * kMiB / 1e6; }

#define NEED_THROTTLED_DRIVE(var, mib)                                        \
    tu::ThrottledDrive var(mib);                                              \
    if (!var.ok) GTEST_SKIP() << "needs a throttled loop device: " << var.why


bool log_has(const std::string& needle) {
    for (const std::string& l : logger::tail(500))
        if (l.find(needle) != std::string::npos) return true;
    return false;
}

// The average of a "Schreiben:" or "Lesen:" line of --bench; NAN when it is missing.
double avg_of(const std::string& out, const std::string& label) {
    std::smatch m;
    if (!std::regex_search(out, m, std::regex("\n" + label + " +([0-9.]+) MB/s"))) return NAN;
    return std::stod(m[1]);
}

struct DropLine {
    bool found = false;
    double gb = 0, s = 0, before = 0, after = 0;
};

DropLine drop_line(const std::string& out) {
    DropLine d;
    std::smatch m;
    if (std::regex_search(out, m, std::regex("\nCache voll nach ([0-9.]+) GB \\(([0-9.]+) s\\): ([0-9]+) -> ([0-9]+) MB/s\n"))) {
        d = DropLine{true, std::stod(m[1]), std::stod(m[2]), std::stod(m[3]), std::stod(m[4])};
    }
    return d;
}

// The write curve as --bench dumps it with VELM_DUMP_CURVE ("t mbps GB from" a line).
std::vector<bench::Sample> dumped_curve(const std::string& out) {
    std::vector<bench::Sample> c;
    std::istringstream in(out);
    std::string line;
    // time, MB/s, GB written, where the rate's window began
    std::regex row("([0-9]+\\.[0-9]{2}) ([0-9]+) ([0-9]+\\.[0-9]{2}) (-?[0-9]+\\.[0-9]{2})");
    std::smatch m;
    while (std::getline(in, line)) {
        if (!std::regex_match(line, m, row)) continue;
        c.push_back(bench::Sample{0, std::stof(m[2]), std::stof(m[1]), std::stod(m[3]) * 1e9, std::stof(m[4])});
    }
    return c;
}

bench::Options opts(const std::string& folder, uint64_t size, int threads, double duration) {
    bench::Options o;
    o.folder = folder;
    o.size_bytes = size;
    o.threads = threads;
    o.block_bytes = 4 * kMiB;
    o.duration_s = duration;
    return o;
}

}  // namespace

// --- a drive of known speed -----------------------------------------------------------------

TEST(SerialThrottled, SizeRunReportsTheLimits) {
    NEED_THROTTLED_DRIVE(d, 2600);
    ASSERT_GE(bench_io::free_bytes(d.dir), 2048 * kMiB) << "the image leaves room for 1024 MiB and the reserve";
    ASSERT_TRUE(d.limit(200, 100));
    tu::TempDir io;
    int pid = tu::spawn({tu::bin(), "--bench", d.dir, "--size", "1024"}, {}, io.path + "/p", d.cg.procs_file());
    tu::Proc p = tu::wait(pid, io.path + "/p", 120);
    ASSERT_EQ(p.code, 0) << p.out << p.err;
    double w = avg_of(p.out, "Schreiben:"), r = avg_of(p.out, "Lesen:");
    printf("throttled 100/200 MiB/s, 1024 MiB: write %.1f MB/s (%+.1f %%), read %.1f MB/s (%+.1f %%)\n", w,
           (w / mb_per_s(100) - 1) * 100, r, (r / mb_per_s(200) - 1) * 100);
    EXPECT_NEAR(w / mb_per_s(100), 1.0, 0.03) << p.out;
    EXPECT_NEAR(r / mb_per_s(200), 1.0, 0.03) << p.out;
    EXPECT_NE(p.out.find("\nKein Cache-Einbruch erkannt\n"), std::string::npos) << p.out;
    EXPECT_NE(p.out.find("\nCache umgangen: ja, falsche Seiten: 0\n"), std::string::npos) << p.out;
    EXPECT_FALSE(tu::has_velmora_file(d.dir));
}

TEST(SerialThrottled, TimeModeFollowsTheSpaceRuleAndReadsRoundTheFile) {
    NEED_THROTTLED_DRIVE(d, 2600);
    ASSERT_TRUE(d.limit(200, 100));
    // The engine runs in this process: its worker threads inherit the group. The group's
    // destructor moves the process back out.
    ASSERT_TRUE(d.cg.add(getpid()));
    struct Case {
        const char* what;
        uint64_t room_mib;  // what a filler leaves above the reserve; 0 = no filler
        double seconds;
        bool complete;
    } cases[] = {
        {"time runs out before the file is full", 0,   3, false},  // ~1.4 GiB allowed, ~315 MB written
        {"the file is full before the time is up", 264, 4, true},  // 264 MiB at 100 MiB/s: 2.6 s
    };
    for (const Case& c : cases) {
        const std::string filler = d.dir + "/filler";
        const uint64_t reserve = bench::reserve_bytes(bench_io::total_bytes(d.dir), drives::holds_system(d.dir));
        if (c.room_mib) {
            uint64_t fill = (bench_io::free_bytes(d.dir) - reserve - c.room_mib * kMiB) / (4 * kMiB) * (4 * kMiB);
            int fd = open(filler.c_str(), O_WRONLY | O_CREAT, 0600);
            ASSERT_GE(fd, 0);
            ASSERT_EQ(posix_fallocate(fd, 0, static_cast<off_t>(fill)), 0);  // unwritten extents: no I/O
            close(fd);
        }
        d.settle();
        const uint64_t allowed = (bench_io::free_bytes(d.dir) - reserve) / (4 * kMiB) * (4 * kMiB);
        bench::Snapshot s = bench::run_blocking(opts(d.dir, 0, 4, c.seconds), nullptr);
        ::remove(filler.c_str());
        ASSERT_EQ(s.phase, bench::kDone) << c.what << ": " << s.error_code << " " << s.error_detail;
        printf("time mode %.0f s, %s: file %llu MiB, written %llu MiB, read %llu MiB; write %.1f MB/s, "
               "read %.1f MB/s (%.2f s)\n",
               c.seconds, c.what, static_cast<unsigned long long>(s.file_bytes >> 20),
               static_cast<unsigned long long>(s.written_bytes >> 20),
               static_cast<unsigned long long>(s.read_bytes >> 20), s.write.avg_mbps, s.read.avg_mbps,
               s.read.seconds);
        EXPECT_TRUE(log_has(std::to_string(static_cast<int>(c.seconds)) + " s je Phase (hoechstens " +
                            std::to_string(allowed >> 20) + " MiB)"))
            << c.what << ": the planned size is free space minus the reserve, in whole blocks";
        EXPECT_EQ(s.file_complete, c.complete) << c.what;
        if (c.complete) {
            EXPECT_EQ(s.file_bytes, allowed) << c.what;
            EXPECT_EQ(s.written_bytes, allowed) << c.what;
        } else {
            EXPECT_LT(s.written_bytes, allowed) << c.what;
            // Regression: when the time ran out, the result's written_bytes (and the curve's end)
            // missed the requests still under way. Expected: the file is what was written, in
            // whole blocks; buggy: written 308 MiB, file 324 MiB at 100 MiB/s with 4 writers.
            EXPECT_EQ(s.file_bytes, s.written_bytes / (4 * kMiB) * (4 * kMiB)) << c.what;
        }
        EXPECT_EQ(s.write_curve.back().bytes, static_cast<double>(s.written_bytes)) << c.what;
        EXPECT_EQ(s.read_curve.back().bytes, static_cast<double>(s.read_bytes)) << c.what;
        EXPECT_NEAR(s.read.avg_mbps, s.read_bytes / 1e6 / s.read.seconds, 0.001 * s.read.avg_mbps)
            << c.what << ": the average is the reported bytes over the reported time";
        // Readers wrap to offset 0 until the time is up, and every page still verifies.
        EXPECT_GT(s.read_bytes, s.file_bytes) << c.what;
        EXPECT_EQ(s.bad_pages, 0u) << c.what;
        EXPECT_TRUE(s.direct_io) << c.what;
        EXPECT_NEAR(s.read.seconds, c.seconds, 0.15) << c.what << ": in-flight requests end the phase";
        // Over a few seconds the throttle's first burst weighs more than in the 1024 MiB run
        // (seen: +5.7 % for the 264 MiB file, written in 2.5 s).
        EXPECT_NEAR(s.write.avg_mbps / mb_per_s(100), 1.0, 0.08) << c.what;
        EXPECT_NEAR(s.read.avg_mbps / mb_per_s(200), 1.0, 0.05) << c.what;
    }
}

// --- a slow drive -----------------------------------------------------------------------------

// USB 2 sticks and SD cards: a 4 MiB request takes longer than a quarter second, so a rate taken
// over a fixed quarter second counts none, one or two requests. Regression: at 5 MiB/s the peak
// came out as 33.4 MB/s, the curve as zeros and spikes, and a time-mode run ended in a "cache
// drop" made of the workers finishing their last requests one after another.
TEST(SerialThrottled, SlowDriveShowsItsOwnSteadyRate) {
    NEED_THROTTLED_DRIVE(d, 1500);  // time mode needs 256 MiB above the reserve
    ASSERT_TRUE(d.cg.add(getpid()));
    struct Case {
        double mib_s;
        double seconds;  // > 0: time mode; else a file of about 8 s a phase
    } cases[] = {{5, 0}, {10, 0}, {20, 0}, {5, 8}};
    for (const Case& c : cases) {
        ASSERT_TRUE(d.limit(c.mib_s, c.mib_s));
        d.settle();
        const uint64_t size = c.seconds > 0 ? 0 : static_cast<uint64_t>(c.mib_s * 8) * kMiB;
        bench::Snapshot s = bench::run_blocking(opts(d.dir, size, 4, c.seconds), nullptr);
        const std::string what = std::to_string(static_cast<int>(c.mib_s)) + " MiB/s" +
                                 (c.seconds > 0 ? ", time mode" : "");
        ASSERT_EQ(s.phase, bench::kDone) << what << ": " << s.error_code << " " << s.error_detail;
        for (int phase = 0; phase < 2; ++phase) {
            const bench::PhaseStats& st = phase == 0 ? s.write : s.read;
            const std::vector<bench::Sample>& curve = phase == 0 ? s.write_curve : s.read_curve;
            const std::string w = what + (phase == 0 ? ", write" : ", read");
            float lo = 1e30f, hi = 0;
            for (const bench::Sample& x : curve) lo = std::min(lo, x.mbps), hi = std::max(hi, x.mbps);
            printf("%s: average %.2f MB/s, peak %.2f, low %.2f; %zu curve samples %.2f to %.2f, the last %.2f\n",
                   w.c_str(), st.avg_mbps, st.peak_mbps, st.low_mbps, curve.size(), lo, hi, curve.back().mbps);
            EXPECT_NEAR(st.peak_mbps / st.avg_mbps, 1.0, 0.15) << w;
            EXPECT_NEAR(st.low_mbps / st.avg_mbps, 1.0, 0.15) << w;
            // The curve starts once the drive has shown its rate, and stays with it to the end,
            // the drain included.
            ASSERT_GE(curve.size(), 20u) << w;
            EXPECT_GT(lo, 0.85 * st.avg_mbps) << w;
            EXPECT_LT(hi, 1.15 * st.avg_mbps) << w;
        }
        bench::CacheDrop drop = bench::detect_cache_drop(s.write_curve);
        EXPECT_FALSE(drop.found) << what << ": a drop at " << drop.at_s << " s, " << drop.before_mbps << " -> "
                                 << drop.after_mbps << " MB/s";
    }
}

// --- a write cache that fills up --------------------------------------------------------------

namespace {

// The switch comes late enough that a catch-up burst of the controller after a slow first
// tenth of a second (seen in the second run on the same file system) moves the "before" mean
// by a few per cent only.
constexpr double kFastMiB = 600, kSlowMiB = 150, kSwitchS = 2.5;

// Sleeps until kSwitchS after the phase began, lowers the write limit, and says when that was
// in phase seconds.
double lower_limit_at_switch(tu::IoCgroup& cg, const std::string& dev, Clock::time_point phase_start) {
    std::this_thread::sleep_until(phase_start + std::chrono::duration<double>(kSwitchS));
    std::string err;
    EXPECT_TRUE(cg.limit(dev, 0, static_cast<unsigned long long>(kSlowMiB * kMiB), &err)) << err;
    return std::chrono::duration<double>(Clock::now() - phase_start).count();
}

}  // namespace

TEST(SerialThrottled, LoweredLimitIsFoundAsCacheDrop) {
    NEED_THROTTLED_DRIVE(d, 3400);
    const uint64_t size = 2048 * kMiB;  // 2.5 s fast (1500 MiB), then ~3.7 s slow
    ASSERT_GE(bench_io::free_bytes(d.dir), size + bench::reserve_bytes(bench_io::total_bytes(d.dir), drives::holds_system(d.dir)));
    const double fast = mb_per_s(kFastMiB), slow = mb_per_s(kSlowMiB);

    {   // the engine's own curve and analysis
        ASSERT_TRUE(d.limit(0, kFastMiB));
        ASSERT_TRUE(d.cg.add(getpid()));
        ASSERT_TRUE(bench::start(opts(d.dir, size, 4, 0)));
        while (bench::snapshot().phase < bench::kWrite) std::this_thread::sleep_for(std::chrono::microseconds(200));
        double switched = lower_limit_at_switch(d.cg, d.dev, Clock::now());
        bench::join();
        bench::Snapshot s = bench::snapshot();
        ASSERT_EQ(s.phase, bench::kDone) << s.error_code << " " << s.error_detail;
        bench::CacheDrop c = bench::detect_cache_drop(s.write_curve);
        printf("engine: limit lowered at %.2f s; drop found %d at %.2f s (%.2f GB): %.0f -> %.0f MB/s\n", switched,
               c.found, c.at_s, c.at_bytes / 1e9, c.before_mbps, c.after_mbps);
        ASSERT_TRUE(c.found);
        EXPECT_NEAR(c.at_s, switched, 0.5);
        EXPECT_NEAR(c.before_mbps / fast, 1.0, 0.10);
        EXPECT_NEAR(c.after_mbps / slow, 1.0, 0.10);
    }
    d.settle();
    {   // the line of --bench, in a group of its own: raising a lowered limit again lets the
        // controller carry bytes over, a burst that the "before" mean would show
        tu::IoCgroup cg;
        ASSERT_TRUE(cg.ok) << cg.why;
        ASSERT_TRUE(cg.limit(d.dev, 0, static_cast<unsigned long long>(kFastMiB * kMiB)));
        tu::TempDir io;
        int pid = tu::spawn({tu::bin(), "--bench", d.dir, "--size", "2048"}, {}, io.path + "/p", cg.procs_file());
        while (!tu::has_velmora_file(d.dir) && kill(pid, 0) == 0) std::this_thread::sleep_for(std::chrono::microseconds(200));
        double switched = lower_limit_at_switch(cg, d.dev, Clock::now());
        tu::Proc p = tu::wait(pid, io.path + "/p", 120);
        ASSERT_EQ(p.code, 0) << p.out << p.err;
        DropLine l = drop_line(p.out);
        printf("--bench: limit lowered at %.2f s (from the test file's creation); line: %.1f GB (%.1f s): %.0f -> %.0f MB/s\n",
               switched, l.gb, l.s, l.before, l.after);
        ASSERT_TRUE(l.found) << p.out;
        EXPECT_NEAR(l.s, switched, 0.5) << p.out;
        EXPECT_NEAR(l.before / fast, 1.0, 0.10) << p.out;
        EXPECT_NEAR(l.after / slow, 1.0, 0.10) << p.out;
        EXPECT_NEAR(l.gb, fast * switched / 1e3, 0.25) << "bytes at the drop: the fast rate times its time";
    }
}

// A stick whose cache fills after 4 s falls to a quarter of its rate; a fast drive's drop stays
// where it was found with quarter-second windows. The analysis runs on the engine's own curve.
TEST(SerialThrottled, CacheDropIsFoundAtEitherEndOfTheRange) {
    NEED_THROTTLED_DRIVE(d, 2600);
    struct Case {
        double fast_mib_s, slow_mib_s, switch_s;
        uint64_t size_mib;
        double lag_max;  // how long after the switch the drop may be placed
        bool extremes;   // peak and low are the two rates (at 100 MiB/s the controller pays back
                         // the burst it let through, and the low lies below for a moment)
    } cases[] = {
        // First on the fresh file system: a second run on it may start with a slow tenth of a
        // second and a catch-up burst, which moves a fast drive's drop by a few samples.
        {400, 100, 2.5, 1200, 0.25, false},
        {20,  5,   4,   120,  1.5,  true},  // 4 s fast, then ~8 s slow; the window then spans 3.2 s
    };
    for (const Case& c : cases) {
        const std::string what = std::to_string(static_cast<int>(c.fast_mib_s)) + " -> " +
                                 std::to_string(static_cast<int>(c.slow_mib_s)) + " MiB/s";
        // A group of its own for each case: raising a lowered limit lets the controller carry
        // bytes over, which would delay the next fall.
        tu::IoCgroup cg;
        ASSERT_TRUE(cg.ok) << cg.why;
        ASSERT_TRUE(cg.limit(d.dev, 0, static_cast<unsigned long long>(c.fast_mib_s * kMiB)));
        ASSERT_TRUE(cg.add(getpid()));
        d.settle();
        ASSERT_TRUE(bench::start(opts(d.dir, c.size_mib * kMiB, 4, 0)));
        while (bench::snapshot().phase < bench::kWrite) std::this_thread::sleep_for(std::chrono::microseconds(200));
        const Clock::time_point phase_start = Clock::now();
        std::this_thread::sleep_until(phase_start + std::chrono::duration<double>(c.switch_s));
        ASSERT_TRUE(cg.limit(d.dev, 0, static_cast<unsigned long long>(c.slow_mib_s * kMiB)));
        const double switched = std::chrono::duration<double>(Clock::now() - phase_start).count();
        bench::join();
        bench::Snapshot s = bench::snapshot();
        ASSERT_EQ(s.phase, bench::kDone) << what << ": " << s.error_code << " " << s.error_detail;
        bench::CacheDrop drop = bench::detect_cache_drop(s.write_curve);
        printf("%s, lowered at %.2f s: peak %.1f, low %.1f MB/s; drop found %d at %.2f s: %.1f -> %.1f MB/s\n",
               what.c_str(), switched, s.write.peak_mbps, s.write.low_mbps, drop.found, drop.at_s,
               drop.before_mbps, drop.after_mbps);
        ASSERT_TRUE(drop.found) << what;
        EXPECT_GE(drop.at_s, switched - 0.1) << what;
        EXPECT_LE(drop.at_s, switched + c.lag_max) << what;
        EXPECT_NEAR(drop.before_mbps / mb_per_s(c.fast_mib_s), 1.0, 0.10) << what;
        EXPECT_LT(drop.after_mbps, 0.5 * drop.before_mbps) << what;
        if (c.extremes) {
            // A quarter-second window of the slow stick's requests put the peak at 2.5 times
            // the fast rate.
            EXPECT_NEAR(s.write.peak_mbps / mb_per_s(c.fast_mib_s), 1.0, 0.15) << what;
            EXPECT_NEAR(s.write.low_mbps / mb_per_s(c.slow_mib_s), 1.0, 0.15) << what;
        }
    }
}

TEST(SerialSimCache, OneWriterOnTmpfsSlowsAfter512MiB) {
    tu::Tmpfs t(3100);  // paper size for 2048 MiB and the reserve; only the file costs memory
    if (!t.ok) GTEST_SKIP() << "needs a tmpfs: " << t.why;
    tu::Proc p = tu::run({tu::bin(), "--bench", t.dir, "--size", "2048", "--threads", "1"},
                         {"VELM_SIM_CACHE_MB=512", "VELM_DUMP_CURVE="}, 120);
    ASSERT_EQ(p.code, 0) << p.out << p.err;
    std::vector<bench::Sample> c = dumped_curve(p.out);
    ASSERT_GE(c.size(), 20u) << p.out;
    const double cache_bytes = 512.0 * kMiB;
    double t_fill = 0, fast = 0, slow = 0;
    int n_fast = 0, n_slow = 0;
    for (const bench::Sample& s : c)
        if (s.bytes >= cache_bytes) {
            t_fill = s.t;
            break;
        }
    for (size_t i = 0; i + 1 < c.size(); ++i) {  // the last tick's rate is no steady rate
        if (c[i].bytes < cache_bytes) fast += c[i].mbps, ++n_fast;
        if (c[i].t > t_fill + 0.5) slow += c[i].mbps, ++n_slow;
    }
    ASSERT_GT(n_slow, 0);
    slow /= n_slow;
    DropLine l = drop_line(p.out);
    if (n_fast == 0) {
        // The cache filled before the curve's first sample (a single writer on a tmpfs writes
        // 512 MiB in some 40 ms), inside the analysis' warm-up: the rate past it is checked, and
        // the windows that still hold the fast start must not make a drop of the steady rate.
        EXPECT_GE(slow, 240) << p.out;
        EXPECT_LE(slow, 305) << p.out;
        EXPECT_FALSE(l.found) << p.out;
        GTEST_SKIP() << "the simulated cache filled before the first sample, " << slow << " MB/s after it";
    }
    fast /= n_fast;
    bench::CacheDrop d = bench::detect_cache_drop(c);
    printf("simulated cache 512 MiB: full after %.2f s; %.0f MB/s before, %.0f MB/s after; line: %s; "
           "analysis of the dumped curve: %s at %.3f GB\n",
           t_fill, fast, slow, l.found ? "Cache voll" : "Kein Cache-Einbruch", d.found ? "drop" : "no drop",
           d.at_bytes / 1e9);
    // One writer past the cache: 4 MiB per (write time + 4 MiB / 300 us) is just under 300 MB/s.
    EXPECT_GE(slow, 240) << p.out;
    EXPECT_LE(slow, 305) << p.out;
    if (fast < 2 * slow) GTEST_SKIP() << "tmpfs writes only " << fast << " MB/s here: no cache to see";
    // The dumped curve is rounded, so near the thresholds its analysis may differ from the
    // line's; the line decides, the dumped curve only adds where the drop begins.
    if (t_fill >= 0.5) {
        ASSERT_TRUE(l.found) << p.out;
    } else if (t_fill < 0.225) {
        // A fast tmpfs fills the cache inside the analysis' 0.3 s warm-up, which is ignored, and
        // so are the rate windows that reach back into it. Buggy (those windows made the best
        // rate): the steady rate reported as a fall, later and at the wrong place ("0.7 GB:
        // 317 -> 288" for 0.54 GB).
        EXPECT_FALSE(l.found) << p.out;
        return;
    }
    // In between, the few samples after the warm-up decide; a drop that is found must be right.
    if (l.found) {
        // 512 MiB are 0.537 GB; the quarter-second rate window lags the fall by a few ten MB.
        if (d.found) {
            EXPECT_GE(d.at_bytes / 1e9, 0.53);
            EXPECT_LE(d.at_bytes / 1e9, 0.62);
        }
        EXPECT_NEAR(l.gb, 0.55, 0.051) << p.out;
        EXPECT_NEAR(l.after / slow, 1.0, 0.10) << p.out;
        if (t_fill >= 0.5) {
            EXPECT_NEAR(l.before / fast, 1.0, 0.15) << p.out;
        }
    }
}

// --- a buffering layer in between -------------------------------------------------------------

TEST(SerialThrottled, FuseOverASlowDriveIsFoundBufferedAndCached) {
    // The FUSE daemon writes into the page cache of a drive limited to 100 MiB/s; only its
    // flushes (every 8 MiB, the network/FUSE rule) meet the limit, and the reads come back from
    // that page cache. This is the layer the rules exist for.
    NEED_THROTTLED_DRIVE(d, 1400);
    ASSERT_TRUE(d.limit(0, 100));
    tu::FuseFs fuse(d.dir, {}, d.cg.procs_file());
    if (!fuse.ok) GTEST_SKIP() << "needs the FUSE fixture: " << fuse.why;
    // One and two writers: each writer's flushes are its own share of the time. (With more, a
    // flush holds the FUSE file's lock while the others wait inside their writes; the rule
    // divides the flushes' sum by the writers and sees 43 % with 4 writers, 21 % with 8, of a
    // layer that flushes ~90 % of the time, so there it may miss the buffering.)
    for (const char* threads : {"1", "2"}) {
        tu::Proc p = tu::run({tu::bin(), "--bench", fuse.dir, "--size", "64", "--threads", threads}, {}, 120);
        ASSERT_EQ(p.code, 0) << p.out << p.err;
        double w = avg_of(p.out, "Schreiben:"), r = avg_of(p.out, "Lesen:");
        printf("FUSE over a 100 MiB/s drive, 64 MiB, %s writer(s): write %.1f MB/s, read %.1f MB/s\n", threads, w, r);
        // The flushes bring the writes down to about the drive's rate (half a second of it, so
        // the throttle's first burst shows), far below what the page cache takes.
        EXPECT_GT(w / mb_per_s(100), 0.8) << threads;
        EXPECT_LT(w / mb_per_s(100), 1.5) << threads;
        EXPECT_GT(r, 2 * w) << p.out;
        EXPECT_NE(p.out.find("\nCache umgangen: NEIN, falsche Seiten: 0, Schreiben gepuffert (Zwischenschicht), "
                             "LESEWERT AUS DEM ZWISCHENSPEICHER\n"),
                  std::string::npos)
            << threads << " writer(s)\n" << p.out;
    }
}
