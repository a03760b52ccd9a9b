// Engine internals shared with the engine's own tests: one phase of a run on an open file.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "bench.h"
#include "bench_io.h"

namespace bench::internal {

struct PhaseOutcome {
    bool ok = true;
    std::string error;  // the first error of any worker
    uint64_t bad_pages = 0;
    uint64_t wrap_bytes = 0;  // smallest distance of a page read at another place than its own, 0 = none
    double flush_s = 0;
    uint64_t bytes = 0;
};

// Page contents. A page holds its file offset and the run's seed (little-endian, 16 bytes),
// then a payload made from the seed and the offset; page_ok proves all 4096 bytes.
std::vector<uint64_t> page_pattern(uint64_t seed);
void fill_page(unsigned char* page, const std::vector<uint64_t>& pattern, uint64_t offset, uint64_t seed);
bool page_ok(const unsigned char* page, const std::vector<uint64_t>& pattern, uint64_t offset, uint64_t seed);
// For a wrong page read at `offset`: the distance to the place its stamp names when it is a whole,
// correct page of this run from there (the drive put it at the wrong place), else 0.
uint64_t moved_by(const unsigned char* page, const std::vector<uint64_t>& pattern, uint64_t offset, uint64_t seed);

// The rate window of a phase's monitor. A request's bytes count only when it completes, so on a
// slow drive a quarter second holds none, one or two completions and its rate is the request
// size's, not the drive's. Where the newest quarter second holds kQuarterRequests requests (a
// fast drive, whose curve it always was), it is the window; otherwise the window runs from one
// completion to another and spans at least a quarter second and kRateRequests requests. That one never starts while the first requests of
// the phase are still in flight (they started together and complete in a bunch), except at the
// phase start itself, when nothing was under way.
constexpr int kRateRequests = 4;
constexpr int kQuarterRequests = 8;

struct RateMark {
    double t = 0;   // phase seconds of the tick that first saw the count
    int64_t b = 0;  // bytes done
    int64_t n = 0;  // completions seen before (ticks at which the count grew)
    double gap = 0; // the longest time between completions since the mark before it
};

struct RateWindow {
    uint64_t request = 0;        // bytes of one request
    int workers = 1;
    std::deque<RateMark> starts{RateMark{}};  // possible window starts, oldest first
    RateMark end;                // the newest completion
    std::deque<RateMark> ticks;  // the ticks of the newest quarter second and the one before
    double gap = 0;              // the longest time between completions since the last start
    bool held = false;           // completions after a quiet spell, waiting for the rest of their round
    RateMark round;              // where they were first seen, and the bytes done with them so far
};
// How long completions after a quiet spell may go on and still count as one round.
constexpr double kRoundSpread = 0.1;

enum class RateLevel { none, short_window, full };

// Feeds one monitor tick: phase seconds and the bytes-done counter.
void rate_tick(RateWindow& w, double t, int64_t b);
// The rate at phase time t (MB/s) into *mbps. none: fewer than kRateRequests requests done, no
// rate; short_window: only the time since the phase start, under a quarter second; full: a
// window that holds the drive's rate.
RateLevel rate_now(const RateWindow& w, double t, double* mbps, double* from = nullptr);

// A lone worker's two threads taking turns, as a run has them; false (for a timing test that
// weighs the two) leaves it one thread like the workers of a run with several.
inline std::atomic<bool> g_lone_worker_pairs{true};

// Runs the write or read phase on `file` with normalised options (block a multiple of 4096,
// size a multiple of the block), updating `snap` and publishing it every tick.
PhaseOutcome run_phase(bench_io::File* file, const Options& opt, bool writing, uint64_t seed,
                       Snapshot& snap, std::chrono::steady_clock::time_point t0, Progress progress);

}  // namespace bench::internal
