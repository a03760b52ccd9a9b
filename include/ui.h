// The window's user interface: an immediate-mode screen drawn from a few state variables, with
// the hit rectangles recorded while drawing and one dispatcher for clicks, keys and the wheel.
// The window layer hands in events and canvases and draws what live_view() describes; this
// module never touches SDL. Sections: interface records and entry points (src/ui/core.cpp,
// frame.cpp, main_screen.cpp, widgets.cpp, live.cpp), texts (text.cpp), the logo (logo.cpp).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "gfx.h"

namespace bench {
struct Snapshot;
}
namespace drives {
struct Drive;
}
namespace settings {
struct Settings;
struct HistoryEntry;
}

namespace ui {

// --- records shared with the window layer -----------------------------------------------

// Key codes handed to on_key: letters, digits, space, "=", "+" and "-" keep their character
// code; the others are these. 0 means a key the interface does not know.
enum Key : int {
    kKeyEscape = 256,
    kKeyEnter = 257,
    kKeyBackspace = 258,
    kKeyDelete = 259,
    kKeyTab = 260,
    kKeyHome = 261,
    kKeyEnd = 262,
    kKeyLeft = 263,
    kKeyRight = 264,
    kKeyUp = 265,
    kKeyDown = 266,
    kKeyPageUp = 267,
    kKeyPageDown = 268,
    kKeyF1 = 269,
};
// Modifier bits handed to the input functions.
enum Mod : int { kModCtrl = 1, kModShift = 2, kModAlt = 4 };

// What the pointer can act on; the numbers are fixed.
enum Action : int {
    kOpenDriveList = 1,
    kSelectDrive = 2,
    kPickFolder = 3,
    kStepDown = 4,
    kStepUp = 5,
    kSetStep = 6,
    kOpenStepChooser = 7,
    kChooseStep = 8,
    kSetMode = 9,
    kStartOrCancel = 10,
    kOpenHistory = 11,
    kOpenSettings = 12,
    kOpenAbout = 13,
    kClosePage = 14,
    kSetLanguage = 15,
    kSetTheme = 16,
    kOpenWebsite = 17,
    kSetScaleMax = 18,
    kOpenPermissions = 19,
    kCopyPermCommand = 20,
    kRecheckPermissions = 21,
    kClearHistory = 22,
    kSaveHistory = 23,
    kCopyHistory = 24,
    kShrinkToFit = 25,
    kMailCrashReport = 26,
    kDismissCrashReport = 27,
    kCloseOverlay = 28,
    kPickFolderFromDialog = 29,
    kApplyTypedPath = 30,
    kPathField = 31,
    kPanel = 32,
    kBackdrop = 33,
    kMakeTestDir = 34,
    kOpenLanguageList = 35,
    kOpenLicenses = 36,
    kOpenLicenseLink = 37,
    kMailAuthor = 38,
    kUndoClearHistory = 39,
    kTypePathInstead = 40,
    kSaveCard = 41,    // arg: the history row, -1 for the run on the main screen
    kCopyResult = 42,
};

// The one popup, dialog or page shown above the main screen.
enum Overlay : int {
    kNone = 0,
    kDriveList = 1,
    kStepChooser = 2,
    kSettings = 3,
    kLanguageList = 4,
    kLicenses = 5,
    kHistory = 6,
    kMessage = 7,
    kPathEntry = 8,
    kProblem = 9,
    kPermissions = 10,
};

// A rectangle that reacts to the pointer, recorded while its control is drawn.
struct Hit {
    gfx::Rect rect;
    int action = 0;
    int arg = 0;
};

// One level meter's animated state.
struct Gauge {
    double shown = 0;      // smoothed MB/s the meter shows
    double top = 1000;     // scale top in MB/s
    double peak = 0;       // highest MB/s of the run
    double hold = 0;       // peak-hold level, sinks after a while
    uint64_t hold_at = 0;  // clock ms when hold last rose
    bool peak_valid = false;
};

// A line of text the window draws glyph by glyph from cached textures.
struct TextRun {
    float x = 0, y = 0;  // top-left; x already shifted for the alignment
    float h = 0;
    float size = 0;
    uint32_t color = 0;
    bool bold = false;
    std::vector<std::string> glyphs;  // one UTF-8 character each
    std::vector<float> offsets;       // x of each glyph from x
    std::vector<float> advances;
};

// A meter column: cells lit from the bottom, drawn with SDL every frame.
struct MeterLive {
    gfx::Rect bar;
    int cells = 45;
    float pitch = 0;
    float cell_h = 0;
    float level = 0;  // lit cells, 0..cells; the fraction lights the top cell partly
    int hold = -1;    // peak-hold cell, -1 for none
    uint32_t color = 0;
    uint32_t color_hi = 0;
};

// One column of the shaded area under a curve.
struct Area {
    gfx::Rect rect;
    uint32_t color = 0;
    float plot_y = 0;
    float plot_h = 0;
};

struct Fill {
    gfx::Rect rect;
    uint32_t color = 0;
};

// Everything that moves during a test, described anew each frame.
struct LiveView {
    std::vector<MeterLive> meters;
    std::vector<Area> areas;
    std::vector<Fill> fills;  // drawn clipped to clip
    gfx::Rect clip;
    std::vector<Fill> marks;  // drawn unclipped
    std::vector<TextRun> texts;
};

// The view scale for a window: logical units per window coordinate and the logical canvas.
struct View {
    float k = 1;
    float view_w = 1280;
    float view_h = 720;
};

// --- entry points for the window layer --------------------------------------------------
// Coordinates are logical units. Everything runs on the window's thread.

// Once after the settings are loaded, before the window exists; s stays owned by the caller.
void init(settings::Settings* s);
// Cancels and waits for a running measurement, lets go of background workers.
void shutdown();
// Advances everything that changes by itself; true while something still animates.
bool on_frame();
// Whether both layers must be repainted; clears the flag (and any pending damage).
bool take_dirty();
// Where the layers changed when only the pointer's hover moved: the controls it left and
// entered, in logical units, per layer. Drawn again clipped to these, the layers come out as a
// full repaint would make them.
struct Damage {
    std::vector<gfx::Rect> base, over;
};
// The damage collected since the last call; false when there is none. A full repaint makes
// it moot, so take_dirty clears it too.
bool take_damage(Damage* d);
// Paints the main screen into gfx's current context (a canvas of w × h logical units).
void draw_base(int w, int h);
// Paints the open popup, dialog or page; false when the overlay layer stays empty.
bool draw_overlay(int w, int h);
View view_for(int w, int h);
// Device pixels per logical unit.
void set_pixel_scale(float k);
// "Velmora", or the progress in steps of ten per cent while a test runs.
std::string window_title();

void on_mouse_move(float x, float y, int mods);
void on_mouse_down(int button, int mods, int clicks, float x, float y);
void on_mouse_leave();
void on_wheel(float x, float y, float dx, float dy, int mods);
// True when the key was used.
bool on_key(int code, int mods);
void on_text(const std::string& text);
// The pointer's shape there: 0 arrow, 1 hand, 2 I-beam.
int cursor_at(float x, float y);
// The window moved or changed size: save the settings a little later.
void settings_changed();
// Ends the window, cancelling a running test first.
bool request_quit();
void set_crash_report(const std::string& text);
// The renderer in use and OpenGL's renderer text (empty unless OpenGL is in use); cpu_gl when
// the renderer was chosen because OpenGL would run on the processor.
void set_gpu_info(const std::string& renderer, const std::string& gl, bool cpu_gl = false);
// The window gained or lost the keyboard focus.
void set_window_focused(bool focused);

// The moving parts of this frame: meter columns, curve areas, progress bar, changing numbers.
LiveView live_view();
// Chooses both meters' scale tops afresh and clears their peaks.
void reset_gauges();
// Texture painters: white shapes at the origin of gfx's current context, tinted by the window.
void paint_cell(float w, float h);
void paint_glow(float w, float h);
void paint_glyph(const std::string& glyph, float size, float advance, float height, bool bold);
void paint_area_grad(float w, float h);

// A finished run as the history keeps it: its figures, findings and curves, on drive d.
settings::HistoryEntry result_entry(const bench::Snapshot& r, const drives::Drive& d, long long when);

// The result card of a test: its figures, findings and speed graphs on kCardW × kCardH logical
// units, painted into gfx's current context at its origin.
inline constexpr float kCardW = 800, kCardH = 500;
inline constexpr float kCardScale = 2;  // pixels per unit of the saved picture, sharp on any screen
void paint_card(const settings::HistoryEntry& e);
// The card as a PNG of kCardScale × its size; false with the reason in err.
bool write_card_png(const settings::HistoryEntry& e, const std::string& path, std::string* err = nullptr);

// The history as a column-aligned text table, the same for the clipboard and a saved file.
std::string history_text();
// Writes history_text() to path, then shows the outcome in a message box and logs it.
void save_history_to(const std::string& path);

// --- texts --------------------------------------------------------------------------------
// Shown numbers use the language's decimal separator and never group thousands; units come
// from the catalogue ("unit.mb", "unit.gib", ...) so that each language places them its own way.

// The key's text with the first "{1}", "{2}" and "{3}" replaced by the values, each isolated
// with iso(). Pass "" for placeholders the text does not use.
std::string fmt(const char* key, const std::string& a1 = "", const std::string& a2 = "",
                const std::string& a3 = "");
// The text between U+2068 and U+2069 in a right-to-left language, so that a number, path or
// drive name keeps its own direction inside the sentence; unchanged otherwise.
std::string iso(const std::string& text);
// The text between U+2066 and U+2069 in a right-to-left language: it reads left to right
// whatever letters it holds (a path being typed, whose caret is placed from the left).
std::string ltr(const std::string& text);

// ',' for the languages that write a decimal comma, '.' for all others.
char decimal_sep();
// x with exactly that many decimals ("%.*f"), the separator by language.
std::string num(double x, int decimals);
// A rate in MB/s as a bare number: 2 decimals below 10, 1 below 100, none from 100 on.
std::string speed_num(double mbps);
// A scale value in MB/s: "5000", from 10000 on in thousands with "k" ("20k", "12.5k").
std::string scale_label(double mbps);
// A decimal amount with its unit: MB below 1 GB, GB below 1000 GB, then TB. Rates and amounts
// (free space, bytes written) are decimal; a test file's size is binary, see test_size_text.
std::string bytes_text(double bytes);
// A test file's size, which is chosen in binary steps: whole GiB as "N GiB", else "N MiB", never
// rounded, so that a 1 GiB test never reads as 1024 MB next to an amount of 1074 MB.
std::string test_size_text(long long mib);
// Whole minutes above 59 seconds (the remainder dropped), else seconds, with the unit.
std::string secs_text(long long seconds);
// A step of the test chooser: in time mode (the settings' test_mode 1) the duration of
// settings::kDurations[choice - 1], choice clamped to 1..20; otherwise choice GiB.
std::string mult_text(int choice);
// An elapsed time as m:ss, from one hour on h:mm:ss.
std::string clock_text(double seconds);
// Local date and time "YYYY-MM-DD HH:MM", the same in every language.
std::string date_text(long long unix_time);

// --- logo ---------------------------------------------------------------------------------

// The program's icon, a miniature of the two level meters, drawn through gfx into the square
// (0, 0, size, size) of the current context. Its colours are fixed and ignore the theme.
void paint_logo(float size);

}  // namespace ui
