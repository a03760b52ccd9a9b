// Where the test runs: the drive list, the selection and what of it is remembered, a folder the
// user chose, the watch on the chosen folder, the space rule — and the location workers that
// every file-system call of the interface goes through, one check out per mount, because a share
// whose server stopped answering blocks a stat for good and the window must keep drawing (and
// keep using every other drive).
//
// [SECTION] location worker
// [SECTION] selection
// [SECTION] space rule
// [SECTION] labels and pictograms
// [SECTION] drive list popup

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <set>
#include <system_error>
#include <thread>

#include "bench.h"
#include "i18n.h"
#include "logger.h"
#include "paths.h"
#include "platform.h"
#include "theme.h"
#include "ui_private.h"

namespace ui {

// [SECTION] location worker

namespace {

// The result slot of one check. The worker owns a reference, so a check that never returns
// (and is left behind) writes into memory that is still alive.
struct Slot {
    std::atomic<int> state{0};  // 0 running, 1 answered
    LocAnswer answer;           // written before state becomes 1
};

struct Out {
    std::shared_ptr<Slot> slot;
    int kind = kLocNone;
    std::string key;  // the mount the check waits on
    drives::Drive where;
    std::string path;
    uint64_t started = 0;
    uint64_t gen = 0;   // the selection's generation when it was asked
    int problem = -1;   // kLocSpace: the problem to raise once the figures are in, with its detail
    std::string detail;
    bool late = false;  // past its limit: the mount counts as not answering until it returns
    uint64_t seq = 0;   // kLocLocal: which list this is
};

// The local drives' list is one check; every other check waits on the mount its key names.
const char* const kLocalKey = "\x01local";

std::vector<Out> g_outs;
uint64_t g_sel_gen = 0;
uint64_t g_local_asked = 0, g_local_done = 0;  // local lists asked for, and the latest that came
std::vector<std::string> g_stalling;      // network and FUSE mounts, as the table last named them
std::set<std::string> g_unasked;          // entries made from the table only: not yet answered
std::set<std::string> g_mount_wait;       // mounts whose entry waits for their check to free up
std::string g_remembered_wait;            // the remembered folder waits for its mount

struct SpaceWait {
    drives::Drive where;
    int problem;
    std::string detail;
};
std::vector<SpaceWait> g_space_wait;  // renewals whose mount is busy with another check

// The selection that start-up, a permission re-check or a new test folder asks for, settled as
// soon as the answers it needs are in. A choice of the user's own ends it.
struct Pick {
    bool on = false;
    bool custom_out = false;  // the remembered folder has not answered yet
    bool keep = false;        // the remembered folder did not answer usably: settings stay as they are
    bool home_asked = false;  // the home folder outside the list was asked for
    uint64_t local_need = 0;  // the local list it waits for: one asked for after it began
    std::string drive;
};
Pick g_pick;

bool is_stalling(const std::string& mount) {
    return std::find(g_stalling.begin(), g_stalling.end(), mount) != g_stalling.end();
}

bool gone(int err) { return err == ENOENT || err == ENOTDIR; }

std::string watched_path(const drives::Drive& d) { return d.test_dir.empty() ? d.mount_point : d.test_dir; }

std::string sel_key() { return !g_sel.mount_point.empty() ? g_sel.mount_point : mount_key(watched_path(g_sel)); }

void select_now(const drives::Drive& d, bool remember_folder, bool touch_settings = true);

void not_answering_message(const std::string& path) {
    open_message(i18n::T("panel.drive"), fmt("drive.not_answering_text", paths::display(path)), false);
}

void folder_vanished(const std::string& path) {
    logger::info("Gewaehlter Ordner verschwunden: " + path + " — zurueck aufs Home");
    select_home();
    open_message(i18n::T("panel.drive"), fmt("drive.gone", paths::display(path)), false);
}

void apply_folder_answer(const LocAnswer& a) {
    if (a.problem >= 0) {
        raise_problem(a.problem, a.where, "", a.drive.mount_point);
        return;
    }
    g_pick.on = false;  // the user's own choice: a late answer for start-up must not replace it
    select_now(a.drive, true);
}

void sort_drives() {
    std::stable_sort(g_drives.begin(), g_drives.end(), [](const drives::Drive& a, const drives::Drive& b) {
        if (a.is_home != b.is_home) return a.is_home;
        return a.mount_point < b.mount_point;
    });
}

// The local part replaces the local entries; the entries of mounts that can stall stay as they
// were until their own answers come.
void merge_local(std::vector<drives::Drive> local, uint64_t seq) {
    for (const drives::Drive& d : g_drives)
        if (is_stalling(d.mount_point)) local.push_back(d);
    g_drives = std::move(local);
    sort_drives();
    g_local_done = std::max(g_local_done, seq);
}

void merge_mount(const std::string& mount, std::vector<drives::Drive> entry) {
    g_drives.erase(std::remove_if(g_drives.begin(), g_drives.end(),
                                  [&](const drives::Drive& d) { return d.mount_point == mount; }),
                   g_drives.end());
    g_unasked.erase(mount);
    for (drives::Drive& d : entry) g_drives.push_back(std::move(d));
    sort_drives();
}

uint64_t limit_for(int kind) { return kind == kLocLocal ? kListLimitMs : kLocationLimitMs; }

// Files written for the user whose mount had another check out when they were asked for.
struct ExportWait {
    int kind;
    std::string path;
    std::shared_ptr<const std::string> bytes;
};
std::vector<ExportWait> g_export_wait;

void exported(int kind, const std::string& path, int err, bool late) {
    if (kind == kLocCard)
        card_written(path, err == 0, err, late);
    else
        history_saved(path, err == 0, late);
}

// The errno of writing bytes to path as a new or emptied file, 0 when all of it was written.
int write_file(const std::string& path, const std::string& bytes) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return errno ? errno : EIO;
    int err = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size() ? 0 : errno ? errno : EIO;
    if (std::fclose(f) != 0 && err == 0) err = errno ? errno : EIO;
    return err;
}

void settle_pick();

}  // namespace

void renew_waiting_space();

namespace {

void apply(const Out& o, LocAnswer& a) {
    switch (o.kind) {
    case kLocLocal:
        merge_local(std::move(a.list), o.seq);
        log_drives();
        break;
    case kLocMount:
        merge_mount(o.key, std::move(a.list));
        log_drives();
        break;
    case kLocRemembered:
        // Only an answer from the drive itself decides: a folder it says is not there is
        // forgotten, one it cannot tell about stays remembered.
        if (!g_pick.on || !g_pick.custom_out) break;
        g_pick.custom_out = false;
        if (a.err == 0) {
            select_now(a.drive, true);
            g_pick.on = false;
        } else if (gone(a.err)) {
            if (S && S->custom_dir == o.path) S->custom_dir.clear();
        } else {
            logger::warn("Gemerkter Ordner nicht nutzbar: " + o.path + " (errno " + std::to_string(a.err) + ")");
            g_pick.keep = true;
        }
        break;
    case kLocHome:
        if (!g_pick.on) break;
        g_pick.on = false;
        if (a.have_drive) {
            select_now(a.drive, true, !g_pick.keep);
            if (S && !g_pick.keep) S->custom_dir.clear();  // home is selected, not remembered as a choice
        } else if (!g_drives.empty()) {
            select_now(g_drives.front(), false, !g_pick.keep);
        }
        break;
    case kLocWatch:
        // The watch answers every 2 s; a folder that is still there changes nothing on screen,
        // and repainting for it would keep an idle window busy. Only a drive that answers "not
        // there" takes the folder away.
        if (!gone(a.err) || !g_have_sel || !same_location(g_sel, o.where)) {
            if (!o.late) return;
            break;
        }
        folder_vanished(o.path);
        break;
    case kLocStart:
        if (g_have_sel && same_location(g_sel, o.where)) {
            g_sel.free_bytes = a.drive.free_bytes;
            g_sel.total_bytes = a.drive.total_bytes;
            // A start that was already answered with "not answering" does not go off by itself.
            if (!o.late) start_checked(a.probe);
        }
        break;
    case kLocFolder:
        if (!o.late || g_sel_gen == o.gen) apply_folder_answer(a);
        break;
    case kLocSpace:
        if (g_have_sel && same_location(g_sel, o.where)) {
            g_sel.free_bytes = a.drive.free_bytes;
            g_sel.total_bytes = a.drive.total_bytes;
        }
        if (o.problem >= 0 && !o.late) raise_problem(o.problem, o.where.test_dir, o.detail, o.where.mount_point);
        break;
    case kLocExport:
    case kLocCard: exported(o.kind, o.path, a.err, o.late); break;
    default: break;
    }
    settle_pick();
    g_dirty = true;
}

void went_late(Out& o) {
    o.late = true;
    logger::warn("Ort antwortet nicht innerhalb von " + std::to_string(limit_for(o.kind)) + " ms: " +
                 (!o.path.empty() ? o.path : o.key == kLocalKey ? "Laufwerksliste" : o.key));
    switch (o.kind) {
    case kLocMount:
        // Shown from the mount table, marked as not answering, until the mount's answer comes.
        if (std::none_of(g_drives.begin(), g_drives.end(),
                         [&](const drives::Drive& d) { return d.mount_point == o.key; })) {
            drives::Drive d = drives::unasked(o.key);
            d.test_dir.clear();
            g_drives.push_back(d);
            g_unasked.insert(o.key);
            sort_drives();
        }
        break;
    case kLocStart:
        if (g_have_sel && same_location(g_sel, o.where)) not_answering_message(o.path);
        break;
    case kLocFolder: not_answering_message(o.path); break;
    case kLocSpace:
        if (o.problem >= 0) raise_problem(o.problem, o.where.test_dir, o.detail, o.where.mount_point);
        break;
    case kLocExport:
    case kLocCard: exported(o.kind, o.path, ETIMEDOUT, false); break;
    default: break;
    }
    settle_pick();
    g_dirty = true;
}

bool submit(int kind, const std::string& key, const drives::Drive& where, const std::string& path,
            std::function<LocAnswer()> work, int problem = -1, const std::string& detail = "") {
    if (loc_busy(key)) return false;
    auto slot = std::make_shared<Slot>();
    Out o;
    o.slot = slot;
    o.kind = kind;
    o.key = key;
    o.where = where;
    o.path = path;
    o.started = now_ms();
    o.gen = g_sel_gen;
    o.problem = problem;
    o.detail = detail;
    if (kind == kLocLocal) o.seq = ++g_local_asked;
    try {
        std::thread([slot, work = std::move(work)] {
            slot->answer = work();
            slot->state.store(1, std::memory_order_release);
        }).detach();
    } catch (const std::system_error&) {
        return false;  // no thread to ask with: asking here could hang the window
    }
    g_outs.push_back(std::move(o));
    return true;
}

void submit_local() {
    if (!submit(kLocLocal, kLocalKey, {}, "", [] {
            LocAnswer a;
            a.list = drives::list_local();
            a.have_list = true;
            return a;
        }))
        g_list_pending = true;
}

void submit_mount(const std::string& mount) {
    if (!submit(kLocMount, mount, {}, "", [mount] {
            LocAnswer a;
            a.list = drives::list_mount(mount);
            a.have_list = true;
            return a;
        }))
        g_mount_wait.insert(mount);
}

void submit_remembered(const std::string& path) {
    if (!submit(kLocRemembered, mount_key(path), {}, path, [path] {
            LocAnswer a;
            struct stat st;
            a.err = stat(path.c_str(), &st) != 0 ? errno : S_ISDIR(st.st_mode) ? 0 : ENOTDIR;
            if (a.err == 0) a.drive = drives::for_dir(path);
            return a;
        }))
        g_remembered_wait = path;
}

// The answer of a mount that can stall is still to come (it is out, or waits to be asked).
bool unanswered(const std::string& mount) {
    return is_stalling(mount) && (loc_busy(mount) || g_mount_wait.count(mount) > 0 || g_unasked.count(mount) > 0);
}

void settle_pick() {
    if (!g_pick.on || g_pick.custom_out || g_local_done < g_pick.local_need) return;
    const bool touch = !g_pick.keep;
    auto take = [&](const drives::Drive& d) {
        g_pick.on = false;
        select_now(d, false, touch);
    };
    if (!g_pick.drive.empty()) {
        if (unanswered(g_pick.drive)) {
            // Shown as it is while it does not answer: the remembered drive stays the choice.
            if (not_answering(g_pick.drive) && !(g_have_sel && g_sel.mount_point == g_pick.drive))
                select_now(drives::unasked(g_pick.drive), false, false);
            return;
        }
        for (const drives::Drive& d : g_drives)
            if (d.mount_point == g_pick.drive) return take(d);
    }
    for (const drives::Drive& d : g_drives)
        if (d.is_home) return take(d);
    const char* h = std::getenv("HOME");
    const std::string home_key = mount_key(h && *h ? h : "/");
    if (unanswered(home_key) || g_pick.home_asked) return;
    // Asked once; a mount busy with another check is asked on a later frame.
    g_pick.home_asked = submit(kLocHome, home_key, {}, "", [] {
        LocAnswer a;
        const std::string home = drives::default_dir();
        if (dir_exists(home)) {
            a.drive = drives::for_dir(home);
            a.have_drive = true;
        }
        return a;
    });
}

void start_pick(const std::string& custom, const std::string& drive) {
    g_pick = Pick{};
    g_pick.on = true;
    g_pick.local_need = g_local_asked + 1;
    g_pick.drive = drive;
    if (!custom.empty()) {
        g_pick.custom_out = true;
        // The remembered folder is shown as the table names it until it answers.
        select_now(drives::unasked(custom), true, false);
        submit_remembered(custom);
    }
    refresh_drives();
    settle_pick();
}

}  // namespace

std::string mount_key(const std::string& path) {
    const std::vector<drives::Mount> mounts = drives::read_mounts_once();
    const int k = drives::owner(mounts, path);
    return k >= 0 ? mounts[static_cast<size_t>(k)].mount_point : path;
}

void loc_forget() {
    g_outs.clear();  // their workers write into slots they own
    g_export_wait.clear();
    g_pick = Pick{};
    g_stalling.clear();
    g_unasked.clear();
    g_mount_wait.clear();
    g_remembered_wait.clear();
    g_folder_wait.clear();
    g_start_pending = g_list_pending = false;
    g_next_watch = 0;
    g_space_wait.clear();
}

bool loc_busy() { return !g_outs.empty(); }

bool loc_busy(const std::string& key) {
    return std::any_of(g_outs.begin(), g_outs.end(), [&](const Out& o) { return o.key == key; });
}

bool not_answering(const std::string& mount) {
    return std::any_of(g_outs.begin(), g_outs.end(), [&](const Out& o) { return o.late && o.key == mount; });
}

bool sel_not_answering() { return g_have_sel && not_answering(sel_key()); }

bool picking() { return g_pick.on; }

bool loc_submit(int kind, const std::string& key, const drives::Drive& where, const std::string& path,
                std::function<LocAnswer()> work) {
    return submit(kind, key, where, path, std::move(work));
}

namespace {

// False when the mount has another check out; the file then waits.
bool submit_export(const ExportWait& w) {
    const std::string key = mount_key(w.path);
    if (not_answering(key)) {
        exported(w.kind, w.path, ETIMEDOUT, false);
        return true;
    }
    return submit(w.kind, key, {}, w.path, [path = w.path, bytes = w.bytes] {
        LocAnswer a;
        a.err = write_file(path, *bytes);
        return a;
    });
}

}  // namespace

void export_file(int kind, const std::string& path, std::string bytes) {
    ExportWait w{kind, path, std::make_shared<const std::string>(std::move(bytes))};
    if (!submit_export(w)) g_export_wait.push_back(std::move(w));
}

void loc_poll() {
    // Every answer is taken when it comes, late or not; a late one ends the "not answering".
    for (size_t i = 0; i < g_outs.size();) {
        Out& o = g_outs[i];
        if (o.slot->state.load(std::memory_order_acquire) == 1) {
            // A run's location is fixed when it starts; what changes the selection waits.
            const bool selects =
                o.kind != kLocLocal && o.kind != kLocMount && o.kind != kLocExport && o.kind != kLocCard;
            if (running() && selects) {
                ++i;
                continue;
            }
            Out done = std::move(o);
            g_outs.erase(g_outs.begin() + static_cast<long>(i));
            apply(done, done.slot->answer);
            i = 0;  // apply may have asked or answered others
            continue;
        }
        if (!o.late && now_ms() - o.started >= limit_for(o.kind)) {
            went_late(o);
            i = 0;
            continue;
        }
        ++i;
    }
}

void loc_tick() {
    settle_pick();
    if (g_start_pending) {
        if (!g_have_sel) {
            if (!g_pick.on) g_start_pending = false;  // nothing to test on: the start lapses
        } else if (running()) {
            g_start_pending = false;
        } else if (not_answering(sel_key())) {
            g_start_pending = false;
            not_answering_message(watched_path(g_sel));
        } else if (!loc_busy(sel_key())) {
            g_start_pending = false;
            submit(kLocStart, sel_key(), g_sel, watched_path(g_sel), [where = g_sel]() mutable {
                LocAnswer a;
                drives::refresh_space(&where);
                a.drive = where;
                a.probe = where.test_dir.empty() ? drives::ProbeResult::missing : drives::probe(where.test_dir);
                return a;
            });
        }
    }
    if (!g_folder_wait.empty()) {
        const std::string key = mount_key(g_folder_wait);
        if (not_answering(key)) {
            not_answering_message(g_folder_wait);
            g_folder_wait.clear();
        } else if (!loc_busy(key)) {
            std::string path = std::move(g_folder_wait);
            g_folder_wait.clear();
            submit(kLocFolder, key, {}, path, [path]() mutable {
                LocAnswer a;
                a.where = path;
                if (drives::is_portal_path(path)) {
                    std::string host = drives::portal_host_path(path);
                    if (host.empty() || !dir_exists(host)) {
                        a.problem = kNotReachable;
                        return a;
                    }
                    path = host;
                }
                // snapd rewrites HOME; the real home folder is the one of the user database.
                if (drives::in_snap() && drives::real(path) == drives::user_home()) path = drives::default_dir();
                a.where = path;
                switch (drives::probe(path)) {
                case drives::ProbeResult::ok:
                case drives::ProbeResult::no_space: a.drive = drives::for_dir(path); break;
                case drives::ProbeResult::read_only: a.problem = kReadOnly; break;
                case drives::ProbeResult::missing: a.problem = drives::in_snap() ? kNotReachable : kNoWrite; break;
                default: a.problem = kNoWrite; break;
                }
                // The drive of a refused folder: a test folder offered for it is made there.
                if (a.problem >= 0 && dir_exists(path)) a.drive.mount_point = drives::for_dir(path).mount_point;
                return a;
            });
        }
    }
    if (g_list_pending && !loc_busy(kLocalKey)) {
        g_list_pending = false;
        submit_local();
    }
    for (auto it = g_mount_wait.begin(); it != g_mount_wait.end();) {
        if (loc_busy(*it)) {
            ++it;
            continue;
        }
        const std::string mount = *it;
        it = g_mount_wait.erase(it);
        if (is_stalling(mount)) submit_mount(mount);
    }
    renew_waiting_space();
    for (size_t i = 0; i < g_export_wait.size();) {
        if (submit_export(g_export_wait[i]))
            g_export_wait.erase(g_export_wait.begin() + static_cast<long>(i));
        else
            ++i;
    }
    if (!g_remembered_wait.empty() && !loc_busy(mount_key(g_remembered_wait))) {
        const std::string path = std::move(g_remembered_wait);
        g_remembered_wait.clear();
        submit_remembered(path);
    }
    // The chosen folder is looked at every 2 s, never during a run or a folder creation. A mount
    // that does not answer is asked again once its check has come back.
    const uint64_t now = now_ms();
    if (now >= g_next_watch && g_have_sel && !running() && g_mk_state.load() != 99) {
        g_next_watch = now + 2000;
        const std::string path = watched_path(g_sel);
        if (path.empty() || loc_busy(sel_key())) return;
        submit(kLocWatch, sel_key(), g_sel, path, [path] {
            LocAnswer a;
            struct stat st;
            a.err = stat(path.c_str(), &st) != 0 ? errno : S_ISDIR(st.st_mode) ? 0 : ENOTDIR;
            return a;
        });
    }
}

// [SECTION] selection

bool dir_exists(const std::string& path) {
    struct stat st;
    return !path.empty() && stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool same_location(const drives::Drive& a, const drives::Drive& b) {
    return a.mount_point == b.mount_point && a.test_dir == b.test_dir;
}

void log_drives() {
    std::string line = "Laufwerke:";
    for (const drives::Drive& d : g_drives)
        line += "\n  " + d.mount_point + " [" + d.fs_type + "] " + d.device + " \"" + d.model + "\" " +
                drives::kind_key(static_cast<int>(d.kind)) + " dir=" + d.test_dir;
    logger::info(line);
}

void refresh_drives() {
    // The local drives come at once; each mount that can stall is asked on its own and added when
    // it answers, however late.
    const std::vector<std::string> before = g_stalling;
    g_stalling = drives::stalling_mounts();
    g_drives.erase(std::remove_if(g_drives.begin(), g_drives.end(),
                                  [&](const drives::Drive& d) {
                                      return std::find(before.begin(), before.end(), d.mount_point) != before.end() &&
                                             !is_stalling(d.mount_point);
                                  }),
                   g_drives.end());
    if (loc_busy(kLocalKey))
        g_list_pending = true;
    else
        submit_local();
    for (const std::string& m : g_stalling) submit_mount(m);
}

namespace {

void select_now(const drives::Drive& d, bool remember_folder, bool touch_settings) {
    g_sel = d;
    g_have_sel = true;
    ++g_sel_gen;
    if (S && touch_settings) {
        if (remember_folder) {
            S->custom_dir = d.test_dir;
        } else {
            S->custom_dir.clear();
            S->drive = d.mount_point;
        }
    }
    if (!running()) {
        g_snap = bench::Snapshot{};
        g_last_phase = 0;
        reset_gauges();
    }
    g_dirty = true;
}

}  // namespace

void select_drive(const drives::Drive& d, bool remember_folder) {
    g_pick.on = false;  // the user's own choice ends what start-up was waiting for
    select_now(d, remember_folder);
    // The list's figures serve until the worker has renewed them.
    renew_space(d);
}

namespace {

bool ask_space(const drives::Drive& d, int problem, const std::string& detail) {
    const std::string key = !d.mount_point.empty() ? d.mount_point : mount_key(d.test_dir);
    // A mount that does not answer: the problem is not held back for figures that will not come.
    if (not_answering(key)) {
        if (problem >= 0) raise_problem(problem, d.test_dir, detail, d.mount_point);
        return true;
    }
    return submit(
        kLocSpace, key, d, "",
        [where = d]() mutable {
            LocAnswer a;
            drives::refresh_space(&where);
            a.drive = where;
            return a;
        },
        problem, detail);
}

}  // namespace

void renew_space(const drives::Drive& d, int problem, const std::string& detail) {
    if (!ask_space(d, problem, detail)) g_space_wait.push_back({d, problem, detail});
}

void renew_waiting_space() {
    for (size_t i = 0; i < g_space_wait.size();) {
        const SpaceWait& w = g_space_wait[i];
        if (ask_space(w.where, w.problem, w.detail))
            g_space_wait.erase(g_space_wait.begin() + static_cast<long>(i));
        else
            ++i;
    }
}

void select_home() {
    g_pick = Pick{};
    g_pick.on = true;
    g_pick.local_need = g_local_asked + 1;
    refresh_drives();
    settle_pick();
}

void select_remembered_or_home() {
    if (!S) return;
    start_pick(S->custom_dir, S->drive);
}

void select_made_folder(const std::string& mount) {
    g_pick = Pick{};
    g_pick.on = true;
    g_pick.local_need = g_local_asked + 1;
    g_pick.drive = mount;
    refresh_drives();
    settle_pick();
}

void pick_folder() {
    if (dialog_pending()) return;
    if (const char* forced = std::getenv("VELM_FOLDER"))  // automated runs name the folder
        platform::setForcedDialogResult(std::string(forced));
    else
        platform::startFolderDialog(i18n::T("folder.title"), g_have_sel ? g_sel.test_dir : "");
    dialog_started(&g_folder_pending);
}

void collect_folder() {
    if (!g_folder_pending) return;
    std::string path;
    switch (platform::pollDialog(&path)) {
    case platform::running: return;
    case platform::chosen:
        g_folder_pending = false;
        use_folder(path);
        break;
    case platform::failed:  // no portal answered: the path is typed instead
        g_folder_pending = false;
        open_path_entry(g_have_sel ? g_sel.test_dir : "");
        break;
    default:  // cancelled, or idle: the answer went elsewhere, so nothing was chosen
        g_folder_pending = false;
        break;
    }
    g_dirty = true;
}

void use_folder(const std::string& path) {
    g_folder_wait = path;
    loc_tick();
}

// [SECTION] space rule

uint64_t planned_test_bytes() {
    if (S && S->test_mode == 1) return 268435456ull;
    if (const char* v = std::getenv("VELM_SIZE_MIB")) {
        long long mib = std::atoll(v);
        if (mib > 0) return static_cast<uint64_t>(mib) << 20;
    }
    if (S && S->size_mult == settings::kFillStep) {
        // All the space the reserve leaves, in whole 4 MiB blocks, as the engine will take it;
        // too little room asks for the smallest file a filling run accepts.
        const uint64_t reserve = selection_reserve(), block = 4u << 20;
        const uint64_t room = g_sel.free_bytes > reserve ? (g_sel.free_bytes - reserve) / block * block : 0;
        return std::max<uint64_t>(room, 256u << 20);
    }
    return static_cast<uint64_t>(S ? S->size_mult : 1) << 30;
}

uint64_t selection_reserve() { return bench::reserve_bytes(g_sel.total_bytes, g_sel.holds_system); }

bool space_ok() { return g_sel.free_bytes >= planned_test_bytes() + selection_reserve(); }

std::string drive_line(const drives::Drive& d) {
    return iso(d.mount_point) + " \xC2\xB7 " + i18n::T(drives::kind_key(static_cast<int>(d.kind))) + " \xC2\xB7 " +
           iso(d.fs_type);
}

std::string space_text() {
    const uint64_t reserve = selection_reserve();
    // Only a drive that holds the system keeps its room "for the system".
    return fmt(g_sel.holds_system ? "err.space_detail" : "err.space_detail_small",
               bytes_text(static_cast<double>(g_sel.free_bytes)),
               bytes_text(static_cast<double>(planned_test_bytes() + reserve)),
               bytes_text(static_cast<double>(reserve)));
}

// [SECTION] labels and pictograms

std::string drive_label(const drives::Drive& d) {
    if (const char* m = std::getenv("VELM_SHOT_MODEL"); m && *m) return m;
    // The name the user gave the file system is the one file managers show.
    if (!d.label.empty()) return d.label;
    if (!d.model.empty()) return d.model;
    if (!d.device.empty()) return d.device;
    return d.mount_point;
}

void kind_icon(int kind, float x, float y, float s, uint32_t c) {
    const uint32_t dim = theme::with_alpha(c, 0.55f);
    auto R = [&](float l, float t, float w, float h) { return gfx::Rect{x + l * s, y + t * s, w * s, h * s}; };
    switch (static_cast<drives::Kind>(kind)) {
    case drives::Kind::nvme:
        gfx::fill_round_rect(R(0, .32f, 1, .36f), 2, dim);
        for (int i = 0; i < 3; ++i) gfx::fill_rect(R(.12f + .26f * i, .38f, .18f, .24f), c);
        gfx::fill_rect(R(.9f, .36f, .08f, .28f), theme::write_color());
        break;
    case drives::Kind::hdd:
        gfx::fill_round_rect(R(.12f, .05f, .76f, .9f), 3, dim);
        gfx::fill_circle(x + .5f * s, y + .42f * s, .26f * s, c);
        gfx::fill_circle(x + .5f * s, y + .42f * s, .06f * s, dim);
        gfx::line(x + .72f * s, y + .82f * s, x + .55f * s, y + .5f * s, c, 1.5f);
        break;
    case drives::Kind::usb:
        gfx::fill_round_rect(R(.28f, .3f, .44f, .66f), 3, c);
        gfx::fill_rect(R(.36f, .04f, .28f, .28f), dim);
        gfx::fill_rect(R(.41f, .1f, .06f, .08f), c);
        gfx::fill_rect(R(.53f, .1f, .06f, .08f), c);
        break;
    case drives::Kind::card: {
        const float pts[] = {x + .2f * s, y + .05f * s, x + .65f * s, y + .05f * s, x + .8f * s, y + .2f * s,
                             x + .8f * s, y + .95f * s, x + .2f * s, y + .95f * s};
        gfx::fill_polygon(pts, 5, c);
        for (int i = 0; i < 3; ++i) gfx::fill_rect(R(.28f + .14f * i, .12f, .08f, .2f), dim);
        break;
    }
    case drives::Kind::network:
        gfx::stroke_circle(x + .5f * s, y + .5f * s, .42f * s, c, 1.6f);
        gfx::line(x + .08f * s, y + .5f * s, x + .92f * s, y + .5f * s, c, 1.2f);
        gfx::line(x + .5f * s, y + .08f * s, x + .5f * s, y + .92f * s, c, 1.2f);
        gfx::stroke_circle(x + .5f * s, y + .5f * s, .2f * s, dim, 1.2f);
        break;
    case drives::Kind::ram:
        gfx::fill_round_rect(R(0, .3f, 1, .4f), 2, dim);
        for (int i = 0; i < 4; ++i) gfx::fill_rect(R(.08f + .23f * i, .36f, .15f, .28f), c);
        break;
    default:
        gfx::fill_round_rect(R(.05f, .15f, .9f, .7f), 3, dim);
        gfx::fill_round_rect(R(.18f, .3f, .64f, .4f), 2, c);
        break;
    }
}

// [SECTION] drive list popup

namespace {

constexpr float kDriveRow = 56;

// The popup's rectangle under the drive box: every row when they fit, else as many as the
// window has room for, and the rest scrolled to.
gfx::Rect drive_popup() {
    const gfx::Rect& box = L.drive_box;
    const float h = std::min(g_drives.size() * kDriveRow + 12, g_H - box.y - 80);
    return {box.x, box.y + box.h + 4, std::max(460.0f, box.w), h};
}

float drive_scroll_max(const gfx::Rect& pop) {
    return std::max(0.0f, g_drives.size() * kDriveRow + 12 - pop.h);
}

int selected_row() {
    if (!g_have_sel || !S || !S->custom_dir.empty()) return -1;
    for (size_t i = 0; i < g_drives.size(); ++i)
        if (g_drives[i].mount_point == g_sel.mount_point) return static_cast<int>(i);
    return -1;
}

}  // namespace

void drive_list_key(int code) {
    // A page keeps one row: the last whole row comes to the top, the first to the bottom.
    const float page = std::max(1.0f, std::floor((drive_popup().h - 12) / kDriveRow) - 1) * kDriveRow;
    switch (code) {
    case kKeyUp: g_drive_scroll -= kDriveRow; break;
    case kKeyDown: g_drive_scroll += kDriveRow; break;
    case kKeyPageUp: g_drive_scroll -= page; break;
    case kKeyPageDown: g_drive_scroll += page; break;
    case kKeyHome: g_drive_scroll = 0; break;
    case kKeyEnd: g_drive_scroll = drive_scroll_max(drive_popup()); break;
    default: return;
    }
    g_drive_follow = false;
    g_dirty = true;
}

void draw_drive_list() {
    const theme::Palette& P = theme::colors();
    const gfx::Rect pop = drive_popup();
    // Until the user scrolls, the selected row stays in view, also when a rebuilt list moves it.
    if (const int sel = selected_row(); g_drive_follow && sel >= 0) {
        const float top = sel * kDriveRow, bottom = top + kDriveRow + 12;
        if (top < g_drive_scroll) g_drive_scroll = top;
        if (bottom > g_drive_scroll + pop.h) g_drive_scroll = bottom - pop.h;
    }
    g_drive_scroll = std::clamp(g_drive_scroll, 0.0f, drive_scroll_max(pop));
    g_hits_over.push_back({{0, 0, g_W, g_H}, kBackdrop, 0});
    gfx::fill_round_rect({pop.x, pop.y + 6, pop.w, pop.h}, 12, 0x70000000);
    gfx::fill_round_rect(pop, 10, P.field);
    gfx::stroke_round_rect(pop, 10, P.border, 1);
    g_hits_over.push_back({pop, kPanel, 0});
    gfx::push_clip(pop);
    const int sel = selected_row();
    for (size_t i = 0; i < g_drives.size(); ++i) {
        const drives::Drive& d = g_drives[i];
        const int arg = static_cast<int>(i);
        const gfx::Rect row{pop.x + 6, pop.y + 6 + i * kDriveRow - g_drive_scroll, pop.w - 12, 52};
        if (row.y + row.h <= pop.y || row.y >= pop.y + pop.h) continue;
        if (hovered(kSelectDrive, arg))
            gfx::fill_round_rect(row, 8, P.hover);
        else if (arg == sel)
            gfx::fill_round_rect(row, 8, P.button);
        // A row reads from the right in a right-to-left language: icon, name, then the space.
        const float l = row.x, r = row.x + row.w;
        const gfx::Align start = mirror(gfx::Align::Left);
        kind_icon(static_cast<int>(d.kind), mirror(gfx::Rect{row.x + 10, 0, 26, 0}, l, r).x, row.y + 12, 26,
                  d.test_dir.empty() ? P.text_dim : theme::read_color());
        const float tw = row.w - 190;
        gfx::text(mirror(gfx::Rect{row.x + 46, row.y + 4, tw, 22}, l, r), iso(fit_words(drive_label(d), 14, tw, true)),
                  14, P.text_strong, start, true, true);
        gfx::text(mirror(gfx::Rect{row.x + 46, row.y + 26, tw, 20}, l, r), fit_words(drive_line(d), 12, tw, false), 12,
                  P.text_dim, start, false, true);
        if (not_answering(d.mount_point)) {
            gfx::text(mirror(gfx::Rect{row.x + row.w - 136, row.y + 14, 124, 24}, l, r), i18n::T("drive.not_answering"),
                      10.5f, P.warn, mirror(gfx::Align::Right), false, true);
        } else if (d.total_bytes != 0) {
            const float used = 1.0f - static_cast<float>(static_cast<double>(d.free_bytes) / d.total_bytes);
            const float tx = mirror(gfx::Rect{row.x + row.w - 136, 0, 124, 0}, l, r).x;
            gfx::fill_round_rect({tx, row.y + 14, 124, 6}, 3, theme::dark() ? P.track : 0xFFD3DAE3);
            gfx::fill_round_rect({tx, row.y + 14, std::max(6.0f, used * 124), 6}, 3, theme::read_color());
            gfx::text({tx, row.y + 26, 124, 18}, fmt("drive.free_short", bytes_text(static_cast<double>(d.free_bytes))),
                      10.5f, P.text_dim, mirror(gfx::Align::Right), false, true);
        }
        // Only the visible part takes clicks: a row cut off by the popup must not reach the strip below.
        const float top = std::max(row.y, pop.y), bottom = std::min(row.y + row.h, pop.y + pop.h);
        if (bottom > top) g_hits_over.push_back({{row.x, top, row.w, bottom - top}, kSelectDrive, arg});
    }
    // Where the view is in a list longer than the popup.
    if (const float max = drive_scroll_max(pop); max > 0) {
        const float content = pop.h + max;
        const float len = std::max(30.0f, pop.h * pop.h / content) - 4;
        const float pos = pop.y + 2 + (pop.h - 4 - len) * (g_drive_scroll / max);
        gfx::fill_round_rect({pop.x + pop.w - 5, pos, 3, len}, 1.5f, theme::with_alpha(P.text, 0.35f));
    }
    gfx::pop_clip();
}

}  // namespace ui
