// What the "Cache umgangen" line of --bench says on real file systems: whatever the kernel and
// the file system really did, never a guess.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <sys/mount.h>
#include <unistd.h>

#include "test_util.h"

namespace {

// A folder bind-mounted onto a fresh folder; unmounted on destruction.
struct BindMount {
    std::string dir, why;
    bool ok = false;
    tu::TempDir point{"velmora-bind"};
    explicit BindMount(const std::string& from) {
        if (mount(from.c_str(), point.path.c_str(), nullptr, MS_BIND, nullptr) != 0) {
            why = std::string("bind mount: ") + strerror(errno);
            return;
        }
        dir = point.path;
        ok = true;
    }
    ~BindMount() {
        if (ok) umount2(point.path.c_str(), MNT_DETACH);
    }
};

}  // namespace

// Serial: on FUSE the writers flush every 8 MiB, and under the load of other tests a starved
// FUSE daemon makes those flushes look like a buffering layer, which can take the bypass back.
TEST(SerialCacheBypass, LineOnRealFileSystems) {
    if (!tu::is_root()) GTEST_SKIP() << "needs root to mount tmpfs, ext4 on a loop device, FUSE and a bind mount";
    tu::Tmpfs tmpfs(1200);
    ASSERT_TRUE(tmpfs.ok) << tmpfs.why;
    // The image lives in memory, so that nothing below the loop device caches. On a disk of a
    // virtual machine the host caches the disk itself: a small run's final flush there takes
    // more than 30 % of the write time and the reads come back from the host's cache, which the
    // engine rightly reports as buffered and cached ("NEIN").
    tu::Tmpfs image(1500);
    ASSERT_TRUE(image.ok) << image.why;
    tu::LoopExt4 ext4(1400, false, image.dir);
    ASSERT_TRUE(ext4.ok) << ext4.why;
    ASSERT_EQ(mkdir((ext4.dir + "/sub").c_str(), 0777), 0);
    BindMount bind(ext4.dir + "/sub");
    ASSERT_TRUE(bind.ok) << bind.why;
    tu::Tmpfs fuse_backing_a(1200), fuse_backing_b(1200);
    ASSERT_TRUE(fuse_backing_a.ok && fuse_backing_b.ok);
    tu::FuseFs fuse_refusing(fuse_backing_a.dir, {"--refuse-direct"});
    tu::FuseFs fuse_direct(fuse_backing_b.dir, {});
    if (!fuse_refusing.ok || !fuse_direct.ok)
        GTEST_SKIP() << "needs the FUSE fixture: " << fuse_refusing.why << fuse_direct.why;

    std::string probe_err;
    const char* tmpfs_says = tu::kernel_allows_direct(tmpfs.dir, &probe_err) ? "ja" : "NEIN";
    EXPECT_EQ(probe_err, "");
    struct Row {
        const char* fs;
        std::string dir;
        const char* says;
    } rows[] = {
        {"tmpfs (as this kernel decides)",    tmpfs.dir,       tmpfs_says},
        {"ext4 on a loop device",             ext4.dir,        "ja"},
        {"FUSE refusing O_DIRECT",            fuse_refusing.dir, "NEIN"},
        // O_DIRECT is in force, and the layer underneath is memory: flushes are quick, so the
        // writes are not found buffered and nothing takes the bypass back.
        {"FUSE accepting O_DIRECT, on tmpfs", fuse_direct.dir, "ja"},
        {"bind mount of an ext4 folder",      bind.dir,        "ja"},
    };
    // 128 MiB, not less: a local file system's final flush (a journal commit) is a few
    // milliseconds, and against a write phase of a few milliseconds that looks like a buffering
    // layer, which takes the bypass back when the read is then much faster.
    for (const Row& r : rows) {
        tu::Proc p = tu::run({tu::bin(), "--bench", r.dir, "--size", "128", "--threads", "2"}, {}, 120);
        EXPECT_EQ(p.code, 0) << r.fs << "\n" << p.out << p.err;
        // Whether the flushes also looked buffered (a suffix) is a matter of timing, not of the bypass.
        std::string want = std::string("\nCache umgangen: ") + r.says + ", falsche Seiten: 0";
        EXPECT_NE(p.out.find(want), std::string::npos) << r.fs << ": want" << want << p.out;
        printf("%-36s %s\n", r.fs, r.says);
    }
}
