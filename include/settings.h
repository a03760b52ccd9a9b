// Everything the program remembers between runs — language, appearance, window geometry, the
// chosen drive, folder, test size or duration, meter scale and the history of finished tests —
// in one record, its line-oriented text form, and the sealed file with backup and recovery.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <string>
#include <vector>

namespace settings {

// Meter scale tops in MB/s, in the order the settings page offers them.
inline constexpr int kScaleMax[] = {20000, 50000, 100000, 200000, 500000, 1000000};
// Test durations per phase in seconds; `dur_sel` is a 1-based index into this table.
inline constexpr int kDurations[] = {5,   10,  15,  30,  60,  120, 180, 240, 300, 360,
                                     420, 480, 540, 600, 660, 720, 780, 840, 900, 960};
static_assert(std::size(kScaleMax) == 6);
static_assert(std::size(kDurations) == 20);

// The size step after 16 GiB: all free space but the reserve, as a counterfeit drive is found.
inline constexpr int32_t kFillStep = 17;

inline constexpr size_t kMaxHistory = 50;
inline constexpr size_t kCurvePoints = 48;

struct HistoryEntry {
    int64_t time = 0;          // seconds since the epoch when the test finished
    std::string drive;         // display label, plus " (" mount point ")" when that differs
    std::string folder;        // the test folder used
    int32_t size_mib = 0;
    float write_avg = 0;       // MB/s
    float read_avg = 0;
    float write_max = 0;
    float read_max = 0;
    bool direct_io = false;    // the page cache was bypassed
    int64_t bad_blocks = 0;    // blocks read back wrong
    int32_t duration_min = 0;  // chosen duration in whole minutes, 0 for a test by size
    int32_t duration_s = 0;    // chosen duration in seconds, 0 for a test by size
    // Stored in keys of their own beside the entry's line, which earlier versions read alone
    // and whose ten fields they check; a file without them gives the defaults.
    float write_low = 0;       // MB/s
    float read_low = 0;
    bool cache_drop = false;   // the drive's write cache filled up during the test
    double cache_at_bytes = 0;
    float cache_before = 0;    // MB/s before and after it filled
    float cache_after = 0;
    bool read_cached = false;  // the read rate came from a layer's cache
    std::vector<float> write_curve, read_curve;  // MB/s at up to kCurvePoints even steps of each phase
    uint64_t kept_bytes = 0;   // what a drive that wraps around really keeps, 0 = no such finding
    uint64_t drive_bytes = 0;  // the size the drive reported
    bool whole_drive = false;  // the test file took all free space but the reserve

    bool operator==(const HistoryEntry&) const = default;
};

struct Settings {
    std::string language = "auto";  // a language code, or "auto" (also when empty)
    std::string theme = "light";    // anything but "light" means dark
    int32_t win_x = -1;             // -1: the system places the window
    int32_t win_y = -1;
    int32_t win_w = 0;              // 0: unset
    int32_t win_h = 0;
    bool win_max = false;
    std::string drive;              // mount point of the chosen drive; empty = none
    std::string custom_dir;         // folder chosen by the user; empty = the drive's own
    int32_t size_mult = 1;          // test size in GiB, 1..16, or kFillStep
    int32_t test_mode = 0;          // 0 = by size, 1 = by time
    int32_t dur_sel = 2;            // 1-based index into kDurations
    int32_t scale_max = 20000;      // one of kScaleMax
    std::vector<HistoryEntry> history;  // newest first, at most kMaxHistory

    bool operator==(const Settings&) const = default;
};

// Puts a copy of the entry in front and drops what lies beyond the 50th entry.
void add_history(Settings* s, const HistoryEntry& e);
inline void add_history(Settings& s, const HistoryEntry& e) { add_history(&s, e); }

// Path of "settings.dat" in the configuration folder; ".tmp", ".bak" and ".manipuliert" are
// this path with the suffix appended.
std::string file_path();

// Writes the record atomically, keeping the previous file as ".bak". False (and an error in the
// log) when the new file is not in place.
bool save(const Settings& s);

// The stored record, else the backup's (a damaged file is moved aside as ".manipuliert"), else
// the defaults. Never fails.
Settings load();

// The steps below are the module's own; they are declared here for the tests and the fuzzer.

// The text form: one "key=value" line each, in a fixed order, numbers with a decimal point.
std::string serialize(const Settings& s);
// Reads the text form on top of the record's values. Any text gives a valid record.
void deserialize(const std::string& text, Settings* s);
// value when it is at most max_len bytes and holds no control byte (below 0x20, 0x7F), else fallback.
std::string plain_or(const std::string& value, size_t max_len, const std::string& fallback);
// value when it is at most 4096 bytes and holds no control byte, else "".
std::string path_or_empty(const std::string& value);
// 0 loaded, 1 missing or empty, 2 damaged (too large, unreadable or not genuine).
int read_sealed(const std::string& path, Settings* s);

}  // namespace settings

// The records are used throughout the program by their plain names.
using settings::HistoryEntry;
using settings::Settings;
