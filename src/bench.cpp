// The measurement engine: one run (option normalisation, space checks, the test file's life,
// the decisions after each phase), the two phases with their workers and 25 ms monitor,
// background-run control, leftover cleanup and the analysis of the write curve.
#include "bench.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <endian.h>
#include <mutex>
#include <random>
#include <thread>
#include <time.h>

#include "bench_internal.h"
#include "bench_io.h"
#include "drives.h"
#include "logger.h"

namespace bench {
namespace {

using Clock = std::chrono::steady_clock;

constexpr uint64_t kPage = 4096;
constexpr uint64_t kMiB = 1048576;
constexpr uint64_t kGiB = 1073741824ull;
constexpr uint64_t kNetSyncBytes = 8 * kMiB;
constexpr uint64_t kMinTimedFile = 256 * kMiB;
constexpr auto kTick = std::chrono::milliseconds(25);

uint64_t read_sim_cache() {
    const char* v = getenv("VELM_SIM_CACHE_MB");
    if (!v) return 0;
    return strtoull(v, nullptr, 10) * kMiB;
}

// Joins a still running background run at program exit, so that the run ends its phase and
// deletes the test file before the process is gone.
struct Worker {
    std::thread t;
    ~Worker();
};

Snapshot g_snap;
std::mutex g_m;
std::atomic<bool> g_cancel{false};
TempHook g_temp_hook = nullptr;
const uint64_t g_sim_cache_bytes = read_sim_cache();
std::atomic<bool> g_running{false};
Worker g_worker;  // declared last: destroyed first, while everything it uses still exists

Worker::~Worker() {
    if (t.joinable()) {
        g_cancel = true;
        t.join();
    }
}

void publish(const Snapshot& s) {
    std::lock_guard<std::mutex> lock(g_m);
    g_snap = s;
}

void call_hook(const std::string& path) {
    if (g_temp_hook) g_temp_hook(path);
}

double seconds_since(Clock::time_point t) {
    return std::chrono::duration<double>(Clock::now() - t).count();
}

std::string mib(uint64_t bytes) { return std::to_string(bytes >> 20); }

// Sleeps the full time even when a signal cuts the sleep short.
void sleep_us(uint64_t us) {
    struct timespec req {static_cast<time_t>(us / 1000000), static_cast<long>(us % 1000000) * 1000};
    struct timespec rem {};
    while (nanosleep(&req, &rem) != 0 && errno == EINTR) req = rem;
}

// --- random fill: xoshiro256** seeded through splitmix64 ---------------------------------

uint64_t splitmix64(uint64_t& x) {
    uint64_t z = (x += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

uint64_t rotl(uint64_t x, int k) { return (x << k) | (x >> (64 - k)); }

void fill_random(unsigned char* buf, size_t len, uint64_t seed) {
    uint64_t s[4];
    for (uint64_t& w : s) w = splitmix64(seed);
    for (size_t i = 0; i + 8 <= len; i += 8) {
        uint64_t r = rotl(s[1] * 5, 7) * 9;
        uint64_t t = s[1] << 17;
        s[2] ^= s[0];
        s[3] ^= s[1];
        s[1] ^= s[2];
        s[0] ^= s[3];
        s[2] ^= t;
        s[3] = rotl(s[3], 45);
        uint64_t le = htole64(r);
        memcpy(buf + i, &le, 8);
    }
}

void put_le64(unsigned char* p, uint64_t v) {
    uint64_t le = htole64(v);
    memcpy(p, &le, 8);
}

uint64_t get_le64(const unsigned char* p) {
    uint64_t le;
    memcpy(&le, p, 8);
    return le64toh(le);
}

// --- page contents ------------------------------------------------------------------------
//
// A page is its stamp (offset and seed, 16 bytes) and a payload that the reader can regenerate
// from (seed, offset) alone, so it compares every byte without a stored checksum and without
// knowing which worker wrote the page. The payload is one of kPatternPages pages of the run's
// random pattern, XORed word by word with a key unique to the page: incompressible, different
// for every page of the run (the key is a bijection of the page number), and as cheap to make
// and check as a memory copy. The pattern stays in the core's L2 while blocks stream past.

constexpr size_t kPageWords = kPage / 8;
constexpr uint64_t kPatternPages = 64;

uint64_t page_key(uint64_t seed, uint64_t offset) {
    uint64_t z = seed ^ (offset / kPage * 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

const uint64_t* pattern_page(const std::vector<uint64_t>& pattern, uint64_t offset) {
    return pattern.data() + (offset / kPage % kPatternPages) * kPageWords;
}

// Chosen by a flag rather than an ifunc, whose resolver runs before the sanitizers' runtimes
// are ready.
#if defined(__x86_64__)
const bool g_avx2 = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") != 0;
}();
#endif

// Pages are made with normal stores, not streaming ones: the kernel copies the block (or a
// drive's DMA or a loop device reads it) right after it is made, from the cache. Streamed pages
// went out to memory and were read back from there at once, which on a fast device took a
// quarter of the write rate.
//
// Words 2 and 3 go apart so that the loop's count is a multiple of four words, which the
// compiler's cheap vectoriser (g++ at -O2) requires; and the page never overlaps the pattern.
inline __attribute__((always_inline)) void payload_words(uint64_t* __restrict page, const uint64_t* __restrict pat,
                                                         uint64_t key) {
    page[2] = pat[2] ^ key;
    page[3] = pat[3] ^ key;
    for (size_t i = 4; i < kPageWords; ++i) page[i] = pat[i] ^ key;
}

inline __attribute__((always_inline)) uint64_t diff_words(const uint64_t* page, const uint64_t* pat, uint64_t key) {
    uint64_t acc = (page[2] ^ pat[2] ^ key) | (page[3] ^ pat[3] ^ key);
    for (size_t i = 4; i < kPageWords; ++i) acc |= page[i] ^ pat[i] ^ key;
    return acc;
}

// The same loops built for AVX2, where the processor has it: twice the SSE2 rate, and on a
// fast drive the share of the phase that is not the drive's.
#if defined(__x86_64__)
__attribute__((target("avx2"))) void payload_words_avx2(uint64_t* __restrict page, const uint64_t* __restrict pat,
                                                        uint64_t key) {
    payload_words(page, pat, key);
}

__attribute__((target("avx2"))) uint64_t diff_words_avx2(const uint64_t* page, const uint64_t* pat, uint64_t key) {
    return diff_words(page, pat, key);
}
#endif

void make_page(unsigned char* page, const uint64_t* pat, uint64_t key, uint64_t offset, uint64_t seed) {
    auto* w = reinterpret_cast<uint64_t*>(page);
#if defined(__x86_64__)
    if (g_avx2)
        payload_words_avx2(w, pat, key);
    else
#endif
        payload_words(w, pat, key);
    put_le64(page, offset);
    put_le64(page + 8, seed);
}

uint64_t payload_diff(const uint64_t* page, const uint64_t* pat, uint64_t key) {
#if defined(__x86_64__)
    if (g_avx2) return diff_words_avx2(page, pat, key);
#endif
    return diff_words(page, pat, key);
}

}  // namespace

namespace internal {

std::vector<uint64_t> page_pattern(uint64_t seed) {
    std::vector<uint64_t> pattern(kPatternPages * kPageWords);
    fill_random(reinterpret_cast<unsigned char*>(pattern.data()), pattern.size() * 8, seed);
    return pattern;
}

void fill_page(unsigned char* page, const std::vector<uint64_t>& pattern, uint64_t offset, uint64_t seed) {
    make_page(page, pattern_page(pattern, offset), page_key(seed, offset), offset, seed);
}

bool page_ok(const unsigned char* page, const std::vector<uint64_t>& pattern, uint64_t offset, uint64_t seed) {
    return get_le64(page) == offset && get_le64(page + 8) == seed &&
           payload_diff(reinterpret_cast<const uint64_t*>(page), pattern_page(pattern, offset),
                        page_key(seed, offset)) == 0;
}

uint64_t moved_by(const unsigned char* page, const std::vector<uint64_t>& pattern, uint64_t offset, uint64_t seed) {
    const uint64_t from = get_le64(page);
    if (from == offset || from % kPage != 0 || !page_ok(page, pattern, from, seed)) return 0;
    return from > offset ? from - offset : offset - from;
}

}  // namespace internal

namespace {

using internal::fill_page;
using internal::page_ok;

// --- one phase ----------------------------------------------------------------------------

struct PhaseShared {
    bench_io::File* file;
    Options opt;
    bool writing;
    bool timed;
    uint64_t seed;
    std::vector<uint64_t> pattern;  // the run's page pattern, shared read-only by the workers
    int64_t blocks;
    std::atomic<int64_t> next{0};
    std::atomic<int64_t> done{0};
    std::atomic<int64_t> bad{0};
    std::atomic<uint64_t> wrap{0};  // smallest distance of a moved page, 0 = none yet
    std::atomic<int64_t> flush_ns{0};
    std::atomic<bool> stop{false};
    std::atomic<bool> io_idle{false};  // a worker has no request left to send
    std::mutex m;  // guards ok/error and the start and finish bookkeeping below
    bool ok = true;
    std::string error;
    int ready = 0;               // workers with their buffer prepared
    bool go = false;             // set once the phase's clock has started
    int active = 0;              // workers not yet finished
    Clock::time_point work_end;  // when the last worker finished its last request
    std::condition_variable cv;
};

void record_error(PhaseShared& ps, const std::string& text) {
    {
        std::lock_guard<std::mutex> lock(ps.m);
        if (ps.ok) {
            ps.ok = false;
            ps.error = text;
        }
    }
    ps.stop = true;
}

// Starting threads and allocating their buffers takes milliseconds, which on a fast drive is a
// visible share of a phase; so the phase's clock starts when every worker is ready.
void wait_for_start(PhaseShared& ps) {
    std::unique_lock<std::mutex> lock(ps.m);
    ++ps.ready;
    ps.cv.notify_all();
    ps.cv.wait(lock, [&ps] { return ps.go; });
}

// The last worker out notes the end of the work and wakes the monitor, so the phase ends with
// the work and not up to a tick later.
void leave(PhaseShared& ps) {
    std::lock_guard<std::mutex> lock(ps.m);
    if (--ps.active == 0) {
        ps.work_end = Clock::now();
        ps.cv.notify_all();
    }
}

// A lone worker is two threads that take turns at the drive: one sends its request while the
// other makes the pages of its next block (writing) or checks the block it has just read, each
// in a buffer of its own, so that no page moves between cores. Done one after the other by one
// thread, making or checking took up to a sixth of a fast drive's time, the drive idle; still
// only one request is under way at a time. With several workers the drive has the others'
// requests meanwhile, and the second set of buffers would only crowd the cache (on a tmpfs,
// which is bound by memory, that cost a quarter of the write rate at four workers); there the
// second thread is left out and counts as gone.
//
// The thread whose turn comes next would lose tens of microseconds being woken; so it sleeps
// until shortly before the other's request is due to end, judged by the last request's
// duration, and watches for the turn from then on, for a limited time.
struct Turn {
    std::atomic<int> owner{0};            // the thread that may send a request now
    std::atomic<bool> gone[2] = {};       // a thread that has finished sends no more requests
    std::atomic<int64_t> sent_ns{0};      // when the owner sent its request
    std::atomic<int64_t> took_ns{0};      // how long the last request took, 0 before the first
    std::atomic<int64_t> late_ns{30000};  // how late timed sleeps have lately ended
};

constexpr int64_t kTurnEarlyNs = 10000;   // woken this long before the turn is due, besides lateness
constexpr int64_t kTurnWatchNs = 150000;  // and watching at most this long past it

void cpu_relax() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
}

// A block of the file: its offset and length, `ok` false when there was none left.
struct Block {
    bool ok = false;
    uint64_t offset = 0, n = 0;
};

// The next block of this phase; none when the phase has no more (or stops).
Block next_block(PhaseShared& ps) {
    Block b;
    if (ps.stop || g_cancel) return b;
    const uint64_t block = ps.opt.block_bytes;
    const int64_t k = ps.next.fetch_add(1);
    if (!ps.writing && ps.timed) {
        b.offset = static_cast<uint64_t>(k % ps.blocks) * block;  // readers wrap until time is up
    } else {
        if (k >= ps.blocks) return b;
        b.offset = static_cast<uint64_t>(k) * block;
    }
    b.n = std::min(block, ps.opt.size_bytes - b.offset);
    b.ok = true;
    return b;
}

bool my_turn(const Turn& turn, int me) {
    return turn.owner.load(std::memory_order_acquire) == me || turn.gone[1 - me].load(std::memory_order_acquire);
}

int64_t now_ns() { return bench_io::monotonic_ns(); }

void wait_turn(PhaseShared& ps, Turn& turn, int me) {
    if (my_turn(turn, me)) return;
    const int64_t took = turn.took_ns.load(std::memory_order_relaxed);
    if (took != 0) {
        // Woken as much ahead as sleeps have lately ended late, and a little more. A request
        // much shorter than the last one ends the sleep early through the wake.
        const int64_t due = turn.sent_ns.load(std::memory_order_relaxed) + took;
        const int64_t wake =
            due - std::clamp(turn.late_ns.load(std::memory_order_relaxed) + kTurnEarlyNs, kTurnEarlyNs, kTurnWatchNs);
        while (!my_turn(turn, me) && now_ns() < wake) bench_io::wait_word(&turn.owner, 1 - me, wake);
        if (!my_turn(turn, me)) {
            const int64_t late = now_ns() - wake;
            if (late >= 0 && late < kTurnWatchNs)
                turn.late_ns.store((turn.late_ns.load(std::memory_order_relaxed) * 7 + late) / 8,
                                   std::memory_order_relaxed);
        }
        while (!my_turn(turn, me) && !ps.stop && now_ns() < due + kTurnWatchNs) cpu_relax();
    }
    while (!my_turn(turn, me)) bench_io::wait_word(&turn.owner, 1 - me, 0);
}

void pass_turn(Turn& turn, int me) {
    if (turn.gone[1 - me].load(std::memory_order_acquire)) return;
    turn.owner.store(1 - me, std::memory_order_release);
    bench_io::wake_word(&turn.owner);
}

// The second of the two to leave leaves the worker without a request to send. (Both loads
// are ordered after both stores, so at least one of them sees the other gone.)
void leave_turns(PhaseShared& ps, Turn& turn, int me) {
    turn.gone[me].store(true);
    turn.owner.store(1 - me, std::memory_order_release);
    bench_io::wake_word(&turn.owner);
    if (turn.gone[1 - me].load()) ps.io_idle = true;
}

// One request, timed for the other thread's waiting.
template <typename Io>
bool send(Turn& turn, Io io) {
    const int64_t t = now_ns();
    turn.sent_ns.store(t, std::memory_order_relaxed);
    const bool ok = io();
    turn.took_ns.store(now_ns() - t, std::memory_order_relaxed);
    return ok;
}

// A writer takes its next block while it has the turn, so the two send their blocks in the
// order they took them.
void write_turns(PhaseShared& ps, Turn& turn, int me, unsigned char* buf, Block b) {
    uint64_t since_flush = 0;
    std::string err;
    while (b.ok) {
        const uint64_t offset = b.offset, n = b.n;
        for (uint64_t p = 0; p < n; p += kPage) fill_page(buf + p, ps.pattern, offset + p, ps.seed);
        wait_turn(ps, turn, me);
        if (ps.stop || g_cancel) break;
        if (!send(turn, [&] { return bench_io::write_at(ps.file, buf, n, offset, &err); })) {
            record_error(ps, err);
            break;
        }
        if (g_sim_cache_bytes != 0 && static_cast<uint64_t>(ps.done.load()) > g_sim_cache_bytes)
            sleep_us(n / 300);
        if (ps.opt.sync_bytes != 0) {
            since_flush += n;
            if (since_flush >= ps.opt.sync_bytes) {
                auto t = Clock::now();
                bool synced = bench_io::sync(ps.file, &err);
                ps.flush_ns += std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - t).count();
                if (!synced) {
                    record_error(ps, err);
                    break;
                }
                since_flush = 0;
            }
        }
        ps.done += static_cast<int64_t>(n);
        b = next_block(ps);
        pass_turn(turn, me);
    }
    leave_turns(ps, turn, me);
}

// A reader takes its block once it has the turn, for the same reason.
void read_turns(PhaseShared& ps, Turn& turn, int me, unsigned char* buf) {
    std::string err;
    for (;;) {
        wait_turn(ps, turn, me);
        const Block b = next_block(ps);
        if (!b.ok) break;
        const uint64_t offset = b.offset, n = b.n;
        if (!send(turn, [&] { return bench_io::read_at(ps.file, buf, n, offset, &err); })) {
            record_error(ps, err);
            break;
        }
        ps.done += static_cast<int64_t>(n);
        pass_turn(turn, me);
        int64_t wrong = 0;
        uint64_t wrap = 0;
        for (uint64_t p = 0; p < n; p += kPage)
            if (!page_ok(buf + p, ps.pattern, offset + p, ps.seed)) {
                ++wrong;
                const uint64_t d = internal::moved_by(buf + p, ps.pattern, offset + p, ps.seed);
                if (d != 0 && (wrap == 0 || d < wrap)) wrap = d;
            }
        if (wrong) ps.bad += wrong;
        for (uint64_t seen = ps.wrap.load(); wrap != 0 && (seen == 0 || wrap < seen);)
            if (ps.wrap.compare_exchange_weak(seen, wrap)) break;
    }
    leave_turns(ps, turn, me);
}

void take_turns(PhaseShared& ps, Turn& turn, int me, unsigned char* buf, Block first) {
    // Only a thread with a partner sleeps to a deadline. Alone, it keeps the default slack, which
    // lets the timers of workers sleeping alike (a slow drive's) end together as before.
    if (!turn.gone[1 - me]) bench_io::precise_sleeps();
    if (ps.writing)
        write_turns(ps, turn, me, buf, first);
    else
        read_turns(ps, turn, me, buf);
}

// The second thread waits for the phase's clock like the worker, but is not counted as ready:
// the worker is ready once both buffers are prepared.
void second_thread(PhaseShared& ps, Turn& turn, unsigned char* buf, Block first) {
    {
        std::unique_lock<std::mutex> lock(ps.m);
        ps.cv.wait(lock, [&ps] { return ps.go; });
    }
    take_turns(ps, turn, 1, buf, first);
}

void worker_loop(PhaseShared& ps) {
    const uint64_t block = ps.opt.block_bytes;
    const int per_worker = ps.opt.threads <= 1 && internal::g_lone_worker_pairs ? 2 : 1;
    unsigned char* buf[2] = {};
    bool have = true;
    for (int i = 0; i < per_worker; ++i) {
        buf[i] = static_cast<unsigned char*>(bench_io::alloc_aligned(block));
        // The first touch of a fresh buffer faults in every page, milliseconds that are not the drive's.
        if (buf[i])
            memset(buf[i], 0, block);
        else
            have = false;
    }
    if (!have) record_error(ps, "out of memory");
    // A writer's first block, taken by the worker for both threads so that they go in order.
    Block first[2];
    if (have && ps.writing)
        for (int i = 0; i < per_worker; ++i) first[i] = next_block(ps);
    Turn turn;
    std::thread other;
    if (per_worker == 1) {
        turn.gone[1] = true;
    } else if (have) {
        other = std::thread(second_thread, std::ref(ps), std::ref(turn), buf[1], first[1]);
    }
    wait_for_start(ps);
    if (have) {
        take_turns(ps, turn, 0, buf[0], first[0]);
        if (other.joinable()) other.join();
    }
    leave(ps);
    for (unsigned char* b : buf) bench_io::free_aligned(b);
}

}  // namespace

namespace internal {

namespace {

bool holds_requests(const RateWindow& w, const RateMark& start) {
    return w.end.b - start.b >= static_cast<int64_t>(kRateRequests * w.request);
}

bool holds_quarter(const RateWindow& w, const RateMark& start) { return w.end.t - start.t >= 0.25; }

void add_completion(RateWindow& w, double t, int64_t b) {
    w.gap = std::max(w.gap, t - w.end.t);
    w.end = RateMark{t, b, w.end.n + 1, w.gap};
    if (b >= static_cast<int64_t>(w.workers * w.request)) {
        w.starts.push_back(w.end);
        w.gap = 0;
    }
    while (w.starts.size() > 1 && holds_requests(w, w.starts[1]) && holds_quarter(w, w.starts[1]))
        w.starts.pop_front();
}

}  // namespace

void rate_tick(RateWindow& w, double t, int64_t b) {
    const double step = w.ticks.empty() ? t : t - w.ticks.back().t;
    w.ticks.push_back(RateMark{t, b, 0});
    while (w.ticks.size() > 2 && w.ticks[1].t <= t - 0.25) w.ticks.pop_front();
    if (w.held) {
        if (b != w.round.b && t - w.round.t < kRoundSpread) {
            w.round.b = b;  // the round goes on
            return;
        }
        w.held = false;
        add_completion(w, w.round.t, w.round.b);
        if (b != w.end.b) add_completion(w, t, b);  // a stream, not a round
        return;
    }
    if (b == w.end.b) return;
    // Completions after a quiet spell may be a round of requests in lockstep that this tick saw
    // only part of; a window starting or ending inside the round would count part of it in the
    // wrong window (a fifth too much or a quarter too little with four workers). The round counts
    // as a whole once a tick sees nothing more of it, at the time its first completion was seen.
    if (step > 0 && t - w.end.t >= 4 * step) {
        w.held = true;
        w.round = RateMark{t, b, 0};
        return;
    }
    add_completion(w, t, b);
}

RateLevel rate_now(const RateWindow& w, double t, double* mbps, double* from) {
    if (!w.ticks.empty()) {
        const RateMark& q = w.ticks.front();
        const RateMark& now = w.ticks.back();
        if (now.b - q.b >= static_cast<int64_t>(kQuarterRequests * w.request) && now.t > q.t) {
            *mbps = static_cast<double>(now.b - q.b) / 1e6 / (now.t - q.t);
            if (from) *from = q.t;
            return now.t - q.t >= 0.225 ? RateLevel::full : RateLevel::short_window;
        }
    }
    // The phase start serves only until a completion leaves enough requests after it: what a
    // drive takes in before the first tick (a throttle's first allowance, a cache) would
    // otherwise stay in the window after the analysis' warm-up.
    const RateMark& s = w.starts.front().n == 0 && w.starts.size() > 1 && holds_requests(w, w.starts[1])
                            ? w.starts[1]
                            : w.starts.front();
    if (!holds_requests(w, s)) return RateLevel::none;
    // Time since the last completion beyond the window's longest gap between completions means
    // the drive has slowed (or stalls): the rate falls from then on instead of holding until the
    // next completion arrives. (Requests that complete in bunches leave gaps longer than the mean.)
    // A round still being gathered completed when it was first seen.
    const double now = w.held ? std::min(t, w.round.t) : t;
    double longest = w.gap;
    for (const RateMark& m : w.starts)
        if (m.n > s.n) longest = std::max(longest, m.gap);
    const double dt = std::max(w.end.t - s.t, now - s.t - longest);
    *mbps = static_cast<double>(w.end.b - s.b) / 1e6 / dt;
    if (from) *from = s.t;
    return holds_quarter(w, s) ? RateLevel::full : RateLevel::short_window;
}

PhaseOutcome run_phase(bench_io::File* file, const Options& opt, bool writing, uint64_t seed,
                       Snapshot& snap, Clock::time_point t0, Progress progress) {
    PhaseShared ps;
    ps.file = file;
    ps.opt = opt;
    ps.writing = writing;
    ps.timed = opt.duration_s > 0;
    ps.seed = seed;
    ps.pattern = internal::page_pattern(seed);
    ps.blocks = static_cast<int64_t>((opt.size_bytes + opt.block_bytes - 1) / opt.block_bytes);

    const int nthreads = std::max(1, opt.threads);
    const uint64_t size = opt.size_bytes;
    std::vector<Sample>& curve = writing ? snap.write_curve : snap.read_curve;
    PhaseStats& stats = writing ? snap.write : snap.read;

    ps.active = nthreads;
    std::vector<std::thread> workers;
    workers.reserve(static_cast<size_t>(nthreads));
    for (int i = 0; i < nthreads; ++i) workers.emplace_back(worker_loop, std::ref(ps));
    Clock::time_point start;
    {
        std::unique_lock<std::mutex> lock(ps.m);
        ps.cv.wait(lock, [&] { return ps.ready == nthreads; });
        start = Clock::now();
        ps.go = true;
        ps.cv.notify_all();
    }

    RateWindow window;
    window.request = opt.block_bytes;
    window.workers = nthreads;
    double peak = 0, low = 1e300;
    bool have_peak = false, have_low = false;
    double curve_rate = -1;  // the last rate fit for the curve, < 0 while there is none
    double curve_from = 0;   // where its window began
    double last_call = 0;
    bool done = false;
    Clock::time_point next_tick = start;
    while (!done) {
        next_tick += kTick;
        {
            std::unique_lock<std::mutex> lock(ps.m);
            ps.cv.wait_until(lock, next_tick, [&ps] { return ps.active == 0; });
        }
        if (Clock::now() > next_tick) next_tick = Clock::now();
        double t = seconds_since(start);
        if (ps.timed && t >= opt.duration_s) {
            // The time is up, but the requests under way still complete and count (on a slow
            // drive several blocks' worth). The last tick waits for them, so that its bytes,
            // sample and progress are the phase's result and agree with the file size and the
            // average taken from them.
            ps.stop = true;
            std::unique_lock<std::mutex> lock(ps.m);
            ps.cv.wait(lock, [&ps] { return ps.active == 0; });
            lock.unlock();
            t = seconds_since(start);
        }
        int64_t b = ps.done.load();

        if (writing || !ps.timed)
            done = static_cast<uint64_t>(b) >= size || ps.stop;
        else
            done = ps.stop;
        if (!done) done = g_cancel;

        // Once the first worker has stopped, fewer requests are under way: the rate of the
        // drain at the end is the program's, not the drive's.
        const bool draining = ps.stop || ((writing || !ps.timed) && ps.io_idle);
        rate_tick(window, t, b);
        double rate = 0, from = 0;
        const RateLevel level = rate_now(window, t, &rate, &from);
        if (level == RateLevel::none) rate = t > 0 ? static_cast<double>(b) / 1e6 / t : 0;
        if (level != RateLevel::none && !draining) {
            curve_rate = rate;
            curve_from = from;
        }
        if (level == RateLevel::full && !draining && !done && rate > 0) {
            peak = std::max(peak, rate);
            low = std::min(low, rate);
            have_peak = have_low = true;
        }

        snap.mbps_now = rate;
        if (writing)
            snap.written_bytes = static_cast<uint64_t>(b);
        else
            snap.read_bytes = static_cast<uint64_t>(b);
        double f;
        if (ps.timed)
            f = std::min(1.0, t / opt.duration_s);
        else
            f = size == 0 ? 1.0 : static_cast<double>(b) / static_cast<double>(size);
        snap.phase_frac = f;
        snap.total_frac = writing ? 0.5 * f : 0.5 + 0.5 * f;
        snap.elapsed_s = seconds_since(t0);

        // The curve holds window rates only; its last sample, which carries the phase's end
        // in bytes and progress, keeps the rate from before the drain (or, without one, the
        // average so far).
        bool due = curve.empty() ? t >= 0.05 : t >= static_cast<double>(curve.back().t) + 0.05;
        if (done) {
            const bool fit = curve_rate >= 0;
            double r = fit ? curve_rate : (t > 0 ? static_cast<double>(b) / 1e6 / t : 0);
            curve.push_back(Sample{static_cast<float>(f), static_cast<float>(r), static_cast<float>(t),
                                   static_cast<double>(b), static_cast<float>(fit ? curve_from : 0)});
        } else if (due && level != RateLevel::none && !draining) {
            curve.push_back(Sample{static_cast<float>(f), static_cast<float>(rate), static_cast<float>(t),
                                   static_cast<double>(b), static_cast<float>(from)});
        }
        publish(snap);
        if (progress && (t - last_call >= 1.0 || done)) {
            last_call = t;
            progress(snap);
        }
    }

    for (std::thread& w : workers) w.join();
    PhaseOutcome out;
    out.ok = ps.ok;
    out.error = ps.error;
    double final_flush_s = 0;
    if (writing && out.ok && !g_cancel) {
        std::string err;
        auto t = Clock::now();
        bool synced = bench_io::sync(file, &err);
        auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - t).count();
        ps.flush_ns += ns;
        final_flush_s = static_cast<double>(ns) / 1e9;
        if (!synced) {
            out.ok = false;
            out.error = err;
        }
    }
    // The work's own time plus the final flush: this thread's wake-up and the joins are not
    // the drive's time.
    double seconds = std::chrono::duration<double>(ps.work_end - start).count() + final_flush_s;
    uint64_t bytes = static_cast<uint64_t>(ps.done.load());
    double avg = seconds > 0 ? static_cast<double>(bytes) / 1e6 / seconds : 0;
    stats.seconds = seconds;
    stats.avg_mbps = avg;
    stats.peak_mbps = have_peak ? std::max(peak, avg) : avg;
    stats.low_mbps = have_low ? std::min(low, avg) : avg;
    stats.ok = out.ok && !g_cancel;

    out.bad_pages = static_cast<uint64_t>(ps.bad.load());
    out.wrap_bytes = ps.wrap.load();
    out.bytes = bytes;
    out.flush_s = static_cast<double>(ps.flush_ns.load()) / 1e9;
    if (opt.sync_bytes != 0 && opt.threads > 1) out.flush_s /= opt.threads;  // writers flush in parallel
    return out;
}

}  // namespace internal

namespace {

using internal::PhaseOutcome;
using internal::run_phase;

// --- the run ------------------------------------------------------------------------------

Snapshot fail(Snapshot& s, const std::string& code, const std::string& detail) {
    bool cancelled = g_cancel;
    s.phase = cancelled ? kCancelled : kFailed;
    s.error_code = code;
    s.error_detail = detail;
    s.mbps_now = 0;
    if (cancelled)
        logger::info("Messung abgebrochen (Messdatei geloescht)");
    else
        logger::error("Messung: " + code + " " + detail);
    publish(s);
    return s;
}

// Removed while its lock is still held, so a cleanup never sees it unguarded; through the
// folder's descriptor, which still reaches it on a drive detached during the run. Nobody else
// removes a locked test file, so a file that is not there is a failure too.
void discard_file(bench_io::File* f, int dir, const std::string& path, int lock) {
    bench_io::close(f);
    std::string err;
    if (!bench_io::remove_in(dir, path.substr(path.rfind('/') + 1), &err))
        logger::error("Messung: Messdatei nicht entfernt: " + path + ": " + err);
    bench_io::release_lock(lock);
    call_hook(std::string());
}

// The test folder's descriptor for the length of one run.
struct Folder {
    int fd = -1;
    ~Folder() { bench_io::close_folder(fd); }
};

// The exclusive create, then the lock. A cleanup may take the file in the instant between
// the two (it cannot know it is new); then the file is made again.
bench_io::File* create_locked(const std::string& path, bool* direct, int* lock, std::string* err) {
    for (int attempt = 0; attempt < 3; ++attempt) {
        bench_io::File* f = bench_io::open_write(path, direct, err);
        if (!f) return nullptr;
        call_hook(path);
        if (bench_io::hold_lock(f, path, lock)) return f;
        bench_io::close(f);
        call_hook(std::string());
    }
    *err = bench_io::errtext("open", ENOENT);
    return nullptr;
}

Snapshot run(const Options& options, Progress progress) {
    Options o = options;
    o.block_bytes = std::max<uint64_t>(kPage, o.block_bytes / kPage * kPage);
    o.size_bytes = (o.size_bytes + o.block_bytes - 1) / o.block_bytes * o.block_bytes;
    const Clock::time_point t0 = Clock::now();
    const bool timed = o.duration_s > 0;

    Snapshot s;
    s.phase = kPrepare;
    s.file_bytes = o.size_bytes;
    s.duration_s = o.duration_s;
    publish(s);

    std::string err;
    if (!bench_io::check_folder(o.folder, &err)) return fail(s, "err.open", err);
    Folder dir;
    dir.fd = bench_io::open_folder(o.folder, &err);
    if (dir.fd < 0) return fail(s, "err.open", err);
    if (int n = clean_stale(o.folder); n > 0)
        logger::info("Messung: " + std::to_string(n) + " Reste frueherer Laeufe entfernt");

    const bool net = bench_io::cache_suspect(o.folder);
    if (net && o.sync_bytes == 0) o.sync_bytes = kNetSyncBytes;

    const uint64_t free = bench_io::free_bytes(o.folder);
    const uint64_t total = bench_io::total_bytes(o.folder);
    const uint64_t reserve = reserve_bytes(total, drives::holds_system(o.folder));
    s.drive_bytes = total;
    s.fill = o.fill && !timed;
    if (timed || s.fill) {
        uint64_t size = free > reserve ? (free - reserve) / o.block_bytes * o.block_bytes : 0;
        if (free <= reserve || size < kMinTimedFile)
            return fail(s, "err.space", mib(free) + " MiB frei, Reserve " + mib(reserve) + " MiB");
        o.size_bytes = size;
        s.file_bytes = size;
    }
    if (free < o.size_bytes + reserve)
        return fail(s, "err.space", mib(free) + " MiB frei, " + mib(o.size_bytes + reserve) +
                                        " MiB noetig (davon Reserve " + mib(reserve) + " MiB)");

    const std::string path = temp_path(o.folder, bench_io::pid());
    bool direct_write = false;
    int lock = -1;
    bench_io::File* f = create_locked(path, &direct_write, &lock, &err);
    if (!f) return fail(s, "err.open", err);
    s.direct_io = direct_write;

    std::string size_part = timed ? std::to_string(static_cast<long long>(o.duration_s)) +
                                        " s je Phase (hoechstens " + mib(o.size_bytes) + " MiB)"
                                  : mib(o.size_bytes) + (s.fill ? " MiB (ganzes Laufwerk)" : " MiB");
    std::string sync_part = net ? ", Netz/FUSE: Sync alle " + mib(o.sync_bytes) + " MiB" : "";
    logger::info("Messung: " + path + ", " + size_part + ", " + std::to_string(options.threads) +
                 " Faeden, Block " + std::to_string(o.block_bytes / 1024) + " KiB, " +
                 (direct_write ? "O_DIRECT" : "OHNE O_DIRECT") + sync_part);

    if (!timed) bench_io::preallocate(f, o.size_bytes);

    std::random_device rd;
    uint64_t first = rd(), second = rd();
    uint64_t seed = (first << 32) ^
                    static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                              t0.time_since_epoch()).count()) ^
                    second;

    s.phase = kWrite;
    publish(s);
    PhaseOutcome w = run_phase(f, o, true, seed, s, t0, progress);

    if (timed && w.ok && !g_cancel) {
        s.file_complete = w.bytes >= o.size_bytes;
        o.size_bytes = w.bytes / o.block_bytes * o.block_bytes;
        s.file_bytes = o.size_bytes;
        if (o.size_bytes == 0) {
            discard_file(f, dir.fd, path, lock);
            return fail(s, "err.write", "0 Byte geschrieben");
        }
    }
    s.write_buffered = false;
    if (s.write.seconds > 0 && w.flush_s > 0.3 * s.write.seconds) {
        s.write_buffered = true;
        logger::warn("Messung: " + std::to_string(static_cast<int>(w.flush_s * 100 / s.write.seconds)) +
                     " % der Schreibzeit im Sync — die Zwischenschicht puffert");
    }
    if (!w.ok || g_cancel) {
        discard_file(f, dir.fd, path, lock);
        bool space = w.error.find("No space") != std::string::npos ||
                     w.error.find("errno 28") != std::string::npos;
        return fail(s, space ? "err.space" : "err.write", w.error);
    }
    bench_io::close(f);

    bool direct_read = false;
    f = bench_io::open_read(path, &direct_read, &err);
    if (!f) {
        discard_file(nullptr, dir.fd, path, lock);
        return fail(s, "err.open", err);
    }
    if (!direct_read) bench_io::drop_cache(f);
    s.direct_io = direct_write && direct_read;
    s.phase = kRead;
    s.mbps_now = 0;
    publish(s);
    PhaseOutcome r = run_phase(f, o, false, seed, s, t0, progress);
    discard_file(f, dir.fd, path, lock);
    if (!r.ok || g_cancel) return fail(s, "err.read", r.error);

    s.bad_pages = r.bad_pages;
    s.wrap_bytes = r.wrap_bytes;
    s.verified = true;
    s.read_cached = s.write_buffered && s.read.avg_mbps > 2 * s.write.avg_mbps;
    if (s.read_cached) {
        s.direct_io = false;
        logger::warn("Messung: Lesen kam aus dem Zwischenspeicher der Netz-/FUSE-Schicht — Lesewert nicht verwertbar");
    }
    s.phase = kDone;
    s.total_frac = 1.0;
    s.mbps_now = 0;
    s.elapsed_s = seconds_since(t0);
    publish(s);
    char line[200];
    snprintf(line, sizeof line,
             "Messung fertig: schreiben %.1f MB/s (Spitze %.1f), lesen %.1f MB/s (Spitze %.1f), %llu falsche Seiten%s",
             s.write.avg_mbps, s.write.peak_mbps, s.read.avg_mbps, s.read.peak_mbps,
             static_cast<unsigned long long>(s.bad_pages), s.read_cached ? ", LESEN AUS DEM CACHE" : "");
    logger::info(line);
    return s;
}

}  // namespace

// --- public interface ---------------------------------------------------------------------

// The cancel flag is not cleared here: a stop signal that came before the run must still stop it.
Snapshot run_blocking(const Options& options, Progress progress) { return run(options, progress); }

bool start(const Options& options) {
    // Claimed in one step: two threads calling start at once must not both get a run.
    if (g_running.exchange(true)) return false;
    if (g_worker.t.joinable()) g_worker.t.join();
    g_cancel = false;
    {
        std::lock_guard<std::mutex> lock(g_m);
        g_snap = Snapshot();
        g_snap.phase = kPrepare;
        g_snap.file_bytes = options.size_bytes;
    }
    g_worker.t = std::thread([options] {
        run(options, nullptr);
        g_running = false;
    });
    return true;
}

bool running() { return g_running; }
void cancel() { g_cancel = true; }

void join() {
    if (g_worker.t.joinable()) g_worker.t.join();
}

bool join_within(int ms) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (g_running && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (g_running) {
        if (g_worker.t.joinable()) g_worker.t.detach();
        return false;
    }
    join();
    return true;
}

Snapshot snapshot() {
    std::lock_guard<std::mutex> lock(g_m);
    return g_snap;
}

std::string temp_path(const std::string& folder, int pid) {
    std::string f = folder;
    while (f.size() > 1 && f.back() == '/') f.pop_back();  // a backslash is part of a name
    return f + "/.Velmora-" + std::to_string(pid) + ".tmp";
}

void set_temp_hook(TempHook fn) { g_temp_hook = fn; }

uint64_t reserve_bytes(uint64_t total, bool holds_system) {
    return holds_system ? std::clamp<uint64_t>(total / 20, kGiB, 20 * kGiB) : kDataReserve;
}

uint64_t kept_bytes(const Snapshot& r) {
    return r.bad_pages != 0 && r.wrap_bytes != 0 && r.wrap_bytes < r.drive_bytes ? r.wrap_bytes : 0;
}

namespace {

// The process id in `name` when it has the shape prefix + 1 to 9 digits + suffix, else -1.
int leftover_id(const std::string& name, const std::string& prefix, const std::string& suffix) {
    if (name.size() <= prefix.size() + suffix.size()) return -1;
    if (name.compare(0, prefix.size(), prefix) != 0) return -1;
    if (name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0) return -1;
    std::string mid = name.substr(prefix.size(), name.size() - prefix.size() - suffix.size());
    if (mid.size() > 9 || !std::all_of(mid.begin(), mid.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return -1;
    return std::stoi(mid);
}

}  // namespace

int clean_stale(const std::string& folder) {
    std::vector<std::string> names;
    if (!bench_io::list_dir(folder, &names)) return 0;
    std::string dir = folder;
    while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
    int removed = 0;
    for (const std::string& name : names) {
        // Test files, and the probe files of the writability check, which a process killed at
        // the wrong moment leaves behind just the same.
        int id = leftover_id(name, ".Velmora-", ".tmp");
        if (id < 0) id = leftover_id(name, ".Velmora-probe-", "");
        if (id < 0) continue;
        const std::string path = dir + "/" + name;
        // The lock decides: a process id says nothing across pid namespaces, and a dead run's id
        // may belong to another process by now. Only where the file system keeps no locks is
        // the id all there is to go by.
        switch (bench_io::remove_unlocked(path)) {
            case bench_io::Leftover::removed: ++removed; break;
            case bench_io::Leftover::kept: break;
            case bench_io::Leftover::no_locks:
                if (id != bench_io::pid() && !bench_io::pid_alive(id) && bench_io::remove(path)) ++removed;
                break;
        }
    }
    return removed;
}

// --- analysis -----------------------------------------------------------------------------

CacheDrop detect_cache_drop(const std::vector<Sample>& c) {
    const size_t n = c.size();
    if (n < 20 || c.back().t < 1.5f) return CacheDrop();

    // The warm-up: the samples before the first whose rate window began after 0.3 s (where the
    // windows are not known, the samples before 0.3 s). A window that reaches back into it still
    // holds what a cache took in there, and as the best rate that turned a sag into a drop.
    constexpr float kWarmUp = 0.3f;
    size_t w0 = 0;
    while (w0 < n && (c[w0].from >= 0 ? c[w0].from : c[w0].t) < kWarmUp) ++w0;

    std::vector<double> avg(n);
    size_t j0 = 0;
    double sum = 0;
    for (size_t i = 0; i < n; ++i) {
        sum += c[i].mbps;
        // The warm-up stays out of the smoothing too: a burst there would raise the best rate
        // after all, turn a mild sag into a drop, or start a candidate that the warm-up rules
        // then reject, which ends the scan and hides a real drop later on.
        while (c[i].t - c[j0].t > 0.5f || (i >= w0 && j0 < w0)) sum -= c[j0++].mbps;
        avg[i] = sum / static_cast<double>(i - j0 + 1);
    }

    double max = 0;
    for (size_t i = w0; i < n; ++i) {
        double g = 0.6 * max;
        if (avg[i] >= g) {
            max = std::max(max, avg[i]);
            continue;
        }
        double after_sum = 0;
        size_t h = 0, o = 0;
        for (size_t m = i; m < n; ++m) {
            after_sum += c[m].mbps;
            if (c[m].t - c[i].t <= 1.0f) {
                ++h;
                if (avg[m] < g) ++o;
            }
        }
        if (c.back().t - c[i].t < 0.8f) continue;
        double after = after_sum / static_cast<double>(n - i);
        if (after > 0.65 * max) continue;
        if (0.8 * static_cast<double>(h) > static_cast<double>(o)) continue;

        size_t k = i;
        while (k > w0 && c[k - 1].mbps < g) --k;
        if (k == 0) return CacheDrop();
        double before = 0;
        size_t count = 0;
        for (size_t m = w0; m < k; ++m) {
            before += c[m].mbps;
            ++count;
        }
        if (count < 4) return CacheDrop();
        CacheDrop d;
        d.found = true;
        d.at_frac = c[k].frac;
        d.at_s = c[k].t;
        d.at_bytes = c[k].bytes;
        d.before_mbps = before / static_cast<double>(count);
        d.after_mbps = after;
        return d;
    }
    return CacheDrop();
}

double nice_ceiling(double x) {
    static const double kSteps[] = {1, 1.5, 2, 2.5, 3, 4, 5, 6, 8};
    if (!(x > 10)) return std::isnan(x) ? x : 10;
    double d = 10;
    for (int decade = 0; decade < 12; ++decade, d *= 10) {
        for (double m : kSteps)
            if (m * d >= x) return m * d;
    }
    return x;
}

}  // namespace bench
