// Helpers shared by the tests: scratch folders, real mounts (tmpfs, loop-mounted ext4) that are
// torn down even when a test fails, and running the program as a whole process.
#pragma once

#include <memory>
#include <string>
#include <vector>

namespace tu {

bool is_root();

// A fresh folder under TMPDIR (or /tmp), removed with everything in it on destruction.
struct TempDir {
    std::string path;
    explicit TempDir(const char* tag = "velmora-test");
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
};

// A tmpfs of the given size mounted on a fresh folder (root only). `ok` false with `why` set
// when it cannot be mounted; the caller skips then.
struct Tmpfs {
    std::string dir, why;
    bool ok = false;
    explicit Tmpfs(unsigned size_mib, const char* type = "tmpfs");
    ~Tmpfs();
    Tmpfs(const Tmpfs&) = delete;
    Tmpfs& operator=(const Tmpfs&) = delete;
};

// An ext4 image of the given size on a free loop device, mounted on a fresh folder (root only).
// The image goes into image_dir when given (a tmpfs makes the device's backing free of any disk
// of its own), else next to the other scratch folders.
struct LoopExt4 {
    std::string image, device, dir, why;
    bool ok = false;
    explicit LoopExt4(unsigned size_mib, bool read_only = false, const std::string& image_dir = "");
    std::string dev_number() const;  // "major:minor" of the loop device, as the block controllers name it
    ~LoopExt4();
    LoopExt4(const LoopExt4&) = delete;
    LoopExt4& operator=(const LoopExt4&) = delete;
};

// A block I/O controller group of its own (cgroup v2 io.max where the v2 hierarchy has the io
// controller, else v1 blkio throttling), root only. Removed on destruction, after moving back
// whatever is still in it.
struct IoCgroup {
    std::string dir, why;
    int version = 0;  // 1 or 2
    bool ok = false;
    IoCgroup();
    ~IoCgroup();
    IoCgroup(const IoCgroup&) = delete;
    IoCgroup& operator=(const IoCgroup&) = delete;
    // Byte rates for the device "major:minor"; 0 lifts that limit.
    bool limit(const std::string& dev, unsigned long long read_bps, unsigned long long write_bps,
               std::string* err = nullptr);
    bool add(int pid);               // the whole process, all its threads
    std::string procs_file() const;  // for spawn: the child enters before it runs the program
};

// ext4 on a loop device whose image lives in a tmpfs, in a block I/O controller group of its
// own: the loop device's own backing then costs nothing (no disk of its own to wait for, nothing
// to write back when the test file is flushed), so the limit set on the loop device is the only
// limit a run meets. Root only; why says what is missing.
struct ThrottledDrive {
    std::unique_ptr<Tmpfs> mem;
    std::unique_ptr<LoopExt4> ext4;
    IoCgroup cg;
    std::string dir, dev, why;
    bool ok = false;
    explicit ThrottledDrive(unsigned image_mib);
    // MiB/s; 0 lifts that limit. A failure is a test failure and returns false.
    bool limit(double read_mib_s, double write_mib_s);
    // Commits the journal, and with it the discard of test files deleted before: freeing their
    // pages in the image's tmpfs holds up the loop device for a while, and the controller then
    // lets the next run catch up in a burst.
    void settle();
};

// A mounted instance of the test FUSE file system (velmora_fusefs) over a backing folder, with
// the fault switches given in `args`; unmounted with fusermount3 on destruction (root only).
// With cgroup_procs set, the daemon runs in that group (see IoCgroup).
struct FuseFs {
    std::string dir, why;
    int pid = -1;
    bool ok = false;
    bool stopped = false;
    FuseFs(const std::string& backing, const std::vector<std::string>& args, const std::string& cgroup_procs = "");
    // Stops the daemon (SIGSTOP): a mount whose server no longer answers. The destructor lets it
    // go on before unmounting, so calls stranded on the mount return.
    bool stop();
    ~FuseFs();
    FuseFs(const FuseFs&) = delete;
    FuseFs& operator=(const FuseFs&) = delete;
};

struct Proc {
    int code = -1;         // exit status, -1 when killed by a signal
    int sig = 0;           // terminating signal, 0 when it exited
    std::string out, err;
};

// Runs argv[0] (searched on PATH when it has no "/") with the current environment changed by
// `env` entries of the form "NAME=value" (set) or "NAME" (unset). Kills it after timeout_s.
Proc run(const std::vector<std::string>& argv, const std::vector<std::string>& env = {},
         double timeout_s = 300);

// Starts argv in the background (stdout and stderr into files of `out_prefix`) and returns its pid.
// Every signal has its default action and none is blocked in the child. With cgroup_procs set,
// the child moves itself into that group before it runs the program.
int spawn(const std::vector<std::string>& argv, const std::vector<std::string>& env,
          const std::string& out_prefix, const std::string& cgroup_procs = "");
// Waits for a spawned process; fills code/sig, and out/err from the files.
Proc wait(int pid, const std::string& out_prefix, double timeout_s = 300);

// For a failure message about a spawned process that stopped doing what it should: whether it
// still runs (and each thread's stack, where gdb is installed) or how it ended.
std::string describe_process(int pid);

// Whether this kernel lets a new file in `dir` be opened with O_DIRECT: asked, not assumed.
// A failure other than EINVAL (the "no direct I/O here" answer) is stored in *err.
bool kernel_allows_direct(const std::string& dir, std::string* err);

// Ends the test process with a message naming `what` when it is still alive `seconds` after
// construction: a call that must not block then fails its test at once, not at the ctest
// time-out. Uses SIGALRM; the previous handler is back after destruction.
struct HangGuard {
    HangGuard(const char* what, unsigned seconds);
    ~HangGuard();
    HangGuard(const HangGuard&) = delete;
    HangGuard& operator=(const HangGuard&) = delete;
};

// The test binary is linked with fsync and rename wrapped. While recording is on, each call is
// noted in call order as "fsync " + the path of the descriptor or "rename " + from + " -> " + to.
void record_sync_calls(bool on);  // on: starts a fresh record
std::vector<std::string> sync_calls();

int sh(const std::string& cmd);  // /bin/sh -c, returns the exit status
bool on_path(const char* tool);  // a command of that name can be run
std::string read_file(const std::string& path);
bool write_file(const std::string& path, const std::string& text);
bool exists(const std::string& path);
std::vector<std::string> list(const std::string& dir);  // names without "." and ".."
// Whether dir holds a file of a run: anything named ".Velmora-…", or (has_test_file) a test
// file proper, not counting the probe files a window's location check makes for a moment.
bool has_velmora_file(const std::string& dir);
bool has_test_file(const std::string& dir);

// The program under test, and the test FUSE file system (empty when it was not built).
std::string bin();
// The environment entries a window started by a test needs besides its own: under ASan, leak
// checking off for that process (Mesa's software GL driver leaks a few hundred bytes and is
// unloaded before exit, so LeakSanitizer can neither name nor suppress them; the window layer's
// own allocations are leak-checked by its in-process tests). Empty in other builds.
std::vector<std::string> window_child_env();
std::string fusefs_bin();

}  // namespace tu
