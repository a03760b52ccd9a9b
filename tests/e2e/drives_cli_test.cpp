// `velmora --drives` as a whole process: the block layout of its output on this machine, real
// mounts (loop-mounted ext4, read-only, tmpfs) that appear or stay out as they should, and a FUSE
// mount whose server stopped answering.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include "test_util.h"

namespace {

std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    size_t b = 0;
    while (b < text.size()) {
        size_t e = text.find('\n', b);
        if (e == std::string::npos) e = text.size();
        out.push_back(text.substr(b, e - b));
        b = e + 1;
    }
    return out;
}

tu::Proc drives_cmd() { return tu::run({tu::bin(), "--drives"}, {}, 30); }

// The two lines printed for the drive mounted at `mount_point`, or empty.
std::vector<std::string> block_of(const std::string& out, const std::string& mount_point) {
    std::vector<std::string> l = lines(out);
    for (size_t i = 0; i + 1 < l.size(); i += 2)
        if (l[i].compare(0, mount_point.size() + 1, mount_point + " ") == 0) return {l[i], l[i + 1]};
    return {};
}

std::string expected_first_line(const std::string& mount_point, const std::string& device) {
    struct statvfs sv {};
    if (statvfs(mount_point.c_str(), &sv) != 0) return "statvfs failed";
    double total = static_cast<double>(sv.f_frsize) * sv.f_blocks / 1e9;
    double free = static_cast<double>(sv.f_frsize) * sv.f_bavail / 1e9;
    char buf[512];
    // A loop device has no name rule: its rotational flag alone decides ("HDD" or unknown).
    std::string rot = tu::read_file("/sys/block/" + device.substr(device.rfind('/') + 1) + "/queue/rotational");
    const char* kind = rot.compare(0, 1, "1") == 0 ? "HDD" : "?";
    // Without a model the device stands in the model column.
    snprintf(buf, sizeof buf, "%-28s %-6s %-8s %8.1f / %8.1f GB frei  %s", mount_point.c_str(), kind, "ext4",
             free, total, device.c_str());
    return buf;
}

// To root every folder is writable; what a user is offered is asked as an unprivileged one.
constexpr const char* kUid = "65534";
std::vector<std::string> as_user(std::vector<std::string> argv) {
    argv.insert(argv.begin(), {"setpriv", std::string("--reuid=") + kUid, std::string("--regid=") + kUid,
                               "--clear-groups", "--"});
    return argv;
}
const std::vector<std::string> kUserEnv = {"HOME=/nonexistent", "USER=velmora-stick-user"};
tu::Proc drives_as_user() { return tu::run(as_user({tu::bin(), "--drives"}), kUserEnv, 30); }

// A FAT image (vfat in the kernel, or exFAT through FUSE where the kernel lacks vfat) on a free
// loop device, mounted as a desktop mounts a stick: every file the user's (uid=, gid=). Torn
// down even when the test fails.
struct LoopFat {
    tu::TempDir t{"velmora-fat"};
    std::string dir = t.path + "/mnt", device, why;
    bool ok = false, mounted = false;
    explicit LoopFat(bool exfat) {
        if (!tu::is_root()) { why = "needs root for a loop device"; return; }
        const char* mkfs = exfat ? "mkfs.exfat" : "mkfs.vfat";
        if (!tu::on_path(mkfs)) { why = std::string("no ") + mkfs + (exfat ? " (exfatprogs)" : " (dosfstools)"); return; }
        if (exfat && !tu::on_path("mount.exfat-fuse")) { why = "no mount.exfat-fuse (exfat-fuse)"; return; }
        if (!exfat && tu::sh("grep -qw vfat /proc/filesystems") != 0) { why = "no vfat in this kernel"; return; }
        const std::string img = t.path + "/img";
        if (tu::sh("truncate -s 128M '" + img + "' && " + mkfs + " '" + img + "' >/dev/null 2>&1 && mkdir '" + dir +
                   "' && losetup -f --show '" + img + "' > '" + t.path + "/dev'") != 0) {
            why = std::string(mkfs) + " or losetup -f failed";
            return;
        }
        device = tu::read_file(t.path + "/dev");
        while (!device.empty() && device.back() == '\n') device.pop_back();
        const std::string opts = std::string("uid=") + kUid + ",gid=" + kUid + ",umask=0022";
        if (tu::sh((exfat ? "mount.exfat-fuse" : "mount -t vfat") + std::string(" -o ") + opts + " '" + device +
                   "' '" + dir + "'") != 0) {
            why = "mount failed";
            return;
        }
        mounted = true;
        chmod(t.path.c_str(), 0755);
        ok = true;
    }
    ~LoopFat() {
        if (mounted) umount2(dir.c_str(), MNT_DETACH);
        if (!device.empty()) tu::sh("PATH=/usr/sbin:/sbin:/usr/bin:/bin losetup -d '" + device + "' 2>/dev/null");
    }
};

// A fresh stick or disk whose top folder is the user's: that top is the test folder, also
// when nothing else is there or all else is root's, and a test as that user runs there.
void check_top_folder_is_used(const std::string& dir, bool with_folders) {
    SCOPED_TRACE(with_folders ? "with folders" : "empty");
    // On FAT every folder is the mount's uid's; on ext4 these stay root's.
    if (with_folders) {
        ASSERT_EQ(tu::sh("mkdir -m 0755 '" + dir + "/Photos' '" + dir + "/backup'"), 0);
    }
    tu::Proc p = drives_as_user();
    ASSERT_EQ(p.code, 0) << p.err;
    std::vector<std::string> b = block_of(p.out, dir);
    ASSERT_EQ(b.size(), 2u) << p.out;
    EXPECT_EQ(b[1], "    Testordner: " + dir);
    tu::Proc run = tu::run(as_user({tu::bin(), "--bench", dir, "--size", "16"}), kUserEnv, 60);
    EXPECT_EQ(run.code, 0) << run.out << run.err;
    EXPECT_FALSE(tu::has_velmora_file(dir));
}

}  // namespace

TEST(DrivesCli, BlocksOfTwoLinesHomeFirst) {
    tu::Proc p = drives_cmd();
    ASSERT_EQ(p.code, 0) << p.err;
    EXPECT_EQ(p.err, "");
    ASSERT_TRUE(p.out.empty() || p.out.back() == '\n');
    std::vector<std::string> l = lines(p.out);
    ASSERT_EQ(l.size() % 2, 0u) << p.out;
    int homes = 0;
    for (size_t i = 0; i < l.size(); i += 2) {
        EXPECT_NE(l[i].find(" GB frei  "), std::string::npos) << l[i];
        EXPECT_EQ(l[i + 1].compare(0, 16, "    Testordner: "), 0) << l[i + 1];
        EXPECT_GT(l[i + 1].size(), 16u);
        bool home = l[i].size() >= 8 && l[i].compare(l[i].size() - 8, 8, "  [Home]") == 0;
        if (home) {
            ++homes;
            EXPECT_EQ(i, 0u) << "the home drive comes first";
        }
    }
    EXPECT_LE(homes, 1);
}

TEST(DrivesCli, LoopMountedExt4IsListed) {
    tu::LoopExt4 img(400);  // big enough for sizes above 0.0 GB
    if (!img.ok) GTEST_SKIP() << img.why;
    ASSERT_EQ(chmod(img.dir.c_str(), 0755), 0);  // root's, as mkfs leaves it
    tu::Proc p = drives_as_user();
    ASSERT_EQ(p.code, 0) << p.err;
    std::vector<std::string> b = block_of(p.out, img.dir);
    ASSERT_EQ(b.size(), 2u) << p.out;
    EXPECT_EQ(b[0], expected_first_line(img.dir, img.device));
    EXPECT_EQ(b[0].find(" 0.0 /"), std::string::npos) << b[0];
    // The fresh file system's only top-level folder is fsck's lost+found, never a test folder.
    EXPECT_EQ(b[1], "    Testordner: (keiner beschreibbar)");
}

TEST(DrivesCli, LostAndFoundIsPassedOver) {
    tu::LoopExt4 img(32);
    if (!img.ok) GTEST_SKIP() << img.why;
    ASSERT_EQ(chmod(img.dir.c_str(), 0755), 0);
    ASSERT_EQ(mkdir((img.dir + "/zz").c_str(), 0700), 0);  // after lost+found in name order
    ASSERT_EQ(chown((img.dir + "/zz").c_str(), 65534, 65534), 0);
    tu::Proc p = drives_as_user();
    std::vector<std::string> b = block_of(p.out, img.dir);
    ASSERT_EQ(b.size(), 2u) << p.out;
    EXPECT_EQ(b[1], "    Testordner: " + img.dir + "/zz");
}

TEST(DrivesCli, DriveWithoutWritableFolder) {
    tu::LoopExt4 img(32);
    if (!img.ok) GTEST_SKIP() << img.why;
    ASSERT_EQ(rmdir((img.dir + "/lost+found").c_str()), 0);
    ASSERT_EQ(chmod(img.dir.c_str(), 0755), 0);
    tu::Proc p = drives_as_user();
    std::vector<std::string> b = block_of(p.out, img.dir);
    ASSERT_EQ(b.size(), 2u) << p.out;
    EXPECT_EQ(b[1], "    Testordner: (keiner beschreibbar)");
}

TEST(DrivesCli, OwnFolderPreferred) {
    tu::LoopExt4 img(32);
    if (!img.ok) GTEST_SKIP() << img.why;
    ASSERT_EQ(mkdir((img.dir + "/.Velmora-velmoratester").c_str(), 0700), 0);
    tu::Proc p = tu::run({tu::bin(), "--drives"}, {"USER=velmoratester"}, 30);
    std::vector<std::string> b = block_of(p.out, img.dir);
    ASSERT_EQ(b.size(), 2u) << p.out;
    EXPECT_EQ(b[1], "    Testordner: " + img.dir + "/.Velmora-velmoratester");
}

TEST(DrivesCli, TopFolderOfTheUsersExt4) {
    for (bool with_folders : {false, true}) {
        tu::LoopExt4 img(128);  // ext4 keeps 5 % for root: the user sees only the rest free
        if (!img.ok) GTEST_SKIP() << img.why;
        ASSERT_EQ(chmod(img.dir.c_str(), 0755), 0);
        ASSERT_EQ(chown(img.dir.c_str(), 65534, 65534), 0);  // as after chown by its owner
        if (!with_folders) {
            ASSERT_EQ(rmdir((img.dir + "/lost+found").c_str()), 0);
        }
        check_top_folder_is_used(img.dir, with_folders);
    }
}

TEST(DrivesCli, TopFolderOfTheUsersVfat) {
    for (bool with_folders : {false, true}) {
        LoopFat fat(false);
        if (!fat.ok) GTEST_SKIP() << fat.why;
        check_top_folder_is_used(fat.dir, with_folders);
    }
}

TEST(DrivesCli, TopFolderOfTheUsersExfat) {
    for (bool with_folders : {false, true}) {
        LoopFat fat(true);
        if (!fat.ok) GTEST_SKIP() << fat.why;
        check_top_folder_is_used(fat.dir, with_folders);
    }
}

TEST(DrivesCli, ReadOnlyAndTmpfsAreLeftOut) {
    tu::LoopExt4 ro(32, true);
    if (!ro.ok) GTEST_SKIP() << ro.why;
    tu::Tmpfs fs(8);
    if (!fs.ok) GTEST_SKIP() << fs.why;
    tu::Proc p = drives_cmd();
    ASSERT_EQ(p.code, 0) << p.err;
    EXPECT_TRUE(block_of(p.out, ro.dir).empty()) << p.out;
    EXPECT_TRUE(block_of(p.out, fs.dir).empty()) << p.out;
    EXPECT_EQ(p.out.find(ro.device), std::string::npos) << p.out;
}

TEST(SerialDrivesCli, DeadFuseMountCostsOneWait) {
    tu::TempDir backing;
    struct Case { const char* kind; std::vector<std::string> args; };
    const Case kCases[] = {
        {"network share",      {"-o", "subtype=sshfs"}},
        {"re-exported folder", {"-o", "fsname=" + backing.path}},
    };
    for (const Case& c : kCases) {
        tu::FuseFs fs(backing.path, c.args);
        if (!fs.ok) GTEST_SKIP() << fs.why;
        ASSERT_EQ(block_of(drives_cmd().out, fs.dir).size(), 2u) << c.kind << ": listed while it answers";
        ASSERT_TRUE(fs.stop());
        // In a sanitizer build, the leak check at exit stops every thread first; a worker stuck
        // on the dead mount waits in the kernel where it cannot be stopped, so that check would
        // wait for ever. The process itself ends at once.
        const char* asan = getenv("ASAN_OPTIONS");
        auto t0 = std::chrono::steady_clock::now();
        tu::Proc p = tu::run({tu::bin(), "--drives"},
                             {"ASAN_OPTIONS=" + std::string(asan ? asan : "") + ":detect_leaks=0"}, 30);
        double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        EXPECT_EQ(p.code, 0) << c.kind << ": " << p.err;
        EXPECT_LT(s, 2.5) << c.kind;
        // Left out, or listed without what it did not tell.
        std::vector<std::string> b = block_of(p.out, fs.dir);
        if (!b.empty()) {
            EXPECT_EQ(b[1], "    Testordner: (keiner beschreibbar)") << c.kind;
        }
    }
}
