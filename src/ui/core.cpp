// The interface's core: start and end, the one dispatcher every click goes through, hit-testing
// and the pointer, wheel, key and text input.
//
// [SECTION] helpers
// [SECTION] start and end
// [SECTION] act
// [SECTION] keyboard focus
// [SECTION] hit-testing and input
// [SECTION] other entry points

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <thread>

#include "bench.h"
#include "crash_handler.h"
#include "drives.h"
#include "i18n.h"
#include "data/licenses_data.h"
#include "logger.h"
#include "paths.h"
#include "platform.h"
#include "theme.h"
#include "ui_private.h"

namespace ui {

namespace {

// Looks at the first character only: "1" and "10" switch on, "true" does not.
bool env_on(const char* name) {
    const char* v = std::getenv(name);
    return v && v[0] == '1';
}

}  // namespace

// [SECTION] helpers

uint64_t now_ms() { return g_clock ? g_clock() : platform::ticks_ms(); }

bool running() { return bench::running(); }

void cancel_run() {
    bench::cancel();
    if (running()) g_cancelling = true;
    g_dirty = true;
}

int step_max() { return S && S->test_mode == 1 ? 20 : settings::kFillStep; }

int step() {
    if (!S) return 1;
    return S->test_mode == 1 ? S->dur_sel : S->size_mult;
}

void set_step(int v) {
    if (!S) return;
    // Clamping here lets callers pass step() - 1 or step() + 1 unchecked: at 20 in mode 1, a
    // request for 21 stays at 20.
    v = std::clamp(v, 1, step_max());
    (S->test_mode == 1 ? S->dur_sel : S->size_mult) = v;
    g_dirty = true;
}

bool open_address(const std::string& uri) { return g_open_uri ? g_open_uri(uri) : platform::open_uri(uri); }

void clipboard_set(const std::string& text) {
    if (g_set_clipboard)
        g_set_clipboard(text);
    else
        platform::set_clipboard(text);
}

std::string clipboard_get() { return g_get_clipboard ? g_get_clipboard() : platform::clipboard_text(); }

// Each call moves the deadline, so a burst of changes is written once, 800 ms after the last one.
// on_frame() does the writing and treats 0 as nothing pending.
void request_save_soon() { g_save_at = now_ms() + 800; }

void save_settings() {
    if (!S || settings::save(record_to_store()) || g_save_failure_told) return;
    // A save that cannot succeed fails again at every change: the user hears of it once.
    g_save_failure_told = true;
    g_save_failure_due = true;
}

void dialog_started(bool* pending) {
    *pending = true;
    g_dialog_since = 0;
    g_dirty = true;
}

void track_dialog(uint64_t now) {
    // A dialog given up for the typed path may still answer; its answer is taken and dropped.
    if (g_dialog_abandoned && !dialog_pending() &&
        platform::pollDialog(static_cast<std::string*>(nullptr)) != platform::running)
        g_dialog_abandoned = false;
    const bool pending = dialog_pending();
    if (!pending) g_dialog_since = 0;
    else if (g_dialog_since == 0) g_dialog_since = now;
    const uint64_t waited = pending ? now - g_dialog_since : 0;
    const int stage = !pending ? 0 : waited >= kOfferTypingMs ? 2 : waited >= kNoticeMs ? 1 : 0;
    if (stage != g_dialog_stage) g_dirty = true;
    g_dialog_stage = stage;
}

void tell_save_failure() {
    // Not over a page or dialog the user is working in: the message waits until it is closed.
    if (!g_save_failure_due || g_ov != kNone) return;
    g_save_failure_due = false;
    open_message(i18n::T("err.title"), fmt("err.settings_save", paths::display(paths::config_dir())), false);
}

void open_message(const std::string& title, const std::string& text, bool offer_folder) {
    g_msg_title = title;
    g_msg_text = text;
    g_msg_offer_folder = offer_folder;
    g_ov = kMessage;
    g_dirty = true;
}

// The mount is kept because kMakeTestDir creates the folder there when it is triggered from this
// dialog.
void raise_problem(int problem, const std::string& where, const std::string& detail, const std::string& mount) {
    g_problem = problem;
    g_problem_where = where;
    g_problem_detail = detail;
    g_problem_mount = mount;
    g_ov = kProblem;
    g_dirty = true;
}

// [SECTION] start and end

void init(settings::Settings* s) {
    // Only the pointer is kept, so the settings object must outlive the interface.
    S = s;
    bench::set_temp_hook([](const std::string& path) { crash_handler::set_temp_file(path); });
    // Must come before the cleanup thread below takes its copy of custom_dir.
    if (const char* dir = std::getenv("VELM_DIR")) S->custom_dir = dir;
    g_last_ms = now_ms();
    g_dirty = true;

    // The drive list and the remembered folder are looked at by the location worker: a folder on
    // a share that stopped answering must not keep the window from appearing.
    select_remembered_or_home();
    // Leftover test files go away once, on a thread of their own that the interface never waits
    // for (it may hang on the same share).
    std::thread([custom = S->custom_dir] {
        // The captured copy keeps this detached thread away from S, which the interface goes on
        // changing.
        std::vector<std::string> folders;
        if (!custom.empty()) folders.push_back(custom);
        for (const drives::Drive& d : drives::list())
            if (!d.test_dir.empty()) folders.push_back(d.test_dir);
        for (const std::string& f : folders) {
            int n = bench::clean_stale(f);
            if (n > 0)
                logger::info("Start: " + std::to_string(n) + " liegengebliebene Messdatei(en) in " + f + " entfernt");
        }
    }).detach();
    reset_gauges();

    if (drives::in_snap()) {
        g_perm_missing = drives::missing_snap_plugs();
        if (!g_perm_missing.empty()) {
            logger::info("Snap: es fehlen Rechte (" + std::to_string(g_perm_missing.size()) + ")");
            g_ov = kPermissions;
        }
    }
    if (env_on("VELM_AUTOSTART")) start_test();
}

void shutdown() {
    g_hist_undo.clear();  // the window is left: a cleared history stays cleared
    g_hist_undo_until = 0;
    bench::cancel();
    // A run stuck on a drive that stopped answering gets a bounded time; its test file is then
    // left for the next run in that folder to remove.
    if (!bench::join_within(kEndWaitMs))
        logger::warn("Beenden: Messung endet nicht innerhalb von " + std::to_string(kEndWaitMs / 1000) +
                     " s, Programm endet ohne sie (Messdatei bleibt bis zum naechsten Lauf in " + g_run_sel.test_dir +
                     ")");
    if (g_mk_holder.t.joinable() && g_mk_state.load() != 99) g_mk_holder.t.join();
}

// [SECTION] act

void act(int action, int arg) {
    const bool busy = running();
    switch (action) {
    case kOpenDriveList:
        // The popup shows the last known list at once; a rebuilt one replaces it when it comes.
        refresh_drives();
        g_ov = kDriveList;
        g_drive_scroll = 0;
        g_drive_follow = true;
        break;
    case kSelectDrive:
        if (arg < 0 || arg >= static_cast<int>(g_drives.size())) break;
        {
            const drives::Drive d = g_drives[arg];
            select_drive(d, false);
            if (d.test_dir.empty())
                open_message(i18n::T("err.title"), fmt("err.nowrite", d.mount_point), true);
            else
                g_ov = kNone;
        }
        break;
    case kPickFolder:
    case kPickFolderFromDialog:
        g_ov = kNone;
        if (g_dialog_abandoned)  // the portal has not answered the last request yet
            open_path_entry(g_have_sel ? g_sel.test_dir : "");
        else
            pick_folder();
        break;
    case kTypePathInstead:
        if (!dialog_pending()) break;
        g_dialog_abandoned = true;
        if (g_folder_pending)
            open_path_entry(g_have_sel ? g_sel.test_dir : "");
        else if (g_hist_save_pending)
            open_path_entry(paths::home_dir() + "/" + history_file_name(), kPathHistory);
        else
            open_path_entry(paths::home_dir() + "/" + card_file_name(g_card_entry), kPathCard);
        g_folder_pending = g_hist_save_pending = g_card_save_pending = false;
        break;
    case kStepDown: set_step(step() - 1); break;
    case kStepUp: set_step(step() + 1); break;
    case kSetStep: set_step(arg); break;
    case kOpenStepChooser: g_ov = kStepChooser; break;
    case kChooseStep:
        set_step(arg);
        g_ov = kNone;
        break;
    case kSetMode:
        if (S) S->test_mode = arg == 1 ? 1 : 0;
        break;
    case kStartOrCancel:
        if (busy)
            cancel_run();
        else
            start_test();
        break;
    case kOpenHistory:
        g_ov = kHistory;
        g_hist_scroll = 0;
        break;
    case kOpenSettings:
    case kOpenAbout: g_ov = kSettings; break;
    case kClosePage:
        g_list_scroll = 0;
        g_ov = g_ov == kLicenses ? kSettings : kNone;
        break;
    case kSetLanguage: {
        const auto& langs = i18n::languages();
        if (!S || arg < 0 || arg > static_cast<int>(langs.size())) break;
        S->language = arg == 0 ? "auto" : langs[arg - 1].code;
        i18n::set_language(S->language);
        g_ov = kSettings;
        break;
    }
    case kSetTheme:
        theme::set_dark(arg == 0);
        if (S) S->theme = arg == 0 ? "dark" : "light";
        break;
    case kOpenWebsite: open_address(kWebsite); break;
    case kSetScaleMax:
        if (S) S->scale_max = settings::kScaleMax[std::clamp(arg, 0, 5)];
        if (!busy) reset_gauges();
        break;
    case kOpenPermissions:
        g_perm_scroll = 0;
        g_perm_missing = drives::missing_snap_plugs();
        g_perm_copied = false;
        g_ov = kPermissions;
        break;
    case kRecheckPermissions:
        g_perm_missing = drives::missing_snap_plugs();
        select_remembered_or_home();
        if (!busy) reset_gauges();
        if (g_perm_missing.empty()) g_ov = kNone;
        break;
    case kCopyPermCommand: copy_perm_command(); break;
    case kClearHistory: clear_history(); break;
    case kUndoClearHistory: undo_clear_history(); break;
    case kSaveHistory:
        if (g_dialog_abandoned)  // no dialog to be had now: the file goes home, as without a portal
            save_history_to(paths::home_dir() + "/Velmora-history.txt");
        else
            start_history_save();
        break;
    case kCopyHistory: copy_history(); break;
    case kSaveCard:
        if (g_dialog_abandoned)  // no dialog to be had now: the picture goes home, as without a portal
            save_card_home(arg);
        else
            start_card_save(arg);
        break;
    case kCopyResult: copy_result(); break;
    case kShrinkToFit:
        if (const int n = shrink_size(); n > 0) {
            S->size_mult = n;
            request_save_soon();
        }
        g_ov = kNone;
        break;
    case kMailCrashReport: mail_crash_report(); break;
    case kDismissCrashReport:
        crash_handler::clear_report();
        g_crash.clear();
        break;
    case kCloseOverlay: g_ov = kNone; break;
    case kApplyTypedPath: {
        g_ov = kNone;
        std::string p = g_path_text;
        if (g_path_for == kPathCard) {  // the file a save dialog was asked for
            if (!p.empty()) save_card_to(p);
            break;
        }
        if (g_path_for == kPathHistory) {
            if (!p.empty()) save_history_to(p);
            break;
        }
        while (p.size() > 1 && p.back() == '/') p.pop_back();
        if (!p.empty()) use_folder(p);
        break;
    }
    case kBackdrop:
        if (g_ov == kDriveList || g_ov == kStepChooser)
            g_ov = kNone;
        else if (g_ov == kLanguageList)
            g_ov = kSettings;
        break;
    case kMakeTestDir: {
        // From the problem dialog the folder goes onto the drive the problem is about.
        const bool from_problem = g_ov == kProblem;
        if (from_problem) g_ov = kNone;
        const std::string mount = from_problem ? g_problem_mount : g_have_sel ? g_sel.mount_point : "";
        if (g_mk_state.load() != 99 && !mount.empty()) {
            if (g_mk_holder.t.joinable()) g_mk_holder.t.join();
            g_mk_mount = mount;
            g_mk_state.exchange(99);
            g_mk_holder.t = std::thread([] {
                std::string err;
                drives::CreateResult r = drives::create_test_dir(g_mk_mount, &err);
                g_mk_err = err;
                g_mk_state.exchange(static_cast<int>(r));
            });
        }
        break;
    }
    case kOpenLanguageList:
        g_ov = kLanguageList;
        g_list_scroll = language_list_reveal();
        break;
    case kOpenLicenses:
        g_ov = kLicenses;
        g_list_scroll = 0;
        break;
    case kMailAuthor: open_address(std::string("mailto:") + kBugMail); break;
    case kOpenLicenseLink:
        if (arg >= 0 && arg < licenses_data::kCount) open_address(licenses_data::kEntries[arg].url);
        break;
    default: break;  // the pages' own actions arrive with their pages
    }
    g_dirty = true;
    request_save_soon();
}

// [SECTION] keyboard focus

namespace {

bool same_row(const Hit& a, const Hit& b) { return std::abs(a.rect.y - b.rect.y) < 2; }

// Lists whose rows Up and Down move through.
bool is_list_row(int action) {
    return action == kSelectDrive || action == kChooseStep || action == kSetLanguage || action == kOpenLicenseLink;
}

// The offset that scrolls the page or list of an overlay, null where nothing scrolls.
float* scroll_of(int overlay) {
    switch (overlay) {
    case kLanguageList:
    case kLicenses: return &g_list_scroll;
    case kHistory: return &g_hist_scroll;
    case kPermissions: return &g_perm_scroll;
    case kDriveList: return &g_drive_scroll;
    default: return nullptr;
    }
}

void set_focus(const Hit& h) {
    g_focus_action = h.action;
    g_focus_arg = h.arg;
    g_focus_overlay = g_ov;
    g_dirty = true;
}

// A row the list's clip cuts is scrolled fully into view; its record is the visible part, the
// tallest row of the list its whole height.
void scroll_into_view(const Hit& row, const std::vector<Hit>& order) {
    float* scroll = scroll_of(g_ov);
    if (!scroll) return;
    float full = 0;
    bool rows_below = false;
    for (const Hit& h : order) {
        if (h.action != row.action) continue;
        full = std::max(full, h.rect.h);
        rows_below = rows_below || h.rect.y > row.rect.y;
    }
    const float missing = full - row.rect.h;
    if (missing < 0.5f) return;
    *scroll += rows_below ? -missing : missing;  // cut at the top of the list, or at its bottom
    if (g_ov == kDriveList) g_drive_follow = false;  // the keys scroll it now, not the selection
    g_dirty = true;
}

// The nearest row of from's list below (dir +1) or above (dir -1) it on screen, or null.
const Hit* neighbour(const std::vector<Hit>& order, const Hit& from, int dir) {
    const Hit* best = nullptr;
    for (const Hit& h : order) {
        if (h.action != from.action || h.arg == from.arg) continue;
        const float d = (h.rect.y - from.rect.y) * static_cast<float>(dir);
        if (d > 0 && (!best || d < (best->rect.y - from.rect.y) * static_cast<float>(dir))) best = &h;
    }
    return best;
}

// Up (-1) or Down (+1) from the focused row to its neighbour on screen. At the edge of what is
// shown the list scrolls a row and is laid out again (drawing without a context only measures),
// so that the row that came into view has its record.
void move_in_list(const Hit& from, int dir) {
    std::vector<Hit> order = focus_order();
    const Hit* next = neighbour(order, from, dir);
    float* scroll = scroll_of(g_ov);
    if (!next && scroll) {
        *scroll += 28.0f * static_cast<float>(dir);
        if (g_ov == kDriveList) g_drive_follow = false;
        draw_overlay(static_cast<int>(g_W), static_cast<int>(g_H));
        order = focus_order();
        const Hit* moved = nullptr;
        for (const Hit& h : order)
            if (h.action == from.action && h.arg == from.arg) moved = &h;
        next = moved ? neighbour(order, *moved, dir) : nullptr;
    }
    if (!next) return;
    set_focus(*next);
    scroll_into_view(*next, order);
}

}  // namespace

std::vector<Hit> focus_order() {
    std::vector<Hit> src;
    if (g_ov == kNone) {
        if (!g_crash.empty()) src = g_hits_over;  // the banner stands above the main screen
        src.insert(src.end(), g_hits_base.begin(), g_hits_base.end());
    } else {
        src = g_hits_over;
    }
    // What a backdrop covers is out of reach until the popup over it closes.
    size_t first = 0;
    for (size_t i = 0; i < src.size(); ++i)
        if (src[i].action == kBackdrop) first = i + 1;
    std::vector<Hit> out;
    for (size_t i = first; i < src.size(); ++i) {
        const Hit& h = src[i];
        if (h.action == kPanel || h.action == kBackdrop || h.action == 0 || h.rect.w <= 0 || h.rect.h <= 0) continue;
        bool seen = false;
        for (const Hit& o : out) seen = seen || (o.action == h.action && o.arg == h.arg);
        if (!seen) out.push_back(h);
    }
    // The controls of one row, drawn one after the other, are read from the left, or from the
    // right in a right-to-left language.
    const bool rtl = i18n::rtl();
    for (size_t i = 0; i < out.size();) {
        size_t j = i + 1;
        while (j < out.size() && same_row(out[i], out[j])) ++j;
        std::stable_sort(out.begin() + static_cast<long>(i), out.begin() + static_cast<long>(j),
                         [rtl](const Hit& a, const Hit& b) { return rtl ? a.rect.x > b.rect.x : a.rect.x < b.rect.x; });
        i = j;
    }
    return out;
}

const Hit* focused() {
    static Hit found;
    if (g_focus_action == 0 || g_focus_overlay != g_ov) return nullptr;
    for (const Hit& h : focus_order())
        if (h.action == g_focus_action && h.arg == g_focus_arg) {
            found = h;
            return &found;
        }
    return nullptr;
}

void move_focus(int step) {
    const std::vector<Hit> order = focus_order();
    if (order.empty()) return;
    const int n = static_cast<int>(order.size());
    int at = -1;
    if (g_focus_overlay == g_ov)
        for (int i = 0; i < n; ++i)
            if (order[i].action == g_focus_action && order[i].arg == g_focus_arg) at = i;
    at = at < 0 ? (step > 0 ? 0 : n - 1) : ((at + step) % n + n) % n;
    set_focus(order[at]);
    scroll_into_view(order[at], order);
}

void drop_focus() {
    if (g_focus_action != 0) g_dirty = true;
    g_focus_action = g_focus_arg = 0;
}

bool draw_focus_ring() {
    const Hit* h = focused();
    if (!h) return false;
    const gfx::Rect& r = h->rect;
    gfx::stroke_round_rect({r.x - 3, r.y - 3, r.w + 6, r.h + 6}, 8, theme::read_color(), 2);
    return true;
}

// [SECTION] hit-testing and input

namespace {

const Hit* search(const std::vector<Hit>& hits, float x, float y) {
    // Searched from the back because later entries lie on top: a button pushed after its panel
    // wins over the panel. The right and bottom edges are exclusive, so of two touching rectangles
    // just one matches.
    for (auto it = hits.rbegin(); it != hits.rend(); ++it) {
        const gfx::Rect& r = it->rect;
        if (x >= r.x && y >= r.y && x < r.x + r.w && y < r.y + r.h) return &*it;
    }
    return nullptr;
}

bool inside(const gfx::Rect& r, float x, float y) {
    return x >= r.x && y >= r.y && x < r.x + r.w && y < r.y + r.h;
}

}  // namespace

const Hit* hit_at(float x, float y) {
    if (g_ov != kNone) return search(g_hits_over, x, y);
    // Without a page the overlay holds only the crash banner and the file dialog's notice.
    if (!g_crash.empty() || g_dialog_stage != 0)
        if (const Hit* h = search(g_hits_over, x, y)) return h;
    return search(g_hits_base, x, y);
}

namespace {

// A hover change repaints only the controls it concerns, unless the whole screen is due anyway.
// Every control that looks hovered records a hit with the same action and argument where it
// is drawn, so those rectangles (a little grown, for shadows and outlines) hold the change.
void damage_hover(int id, int arg) {
    if (id == 0 || id == kPanel || id == kBackdrop || id == kPathField) return;  // no hovered look
    bool found = false;
    for (int layer = 0; layer < 2; ++layer)
        for (const Hit& h : layer == 0 ? g_hits_base : g_hits_over)
            if (h.action == id && h.arg == arg) {
                constexpr float m = 6;
                (layer == 0 ? g_damage.base : g_damage.over)
                    .push_back({h.rect.x - m, h.rect.y - m, h.rect.w + 2 * m, h.rect.h + 2 * m});
                found = true;
            }
    if (!found) g_dirty = true;
}

}  // namespace

namespace {

// The tip under the pointer; a change repaints, since the tooltip is painted with the overlay.
void update_tip() {
    int found = -1;
    const std::vector<Tip>& tips = g_ov == kNone ? g_tips_base : g_tips_over;
    for (size_t i = 0; i < tips.size(); ++i) {
        const gfx::Rect& r = tips[i].rect;
        if (g_mouse_x >= r.x && g_mouse_y >= r.y && g_mouse_x < r.x + r.w && g_mouse_y < r.y + r.h)
            found = static_cast<int>(i);
    }
    if (found != g_tip_shown) {
        g_tip_shown = found;
        g_dirty = true;
    }
}

}  // namespace

void on_mouse_move(float x, float y, int) {
    g_mouse_x = x;
    g_mouse_y = y;
    update_tip();
    g_hover_plot = -1;
    if (g_ov == kNone) {
        for (int i = 0; i < 2; ++i)
            if (inside(L.plot[i], x, y)) {
                g_hover_plot = i;
                g_hover_frac = (x - L.plot[i].x) / L.plot[i].w;
            }
    }
    const Hit* h = hit_at(x, y);
    int id = h ? h->action : 0, arg = h ? h->arg : 0;
    if (id != g_hover_id || arg != g_hover_arg) {
        if (!g_dirty) {
            damage_hover(g_hover_id, g_hover_arg);
            damage_hover(id, arg);
        }
        g_hover_id = id;
        g_hover_arg = arg;
    }
}

void on_mouse_leave() {
    g_mouse_x = g_mouse_y = -1;
    update_tip();
    g_hover_plot = -1;
    if (g_hover_id != 0) {
        if (!g_dirty) damage_hover(g_hover_id, g_hover_arg);
        g_hover_id = 0;
        g_hover_arg = 0;
    }
}

void on_mouse_down(int button, int, int, float x, float y) {
    if (button != 1) return;
    drop_focus();  // the ring shows where the keyboard is; a click says the mouse is in use
    if (const Hit* h = hit_at(x, y)) {
        const Hit hit = *h;
        if (hit.action != kPathField && hit.action != kPanel) act(hit.action, hit.arg);
    } else if (g_ov == kDriveList || g_ov == kStepChooser) {
        g_ov = kNone;
        g_dirty = true;
    }
}

int cursor_at(float x, float y) {
    const Hit* h = hit_at(x, y);
    if (!h) return 0;
    if (g_ov == kPathEntry && h->action == kPathField) return 2;
    if (h->action == kPanel || h->action == kBackdrop || h->action == kPathField) return 0;
    return 1;
}

void on_wheel(float x, float y, float, float dy, int) {
    switch (g_ov) {
    case kLanguageList:
    case kLicenses: g_list_scroll -= dy * 40; g_dirty = true; return;
    case kDriveList:
        g_drive_scroll -= dy * 40;
        g_drive_follow = false;
        g_dirty = true;
        return;
    case kPermissions: g_perm_scroll -= dy * 40; g_dirty = true; return;
    case kHistory: g_hist_scroll -= dy * 30; g_dirty = true; return;
    case kNone: break;
    default: return;
    }
    // A sideways swipe on a touchpad reports dy = 0; it must not change the test.
    if (dy == 0 || !inside(L.step_box, x, y) || running()) return;
    set_step(step() + (dy > 0 ? 1 : -1));
    request_save_soon();
}

bool on_key(int code, int mods) {
    // Quitting works over any dialog too: a message about a share that stopped answering must
    // not keep the window from closing.
    if ((mods & kModCtrl) && code == 'q') return request_quit();
    if (g_focus_overlay != g_ov) drop_focus();
    if (code == kKeyTab) {
        move_focus(mods & kModShift ? -1 : 1);
        return true;
    }
    const Hit* f = focused();
    const Hit focus = f ? *f : Hit{};
    if (g_ov == kPathEntry) {
        if (code == kKeyEscape) {
            g_ov = kNone;
            g_dirty = true;
        } else if (code == kKeyEnter) {
            if (f && focus.action != kPathField)
                act(focus.action, focus.arg);
            else
                act(kApplyTypedPath);
        } else if (!path_edit_key(code, mods)) {
            return false;  // letters and the space arrive as text
        }
        return true;
    }
    if (f && (code == kKeyEnter || code == ' ')) {
        act(focus.action, focus.arg);
        return true;
    }
    if (f && is_list_row(focus.action) && (code == kKeyUp || code == kKeyDown)) {
        move_in_list(focus, code == kKeyDown ? 1 : -1);
        return true;
    }
    if ((code == kKeyPageUp || code == kKeyPageDown) && g_ov != kDriveList) {  // the drive list pages by rows
        if (float* scroll = scroll_of(g_ov)) {
            *scroll += (code == kKeyPageDown ? 1.0f : -1.0f) * 0.8f * (g_H - 200);
            g_dirty = true;
            return true;
        }
    }
    if (code == kKeyEscape) {
        if (g_ov == kLanguageList || g_ov == kLicenses)
            g_ov = kSettings;
        else if (g_ov != kNone)
            g_ov = kNone;
        else if (running())
            cancel_run();
        g_dirty = true;
        return true;
    }
    if (g_ov == kNone) {
        if (code == kKeyEnter || code == ' ') {
            act(kStartOrCancel);
            return true;
        }
        if (running()) return false;
        if (code == '+' || code == '=' || code == kKeyRight || code == kKeyUp) {
            act(kStepUp);
            return true;
        }
        if (code == '-' || code == kKeyLeft || code == kKeyDown) {
            act(kStepDown);
            return true;
        }
        return false;
    }
    if (code == kKeyEnter) {
        if (g_ov == kMessage || g_ov == kProblem || g_ov == kPermissions)
            act(kCloseOverlay);
        else if (g_ov == kStepChooser) {
            g_ov = kNone;
            g_dirty = true;
        }
    } else if (g_ov == kDriveList) {
        drive_list_key(code);
    } else if (g_ov == kStepChooser && (code == kKeyUp || code == kKeyDown)) {
        set_step(step() + (code == kKeyUp ? -1 : 1));
        request_save_soon();
    }
    return true;  // an open dialog swallows the rest
}

void on_text(const std::string& text) {
    if (g_ov == kPathEntry) path_insert(text);
}

// [SECTION] other entry points

bool take_dirty() {
    bool d = g_dirty;
    g_dirty = false;
    if (d) g_damage = Damage{};
    return d;
}

bool take_damage(Damage* d) {
    if (g_damage.base.empty() && g_damage.over.empty()) return false;
    *d = std::move(g_damage);
    g_damage = Damage{};
    return true;
}

View view_for(int w, int h) {
    View v;
    // The layout is made for 1280 x 720 and the tighter side sets the scale. 1920 x 1080 gives 1.5
    // and a view of 1280 x 720; 640 x 200 would give 0.28, is held at 0.4 and gets a view of 1600
    // x 500. The lower limit also keeps the divisions below away from zero.
    v.k = std::max(0.4f, std::min(h / 720.0f, w / 1280.0f));
    v.view_w = w / v.k;
    v.view_h = h / v.k;
    return v;
}

void set_pixel_scale(float k) { g_k = k; }

std::string window_title() {
    if (!running()) return "Velmora";
    // Cut down to full tens so that the title changes rarely: 0.57 becomes 5 and then 50.
    int tens = static_cast<int>(10 * g_snap.total_frac) * 10;
    return std::to_string(tens) + " % \u2014 Velmora";
}

void settings_changed() { request_save_soon(); }

bool request_quit() {
    // The window goes at once; the run's end is awaited, for a bounded time, by shutdown().
    if (running()) cancel_run();
    platform::quit();
    return true;
}

void set_crash_report(const std::string& text) {
    g_crash = text;
    g_dirty = true;
}

void set_window_focused(bool focused) { g_window_focused = focused; }

void set_gpu_info(const std::string& renderer, const std::string& gl, bool cpu_gl) {
    g_gpu_renderer = renderer;
    g_gpu_gl = gl;
    g_gpu_cpu = cpu_gl;
    g_dirty = true;
}

}  // namespace ui
