// The drive list built from a mount table whose mount points are real folders below a scratch
// root, so merging, test-folder choice and order run on the real file system; then the per-user
// folder name, probing, the drive of a folder, and the list without a mount table. Last, real
// mounts (a disk hidden by a tmpfs, a bind mount of a sub-folder, btrfs subvolumes) and a FUSE
// server that stopped answering.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <functional>
#include <fcntl.h>
#include <pwd.h>
#include <grp.h>
#include <sstream>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "drives.h"
#include "env_scope.h"
#include "logger.h"
#include "test_util.h"

using drives::Drive;
using drives::Kind;
using drives::ProbeResult;

namespace {

// "id parent major:minor" of the real mount holding `path`: the kernel reports it for every folder
// of the scratch root, so the table's lines must name it for the folders to lie on their mounts.
std::string real_mount_fields(const std::string& path) {
    // The mount id and device number come from the kernel; the parent id is simply fixed at 1. A
    // folder on mount 29 of device 8:1 gives "29 1 8:1". When statx fails, the placeholder "1 1
    // 0:0" keeps the table's lines well formed.
    struct statx sx {};
    if (statx(AT_FDCWD, path.c_str(), 0, STATX_MNT_ID, &sx) != 0) return "1 1 0:0";
    return std::to_string(sx.stx_mnt_id) + " 1 " + std::to_string(sx.stx_dev_major) + ":" +
           std::to_string(sx.stx_dev_minor);
}

// To root every folder is writable; the list a user sees is built as an unprivileged one (nobody),
// in a child process. Not root: the caller's own list.
constexpr uid_t kNobody = 65534;

// As root this forks. The child gives up its rights, calls drives::list() and writes one
// tab-separated line per drive into a pipe, and the parent builds the Drive objects again from
// that text. Only the fields written below survive the trip: free_bytes, for one, is not carried
// over, so a test that needs another field must add it to both the writer and the parser. The
// child inherits the environment, so it sees the same scratch root as the test.
std::vector<Drive> list_as_user() {
    if (!tu::is_root()) return drives::list();
    int fds[2];
    if (pipe(fds) != 0) return {};
    const pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        // The order matters: groups, then gid, then uid. Once the uid is no longer root's, the
        // process may not change its groups any more. Real, effective and saved ids are all set,
        // so getuid() in the child also gives 65534, which is the number a per-user folder name
        // falls back to.
        if (setgroups(0, nullptr) != 0 || setresgid(kNobody, kNobody, kNobody) != 0 ||
            setresuid(kNobody, kNobody, kNobody) != 0)
            _exit(3);
        // One line per drive with seven fields. The last holds two digits, so "10" is a home drive
        // that does not hold the system. Paths are not escaped, so a mount point with a tab or
        // newline in it would break the format.
        std::string out;
        for (const Drive& d : drives::list())
            out += d.mount_point + "\t" + d.device + "\t" + d.fs_type + "\t" + d.test_dir + "\t" +
                   std::to_string(static_cast<int>(d.kind)) + "\t" + std::to_string(d.total_bytes) + "\t" +
                   (d.is_home ? "1" : "0") + (d.holds_system ? "1" : "0") + "\n";
        ssize_t n = write(fds[1], out.data(), out.size());
        // _exit rather than return: the child is a copy of the test process and must not run its
        // destructors or exit handlers, nor go on with the remaining tests. Code 4 stands for a
        // short write, code 3 above for ids that could not be changed.
        _exit(n == static_cast<ssize_t>(out.size()) ? 0 : 4);
    }
    // The parent's copy of the write end has to go first, otherwise the read loop below would
    // never see end of file and would wait for ever.
    close(fds[1]);
    std::string text;
    char buf[4096];
    // The pipe is drained before waitpid. The other way round, a child whose list is larger than
    // the pipe's buffer would block in write while the parent waits for its exit.
    for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;) text.append(buf, static_cast<size_t>(n));
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "listing child: status " << status;
    std::vector<Drive> v;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        std::istringstream f(line);
        Drive d;
        std::string kind, total, flags;
        // getline with a tab as delimiter keeps empty fields: a drive without a test folder has
        // two tabs in a row and yields "". Reading with >> would skip the gap and shift every
        // later field by one.
        std::getline(f, d.mount_point, '\t');
        std::getline(f, d.device, '\t');
        std::getline(f, d.fs_type, '\t');
        std::getline(f, d.test_dir, '\t');
        std::getline(f, kind, '\t');
        std::getline(f, total, '\t');
        std::getline(f, flags);
        d.kind = static_cast<Kind>(std::stoi(kind));
        d.total_bytes = std::stoull(total);
        d.is_home = flags[0] == '1';
        d.holds_system = flags[1] == '1';
        v.push_back(d);
    }
    return v;
}

// A mount table of folders below one scratch root, which is also where /proc is looked up.
struct FakeSystem {
    // Declared first because the initialiser of r reads its path, and so destroyed last, after
    // env.
    tu::TempDir t;
    EnvScope env;
    std::string r;
    std::string table;

    // The environment starts out neutral, so that nothing of the account running the tests leaks
    // in: HOME names a folder that does not exist, hence no drive is the home drive until a test
    // sets HOME itself, and the sandbox variables are unset because they change how folders are
    // chosen.
    FakeSystem() : r(drives::real(t.path)) {
        chmod(r.c_str(), 0755);  // for the user the list is built as
        env.root(r);
        env.set("USER", "alice");
        env.set("HOME", "/nonexistent-velmora-home");
        env.unset("SNAP");
        env.unset("SNAP_NAME");
        env.unset("FLATPAK_ID");
    }
    // The empty name stands for the scratch root itself and gives it without a trailing slash, the
    // form in which the tests compare mount points.
    std::string at(const std::string& rel) const { return rel.empty() ? r : r + "/" + rel; }
    void dir(const std::string& rel) { EXPECT_EQ(tu::sh("mkdir -p '" + at(rel) + "'"), 0) << rel; }
    // A folder the user may write into; every other one is root's, not writable to him.
    void open(const std::string& rel) {
        dir(rel);
        // A separate chmod, because the umask would cut the mode given to mkdir. It also works on
        // a folder that exists already, such as a mount point made by mount().
        EXPECT_EQ(chmod(at(rel).c_str(), 0777), 0) << rel;
    }
    // Nothing is mounted here; a line in mountinfo format is added to the table, in the order of
    // the calls. All lines carry the real mount id and device number of the scratch root, so
    // different drives are told apart by their source. mount("data", "xfs", "/dev/x") adds "29 1
    // 8:1 / <r>/data rw,relatime shared:1 - xfs /dev/x rw". The root argument is the part of the
    // file system that the mount shows; "/" means all of it.
    void mount(const std::string& rel, const std::string& fs, const std::string& source,
               const std::string& options = "rw,relatime", bool make_dir = true, const std::string& root = "/") {
        if (make_dir) dir(rel);
        table += real_mount_fields(r) + " " + root + " " + at(rel) + " " + options + " shared:1 - " + fs + " " +
                 source + " rw\n";
    }
    // A mount whose file system has the device number `dev` ("major:minor") in the table.
    void mount_dev(const std::string& rel, const std::string& fs, const std::string& source, const std::string& dev) {
        dir(rel);
        std::string f = real_mount_fields(r);
        // Everything after the last space is the real device number; it is cut off and replaced:
        // "29 1 8:1" with dev "0:40" becomes "29 1 0:40".
        table += f.substr(0, f.rfind(' ')) + " " + dev + " / " + at(rel) + " rw,relatime shared:1 - " + fs + " " +
                 source + " rw\n";
    }
    // Writes the whole table afresh on each call, so a test may change folders or add mounts and
    // list again. Calls of drives functions that need the table, such as for_dir, must come after
    // the first list().
    std::vector<Drive> list() {
        EXPECT_EQ(tu::sh("mkdir -p '" + r + "/proc/self'"), 0);
        EXPECT_TRUE(tu::write_file(r + "/proc/self/mountinfo", table));
        return list_as_user();
    }
};

std::vector<std::string> points(const std::vector<Drive>& v) {
    std::vector<std::string> out;
    for (const Drive& d : v) out.push_back(d.mount_point);
    return out;
}

}  // namespace

// Three mounts have the same source and must give a single entry. The one holding HOME wins,
// although the root line comes first in the table and both the root and sv have shorter paths.
TEST(DrivesList, SubvolumeHoldingHomeStandsForItsDevice) {
    FakeSystem s;
    s.mount("", "btrfs", "/dev/velmora-fx-root");
    s.mount("home", "btrfs", "/dev/velmora-fx-root");
    s.mount("data", "xfs", "/dev/velmora-fx-data");
    s.mount("sv", "btrfs", "/dev/velmora-fx-root");  // a later, shorter mount of the device
    s.open("home/alice");
    s.env.set("HOME", s.at("home/alice"));

    std::vector<Drive> v = s.list();
    ASSERT_EQ(points(v), (std::vector<std::string>{s.at("home"), s.at("data")}));
    EXPECT_TRUE(v[0].is_home);
    EXPECT_EQ(v[0].test_dir, s.at("home/alice"));
    EXPECT_EQ(v[0].fs_type, "btrfs");
    EXPECT_EQ(v[0].device, "/dev/velmora-fx-root");
    // The table holds no sizes, so this figure is that of the real file system below the scratch
    // root. Its value depends on the machine, and only "not zero" can be checked.
    EXPECT_GT(v[0].total_bytes, 0u);
    EXPECT_FALSE(v[1].is_home);
    EXPECT_EQ(v[1].test_dir, "");  // empty drive: no folder, /var/tmp is elsewhere
}

TEST(DrivesList, BindMountIsNoSecondEntry) {
    // Either order of the lines: the shortest mount point of the device is kept.
    for (bool bind_first : {false, true}) {
        FakeSystem s;
        if (bind_first) s.mount("srv/data", "ext4", "/dev/velmora-fx-root");
        s.mount("", "ext4", "/dev/velmora-fx-root");
        if (!bind_first) s.mount("srv/data", "ext4", "/dev/velmora-fx-root");
        // srv itself lies on the root mount, only srv/data is the bind mount, so srv is a valid
        // test folder for the entry that is kept.
        s.open("srv");
        std::vector<Drive> v = s.list();
        ASSERT_EQ(points(v), std::vector<std::string>{s.at("")}) << bind_first;
        EXPECT_FALSE(v[0].is_home);
        EXPECT_EQ(v[0].test_dir, s.at("srv")) << bind_first;
    }
}

TEST(DrivesList, MountOfTheWholeFileSystemStandsForItsDevice) {
    // A bind mount of a sub-folder at a shorter path shows only part of the drive; only the home
    // folder's mount comes before the one showing its top.
    struct Case { bool bind_first; bool home_in_bind; const char* kept; };
    // "b" is a shorter path than "disk", so the rule of the shortest mount point alone would pick
    // the bind mount in all four rows. Rows one and two show that a mount of the whole file system
    // goes before it, rows three and four that the home folder goes before both, whatever the
    // order of the lines.
    const Case kCases[] = {
        {false, false, "disk"},
        {true,  false, "disk"},
        {false, true,  "b"},
        {true,  true,  "b"},
    };
    for (const Case& c : kCases) {
        FakeSystem s;
        // "/sub" goes into the root field of the line and marks this as a mount of a sub-folder
        // only; the source is the same as the disk's.
        auto bind = [&] { s.mount("b", "ext4", "/dev/velmora-fx-disk", "rw", true, "/sub"); };
        if (c.bind_first) bind();
        s.mount("disk", "ext4", "/dev/velmora-fx-disk");
        if (!c.bind_first) bind();
        s.open("disk/data");
        if (c.home_in_bind) {
            s.open("b/alice");
            s.env.set("HOME", s.at("b/alice"));
        }
        std::vector<Drive> v = s.list();
        ASSERT_EQ(points(v), std::vector<std::string>{s.at(c.kept)}) << c.bind_first << c.home_in_bind;
        EXPECT_EQ(v[0].is_home, c.home_in_bind);
        EXPECT_EQ(v[0].test_dir, c.home_in_bind ? s.at("b/alice") : s.at("disk/data"));
    }
}

// The pool's source is the mount point of the share below it, and the pool must take over the
// share's device and network kind. The share gets an entry of its own only when the user can write
// to a folder on it; otherwise the pool stands alone.
TEST(DrivesList, NetworkShareBehindMergerfs) {
    struct Case { bool share_has_folder; std::vector<std::string> listed; };
    const Case kCases[] = {
        {false, {"mnt/pool"}},
        {true,  {"mnt/nas", "mnt/pool"}},
    };
    for (const Case& c : kCases) {
        FakeSystem s;
        s.mount("mnt/nas", "nfs4", "nas:/export");
        s.mount("mnt/pool", "fuse.mergerfs", s.at("mnt/nas"));
        if (c.share_has_folder) s.open("mnt/nas/share");
        std::vector<Drive> v = s.list();
        std::vector<std::string> want;
        for (const std::string& rel : c.listed) want.push_back(s.at(rel));
        ASSERT_EQ(points(v), want) << c.share_has_folder;
        // The last entry is the pool in both cases, since "mnt/nas" sorts before "mnt/pool".
        const Drive& pool = v.back();
        EXPECT_EQ(pool.kind, Kind::network);
        EXPECT_EQ(pool.device, "nas:/export");
        if (c.share_has_folder) {
            EXPECT_EQ(v[0].test_dir, s.at("mnt/nas/share"));
        }
    }
}

// The order after the home drive is by byte value, not by the rules of a language: "Zed" precedes
// "backup" because 'Z' is 0x5A and 'b' is 0x62. home/alice is made without write permission for
// the user, and its drive counts as the home drive all the same.
TEST(DrivesList, HomeFirstThenByteOrder) {
    FakeSystem s;
    s.mount("data", "ext4", "/dev/velmora-fx-d");
    s.mount("home", "ext4", "/dev/velmora-fx-h");
    s.mount("backup", "ext4", "/dev/velmora-fx-b");
    s.mount("Zed", "ext4", "/dev/velmora-fx-z");
    s.dir("home/alice");
    s.env.set("HOME", s.at("home/alice"));
    std::vector<Drive> v = s.list();
    EXPECT_EQ(points(v), (std::vector<std::string>{s.at("home"), s.at("Zed"), s.at("backup"), s.at("data")}));
    int homes = 0;
    for (const Drive& d : v) homes += d.is_home;
    EXPECT_EQ(homes, 1);
}

TEST(DrivesList, TestFolderCandidateOrder) {
    const std::string uid = std::to_string(tu::is_root() ? kNobody : getuid());  // the lister's
    // The folders are root's unless marked "+" (writable to the user); "top" makes the stick's
    // own top folder his, as a desktop mounts a stick or as a fresh disk is after chown.
    struct Case {
        const char* user;
        std::vector<std::string> dirs;   // below the stick
        std::vector<std::string> files;
        const char* home;                // below the stick, or "" for a home elsewhere
        bool top;
        std::string want;                // below the stick, "." for the top, "" for none
    };
    // The rows fix this order: the home folder if it lies on the drive, a folder named after the
    // user, .Velmora-<user>, the top itself, then the first writable top-level folder by byte
    // order. In the sixth row alice is not writable and neither is the top, so "Zeta" wins over
    // "alpha". Hidden folders and lost+found are passed over in that last step. A user name with a
    // slash or ".." is replaced by the uid.
    const Case kCases[] = {
        {"alice", {"+alice", "+.Velmora-alice", "+Zeta", "+alpha"}, {}, "",  true,  "alice"},
        {"alice", {"+.Velmora-alice", "+Zeta", "+alpha"},          {}, "",  true,  ".Velmora-alice"},
        {"alice", {"+Zeta", "+alpha"},                             {}, "",  true,  "."},
        {"alice", {},                                              {}, "",  true,  "."},
        {"alice", {"alice", ".Velmora-alice", "Zeta"},             {}, "",  true,  "."},
        {"alice", {"alice", "+Zeta", "+alpha"},                    {}, "",  false, "Zeta"},
        {"alice", {"+b"},                                          {"a"}, "", false, "b"},
        {"alice", {},                                              {"alice"}, "", false, ""},
        {"alice", {"alice", ".Velmora-alice", "Zeta"},             {}, "",  false, ""},
        {"alice", {"+.hidden"},                                    {}, "",  false, ""},
        {"alice", {"+lost+found"},                                 {}, "",  false, ""},
        {"alice", {"+lost+found", "+zz"},                          {}, "",  false, "zz"},
        {"alice", {"+alice", "+users/bob"},                        {}, "users/bob", false, "users/bob"},
        {"a/b",   {"+.Velmora-" + uid, "+a"},                      {}, "",  true,  ".Velmora-" + uid},
        {"..",    {"+.Velmora-" + uid},                            {}, "",  false, ".Velmora-" + uid},
    };
    for (const Case& c : kCases) {
        FakeSystem s;
        s.env.set("USER", c.user);
        s.mount("stick", "exfat", "/dev/velmora-fx-stick");
        for (const std::string& d : c.dirs) {
            // The "+" is only a mark of the table and is cut off before the folder is made.
            if (d[0] == '+')
                s.open("stick/" + d.substr(1));
            else
                s.dir("stick/" + d);
        }
        for (const std::string& f : c.files) ASSERT_TRUE(tu::write_file(s.at("stick/" + f), "x"));
        // Opening the top changes only its own mode; the folders made before keep theirs, so a row
        // can have a writable top with folders the user may not write to.
        if (c.top) s.open("stick");
        // An empty string leaves HOME on the folder that does not exist, so the stick is no home
        // drive in that row.
        if (*c.home) s.env.set("HOME", s.at(std::string("stick/") + c.home));
        std::vector<Drive> v = s.list();
        ASSERT_EQ(v.size(), 1u);
        const std::string want = c.want.empty() ? "" : c.want == "." ? s.at("stick") : s.at("stick/" + c.want);
        EXPECT_EQ(v[0].test_dir, want) << c.user << " " << c.want << " top " << c.top;
        EXPECT_EQ(v[0].is_home, *c.home != 0);
    }
}

// Which drives keep the system's reserve: those that hold /, /home, /var, the home folder or the
// temporary folder, in any of their mounts; every other kind keeps only the file system's room.
TEST(DrivesList, WhichDrivesHoldTheSystem) {
    // mount_dev gives each file system its own device number here, where mount() would give all of
    // them the same. The pairs meant to be one file system agree in both number and source: 8:1
    // for the root and srv/www, 0:40 for home and snapshots.
    FakeSystem s;
    s.mount_dev("",                  "ext4",  "/dev/velmora-fx-root",  "8:1");
    s.mount_dev("home",              "btrfs", "/dev/velmora-fx-home",  "0:40");
    s.mount_dev("var",               "xfs",   "/dev/velmora-fx-var",   "8:3");
    s.mount_dev("data",              "ext4",  "/dev/velmora-fx-data",  "8:4");
    s.mount_dev("scratch",           "ext4",  "/dev/velmora-fx-tmp",   "8:5");
    s.mount_dev("media/alice/STICK", "vfat",  "/dev/velmora-fx-stick", "8:17");
    s.mount_dev("mnt/nas",           "nfs4",  "nas:/export",           "0:50");
    s.mount_dev("mnt/usbdisk",       "ext4",  "/dev/velmora-fx-usb",   "8:33");
    s.mount_dev("srv/www",           "ext4",  "/dev/velmora-fx-root",  "8:1");   // bind mount of the root's
    s.mount_dev("snapshots",         "btrfs", "/dev/velmora-fx-home",  "0:40");  // subvolume beside /home's
    s.dir("data/alice");
    s.dir("scratch/tmp");
    s.env.set("HOME", s.at("data/alice"));
    s.env.set("TMPDIR", s.at("scratch/tmp"));
    const std::vector<std::string> places = {s.at(""), s.at("home"), s.at("var"), s.at("data/alice"),
                                             s.at("scratch/tmp")};
    struct Case { const char* folder; bool system; };
    const Case kCases[] = {
        {"",                  true},   // holds /
        {"home",              true},   // holds /home
        {"var",               true},   // holds /var
        {"data",              true},   // holds the home folder
        {"scratch",           true},   // holds the temporary folder
        {"srv/www",           true},   // another mount of the root file system
        {"snapshots",         true},   // another subvolume of /home's file system
        {"media/alice/STICK", false},  // a stick
        {"mnt/usbdisk",       false},  // a disk of data
        {"mnt/nas",           false},  // a share
    };
    const std::vector<drives::Mount> mounts = drives::parse_mounts(s.table);
    for (const Case& c : kCases) {
        // The folder need not contain a place itself. srv/www holds none of the five, but its file
        // system 8:1 is also mounted at the scratch root, which is one, so the answer is true.
        EXPECT_EQ(drives::shares_fs(mounts, s.at(c.folder), places), c.system) << c.folder;
    }
    EXPECT_TRUE(drives::shares_fs(mounts, s.at("nonexistent"), places)) << "unknown keeps the reserve";

    // The list and the drive of a folder say the same, for the home and temporary folders that
    // the environment names (/, /home and /var are the real ones, below no mount of this table).
    std::vector<Drive> v = s.list();
    for (const char* folder : {"data", "scratch", "media/alice/STICK", "mnt/usbdisk", "mnt/nas"}) {
        const bool want = std::string(folder) == "data" || std::string(folder) == "scratch";
        // Without this flag a drive that is not in the list would skip the inner check and the
        // test would pass without having compared anything.
        bool found = false;
        for (const Drive& d : v)
            if (d.mount_point == s.at(folder)) {
                found = true;
                EXPECT_EQ(d.holds_system, want) << folder;
            }
        EXPECT_TRUE(found) << folder;
        // for_dir runs in this process, not in the child, and reads the table that s.list() wrote
        // above.
        EXPECT_EQ(drives::for_dir(s.at(folder)).holds_system, want) << folder;
    }
}

TEST(DrivesList, SystemPlaces) {
    EnvScope env;
    env.set("HOME", "/home/alice");
    env.unset("TMPDIR");
    std::vector<std::string> p = drives::system_places();
    // Must stop the test before begin() + 4 is formed below. The size is a lower bound because the
    // home from the user database may add a further entry.
    ASSERT_GE(p.size(), 5u);
    EXPECT_EQ(std::vector<std::string>(p.begin(), p.begin() + 4),
              (std::vector<std::string>{"/", "/home", "/var", "/home/alice"}));
    EXPECT_EQ(p.back(), "/tmp");
    const passwd* pw = getpwuid(getuid());
    ASSERT_NE(pw, nullptr);
    EXPECT_NE(std::find(p.begin(), p.end(), std::string(pw->pw_dir)), p.end()) << "the user database's home";
    env.set("TMPDIR", "/scratch");
    EXPECT_EQ(drives::system_places().back(), "/scratch");
}

// The limit counts every name, not only folders. With f100 to f299 there are 200 names ahead of
// zz, so it is not reached. After one file is removed 199 come first, zz is the 200th and is
// found.
TEST(DrivesList, TopLevelScanStopsAfter200Names) {
    FakeSystem s;
    s.mount("big", "ext4", "/dev/velmora-fx-big");
    // 200 files first in name order, then a folder that would qualify.
    ASSERT_EQ(tu::sh("cd '" + s.at("big") + "' && for i in $(seq 100 299); do : > f$i; done && mkdir -m 0777 zz"), 0);
    std::vector<Drive> v = s.list();
    ASSERT_EQ(v.size(), 1u);
    EXPECT_EQ(v[0].test_dir, "");
    ASSERT_EQ(tu::sh("rm '" + s.at("big") + "/f100'"), 0);
    v = s.list();
    ASSERT_EQ(v.size(), 1u);
    EXPECT_EQ(v[0].test_dir, s.at("big/zz"));
}

TEST(DrivesList, LeftOutMounts) {
    FakeSystem s;
    s.mount("ro", "ext4", "/dev/velmora-fx-ro", "ro,relatime");
    s.mount("ramdisk", "tmpfs", "tmpfs");
    s.mount("layer", "overlay", "overlay");
    s.mount("stacked", "ext4", "/dev/velmora-fx-under");
    s.mount("stacked", "tmpfs", "tmpfs");  // hides the ext4 below it
    // With make_dir false the table names a mount point that does not exist on disk.
    s.mount("gone", "ext4", "/dev/velmora-fx-gone", "rw", false);
    // The options contain "ro" inside "remount-ro", yet the drive is writable. Options have to be
    // compared as whole items between commas; a plain text search would drop this drive.
    s.mount("kept", "ext4", "/dev/velmora-fx-kept", "rw,errors=remount-ro");
    EXPECT_EQ(points(s.list()), std::vector<std::string>{s.at("kept")});
}

// Calls drives::list() directly, because FakeSystem::list() would write the table whose absence is
// being tested. The entries then come from the home folder and from the folders in media/<user>
// and run/media/<user>.
TEST(DrivesList, WithoutMountTable) {
    FakeSystem s;  // no proc/self/mountinfo below the root
    s.dir("home/alice");
    s.env.set("HOME", s.at("home/alice"));
    s.dir("media/alice/STICK");
    s.dir("media/alice/CARD");
    s.dir("run/media/alice/DISK");
    const passwd* pw = getpwuid(getuid());
    ASSERT_NE(pw, nullptr);
    std::vector<Drive> v = drives::list();
    // The home entry mixes two sources: its mount point is the home from the user database, its
    // test folder the one HOME names. It comes first, the others follow in order of path.
    ASSERT_EQ(points(v), (std::vector<std::string>{pw->pw_dir, s.at("media/alice/CARD"), s.at("media/alice/STICK"),
                                                   s.at("run/media/alice/DISK")}));
    EXPECT_TRUE(v[0].is_home);
    EXPECT_EQ(v[0].test_dir, s.at("home/alice"));
    EXPECT_GT(v[0].total_bytes, 0u);
    EXPECT_EQ(v[1].test_dir, s.at("media/alice/CARD"));
    EXPECT_FALSE(v[1].is_home);
    EXPECT_EQ(v[1].kind, Kind::other);
    EXPECT_GT(v[1].total_bytes, 0u);

    // A USER that climbs out of /media is not used; the account name is.
    s.env.set("USER", "../..");
    // The folders of alice are no longer looked at, so the three sticks vanish and only the home
    // entry is left.
    v = drives::list_without_mountinfo();
    ASSERT_EQ(v.size(), 1u) << v.back().mount_point;
    EXPECT_TRUE(v[0].is_home);
}

TEST(DrivesTestFolders, OwnTestDirName) {
    const std::string uid = std::to_string(getuid());
    struct Case { const char* user; const char* mount_point; std::string want; };
    // A name is used as it stands unless it is unset, empty, "." or "..", or contains a slash or a
    // control character; then the uid takes its place, so that the result stays a single folder
    // directly on the drive. "...", spaces and UTF-8 letters are accepted. For the mount point "/"
    // no second slash may appear.
    const Case kCases[] = {
        {"alice",        "/mnt/data", "/mnt/data/.Velmora-alice"},
        {"alice",        "/",         "/.Velmora-alice"},
        {nullptr,        "/mnt/data", "/mnt/data/.Velmora-" + uid},
        {"",             "/mnt/data", "/mnt/data/.Velmora-" + uid},
        {".",            "/mnt/data", "/mnt/data/.Velmora-" + uid},
        {"..",           "/mnt/data", "/mnt/data/.Velmora-" + uid},
        {"../../etc/x",  "/mnt/data", "/mnt/data/.Velmora-" + uid},
        {"a/b",          "/mnt/data", "/mnt/data/.Velmora-" + uid},
        {"al\nice",      "/mnt/data", "/mnt/data/.Velmora-" + uid},
        {"al\tice",      "/mnt/data", "/mnt/data/.Velmora-" + uid},
        {"\x1f",         "/mnt/data", "/mnt/data/.Velmora-" + uid},
        {"...",          "/mnt/data", "/mnt/data/.Velmora-..."},
        {"j\xc3\xb6rg",  "/mnt/data", "/mnt/data/.Velmora-j\xc3\xb6rg"},
        {"a b",          "/mnt/data", "/mnt/data/.Velmora-a b"},
    };
    for (const Case& c : kCases) {
        EnvScope env;
        if (c.user)
            env.set("USER", c.user);
        else
            env.unset("USER");
        EXPECT_EQ(drives::own_test_dir(c.mount_point), c.want) << (c.user ? c.user : "(unset)");
    }
}

TEST(DrivesTestFolders, DefaultDir) {
    tu::TempDir t;
    std::string canon = drives::real(t.path);
    // The link points to the scratch folder itself. The rows set HOME to the link and expect the
    // resolved path, so a result ending in "homelink" would show that the link was not followed.
    ASSERT_EQ(symlink(t.path.c_str(), (t.path + "/homelink").c_str()), 0);
    ASSERT_EQ(tu::sh("mkdir '" + t.path + "/common'"), 0);
    struct Case {
        const char* snap;
        const char* snap_name;
        std::string common;
        std::string home;
        std::string want;
    };
    // The snap's common folder is used only when SNAP and SNAP_NAME are both set and the folder
    // exists; in the third row it does not, and HOME takes over. With HOME unset the result is
    // empty; the home from the user database is not used instead.
    const Case kCases[] = {
        {nullptr,        nullptr,   "",                    t.path + "/homelink", canon},
        {"/snap/v/1",    "velmora", t.path + "/common",    t.path + "/homelink", canon + "/common"},
        {"/snap/v/1",    "velmora", t.path + "/notyet",    t.path + "/homelink", canon},
        {"/snap/v/1",    nullptr,   t.path + "/common",    t.path + "/homelink", canon},  // not a snap
        {nullptr,        nullptr,   "",                    "",                   ""},
    };
    for (const Case& c : kCases) {
        EnvScope env;
        c.snap ? env.set("SNAP", c.snap) : env.unset("SNAP");
        c.snap_name ? env.set("SNAP_NAME", c.snap_name) : env.unset("SNAP_NAME");
        env.set("SNAP_USER_COMMON", c.common);
        c.home.empty() ? env.unset("HOME") : env.set("HOME", c.home);
        EXPECT_EQ(drives::default_dir(), c.want) << c.common << " " << c.home;
    }
}

TEST(DrivesTestFolders, NoElevationInASnap) {
    EnvScope env;
    env.set("SNAP", "/snap/v/1");
    env.set("SNAP_NAME", "velmora");
    EXPECT_FALSE(drives::can_elevate());
    env.unset("SNAP");
    env.unset("FLATPAK_ID");
    // Outside a sandbox the answer depends on whether this machine has pkexec, so it is compared
    // with the same check instead of a fixed value.
    EXPECT_EQ(drives::can_elevate(), access("/usr/bin/pkexec", X_OK) == 0);
}

TEST(DrivesProbe, Results) {
    tu::TempDir t;
    ASSERT_TRUE(tu::write_file(t.path + "/file", "x"));
    struct Case { std::string folder; ProbeResult want; };
    const Case kCases[] = {
        {t.path,               ProbeResult::ok},
        {t.path + "/",         ProbeResult::ok},
        {"",                   ProbeResult::missing},
        {t.path + "/missing",  ProbeResult::missing},
        {t.path + "/file",     ProbeResult::missing},  // ENOTDIR
    };
    for (const Case& c : kCases) EXPECT_EQ(drives::probe(c.folder), c.want) << c.folder;
    // A successful probe must clean up after itself: the file made by the test has to be the only
    // name left.
    EXPECT_TRUE(tu::list(t.path) == std::vector<std::string>{"file"}) << "probe file left behind";
    // Even root cannot create files in /proc. Which error comes back is left open; the result just
    // may not be ok.
    EXPECT_NE(drives::probe("/proc"), ProbeResult::ok);
}

TEST(DrivesProbe, DeniedWithoutWritePermission) {
    tu::TempDir t;
    ASSERT_EQ(chmod(t.path.c_str(), 0555), 0);
    if (!tu::is_root()) {
        EXPECT_EQ(drives::probe(t.path), ProbeResult::denied);
        return;
    }
    // Root may write anywhere: probe as an unprivileged user in a child process.
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // The gid goes first, while the process still has the right to change it. Exit code 100 is
        // kept apart from the ProbeResult values, so a failed change of user is not mistaken for a
        // probe result.
        if (setgid(65534) != 0 || setuid(65534) != 0) _exit(100);
        // The result travels to the parent as the exit status. _exit also keeps the child from
        // destroying its copy of t, the folder the parent still uses.
        _exit(static_cast<int>(drives::probe(t.path)));
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_NE(WEXITSTATUS(status), 100) << "could not drop to uid 65534";
    EXPECT_EQ(WEXITSTATUS(status), static_cast<int>(ProbeResult::denied));
}

TEST(DrivesProbe, ReadOnlyMount) {
    tu::LoopExt4 img(16, true);
    if (!img.ok) GTEST_SKIP() << img.why;
    // Permission bits do not stop root, but a read-only mount refuses writes to root as well, so
    // no change of user is needed here.
    EXPECT_EQ(drives::probe(img.dir), ProbeResult::read_only);
}

TEST(DrivesForDir, FolderOnTmpfs) {
    tu::Tmpfs fs(8);
    if (!fs.ok) GTEST_SKIP() << fs.why;
    std::string sub = fs.dir + "/sub";
    ASSERT_EQ(mkdir(sub.c_str(), 0700), 0);
    // The trailing "/." checks that the path is resolved before it is stored as the test folder.
    // for_dir describes a tmpfs too, although the list leaves such mounts out.
    Drive d = drives::for_dir(sub + "/.");
    EXPECT_EQ(d.mount_point, drives::real(fs.dir));
    EXPECT_EQ(d.fs_type, "tmpfs");
    EXPECT_EQ(d.test_dir, drives::real(sub));
    EXPECT_EQ(d.kind, Kind::other);
    EXPECT_FALSE(d.is_home);
    EXPECT_EQ(d.total_bytes, 8u << 20);
}

TEST(DrivesForDir, NoOwningMount) {
    tu::TempDir t;
    EnvScope env;
    env.root(t.path);  // an empty mount table
    Drive d = drives::for_dir(t.path);
    // No mount in the table owns the folder, so the folder stands in as its own mount point and
    // its size is still read.
    EXPECT_EQ(d.mount_point, drives::real(t.path));
    EXPECT_EQ(d.test_dir, drives::real(t.path));
    EXPECT_EQ(d.kind, Kind::other);
    EXPECT_GT(d.total_bytes, 0u);
}

TEST(DrivesForDir, RefreshSpace) {
    tu::TempDir t;
    Drive d;
    d.mount_point = t.path;
    drives::refresh_space(&d);
    EXPECT_GT(d.total_bytes, 0u);
    EXPECT_LE(d.free_bytes, d.total_bytes);
    Drive gone;
    gone.mount_point = t.path + "/missing";
    gone.total_bytes = 5;
    gone.free_bytes = 3;
    drives::refresh_space(&gone);
    // A refresh that fails must leave the old figures alone, not set them to 0.
    EXPECT_EQ(gone.total_bytes, 5u);
    EXPECT_EQ(gone.free_bytes, 3u);
    // A null pointer has to be accepted; the test passes if this returns.
    drives::refresh_space(nullptr);
}

TEST(DrivesForDir, RefreshSeesNewFreeSpace) {
    tu::Tmpfs fs(8);
    if (!fs.ok) GTEST_SKIP() << fs.why;
    Drive d = drives::for_dir(fs.dir);
    uint64_t before = d.free_bytes;
    ASSERT_EQ(tu::sh("head -c 2097152 /dev/zero > '" + fs.dir + "/fill'"), 0);
    drives::refresh_space(&d);
    // 2097152 bytes are 2 << 20, so at least that much must be gone; the file system may take more
    // for its own use. Adding on the left avoids an unsigned subtraction that could wrap round.
    EXPECT_LE(d.free_bytes + (2u << 20), before);
}

// ---- real mounts (root) --------------------------------------------------------------------------

namespace {

// Mounts a test makes itself, lazily unmounted in reverse order when the test ends, pass or fail.
struct Mounts {
    std::vector<std::string> dirs;
    bool add(const std::string& source, const std::string& dir, const char* type, unsigned long flags,
             const char* data = nullptr) {
        if (::mount(source.c_str(), dir.c_str(), type, flags, data) != 0) {
            ADD_FAILURE() << "mount " << source << " on " << dir << ": " << strerror(errno);
            return false;
        }
        // Recorded only after success, so the destructor never unmounts something this object did
        // not mount.
        dirs.push_back(dir);
        return true;
    }
    ~Mounts() {
        // Reverse order is needed where a later mount covers an earlier one. With a tmpfs over
        // a/b, the path a/b/c leads into the tmpfs, and the disk mounted there can be reached
        // again only once the tmpfs is gone.
        for (auto it = dirs.rbegin(); it != dirs.rend(); ++it) umount2(it->c_str(), MNT_DETACH);
    }
};

// The pointer leads into v, so it is valid only until v is assigned again or destroyed; null means
// there is no such entry.
const Drive* entry_at(const std::vector<Drive>& v, const std::string& mount_point) {
    for (const Drive& d : v)
        if (d.mount_point == mount_point) return &d;
    return nullptr;
}

std::vector<const Drive*> entries_of(const std::vector<Drive>& v, const std::string& device) {
    std::vector<const Drive*> out;
    for (const Drive& d : v)
        if (d.device == device) out.push_back(&d);
    return out;
}

}  // namespace

TEST(DrivesListRealMounts, MountHiddenByAMountOnAParentFolder) {
    tu::LoopExt4 img(16);
    if (!img.ok) GTEST_SKIP() << img.why;
    tu::TempDir t("velmora-cover");
    const std::string ab = drives::real(t.path) + "/a/b", c = ab + "/c";
    ASSERT_EQ(tu::sh("mkdir -p '" + c + "'"), 0);
    // The disk moves from its own folder to a/b/c.
    ASSERT_EQ(umount2(img.dir.c_str(), 0), 0) << strerror(errno);
    // Declared after img and t, so its mounts are undone before either of them is destroyed.
    Mounts m;
    ASSERT_TRUE(m.add(img.device, c, "ext4", 0));
    // Must follow the mount: before it, the same path would name the empty folder underneath and
    // not the top of the disk.
    ASSERT_EQ(chmod(c.c_str(), 0755), 0);  // the disk's top is root's; a folder on it the user's
    ASSERT_EQ(mkdir((c + "/data").c_str(), 0777), 0);
    ASSERT_EQ(chmod((c + "/data").c_str(), 0777), 0);
    // Lets the unprivileged child pass through the scratch folder to reach the mount point.
    ASSERT_EQ(chmod(t.path.c_str(), 0755), 0);

    std::vector<Drive> v = list_as_user();
    const Drive* d = entry_at(v, c);
    ASSERT_NE(d, nullptr) << "the visible disk is listed";
    EXPECT_EQ(d->device, img.device);
    EXPECT_EQ(d->test_dir, c + "/data");

    // A tmpfs over a/b with the same folders: at a/b/c lies RAM now, not the disk.
    ASSERT_TRUE(m.add("none", ab, "tmpfs", 0, "size=8m"));
    // The same folders with the same rights exist again, so a check that only asks whether the
    // path exists and is writable would still take it for the disk.
    ASSERT_EQ(tu::sh("mkdir -p -m 0777 '" + c + "/data'"), 0);
    v = list_as_user();
    EXPECT_EQ(entry_at(v, c), nullptr);
    EXPECT_TRUE(entries_of(v, img.device).empty());
    // Compares the first ab.size() + 1 characters with "<ab>/", that is, no drive may offer a test
    // folder below the covered path. This also covers the drive holding the scratch folder itself,
    // whose tree contains a/b.
    for (const Drive& e : v)
        EXPECT_NE(e.test_dir.compare(0, ab.size() + 1, ab + "/"), 0) << e.mount_point << " " << e.test_dir;

    // A folder there belongs to the tmpfs that holds it.
    Drive f = drives::for_dir(c + "/data");
    EXPECT_EQ(f.fs_type, "tmpfs");
    EXPECT_EQ(f.mount_point, ab);
    EXPECT_EQ(f.test_dir, c + "/data");
}

TEST(DrivesListRealMounts, BindMountOfASubFolderDoesNotStandForTheDrive) {
    tu::LoopExt4 img(16);
    if (!img.ok) GTEST_SKIP() << img.why;
    ASSERT_EQ(tu::sh("mkdir -m 0777 '" + img.dir + "/sub' '" + img.dir + "/data' && chmod 0755 '" + img.dir + "'"), 0);
    tu::TempDir t("vb");
    ASSERT_EQ(chmod(t.path.c_str(), 0755), 0);
    const std::string b = drives::real(t.path) + "/b";
    ASSERT_EQ(mkdir(b.c_str(), 0755), 0);
    // With a longer path the bind mount would lose by length alone, and the test would show
    // nothing about sub-folders.
    ASSERT_LT(b.size(), img.dir.size()) << "the bind mount must have the shorter path";
    Mounts m;
    ASSERT_TRUE(m.add(img.dir + "/sub", b, nullptr, MS_BIND));

    std::vector<Drive> v = list_as_user();
    std::vector<const Drive*> mine = entries_of(v, img.device);
    ASSERT_EQ(mine.size(), 1u);
    EXPECT_EQ(mine[0]->mount_point, img.dir);
    // Both data and sub are writable while the top is not, and data comes first by name.
    EXPECT_EQ(mine[0]->test_dir, img.dir + "/data");
}

TEST(DrivesListRealMounts, BtrfsSubvolumesAreListed) {
    // stat reports a device number of each btrfs subvolume, none of them the mount table's.
    if (!tu::is_root()) GTEST_SKIP() << "needs root for a loop device";
    if (tu::sh("command -v mkfs.btrfs >/dev/null && grep -qw btrfs /proc/filesystems") != 0)
        GTEST_SKIP() << "no mkfs.btrfs (btrfs-progs) or no btrfs in this kernel";
    tu::TempDir t("velmora-btrfs");
    const std::string top = t.path + "/top", vol = t.path + "/vol", image = t.path + "/img";
    // The image is a sparse file, so it takes far less than 256 MB on disk. losetup prints the
    // loop device it picked, and the name is read back from the file dev.
    ASSERT_EQ(tu::sh("truncate -s 256M '" + image + "' && mkfs.btrfs -q '" + image + "' >/dev/null 2>&1 && mkdir '" +
                     top + "' '" + vol + "' && losetup -f --show '" + image + "' > '" + t.path + "/dev'"), 0);
    std::string dev = tu::read_file(t.path + "/dev");
    while (!dev.empty() && dev.back() == '\n') dev.pop_back();
    // Declared before m, so the loop device is released after the file systems on it are
    // unmounted, also when an assertion ends the test early.
    struct Detach {
        std::string dev;
        ~Detach() { tu::sh("losetup -d '" + dev + "' 2>/dev/null"); }
    } detach{dev};
    Mounts m;
    ASSERT_TRUE(m.add(dev, top, "btrfs", 0));
    ASSERT_EQ(tu::sh("btrfs -q subvolume create '" + top + "/vol' >/dev/null && mkdir -m 0777 '" + top + "/data'"), 0);
    ASSERT_TRUE(m.add(dev, vol, "btrfs", 0, "subvol=/vol"));
    ASSERT_EQ(chmod(t.path.c_str(), 0755), 0);

    std::vector<Drive> v = list_as_user();
    std::vector<const Drive*> mine = entries_of(v, dev);
    ASSERT_EQ(mine.size(), 1u);
    // "top" and "vol" have equally long paths, so length cannot decide between them; top is kept
    // because it shows the whole file system, while vol shows only its subvolume.
    EXPECT_EQ(mine[0]->mount_point, top);
    EXPECT_EQ(mine[0]->test_dir, top + "/data");
    Drive f = drives::for_dir(vol);
    // Asked about one folder, for_dir names the mount that really holds it and does not merge it
    // into the device's entry as the list does.
    EXPECT_EQ(f.mount_point, vol);
    EXPECT_EQ(f.device, dev);
}

// ---- a mount whose server stopped answering --------------------------------------------------------

namespace {

double seconds_of(const std::function<void()>& fn) {
    auto t0 = std::chrono::steady_clock::now();
    fn();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// Looks only at the last 500 log lines. Callers compare the count before and after a call, so
// older lines with the same text do no harm.
int count_lines(const std::string& text) {
    int n = 0;
    for (const std::string& l : logger::tail(500)) n += l.find(text) != std::string::npos;
    return n;
}

}  // namespace

TEST(SerialDrivesDeadMount, EveryCallGivesUpInTime) {
    tu::TempDir backing;
    tu::FuseFs fs(backing.path, {"-o", "fsname=" + drives::real(backing.path)});  // re-exports a folder
    if (!fs.ok) GTEST_SKIP() << fs.why;
    // Without this check, the entry's absence after the stop could just as well mean that the
    // mount was never listed.
    ASSERT_NE(entry_at(drives::list(), fs.dir), nullptr) << "listed while it answers";
    ASSERT_TRUE(fs.stop());
    // Has to match the logged German text exactly; it says that the drive does not answer within 2
    // s.
    const std::string logged = "Laufwerke: " + fs.dir + " antwortet nicht innerhalb von 2 s";

    std::vector<Drive> v;
    Drive f, space;
    space.mount_point = fs.dir;
    // These starting values make a call without effect visible: 5 must survive the failed refresh,
    // while pr begins as ok and must change to failed.
    space.total_bytes = 5;
    ProbeResult pr = ProbeResult::ok;
    struct Case { const char* call; std::function<void()> run; };
    const Case kCases[] = {
        {"list",          [&] { v = drives::list(); }},
        {"for_dir",       [&] { f = drives::for_dir(fs.dir + "/x"); }},
        {"probe",         [&] { pr = drives::probe(fs.dir); }},
        {"refresh_space", [&] { drives::refresh_space(&space); }},
    };
    for (const Case& c : kCases) {
        int lines_before = count_lines(logged);
        // The wait is 2 s, which leaves half a second to spare. A call that waited twice in a row
        // would take 4 s and fail here, and it would also log a second line.
        EXPECT_LT(seconds_of(c.run), 2.5) << c.call;
        EXPECT_EQ(count_lines(logged) - lines_before, 1) << c.call << ": one log line";
    }
    // Left out, or listed without what it did not tell.
    if (const Drive* d = entry_at(v, fs.dir)) {
        EXPECT_EQ(d->total_bytes, 0u);
        EXPECT_EQ(d->test_dir, "");
    }
    // The mount can be named from the table without asking the dead server. The folder comes back
    // as it was passed in, and the size stays 0.
    EXPECT_EQ(f.mount_point, fs.dir);
    EXPECT_EQ(f.test_dir, fs.dir + "/x");
    EXPECT_EQ(f.total_bytes, 0u);
    EXPECT_EQ(pr, ProbeResult::failed);
    EXPECT_EQ(space.total_bytes, 5u);
}
