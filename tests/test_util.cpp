#include "test_util.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <ftw.h>
#include <sstream>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace tu {

bool is_root() { return geteuid() == 0; }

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
    return 0;
}

static void rm_rf(const std::string& p) {
    if (!p.empty()) nftw(p.c_str(), rm_one, 16, FTW_DEPTH | FTW_PHYS | FTW_MOUNT);
}

TempDir::TempDir(const char* tag) : path(make_temp(tag)) {}
TempDir::~TempDir() {
    chmod(path.c_str(), 0700);
    rm_rf(path);
}

Tmpfs::Tmpfs(unsigned size_mib, const char* type) {
    if (!is_root()) { why = "needs root to mount"; return; }
    dir = make_temp("velmora-mnt");
    std::string opts = "size=" + std::to_string(size_mib) + "m";
    if (mount("none", dir.c_str(), type, 0, strcmp(type, "tmpfs") == 0 ? opts.c_str() : nullptr) != 0) {
        why = std::string("mount ") + type + ": " + strerror(errno);
        rmdir(dir.c_str());
        dir.clear();
        return;
    }
    ok = true;
}
Tmpfs::~Tmpfs() {
    if (ok) umount2(dir.c_str(), MNT_DETACH);
    if (!dir.empty()) rmdir(dir.c_str());
}

LoopExt4::LoopExt4(unsigned size_mib, bool read_only) {
    if (!is_root()) { why = "needs root for a loop device"; return; }
    if (sh("command -v mkfs.ext4 >/dev/null && command -v losetup >/dev/null") != 0) {
        why = "mkfs.ext4 or losetup missing";
        return;
    }
    dir = make_temp("velmora-ext4");
    // The image lives outside tmpfs where possible: /var/tmp is on a real disk on most machines.
    image = make_temp("velmora-img") ;
    rmdir(image.c_str());
    image += ".img";
    if (sh("truncate -s " + std::to_string(size_mib) + "M '" + image + "' && mkfs.ext4 -q -F '" +
           image + "' >/dev/null 2>&1") != 0) {
        why = "mkfs.ext4 failed";
        return;
    }
    std::string devfile = dir + ".dev";
    if (sh("losetup -f --show --direct-io=on '" + image + "' > '" + devfile + "' 2>/dev/null") != 0) {
        why = "losetup -f failed (no free loop device?)";
        ::remove(devfile.c_str());
        return;
    }
    device = read_file(devfile);
    ::remove(devfile.c_str());
    while (!device.empty() && (device.back() == '\n' || device.back() == ' ')) device.pop_back();
    std::string ro = read_only ? " -o ro" : "";
    if (sh("mount" + ro + " '" + device + "' '" + dir + "'") != 0) {
        why = "mount of " + device + " failed";
        return;
    }
    if (!read_only) chmod(dir.c_str(), 01777);
    ok = true;
}
LoopExt4::~LoopExt4() {
    if (ok) umount2(dir.c_str(), MNT_DETACH);
    if (!device.empty()) sh("losetup -d '" + device + "' 2>/dev/null");
    if (!dir.empty()) rmdir(dir.c_str());
    if (!image.empty()) ::remove(image.c_str());
}

static std::vector<char*> build_env(const std::vector<std::string>& changes,
                                    std::vector<std::string>& store) {
    for (char** e = environ; *e; ++e) store.emplace_back(*e);
    for (const std::string& c : changes) {
        size_t eq = c.find('=');
        std::string name = c.substr(0, eq);
        for (size_t i = 0; i < store.size(); ++i) {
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

int spawn(const std::vector<std::string>& argv, const std::vector<std::string>& env,
          const std::string& out_prefix) {
    std::vector<std::string> store;
    std::vector<char*> envp = build_env(env, store);
    std::vector<std::string> args = argv;
    std::vector<char*> av;
    for (std::string& a : args) av.push_back(a.data());
    av.push_back(nullptr);
    std::string o = out_prefix + ".out", e = out_prefix + ".err";
    pid_t pid = fork();
    if (pid == 0) {
        int fo = open(o.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        int fe = open(e.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        int fi = open("/dev/null", O_RDONLY);
        dup2(fi, 0);
        dup2(fo, 1);
        dup2(fe, 2);
        setpgid(0, 0);
        execvpe(av[0], av.data(), envp.data());
        _exit(127);
    }
    return pid;
}

Proc wait(int pid, const std::string& out_prefix, double timeout_s) {
    Proc r;
    auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeout_s);
    int st = 0;
    for (;;) {
        pid_t w = waitpid(pid, &st, WNOHANG);
        if (w == pid) break;
        if (w < 0) return r;
        if (std::chrono::steady_clock::now() > until) {
            kill(-pid, SIGKILL);
            kill(pid, SIGKILL);
            waitpid(pid, &st, 0);
            r.err = "timeout";
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (WIFEXITED(st)) r.code = WEXITSTATUS(st);
    if (WIFSIGNALED(st)) r.sig = WTERMSIG(st);
    r.out = read_file(out_prefix + ".out");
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

int sh(const std::string& cmd) {
    int st = system(cmd.c_str());
    return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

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
    return lstat(path.c_str(), &st) == 0;
}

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

}  // namespace tu
