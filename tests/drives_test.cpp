// Mount table parsing, ownership, eligibility, automount wake-up and the sysfs description of
// block devices, run on text tables and on the captured sysfs tree in fixtures/sysfs.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <sstream>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include "drives.h"
#include "env_scope.h"
#include "test_util.h"

using drives::Kind;
using drives::Mount;

namespace {

// VELMORA_SOURCE_DIR has to expand to a string that names the source tree, so that the fixtures
// are found through it and not through the folder the tests are started in.
const std::string kFixtures = std::string(VELMORA_SOURCE_DIR) + "/tests/fixtures";

// Fills the text fields and sets the root to "/", as for a mount of a whole file system. The id
// and the device number are not set here, so a test that compares by them assigns both itself, as
// ReportsAndHolder does.
Mount mnt(const std::string& mp, const std::string& fs, const std::string& source = "/dev/sda1",
          const std::string& options = "rw,relatime") {
    Mount m;
    m.mount_point = mp;
    m.fs_type = fs;
    m.source = source;
    m.options = options;
    m.root = "/";
    return m;
}

}  // namespace

// An escape is a backslash and three octal digits, so \040 is 4 * 8 = 32, a blank. The backslashes
// are doubled here for the C++ literal; the function sees one. Whatever is not a complete escape
// has to come back unchanged.
TEST(DrivesMountTable, UnescapeOctal) {
    struct Case { const char* in; std::string out; };
    const Case kCases[] = {
        {"/media/a\\040b",   "/media/a b"},
        {"/x\\011y",         "/x\ty"},
        {"/x\\012y",         "/x\ny"},
        {"/x\\134y",         "/x\\y"},
        {"\\040\\040",       "  "},
        {"/x\\04",           "/x\\04"},   // fewer than three characters after the backslash
        {"/x\\a12",          "/x\\a12"},  // not a digit
        {"/x\\",             "/x\\"},
        {"/plain",           "/plain"},
    };
    for (const Case& c : kCases) EXPECT_EQ(drives::unescape(c.in), c.out) << c.in;
}

// A mountinfo line has a varying number of optional fields between the mount options and the "-",
// so the separator must be searched for, from index 6 on. The file system type and the source are
// then counted from the separator: in the second row it stands at index 8, after master:1 and
// shared:2.
TEST(DrivesMountTable, ParseLines) {
    struct Case {
        const char* line;
        bool kept;
        const char* mount_point;
        const char* fs_type;
        const char* source;
        const char* options;
    };
    // The expected options are the mount's own, field index 5, and not those after the source: the
    // second row wants "rw,noatime", not "rw,errors=continue". In the third row "\0401" shows that
    // an escape takes exactly three digits: it gives a blank followed by "1".
    const Case kCases[] = {
        {"28 1 254:0 / / rw,relatime - ext4 /dev/vda rw",                       true,  "/", "ext4", "/dev/vda", "rw,relatime"},
        {"36 35 98:0 /mnt1 /mnt2 rw,noatime master:1 shared:2 - ext3 /dev/root rw,errors=continue",
                                                                                true,  "/mnt2", "ext3", "/dev/root", "rw,noatime"},
        {"40 28 8:1 / /media/USB\\040Stick rw - vfat /dev/sdb\\0401 rw",        true,  "/media/USB Stick", "vfat", "/dev/sdb 1", "rw"},
        {"41 28 0:50 / /mnt/nas rw shared:7 - nfs4 nas:/export\\011x rw",       true,  "/mnt/nas", "nfs4", "nas:/export\tx", "rw"},
        {"\t42  28 8:2 /  /data   rw\t-  xfs /dev/sdc1 rw  ",                   true,  "/data", "xfs", "/dev/sdc1", "rw"},
        {"43 28 8:3 / /x - ext4 /dev/sdd rw",                                   false, "", "", "", ""},  // "-" at index 5
        {"44 28 8:3 - /x rw ext4 /dev/sdd rw",                                  false, "", "", "", ""},  // "-" at index 3 only
        {"45 28 8:3 / /x rw shared:1 ext4 /dev/sdd rw",                         false, "", "", "", ""},  // no separator
        {"46 28 8:3 / /x rw - ext4",                                            false, "", "", "", ""},  // no source
        {"47 28 8:3 / /x rw",                                                   false, "", "", "", ""},  // too short
        {"",                                                                    false, "", "", "", ""},
    };
    for (const Case& c : kCases) {
        std::vector<Mount> m = drives::parse_mounts(c.line);
        // The assertion ends the test on a wrong count, because the checks below read m[0], which
        // an empty list does not have.
        ASSERT_EQ(m.size(), c.kept ? 1u : 0u) << c.line;
        if (!c.kept) continue;
        EXPECT_EQ(m[0].mount_point, c.mount_point) << c.line;
        EXPECT_EQ(m[0].fs_type, c.fs_type) << c.line;
        EXPECT_EQ(m[0].source, c.source) << c.line;
        EXPECT_EQ(m[0].options, c.options) << c.line;
    }
}

// Covers the numeric fields and the root. A line is dropped as a whole when its id is not a
// number, when the device has no minor part ("8"), or when text follows the minor ("8:1x"). The
// root is unescaped like the mount point.
TEST(DrivesMountTable, ParseIdDeviceAndRoot) {
    struct Case { const char* line; bool kept; uint64_t id; unsigned major, minor; const char* root; };
    // The minor 1048575 is 2^20 - 1, the largest that Linux's 20-bit minor can hold, so a parser
    // that cut the minor to 8 or 16 bits would fail on that row.
    const Case kCases[] = {
        {"28 1 254:0 / / rw - ext4 /dev/vda rw",                              true,  28, 254, 0,       "/"},
        {"36 35 98:0 /mnt1 /mnt2 rw master:1 - ext3 /dev/root rw",           true,  36, 98,  0,       "/mnt1"},
        {"48 28 0:41 /home /srv/h rw - btrfs /dev/loop0 rw,subvol=/home",    true,  48, 0,   41,      "/home"},
        {"49 28 259:1048575 /a\\040b /x rw - ext4 /dev/x rw",                true,  49, 259, 1048575, "/a b"},
        {"x 28 8:1 / /x rw - ext4 /dev/x rw",                                 false, 0,  0,   0,       ""},
        {"50 28 8 / /x rw - ext4 /dev/x rw",                                  false, 0,  0,   0,       ""},
        {"51 28 8:1x / /x rw - ext4 /dev/x rw",                               false, 0,  0,   0,       ""},
    };
    for (const Case& c : kCases) {
        std::vector<Mount> m = drives::parse_mounts(c.line);
        ASSERT_EQ(m.size(), c.kept ? 1u : 0u) << c.line;
        if (!c.kept) continue;
        EXPECT_EQ(m[0].id, c.id) << c.line;
        // Compared through makedev because dev_t does not keep the major and minor as two plain
        // neighbouring numbers; the minor's bits are split.
        EXPECT_EQ(m[0].dev, makedev(c.major, c.minor)) << c.line;
        EXPECT_EQ(m[0].root, c.root) << c.line;
    }
}

// Checks how a place found on the live system is matched with a table entry. reports() answers for
// one mount, holder() searches the table by mount id and path, and owner(), shown for contrast,
// goes by the path text alone.
TEST(DrivesMountTable, ReportsAndHolder) {
    Mount root = mnt("/", "ext4", "/dev/vda");
    root.id = 1;
    root.dev = makedev(254, 0);
    Mount disk = mnt("/a/b/c", "ext4", "/dev/loop0");
    disk.id = 40;
    disk.dev = makedev(7, 0);
    Mount over = mnt("/a/b", "tmpfs", "none");  // a later mount on a parent folder hides disk
    over.id = 41;
    over.dev = makedev(0, 60);
    Mount sub = mnt("/home", "btrfs", "/dev/vdb");
    sub.id = 48;
    sub.dev = makedev(0, 41);  // stat reports 0:43 there: a device of the subvolume's own
    using drives::Place;
    struct Case { const Mount* m; Place place; bool reports; };
    // Each Place is a flag for a known mount id, the id, and the device. With the flag set the id
    // alone decides: 41 against disk's 40 fails although both devices are 7:0, while 48 matches
    // sub although 0:43 differs from 0:41. Without it the devices are compared, except on btrfs,
    // where a difference proves nothing.
    const Case kCases[] = {
        {&disk, {true,  40, makedev(7, 0)},  true},
        {&disk, {true,  41, makedev(7, 0)},  false},  // same device, another mount of it
        {&disk, {false, 0,  makedev(7, 0)},  true},   // no mount id: the device decides
        {&disk, {false, 0,  makedev(0, 60)}, false},
        {&sub,  {true,  48, makedev(0, 43)}, true},
        {&sub,  {true,  47, makedev(0, 41)}, false},
        {&sub,  {false, 0,  makedev(0, 43)}, true},   // btrfs without mount id: cannot be told
    };
    for (const Case& c : kCases)
        EXPECT_EQ(drives::reports(*c.m, c.place), c.reports) << c.m->mount_point << " " << c.place.mount_id;

    // The order is that of the table, and the results below are indexes into it. The tmpfs on /a/b
    // comes last and covers /a/b/c, yet owner() still picks index 1, since /a/b/c is the longest
    // mount point that matches the text.
    const std::vector<Mount> mounts = {root, disk, over};
    EXPECT_EQ(drives::owner(mounts, "/a/b/c/data"), 1);  // by the text alone
    struct Where { uint64_t id; int holder; };
    // The id corrects what the text suggests: 41 gives the covering tmpfs at index 2, 40 the
    // hidden disk at 1, and 1 the root at 0. Id 99 is not in the table, so there is no holder.
    const Where kWhere[] = {{41, 2}, {40, 1}, {1, 0}, {99, -1}};
    for (const Where& w : kWhere)
        EXPECT_EQ(drives::holder(mounts, "/a/b/c/data", Place{true, w.id, 0}), w.holder) << w.id;
    // Mount 41 is in the table, but /etc does not lie below its mount point /a/b. A matching id is
    // therefore not enough; the path has to fit as well.
    EXPECT_EQ(drives::holder(mounts, "/etc", Place{true, 41, 0}), -1);  // not below the tmpfs
}

// Both mounts on /home must survive, in table order, because owner() lets the later of two entries
// on one mount point win. Sorting or merging duplicates here would break that rule. A broken line
// in the middle is left out without ending the reading.
TEST(DrivesMountTable, ParseKeepsTableOrderAndSkipsBrokenLines) {
    std::string text =
        "1 0 8:1 / / rw - ext4 /dev/sda1 rw\n"
        "broken line\n"
        "2 1 8:2 / /home rw - btrfs /dev/sda2 rw\n"
        "3 1 8:3 / /home rw - ext4 /dev/sdb1 rw";  // no final newline
    std::vector<Mount> m = drives::parse_mounts(text);
    ASSERT_EQ(m.size(), 3u);
    EXPECT_EQ(m[0].source, "/dev/sda1");
    EXPECT_EQ(m[1].source, "/dev/sda2");
    EXPECT_EQ(m[2].source, "/dev/sdb1");
}

TEST(DrivesMountTable, ReadsMountinfoBelowRoot) {
    tu::TempDir t;
    EnvScope env;
    // Puts the temporary folder in front of the system paths, so that /proc/self/mountinfo is read
    // from below it and not from the running machine.
    env.root(t.path);
    EXPECT_TRUE(drives::read_mounts_once().empty());  // no file: empty list
    ASSERT_EQ(tu::sh("mkdir -p '" + t.path + "/proc/self'"), 0);
    ASSERT_TRUE(tu::write_file(t.path + "/proc/self/mountinfo",
                               "1 0 8:1 / / rw - ext4 /dev/sda1 rw\n2 1 8:2 / /srv rw - xfs /dev/sdb1 rw\n"));
    std::vector<Mount> m = drives::read_mounts();
    ASSERT_EQ(m.size(), 2u);
    EXPECT_EQ(m[1].mount_point, "/srv");
}

// The owner is the mount with the longest mount point that contains the path, compared by whole
// path components: /mnt/disk2 belongs to "/", not to /mnt/disk. Between equal mount points the
// later one wins, so /mnt/disk gives 3 and not 1. Relative and empty paths have no owner and give
// -1.
TEST(DrivesMountTable, Owner) {
    const std::vector<Mount> mounts = {
        mnt("/", "ext4", "/dev/sda1"),         // 0
        mnt("/mnt/disk", "ext4", "/dev/sdb1"), // 1
        mnt("/home", "btrfs", "/dev/sda1"),    // 2
        mnt("/mnt/disk", "xfs", "/dev/sdc1"),  // 3, stacked over 1
    };
    struct Case { const char* path; int owner; };
    const Case kCases[] = {
        {"/",              0},
        {"/etc/passwd",    0},
        {"/mnt/disk",      3},
        {"/mnt/disk/a/b",  3},
        {"/mnt/disk2",     0},
        {"/mnt/dis",       0},
        {"/home",          2},
        {"/homes",         0},
        {"/home/alice",    2},
        {"relative/path", -1},
        {"",              -1},
    };
    for (const Case& c : kCases) EXPECT_EQ(drives::owner(mounts, c.path), c.owner) << c.path;

    // Without a root mount nothing outside the other mounts has an owner.
    const std::vector<Mount> no_root = {mnt("/data", "ext4")};
    EXPECT_EQ(drives::owner(no_root, "/etc"), -1);
    EXPECT_EQ(drives::owner(no_root, "/data/x"), 0);
    EXPECT_EQ(drives::owner({}, "/"), -1);
}

// A network mount is told by its type alone, and the type must match fully enough that "nfsd" is
// not taken for NFS. A folder-backed FUSE mount needs both a fitting type and a source that begins
// with "/": mergerfs on "pool" fails on the source, gvfsd-fuse on "/x" fails on the type.
TEST(DrivesMountTable, Classification) {
    struct Case { const char* fs; const char* source; bool network; bool dir_fuse; };
    const Case kCases[] = {
        {"nfs",           "nas:/x",     true,  false},
        {"nfs4",          "nas:/x",     true,  false},
        {"cifs",          "//nas/x",    true,  false},
        {"smb3",          "//nas/x",    true,  false},
        {"fuse.sshfs",    "me@host:/",  true,  false},
        {"9p",            "hostshare",  true,  false},
        {"fuse.mergerfs", "/mnt/a:/mnt/b", false, true},
        {"fuse.bindfs",   "/srv/x",     false, true},
        {"fuse",          "/srv/x",     false, true},
        {"fuse.mergerfs", "pool",       false, false},   // not a folder
        {"fuse.bindfs",   "",           false, false},
        {"fuse.gvfsd-fuse", "/x",       false, false},
        {"nfsd",          "nfsd",       false, false},
        {"ext4",          "/dev/sda1",  false, false},
    };
    for (const Case& c : kCases) {
        EXPECT_EQ(drives::is_network(c.fs), c.network) << c.fs;
        EXPECT_EQ(drives::is_dir_fuse(mnt("/m", c.fs, c.source)), c.dir_fuse) << c.fs << " " << c.source;
    }
}

// A mount must pass on its options, its path and its type together. "ro" counts only as a whole
// item of the comma list, in whatever position, so "errors=remount-ro" and "rootcontext=ro" pass.
// Paths are compared by component: /boot and /boot/efi are refused while /bootstrap is accepted,
// and /run/media is an exception among the folders below /run.
TEST(DrivesMountTable, Eligibility) {
    struct Case { const char* mp; const char* fs; const char* source; const char* options; bool ok; };
    const Case kCases[] = {
        {"/",                  "ext4",     "/dev/sda1", "rw,relatime",          true},
        {"/data",              "xfs",      "/dev/sdb1", "rw,errors=remount-ro", true},
        {"/data",              "xfs",      "/dev/sdb1", "ro,noatime",           false},
        {"/data",              "xfs",      "/dev/sdb1", "noatime,ro",           false},
        {"/data",              "xfs",      "/dev/sdb1", "rw,rootcontext=ro",    true},
        {"/bootstrap",         "ext4",     "/dev/sda3", "rw",                   true},
        {"/boot",              "ext4",     "/dev/sda3", "rw",                   false},
        {"/boot/efi",          "vfat",     "/dev/sda1", "rw",                   false},
        {"/efi",               "vfat",     "/dev/sda1", "rw",                   false},
        {"/snapshots",         "btrfs",    "/dev/sda2", "rw",                   true},
        {"/snap/core/1",       "squashfs", "/dev/loop0", "ro",                  false},
        {"/snap/x",            "ext4",     "/dev/sda2", "rw",                   false},
        {"/var/lib/docker/btrfs", "btrfs", "/dev/sda2", "rw",                   false},
        {"/var/lib/flatpak",   "ext4",     "/dev/sda2", "rw",                   false},
        {"/var/snap/lxd",      "ext4",     "/dev/sda2", "rw",                   false},
        {"/dev/shm",           "ext4",     "/dev/sda2", "rw",                   false},
        {"/run/media/alice/USB", "exfat",  "/dev/sdc1", "rw",                   true},
        {"/run/user/1000/doc", "fuse.portal", "portal", "rw",                   false},
        {"/run/user/1000/x",   "ext4",     "/dev/sdc1", "rw",                   false},
        {"/run/host",          "ext4",     "/dev/sda2", "rw",                   false},
        {"/run",               "ext4",     "/dev/sda2", "rw",                   true},   // only below /run/
        {"/tmp",               "tmpfs",    "tmpfs",     "rw",                   false},
        {"/merged",            "overlay",  "overlay",   "rw",                   false},
        {"/mnt/img",           "squashfs", "/dev/loop1", "rw",                  false},
        {"/auto",              "autofs",   "systemd-1", "rw",                   false},
        {"/mnt/nas",           "nfs4",     "nas:/x",    "rw",                   true},
        {"/mnt/pool",          "fuse.mergerfs", "/mnt/nas", "rw",               true},
        {"/mnt/win",           "ntfs3",    "/dev/sdd2", "rw",                   true},
        {"/mnt/zfs",           "zfs",      "tank/data", "rw",                   true},
    };
    for (const Case& c : kCases)
        EXPECT_EQ(drives::eligible(mnt(c.mp, c.fs, c.source, c.options)), c.ok) << c.mp << " " << c.fs;
}

// The key is looked up from a plain int, so numbers outside the enumeration can arrive. Both -1
// and 8 or more must fall back to "kind.other" and not index past a table.
TEST(DrivesDevice, KindKeys) {
    struct Case { int kind; const char* key; };
    const Case kCases[] = {
        {0, "kind.nvme"}, {1, "kind.ssd"}, {2, "kind.hdd"},  {3, "kind.usb"},   {4, "kind.card"},
        {5, "kind.network"}, {6, "kind.ram"}, {7, "kind.other"}, {8, "kind.other"}, {1000, "kind.other"},
        {-1, "kind.other"},
    };
    for (const Case& c : kCases) EXPECT_STREQ(drives::kind_key(c.kind), c.key) << c.kind;
}

// ---- automount wake-up -------------------------------------------------------------------------

namespace {

// The counters are atomic because a wake call can run on another thread: settle_automounts has to
// return while hang_wake is still blocked, which one thread could not do.
std::atomic<int> g_again{0};
std::atomic<int> g_woken{0};
std::string g_woken_path;
std::mutex g_hang_m;
std::condition_variable g_hang_cv;
bool g_release = false;

// Stands in for the second reading of the mount table. Its source /dev/sdz1 occurs in none of the
// first tables, which lets a test tell which of the two readings was returned.
std::vector<Mount> again() {
    ++g_again;
    return {mnt("/auto/x", "ext4", "/dev/sdz1")};
}

// Has the signature of stat and reports success without filling the buffer. The path is stored
// before the count goes up, so a thread that has seen the new count also sees the path.
int record_wake(const char* path, struct stat*) {
    g_woken_path = path;
    ++g_woken;
    return 0;
}

// An automounter that never answers until the test lets it.
int hang_wake(const char*, struct stat*) {
    // The wait tests the flag first and again after every wake-up, so neither a release that came
    // earlier nor a spurious wake-up leads to a wrong result.
    std::unique_lock<std::mutex> lk(g_hang_m);
    g_hang_cv.wait(lk, [] { return g_release; });
    return 0;
}

// The counters are global and keep their values from one test to the next, so each automount test
// calls this before settle_automounts.
void reset_counts() {
    g_again = 0;
    g_woken = 0;
    g_woken_path.clear();
}

}  // namespace

// With no autofs entry there is nothing to wake, so the first table is returned as it is and the
// second reader is not called.
TEST(DrivesAutomount, NoAutofsReadsOnce) {
    reset_counts();
    std::vector<Mount> first = {mnt("/", "ext4")};
    std::vector<Mount> r = drives::settle_automounts(first, again, record_wake);
    EXPECT_EQ(g_again, 0);
    EXPECT_EQ(g_woken, 0);
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].mount_point, "/");
}

// The nfs4 entry on the same mount point shows that the automount has already happened, so no wake
// call is due. The autofs entry alone is still enough to cause the second reading.
TEST(DrivesAutomount, MountedPointIsNotWokenButTableIsReread) {
    reset_counts();
    std::vector<Mount> first = {mnt("/", "ext4"), mnt("/auto/x", "autofs", "systemd-1"),
                                mnt("/auto/x", "nfs4", "nas:/x")};
    std::vector<Mount> r = drives::settle_automounts(first, again, record_wake);
    EXPECT_EQ(g_woken, 0);
    EXPECT_EQ(g_again, 1);
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].source, "/dev/sdz1");  // the second reading is the result
}

TEST(DrivesAutomount, SleepingPointIsWoken) {
    reset_counts();
    std::vector<Mount> first = {mnt("/", "ext4"), mnt("/auto/x", "autofs", "systemd-1")};
    drives::settle_automounts(first, again, record_wake);
    EXPECT_EQ(g_woken, 1);
    // The added "/." makes the lookup pass through the mount point. On Linux a plain stat of the
    // point itself, as the last component, would not trigger the automount.
    EXPECT_EQ(g_woken_path, "/auto/x/.");
    EXPECT_EQ(g_again, 1);
}

// The wake call blocks until this test releases it, so only the time limit can end the wait. The
// table must still be read again afterwards, since other points may have been mounted in the
// meantime.
TEST(SerialDrivesAutomount, HangingPointCostsAtMostTwoSeconds) {
    reset_counts();
    std::vector<Mount> first = {mnt("/", "ext4"), mnt("/auto/x", "autofs", "systemd-1")};
    auto t0 = std::chrono::steady_clock::now();
    std::vector<Mount> r = drives::settle_automounts(first, again, hang_wake);
    double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    // The lower bound proves that the call really waited for the sleeping point, with a little
    // slack below two seconds; the upper bound leaves a loaded machine up to a second more.
    EXPECT_GE(s, 1.9);
    EXPECT_LT(s, 3.0);
    EXPECT_EQ(g_again, 1);
    {
        // The flag changes under the mutex so that the waiting thread cannot miss it between
        // testing it and going to sleep. The release comes after the time was taken and lets the
        // blocked wake call finish.
        std::lock_guard<std::mutex> lk(g_hang_m);
        g_release = true;
    }
    g_hang_cv.notify_all();
}

// ---- block devices on the captured sysfs tree ---------------------------------------------------

TEST(DrivesDevice, DescribeFixtureDevices) {
    // Indexed by the numeric value of Kind, so the order must follow the enumeration, the same
    // order that the KindKeys test fixes with its numbers 0 to 7.
    static const char* const kKindNames[] = {"nvme", "ssd", "hdd", "usb", "card", "network", "ram", "other"};
    EnvScope env;
    env.root(kFixtures + "/sysfs");
    std::ifstream exp(kFixtures + "/sysfs.expected");
    ASSERT_TRUE(exp) << "sysfs.expected missing";
    std::string line;
    int rows = 0;
    while (std::getline(exp, line)) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream in(line);
        std::string dev, kind, model;
        // A row is "major:minor", kind and model, parted by tabs. The last read takes the rest of
        // the line, so a model may contain blanks, and a row without one leaves the string empty.
        std::getline(in, dev, '\t');
        std::getline(in, kind, '\t');
        std::getline(in, model);
        unsigned ma = 0, mi = 0;
        ASSERT_EQ(sscanf(dev.c_str(), "%u:%u", &ma, &mi), 2) << line;
        drives::Drive d;
        drives::describe_block(ma, mi, &d);
        EXPECT_EQ(kKindNames[static_cast<int>(d.kind)], kind) << dev;
        EXPECT_EQ(d.model, model) << dev;
        ++rows;
    }
    // Without this minimum, an expectation file that had lost its rows would pass, as the loop
    // would have nothing to compare.
    EXPECT_GE(rows, 20);
}

// The file system's label from the udev database: the encoded form with its real blanks, the
// plain one where that is not clean text, nothing where there is no label.
TEST(DrivesDevice, LabelFromTheUdevDatabase) {
    struct Case { const char* what; std::string entry, want; };
    // The encoded key wins wherever it stands in the entry. Its \xNN escapes are decoded first and
    // the ends trimmed afterwards, so "\x20CARD\x20\x20" gives "CARD". A result that is empty, has
    // a control byte or is not valid UTF-8 falls back to the plain key, which must be clean too:
    // "a", tab, "b" gives no label. Keys must match whole, so ID_FS_LABEL_FATBOOT does not count.
    const Case kCases[] = {
        {"plain only",            "E:ID_FS_LABEL=DATA\n",                                       "DATA"},
        {"encoded blank",         "E:ID_FS_LABEL=My_Disk\nE:ID_FS_LABEL_ENC=My\\x20Disk\n",      "My Disk"},
        {"encoded first",         "E:ID_FS_LABEL_ENC=Fotos\\x2fAlt\nE:ID_FS_LABEL=Fotos_Alt\n",  "Fotos/Alt"},
        {"UTF-8 kept",            "E:ID_FS_LABEL_ENC=Sauvegarde\\x20\xc3\xa9t\xc3\xa9\n",        "Sauvegarde \xc3\xa9t\xc3\xa9"},
        {"upper-case hex",        "E:ID_FS_LABEL_ENC=A\\x2DB\n",                               "A-B"},
        {"padding trimmed",       "E:ID_FS_LABEL_ENC=\\x20CARD\\x20\\x20\n",                    "CARD"},
        {"control byte: plain",   "E:ID_FS_LABEL_ENC=bad\\x0aname\nE:ID_FS_LABEL=bad_name\n",   "bad_name"},
        {"broken UTF-8: plain",   "E:ID_FS_LABEL_ENC=x\\xff\nE:ID_FS_LABEL=x_\n",               "x_"},
        {"short escape kept",     "E:ID_FS_LABEL_ENC=a\\x4\n",                                 "a\\x4"},
        {"empty encoded: plain",  "E:ID_FS_LABEL_ENC=\nE:ID_FS_LABEL=X\n",                       "X"},
        {"other keys only",       "E:ID_FS_LABEL_FATBOOT=NO_NAME\nE:ID_FS_TYPE=vfat\n",         ""},
        {"plain with a tab",      "E:ID_FS_LABEL=a\tb\n",                                      ""},
        {"no entry",              "",                                                          ""},
    };
    for (const Case& c : kCases) EXPECT_EQ(drives::udev_label(c.entry), c.want) << c.what;

    // Looked up for the device itself (partition, opened encrypted volume), not its disk.
    EnvScope env;
    env.root(kFixtures + "/sysfs");
    // The same struct is used again, but here entry holds the device number as "major:minor" and
    // not the text of a database entry.
    const Case kDevices[] = {
        {"SATA partition",       "8:1",   "BACKUP"},
        {"its whole disk",       "8:0",   ""},
        {"USB disk",             "8:33",  "My Passport"},
        {"dm-crypt volume",      "253:0", "home"},
        {"card without a label", "179:1", ""},
    };
    for (const Case& c : kDevices) {
        unsigned ma = 0, mi = 0;
        ASSERT_EQ(sscanf(c.entry.c_str(), "%u:%u", &ma, &mi), 2);
        drives::Drive d;
        drives::describe_block(ma, mi, &d);
        EXPECT_EQ(d.label, c.want) << c.what;
    }
}

TEST(DrivesDevice, DiskOfWalksToTheWholeDisk) {
    const std::string sys = kFixtures + "/sysfs/sys";
    // Resolved with real() because the entries in /sys/dev/block are links into /sys/devices; both
    // sides must be in resolved form for the comparison to hold.
    const std::string nvme = drives::real(sys + "/devices/pci0000:00/0000:00:06.0/0000:02:00.0/nvme/nvme0/nvme0n1");
    struct Case { const char* dev; std::string disk; };
    const Case kCases[] = {
        {"259:3", nvme},
        {"259:0", nvme},
        {"253:0", nvme},  // dm-crypt over nvme0n1p3
    };
    for (const Case& c : kCases)
        EXPECT_EQ(drives::disk_of(drives::real(sys + "/dev/block/" + c.dev), 0), c.disk) << c.dev;
    // A member list that points at itself ends at the depth guard instead of looping.
    std::string dm2 = drives::real(sys + "/dev/block/253:2");
    // The second argument is the depth of the walk and starts at 0 for an outside caller. When the
    // walk gets nowhere the path given is the answer, as it is for a path that does not exist.
    EXPECT_EQ(drives::disk_of(dm2, 0), dm2);
    EXPECT_EQ(drives::disk_of("/nonexistent/x", 0), "/nonexistent/x");
}

TEST(DrivesDevice, DescribeDeviceNeedsABlockDevice) {
    tu::TempDir t;
    std::string file = t.path + "/sda1";
    ASSERT_TRUE(tu::write_file(file, "x"));
    // The three paths are a regular file with a disk's name, a character device and a missing
    // path. The name must not matter, only the type of the node. The model set beforehand shows
    // that the Drive is left untouched.
    for (const std::string& p : {file, std::string("/dev/null"), t.path + "/missing"}) {
        drives::Drive d;
        d.model = "keep";
        drives::describe_device(p, &d);
        EXPECT_EQ(d.model, "keep") << p;
        EXPECT_EQ(d.kind, Kind::other) << p;
    }
}

TEST(DrivesDevice, MakeNetworkAndFuseMounts) {
    tu::TempDir t;
    // make() takes an index into this list, so the numbers at the ends of the lines are the ones
    // used below. A FUSE mount's source is a folder, which is traced through the same list to the
    // mount that lies beneath it.
    const std::vector<Mount> mounts = {
        mnt(t.path, "ext4", "/dev/velmora-fixture-a"),                  // 0
        mnt(t.path + "/nas", "nfs4", "nas:/export"),                    // 1
        mnt(t.path + "/pool", "fuse.mergerfs", t.path + "/nas/media"),  // 2: over the NFS share
        mnt(t.path + "/self", "fuse.bindfs", t.path + "/self/x"),       // 3: its source is inside itself
        mnt(t.path + "/local", "fuse.bindfs", t.path + "/data"),        // 4: over the local disk
    };
    ASSERT_EQ(tu::sh("mkdir -p '" + t.path + "/nas/media' '" + t.path + "/pool' '" + t.path + "/self/x' '" +
                     t.path + "/local' '" + t.path + "/data'"), 0);
    drives::Drive nas = drives::make(mounts, 1);
    EXPECT_EQ(nas.kind, Kind::network);
    EXPECT_EQ(nas.device, "nas:/export");
    EXPECT_EQ(nas.fs_type, "nfs4");
    EXPECT_GT(nas.total_bytes, 0u);  // the folder exists, so statvfs answers

    // The source /nas/media lies below mount 1, so kind and device come from the NFS share, while
    // the type stays that of the mount itself.
    drives::Drive pool = drives::make(mounts, 2);
    EXPECT_EQ(pool.kind, Kind::network);
    EXPECT_EQ(pool.device, "nas:/export");
    EXPECT_EQ(pool.fs_type, "fuse.mergerfs");

    // The source lies inside the mount being described, so following it would lead back to index
    // 3. The source text itself stays as the device.
    drives::Drive self = drives::make(mounts, 3);
    EXPECT_EQ(self.kind, Kind::other);
    EXPECT_EQ(self.device, t.path + "/self/x");

    drives::Drive local = drives::make(mounts, 4);
    EXPECT_EQ(local.kind, Kind::other);
    EXPECT_EQ(local.device, "/dev/velmora-fixture-a");
    EXPECT_EQ(local.mount_point, t.path + "/local");
    // make() leaves the test folder and the home flag unset; it describes the mount only.
    EXPECT_TRUE(local.test_dir.empty());
    EXPECT_FALSE(local.is_home);

    // This folder was not created, so there is no size to be had, and both figures must be 0 and
    // not some leftover value.
    drives::Drive gone = drives::make({mnt(t.path + "/gone", "ext4", "/dev/velmora-fixture-b")}, 0);
    EXPECT_EQ(gone.total_bytes, 0u);
    EXPECT_EQ(gone.free_bytes, 0u);
}

TEST(DrivesDevice, ReadLineAndEntries) {
    tu::TempDir t;
    struct Case { const char* text; const char* line; };
    const Case kCases[] = {
        {"  Samsung SSD  \n", "Samsung SSD"},
        {"first\nsecond\n",   "first"},
        {"\t\n",              ""},
        {"",                  ""},
        {"no newline",        "no newline"},
    };
    // Only the first line counts, and blanks and tabs at its ends are removed. A missing file
    // gives the same empty string as an empty one, so a caller cannot tell the two apart.
    for (const Case& c : kCases) {
        ASSERT_TRUE(tu::write_file(t.path + "/f", c.text));
        EXPECT_EQ(drives::read_line(t.path + "/f"), c.line) << c.text;
    }
    EXPECT_EQ(drives::read_line(t.path + "/missing"), "");

    std::string d = t.path + "/dir";
    ASSERT_EQ(tu::sh("mkdir -p '" + d + "' && cd '" + d + "' && mkdir b a .hidden && touch B Z \"$(printf 'z\\303\\251')\""), 0);
    // The order is by byte value, capitals first (B is 0x42, a is 0x61), whatever the locale.
    // Files and folders are listed alike, .hidden is left out, and the last name is the two UTF-8
    // bytes that printf wrote from the octal \303\251.
    std::vector<std::string> want = {"B", "Z", "a", "b", "z\xc3\xa9"};
    EXPECT_EQ(drives::entries(d), want);
    EXPECT_TRUE(drives::entries(t.path + "/missing").empty());
}

TEST(DrivesDevice, RealResolvesOrReturnsInput) {
    tu::TempDir t;
    ASSERT_EQ(symlink(t.path.c_str(), (t.path + "/link").c_str()), 0);
    // The expected value is resolved too, since the temporary folder's own path may run through a
    // link. The link made above points back to that folder, so "link/." must end at the same
    // place.
    std::string canon = drives::real(t.path);
    EXPECT_EQ(drives::real(t.path + "/link/."), canon);
    EXPECT_EQ(drives::real(t.path + "/missing/x"), t.path + "/missing/x");
    EXPECT_EQ(drives::real(""), "");
}
