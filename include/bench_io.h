// The thin operating-system layer under the measurement engine: the test file opened with the
// page cache bypassed where the file system allows it, whole-block positional I/O, flushing,
// space queries and process ids. No state; safe to call from several threads at once.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace bench_io {

struct File {
    int fd = -1;
};

// call + ": " + strerror(err) + " (errno " + err + ")"
std::string errtext(const char* call, int err);

// Exclusive create (0600) with O_DIRECT; retried once without it when the file system refuses
// O_DIRECT with EINVAL. *direct_out tells which form is in force.
File* open_write(const std::string& path, bool* direct_out, std::string* err);
File* open_read(const std::string& path, bool* direct_out, std::string* err);
void close(File* f);
void preallocate(File* f, uint64_t size);
bool write_at(File* f, const void* src, size_t len, uint64_t offset, std::string* err);
bool read_at(File* f, void* dst, size_t len, uint64_t offset, std::string* err);
bool sync(File* f, std::string* err);
void drop_cache(File* f);
bool remove(const std::string& path);
// A run's test folder, held open (O_PATH) from the start: a name in it stays reachable through
// the descriptor when the drive is detached meanwhile (a lazy unmount of a pulled stick).
int open_folder(const std::string& folder, std::string* err);
void close_folder(int dir_fd);
// unlinkat of name in the folder; false with the error text, a missing file included.
bool remove_in(int dir_fd, const std::string& name, std::string* err);

// True on network and FUSE file systems, whose client side may buffer behind O_DIRECT.
bool cache_suspect(const std::string& folder);
uint64_t free_bytes(const std::string& path);
uint64_t total_bytes(const std::string& path);

// 4096-aligned; from 2 MiB up in huge pages where the kernel has them.
void* alloc_aligned(size_t size);
void free_aligned(void* p);

// The calling thread's timed sleeps end within a microsecond of their time rather than the
// default 50 µs later: for a thread that wakes just ahead of an event it must not miss.
void precise_sleeps();
// CLOCK_MONOTONIC in nanoseconds, the clock of wait_word's deadline.
int64_t monotonic_ns();
// Sleeps while *word holds `expected`, until wake_word or the monotonic time `deadline_ns`
// (0: none); it may also return early for no reason, so the caller checks again.
void wait_word(std::atomic<int>* word, int expected, int64_t deadline_ns);
void wake_word(std::atomic<int>* word);

int pid();
bool pid_alive(int pid);
bool list_dir(const std::string& folder, std::vector<std::string>* out);

// A folder a run can work in: it opens as a folder, its file system answers statvfs, and a file
// system that reports no blocks at all lets a file be made there. Otherwise false with the
// failing call's error text.
bool check_folder(const std::string& folder, std::string* err);

// Test-file locks. A run holds a shared lock on its test file, through a descriptor of its
// own, from just after the exclusive create until the file is removed; the leftover cleanup
// removes a file only while it holds the exclusive lock. Such locks belong to the file, so they
// are seen across pid namespaces, and the kernel drops them when the holder dies.
//
// hold_lock: false when `path` no longer names the file `f` created (a cleanup took it in the
// instant before the lock), so the caller creates it anew. *lock_fd is -1 on a file system
// that keeps no locks.
bool hold_lock(const File* f, const std::string& path, int* lock_fd);
void release_lock(int lock_fd);

enum class Leftover { removed, kept, no_locks };
// Removes `path` under its exclusive lock. `kept` when someone holds the lock or the file cannot
// be opened or removed; `no_locks` when the file system cannot say (nothing is removed then).
Leftover remove_unlocked(const std::string& path);

}  // namespace bench_io
