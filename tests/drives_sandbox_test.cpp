// Creating the per-user test folder through stand-in pkexec and flatpak-spawn scripts placed
// first on PATH, and the sandbox queries: portal folders and missing snap permissions.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include "drives.h"
#include "env_scope.h"
#include "test_util.h"

using drives::CreateResult;

namespace {

// A scratch drive and a folder of stand-in tools that is the whole search path.
struct StandIn {
    // Declared first because the three strings below are built from t.path, and members are
    // initialised in declaration order.
    tu::TempDir t;
    EnvScope env;
    std::string bin, drive, args_file;

    // The folders are made while the caller's PATH is still in place: once PATH is only bin, the
    // shell could no longer find mkdir there. Script bodies therefore use shell built-ins or
    // absolute paths such as /bin/chmod.
    StandIn() : bin(t.path + "/bin"), drive(t.path + "/drive"), args_file(t.path + "/args") {
        EXPECT_EQ(tu::sh("mkdir -p '" + bin + "' '" + drive + "'"), 0);
        env.set("PATH", bin);
        env.set("USER", "tester");
        // Without this, running the tests from inside a Flatpak would send every case through
        // flatpak-spawn instead of straight to pkexec.
        env.unset("FLATPAK_ID");
    }
    // A tool that writes its name and arguments one a line, then runs `body`.
    void tool(const std::string& name, const std::string& body) {
        std::string p = bin + "/" + name;
        // Each run truncates args_file, so the record shows the last tool that started. The loop
        // does not consume the arguments, so `body` can still run them with "$@". A call of pkexec
        // with /usr/bin/install and -d records three lines: pkexec, /usr/bin/install, -d.
        ASSERT_TRUE(tu::write_file(p, "#!/bin/sh\n{ echo \"${0##*/}\"; for a in \"$@\"; do echo \"$a\"; done; } > '" +
                                          args_file + "'\n" + body + "\n"));
        ASSERT_EQ(chmod(p.c_str(), 0755), 0);
    }
    std::string target() const { return drive + "/.Velmora-tester"; }
    std::string expected_args(bool flatpak) const {
        std::string uid = std::to_string(getuid()), gid = std::to_string(getgid());
        return std::string(flatpak ? "flatpak-spawn\n--host\n" : "pkexec\n") +
               (flatpak ? "pkexec\n" : "") + "/usr/bin/install\n-d\n-o\n" + uid + "\n-g\n" + gid +
               "\n-m\n0700\n" + target() + "\n";
    }
};

}  // namespace

TEST(DrivesCreateTestDir, ExitStatuses) {
    struct Case {
        const char* body;
        CreateResult want;
        const char* err;   // nullptr: left untouched
    };
    // Exit 0 alone is not success: no folder was made, so the result is failed. A tool killed by a
    // signal has no exit status and is reported as 255. In the last row $9 is the target, because
    // $1 is /usr/bin/install and -d, -o, uid, -g, gid, -m and 0700 fill $2 to $8; the folder is
    // made, then set to 0500, and the call still fails.
    const Case kCases[] = {
        {"exit 126",                        CreateResult::cancelled, nullptr},
        {"exit 127",                        CreateResult::failed,    "pkexec: keine Berechtigung (127)"},
        {"exit 0",                          CreateResult::failed,    "pkexec install: Exit 0"},
        {"exit 3",                          CreateResult::failed,    "pkexec install: Exit 3"},
        {"kill -9 $$",                      CreateResult::failed,    "pkexec install: Exit 255"},
        {"\"$@\"",                          CreateResult::created,   nullptr},
        {"\"$@\" && /bin/chmod 0500 \"$9\" && exit 1", CreateResult::failed, "pkexec install: Exit 1"},
    };
    for (const Case& c : kCases) {
        // A new drive for each row, so a folder made by one row cannot turn the next into a
        // success.
        StandIn s;
        s.tool("pkexec", c.body);
        // A marker text: rows without an expected message must leave it as it is, which an empty
        // string could not show.
        std::string err = "vorher";
        EXPECT_EQ(drives::create_test_dir(s.drive, &err), c.want) << c.body;
        EXPECT_EQ(err, c.err ? c.err : "vorher") << c.body;
        // Read before the second call, which would write the record anew. In the row that runs the
        // command, that second call finds the folder already there and must still return created.
        EXPECT_EQ(tu::read_file(s.args_file), s.expected_args(false)) << c.body;
        // The null error pointer is allowed.
        EXPECT_EQ(drives::create_test_dir(s.drive, nullptr), c.want) << c.body;
    }
}

TEST(DrivesCreateTestDir, CreatedFolderIsPrivate) {
    StandIn s;
    s.tool("pkexec", "\"$@\"");
    ASSERT_EQ(drives::create_test_dir(s.drive, nullptr), CreateResult::created);
    struct stat st {};
    ASSERT_EQ(stat(s.target().c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    // The mask drops the file type but keeps the setuid, setgid and sticky bits, so equality with
    // 0700 also rules those out.
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    EXPECT_EQ(st.st_uid, getuid());
}

TEST(DrivesCreateTestDir, PkexecNotFound) {
    StandIn s;  // the search path holds no pkexec
    std::string err;
    // A tool that cannot be found gets its own message, distinct from the one for a pkexec that
    // starts and exits with 127.
    EXPECT_EQ(drives::create_test_dir(s.drive, &err), CreateResult::failed);
    EXPECT_EQ(err, "pkexec nicht gefunden");
}

TEST(DrivesCreateTestDir, FlatpakRunsPkexecOnTheHost) {
    StandIn s;
    s.env.set("FLATPAK_ID", "org.example.Velmora");
    // The script ends with the status of the pkexec it starts, so the 126 travels through
    // flatpak-spawn and still counts as cancelled.
    s.tool("flatpak-spawn", "shift; \"$@\"");  // drop --host, run pkexec
    s.tool("pkexec", "exit 126");
    EXPECT_EQ(drives::create_test_dir(s.drive, nullptr), CreateResult::cancelled);
    // pkexec overwrote the record; run once more with a flatpak-spawn that only records.
    s.tool("flatpak-spawn", "exit 126");
    EXPECT_EQ(drives::create_test_dir(s.drive, nullptr), CreateResult::cancelled);
    // Only now does the record hold the outer command line, with --host and pkexec as arguments.
    EXPECT_EQ(tu::read_file(s.args_file), s.expected_args(true));
}

// A USER value that contains path parts is replaced by the numeric user id in the folder name.
TEST(DrivesCreateTestDir, UnsafeUserNameNeverReachesTheTool) {
    StandIn s;
    s.env.set("USER", "../../etc/x");
    s.tool("pkexec", "exit 126");
    drives::create_test_dir(s.drive, nullptr);
    std::string args = tu::read_file(s.args_file);
    // The newlines on both sides make this match one whole argument, not a part of a longer path.
    EXPECT_NE(args.find("\n" + s.drive + "/.Velmora-" + std::to_string(getuid()) + "\n"), std::string::npos) << args;
    EXPECT_EQ(args.find(".."), std::string::npos) << args;
}

TEST(DrivesSandbox, PortalPaths) {
    struct Case { const char* path; bool portal; };
    // The path must have the form /run/user/, one folder, then doc/ with its slash. That slash
    // keeps docs out, and the same folders under /home do not count.
    const Case kCases[] = {
        {"/run/user/1000/doc/ab12/Folder", true},
        {"/run/user/1000/doc/",            true},
        {"/run/user/1000/gvfs",            false},
        {"/run/user/1000/docs/x",          false},
        {"/home/alice/doc/x",              false},
        {"/run/user1000/doc/x",            false},
        {"",                               false},
    };
    for (const Case& c : kCases) EXPECT_EQ(drives::is_portal_path(c.path), c.portal) << c.path;
}

TEST(DrivesSandbox, PortalHostPathFromAttribute) {
    tu::TempDir t;
    const char* kAttr = "user.document-portal.host-path";
    std::string with = t.path + "/with", nul = t.path + "/nul", empty = t.path + "/empty", none = t.path + "/none";
    for (const std::string& p : {with, nul, empty, none}) ASSERT_EQ(mkdir(p.c_str(), 0700), 0);
    // The first attribute doubles as a probe: where the file system refuses it, the test is
    // skipped rather than failed. The length 16 is the text without its terminating zero.
    if (setxattr(with.c_str(), kAttr, "/home/alice/Film", 16, 0) != 0)
        GTEST_SKIP() << "no user extended attributes on " << t.path << ": " << strerror(errno);
    // Nine bytes are the eight of /media/x plus a zero, which must not end up in the returned
    // string.
    ASSERT_EQ(setxattr(nul.c_str(), kAttr, "/media/x\0", 9, 0), 0);
    ASSERT_EQ(setxattr(empty.c_str(), kAttr, "", 0, 0), 0);
    EXPECT_EQ(drives::portal_host_path(with), "/home/alice/Film");
    EXPECT_EQ(drives::portal_host_path(nul), "/media/x");
    // An empty attribute, no attribute and a missing folder all give the same empty string, so a
    // caller cannot tell them apart.
    EXPECT_EQ(drives::portal_host_path(empty), "");
    EXPECT_EQ(drives::portal_host_path(none), "");
    EXPECT_EQ(drives::portal_host_path(t.path + "/missing"), "");
}

TEST(DrivesSandbox, SnapAndFlatpak) {
    struct Case { const char* snap; const char* snap_name; const char* flatpak; bool in_snap; bool in_flatpak; };
    // nullptr means the variable is unset, "" that it is set but empty. SNAP and FLATPAK_ID need a
    // non-empty value.
    const Case kCases[] = {
        {"/snap/v/1", "velmora", nullptr, true,  false},
        {"/snap/v/1", "",        nullptr, true,  false},   // SNAP_NAME only has to be set
        {"/snap/v/1", nullptr,   nullptr, false, false},
        {"",          "velmora", nullptr, false, false},
        {nullptr,     nullptr,   "org.x", false, true},
        {nullptr,     nullptr,   "",      false, false},
    };
    for (const Case& c : kCases) {
        EnvScope env;
        c.snap ? env.set("SNAP", c.snap) : env.unset("SNAP");
        c.snap_name ? env.set("SNAP_NAME", c.snap_name) : env.unset("SNAP_NAME");
        c.flatpak ? env.set("FLATPAK_ID", c.flatpak) : env.unset("FLATPAK_ID");
        // A null char pointer must not be streamed, hence the dash for unset variables.
        EXPECT_EQ(drives::in_snap(), c.in_snap) << (c.snap ? c.snap : "-") << " " << (c.snap_name ? c.snap_name : "-");
        EXPECT_EQ(drives::in_flatpak(), c.in_flatpak);
    }
}

TEST(DrivesSandbox, MissingSnapPlugs) {
    using V = std::vector<std::string>;
    struct Case {
        const char* what;
        bool snap;
        const char* sim;
        const char* mountinfo;      // nullptr: no file
        const char* partitions;     // nullptr: no file
        std::vector<std::string> sizes;  // device numbers with a readable size
        bool media;
        V want;
    };
    const char* kParts = "major minor  #blocks  name\n\n 259        0  976762584 nvme0n1\n   7        0      4096 loop0\n";
    // A missing or empty mount table costs mount-observe, a missing /media costs removable-media.
    // For hardware-observe one readable size of a real disk is enough; loop devices do not count,
    // and without a partition list 8:0 is still tried. The value "1" reports all three although
    // everything is readable. The result is compared in order.
    const Case kCases[] = {
        {"outside a snap",      false, nullptr, nullptr, nullptr, {}, false, {}},
        {"simulated",           true,  "1",     "x\n",   kParts, {"259:0"}, true, {"mount-observe", "hardware-observe", "removable-media"}},
        {"all connected",       true,  "0",     "x\n",   kParts, {"259:0"}, true, {}},
        {"no mount table",      true,  nullptr, nullptr, kParts, {"259:0"}, true, {"mount-observe"}},
        {"empty mount table",   true,  nullptr, "",      kParts, {"259:0"}, true, {"mount-observe"}},
        {"sysfs hidden",        true,  nullptr, "x\n",   kParts, {},        true, {"hardware-observe"}},
        {"only a loop readable", true, nullptr, "x\n",   kParts, {"7:0"},   true, {"hardware-observe"}},
        {"fixed number",        true,  nullptr, "x\n",   nullptr, {"8:0"},  true, {}},
        {"no /media",           true,  nullptr, "x\n",   kParts, {"259:0"}, false, {"removable-media"}},
        {"nothing",             true,  nullptr, nullptr, nullptr, {},       false, {"mount-observe", "hardware-observe", "removable-media"}},
    };
    for (const Case& c : kCases) {
        tu::TempDir t;
        EnvScope env;
        env.root(t.path);
        if (c.snap) {
            env.set("SNAP", "/snap/velmora/7");
            env.set("SNAP_NAME", "velmora");
        } else {
            // SNAP_NAME may stay set, since without SNAP the process is not in a snap.
            env.unset("SNAP");
        }
        c.sim ? env.set("VELM_SIM_SNAP_MISSING", c.sim) : env.unset("VELM_SIM_SNAP_MISSING");
        // Made for every row: it also creates /proc, where the partition list goes, and leaves the
        // mount table itself missing when the row wants that.
        ASSERT_EQ(tu::sh("mkdir -p '" + t.path + "/proc/self'"), 0);
        if (c.mountinfo) {
            ASSERT_TRUE(tu::write_file(t.path + "/proc/self/mountinfo", c.mountinfo));
        }
        if (c.partitions) {
            ASSERT_TRUE(tu::write_file(t.path + "/proc/partitions", c.partitions));
        }
        for (const std::string& n : c.sizes) {
            ASSERT_EQ(tu::sh("mkdir -p '" + t.path + "/sys/dev/block/" + n + "'"), 0);
            ASSERT_TRUE(tu::write_file(t.path + "/sys/dev/block/" + n + "/size", "2048\n"));
        }
        if (c.media) {
            ASSERT_EQ(mkdir((t.path + "/media").c_str(), 0755), 0);
        }
        EXPECT_EQ(drives::missing_snap_plugs(), c.want) << c.what;
    }
}
