/*
 * Tests the bench_io layer against real file systems: opening with and without O_DIRECT, aligned
 * buffers, positioned reads and writes, removal, locking, directory listing and free space. Data
 * mostly takes one path: open_write creates a file, write_at fills it from an alloc_aligned
 * buffer, and open_read with read_at gets it back. Failures come back as a null handle or false
 * plus a text that is compared word for word, so a change of wording breaks these tests. Cases
 * that need root or a mount of their own skip themselves when they cannot have it.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "bench_io.h"
#include "test_util.h"

TEST(BenchIo, ErrorTextCarriesCallMessageAndErrno) {
    EXPECT_EQ(bench_io::errtext("pwrite", ENOSPC), "pwrite: No space left on device (errno 28)");
    EXPECT_EQ(bench_io::errtext("open", EEXIST), "open: File exists (errno 17)");
}

TEST(BenchIo, OpenFallsBackWithoutDirectOnlyWhereTheKernelRefusesIt) {
    // Exactly one of the two pointers is set, and it keeps its mount alive as long as the vector.
    // The pointers make a Case move-only, hence push_back instead of an initializer list, which
    // would have to copy.
    struct Case {
        const char* what;
        std::unique_ptr<tu::Tmpfs> tmpfs;
        std::unique_ptr<tu::LoopExt4> ext4;
    };
    std::vector<Case> cases;
    cases.push_back({"ramfs", std::make_unique<tu::Tmpfs>(0, "ramfs"), nullptr});
    cases.push_back({"tmpfs", std::make_unique<tu::Tmpfs>(64), nullptr});
    cases.push_back({"ext4", nullptr, std::make_unique<tu::LoopExt4>(64)});
    if (!tu::is_root()) GTEST_SKIP() << "needs root to mount ramfs, tmpfs and a loop-mounted ext4";
    for (Case& c : cases) {
        bool ok = c.tmpfs ? c.tmpfs->ok : c.ext4->ok;
        std::string dir = c.tmpfs ? c.tmpfs->dir : c.ext4->dir;
        ASSERT_TRUE(ok) << c.what << ": " << (c.tmpfs ? c.tmpfs->why : c.ext4->why);
        std::string probe_err;
        // The expectation comes from a separate probe of the same folder, since whether tmpfs
        // takes O_DIRECT depends on the running kernel. ramfs and ext4 have fixed answers, so a
        // probe that gave the same answer everywhere would fail on one of them.
        bool expect = tu::kernel_allows_direct(dir, &probe_err);
        EXPECT_EQ(probe_err, "") << "probe open failed";
        if (std::string(c.what) == "ramfs") {
            EXPECT_FALSE(expect) << "ramfs has no direct I/O";
        }
        if (std::string(c.what) == "ext4") {
            EXPECT_TRUE(expect) << "ext4 supports direct I/O";
        }

        std::string path = dir + "/f";
        // Starts as the opposite of the expected answer, so an open that leaves the flag alone is
        // caught: on ext4 it goes in false and must come out true.
        bool direct = !expect;
        std::string err;
        bench_io::File* f = bench_io::open_write(path, &direct, &err);
        ASSERT_NE(f, nullptr) << c.what << ": " << err;
        EXPECT_EQ(direct, expect) << c.what;
        void* buf = bench_io::alloc_aligned(8192);
        ASSERT_NE(buf, nullptr);
        memset(buf, 0x5a, 8192);
        EXPECT_TRUE(bench_io::write_at(f, buf, 8192, 0, &err)) << err;
        EXPECT_TRUE(bench_io::sync(f, &err)) << err;
        bench_io::close(f);

        // The write open has set the flag to the right answer, so it is turned wrong again for the
        // read open.
        direct = !expect;
        f = bench_io::open_read(path, &direct, &err);
        ASSERT_NE(f, nullptr) << err;
        EXPECT_EQ(direct, expect) << c.what;
        // Wipes the pattern left from the write; otherwise a read that delivered nothing would
        // still find 0x5a in the last byte.
        memset(buf, 0, 8192);
        EXPECT_TRUE(bench_io::read_at(f, buf, 8192, 0, &err)) << err;
        EXPECT_EQ(static_cast<unsigned char*>(buf)[8191], 0x5a);
        bench_io::drop_cache(f);
        bench_io::close(f);
        bench_io::free_aligned(buf);

        // The fallback must never take over a file that was there before.
        err.clear();
        EXPECT_EQ(bench_io::open_write(path, &direct, &err), nullptr) << c.what;
        EXPECT_EQ(err, "open: File exists (errno 17)") << c.what;
        // The full 8192 bytes show that the refused open did not truncate the file either.
        EXPECT_EQ(tu::read_file(path).size(), 8192u) << c.what;
    }
}

TEST(BenchIo, OpenWriteRefusesAnExistingFileAndKeepsIt) {
    tu::TempDir d;
    std::string path = d.path + "/f";
    ASSERT_TRUE(tu::write_file(path, "keep"));
    bool direct = true;
    std::string err;
    EXPECT_EQ(bench_io::open_write(path, &direct, &err), nullptr);
    EXPECT_EQ(err, "open: File exists (errno 17)");
    EXPECT_EQ(tu::read_file(path), "keep");

    err.clear();
    EXPECT_EQ(bench_io::open_read(d.path + "/missing", nullptr, &err), nullptr);
    EXPECT_EQ(err, "open: No such file or directory (errno 2)");
    // Null handles must be accepted as no-ops; the test passes if these calls simply return.
    bench_io::close(nullptr);
    bench_io::preallocate(nullptr, 4096);
    bench_io::drop_cache(nullptr);
}

TEST(BenchIo, UnalignedDirectWriteFailsWithEinval) {
    tu::LoopExt4 ext4(64);
    if (!ext4.ok) GTEST_SKIP() << "no O_DIRECT file system to test on: " << ext4.why;
    bool direct = false;
    std::string err;
    bench_io::File* f = bench_io::open_write(ext4.dir + "/f", &direct, &err);
    ASSERT_NE(f, nullptr) << err;
    // Without a direct handle the test would prove nothing, because a buffered write of 1000 bytes
    // is perfectly valid.
    ASSERT_TRUE(direct);
    void* buf = bench_io::alloc_aligned(8192);
    // Buffer and offset are aligned, so the length of 1000, no multiple of a sector, is the only
    // reason for the refusal.
    EXPECT_FALSE(bench_io::write_at(f, buf, 1000, 0, &err));
    EXPECT_EQ(err, "pwrite: Invalid argument (errno 22)");
    bench_io::free_aligned(buf);
    bench_io::close(f);
}

namespace {

// kB of huge pages in the mapping that holds `p`, from /proc/self/smaps; -1 if not found.
long huge_kb_at(const void* p) {
    const std::string smaps = tu::read_file("/proc/self/smaps");
    const auto at = reinterpret_cast<uintptr_t>(p);
    // smaps gives each mapping a line with its address range, followed by lines of attributes.
    // This flag carries the answer from the range line to the attribute lines below it.
    bool inside = false;
    size_t pos = 0;
    while (pos < smaps.size()) {
        size_t end = smaps.find('\n', pos);
        if (end == std::string::npos) end = smaps.size();
        const std::string line = smaps.substr(pos, end - pos);
        pos = end + 1;
        unsigned long lo = 0, hi = 0;
        // Attribute lines cannot pass for a range: "AnonHugePages" yields the hex digit A, then
        // fails at the dash, so sscanf returns 1 and the flag stays. The upper address is
        // exclusive.
        if (sscanf(line.c_str(), "%lx-%lx ", &lo, &hi) == 2) inside = lo <= at && at < hi;  // a mapping's first line
        long kb = 0;
        // The figure covers the whole mapping, which may be larger than the buffer at `p`.
        if (inside && sscanf(line.c_str(), "AnonHugePages: %ld kB", &kb) == 1) return kb;
    }
    return -1;
}

}  // namespace

TEST(BenchIo, LargeBuffersLieInHugePages) {
    // A direct request pins every page of its buffer; in 4 KiB pages a 4 MiB request pins 1024
    // of them, which on a fast drive costs a good part of its speed.
    const std::string thp = tu::read_file("/sys/kernel/mm/transparent_hugepage/enabled");
    // The kernel lists all modes and puts the active one in brackets, as in "always [madvise]
    // never".
    if (thp.find("[madvise]") == std::string::npos)
        GTEST_SKIP() << "needs transparent huge pages in madvise mode (without it there are none to ask for, "
                        "with always every buffer gets them anyway): " << thp;
    const size_t block = 4u << 20;
    void* buf = bench_io::alloc_aligned(block);
    ASSERT_NE(buf, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(buf) % 4096, 0u);
    // Memory gets its pages on first touch, so without this write the mapping would show no huge
    // pages at all.
    memset(buf, 1, block);
    // 2048 kB is one huge page of 2 MiB. A 4 MiB buffer can hold two, but one is enough to pass;
    // the -1 for a mapping not found fails here too.
    EXPECT_GE(huge_kb_at(buf), 2048) << "a 4 MiB buffer in 4 KiB pages";
    bench_io::free_aligned(buf);

    void* small = bench_io::alloc_aligned(8192);  // below 2 MiB: plain pages, aligned all the same
    ASSERT_NE(small, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(small) % 4096, 0u);
    bench_io::free_aligned(small);
}

TEST(BenchIo, ShortFileAndZeroLength) {
    // One whole page, so that the read stays aligned for O_DIRECT up to the end of the file.
    tu::TempDir d;
    std::string path = d.path + "/short";
    ASSERT_TRUE(tu::write_file(path, std::string(4096, 'a')));
    bench_io::File* f = bench_io::open_read(path, nullptr, nullptr);
    ASSERT_NE(f, nullptr);
    void* buf = bench_io::alloc_aligned(8192);
    std::string err;
    // The file holds 4096 of the 8192 bytes asked for. Reaching the end is no system error, so the
    // expected text carries no errno.
    EXPECT_FALSE(bench_io::read_at(f, buf, 8192, 0, &err));
    EXPECT_EQ(err, "pread: Datei endet zu frueh");
    EXPECT_TRUE(bench_io::read_at(f, buf, 0, 0, nullptr));
    EXPECT_FALSE(bench_io::read_at(f, buf, 8192, 0, nullptr));  // no error text wanted
    // The handle stays usable after a failed read, and a request that ends exactly at the end of
    // the file succeeds.
    EXPECT_TRUE(bench_io::read_at(f, buf, 4096, 0, nullptr));
    bench_io::free_aligned(buf);
    bench_io::close(f);
}

TEST(BenchIo, RemoveMissingIsFineUndeletableIsNot) {
    tu::TempDir d;
    EXPECT_TRUE(bench_io::remove(d.path + "/never-existed"));
    std::string path = d.path + "/f";
    ASSERT_TRUE(tu::write_file(path, "x"));
    EXPECT_TRUE(bench_io::remove(path));
    EXPECT_FALSE(tu::exists(path));

    // Root may delete in any folder, so a read-only mount stands in for "no write permission".
    if (tu::is_root()) {
        tu::Tmpfs t(8);
        ASSERT_TRUE(t.ok) << t.why;
        ASSERT_TRUE(tu::write_file(t.dir + "/f", "x"));
        // The file has to be written before this remount, since afterwards nothing in the mount
        // can be created or deleted.
        ASSERT_EQ(mount("none", t.dir.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr), 0) << strerror(errno);
        EXPECT_FALSE(bench_io::remove(t.dir + "/f"));
    } else {
        ASSERT_TRUE(tu::write_file(path, "x"));
        // Deleting needs write permission on the folder, not on the file, so the folder is what
        // loses it. It is given back below so that the folder can be emptied again.
        chmod(d.path.c_str(), 0500);
        EXPECT_FALSE(bench_io::remove(path));
        chmod(d.path.c_str(), 0700);
    }
}

TEST(BenchIo, PidAlive) {
    // To kill(), 0 means the caller's process group and -1 every process it may signal, so passing
    // them on could report a process that does not exist.
    EXPECT_FALSE(bench_io::pid_alive(0));
    EXPECT_FALSE(bench_io::pid_alive(-1));
    EXPECT_TRUE(bench_io::pid_alive(bench_io::pid()));
    EXPECT_EQ(bench_io::pid(), getpid());

    pid_t dead = fork();
    if (dead == 0) _exit(0);
    // Reaping matters: a child that has ended but was not waited for still answers the null signal
    // and would look alive.
    waitpid(dead, nullptr, 0);
    EXPECT_FALSE(bench_io::pid_alive(dead));

    // A process of another user answers EPERM to the null signal and still counts as alive.
    if (!tu::is_root()) GTEST_SKIP() << "needs root to act as another user";
    pid_t child = fork();
    if (child == 0) {
        if (setuid(65534) != 0) _exit(2);
        // Expectations in the forked child would not reach the parent, so the exit code carries
        // the result: 0 for right answers, 1 for a wrong one, 2 if the user could not be changed.
        // The dead id is asked again to tell "no permission" from "no such process".
        _exit(bench_io::pid_alive(1) && !bench_io::pid_alive(dead) ? 0 : 1);
    }
    int st = 0;
    waitpid(child, &st, 0);
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << "status " << st;
}

TEST(BenchIo, ListDir) {
    tu::TempDir d;
    ASSERT_TRUE(tu::write_file(d.path + "/a", ""));
    // The entry put in beforehand shows that list_dir appends. Sorting follows because a directory
    // has no guaranteed order.
    std::vector<std::string> out{"kept"};
    ASSERT_TRUE(bench_io::list_dir(d.path, &out));
    std::sort(out.begin(), out.end());
    EXPECT_EQ(out, (std::vector<std::string>{".", "..", "a", "kept"}));

    std::vector<std::string> untouched{"x"};
    EXPECT_FALSE(bench_io::list_dir(d.path + "/missing", &untouched));
    EXPECT_EQ(untouched, std::vector<std::string>{"x"});
}

TEST(BenchIo, SpaceAndFileSystemKind) {
    // Failure shows as 0 bytes, which a caller cannot tell from a full file system.
    EXPECT_EQ(bench_io::free_bytes("/does/not/exist"), 0u);
    EXPECT_EQ(bench_io::total_bytes("/does/not/exist"), 0u);
    EXPECT_FALSE(bench_io::cache_suspect("/does/not/exist"));
    tu::Tmpfs t(64);
    if (!t.ok) GTEST_SKIP() << t.why;
    EXPECT_EQ(bench_io::total_bytes(t.dir), 64u << 20);
    // A fresh tmpfs is empty, so free and total are the same 64 MiB, 67108864 bytes.
    EXPECT_EQ(bench_io::free_bytes(t.dir), 64u << 20);
    EXPECT_FALSE(bench_io::cache_suspect(t.dir));
}

// The lock is taken just after the exclusive create; a cleanup may have taken the new file in
// between, and then the lock must not be taken on whatever stands at the path now.
TEST(BenchIo, HoldLockOnlyOnTheFileJustCreated) {
    tu::TempDir d;
    const std::string path = d.path + "/.Velmora-1.tmp";
    // `meanwhile` plays the cleanup that gets in between creating and locking; `held` says whether
    // the lock may still be taken after it.
    struct { const char* what; void (*meanwhile)(const std::string&); bool held; } cases[] = {
        {"untouched",      [](const std::string&) {},                                                 true},
        {"removed",        [](const std::string& p) { unlink(p.c_str()); },                           false},
        {"replaced",       [](const std::string& p) { unlink(p.c_str()); tu::write_file(p, "x"); },   false},
        {"made a symlink", [](const std::string& p) { unlink(p.c_str()); symlink("/dev/null", p.c_str()); }, false},
    };
    for (const auto& c : cases) {
        std::string err;
        bench_io::File* f = bench_io::open_write(path, nullptr, &err);
        ASSERT_NE(f, nullptr) << err;
        c.meanwhile(path);
        // -2 is no descriptor, so a hold_lock that reports success without storing one fails the
        // check for >= 0.
        int lock = -2;
        EXPECT_EQ(bench_io::hold_lock(f, path, &lock), c.held) << c.what;
        if (c.held) {
            EXPECT_GE(lock, 0) << c.what;
            // The lock counts even against a removal asked for by the same process.
            EXPECT_EQ(bench_io::remove_unlocked(path), bench_io::Leftover::kept) << "a held file stays";
            EXPECT_TRUE(tu::exists(path));
        }
        // Also runs in the cases where no lock was taken, so release_lock has to cope with
        // whatever hold_lock left in the variable.
        bench_io::release_lock(lock);
        bench_io::close(f);
        if (c.held) {
            EXPECT_EQ(bench_io::remove_unlocked(path), bench_io::Leftover::removed) << "free once released";
        }
        // Clears away the replacement file or symlink, because open_write in the next round
        // refuses a path that exists. In the other cases nothing is left, and the result is
        // ignored.
        unlink(path.c_str());
    }
    EXPECT_EQ(bench_io::remove_unlocked(path), bench_io::Leftover::removed) << "a file already gone counts";
}
