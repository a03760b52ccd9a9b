/*
 * Gives tests their scratch folders, mounted file systems, throttled block devices and child
 * processes, and takes them down again. A fixture that lacks root, a tool or a kernel feature does
 * not throw: its constructor returns early with a reason in `why`, and `ok` marks success. Child
 * processes go through spawn(), which sends their output to files named from a prefix, and wait(),
 * which must get the same prefix to collect those files; run() joins the two. ThrottledDrive
 * stacks the other fixtures: an ext4 on a loop device, its image in a tmpfs, the device limited
 * through a cgroup. The fsync and rename wrappers log into one list shared by all threads under a
 * mutex.
 */
#include "test_util.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <ftw.h>
#include <mutex>
#include <sstream>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace tu {

bool is_root() { return geteuid() == 0; }

// Returns the new folder's path, or an empty string if mkdtemp fails. mkdtemp overwrites the X's
// in place, hence the writable, null-terminated buffer. An empty TMPDIR counts as unset.
static std::string make_temp(const char* tag) {
    const char* t = getenv("TMPDIR");
    std::string base = (t && *t) ? t : "/tmp";
    std::string tmpl = base + "/" + tag + "-XXXXXX";
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back('\0');
    if (!mkdtemp(buf.data())) return std::string();
    return std::string(buf.data());
}

static int rm_one(const char* p, const struct stat*, int, struct FTW*) {
    ::remove(p);
    // A non-zero result would stop nftw, so one entry that cannot be removed does not keep the
    // rest from being tried.
    return 0;
}

static void rm_rf(const std::string& p) {
    // FTW_DEPTH visits a folder after its contents, so remove() finds it empty. FTW_PHYS removes
    // symbolic links instead of following them out of the tree, and FTW_MOUNT keeps the walk on
    // one file system.
    if (!p.empty()) nftw(p.c_str(), rm_one, 16, FTW_DEPTH | FTW_PHYS | FTW_MOUNT);
}

TempDir::TempDir(const char* tag) : path(make_temp(tag)) {}
TempDir::~TempDir() {
    // A test may have taken away the folder's permissions; without them an ordinary user could not
    // list or empty it.
    chmod(path.c_str(), 0700);
    rm_rf(path);
}

Tmpfs::Tmpfs(unsigned size_mib, const char* type) {
    if (!is_root()) { why = "needs root to mount"; return; }
    dir = make_temp("velmora-mnt");
    std::string opts = "size=" + std::to_string(size_mib) + "m";
    // Only tmpfs is given the size option, so for another `type` size_mib has no effect. With 64
    // the option reads "size=64m".
    if (mount("none", dir.c_str(), type, 0, strcmp(type, "tmpfs") == 0 ? opts.c_str() : nullptr) != 0) {
        why = std::string("mount ") + type + ": " + strerror(errno);
        rmdir(dir.c_str());
        dir.clear();
        return;
    }
    ok = true;
}
Tmpfs::~Tmpfs() {
    // A lazy unmount takes the mount out of the tree even while a file on it is open, so the rmdir
    // below can succeed.
    if (ok) umount2(dir.c_str(), MNT_DETACH);
    if (!dir.empty()) rmdir(dir.c_str());
}

// Works in steps: image, format, loop device, mount. Each step records what it made in dir, image
// or device before the next can fail, and the destructor goes by those members, so an early return
// still gets cleaned up.
LoopExt4::LoopExt4(unsigned size_mib, bool read_only, const std::string& image_dir) {
    if (!is_root()) { why = "needs root for a loop device"; return; }
    if (sh("command -v mkfs.ext4 >/dev/null && command -v losetup >/dev/null") != 0) {
        why = "mkfs.ext4 or losetup missing";
        return;
    }
    dir = make_temp("velmora-ext4");
    if (image_dir.empty()) {
        // The image lives outside tmpfs where possible: /var/tmp is on a real disk on most machines.
        image = make_temp("velmora-img");
        // Only the unique name is wanted here: the folder goes, and truncate below creates the
        // file under that name plus ".img".
        rmdir(image.c_str());
        image += ".img";
    } else {
        std::string tmpl = image_dir + "/velmora-img-XXXXXX";
        std::vector<char> buf(tmpl.begin(), tmpl.end());
        buf.push_back('\0');
        int fd = mkstemp(buf.data());
        if (fd < 0) {
            why = "cannot create an image in " + image_dir + ": " + strerror(errno);
            return;
        }
        ::close(fd);
        image = buf.data();
    }
    // truncate makes a sparse file, which takes up space only as blocks are written. -F lets
    // mkfs.ext4 work on a regular file without asking.
    if (sh("truncate -s " + std::to_string(size_mib) + "M '" + image + "' && mkfs.ext4 -q -F '" +
           image + "' >/dev/null 2>&1") != 0) {
        why = "mkfs.ext4 failed";
        return;
    }
    // sh() returns just an exit status, so the device name that losetup prints comes back through
    // a file beside the mount point.
    std::string devfile = dir + ".dev";
    if (sh("losetup -f --show --direct-io=on '" + image + "' > '" + devfile + "' 2>/dev/null") != 0) {
        why = "losetup -f failed (no free loop device?)";
        ::remove(devfile.c_str());
        return;
    }
    // losetup ends its output with a newline, which must go before the name is put between quotes
    // in the mount command.
    device = read_file(devfile);
    ::remove(devfile.c_str());
    while (!device.empty() && (device.back() == '\n' || device.back() == ' ')) device.pop_back();
    // No background zeroing of inode tables: its writes would compete with a measurement. On an
    // image in memory, discard gives the pages of deleted files back.
    std::string opts = std::string(" -o noinit_itable") + (read_only ? ",ro" : "") +
                       (image_dir.empty() ? "" : ",discard");
    // A writable file system with an image_dir gives, for example: mount -o noinit_itable,discard
    // '/dev/loop3' '<dir>'.
    if (sh("mount" + opts + " '" + device + "' '" + dir + "'") != 0) {
        why = "mount of " + device + " failed";
        return;
    }
    // Like /tmp: users other than root can create files, and the sticky bit stops them from
    // deleting each other's. On a read-only mount chmod would fail.
    if (!read_only) chmod(dir.c_str(), 01777);
    ok = true;
}
LoopExt4::~LoopExt4() {
    if (ok) umount2(dir.c_str(), MNT_DETACH);
    // The system's folders first: a test may have put stand-ins on PATH, or left it without
    // /usr/sbin, and a device not detached stays attached until the machine restarts.
    if (!device.empty()) sh("PATH=/usr/sbin:/sbin:/usr/bin:/bin losetup -d '" + device + "' 2>/dev/null");
    if (!dir.empty()) rmdir(dir.c_str());
    if (!image.empty()) ::remove(image.c_str());
}

// Turns "/dev/loop3" into "loop3", then reads /sys/class/block/loop3/dev, which holds
// "major:minor" and a newline, such as "7:3". An unreadable file gives an empty string.
std::string LoopExt4::dev_number() const {
    std::string name = device.substr(device.rfind('/') + 1);
    std::string n = read_file("/sys/class/block/" + name + "/dev");
    while (!n.empty() && (n.back() == '\n' || n.back() == ' ')) n.pop_back();
    return n;
}

// --- block I/O controller ------------------------------------------------------------------

// Mount points of cgroup file systems from /proc/self/mountinfo: `type` is "cgroup" or
// "cgroup2"; for v1, `controller` must be among the super-block options.
static std::vector<std::string> cgroup_mounts(const std::string& type, const std::string& controller) {
    std::vector<std::string> out;
    std::istringstream in(read_file("/proc/self/mountinfo"));
    std::string line;
    while (std::getline(in, line)) {
        // The number of optional fields before " - " varies, so the line is cut there and each
        // half is read from its own start.
        size_t sep = line.find(" - ");
        if (sep == std::string::npos) continue;
        std::istringstream head(line.substr(0, sep)), tail(line.substr(sep + 3));
        std::string id, parent, devno, root, point, fstype, source, options;
        head >> id >> parent >> devno >> root >> point;
        tail >> fstype >> source >> options;
        if (fstype != type) continue;
        // Commas around both sides make this a whole-item match: "cpu" is found in
        // "rw,cpu,cpuacct" but not in "rw,cpuacct".
        if (!controller.empty() && ("," + options + ",").find("," + controller + ",") == std::string::npos)
            continue;
        out.push_back(point);
    }
    return out;
}

// Kernel control files report a refused value from write() itself, which a buffered stream
// would only notice (and swallow) when it is closed.
static bool write_sys(const std::string& path, const std::string& text) {
    // Without O_CREAT a missing control file is a failure.
    int fd = open(path.c_str(), O_WRONLY);
    if (fd < 0) return false;
    bool ok = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    // close() may change errno, and callers build their messages from it after this returns.
    int e = errno;
    ::close(fd);
    errno = e;
    return ok;
}

// Compares whole words, so "io" does not match inside a longer controller name.
static bool has_word(const std::string& text, const std::string& word) {
    std::istringstream in(text);
    std::string w;
    while (in >> w)
        if (w == word) return true;
    return false;
}

// Takes the first cgroup v2 mount that can give "io" to a child group, and looks at v1 blkio
// mounts only if there is none. `version` then decides which files limit() writes.
IoCgroup::IoCgroup() {
    if (!is_root()) { why = "needs root to make a cgroup"; return; }
    std::string base;
    for (const std::string& m : cgroup_mounts("cgroup2", "")) {
        if (!has_word(read_file(m + "/cgroup.controllers"), "io")) continue;
        // The io controller must be handed down to the new child group.
        if (!has_word(read_file(m + "/cgroup.subtree_control"), "io") &&
            !write_sys(m + "/cgroup.subtree_control", "+io"))
            continue;
        base = m;
        version = 2;
        break;
    }
    if (base.empty()) {
        for (const std::string& m : cgroup_mounts("cgroup", "blkio")) {
            if (!exists(m + "/blkio.throttle.write_bps_device")) continue;
            base = m;
            version = 1;
            break;
        }
    }
    if (base.empty()) {
        why = "no block I/O controller: neither cgroup v2 with io nor v1 blkio throttling";
        version = 0;
        return;
    }
    std::string tmpl = base + "/velmora-test-XXXXXX";
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back('\0');
    // In a cgroup file system, making a folder creates the group, and the kernel fills it with its
    // control files.
    if (!mkdtemp(buf.data())) {
        why = "mkdir in " + base + ": " + strerror(errno);
        return;
    }
    dir = buf.data();
    ok = true;
}

IoCgroup::~IoCgroup() {
    if (dir.empty()) return;
    // A group with processes in it cannot be removed: send them back to the top of the tree.
    std::string parent_procs = dir.substr(0, dir.rfind('/')) + "/cgroup.procs";
    // The process list is read again on each attempt, because members can fork in between, and
    // exiting ones take a moment to leave. 200 attempts 10 ms apart give up after about 2 s.
    for (int attempt = 0; attempt < 200; ++attempt) {
        std::istringstream in(read_file(dir + "/cgroup.procs"));
        std::string pid;
        while (in >> pid) write_sys(parent_procs, pid);
        if (rmdir(dir.c_str()) == 0 || errno == ENOENT) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

// A rate of 0 means no limit: v2 needs the word "max" for that, v1 takes the 0 itself. On v2,
// "7:3" with 1048576 and 0 becomes "7:3 rbps=1048576 wbps=max". On v1 there are two writes, so the
// read limit stays in force if the write limit is refused.
bool IoCgroup::limit(const std::string& dev, unsigned long long read_bps, unsigned long long write_bps,
                     std::string* err) {
    auto fail = [&](const std::string& file) {
        if (err) *err = "write " + file + ": " + strerror(errno);
        return false;
    };
    if (version == 2) {
        auto v = [](unsigned long long x) { return x ? std::to_string(x) : std::string("max"); };
        std::string f = dir + "/io.max";
        if (!write_sys(f, dev + " rbps=" + v(read_bps) + " wbps=" + v(write_bps))) return fail(f);
        return true;
    }
    std::string r = dir + "/blkio.throttle.read_bps_device", w = dir + "/blkio.throttle.write_bps_device";
    if (!write_sys(r, dev + " " + std::to_string(read_bps))) return fail(r);
    if (!write_sys(w, dev + " " + std::to_string(write_bps))) return fail(w);
    return true;
}

// Moves the whole process with its threads; children it forks later start in the group too.
bool IoCgroup::add(int pid) { return write_sys(procs_file(), std::to_string(pid)); }

std::string IoCgroup::procs_file() const { return dir + "/cgroup.procs"; }

// --- FUSE fixture -----------------------------------------------------------------------------

static bool is_fuse_mount(const std::string& dir) {
    struct statfs st {};
    return statfs(dir.c_str(), &st) == 0 && static_cast<uint32_t>(st.f_type) == 0x65735546u;
}

// Starts the daemon and polls until `dir` has become a FUSE mount. `args` come after the fixed
// arguments.
FuseFs::FuseFs(const std::string& backing, const std::vector<std::string>& args, const std::string& cgroup_procs) {
    if (!is_root()) { why = "needs root to mount a FUSE file system"; return; }
    if (fusefs_bin().empty()) { why = "velmora_fusefs was not built (libfuse3-dev missing)"; return; }
    if (access("/dev/fuse", R_OK | W_OK) != 0) { why = std::string("/dev/fuse: ") + strerror(errno); return; }
    if (sh("command -v fusermount3 >/dev/null") != 0) { why = "fusermount3 missing"; return; }
    dir = make_temp("velmora-fuse");
    // -f keeps the daemon in the foreground, so the pid from spawn() remains the daemon's own and
    // can be waited for.
    std::vector<std::string> argv = {fusefs_bin(), backing, dir, "-f", "-o", "fsname=velmora_fusefs"};
    argv.insert(argv.end(), args.begin(), args.end());
    pid = spawn(argv, {}, dir + "-log", cgroup_procs);
    // 1000 rounds of 5 ms make the 5 s named in the message below.
    for (int i = 0; i < 1000; ++i) {
        if (is_fuse_mount(dir)) {
            ok = true;
            return;
        }
        int st = 0;
        if (waitpid(pid, &st, WNOHANG) == pid) {
            why = "velmora_fusefs ended: " + read_file(dir + "-log.err");
            // The waitpid above has reaped the child, so its number may be reused; -1 keeps stop()
            // and the destructor away from it.
            pid = -1;
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // pid stays set, so the destructor still ends the daemon.
    why = "velmora_fusefs did not mount within 5 s";
}

bool FuseFs::stop() {
    // The pid > 0 test matters: kill() with -1 would signal every process the caller is allowed to
    // signal.
    stopped = pid > 0 && kill(pid, SIGSTOP) == 0;
    return stopped;
}

FuseFs::~FuseFs() {
    // A stopped daemon can neither answer requests nor exit, so it must run again before the
    // unmount.
    if (stopped) kill(pid, SIGCONT);
    if (pid > 0) {
        // Unmounting ends the daemon; a lazy unmount if something still holds the mount open.
        if (sh("fusermount3 -u -q '" + dir + "' 2>/dev/null") != 0 && is_fuse_mount(dir))
            sh("fusermount3 -u -z -q '" + dir + "' 2>/dev/null");
        Proc p = wait(pid, dir + "-log", 5);
        // After a timeout wait() has killed the daemon, and a mount whose daemon died stays in the
        // tree until it is unmounted.
        if (p.err.find("timeout") == 0) sh("fusermount3 -u -z -q '" + dir + "' 2>/dev/null");
    }
    ::remove((dir + "-log.out").c_str());
    ::remove((dir + "-log.err").c_str());
    if (!dir.empty()) rmdir(dir.c_str());
}

// Copies this process's environment into `store` and applies `changes`: "A=1" sets or replaces A,
// a bare "A" removes it. The returned pointers lead into `store`, which must outlive them
// unchanged; that is why they are taken after the last edit.
static std::vector<char*> build_env(const std::vector<std::string>& changes,
                                    std::vector<std::string>& store) {
    for (char** e = environ; *e; ++e) store.emplace_back(*e);
    for (const std::string& c : changes) {
        size_t eq = c.find('=');
        std::string name = c.substr(0, eq);
        for (size_t i = 0; i < store.size(); ++i) {
            // The "=" is part of the comparison, so a change to HOME leaves HOMEDIR alone.
            if (store[i].compare(0, name.size() + 1, name + "=") == 0) {
                store.erase(store.begin() + static_cast<long>(i));
                break;
            }
        }
        if (eq != std::string::npos) store.push_back(c);
    }
    std::vector<char*> out;
    for (std::string& s : store) out.push_back(s.data());
    out.push_back(nullptr);
    return out;
}

// Returns the child's pid without waiting, or -1 if fork fails. A program that cannot be started
// shows up later as exit code 127, a cgroup that cannot be entered as 126.
int spawn(const std::vector<std::string>& argv, const std::vector<std::string>& env,
          const std::string& out_prefix, const std::string& cgroup_procs) {
    std::vector<std::string> store;
    std::vector<char*> envp = build_env(env, store);
    std::vector<std::string> args = argv;
    std::vector<char*> av;
    for (std::string& a : args) av.push_back(a.data());
    av.push_back(nullptr);
    // Strings and pointer arrays are built before the fork: another thread could hold the heap
    // lock at that moment, and a child that allocated would then hang.
    std::string o = out_prefix + ".out", e = out_prefix + ".err";
    pid_t pid = fork();
    if (pid == 0) {
        int fo = open(o.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        int fe = open(e.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        int fi = open("/dev/null", O_RDONLY);
        dup2(fi, 0);
        dup2(fo, 1);
        dup2(fe, 2);
        // The child leads its own process group, with its pid as the group's number, so wait() can
        // kill it together with its descendants.
        setpgid(0, 0);
        // The program starts as from a terminal: a background job of a non-interactive shell
        // (ctest under a script) would otherwise hand down SIGINT and SIGQUIT ignored.
        for (int sig = 1; sig < NSIG; ++sig) signal(sig, SIG_DFL);
        // The signal mask survives exec, so signals blocked in the test would stay blocked in the
        // program.
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        if (!cgroup_procs.empty()) {
            // "0" names the writer itself; only async-signal-safe calls between fork and exec.
            int fc = open(cgroup_procs.c_str(), O_WRONLY);
            if (fc < 0 || write(fc, "0", 1) != 1) {
                static const char kMsg[] = "spawn: cannot enter the cgroup\n";
                (void)!write(2, kMsg, sizeof kMsg - 1);
                _exit(126);
            }
            ::close(fc);
        }
        // Returns only on failure. The program is looked up on this process's PATH, not on one set
        // in envp.
        execvpe(av[0], av.data(), envp.data());
        _exit(127);
    }
    return pid;
}

bool on_path(const char* tool) { return sh(std::string("command -v ") + tool + " >/dev/null 2>&1") == 0; }

bool has_velmora_file(const std::string& dir) {
    for (const std::string& n : list(dir))
        if (n.rfind(".Velmora-", 0) == 0) return true;
    return false;
}

// Like has_velmora_file(), but probe files do not count: ".Velmora-probe-1" alone gives false,
// ".Velmora-a1" gives true.
bool has_test_file(const std::string& dir) {
    for (const std::string& n : list(dir))
        if (n.rfind(".Velmora-", 0) == 0 && n.rfind(".Velmora-probe-", 0) != 0) return true;
    return false;
}

std::string describe_process(int pid) {
    std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
    // The command name stands in parentheses and may itself contain spaces or ")", so the last ")"
    // counts. In "42 (a) b) S 1" the state is two characters after it: S.
    size_t paren = stat.rfind(')');
    if (paren == std::string::npos || paren + 2 >= stat.size()) return "process " + std::to_string(pid) + " is gone";
    const char state = stat[paren + 2];
    if (state == 'Z') {
        siginfo_t si{};
        // WNOWAIT leaves the process to the caller's own wait.
        if (waitid(P_PID, static_cast<id_t>(pid), &si, WEXITED | WNOHANG | WNOWAIT) == 0 && si.si_pid == pid)
            return si.si_code == CLD_EXITED ? "process exited with status " + std::to_string(si.si_status)
                                            : "process ended by signal " + std::to_string(si.si_status) + " (" +
                                                  strsignal(si.si_status) + ")";
        return "process has ended";
    }
    std::string text = std::string("process still runs (state ") + state + ")";
    if (!on_path("gdb")) return text + "; no gdb for its stacks";
    // Removed on return, after the output has been read into the result.
    TempDir io("velmora-gdb");
    sh("timeout 60 gdb -p " + std::to_string(pid) + " -batch -nx -ex 'thread apply all bt 30' >'" + io.path +
       "/bt' 2>&1");
    return text + ", its threads:\n" + read_file(io.path + "/bt");
}

// Polls every 5 ms and fills in either the exit code or the signal. If `pid` is not a child that
// can be waited for, it returns an untouched Proc and leaves the output files in place.
Proc wait(int pid, const std::string& out_prefix, double timeout_s) {
    Proc r;
    auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeout_s);
    int st = 0;
    for (;;) {
        pid_t w = waitpid(pid, &st, WNOHANG);
        if (w == pid) break;
        if (w < 0) return r;
        if (std::chrono::steady_clock::now() > until) {
            // The group first, for the descendants; then the pid itself, in case the child has not
            // yet reached its setpgid.
            kill(-pid, SIGKILL);
            kill(pid, SIGKILL);
            // Blocks until the killed child is reaped, so `st` is valid for the checks below.
            waitpid(pid, &st, 0);
            r.err = "timeout";
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (WIFEXITED(st)) r.code = WEXITSTATUS(st);
    if (WIFSIGNALED(st)) r.sig = WTERMSIG(st);
    r.out = read_file(out_prefix + ".out");
    // Appended, so "timeout" stays at the front, where ~FuseFs looks for it.
    r.err += read_file(out_prefix + ".err");
    ::remove((out_prefix + ".out").c_str());
    ::remove((out_prefix + ".err").c_str());
    return r;
}

Proc run(const std::vector<std::string>& argv, const std::vector<std::string>& env,
         double timeout_s) {
    TempDir io("velmora-proc");
    std::string prefix = io.path + "/p";
    int pid = spawn(argv, env, prefix);
    return wait(pid, prefix, timeout_s);
}

// Tries a real open with O_DIRECT. EINVAL is the file system's plain no and leaves *err alone;
// another error, such as a missing folder, is reported there. The probe is removed after a failed
// open too, because the file can be created before O_DIRECT is refused.
bool kernel_allows_direct(const std::string& dir, std::string* err) {
    std::string probe = dir + "/.direct-probe";
    int fd = open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_DIRECT, 0600);
    int e = errno;
    if (fd >= 0) close(fd);
    ::remove(probe.c_str());
    if (fd < 0 && e != EINVAL && err) *err = dir + ": " + strerror(e);
    return fd >= 0;
}

namespace {
// Filled in before the alarm is set, so the signal handler has nothing to format. The text, the
// saved action and the alarm exist once per process, so two guards must not be alive at the same
// time.
char g_hang_what[256];
struct sigaction g_hang_prev;

// Runs as a signal handler, so it keeps to write() and _exit(). _exit runs no destructors: mounts
// and folders of live fixtures stay behind.
void on_hang(int) {
    const char head[] = "\nhung, ended by tu::HangGuard: ";
    if (write(2, head, sizeof head - 1) < 0 || write(2, g_hang_what, strlen(g_hang_what)) < 0) {
    }
    _exit(124);
}

// Checked before anything is built: the wrappers also sit under every test that does not record.
std::atomic<bool> g_sync_on{false};
std::mutex g_sync_m;
std::vector<std::string> g_sync_calls;

void note_sync_call(const std::string& call) {
    std::lock_guard<std::mutex> lock(g_sync_m);
    g_sync_calls.push_back(call);
}
}  // namespace

HangGuard::HangGuard(const char* what, unsigned seconds) {
    snprintf(g_hang_what, sizeof g_hang_what, "%s\n", what);
    struct sigaction sa {};
    sa.sa_handler = on_hang;
    sigemptyset(&sa.sa_mask);
    // The handler goes in before the alarm starts; under the default action SIGALRM would end the
    // process without the message. The destructor goes the other way round.
    sigaction(SIGALRM, &sa, &g_hang_prev);
    alarm(seconds);
}

HangGuard::~HangGuard() {
    alarm(0);
    sigaction(SIGALRM, &g_hang_prev, nullptr);
}

// Switching on starts an empty list; switching off keeps it, so a test can stop recording first
// and read sync_calls() afterwards.
void record_sync_calls(bool on) {
    std::lock_guard<std::mutex> lock(g_sync_m);
    if (on) g_sync_calls.clear();
    g_sync_on = on;
}

std::vector<std::string> sync_calls() {
    std::lock_guard<std::mutex> lock(g_sync_m);
    return g_sync_calls;
}

// Returns the shell's exit status, or -1 if it was ended by a signal or could not be started.
int sh(const std::string& cmd) {
    int st = system(cmd.c_str());
    return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

// A file that cannot be opened reads as empty. Reading to the end instead of asking for the size
// also suits /proc and /sys, where the reported size is no guide.
std::string read_file(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

bool write_file(const std::string& path, const std::string& text) {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f << text;
    return static_cast<bool>(f);
}

bool exists(const std::string& path) {
    struct stat st {};
    // lstat does not follow links, so a dangling symbolic link counts as existing.
    return lstat(path.c_str(), &st) == 0;
}

// Names come in the order readdir gives, unsorted. A folder that cannot be opened looks like an
// empty one.
std::vector<std::string> list(const std::string& dir) {
    std::vector<std::string> out;
    DIR* d = opendir(dir.c_str());
    if (!d) return out;
    while (struct dirent* e = readdir(d)) {
        if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0) out.emplace_back(e->d_name);
    }
    closedir(d);
    return out;
}

std::string bin() { return VELMORA_BIN; }

std::string fusefs_bin() {
#ifdef VELMORA_FUSEFS
    return VELMORA_FUSEFS;
#else
    return std::string();
#endif
}

}  // namespace tu

extern "C" {
// With the linker's --wrap option, calls to fsync go to __wrap_fsync, and __real_fsync reaches the
// library's function; the same holds for rename.
int __real_fsync(int);
int __real_rename(const char*, const char*);

int __wrap_fsync(int fd) {
    if (!tu::g_sync_on) return __real_fsync(fd);
    char link[64], path[4096];
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    // readlink adds no terminator, so one byte is kept free for it. If it fails, the entry is
    // "fsync " with no path.
    ssize_t n = readlink(link, path, sizeof path - 1);
    path[n > 0 ? n : 0] = '\0';
    tu::note_sync_call(std::string("fsync ") + path);
    // The real call comes after the note, so failed calls are listed too, and errno is left as
    // fsync set it.
    return __real_fsync(fd);
}

int __wrap_rename(const char* from, const char* to) {
    if (tu::g_sync_on) tu::note_sync_call(std::string("rename ") + from + " -> " + to);
    return __real_rename(from, to);
}
}

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
// Clang answers through __has_feature, GCC defines __SANITIZE_ADDRESS__.
#define TU_UNDER_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define TU_UNDER_ASAN 1
#endif

std::vector<std::string> tu::window_child_env() {
#ifdef TU_UNDER_ASAN
    const char* asan = getenv("ASAN_OPTIONS");
    // Added at the end because a later option overrides an earlier one: "verbosity=1" becomes
    // "verbosity=1:detect_leaks=0".
    return {std::string("ASAN_OPTIONS=") + (asan ? asan : "") + ":detect_leaks=0"};
#else
    return {};
#endif
}

tu::ThrottledDrive::ThrottledDrive(unsigned image_mib) {
    if (!cg.ok) { why = cg.why; return; }
    // The extra 64 MiB leave room beyond a fully written image: 256 gives a tmpfs of 320 MiB.
    mem = std::make_unique<Tmpfs>(image_mib + 64);
    if (!mem->ok) { why = mem->why; return; }
    // The image lies inside `mem`, so this file system has to be taken down before `mem` is.
    ext4 = std::make_unique<LoopExt4>(image_mib, false, mem->dir);
    if (!ext4->ok) { why = ext4->why; return; }
    // The loop device is where O_DIRECT requests of the ext4 above it arrive, in the context of
    // the thread that made them, so the limit must name the loop device itself.
    dev = ext4->dev_number();
    if (dev.empty()) { why = "no device number for " + ext4->device; return; }
    dir = ext4->dir;
    ok = true;
}

// Converts MiB/s to whole bytes per second: 1.5 becomes 1572864, and 0 lifts the limit. A refusal
// is recorded as a test failure but does not end the test, so callers can check the result.
bool tu::ThrottledDrive::limit(double read_mib_s, double write_mib_s) {
    constexpr double kMiB = 1048576;
    std::string err;
    bool done = cg.limit(dev, static_cast<unsigned long long>(read_mib_s * kMiB),
                         static_cast<unsigned long long>(write_mib_s * kMiB), &err);
    EXPECT_TRUE(done) << err;
    return done;
}

void tu::ThrottledDrive::settle() {
    int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY);
    if (fd >= 0) {
        // Writes out dirty data of the whole file system that holds `dir`, not just of the folder,
        // and waits for it; a limit in force slows this down as well.
        syncfs(fd);
        close(fd);
    }
}
