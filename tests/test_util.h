// Helpers shared by the tests: scratch folders, real mounts (tmpfs, loop-mounted ext4) that are
// torn down even when a test fails, and running the program as a whole process.
#pragma once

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
struct LoopExt4 {
    std::string image, device, dir, why;
    bool ok = false;
    explicit LoopExt4(unsigned size_mib, bool read_only = false);
    ~LoopExt4();
    LoopExt4(const LoopExt4&) = delete;
    LoopExt4& operator=(const LoopExt4&) = delete;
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
int spawn(const std::vector<std::string>& argv, const std::vector<std::string>& env,
          const std::string& out_prefix);
// Waits for a spawned process; fills code/sig, and out/err from the files.
Proc wait(int pid, const std::string& out_prefix, double timeout_s = 300);

int sh(const std::string& cmd);  // /bin/sh -c, returns the exit status
std::string read_file(const std::string& path);
bool write_file(const std::string& path, const std::string& text);
bool exists(const std::string& path);
std::vector<std::string> list(const std::string& dir);  // names without "." and ".."

// The program under test.
std::string bin();

}  // namespace tu
