// Where the test runs: the drive list, the selection and what of it is remembered, a folder the
// user chose, the watch on the chosen folder, the space rule — and the one location worker that
// every file-system call of the interface goes through, because a share whose server stopped
// answering blocks a stat for good and the window must keep drawing.
//
// [SECTION] location worker
// [SECTION] selection
// [SECTION] space rule
// [SECTION] labels and pictograms
// [SECTION] drive list popup

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <memory>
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
    drives::Drive where;
    std::string path;
    uint64_t started = 0;
    bool given_up = false;  // past the time limit; the answer is dropped when it comes
};

Out g_out;

// Everything but a bare list rebuild can change the selection or its figures.
bool changes_selection(int kind) { return kind != kLocList; }

void select_now(const drives::Drive& d, bool remember_folder);

// The selection falls back to the home drive of the last known list, without asking the file
// system: used when the chosen folder does not answer and the worker is still out.
void fall_back_to_known_home(const std::string& path) {
    logger::info("Gewaehlter Ordner antwortet nicht: " + path + " — zurueck aufs Home");
    g_have_sel = false;
    for (const drives::Drive& d : g_drives)
        if (d.is_home && !same_location(d, g_sel)) {
            select_now(d, false);
            break;
        }
    if (!g_have_sel) reset_gauges();
    open_message(i18n::T("panel.drive"), fmt("drive.gone", paths::display(path)), false);
}

void folder_vanished(const std::string& path) {
    logger::info("Gewaehlter Ordner verschwunden: " + path + " — zurueck aufs Home");
    select_home();
    open_message(i18n::T("panel.drive"), fmt("drive.gone", paths::display(path)), false);
}

void apply_folder_answer(const LocAnswer& a) {
    if (a.problem >= 0)
        raise_problem(a.problem, a.where, "", a.drive.mount_point);
    else
        select_now(a.drive, true);
}

void apply(const Out& o, LocAnswer& a) {
    if (a.have_list) {
        g_drives = std::move(a.list);
        log_drives();
    }
    switch (o.kind) {
    case kLocInit:
    case kLocHome:
        if (a.have_drive) select_now(a.drive, a.remember_folder);
        if (a.forget_custom && S) S->custom_dir.clear();
        // A remembered folder is taken without the list; the list follows on its own.
        if (!a.have_list) g_list_pending = true;
        break;
    case kLocWatch:
        // The watch answers every 2 s; a folder that is still there changes nothing on screen,
        // and repainting for it would keep an idle window busy.
        if (a.exists || !g_have_sel || !same_location(g_sel, o.where)) return;
        folder_vanished(o.path);
        break;
    case kLocStart:
        if (g_have_sel && same_location(g_sel, o.where)) {
            g_sel.free_bytes = a.drive.free_bytes;
            g_sel.total_bytes = a.drive.total_bytes;
            start_checked(a.probe);
        }
        break;
    case kLocFolder: apply_folder_answer(a); break;
    case kLocSpace:
        if (g_have_sel && same_location(g_sel, o.where)) {
            g_sel.free_bytes = a.drive.free_bytes;
            g_sel.total_bytes = a.drive.total_bytes;
        }
        break;
    default: break;
    }
    g_dirty = true;
}

// Rebuilding the list asks every mount, each within the drive list's own limit of 2 s.
uint64_t limit_for(int kind) {
    return kind == kLocInit || kind == kLocHome || kind == kLocList ? kListLimitMs : kLocationLimitMs;
}

void give_up(const Out& o) {
    logger::warn("Ort antwortet nicht innerhalb von " + std::to_string(limit_for(o.kind)) + " ms: " +
                 (!o.path.empty() ? o.path : !o.where.mount_point.empty() ? o.where.mount_point : "Laufwerksliste"));
    switch (o.kind) {
    case kLocWatch:
    case kLocStart:
        if (g_have_sel && same_location(g_sel, o.where)) fall_back_to_known_home(o.path);
        break;
    case kLocFolder: raise_problem(kNoWrite, o.path, ""); break;
    default: break;  // the last known list and selection stay
    }
    g_dirty = true;
}

std::string watched_path(const drives::Drive& d) { return d.test_dir.empty() ? d.mount_point : d.test_dir; }

}  // namespace

bool loc_busy() { return g_out.kind != kLocNone; }

bool loc_submit(int kind, const drives::Drive& where, const std::string& path, std::function<LocAnswer()> work) {
    if (loc_busy()) return false;
    auto slot = std::make_shared<Slot>();
    g_out = Out{slot, kind, where, path, now_ms(), false};
    std::thread([slot, work = std::move(work)] {
        slot->answer = work();
        slot->state.store(1, std::memory_order_release);
    }).detach();
    return true;
}

void loc_poll() {
    if (!loc_busy()) return;
    if (g_out.slot->state.load(std::memory_order_acquire) == 1) {
        if (g_out.given_up) {  // a late answer to a check already counted as unreachable
            g_out = Out{};
            return;
        }
        // A run's location is fixed when it starts; what the worker found meanwhile waits.
        if (running() && changes_selection(g_out.kind)) return;
        Out o = std::move(g_out);
        g_out = Out{};
        apply(o, o.slot->answer);
    } else if (!g_out.given_up && now_ms() - g_out.started >= limit_for(g_out.kind)) {
        g_out.given_up = true;
        give_up(g_out);
    }
}

void loc_tick() {
    if (loc_busy()) {
        if (!g_out.given_up) return;  // it may still answer in time; the waiting work waits
        // The worker hangs: nothing new can be checked, so what waits counts as unreachable.
        if (g_start_pending) {
            g_start_pending = false;
            if (g_have_sel) fall_back_to_known_home(watched_path(g_sel));
        }
        if (!g_folder_wait.empty()) {
            raise_problem(kNoWrite, g_folder_wait, "");
            g_folder_wait.clear();
        }
        return;
    }
    if (g_start_pending) {
        // The answer that a start waited for found nothing to test on: the start lapses.
        g_start_pending = false;
        if (!g_have_sel || running()) return;
        loc_submit(kLocStart, g_sel, watched_path(g_sel), [where = g_sel]() mutable {
            LocAnswer a;
            drives::refresh_space(&where);
            a.drive = where;
            a.probe = where.test_dir.empty() ? drives::ProbeResult::missing : drives::probe(where.test_dir);
            return a;
        });
        return;
    }
    if (!g_folder_wait.empty()) {
        std::string path = std::move(g_folder_wait);
        g_folder_wait.clear();
        loc_submit(kLocFolder, {}, path, [path]() mutable {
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
            if (drives::in_snap() && path == drives::home()) path = drives::default_dir();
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
        return;
    }
    if (g_list_pending) {
        g_list_pending = false;
        refresh_drives();
        return;
    }
    // The chosen folder is looked at every 2 s, never during a run or a folder creation.
    const uint64_t now = now_ms();
    if (now >= g_next_watch && g_have_sel && !running() && g_mk_state.load() != 99) {
        g_next_watch = now + 2000;
        const std::string path = watched_path(g_sel);
        if (path.empty()) return;
        loc_submit(kLocWatch, g_sel, path, [path] {
            LocAnswer a;
            a.exists = dir_exists(path);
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

LocAnswer find_initial(const std::string& custom_dir, const std::string& drive, bool skip_remembered) {
    LocAnswer a;
    // The remembered folder first: a mount elsewhere that is slow to list must not keep it.
    if (!skip_remembered && dir_exists(custom_dir)) {
        a.drive = drives::for_dir(custom_dir);
        a.have_drive = true;
        a.remember_folder = true;
        return a;
    }
    a.list = drives::list();
    a.have_list = true;
    auto take = [&a](const drives::Drive& d, bool remember) {
        a.drive = d;
        a.have_drive = true;
        a.remember_folder = remember;
        drives::refresh_space(&a.drive);
    };
    a.forget_custom = true;
    if (!skip_remembered)
        for (const drives::Drive& d : a.list)
            if (!drive.empty() && d.mount_point == drive &&
                dir_exists(d.test_dir.empty() ? d.mount_point : d.test_dir)) {
                take(d, false);
                return a;
            }
    for (const drives::Drive& d : a.list)
        if (d.is_home) {
            take(d, false);
            return a;
        }
    const std::string home = drives::default_dir();
    if (dir_exists(home)) {
        a.drive = drives::for_dir(home);
        a.have_drive = true;
        a.remember_folder = true;
        return a;
    }
    if (!a.list.empty()) take(a.list.front(), false);
    return a;
}

void log_drives() {
    std::string line = "Laufwerke:";
    for (const drives::Drive& d : g_drives)
        line += "\n  " + d.mount_point + " [" + d.fs_type + "] " + d.device + " \"" + d.model + "\" " +
                drives::kind_key(static_cast<int>(d.kind)) + " dir=" + d.test_dir;
    logger::info(line);
}

void refresh_drives() {
    if (loc_busy()) {
        g_list_pending = true;
        return;
    }
    loc_submit(kLocList, {}, "", [] {
        LocAnswer a;
        a.list = drives::list();
        a.have_list = true;
        return a;
    });
}

namespace {

void select_now(const drives::Drive& d, bool remember_folder) {
    g_sel = d;
    g_have_sel = true;
    if (S) {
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
    select_now(d, remember_folder);
    // The list's figures serve until the worker has renewed them.
    renew_space(d);
}

void renew_space(const drives::Drive& d) {
    loc_submit(kLocSpace, d, "", [where = d]() mutable {
        LocAnswer a;
        drives::refresh_space(&where);
        a.drive = where;
        return a;
    });
}

void select_home() {
    loc_submit(kLocHome, {}, "", [] { return find_initial("", "", true); });
}

void select_remembered_or_home() {
    if (!S) return;
    const std::string custom = S->custom_dir, drive = S->drive;
    loc_submit(kLocInit, {}, custom, [custom, drive] { return find_initial(custom, drive, false); });
}

void pick_folder() {
    // One portal dialog per process: while the history's save dialog is out, its answer must not
    // be taken for a folder (nor the folder's for the file to write).
    if (g_folder_pending || g_hist_save_pending) return;
    if (const char* forced = std::getenv("VELM_FOLDER"))  // automated runs name the folder
        platform::setForcedDialogResult(std::string(forced));
    else
        platform::startFolderDialog(i18n::T("folder.title"), g_have_sel ? g_sel.test_dir : "");
    g_folder_pending = true;
    g_dirty = true;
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
        if (d.total_bytes != 0) {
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
