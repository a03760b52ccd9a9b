// The measurement engine: one run writes a test file whose every 4096-byte page carries its
// offset and a per-run seed, reads it back verifying every byte, deletes it, and reports rates,
// curves and findings. Runs on the caller's thread (run_blocking) or on one background thread
// (start/running/cancel/join/snapshot); other threads only ever see whole published copies.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace bench {

struct Options {
    std::string folder;
    uint64_t size_bytes = 0;
    int32_t threads = 1;
    uint64_t block_bytes = 0;
    uint64_t sync_bytes = 0;   // per-writer flush interval, 0 = none
    double duration_s = 0;     // > 0: time mode, seconds per phase
    bool fill = false;         // size mode: the file takes all free space but the reserve
};

enum Phase : int32_t {
    kIdle = 0,
    kPrepare = 1,
    kWrite = 2,
    kRead = 3,
    kDone = 4,
    kFailed = 5,
    kCancelled = 6,
};

struct Sample {
    float frac = 0;
    float mbps = 0;
    float t = 0;
    double bytes = 0;
    float from = -1;  // where the window of mbps began (s); -1 where it is not known
};

struct PhaseStats {
    bool ok = false;
    double avg_mbps = 0;
    double peak_mbps = 0;
    double low_mbps = 0;
    double seconds = 0;
};

struct Snapshot {
    int32_t phase = kIdle;
    double phase_frac = 0;
    double total_frac = 0;
    double mbps_now = 0;
    double elapsed_s = 0;
    PhaseStats write;
    PhaseStats read;
    std::vector<Sample> write_curve;
    std::vector<Sample> read_curve;
    bool direct_io = true;
    bool write_buffered = false;
    bool read_cached = false;
    bool verified = false;
    uint64_t bad_pages = 0;
    std::string error_detail;
    std::string error_code;
    uint64_t file_bytes = 0;
    uint64_t written_bytes = 0;
    uint64_t read_bytes = 0;
    double duration_s = 0;
    bool file_complete = false;
    bool fill = false;          // the test file took all free space but the reserve
    uint64_t drive_bytes = 0;   // the size the folder's file system reports, 0 when unknown
    // The smallest distance between where a wrong page was read and the place its stamp names,
    // for pages that are whole pages of this run written elsewhere; 0 when none. A drive that
    // wraps around (keeps less than it reports) shows its real capacity here.
    uint64_t wrap_bytes = 0;
};

struct CacheDrop {
    bool found = false;
    float at_frac = 0;
    float at_s = 0;
    double at_bytes = 0;
    double before_mbps = 0;
    double after_mbps = 0;
};

using Progress = void (*)(const Snapshot&);
using TempHook = void (*)(const std::string&);

// Synchronous run on the calling thread; must not overlap a background run.
Snapshot run_blocking(const Options& options, Progress progress);

// Background run control. start() refuses (false) while a run is running.
bool start(const Options& options);
bool running();
void cancel();
void join();
// Waits at most ms for the background run to end and joins it. When it has not ended (stuck on
// a drive that stopped answering) the thread is let go instead, so that the process can end
// without it, and the answer is false.
bool join_within(int ms);
Snapshot snapshot();

std::string temp_path(const std::string& folder, int pid);
void set_temp_hook(TempHook fn);
// What a test leaves free on a file system of `total` bytes: on one that holds the system
// (drives::holds_system) a twentieth, 1 to 20 GiB; elsewhere only room for its metadata.
uint64_t reserve_bytes(uint64_t total, bool holds_system);
constexpr uint64_t kDataReserve = 64ull << 20;
// What a finished run's wrong pages show a drive really keeps: the wrap distance when the drive
// wraps around below the size it reports, else 0 (no wrap, or the reported size unknown).
uint64_t kept_bytes(const Snapshot& r);

// Deletes test files of runs whose process no longer exists; returns how many.
int clean_stale(const std::string& folder);

CacheDrop detect_cache_drop(const std::vector<Sample>& curve);
double nice_ceiling(double x);

}  // namespace bench
