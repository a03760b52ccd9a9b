// [SECTION] index
//   root folder, answers within a time limit, small file helpers
//   mount table: parsing, automount wake-up, ownership, eligibility
//   block devices: sysfs walk, model and kind
//   drive list, drive of a folder, space, probe
//   test folders and administrator creation
//   sandbox awareness
#include "drives.h"

#include "logger.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <pwd.h>
#include <set>
#include <spawn.h>
#include <sstream>
#include <sys/file.h>
#include <sys/statfs.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace drives {

// ---- [SECTION] root folder and small file helpers --------------------------------------------

namespace {

constexpr long kBtrfsMagic = 0x9123683E;
constexpr long kBcachefsMagic = 0xca451a4e;

// Empty means "/": the real kernel files. Stored canonical and without a trailing "/", so a
// captured tree's own location never leaks into what is read from below it.
std::string g_root;

const char* env_nonempty(const char* name) {
    const char* v = getenv(name);
    return (v && *v) ? v : nullptr;
}

bool starts_with(const std::string& s, const char* prefix) {
    return s.compare(0, strlen(prefix), prefix) == 0;
}

bool exists(const std::string& p) {
    struct stat st {};
    return stat(p.c_str(), &st) == 0;
}

bool writable(const std::string& p) { return access(p.c_str(), W_OK) == 0; }

// A folder name below a mount point: "/" + name for the root, else mount_point + "/" + name.
std::string join(const std::string& dir, const std::string& name) {
    return dir == "/" ? "/" + name : dir + "/" + name;
}

struct Sizes {
    bool ok = false;
    uint64_t total = 0;
    uint64_t free = 0;  // available to an unprivileged user
};

Sizes sizes_now(const std::string& path) {
    struct statvfs sv {};
    if (statvfs(path.c_str(), &sv) != 0) return Sizes{};
    return Sizes{true, static_cast<uint64_t>(sv.f_frsize) * sv.f_blocks,
                 static_cast<uint64_t>(sv.f_frsize) * sv.f_bavail};
}

void put_sizes(const Sizes& z, Drive* d) {
    if (!z.ok) return;
    d->total_bytes = z.total;
    d->free_bytes = z.free;
}

// Runs `fn` on a detached worker and waits at most kAnswerLimit for its result. A call stuck on
// a mount whose server stopped answering then strands only its worker: the worker owns all it
// touches (`fn` by value, the job by shared ownership) and nothing ever joins it, so neither the
// caller nor the end of the process waits for it.
template <class R, class F>
std::optional<R> answer(F fn) {
    struct Job {
        std::mutex m;
        std::condition_variable cv;
        std::optional<R> result;
    };
    auto job = std::make_shared<Job>();
    try {
        std::thread([job, fn = std::move(fn)]() mutable {
            R r = fn();
            std::lock_guard<std::mutex> lk(job->m);
            job->result = std::move(r);
            job->cv.notify_all();
        }).detach();
    } catch (const std::system_error&) {
        return std::nullopt;  // no worker to ask with: asking here could hang
    }
    std::unique_lock<std::mutex> lk(job->m);
    job->cv.wait_for(lk, kAnswerLimit, [&] { return job->result.has_value(); });
    return job->result;
}

void warn_silent(const std::string& where) {
    logger::warn("Laufwerke: " + where + " antwortet nicht innerhalb von " +
                 std::to_string(kAnswerLimit.count() / 1000) + " s");
}

// answer() for one call on `path` outside a pass over the mount table, logged when it gives up.
template <class R, class F>
std::optional<R> answer_on(const std::string& path, F fn) {
    std::optional<R> r = answer<R>(std::move(fn));
    if (!r) warn_silent(path);
    return r;
}

// real() that gives up on a path that does not answer: the input then stays as it was, as for
// any path that cannot be resolved.
std::string real_within(const std::string& path) {
    return answer_on<std::string>(path, [path] { return real(path); }).value_or(path);
}

Sizes sizes_within(const std::string& path) {
    return answer_on<Sizes>(path, [path] { return sizes_now(path); }).value_or(Sizes{});
}

// USER ends up in a folder name that an administrator creates; only a plain name may go there,
// never one that climbs out of the mount point or carries control bytes.
bool plain_user_name(const char* v) {
    if (!v || !*v) return false;
    std::string s(v);
    if (s == "." || s == "..") return false;
    for (unsigned char c : s)
        if (c == '/' || c < 0x20) return false;
    return true;
}

std::string user_or_uid() {
    const char* u = getenv("USER");
    return plain_user_name(u) ? std::string(u) : std::to_string(getuid());
}

}  // namespace

void set_root(const std::string& folder) {
    std::string r = (folder.empty() || folder == "/") ? std::string() : real(folder);
    while (!r.empty() && r.back() == '/') r.pop_back();
    g_root = r;
}

std::string rooted(const std::string& abs_path) { return g_root + abs_path; }

std::string read_line(const std::string& path) {
    std::ifstream f(path);
    std::string line;
    if (!f || !std::getline(f, line)) return std::string();
    size_t end = line.size();
    while (end > 0 && isspace(static_cast<unsigned char>(line[end - 1]))) --end;
    size_t begin = 0;
    while (begin < end && isspace(static_cast<unsigned char>(line[begin]))) ++begin;
    return line.substr(begin, end - begin);
}

namespace {

// A small text file whole (at most 64 KiB); empty when it cannot be read.
std::string read_small(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    if (!f) return std::string();
    std::string text(65536, '\0');
    f.read(text.data(), static_cast<std::streamsize>(text.size()));
    text.resize(static_cast<size_t>(f.gcount()));
    return text;
}

}  // namespace

std::vector<std::string> entries(const std::string& dir) {
    std::vector<std::string> out;
    DIR* d = opendir(dir.c_str());
    if (!d) return out;
    while (dirent* e = readdir(d))
        if (e->d_name[0] != '.') out.emplace_back(e->d_name);
    closedir(d);
    std::sort(out.begin(), out.end());  // char_traits<char> compares as unsigned bytes
    return out;
}

std::string real(const std::string& path) {
    char buf[PATH_MAX];
    if (path.empty() || !realpath(path.c_str(), buf)) return path;
    return std::string(buf);
}

std::string home() {
    const char* h = env_nonempty("HOME");
    return h ? real_within(h) : std::string();
}

std::vector<std::string> system_places() {
    std::vector<std::string> out = {"/", "/home", "/var"};
    if (const char* h = env_nonempty("HOME")) out.emplace_back(h);
    // HOME may be changed (a snap rewrites it); the user database names the real one.
    passwd pw {};
    passwd* found = nullptr;
    std::vector<char> buf(16384);
    if (getpwuid_r(getuid(), &pw, buf.data(), buf.size(), &found) == 0 && found && pw.pw_dir && *pw.pw_dir)
        out.emplace_back(pw.pw_dir);
    const char* t = env_nonempty("TMPDIR");
    out.emplace_back(t ? t : "/tmp");
    return out;
}

std::string user_home() {
    passwd pw {};
    passwd* found = nullptr;
    std::vector<char> buf(16384);  // asked on workers: the reentrant form
    if (getpwuid_r(getuid(), &pw, buf.data(), buf.size(), &found) != 0 || !found || !pw.pw_dir || !*pw.pw_dir)
        return std::string();
    return real_within(pw.pw_dir);
}

// ---- [SECTION] mount table --------------------------------------------------------------------

namespace {

// File systems a local drive may carry; everything else (tmpfs, overlay, squashfs, proc,
// autofs, ...) holds no data worth measuring or is a view of another drive.
constexpr const char* kFs[] = {
    "ext2",    "ext3",    "ext4",     "xfs",    "btrfs",    "f2fs",
    "vfat",    "exfat",   "ntfs",     "ntfs3",  "fuseblk",  "jfs",
    "reiserfs", "zfs",    "bcachefs", "nilfs2", "hfsplus",  "msdos",
};
static_assert(sizeof(kFs) / sizeof(kFs[0]) == 18);

// System places: boot files, snap and container images, kernel views.
constexpr const char* kExcluded[] = {
    "/snap",
    "/var/lib/snapd",
    "/boot",
    "/proc",
    "/sys",
    "/dev",
    "/efi",
    "/var/lib/docker",
    "/var/lib/containers",
    "/var/lib/flatpak",
    "/var/snap",
};
static_assert(sizeof(kExcluded) / sizeof(kExcluded[0]) == 11);

constexpr const char* kNetworkFs[] = {"nfs", "nfs4", "cifs", "smb3", "fuse.sshfs", "9p"};

bool is_dir_fuse_type(const std::string& fs) {
    return fs == "fuse" || fs == "fuse.bindfs" || fs == "fuse.mergerfs";
}

std::vector<std::string> split_ws(const std::string& line) {
    std::vector<std::string> f;
    size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && isspace(static_cast<unsigned char>(line[i]))) ++i;
        size_t b = i;
        while (i < line.size() && !isspace(static_cast<unsigned char>(line[i]))) ++i;
        if (i > b) f.push_back(line.substr(b, i - b));
    }
    return f;
}

}  // namespace

std::string unescape(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        // The kernel writes space, tab, newline and backslash in paths as \ooo.
        if (text[i] == '\\' && i + 3 < text.size() && isdigit(static_cast<unsigned char>(text[i + 1]))) {
            unsigned v = 0;
            for (size_t k = i + 1; k <= i + 3 && text[k] >= '0' && text[k] <= '7'; ++k)
                v = v * 8 + static_cast<unsigned>(text[k] - '0');
            out.push_back(static_cast<char>(v & 0xff));
            i += 3;
        } else {
            out.push_back(text[i]);
        }
    }
    return out;
}

std::vector<Mount> parse_mounts(const std::string& text) {
    std::vector<Mount> out;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        std::vector<std::string> f = split_ws(line);
        if (f.size() < 7) continue;
        // Optional fields (shared:N, master:N, ...) come between field 6 and the separator.
        size_t sep = 6;
        while (sep < f.size() && f[sep] != "-") ++sep;
        if (sep + 2 >= f.size()) continue;  // no separator, or no type and source after it
        Mount m;
        unsigned long long id = 0;
        unsigned ma = 0, mi = 0;
        char end = 0;
        if (sscanf(f[0].c_str(), "%llu%c", &id, &end) != 1) continue;
        if (sscanf(f[2].c_str(), "%u:%u%c", &ma, &mi, &end) != 2) continue;
        m.id = id;
        m.dev = makedev(ma, mi);
        m.root = unescape(f[3]);
        m.mount_point = unescape(f[4]);
        m.options = f[5];
        m.fs_type = f[sep + 1];
        m.source = unescape(f[sep + 2]);
        out.push_back(std::move(m));
    }
    return out;
}

std::vector<Mount> read_mounts_once() {
    std::ifstream f(rooted("/proc/self/mountinfo"));
    if (!f) return {};
    std::ostringstream text;
    text << f.rdbuf();
    return parse_mounts(text.str());
}

std::vector<Mount> settle_automounts(std::vector<Mount> first, std::vector<Mount> (*again)(),
                                     StatFn wake) {
    bool any = false;
    for (const Mount& a : first) {
        if (a.fs_type != "autofs") continue;
        any = true;
        // A mounted automount point shows as the autofs line plus the real file system on top.
        bool up = false;
        for (const Mount& b : first)
            if (b.mount_point == a.mount_point && b.fs_type != "autofs") up = true;
        if (up) continue;

        // An automounter that never answers is left asleep; the second reading shows it so.
        std::string path = a.mount_point + "/.";
        answer<int>([path, wake] {
            struct stat st {};
            return wake(path.c_str(), &st);
        });
    }
    return any ? again() : first;
}

std::vector<Mount> read_mounts() {
    return settle_automounts(read_mounts_once(), read_mounts_once, ::stat);
}

bool place_of(const std::string& path, Place* place, bool* is_dir) {
    // The C library answers statx itself on kernels without it, then without a mount id.
    struct statx sx {};
    if (statx(AT_FDCWD, path.c_str(), 0, STATX_TYPE | STATX_MNT_ID, &sx) != 0) return false;
    place->by_id = (sx.stx_mask & STATX_MNT_ID) != 0;
    place->mount_id = sx.stx_mnt_id;
    place->dev = makedev(sx.stx_dev_major, sx.stx_dev_minor);
    if (is_dir) *is_dir = S_ISDIR(sx.stx_mode);
    return true;
}

bool reports(const Mount& m, const Place& place) {
    // The mount id names the very mount, so a mount hidden under a later one on a parent folder
    // never matches, whatever lies on the same device.
    if (place.by_id) return place.mount_id == m.id;
    // btrfs and bcachefs report a device number of each subvolume, never the one of the mount
    // table: without a mount id nothing can be told there.
    if (m.fs_type == "btrfs" || m.fs_type == "bcachefs") return true;
    return place.dev == m.dev;
}

namespace {

// The mount with the longest point that contains `path`, among those `take` accepts.
template <class Take>
int longest_holding(const std::vector<Mount>& mounts, const std::string& path, Take take) {
    int best = -1;
    size_t best_len = 0;
    for (size_t i = 0; i < mounts.size(); ++i) {
        const std::string& mp = mounts[i].mount_point;
        if (mp.empty() || !take(mounts[i])) continue;
        bool holds;
        if (mp == "/")
            holds = !path.empty() && path[0] == '/';
        else
            holds = path.compare(0, mp.size(), mp) == 0 &&
                    (path.size() == mp.size() || path[mp.size()] == '/');
        // Equal length: the later line is stacked on top and hides the earlier one.
        if (holds && (best < 0 || mp.size() >= best_len)) {
            best = static_cast<int>(i);
            best_len = mp.size();
        }
    }
    return best;
}

}  // namespace

int owner(const std::vector<Mount>& mounts, const std::string& path) {
    return longest_holding(mounts, path, [](const Mount&) { return true; });
}

int holder(const std::vector<Mount>& mounts, const std::string& path, const Place& place) {
    return longest_holding(mounts, path, [&](const Mount& m) { return reports(m, place); });
}

bool is_network(const std::string& fs_type) {
    for (const char* n : kNetworkFs)
        if (fs_type == n) return true;
    return false;
}

bool is_dir_fuse(const Mount& m) {
    return is_dir_fuse_type(m.fs_type) && !m.source.empty() && m.source[0] == '/';
}

bool eligible(const Mount& m) {
    // 1. A file system that stores data: network, re-exported folder or a local disk format.
    bool fs_ok = is_network(m.fs_type) || is_dir_fuse(m);
    for (const char* n : kFs)
        if (m.fs_type == n) fs_ok = true;
    if (!fs_ok) return false;
    // 2. System places, whole components only (/bootstrap is not /boot).
    for (const char* p : kExcluded) {
        size_t n = strlen(p);
        if (m.mount_point.compare(0, n, p) == 0 &&
            (m.mount_point.size() == n || m.mount_point[n] == '/'))
            return false;
    }
    // 3. Runtime folders (portal documents, host views), except where desktops mount sticks.
    if (starts_with(m.mount_point, "/run/") && !starts_with(m.mount_point, "/run/media/"))
        return false;
    // 4. Read-only: "ro" as a whole option (errors=remount-ro is writable).
    std::istringstream opts(m.options);
    std::string o;
    while (std::getline(opts, o, ','))
        if (o == "ro") return false;
    return true;
}

namespace {

// One pass over the mount table. A mount that once failed to answer in time is not asked again
// in the same pass: every further path on it fails at once instead of costing another wait.
struct Scan {
    const std::vector<Mount>& mounts;
    std::vector<char> silent;  // by mount index
    // The mount asked on its own (list_mount): calls on it wait for as long as it takes, since
    // the caller has a limit of its own and wants the answer even when it comes late.
    int patient = -1;
    explicit Scan(const std::vector<Mount>& m) : mounts(m), silent(m.size(), 0) {}
};

// answer() for a call on `path`, charged to the mount that holds the path by its text (the one
// whose server a lookup ends at), and logged once per mount.
template <class R, class F>
std::optional<R> ask(Scan& s, const std::string& path, F fn) {
    int k = owner(s.mounts, path);
    if (k >= 0 && k == s.patient) return fn();
    if (k >= 0 && s.silent[static_cast<size_t>(k)]) return std::nullopt;
    std::optional<R> r = answer<R>(std::move(fn));
    if (!r) {
        if (k >= 0) s.silent[static_cast<size_t>(k)] = 1;
        warn_silent(k >= 0 ? s.mounts[static_cast<size_t>(k)].mount_point : path);
    }
    return r;
}

// What the listing needs to know of one path, asked in one go: a path on a mount that stopped
// answering costs one wait, not one per question.
struct Facts {
    bool exists = false;
    bool dir = false;
    bool writable = false;  // a folder the user may write into
    std::string real;       // canonical, or the path itself when it cannot be resolved
    Place place;
};

Facts look(Scan& s, const std::string& path) {
    std::optional<Facts> f = ask<Facts>(s, path, [path] {
        Facts r;
        r.exists = place_of(path, &r.place, &r.dir);
        r.real = real(path);
        r.writable = r.dir && writable(path);
        return r;
    });
    if (f) return *f;
    Facts none;
    none.real = path;
    return none;
}

// The file system a path lies on, as the index of the mount the kernel reports for it; -1 when
// the path does not exist or does not answer.
int fs_of(Scan& s, const std::string& path) {
    Facts f = look(s, path);
    return f.exists ? holder(s.mounts, f.real, f.place) : -1;
}

// Device numbers of the file systems at `places`. The mount table names the file system's own
// number, the same for all its mounts (bind mounts, btrfs subvolumes), unlike stat.
std::vector<dev_t> devs_at(Scan& s, const std::vector<std::string>& places) {
    std::vector<dev_t> out;
    for (const std::string& p : places)
        if (int k = fs_of(s, p); k >= 0) out.push_back(s.mounts[static_cast<size_t>(k)].dev);
    return out;
}

bool among(const std::vector<dev_t>& devs, dev_t d) { return std::find(devs.begin(), devs.end(), d) != devs.end(); }

std::string real_in(Scan& s, const std::string& path) {
    return ask<std::string>(s, path, [path] { return real(path); }).value_or(path);
}

Sizes sizes_in(Scan& s, const std::string& path) {
    return ask<Sizes>(s, path, [path] { return sizes_now(path); }).value_or(Sizes{});
}

}  // namespace

// ---- [SECTION] block devices ------------------------------------------------------------------

const char* kind_key(int kind) {
    static constexpr const char* kKeys[] = {
        "kind.nvme",     // Kind::nvme
        "kind.ssd",      // Kind::ssd
        "kind.hdd",      // Kind::hdd
        "kind.usb",      // Kind::usb
        "kind.card",     // Kind::card
        "kind.network",  // Kind::network
        "kind.ram",      // Kind::ram
        "kind.other",    // Kind::other
    };
    static_assert(sizeof(kKeys) / sizeof(kKeys[0]) == static_cast<size_t>(Kind::other) + 1);
    if (kind < 0 || kind > static_cast<int>(Kind::ram)) return "kind.other";
    return kKeys[kind];
}

std::string disk_of(const std::string& sysfs_path, int depth) {
    if (depth >= 9) return sysfs_path;  // a slaves loop in a broken tree
    // Device-mapper, RAID and LVM volumes list what they are built on; follow the first member.
    std::vector<std::string> slaves = entries(sysfs_path + "/slaves");
    if (!slaves.empty()) return disk_of(real(sysfs_path + "/slaves/" + slaves[0]), depth + 1);
    // A partition's directory sits inside its disk's directory.
    if (exists(sysfs_path + "/partition")) return real(sysfs_path + "/..");
    return sysfs_path;
}

void describe_block(unsigned major_no, unsigned minor_no, Drive* d) {
    char buf[64];
    snprintf(buf, sizeof buf, "/sys/dev/block/%u:%u", major_no, minor_no);
    std::string disk = disk_of(real(rooted(buf)), 0);
    std::string name = disk.substr(disk.rfind('/') + 1);

    std::string model = read_line(disk + "/device/model");
    if (model.empty()) model = read_line(disk + "/device/name");  // memory cards
    std::string vendor = read_line(disk + "/device/vendor");
    // "ATA" says nothing; a long vendor field is padding or a serial, not a maker's name.
    if (!vendor.empty() && vendor != "ATA" && !model.empty() &&
        model.find(vendor) == std::string::npos && vendor.size() <= 11)
        model = vendor + " " + model;
    d->model = model;

    // The label belongs to the file system, so it is looked up for the device itself (the
    // partition, the opened encrypted volume), not for the whole disk.
    snprintf(buf, sizeof buf, "/run/udev/data/b%u:%u", major_no, minor_no);
    d->label = udev_label(read_small(rooted(buf)));

    // Only the part below the root folder tells where the disk hangs.
    std::string below = disk;
    if (!g_root.empty() && below.compare(0, g_root.size(), g_root) == 0) below.erase(0, g_root.size());
    bool on_usb = below.find("/usb") != std::string::npos;

    // The first rule that matches decides.
    if (starts_with(name, "zram"))                        // compressed RAM (swap, /tmp)
        d->kind = Kind::ram;
    else if (starts_with(name, "ram"))                    // brd RAM disk
        d->kind = Kind::ram;
    else if (starts_with(name, "nvme"))                   // native NVMe, or a UAS bridge that keeps it
        d->kind = on_usb ? Kind::usb : Kind::nvme;
    else if (starts_with(name, "mmcblk"))                 // SD/eMMC, also in a USB reader that names it so
        d->kind = Kind::card;
    else if (on_usb)                                      // anything below a USB controller
        d->kind = Kind::usb;
    else if (read_line(disk + "/queue/rotational") == "1")  // spinning disk (also virtio set so)
        d->kind = Kind::hdd;
    else if (starts_with(name, "sd") || starts_with(name, "vd") || starts_with(name, "xvd"))
        d->kind = Kind::ssd;                              // SCSI/SATA, virtio, Xen, not rotating
    // otherwise (loop, nbd, unknown) the kind stays as it was
}

namespace {

// Clean text for one line on screen: valid UTF-8 without control characters.
bool clean_text(const std::string& t) {
    for (size_t i = 0; i < t.size();) {
        const unsigned char c = static_cast<unsigned char>(t[i]);
        if (c < 0x20 || c == 0x7f) return false;
        size_t n = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xe ? 3 : (c >> 3) == 0x1e ? 4 : 0;
        if (n == 0 || i + n > t.size()) return false;
        for (size_t k = 1; k < n; ++k)
            if ((static_cast<unsigned char>(t[i + k]) & 0xC0) != 0x80) return false;
        i += n;
    }
    return true;
}

std::string trimmed(const std::string& t) {
    size_t b = t.find_first_not_of(' '), e = t.find_last_not_of(' ');
    return b == std::string::npos ? std::string() : t.substr(b, e - b + 1);
}

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

std::string udev_label(const std::string& entry_text) {
    std::string plain, enc;
    std::istringstream in(entry_text);
    for (std::string line; std::getline(in, line);) {
        if (starts_with(line, "E:ID_FS_LABEL="))
            plain = line.substr(14);
        else if (starts_with(line, "E:ID_FS_LABEL_ENC="))
            enc = line.substr(18);
    }
    // The plain form has its blanks turned into "_"; the encoded one keeps the real name, with
    // every unsafe byte written as \xHH.
    std::string dec;
    for (size_t i = 0; i < enc.size(); ++i) {
        int hi = -1, lo = -1;
        if (enc[i] == '\\' && i + 3 < enc.size() && enc[i + 1] == 'x' &&
            (hi = hex_digit(enc[i + 2])) >= 0 && (lo = hex_digit(enc[i + 3])) >= 0) {
            dec.push_back(static_cast<char>(hi * 16 + lo));
            i += 3;
        } else {
            dec.push_back(enc[i]);
        }
    }
    dec = trimmed(dec);
    if (!dec.empty() && clean_text(dec)) return dec;
    plain = trimmed(plain);
    return clean_text(plain) ? plain : std::string();
}

void describe_device(const std::string& device_path, Drive* d) {
    struct stat st {};
    if (stat(device_path.c_str(), &st) != 0 || !S_ISBLK(st.st_mode)) return;
    describe_block(major(st.st_rdev), minor(st.st_rdev), d);
}

namespace {

Drive describe(Scan& s, int index) {
    const std::vector<Mount>& mounts = s.mounts;
    Drive d;
    const Mount& m = mounts[static_cast<size_t>(index)];
    d.mount_point = m.mount_point;
    d.fs_type = m.fs_type;
    d.device = m.source;
    if (is_network(m.fs_type)) {
        d.kind = Kind::network;
    } else if (is_dir_fuse(m)) {
        // Look through the FUSE layer to the mount that holds the exported folder.
        int j = owner(mounts, real_in(s, m.source));
        if (j >= 0 && j != index) {
            const Mount& under = mounts[static_cast<size_t>(j)];
            d.device = under.source;
            if (is_network(under.fs_type))
                d.kind = Kind::network;
            else if (starts_with(under.source, "/dev/"))
                describe_device(under.source, &d);
        }
    } else if (starts_with(m.source, "/dev/")) {
        describe_device(m.source, &d);
    }
    put_sizes(sizes_in(s, m.mount_point), &d);
    return d;
}

}  // namespace

Drive make(const std::vector<Mount>& mounts, int index) {
    Scan s(mounts);
    return describe(s, index);
}

// ---- [SECTION] drive list ---------------------------------------------------------------------

namespace {

// The path of `f` lies on entry `d` made from mount `i`: on that mount, or on another mount of
// the same local device (a bind mount or subvolume elsewhere in the tree). The mount is the one
// the kernel reports for the path: below a mount hidden by a later mount on a parent folder, a
// path lies on that later mount, whatever the table's text says.
bool on_drive(const Scan& s, int i, const Drive& d, const Facts& f) {
    if (!f.exists) return false;
    int j = holder(s.mounts, f.real, f.place);
    if (j == i) return true;
    return j >= 0 && !is_network(d.fs_type) &&
           s.mounts[static_cast<size_t>(j)].source == s.mounts[static_cast<size_t>(i)].source;
}

bool usable(Scan& s, int i, const Drive& d, const std::string& path) {
    Facts f = look(s, path);
    return f.writable && on_drive(s, i, d, f);
}

std::string find_test_dir(Scan& s, int i, const Drive& d) {
    std::vector<std::string> cand;
    if (d.is_home) cand.push_back(default_dir());
    const char* user = getenv("USER");
    if (plain_user_name(user)) cand.push_back(join(d.mount_point, user));
    cand.push_back(own_test_dir(d.mount_point));
    // The top folder itself: a stick or a fresh disk is mounted as the user's, and nothing but
    // that top may be there to write into.
    cand.push_back(d.mount_point);
    cand.push_back("/var/tmp");
    for (const std::string& c : cand)
        if (!c.empty() && usable(s, i, d, c)) return c;

    // Any writable top-level folder; a huge root directory costs at most 200 checks.
    std::vector<std::string> names =
        ask<std::vector<std::string>>(s, d.mount_point, [mp = d.mount_point] { return entries(mp); })
            .value_or(std::vector<std::string>{});
    if (names.size() > 200) names.resize(200);
    for (const std::string& n : names) {
        if (n == "lost+found") continue;  // fsck's folder on a fresh ext drive, not ours
        std::string p = join(d.mount_point, n);
        if (usable(s, i, d, p)) return p;
    }
    return std::string();
}

// The list of the mounts `take` accepts. The home folder is looked at only where it lies on one
// of them or on a mount that cannot stall: a list of local drives never waits for a share.
std::vector<Drive> build(const std::vector<Mount>& mounts, const std::function<bool(const Mount&)>& take,
                         int patient) {
    Scan s(mounts);
    s.patient = patient;
    const char* h = env_nonempty("HOME");
    const int home_text = h ? owner(mounts, h) : -1;
    const bool home_asked = h && (home_text < 0 || take(mounts[static_cast<size_t>(home_text)]) ||
                                  !may_stall(mounts[static_cast<size_t>(home_text)]));
    Facts home_f = home_asked ? look(s, h) : Facts{};
    int home_owner = home_f.exists ? holder(mounts, home_f.real, home_f.place) : -1;

    // One key per physical place: the device for local mounts, the mount point for network
    // and re-exporting FUSE mounts (their sources are not unique devices).
    std::map<std::string, int> chosen;
    std::vector<std::string> order;
    for (size_t k = 0; k < mounts.size(); ++k) {
        int i = static_cast<int>(k);
        const Mount& m = mounts[k];
        if (!eligible(m) || owner(mounts, m.mount_point) != i || !take(m)) continue;
        // A mount hidden by a later mount on a parent folder shows that mount's files at its
        // point: a test there would measure another drive under this one's name.
        Facts at = look(s, m.mount_point);
        if (!at.exists || !reports(m, at.place)) continue;
        std::string key = (is_network(m.fs_type) || is_dir_fuse(m)) ? "pt:" + m.mount_point : m.source;
        auto it = chosen.find(key);
        if (it == chosen.end()) {
            chosen[key] = i;
            order.push_back(key);
            continue;
        }
        // Which mount of the device stands for it, first rule that tells wins: the one holding
        // the home folder; one showing the file system's top (a bind mount of a sub-folder shows
        // only part of it, perhaps none of its writable folders); the shorter mount point; the
        // first.
        const Mount& kept = mounts[static_cast<size_t>(it->second)];
        bool take;
        if (i == home_owner)
            take = true;
        else if (it->second == home_owner)
            take = false;
        else if ((m.root == "/") != (kept.root == "/"))
            take = m.root == "/";
        else
            take = m.mount_point.size() < kept.mount_point.size();
        if (take) it->second = i;
    }

    const std::vector<dev_t> system = devs_at(s, system_places());
    std::vector<Drive> out;
    for (const std::string& key : order) {
        int i = chosen[key];
        Drive d = describe(s, i);
        d.is_home = on_drive(s, i, d, home_f);
        d.holds_system = among(system, mounts[static_cast<size_t>(i)].dev);
        d.test_dir = find_test_dir(s, i, d);
        out.push_back(std::move(d));
    }

    // A network share that a FUSE mount re-exports is reachable through that mount; without a
    // folder of its own it would only be a dead entry.
    std::set<std::string> fuse_sources;
    const bool any_network = std::any_of(out.begin(), out.end(), [](const Drive& d) { return d.kind == Kind::network; });
    for (const Mount& m : mounts)
        if (any_network && is_dir_fuse(m)) fuse_sources.insert(real_in(s, m.source));
    out.erase(std::remove_if(out.begin(), out.end(),
                             [&](const Drive& d) {
                                 return d.test_dir.empty() && d.kind == Kind::network &&
                                        fuse_sources.count(d.mount_point) > 0;
                             }),
              out.end());

    std::stable_sort(out.begin(), out.end(), [](const Drive& a, const Drive& b) {
        if (a.is_home != b.is_home) return a.is_home;
        return a.mount_point < b.mount_point;
    });
    return out;
}

}  // namespace

bool may_stall(const Mount& m) { return is_network(m.fs_type) || starts_with(m.fs_type, "fuse"); }

std::vector<Drive> list() {
    std::vector<Mount> mounts = read_mounts();
    if (mounts.empty()) return list_without_mountinfo();
    return build(mounts, [](const Mount&) { return true; }, -1);
}

std::vector<Drive> list_local() {
    std::vector<Mount> mounts = read_mounts();
    if (mounts.empty()) return list_without_mountinfo();
    return build(mounts, [](const Mount& m) { return !may_stall(m); }, -1);
}

std::vector<std::string> stalling_mounts() {
    std::vector<Mount> mounts = read_mounts_once();
    std::vector<std::string> out;
    for (size_t k = 0; k < mounts.size(); ++k) {
        const Mount& m = mounts[k];
        if (eligible(m) && may_stall(m) && owner(mounts, m.mount_point) == static_cast<int>(k) &&
            std::find(out.begin(), out.end(), m.mount_point) == out.end())
            out.push_back(m.mount_point);
    }
    return out;
}

std::vector<Drive> list_mount(const std::string& mount_point) {
    std::vector<Mount> mounts = read_mounts_once();
    const int k = owner(mounts, mount_point);
    if (k < 0 || mounts[static_cast<size_t>(k)].mount_point != mount_point) return {};
    return build(mounts, [&](const Mount& m) { return m.mount_point == mount_point; }, k);
}

Drive unasked(const std::string& path) {
    std::vector<Mount> mounts = read_mounts_once();
    Drive d;
    d.mount_point = path;
    d.test_dir = path;
    const int k = owner(mounts, path);
    if (k < 0) return d;
    const Mount& m = mounts[static_cast<size_t>(k)];
    d.mount_point = m.mount_point;
    d.fs_type = m.fs_type;
    d.device = m.source;
    if (is_network(m.fs_type)) d.kind = Kind::network;
    return d;
}

std::vector<Drive> list_without_mountinfo() {
    std::vector<Drive> out;
    const passwd* pw = getpwuid(getuid());

    Drive h;
    h.mount_point = (pw && pw->pw_dir) ? std::string(pw->pw_dir) : home();
    h.test_dir = default_dir();
    h.is_home = true;
    if (!h.test_dir.empty()) put_sizes(sizes_within(h.test_dir), &h);
    if (!h.mount_point.empty()) out.push_back(h);

    const char* u = getenv("USER");
    std::string user = plain_user_name(u) ? std::string(u)
                     : (pw && pw->pw_name && plain_user_name(pw->pw_name)) ? std::string(pw->pw_name)
                                                                            : std::string();
    for (const char* base : {"/media/", "/run/media/"}) {
        std::string place = rooted(base + user);
        while (place.size() > 1 && place.back() == '/') place.pop_back();
        std::vector<std::string> names =
            answer_on<std::vector<std::string>>(place, [place] { return entries(place); })
                .value_or(std::vector<std::string>{});
        for (const std::string& n : names) {
            Drive d;
            d.mount_point = place + "/" + n;
            Sizes z = sizes_within(d.mount_point);
            if (!z.ok || z.total == 0) continue;
            put_sizes(z, &d);
            d.test_dir = d.mount_point;
            d.holds_system = holds_system(d.mount_point);
            out.push_back(d);
        }
    }
    return out;
}

Drive for_dir(const std::string& folder) {
    std::vector<Mount> mounts = read_mounts();
    Scan s(mounts);
    Facts f = look(s, folder);
    const std::string& path = f.real;
    // The mount the kernel reports for the folder: one hidden by a later mount on a parent
    // folder is not the drive a test there would measure.
    int j = f.exists ? holder(mounts, path, f.place) : owner(mounts, path);
    Drive d;
    if (j < 0) {
        d.mount_point = path;
        put_sizes(sizes_in(s, path), &d);
    } else {
        d = describe(s, j);
    }
    d.test_dir = path;
    d.is_home = false;
    d.holds_system = j < 0 || among(devs_at(s, system_places()), mounts[static_cast<size_t>(j)].dev);
    return d;
}

bool shares_fs(const std::vector<Mount>& mounts, const std::string& folder,
               const std::vector<std::string>& places) {
    Scan s(mounts);
    const int j = fs_of(s, folder);
    return j < 0 || among(devs_at(s, places), mounts[static_cast<size_t>(j)].dev);
}

bool holds_system(const std::string& folder) {
    // The folder is reached already, so no automount point on its way sleeps.
    std::vector<Mount> mounts = read_mounts_once();
    if (!mounts.empty()) return shares_fs(mounts, folder, system_places());
    // Without a mount table (a confined snap) the device numbers of stat tell, except where a
    // file system numbers each subvolume: there it stays unknown.
    auto dev_of = [](const std::string& p) -> std::optional<dev_t> {
        return answer_on<std::optional<dev_t>>(p, [p]() -> std::optional<dev_t> {
                   Place pl;
                   if (!place_of(p, &pl)) return std::nullopt;
                   struct statfs fs {};
                   if (statfs(p.c_str(), &fs) != 0 || fs.f_type == kBtrfsMagic || fs.f_type == kBcachefsMagic)
                       return std::nullopt;
                   return pl.dev;
               })
            .value_or(std::nullopt);
    };
    const std::optional<dev_t> mine = dev_of(folder);
    if (!mine) return true;
    for (const std::string& p : system_places())
        if (dev_of(p) == mine) return true;
    return false;
}

void refresh_space(Drive* d) {
    if (d) put_sizes(sizes_within(d->mount_point), d);
}

namespace {
ProbeResult probe_now(const std::string& folder);
}  // namespace

ProbeResult probe(const std::string& folder) {
    return answer_on<ProbeResult>(folder, [folder] { return probe_now(folder); })
        .value_or(ProbeResult::failed);
}

namespace {

ProbeResult probe_now(const std::string& folder) {
    if (folder.empty()) return ProbeResult::missing;
    std::string file = folder;
    if (!(folder.size() > 1 && folder.back() == '/')) file += "/";
    file += ".Velmora-probe-" + std::to_string(getpid());
    // Locked while it exists, like a test file, so that a leftover cleanup never takes it from
    // under a live process (read and write: an NFS lock needs the descriptor readable).
    int fd = open(file.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0) {
        flock(fd, LOCK_SH);
        unlink(file.c_str());
        close(fd);
        return ProbeResult::ok;
    }
    switch (errno) {
        case EPERM:
        case EACCES: return ProbeResult::denied;
        case EROFS: return ProbeResult::read_only;
        case ENOSPC:
        case EDQUOT: return ProbeResult::no_space;
        case ENOENT:
        case ENOTDIR: return ProbeResult::missing;
        default: return ProbeResult::failed;
    }
}

}  // namespace

// ---- [SECTION] test folders -------------------------------------------------------------------

std::string default_dir() {
    if (in_snap()) {
        const char* c = env_nonempty("SNAP_USER_COMMON");
        if (c && answer_on<bool>(c, [p = std::string(c)] { return exists(p); }).value_or(false))
            return real_within(c);
    }
    const char* h = env_nonempty("HOME");
    return h ? real_within(h) : std::string();
}

std::string own_test_dir(const std::string& mount_point) {
    return join(mount_point, ".Velmora-" + user_or_uid());
}

bool can_elevate() {
    if (in_snap()) return false;  // confinement forbids pkexec
    if (in_flatpak()) return access("/usr/bin/flatpak-spawn", X_OK) == 0;
    return access("/usr/bin/pkexec", X_OK) == 0;
}

CreateResult create_test_dir(const std::string& mount_point, std::string* err) {
    std::string target = own_test_dir(mount_point);
    std::string uid = std::to_string(getuid()), gid = std::to_string(getgid());
    std::vector<std::string> args;
    if (in_flatpak()) args = {"flatpak-spawn", "--host"};  // pkexec exists only on the host
    for (const char* a : {"pkexec", "/usr/bin/install", "-d", "-o"}) args.emplace_back(a);
    args.insert(args.end(), {uid, "-g", gid, "-m", "0700", target});

    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    // The program ignores SIGPIPE and SIGXFSZ for itself; the tool gets the usual defaults.
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    sigaddset(&defaults, SIGXFSZ);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF);
    pid_t pid = 0;
    const int spawned = posix_spawnp(&pid, argv[0], nullptr, &attr, argv.data(), environ);
    posix_spawnattr_destroy(&attr);
    if (spawned != 0) {
        if (err) *err = "pkexec nicht gefunden";
        return CreateResult::failed;
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) {
            status = -1;
            break;
        }
    }
    // pkexec: 126 the dialog was dismissed, 127 not authorised; else the tool's own status.
    int code = (status != -1 && WIFEXITED(status)) ? WEXITSTATUS(status) : 255;
    if (code == 0 && writable(target)) return CreateResult::created;
    if (code == 126) return CreateResult::cancelled;
    if (err) *err = code == 127 ? "pkexec: keine Berechtigung (127)" : "pkexec install: Exit " + std::to_string(code);
    return CreateResult::failed;
}

// ---- [SECTION] sandbox awareness --------------------------------------------------------------

bool in_snap() { return env_nonempty("SNAP") && getenv("SNAP_NAME"); }

bool in_flatpak() { return env_nonempty("FLATPAK_ID") != nullptr; }

bool is_portal_path(const std::string& path) {
    return starts_with(path, "/run/user/") && path.find("/doc/") != std::string::npos;
}

std::string portal_host_path(const std::string& path) {
    char buf[4096];
    ssize_t n = getxattr(path.c_str(), "user.document-portal.host-path", buf, sizeof buf);
    if (n <= 0) return std::string();
    // The store may keep the terminating NUL in the value.
    return std::string(buf, strnlen(buf, static_cast<size_t>(n)));
}

std::vector<std::string> missing_snap_plugs() {
    std::vector<std::string> out;
    if (!in_snap()) return out;
    const char* sim = getenv("VELM_SIM_SNAP_MISSING");
    if (sim && sim[0] == '1') return {"mount-observe", "hardware-observe", "removable-media"};

    // Without mount-observe the mount table is hidden.
    {
        std::ifstream f(rooted("/proc/self/mountinfo"));
        std::string line;
        if (!f || !std::getline(f, line)) out.push_back("mount-observe");
    }
    // Without hardware-observe no block device's sysfs entry can be read. Loop devices and
    // RAM disks are left out: they are readable even then on some kernels.
    {
        std::vector<std::string> cand;
        std::ifstream f(rooted("/proc/partitions"));
        std::string line;
        while (f && std::getline(f, line)) {
            unsigned ma = 0, mi = 0;
            unsigned long long blocks = 0;
            char name[64];
            if (sscanf(line.c_str(), "%u %u %llu %63s", &ma, &mi, &blocks, name) != 4) continue;
            if (ma == 7 || ma == 1) continue;
            cand.push_back(std::to_string(ma) + ":" + std::to_string(mi));
        }
        for (const char* c : {"259:0", "253:0", "8:0", "254:0", "179:0"}) cand.emplace_back(c);
        bool seen = false;
        for (const std::string& c : cand)
            if (!read_line(rooted("/sys/dev/block/" + c + "/size")).empty()) {
                seen = true;
                break;
            }
        if (!seen) out.push_back("hardware-observe");
    }
    // Without removable-media /media cannot be opened.
    if (DIR* d = opendir(rooted("/media").c_str()))
        closedir(d);
    else
        out.push_back("removable-media");
    return out;
}

}  // namespace drives
