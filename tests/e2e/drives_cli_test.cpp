// `velmora --drives` as a whole process: the block layout of its output on this machine, real
// mounts (loop-mounted ext4, read-only, tmpfs) that appear or stay out as they should, and a FUSE
// mount whose server stopped answering.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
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
    tu::Proc p = drives_cmd();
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
    ASSERT_EQ(mkdir((img.dir + "/zz").c_str(), 0700), 0);  // after lost+found in name order
    tu::Proc p = drives_cmd();
    std::vector<std::string> b = block_of(p.out, img.dir);
    ASSERT_EQ(b.size(), 2u) << p.out;
    EXPECT_EQ(b[1], "    Testordner: " + img.dir + "/zz");
}

TEST(DrivesCli, DriveWithoutWritableFolder) {
    tu::LoopExt4 img(32);
    if (!img.ok) GTEST_SKIP() << img.why;
    ASSERT_EQ(rmdir((img.dir + "/lost+found").c_str()), 0);
    tu::Proc p = drives_cmd();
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
