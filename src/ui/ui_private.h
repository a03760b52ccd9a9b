// State shared by the source files of the user interface (src/ui/); not part of its interface.
// Everything here lives on the window's thread, except where a comment names a worker.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench.h"
#include "drives.h"
#include "gfx.h"
#include "settings.h"
#include "ui.h"

namespace ui {

// A worker thread that is detached instead of ending the process when it is still joinable at
// destruction (a helper stuck in the file system must not take the program down with it).
struct DetachOnExit {
    std::thread t;
    ~DetachOnExit() {
        if (t.joinable()) t.detach();
    }
};

// --- state ------------------------------------------------------------------------------

// The settings record owned by the program's entry and handed over by ui::init; null before.
inline settings::Settings* S = nullptr;

inline std::vector<Hit> g_hits_base;
inline std::vector<Hit> g_hits_over;
inline float g_W = 1280, g_H = 720;
inline float g_k = 1;
inline bool g_dirty = true;
inline int g_ov = kNone;
inline int g_hover_id = 0, g_hover_arg = 0;
inline Damage g_damage;  // what a hover change needs repainted, while nothing else is due
inline int g_hover_plot = -1;
inline float g_hover_frac = 0;
inline uint64_t g_save_at = 0;
inline uint64_t g_last_ms = 0;

// Location: the list as last built, the selection (a copy, not an index).
inline std::vector<drives::Drive> g_drives;
inline drives::Drive g_sel;
inline bool g_have_sel = false;

// The measurement as the interface last saw it.
inline bench::Snapshot g_snap;
inline int g_last_phase = 0;
inline bool g_result_saved = false;
inline std::map<std::string, int64_t> g_last_end;  // test folder -> Unix time the last run ended
inline int64_t g_prev_gap = -1;
inline Gauge g_gauge[2];
inline bench::CacheDrop g_cache;
inline size_t g_cache_checked = 0;
// Where the running (or last) measurement runs: the selection can change while it runs, and the
// result belongs to the drive that was measured.
inline drives::Drive g_run_sel;
// When that run was started (clock ms), and whether the window has the keyboard focus: a long
// run that ends while the user is elsewhere is announced by a desktop notification.
inline uint64_t g_run_started_ms = 0;
inline bool g_window_focused = true;
inline constexpr uint64_t kNotifyAfterMs = 30000;
// The notification of a finished or failed run; false when the run gives none (cancelled).
bool run_notification(const bench::Snapshot& r, const std::string& drive, std::string* summary, std::string* body);
// Cancel was asked for and the run has not ended yet.
inline bool g_cancelling = false;

inline std::string g_msg_title, g_msg_text;
inline bool g_msg_offer_folder = false;

enum Problem : int { kNoSpace = 0, kNoWrite = 1, kReadOnly = 2, kNotReachable = 3 };
inline int g_problem = kNoSpace;
inline std::string g_problem_where, g_problem_detail;
// The drive the problem is about (empty when unknown): a test folder is made there, not on the
// selection, which a refused folder choice leaves unchanged.
inline std::string g_problem_mount;

// Test-folder creation: -1 idle, 99 running, else the finished drives::CreateResult.
inline std::atomic<int> g_mk_state{-1};
inline std::string g_mk_mount;
inline std::string g_mk_err;  // written by the worker before it publishes the state
inline DetachOnExit g_mk_holder;

inline bool g_folder_pending = false;
inline bool g_hist_save_pending = false;
inline bool g_card_save_pending = false;
// One portal dialog per process: while one is out, its answer must not be taken for another's
// (a folder for the file to write, or a picture's path for the history's text).
inline bool dialog_pending() { return g_folder_pending || g_hist_save_pending || g_card_save_pending; }
// A portal may take a request and never answer (for 180 s): the window says that the dialog is
// asked for, and after kOfferTypingMs offers to type the folder's path instead.
inline constexpr uint64_t kNoticeMs = 500, kOfferTypingMs = 10000;
inline uint64_t g_dialog_since = 0;    // clock time the pending dialog was asked for; 0 when none
inline int g_dialog_stage = 0;         // 0 nothing shown, 1 the notice, 2 the notice and the offer
inline bool g_dialog_abandoned = false;  // the user typed the path; the dialog's late answer is dropped
void track_dialog(uint64_t now);
// Marks a dialog as out; its wait is counted from the next frame, also where another ended just now.
void dialog_started(bool* pending);
void draw_dialog_notice();
inline std::string g_path_text;
// The typed-path field: caret and the other end of the selection, as byte offsets on character
// boundaries of g_path_text (equal: nothing selected); how far the text is scrolled to the left.
inline size_t g_path_caret = 0, g_path_anchor = 0;
inline float g_path_scroll = 0;
inline float g_list_scroll = 0, g_hist_scroll = 0, g_perm_scroll = 0;
// The drive list popup: how far it is scrolled, and whether it still follows the selected row
// (from opening until the user scrolls it himself).
inline float g_drive_scroll = 0;
inline bool g_drive_follow = false;
inline std::vector<std::string> g_perm_missing;
inline bool g_perm_copied = false;
inline std::string g_crash;
inline std::string g_gpu_renderer, g_gpu_gl;
inline bool g_gpu_cpu = false;  // software renderer because OpenGL would run on the processor

// The main screen's rectangles, recomputed by draw_base.
struct Layout {
    gfx::Rect header, left, right, status;
    gfx::Rect drive_box, drive_info, folder_row, step_box, start, result;
    gfx::Rect meter[2], graph[2], plot[2];
    float f = 0, o = 0;
};
inline Layout L;
Layout layout_for(float w, float h);
// The layout moved down by dy, the header excepted.
Layout shifted(Layout l, float dy);

// --- core (core.cpp) --------------------------------------------------------------------

// The clock the interface runs on: platform::ticks_ms unless a test sets its own.
inline uint64_t (*g_clock)() = nullptr;
uint64_t now_ms();
// Opens an address through platform::open_uri, or through this when a test sets it.
inline bool (*g_open_uri)(const std::string& uri) = nullptr;
bool open_address(const std::string& uri);
void act(int action, int arg = 0);
const Hit* hit_at(float x, float y);
bool running();  // a measurement runs
void cancel_run();  // asks the run to end and shows at once that it is ending
// How long closing the window waits for a cancelled run to end.
inline constexpr int kEndWaitMs = 5000;
// The current step (duration index in time mode, GiB otherwise) and its maximum.
int step();
int step_max();
void set_step(int v);
void open_message(const std::string& title, const std::string& text, bool offer_folder);
void raise_problem(int problem, const std::string& where, const std::string& detail,
                   const std::string& mount = "");
void request_save_soon();
// The clipboard, through platform's or through these when a test sets them.
inline void (*g_set_clipboard)(const std::string& text) = nullptr;
inline std::string (*g_get_clipboard)() = nullptr;
void clipboard_set(const std::string& text);
std::string clipboard_get();

// Keyboard focus: the control Tab moved to, held by its action and argument, which survive the
// repaint that rebuilds the hit records; action 0 when nothing has it. The focus belongs to the
// overlay it was taken on and is dropped when another one opens.
inline int g_focus_action = 0, g_focus_arg = 0;
inline int g_focus_overlay = kNone;
// The controls of what is on top, in reading order (rows mirrored in right-to-left languages).
std::vector<Hit> focus_order();
// The focused control's record in focus_order(), or null.
const Hit* focused();
// Tab (+1) and Shift+Tab (-1), wrapping round.
void move_focus(int step);
void drop_focus();
// Drawn over everything on the overlay layer; true when a ring was drawn.
bool draw_focus_ring();
// settings::save of the record; the first failure of the session is told in a message box.
void save_settings();
// Opens that message once no page or dialog is open.
void tell_save_failure();
inline bool g_save_failure_told = false, g_save_failure_due = false;

// --- widgets (widgets.cpp) --------------------------------------------------------------

bool hovered(int action, int arg = 0);
void button(std::vector<Hit>& hits, const gfx::Rect& r, int action, int arg, const std::string& label,
            bool primary, bool danger, bool enabled);
void link_text(const gfx::Rect& r, const std::string& text, int action, int arg, gfx::Align align);
void panel(const gfx::Rect& r);
void dialog_frame(const gfx::Rect& r, const std::string& title, bool with_logo);
void shade();
void warn_icon(float x, float y, float s, uint32_t color);
// A row of label and value reads from the right in a right-to-left language, as toolkits
// mirror it: these flip a rectangle, a position or an alignment within the span [left, right]
// when the interface language is right to left, and leave it alone otherwise. Meters and
// graphs are not mirrored: their time and scale run left to right in every language.
gfx::Rect mirror(const gfx::Rect& r, float left, float right);
float mirror_x(float x, float left, float right);
gfx::Align mirror(gfx::Align a);
// The size at which a one-line text fits width: size itself, or smaller, but never below min_size.
float fitted_size(const std::string& text, float size, float width, float min_size);
// No text is drawn smaller than this to make it fit; past it a text ends in an ellipsis.
inline constexpr float kMinTextSize = 10;
// The space rule's line under the usage bar holds three figures; even the source text needs
// more than its 290 units at 10.5, so it shrinks to fit, down to this size.
inline constexpr float kSpaceTextMin = kMinTextSize;
// The longest start of text (whole characters) that fits width at size with "…" appended, or
// text itself when it fits.
std::string ellipsized(const std::string& text, float size, float width, bool bold);
// A one-line text that shrinks to fit r, down to min_size (at least kMinTextSize); with may_wrap
// it then wraps onto the lines r has room for; past that it ends in an ellipsis with the whole
// text as the tooltip of r.
void fit_text(const gfx::Rect& r, const std::string& text, float size, float min_size, uint32_t color,
              gfx::Align align, bool bold, bool may_wrap = false);
// The size at which fit_text wraps text into r, 0 when it does not (it fits on one line or is cut).
float wrap_size(const gfx::Rect& r, const std::string& text, float size, float min_size);
// A shortened text's rectangle and its whole text, recorded while drawing like the hits.
struct Tip {
    gfx::Rect rect;
    std::string text;
};
inline std::vector<Tip> g_tips_base, g_tips_over;
inline float g_mouse_x = -1, g_mouse_y = -1;  // the pointer, -1 outside the window
inline int g_tip_shown = -1;                  // index of the tip under the pointer, -1 none
// The tooltip of the tip under the pointer, on top of everything (drawn last in the overlay).
void draw_tooltip();
TextRun make_run(const std::string& text, float x, float y, float h, float size, uint32_t color,
                 gfx::Align align, bool bold);
void draw_message();
void message_box(const std::string& title, const std::string& text, bool offer_folder);
void draw_path_entry();
// What the typed path is for: the test folder, or the file a save dialog was asked for.
enum PathFor : int { kPathFolder, kPathHistory, kPathCard };
inline int g_path_for = kPathFolder;
// Opens the typed-path dialog with text in the field, all of it selected, so typing replaces it.
void open_path_entry(const std::string& text, int purpose = kPathFolder);
// The field's editing keys; false for keys it does not use.
bool path_edit_key(int code, int mods);
// Typed or pasted text at the caret, in place of the selection.
void path_insert(const std::string& text);
void draw_language_list();
// The scroll offset that shows the row of the language setting near the top of the list.
float language_list_reveal();
// The position marker of a scrolled list at the right edge of view, drawn only when the
// content is taller than the view.
void scroll_thumb(const gfx::Rect& view, float content, float scroll);
void drive_list_key(int code);
// The text as it fits max_w on one line: whole, or cut after the last word that fits, with an
// ellipsis; a first word too long for the line is cut after its last character that fits.
std::string fit_words(const std::string& text, float size, float max_w, bool bold);
// Text from outside (a path from the portal, an error detail) can be of any length, and laying
// out 100,000 characters takes seconds: such texts are cut to this many characters first.
inline constexpr size_t kMaxShownChars = 600;
// text itself when it has at most max_chars characters, else its start and end with an
// ellipsis between them, max_chars characters in all; UTF-8 characters are never split.
std::string cut_middle(const std::string& text, size_t max_chars);
// A copy of text that shows its end: leading bytes dropped until it fits max_w at size.
std::string tail_that_fits(const std::string& text, float size, float max_w);
// The whole last UTF-8 character removed.
void pop_utf8_char(std::string* text);

#ifndef VELMORA_BUG_MAIL
#define VELMORA_BUG_MAIL "bugs@velmora.example.org"
#endif
#ifndef VELMORA_WEBSITE
#define VELMORA_WEBSITE "https://velmora.example.org"
#endif
inline constexpr const char* kBugMail = VELMORA_BUG_MAIL;
inline constexpr const char* kVersion = "1.0.0";
inline constexpr const char* kBuild = "1051";
inline constexpr const char* kWebsite = VELMORA_WEBSITE;

// --- settings, about and licences (settings_page.cpp, about.cpp) -------------------------

void draw_settings();
// The native name of the chosen language, or Automatic.
std::string language_box_text();
void about_column(float x, float width, float top, float bottom);
// "Snap 1.0.0 (revision 12)" in a snap that tells its version, else empty.
std::string snap_version_line();
void draw_licenses();
#ifndef VELMORA_LICENSES_FILE
#define VELMORA_LICENSES_FILE "/usr/share/doc/velmora/THIRD_PARTY_LICENSES.txt"
#endif
// The licence texts of the components as installed, named on the licences page.
inline constexpr const char* kLicensesFile = VELMORA_LICENSES_FILE;
// That file on this system (below the package's root in a snap or an AppImage).
std::string licenses_file();

// --- snap permissions page (permissions.cpp) --------------------------------------------

inline constexpr const char* kPlugs[3] = {"mount-observe", "hardware-observe", "removable-media"};
inline constexpr const char* kPlugText[3] = {"perm.mount", "perm.hardware", "perm.removable"};
// SNAP_NAME when it is a name snapd allows, else "velmora": it goes into commands the user runs.
std::string snap_name();
// The command that connects all three, with the snap's name when it is a plain one.
std::string perm_command();
void copy_perm_command();
void draw_perm();

// --- crash banner (crash_banner.cpp) ----------------------------------------------------

void draw_crash_banner();
// The banner's place below the header at the current window width.
gfx::Rect crash_banner_rect();
// How far the main screen moves down for it: 0 without a report.
float crash_banner_push();
// The mail that carries the report's first 1800 bytes, percent-encoded.
std::string crash_mail_uri(const std::string& report);
// Opens that mail; the report is deleted only when a mail program was started.
void mail_crash_report();

// --- result card and summary (card.cpp) -------------------------------------------------

// The last run finished on the main screen, as stored in the history.
inline settings::HistoryEntry g_last_result;
inline bool g_have_last_result = false;
// The card being saved: its result, and whether its dialog is open.
inline settings::HistoryEntry g_card_entry;
// The card of history row `index`, or of the last run for -1, through the save dialog.
void start_card_save(int index);
// The card's file name the save dialog offers, from its run's time.
std::string card_file_name(const settings::HistoryEntry& e);
// g_card_entry written to path.
void save_card_to(const std::string& path);
// The same card written to the home folder without a dialog (one given up on still hangs).
void save_card_home(int index);
// Collects the dialog's answer; called by the frame cycle.
void poll_card_save();
// The last run's summary on the clipboard, said in a message.
void copy_result();
// The card as PNG bytes; false when cairo could not make them.
bool card_png(const settings::HistoryEntry& e, std::string* png);
enum Icon : int { kIconCopy = 0, kIconImage = 1 };
// A small square button drawing an icon, with its text as the tooltip.
void icon_button(std::vector<Hit>& hits, std::vector<Tip>& tips, const gfx::Rect& r, int action, int arg, int icon,
                 const std::string& tip);

// What a result found, the most important first: the page check, a test of the whole drive, a
// cache in the way, a read from a layer's cache, the drive's write cache filling up.
std::vector<std::string> findings(const settings::HistoryEntry& e);
// What wrong pages mean for the drive: that it keeps only `kept` of `reported` bytes (it wraps
// around), or that it loses data; empty without wrong pages.
std::string verdict_text(uint64_t bad, uint64_t kept, uint64_t reported);
// The plain-text summary "Copy result" puts on the clipboard.
std::string result_summary(const settings::HistoryEntry& e);

// --- comparison with earlier results (compare.cpp) --------------------------------------

// The change of a rate (phase 0 write, 1 read) of history[index] since the previous test of the
// same drive and folder, which is further down the history (newest first).
struct Change {
    bool known = false;     // an earlier test there with a rate to compare with
    double percent = 0;
    long long since = 0;    // when that earlier test ended
    bool notable = false;   // beyond the largest change between earlier tests there (three at least)
};
Change change_since_last(const std::vector<settings::HistoryEntry>& history, size_t index, int phase);
// "+4 %", "−38 %", or with the date "−38 % since 2026-11-02"; empty when nothing is known.
std::string change_text(const Change& c, bool with_date);

// --- history page (history.cpp) --------------------------------------------------------

void draw_history();
// The size of a test, and its duration after joiner for a test by time.
std::string size_cell(const settings::HistoryEntry& e, const char* joiner);
// The export text with its title line dated now (Unix time).
std::string history_text_at(long long now);
void start_history_save();
// The export's file name the save dialog offers, from today's date.
std::string history_file_name();
// Collects the save dialog's answer; called by the frame cycle while a save is pending.
void poll_history_save();
// The path a save dialog answered, or `fallback` where no dialog service answers; *pending is
// cleared then. Empty while the dialog is open or when nothing was chosen (cancelled, or the
// answer went to another dialog), *pending cleared in the latter case.
std::string save_answer(bool* pending, const std::string& fallback);
void copy_history();
// "Clear history" empties the list at once but writes the empty list only when the undo offer
// ends: 10 s later, or when the page is left. Until then the cleared entries wait here.
inline constexpr uint64_t kUndoMs = 10000;
inline std::vector<settings::HistoryEntry> g_hist_undo;
inline uint64_t g_hist_undo_until = 0;  // clock time the offer ends; 0 when none is open
void clear_history();
void undo_clear_history();
// Ends the offer when its time is up or the page was left, and writes the settings then.
void settle_history_clear(uint64_t now);
// The record as it is to be stored: entries still waiting for their undo are kept.
settings::Settings record_to_store();

// --- main screen (main_screen.cpp) ------------------------------------------------------

void draw_header();
void draw_left();
void draw_result_box();
void draw_step_chooser();
void start_test();
// The lines below the result rows, most important first, placed in the box after the run's
// state (L.result must be current); a line that does not fit is not in the list.
struct ResultLine {
    int kind;  // ResultLineKind
    float y;   // top
    float h;   // height it takes
};
enum ResultLineKind : int { kLineCheck, kLineBypass, kLineSpace, kLineCache, kLineRecent, kLineWhole };
std::vector<ResultLine> result_lines();
// Height of the verdict above the result rows after a run with wrong pages, else 0.
float verdict_height();

// --- live view and meters (live.cpp) ----------------------------------------------------

inline constexpr int kCells = 45;
float scale_frac(double value, double top);
const double* ticks_for(double top);  // the ten ticks of the row a scale top selects
struct MeterGeom {
    gfx::Rect well, bar, panel, stats;
    float pitch = 0, cell_h = 0;
};
MeterGeom mgeom(int index);
gfx::Rect cell_rect(const MeterGeom& g, int k);  // k = 0 at the bottom
std::string rate_num(double mbps);               // 0, 1 or 2 decimals by size
uint32_t phase_color(int index);                 // 0 write, 1 read
// Lowest, average and highest rate of a phase: its result, or else read off its curve.
struct PhaseFigures {
    bool ok = false;
    double low = 0, avg = 0, high = 0;
};
PhaseFigures phase_figures(const bench::PhaseStats& st, const std::vector<bench::Sample>& curve);
void draw_gauge_base(int index);

// --- speed graphs (graphs.cpp) ----------------------------------------------------------

void draw_graph_base(int index);
void curve_fills(int index, const std::vector<bench::Sample>& curve, uint32_t color, std::vector<Area>& areas,
                 std::vector<Fill>& fills);
// The time or file axis: where each label sits (0..1 across the plot) and its text. Across
// time the ticks are round times; across the file, quarters.
struct AxisTick {
    float frac;
    std::string label;
};
std::vector<AxisTick> axis_ticks();
std::vector<std::string> axis_labels();
gfx::Rect cache_label_box(const gfx::Rect& plot, float x, float text_w);
void graph_live(LiveView& v);  // clip, curve columns and the hover mark

// --- problem dialog (problem.cpp) ------------------------------------------------------

struct ProblemButton {
    int action;
    const char* key;
};
// The GiB a smaller test would fit in (below the current size), 0 when none is offered.
int shrink_size();
// The ways out of the current problem, in their order, without OK.
std::vector<ProblemButton> problem_buttons();
// The snap's permission hint as the detail, once per dialog.
void fill_snap_hint();
struct ProblemLayout {
    gfx::Rect box;        // the dialog
    gfx::Rect text;       // the main text, clipped to this
    bool space_bar = false;
    float y1 = 0;         // the folder line, or the space bar
    float detail_y = 0;
    float buttons_y = 0;  // top of the button row
};
ProblemLayout problem_layout();
void draw_problem();

// --- location (location.cpp) ------------------------------------------------------------

void refresh_drives();
void log_drives();
void select_drive(const drives::Drive& d, bool remember_folder);
void select_home();
// The free space of d renewed by the location worker; applied if d is still the selection. With
// a problem given, that problem is raised once the figures are in (or the mount did not answer).
void renew_space(const drives::Drive& d, int problem = -1, const std::string& detail = "");
void select_remembered_or_home();
// After a test folder was made on mount: its entry from the next list.
void select_made_folder(const std::string& mount);
void pick_folder();
// Takes the folder dialog's answer while one is pending; called by the frame cycle.
void collect_folder();
void use_folder(const std::string& path);
std::string drive_label(const drives::Drive& d);
// The drive list's second line: mount point, kind and file system.
std::string drive_line(const drives::Drive& d);
void kind_icon(int kind, float x, float y, float s, uint32_t color);
bool dir_exists(const std::string& path);
void draw_drive_list();
uint64_t planned_test_bytes();
// What the selected drive keeps free beside a test (bench::reserve_bytes).
uint64_t selection_reserve();
bool space_ok();
std::string space_text();
// Same drive and folder: a result of a check still belongs to the current selection.
bool same_location(const drives::Drive& a, const drives::Drive& b);

// File-system calls that can hang on a dead network or FUSE mount run on location workers with
// a time limit, at most one check out per mount (its key), so a mount that hangs holds up only
// what waits on that mount. A check past kLocationLimitMs makes its mount "not answering" until
// it returns; its answer is then taken like any other. The local drives' list has a limit of
// its own.
inline constexpr uint64_t kLocationLimitMs = 2000;
inline constexpr uint64_t kListLimitMs = 3000;

// What a check found; the fields a job does not fill keep their defaults.
struct LocAnswer {
    int err = 0;                       // errno of a look at a folder, 0 when it is there
    drives::ProbeResult probe = drives::ProbeResult::failed;
    drives::Drive drive;               // described or refreshed location
    bool have_drive = false;
    std::vector<drives::Drive> list;   // drive-list entries
    bool have_list = false;
    int problem = -1;                  // a chosen folder cannot be used: the Problem to raise
    std::string where;                 // the folder the answer is about
};
enum LocJob : int {
    kLocNone,
    kLocLocal,       // the list of local drives
    kLocMount,       // the entry of one network or FUSE mount
    kLocRemembered,  // is the remembered folder there
    kLocHome,        // the home folder, when no list entry holds it
    kLocWatch,       // does the chosen folder still exist
    kLocStart,       // renew the space and probe the folder before a test
    kLocFolder,      // probe and describe a folder the user chose
    kLocSpace,       // renew the free space of a location
    kLocExport,      // write the history export
    kLocCard,        // write a result card
};
// The mount point a path lies on by the mount table's text (the path itself when none): the key
// of checks on that path. Reads only the table.
std::string mount_key(const std::string& path);
// Starts job on a worker unless a check on key is out; false then.
bool loc_submit(int kind, const std::string& key, const drives::Drive& where, const std::string& path,
                std::function<LocAnswer()> work);
// A check is out (running, or past its limit and not yet returned): any, or on key.
bool loc_busy();
bool loc_busy(const std::string& key);
// A check on mount is out and past its limit.
bool not_answering(const std::string& mount);
bool sel_not_answering();
// Start-up (or a re-check) still waits for the answers that decide the selection.
bool picking();
// Every check and every wait dropped, as at program start (for tests).
void loc_forget();
// Collects finished and late checks and applies them; called by the frame cycle.
void loc_poll();
// Runs pending location work that waits for its mount (a start, a folder, a watch, the list).
void loc_tick();
inline bool g_start_pending = false;  // a start waits for the worker
inline std::string g_folder_wait;      // a chosen folder waits for the worker
inline bool g_list_pending = false;    // a rebuilt drive list waits for the worker
inline uint64_t g_next_watch = 0;      // clock time of the next look at the chosen folder
// The start of a test, after its location answered; in main_screen.cpp.
void start_checked(drives::ProbeResult probe);
// Writes bytes to path on a location worker, at once or as soon as the path's mount has no
// other check out: kLocExport for the history export, kLocCard for a result card. The outcome
// goes to history_saved or card_written; a mount that does not answer fails it at once.
void export_file(int kind, const std::string& path, std::string bytes);
// The outcomes (history.cpp, card.cpp); err is an errno, late: the failure was already reported.
void history_saved(const std::string& path, bool ok, bool late);
void card_written(const std::string& path, bool ok, int err, bool late);

}  // namespace ui
