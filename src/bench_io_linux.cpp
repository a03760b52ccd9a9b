#include "bench_io.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <linux/futex.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

namespace bench_io {

std::string errtext(const char* call, int err) {
    return std::string(call) + ": " + strerror(err) + " (errno " + std::to_string(err) + ")";
}

namespace {

void set_err(std::string* err, const std::string& text) {
    if (err) *err = text;
}

bool same_file(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// Linux answers EINVAL when a file system cannot do direct I/O; any other error is real.
File* open_with_fallback(const std::string& path, int flags, bool* direct_out, std::string* err) {
    int fd = ::open(path.c_str(), flags | O_DIRECT, 0600);
    bool direct = true;
    if (fd < 0 && errno == EINVAL) {
        fd = ::open(path.c_str(), flags, 0600);
        direct = false;
        // Some file systems (ramfs, older tmpfs) refuse O_DIRECT only after the exclusive create
        // has made the file. It did not exist before (no EEXIST the first time), so it is ours:
        // open it as it is, provided it is still the empty file just created.
        if (fd < 0 && errno == EEXIST && (flags & O_EXCL)) {
            fd = ::open(path.c_str(), (flags & ~(O_CREAT | O_EXCL)) | O_NOFOLLOW);
            struct stat st {};
            if (fd >= 0 && (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size != 0)) {
                ::close(fd);
                fd = -1;
                errno = EEXIST;
            }
        }
    }
    if (fd < 0) {
        set_err(err, errtext("open", errno));
        return nullptr;
    }
    if (direct_out) *direct_out = direct;
    File* f = new File;
    f->fd = fd;
    return f;
}

}  // namespace

File* open_write(const std::string& path, bool* direct_out, std::string* err) {
    return open_with_fallback(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, direct_out, err);
}

File* open_read(const std::string& path, bool* direct_out, std::string* err) {
    return open_with_fallback(path, O_RDONLY | O_CLOEXEC, direct_out, err);
}

void close(File* f) {
    if (!f) return;
    if (f->fd >= 0) ::close(f->fd);
    delete f;
}

void preallocate(File* f, uint64_t size) {
    if (f) (void)fallocate(f->fd, 0, 0, static_cast<off_t>(size));
}

bool write_at(File* f, const void* src, size_t len, uint64_t offset, std::string* err) {
    const char* p = static_cast<const char*>(src);
    size_t done = 0;
    while (done < len) {
        ssize_t n = pwrite(f->fd, p + done, len - done, static_cast<off_t>(offset + done));
        if (n < 0) {
            if (errno == EINTR) continue;
            set_err(err, errtext("pwrite", errno));
            return false;
        }
        if (n == 0) {
            set_err(err, "pwrite: 0 Byte geschrieben");
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

bool read_at(File* f, void* dst, size_t len, uint64_t offset, std::string* err) {
    char* p = static_cast<char*>(dst);
    size_t done = 0;
    while (done < len) {
        ssize_t n = pread(f->fd, p + done, len - done, static_cast<off_t>(offset + done));
        if (n < 0) {
            if (errno == EINTR) continue;
            set_err(err, errtext("pread", errno));
            return false;
        }
        if (n == 0) {
            set_err(err, "pread: Datei endet zu frueh");
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

bool sync(File* f, std::string* err) {
    if (fdatasync(f->fd) != 0) {
        set_err(err, errtext("fdatasync", errno));
        return false;
    }
    return true;
}

void drop_cache(File* f) {
    if (f) (void)posix_fadvise(f->fd, 0, 0, POSIX_FADV_DONTNEED);
}

bool remove(const std::string& path) { return ::unlink(path.c_str()) == 0 || errno == ENOENT; }

int open_folder(const std::string& folder, std::string* err) {
    int fd = ::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) set_err(err, errtext("open", errno));
    return fd;
}

void close_folder(int dir_fd) {
    if (dir_fd >= 0) ::close(dir_fd);
}

bool remove_in(int dir_fd, const std::string& name, std::string* err) {
    if (::unlinkat(dir_fd, name.c_str(), 0) == 0) return true;
    set_err(err, errtext("unlinkat", errno));
    return false;
}

bool cache_suspect(const std::string& folder) {
    struct statfs st {};
    if (statfs(folder.c_str(), &st) != 0) return false;
    switch (static_cast<uint32_t>(st.f_type)) {
        case 0x65735546u:  // FUSE
        case 0xFE534D42u:  // SMB2
        case 0xFF534D42u:  // CIFS
        case 0x00C36400u:  // Ceph
        case 0x01021997u:  // 9P
        case 0x00006969u:  // NFS
            return true;
        default:
            return false;
    }
}

uint64_t free_bytes(const std::string& path) {
    struct statvfs st {};
    if (statvfs(path.c_str(), &st) != 0) return 0;
    return static_cast<uint64_t>(st.f_bavail) * st.f_frsize;
}

uint64_t total_bytes(const std::string& path) {
    struct statvfs st {};
    if (statvfs(path.c_str(), &st) != 0) return 0;
    return static_cast<uint64_t>(st.f_blocks) * st.f_frsize;
}

void* alloc_aligned(size_t size) {
    void* p = nullptr;
    // A large buffer in huge pages: a direct request then pins a few pages instead of one per
    // 4 KiB, which on a fast drive is a good part of the cost of a request.
    const size_t huge = 2u << 20;
    const bool big = size >= huge;
    if (posix_memalign(&p, big ? huge : 4096, size) != 0) return nullptr;
    if (big) (void)madvise(p, size, MADV_HUGEPAGE);
    return p;
}

void free_aligned(void* p) { free(p); }

void precise_sleeps() { (void)prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL); }

int64_t monotonic_ns() {
    struct timespec t {};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
}

// A lock-free std::atomic<int> is the int itself, which is what a futex takes.
static_assert(sizeof(std::atomic<int>) == sizeof(int) && std::atomic<int>::is_always_lock_free);

void wait_word(std::atomic<int>* word, int expected, int64_t deadline_ns) {
    struct timespec t {static_cast<time_t>(deadline_ns / 1000000000), static_cast<long>(deadline_ns % 1000000000)};
    // FUTEX_WAIT_BITSET takes an absolute CLOCK_MONOTONIC deadline.
    (void)syscall(SYS_futex, reinterpret_cast<int*>(word), FUTEX_WAIT_BITSET | FUTEX_PRIVATE_FLAG, expected,
                  deadline_ns != 0 ? &t : nullptr, nullptr, FUTEX_BITSET_MATCH_ANY);
}

void wake_word(std::atomic<int>* word) {
    (void)syscall(SYS_futex, reinterpret_cast<int*>(word), FUTEX_WAKE | FUTEX_PRIVATE_FLAG, 1, nullptr, nullptr, 0);
}

int pid() { return static_cast<int>(getpid()); }

bool pid_alive(int id) {
    if (id <= 0) return false;
    if (kill(id, 0) == 0) return true;
    return errno == EPERM;
}

bool list_dir(const std::string& folder, std::vector<std::string>* out) {
    DIR* d = opendir(folder.c_str());
    if (!d) return false;
    while (struct dirent* e = readdir(d)) out->emplace_back(e->d_name);
    closedir(d);
    return true;
}

bool check_folder(const std::string& folder, std::string* err) {
    // O_PATH: a folder the user may write into but not list (a drop box) is still fine.
    int fd = ::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        set_err(err, errtext("open", errno));
        return false;
    }
    struct statvfs st {};
    bool ok = fstatvfs(fd, &st) == 0;
    if (!ok) set_err(err, errtext("statvfs", errno));
    // A file system without blocks (proc, sysfs) would only ever be reported as full; whether a
    // file can be made there at all is the truer answer. Some FUSE file systems report no blocks
    // and take files, so try rather than refuse.
    if (ok && st.f_blocks == 0) {
        std::string probe = ".Velmora-probe-" + std::to_string(getpid());
        int p = openat(fd, probe.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (p < 0) {
            ok = false;
            set_err(err, errtext("open", errno));
        } else {
            ::close(p);
            unlinkat(fd, probe.c_str(), 0);
        }
    }
    ::close(fd);
    return ok;
}

bool hold_lock(const File* f, const std::string& path, int* lock_fd) {
    *lock_fd = -1;
    // O_NONBLOCK: should something else stand at the path now, a FIFO must not hang the run.
    int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return errno != ENOENT && errno != ELOOP;
    int r;
    // Blocks only while a cleanup holds the exclusive lock, for the moment it takes to remove.
    while ((r = flock(fd, LOCK_SH)) != 0 && errno == EINTR) {
    }
    if (r != 0) {
        ::close(fd);
        return true;
    }
    struct stat mine {}, locked {}, now {};
    if (fstat(f->fd, &mine) != 0 || fstat(fd, &locked) != 0 || lstat(path.c_str(), &now) != 0 ||
        !same_file(mine, locked) || !same_file(mine, now)) {
        ::close(fd);
        return false;
    }
    *lock_fd = fd;
    return true;
}

void release_lock(int lock_fd) {
    if (lock_fd >= 0) ::close(lock_fd);
}

Leftover remove_unlocked(const std::string& path) {
    // Opened for writing: where locks are byte-range locks underneath (NFS), an exclusive one
    // needs a descriptor open for writing.
    int fd = ::open(path.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return errno == ENOENT ? Leftover::removed : Leftover::kept;
    Leftover out = Leftover::kept;
    if (flock(fd, LOCK_EX | LOCK_NB) == 0) {
        // Under the lock the name stays with this file: no new one can be made while it exists,
        // and every other remover needs the lock too.
        struct stat locked {}, now {};
        if (fstat(fd, &locked) == 0 && lstat(path.c_str(), &now) == 0) {
            if (same_file(locked, now) && ::unlink(path.c_str()) == 0) out = Leftover::removed;
        } else if (errno == ENOENT) {
            out = Leftover::removed;
        }
    } else if (errno != EWOULDBLOCK) {
        out = Leftover::no_locks;
    }
    ::close(fd);
    return out;
}

}  // namespace bench_io
