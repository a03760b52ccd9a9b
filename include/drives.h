// The drives a measurement can run on: the mount table read into records, each mount described
// from the sysfs block tree (kind and model of the physical disk, size and free space), the drive
// list the user chooses from with a writable test folder per drive, and the packaging and sandbox
// questions (snap, Flatpak, portal folders) that decide which of these the program can see.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <sys/stat.h>
#include <sys/types.h>
#include <vector>

namespace drives {

// The longest wait for one file-system call that can block on a network or FUSE mount whose
// server stopped answering, and for each sleeping automount point. The drive list, the drive of
// a folder, the space refresh, the probe, home() and default_dir() make such calls on a worker
// and give up after this long, so a caller on the interface thread is held at most this long per
// unanswering mount. The building blocks further down (real, entries, place_of) do not.
constexpr std::chrono::milliseconds kAnswerLimit{2000};

enum class Kind : int32_t {
    nvme = 0,
    ssd = 1,
    hdd = 2,
    usb = 3,
    card = 4,
    network = 5,
    ram = 6,
    other = 7,
};

struct Drive {
    std::string mount_point;
    std::string device;
    std::string fs_type;
    std::string model;
    std::string label;      // the file system's own name ("BACKUP"), empty when it has none
    Kind kind = Kind::other;
    uint64_t total_bytes = 0;
    uint64_t free_bytes = 0;
    std::string test_dir;   // writable folder on this drive, empty when none was found
    bool is_home = false;
    // The file system also holds /, /home, /var, the home folder or the temporary folder: a
    // test there keeps the system's reserve free, elsewhere only room for the metadata.
    bool holds_system = true;
};

// Small outcome enumerations, handed across threads as plain integers.
enum class ProbeResult : int32_t {
    ok = 0,
    denied = 1,      // EPERM, EACCES
    read_only = 2,   // EROFS
    no_space = 3,    // ENOSPC, EDQUOT
    missing = 4,     // empty path, ENOENT, ENOTDIR
    failed = 5,
};

enum class CreateResult : int32_t {
    created = 0,
    cancelled = 1,   // the authentication dialog was dismissed
    failed = 2,      // anything else; an error text is produced
};

// Message key of a kind ("kind.nvme" ...); anything above `ram` is "kind.other".
const char* kind_key(int kind);

// ---- Drive list -------------------------------------------------------------------------------

// Every measurable drive: home drive first, then by mount point in byte order. Mounts of one
// device (bind mounts, subvolumes) are one entry. May take kAnswerLimit per sleeping automount
// point and per mount that does not answer; such a mount is left out, or listed without what it
// did not tell, and logged once.
std::vector<Drive> list();
// list() in two parts, for a caller that must never wait for a share whose server stopped:
// list_local() leaves out every mount that can stall (network and FUSE file systems) and never
// looks at a path on one; stalling_mounts() names those, from the mount table alone; and
// list_mount() gives the entry of one of them (none when it is not listed), waiting on that mount
// for as long as it takes, so the caller decides how long is too long and still gets a late answer.
std::vector<Drive> list_local();
std::vector<std::string> stalling_mounts();
std::vector<Drive> list_mount(const std::string& mount_point);
// The drive a path lies on as the mount table alone tells it (no call on the path itself): what
// can be shown of a place that does not answer.
Drive unasked(const std::string& path);
// Home and removable-media folders, for when the mount table cannot be read (confined snap).
std::vector<Drive> list_without_mountinfo();
// The drive holding `folder`, with the folder as test_dir; any folder can be described. A folder
// that does not answer within kAnswerLimit is described without sizes.
Drive for_dir(const std::string& folder);
// Whether the file system of `folder` holds one of system_places() (see Drive::holds_system);
// true when that cannot be told, so the larger reserve is kept.
bool holds_system(const std::string& folder);
// Renews the sizes in place; a failing or unanswered statvfs leaves the record as it was.
void refresh_space(Drive* d);
// Creates and removes ".Velmora-probe-<pid>" in `folder` and names what stood in the way;
// `failed` when the folder does not answer within kAnswerLimit.
ProbeResult probe(const std::string& folder);

// ---- Test folders -----------------------------------------------------------------------------

// The user's natural test folder (the snap's per-user common folder, else HOME), canonical.
std::string default_dir();
// mount_point + "/.Velmora-<user>"; <user> is USER when it is a plain folder name, else the uid.
std::string own_test_dir(const std::string& mount_point);
bool can_elevate();
// Creates own_test_dir(mount_point) as administrator through pkexec (on the host in a Flatpak),
// owned by the user, mode 0700. Blocks while the authentication dialog is open.
CreateResult create_test_dir(const std::string& mount_point, std::string* err);

// ---- Sandbox awareness ------------------------------------------------------------------------

bool in_snap();
bool in_flatpak();
// Folders handed over by the file-chooser portal live below /run/user/<uid>/doc/.
bool is_portal_path(const std::string& path);
// The host folder behind a portal folder, from its document-store attribute; empty if unknown.
std::string portal_host_path(const std::string& path);
// Of "mount-observe", "hardware-observe", "removable-media": those the snap cannot use.
std::vector<std::string> missing_snap_plugs();

// ---- Building blocks, open to the tests ---------------------------------------------------------

// The kernel paths /proc/..., /sys/..., /media and /run/media are looked up below this folder
// ("/" unless a test points it at a captured tree).
void set_root(const std::string& folder);
std::string rooted(const std::string& abs_path);

struct Mount {
    std::string mount_point;
    std::string fs_type;
    std::string source;
    std::string options;
    std::string root;     // folder of the file system shown at the mount point ("/" for its top)
    dev_t dev = 0;        // device number of the file system
    uint64_t id = 0;      // the mount's id, as statx reports it for paths on it
};

std::string unescape(const std::string& text);
// Mountinfo text, one mount a line; malformed lines are skipped.
std::vector<Mount> parse_mounts(const std::string& text);
std::vector<Mount> read_mounts_once();
std::vector<Mount> read_mounts();
// Wakes the sleeping automount points of `first` by calling `wake` on "<point>/." in threads
// of their own, waiting at most 2 s for each; when `first` has any autofs mount the result is
// `again()`, else `first`.
using StatFn = int (*)(const char*, struct stat*);
std::vector<Mount> settle_automounts(std::vector<Mount> first,
                                     std::vector<Mount> (*again)(), StatFn wake);

// Where the kernel says a path lies: the id of the mount it was found through (when the kernel
// tells, since Linux 5.8) and the device number stat reports.
struct Place {
    bool by_id = false;
    uint64_t mount_id = 0;
    dev_t dev = 0;
};
// statx of the path (following links); false when it cannot be examined. Can block.
bool place_of(const std::string& path, Place* place, bool* is_dir = nullptr);
// A path at `place` lies on mount `m` itself, not on something mounted over it or beside it.
bool reports(const Mount& m, const Place& place);

std::string real(const std::string& path);
std::string home();
// Where the system keeps its files: /, /home, /var, the home folder (HOME and the user
// database's) and the temporary folder (TMPDIR, else /tmp).
std::vector<std::string> system_places();
// Whether the file system at `folder` is one of those at `places` (mounts of one file system
// share its device number, bind mounts and subvolumes too). Unknown counts as yes.
bool shares_fs(const std::vector<Mount>& mounts, const std::string& folder,
               const std::vector<std::string>& places);
// The home folder of the real user id from the user database, canonical (empty when there is
// no entry): what HOME says is rewritten in a snap.
std::string user_home();
// The mount whose point is the longest prefix of `path` (the later one on equal length).
int owner(const std::vector<Mount>& mounts, const std::string& path);
// As owner, among the mounts that really hold a path at `place`; -1 when none does.
int holder(const std::vector<Mount>& mounts, const std::string& path, const Place& place);
bool is_network(const std::string& fs_type);
bool is_dir_fuse(const Mount& m);
bool eligible(const Mount& m);
// A network or FUSE mount: calls on it wait for a server that may have stopped answering.
bool may_stall(const Mount& m);

Drive make(const std::vector<Mount>& mounts, int index);
void describe_device(const std::string& device_path, Drive* d);
// describe_device after the device node: the sysfs directory of major:minor, below the root.
void describe_block(unsigned major, unsigned minor, Drive* d);
std::string disk_of(const std::string& sysfs_path, int depth);
// The file-system label in a udev database entry (/run/udev/data/b<major>:<minor>): the
// encoded form decoded where it is clean text, else the plain form; empty when there is none.
std::string udev_label(const std::string& entry_text);
std::string read_line(const std::string& path);
std::vector<std::string> entries(const std::string& dir);

}  // namespace drives
