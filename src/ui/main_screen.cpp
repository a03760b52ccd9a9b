// The main screen: header, the left column where the location, the test size or duration and
// the start are chosen and the result is read, the meters' and graphs' cards, the status bar;
// the step chooser popup; and the start of a test from the current choices.
//
// [SECTION] layout
// [SECTION] base view
// [SECTION] header
// [SECTION] left column
// [SECTION] result box
// [SECTION] step chooser
// [SECTION] overlays
// [SECTION] start of a test

#include <algorithm>
#include <cassert>
#include <cmath>
#include <cstdlib>
#include <ctime>

#include "bench.h"
#include "drives.h"
#include "i18n.h"
#include "paths.h"
#include "theme.h"
#include "ui_private.h"

namespace ui {

namespace {

// Draws the whole main window in two passes and hands a start request over to the benchmark. The
// base pass computes the layout from the window size, then paints the header, left column, meters,
// graphs and status bar. The overlay pass paints whichever popup is open. Both record clickable
// rectangles while painting, in separate lists, so what can be clicked follows from what was last
// drawn. A start runs in two halves: a request flag that the location worker picks up, then a
// checked part that validates space and folder, builds the options and clears the previous result.
const theme::Palette& P() { return theme::colors(); }
uint32_t track_color() { return theme::dark() ? P().track : 0xFFD3DAE3; }
// UTF-8 bytes of the minus sign U+2212 and the em dash U+2014, written as escapes so the text does
// not depend on the source file's encoding.
const char* kMinus = "\xE2\x88\x92";
const char* kDash = "\xE2\x80\x94";

}  // namespace

// [SECTION] layout

Layout layout_for(float W, float H) {
    // Two values drive the layout: f, the height of the meter cards, and o, the width of each of
    // the two right-hand columns. At 1280 x 800, f is 0.6 * 682 = 409.2 and o is 438. Below a
    // height of 518 f stays at 240 and the graphs alone lose height.
    Layout l;
    l.f = std::max(240.0f, 0.6f * (H - 118));
    l.o = (W - 404) / 2;
    const float f = l.f, o = l.o;
    l.header = {0, 0, W, 56};
    l.left = {16, 72, 340, H - 118};
    l.right = {372, 72, W - 388, H - 118};
    l.status = {0, H - 30, W, 30};
    l.drive_box = {32, 108, 308, 50};
    l.drive_info = {32, 166, 308, 70};
    l.folder_row = {32, 240, 308, 30};
    l.step_box = {32, 310, 308, 108};
    l.start = {32, 434, 308, 52};
    l.result = {32, 502, 308, H - 562};
    // The columns start at 372 and o + 388, which leaves a gap of 16 between them and a margin of
    // 16 at the right edge: with W = 1280 they span 372 to 810 and 826 to 1264.
    l.meter[0] = {372, 72, o, f};
    l.meter[1] = {o + 388, 72, o, f};
    // The graph cards end at H - 46, level with the left panel, because their height gives back
    // exactly what f takes. Changing the offset 88 means changing 134 with it.
    l.graph[0] = {372, f + 88, o, H - f - 134};
    l.graph[1] = {o + 388, f + 88, o, H - f - 134};
    // The plot area is inset within its graph card: 54 at the left, 16 at the right, 36 at the top
    // and 26 at the bottom.
    l.plot[0] = {426, f + 124, o - 70, H - f - 196};
    l.plot[1] = {o + 442, f + 124, o - 70, H - f - 196};
    return l;
}

Layout shifted(Layout l, float dy) {
    for (gfx::Rect* r : {&l.left, &l.right, &l.status, &l.drive_box, &l.drive_info, &l.folder_row, &l.step_box,
                         &l.start, &l.result, &l.meter[0], &l.meter[1], &l.graph[0], &l.graph[1], &l.plot[0],
                         &l.plot[1]})
        r->y += dy;
    return l;
}

// [SECTION] base view

void draw_base(int w, int h) {
    g_W = static_cast<float>(w);
    g_H = static_cast<float>(h);
    // The crash banner covers nothing: the content below the header moves down to make room.
    const float dy = crash_banner_push();
    L = layout_for(g_W, g_H - dy);
    g_hits_base.clear();
    g_tips_base.clear();
    const bool dark = theme::dark();

    gfx::fill_rect_vgrad({0, 0, g_W, g_H}, P().bg_top, P().bg_bottom);
    gfx::push_translate(0, dy, 1);
    const float r = 0.45f * std::min(L.f, L.o);
    const float alpha = dark ? 0.07f : 0.05f;
    for (int i = 0; i < 2; ++i) {
        const uint32_t c = i == 0 ? theme::write_color() : theme::read_color();
        const float cx = L.meter[i].x + L.o / 2, cy = 72 + L.f / 2;
        gfx::fill_ellipse_radial(cx, cy, 1.9f * r, 1.5f * r, theme::with_alpha(c, alpha), theme::with_alpha(c, 0));
    }
    gfx::pop_translate();

    draw_header();
    const size_t below_header = g_hits_base.size();
    gfx::push_translate(0, dy, 1);
    draw_left();
    draw_gauge_base(0);
    draw_gauge_base(1);
    draw_graph_base(0);
    draw_graph_base(1);
    gfx::pop_translate();
    // From here on (hits, the live view, the pointer, the popups) the layout is where it shows.
    for (size_t i = below_header; i < g_hits_base.size(); ++i) g_hits_base[i].rect.y += dy;
    L = shifted(L, dy);

    gfx::fill_rect(L.status, theme::fixed(theme::kStatusBg));
    gfx::line(0, g_H - 30 + 0.5f, g_W, g_H - 30 + 0.5f, P().border, 1);
    static const char* const kPhaseKeys[] = {"phase.idle",   "phase.prepare", "phase.write",    "phase.read",
                                             "phase.done",   "phase.failed",  "phase.cancelled"};
    const int ph = std::clamp(g_snap.phase, 0, 6);
    const char* phase_key = running() && g_cancelling ? "phase.cancelling" : kPhaseKeys[ph];
    gfx::text({16, g_H - 30, 280, 30}, i18n::T(phase_key), 12, P().text, gfx::Align::Left, false, true);
    gfx::fill_round_rect({300, g_H - 19, 260, 8}, 4, track_color());
    const std::string& gpu = g_gpu_gl.empty() ? g_gpu_renderer : g_gpu_gl;
    if (!gpu.empty())
        gfx::text({680, g_H - 30, g_W - 696, 30}, fmt(g_gpu_cpu ? "status.gpu_cpu" : "status.gpu", gpu), 10.5f,
                  P().text_dim, gfx::Align::Right, false, true);
    assert(gfx::push_depth() == 0 && "clips and translations of the base view are unbalanced");
}

// [SECTION] header

void draw_header() {
    gfx::fill_rect_vgrad(L.header, theme::fixed(theme::kHeaderTop), theme::fixed(theme::kHeaderBottom));
    gfx::line(0, 55.5f, g_W, 55.5f, P().border, 1);
    gfx::push_translate(16, 10, 1);
    paint_logo(36);
    gfx::pop_translate();
    gfx::text({60, 6, 400, 26}, "Velmora", 20, P().text_strong, gfx::Align::Left, true, true);
    gfx::text({60, 30, 500, 18}, i18n::T("app.subtitle"), 12, P().text_dim, gfx::Align::Left, false, true);

    struct Entry {
        const char* key;
        int action;
    };
    const Entry entries[] = {{"menu.about", kOpenAbout},
                             {"menu.settings", kOpenSettings},
                             {"menu.history", kOpenHistory},
                             {"perm.short", kOpenPermissions}};
    const int count = drives::in_snap() ? 4 : 3;
    float x = g_W - 16;
    for (int i = 0; i < count; ++i) {
        const std::string label = i18n::T(entries[i].key);
        const float width = gfx::text_width(label, 14) + 28;
        x -= width;
        button(g_hits_base, {x, 12, width, 32}, entries[i].action, 0, label, false, false, true);
        x -= 8;
    }
}

// [SECTION] left column

namespace {

// The left column's rows span 32 to 340; in a right-to-left language they read from the right.
gfx::Rect col(float x, float y, float w, float h) { return mirror(gfx::Rect{x, y, w, h}, 32, 340); }
float col_x(float x) { return mirror_x(x, 32, 340); }

}  // namespace

void draw_left() {
    const bool busy = running();
    const uint32_t rc = theme::read_color();
    const gfx::Align start = mirror(gfx::Align::Left);
    panel(L.left);
    gfx::text({32, 86, 308, 20}, i18n::T("panel.drive"), 12, P().text_dim, start, true, true);

    // Drive box
    const bool box_hot = !busy && hovered(kOpenDriveList);
    gfx::fill_round_rect(L.drive_box, 8, box_hot ? P().hover : P().field);
    gfx::stroke_round_rect(L.drive_box, 8, box_hot ? rc : P().border, 1);
    if (g_have_sel) {
        kind_icon(static_cast<int>(g_sel.kind), col(44, 121, 24, 24).x, 121, 24, rc);
        // A name too long for the box ends after a whole word, a path shows its end (where the
        // folder is named); either way the whole text is the tooltip.
        const gfx::Rect name_r = col(78, 113, 234, 22), path_r = col(78, 133, 234, 20);
        const std::string name = cut_middle(drive_label(g_sel), kMaxShownChars);
        const std::string shown_name = fit_words(name, 14, name_r.w, true);
        gfx::text(name_r, iso(shown_name), 14, P().text_strong, start, true, true);
        if (shown_name != name) g_tips_base.push_back({name_r, name});
        std::string path;
        if (const char* shot = std::getenv("VELM_SHOT_PATH"); shot && *shot)
            path = shot;
        else
            path = paths::display(g_sel.test_dir.empty() ? g_sel.mount_point : g_sel.test_dir);
        path = cut_middle(path, kMaxShownChars);
        std::string shown_path = path;
        if (gfx::text_width(path, 12) > path_r.w) {
            static const std::string kEllipsis = "\xE2\x80\xA6";
            shown_path = kEllipsis + tail_that_fits(path, 12, path_r.w - gfx::text_width(kEllipsis, 12));
            g_tips_base.push_back({path_r, path});
        }
        gfx::text(path_r, iso(shown_path), 12, P().text_dim, start, false, true);
    } else if (!picking()) {  // while start-up still asks, the box stays empty for a moment
        gfx::text(col(46, 108, 268, 50), i18n::T("drive.none"), 14, P().text_dim, start, false, true);
    }
    gfx::fill_triangle(col_x(316), 130, col_x(328), 130, col_x(322), 137, P().text_dim);
    if (!busy) g_hits_base.push_back({L.drive_box, kOpenDriveList, 0});

    // Drive info
    if (g_have_sel) {
        std::string line = i18n::T(drives::kind_key(static_cast<int>(g_sel.kind)));
        if (!g_sel.fs_type.empty()) line += " \xC2\xB7 " + iso(g_sel.fs_type);
        gfx::text({32, 166, 308, 18}, line, 12, P().text, start, false, true);
        bool space_warned = false;
        // A drive that does not answer says so where its warnings go; its old figures are no guide.
        const bool silent = sel_not_answering();
        if (silent) {
            warn_icon(col(32, 221, 13, 13).x, 221, 13, P().warn);
            gfx::text(col(50, 218, 290, 18), i18n::T("drive.not_answering"), 12, P().warn, start, false, true);
            space_warned = true;
        }
        if (g_sel.total_bytes != 0) {
            const float used = 1.0f - static_cast<float>(static_cast<double>(g_sel.free_bytes) / g_sel.total_bytes);
            gfx::fill_round_rect({32, 190, 308, 8}, 4, track_color());
            gfx::fill_round_rect({32, 190, std::max(8.0f, used * 308), 8}, 4,
                                 used > 0.92f ? P().bad : theme::mix(rc, theme::read_color_hi(), used));
            gfx::text({32, 202, 308, 18},
                      fmt("drive.free", bytes_text(static_cast<double>(g_sel.free_bytes)),
                          bytes_text(static_cast<double>(g_sel.total_bytes))),
                      12, P().text_dim, start, false, true);
            if (!silent && !space_ok()) {
                warn_icon(col(32, 221, 13, 13).x, 221, 13, P().warn);
                const std::string st = space_text();
                fit_text(col(50, 218, 290, 18), st, 10.5f, kSpaceTextMin, P().warn, start, false);
                space_warned = true;
            }
        }
        if (!space_warned && g_sel.test_dir.empty()) {
            if (drives::can_elevate()) {
                const bool making = g_mk_state.load() == 99;
                const gfx::Rect row{32, 216, 308, 24};
                gfx::fill_round_rect(row, 6,
                                     !making && hovered(kMakeTestDir) ? P().hover : theme::with_alpha(P().warn, 0.18f));
                warn_icon(col(40, 221, 13, 13).x, 221, 13, P().warn);
                gfx::text(col(60, 216, 274, 24), i18n::T("drive.make_dir"), 12, P().text_strong, start, false, true);
                if (!making && !busy) g_hits_base.push_back({row, kMakeTestDir, 0});
            } else {
                warn_icon(col(32, 221, 13, 13).x, 221, 13, P().warn);
                gfx::text(col(50, 218, 290, 18), i18n::T("drive.no_dir"), 12, P().warn, start, false, true);
            }
        }
    }

    // Folder row
    const bool folder_hot = !busy && hovered(kPickFolder);
    gfx::fill_round_rect(L.folder_row, 7, folder_hot ? P().hover : P().button);
    const uint32_t fc = folder_hot ? rc : P().text_dim;
    gfx::fill_round_rect(col(42, 249.88f, 7.2f, 3.2f), 2, fc);
    gfx::fill_round_rect(col(42, 251.48f, 16, 9.92f), 3, fc);
    gfx::text(col(66, 240, 268, 30), i18n::T("drive.pick_folder"), 12, busy ? P().text_dim : P().text, start, false,
              true);
    if (!busy) g_hits_base.push_back({L.folder_row, kPickFolder, 0});

    // Test section
    gfx::text({32, 288, 308, 20}, i18n::T("panel.test"), 12, P().text_dim, start, true, true);
    const int mode = S ? S->test_mode : 0;
    for (int i = 0; i < 2; ++i) {
        const gfx::Rect tab{32.0f + i * 154, 310, 154, 28};
        const bool current = mode == i;
        if (current)
            gfx::fill_round_rect(tab, 14, theme::with_alpha(rc, 0.3f));
        else
            gfx::fill_round_rect(tab, 14, !busy && hovered(kSetMode, i) ? P().hover : P().button);
        gfx::text(tab, i18n::T(i == 0 ? "mode.size" : "mode.time"), 12, current ? P().text_strong : P().text,
                  gfx::Align::Center, current, true);
        if (!busy) g_hits_base.push_back({tab, kSetMode, i});
    }
    const int st = step(), n = step_max();
    button(g_hits_base, {32, 346, 40, 40}, kStepDown, 0, kMinus, false, false, !busy && st > 1);
    button(g_hits_base, {300, 346, 40, 40}, kStepUp, 0, "+", false, false, !busy && st < n);
    const gfx::Rect vb{78, 346, 216, 40};
    const bool vb_hot = !busy && hovered(kOpenStepChooser);
    gfx::fill_round_rect(vb, 8, vb_hot ? P().hover : P().field);
    gfx::stroke_round_rect(vb, 8, vb_hot ? rc : P().border, 1);
    gfx::text({86, 346, 182, 40}, iso(mult_text(st)), 20, P().text_strong, gfx::Align::Center, true, true);
    gfx::fill_triangle(270, 363, 282, 363, 276, 370, P().text_dim);
    if (!busy) g_hits_base.push_back({vb, kOpenStepChooser, 0});

    const float u = 308.0f / n;
    for (int i = 1; i <= n; ++i) {
        const float k = i * 16.0f / n + 6;
        uint32_t c = i > st ? P().option : theme::mix(rc, theme::read_color_hi(), (i - 1) / float(n - 1));
        if (!busy && hovered(kSetStep, i)) c = theme::mix(c, 0xFFFFFFFF, 0.3f);
        gfx::fill_round_rect({34 + (i - 1) * u, 418 - k, u - 4, k}, 2, c);
        if (!busy) g_hits_base.push_back({{32 + (i - 1) * u, 394, u, 24}, kSetStep, i});
    }

    // Start button
    if (busy && g_cancelling)  // the run may take a while to notice, on a drive that stopped answering
        button(g_hits_base, L.start, kStartOrCancel, 0, i18n::T("phase.cancelling"), false, true, false);
    else if (busy)
        button(g_hits_base, L.start, kStartOrCancel, 0, i18n::T("btn.cancel"), false, true, true);
    else
        button(g_hits_base, L.start, kStartOrCancel, 0, i18n::T(g_snap.phase == bench::kDone ? "btn.again" : "btn.start"),
               true, false, g_have_sel);

    draw_result_box();
}

// [SECTION] result box

namespace {

// Chosen in one place because result_lines measures this text and draw_result_box draws it; two
// different texts would give a wrong line height.
const char* bypass_key() { return g_snap.read_cached ? "result.read_cached" : "result.cached"; }

std::string recent_text() {
    // Whole minutes are rounded down: 59 stays in seconds, 150 becomes 2 min. result_lines asks
    // for this text only for gaps of 0 to 599 s.
    const int64_t s = g_prev_gap;
    const std::string gap = s < 60 ? fmt("unit.s", std::to_string(s)) : fmt("unit.min", std::to_string(s / 60));
    return fmt("result.cache_recent", gap);
}

std::string cache_text() {
    return fmt("result.cache_full", bytes_text(g_cache.at_bytes), speed_num(g_cache.before_mbps),
               speed_num(g_cache.after_mbps));
}

// The cache finding is bold on one line where it fits; written with the language's own units and
// words for the cache, some languages need two lines, which are wrapped in regular weight.
bool cache_on_one_line() { return gfx::text_width(cache_text(), 10.5f, true) <= 264; }

std::string verdict_line() {
    return g_snap.phase == bench::kDone ? verdict_text(g_snap.bad_pages, bench::kept_bytes(g_snap), g_snap.drive_bytes)
                                        : std::string();
}

std::string row_value(const bench::PhaseStats& ps, int phase, bool* measuring) {
    *measuring = false;
    // A finished phase is tested first, so the write average stays readable while the read phase
    // is still being measured. A phase neither finished nor current gets the dash.
    if (ps.ok) {
        const double v = ps.avg_mbps;
        // Fewer decimals as the value grows, to keep about three digits: 1234.5 has none, 45.67
        // has one, 3.456 has two.
        const int d = v >= 100 ? 0 : v >= 10 ? 1 : 2;
        return fmt("unit.mbps_v", num(v, d));
    }
    if (g_snap.phase == phase) {
        *measuring = true;
        return i18n::T("result.measuring");
    }
    return kDash;
}

}  // namespace

// Beside the bypass warning the box has no room for a verdict on two lines: it then stays on one,
// ending in an ellipsis with the whole text as its tooltip.
bool verdict_on_one_line() { return !g_snap.direct_io; }

float verdict_height() {
    const std::string v = verdict_line();
    if (v.empty()) return 0;
    return verdict_on_one_line() ? 22 : gfx::wrapped_height(v, 10.5f, 264) + 6;
}

std::vector<ResultLine> result_lines() {
    std::vector<ResultLine> wanted;
    // During a run, after a failure or a cancel nothing shows below the rows.
    if (g_snap.phase == bench::kDone) {
        // Wrong pages are told above the rows instead.
        if (g_snap.bad_pages == 0) wanted.push_back({kLineCheck, 0, 21});
        // The warning that the numbers may be too high comes first: it must never be the line lost.
        if (!g_snap.direct_io)
            wanted.push_back({kLineBypass, 0, gfx::wrapped_height(i18n::T(bypass_key()), 10.5f, 264) + 6});
        if (g_snap.fill) wanted.push_back({kLineWhole, 0, 20});
        if (g_cache.found)
            wanted.push_back({kLineCache, 0, cache_on_one_line() ? 20 : gfx::wrapped_height(cache_text(), 10.5f, 264) + 4});
        if (g_snap.file_complete) wanted.push_back({kLineSpace, 0, 20});
        if (g_cache.found && g_prev_gap >= 0 && g_prev_gap <= 599)
            wanted.push_back({kLineRecent, 0, gfx::wrapped_height(recent_text(), 10.5f, 264) + 4});
    }
    // A line that does not fit is left out rather than drawn outside the box.
    std::vector<ResultLine> lines;
    const float bottom = L.result.y + L.result.h;
    float y = 584 + verdict_height();
    for (ResultLine line : wanted) {
        // The bypass warning is cut to the room left rather than dropped.
        if (line.kind == kLineBypass && y + line.h > bottom) line.h = bottom - y;
        if (y + line.h > bottom || line.h <= 0) continue;
        line.y = y;
        y += line.h;
        lines.push_back(line);
    }
    return lines;
}

void draw_result_box() {
    const gfx::Rect& r = L.result;
    const float bottom = r.y + r.h;
    gfx::fill_round_rect(r, 8, theme::fixed(theme::kResultBg));
    const gfx::Align start = mirror(gfx::Align::Left);
    gfx::text(col(44, 508, 284, 20), i18n::T("panel.result"), 12, P().text_dim, start, true, true);
    // A finished result can be kept: as text on the clipboard, or as a picture.
    const bool finished = g_snap.phase == bench::kDone && g_have_last_result && !running();
    if (finished) {
        icon_button(g_hits_base, g_tips_base, col(272, 505, 26, 24), kCopyResult, 0, kIconCopy, i18n::T("result.copy"));
        icon_button(g_hits_base, g_tips_base, col(302, 505, 26, 24), kSaveCard, -1, kIconImage, i18n::T("card.save"));
    }
    // The change of each rate since the previous test of this drive and folder.
    const bool compare = finished && S && !S->history.empty() && S->history[0] == g_last_result;

    // What wrong pages mean comes before any rate.
    const float vh = verdict_height();
    if (vh > 0) {
        warn_icon(col(44, 0, 14, 0).x, 538, 14, P().bad);
        if (verdict_on_one_line())
            fit_text(col(64, 534, 264, 20), verdict_line(), 10.5f, kMinTextSize, P().bad, mirror(gfx::Align::Left), false);
        else
            gfx::text_wrapped(col(64, 534, 264, vh), verdict_line(), 10.5f, P().bad, gfx::Align::Left);
    }
    for (int i = 0; i < 2; ++i) {
        const float y = 534.0f + vh + 25 * i;
        gfx::fill_circle(col_x(50), y + 11, 5, i == 0 ? theme::write_color() : theme::read_color());
        gfx::text(col(62, y, 120, 22), i18n::T(i == 0 ? "gauge.write" : "gauge.read"), 14, P().text, start, false,
                  true);
        bool measuring = false;
        // A value on its own line keeps its own direction, as it does inside a sentence.
        std::string v = iso(row_value(i == 0 ? g_snap.write : g_snap.read, i == 0 ? bench::kWrite : bench::kRead, &measuring));
        uint32_t c = (i == 0 ? g_snap.write.ok : g_snap.read.ok) ? P().text_strong : P().text_dim;
        if (i == 1 && g_snap.read_cached) {
            v += " *";
            c = P().warn;
        }
        gfx::text(col(152, y, 176, 22), v, 17, c, mirror(gfx::Align::Right), true, true);
        const Change ch = compare ? change_since_last(S->history, 0, i) : Change{};
        if (ch.known) {
            const float room = 328 - 8 - gfx::text_width(v, 17, true) - 118;
            const uint32_t cc = !ch.notable ? P().text_dim : ch.percent < 0 ? P().bad : P().ok;
            const gfx::Rect cr = col(118, y, std::max(0.0f, room), 22);
            gfx::text(cr, change_text(ch, false), 10.5f, cc, mirror(gfx::Align::Right), ch.notable, true);
            g_tips_base.push_back({cr, change_text(ch, true)});
        }
    }

    if (g_snap.phase == bench::kIdle && !running()) {
        // A hint that no longer fits (the crash banner took room) is left out, never cut.
        const std::string hint = i18n::T("result.hint");
        if (gfx::wrapped_height(hint, 12, 284) <= bottom - 588)
            gfx::text_wrapped(col(44, 586, 284, bottom - 588), hint, 12, P().text_dim, gfx::Align::Left);
        return;
    }
    for (const ResultLine& line : result_lines()) {
        const float y = line.y;
        switch (line.kind) {
        case kLineCheck:
            if (g_snap.bad_pages > 0) {
                warn_icon(col(44, 0, 14, 0).x, y + 4, 14, P().bad);
                gfx::text(col(64, y, 264, 22), fmt("result.bad", std::to_string(g_snap.bad_pages)), 12, P().bad, start,
                          false, true);
            } else {
                // A check mark reads the same either way round: it moves, it is not mirrored.
                const float dx = col(45.4f, 0, 11.48f, 0).x - 45.4f;
                gfx::line(45.4f + dx, y + 11.7f, 49.6f + dx, y + 15.9f, P().ok, 2.2f);
                gfx::line(49.6f + dx, y + 15.9f, 56.88f + dx, y + 6.52f, P().ok, 2.2f);
                gfx::text(col(64, y, 264, 22), i18n::T("result.verified"), 12, P().text, start, false, true);
            }
            break;
        case kLineBypass:
            warn_icon(col(44, 0, 14, 0).x, y + 4, 14, P().warn);
            gfx::text_wrapped(col(64, y + 2, 264, line.h - 2), i18n::T(bypass_key()), 10.5f, P().warn, gfx::Align::Left);
            break;
        case kLineSpace:
            warn_icon(col(44, 0, 14, 0).x, y + 4, 14, P().warn);
            gfx::text(col(64, y, 264, 20), i18n::T("result.space_limited"), 12, P().warn, start, false, true);
            break;
        case kLineCache:
            warn_icon(col(44, 0, 14, 0).x, y + 4, 14, P().warn);
            if (cache_on_one_line())
                gfx::text(col(64, y, 264, 20), cache_text(), 10.5f, P().warn, start, true, true);
            else
                gfx::text_wrapped(col(64, y + 2, 264, line.h - 2), cache_text(), 10.5f, P().warn, gfx::Align::Left);
            break;
        case kLineWhole: {
            const float dx = col(45.4f, 0, 11.48f, 0).x - 45.4f;
            gfx::line(45.4f + dx, y + 11.7f, 49.6f + dx, y + 15.9f, P().ok, 2.2f);
            gfx::line(49.6f + dx, y + 15.9f, 56.88f + dx, y + 6.52f, P().ok, 2.2f);
            gfx::text(col(64, y, 264, 20), i18n::T("result.whole"), 12, P().text, start, false, true);
            break;
        }
        case kLineRecent:
            gfx::text_wrapped(col(64, y, 264, line.h - 2), recent_text(), 10.5f, P().text_dim, gfx::Align::Left);
            break;
        }
    }
}

// [SECTION] step chooser

void draw_step_chooser() {
    const int n = step_max();
    const bool time_mode = S && S->test_mode == 1;
    // 17 size rows of 28 keep the chooser as high as 16 of 30 did.
    const float rh = time_mode ? 26 : 28;
    const float ph = 12 + n * rh;
    const float x = 78;
    float y = 390;
    if (y + ph > g_H - 10) y = std::max(10.0f, 346 - ph - 4);
    g_hits_over.push_back({{0, 0, g_W, g_H}, kBackdrop, 0});
    const gfx::Rect body{x, y, 216, ph};
    gfx::fill_round_rect({x, y + 6, 216, ph}, 12, 0x70000000);
    gfx::fill_round_rect(body, 10, P().field);
    gfx::stroke_round_rect(body, 10, P().border, 1);
    g_hits_over.push_back({body, kPanel, 0});
    const int current = step();
    for (int i = 1; i <= n; ++i) {
        const gfx::Rect row{x + 6, y + 6 + (i - 1) * rh, 204, rh - 2};
        const bool cur = i == current;
        if (cur)
            gfx::fill_round_rect(row, 6, theme::with_alpha(theme::read_color(), 0.3f));
        else if (hovered(kChooseStep, i))
            gfx::fill_round_rect(row, 6, P().hover);
        gfx::text({row.x + 10, row.y, 184, row.h}, iso(mult_text(i)), 14, cur ? P().text_strong : P().text,
                  gfx::Align::Center, cur, true);
        g_hits_over.push_back({row, kChooseStep, i});
    }
}

// [SECTION] overlays

bool draw_overlay(int w, int h) {
    g_W = static_cast<float>(w);
    g_H = static_cast<float>(h);
    g_hits_over.clear();
    g_tips_over.clear();
    switch (g_ov) {
    case kDriveList: draw_drive_list(); break;
    case kStepChooser: draw_step_chooser(); break;
    case kMessage: draw_message(); break;
    case kPathEntry: draw_path_entry(); break;
    case kProblem: draw_problem(); break;
    case kSettings: draw_settings(); break;
    case kLanguageList:
        draw_settings();
        draw_language_list();
        break;
    case kLicenses: draw_licenses(); break;
    case kHistory: draw_history(); break;
    case kPermissions: draw_perm(); break;
    default:
        if (!g_crash.empty()) draw_crash_banner();
        break;
    }
    if (g_ov == kNone) draw_dialog_notice();
    const bool ring = draw_focus_ring();
    draw_tooltip();
    assert(gfx::push_depth() == 0 && "clips and translations of an overlay are unbalanced");
    return g_ov != kNone || !g_crash.empty() || g_dialog_stage != 0 || ring || g_tip_shown >= 0;
}

// [SECTION] start of a test

void start_test() {
    // Without a selection a start waits only while start-up still picks one (VELM_AUTOSTART
    // comes before the first answer).
    if (running() || (!g_have_sel && !picking())) return;
    // The space and the folder are looked at by the location worker; the start goes on there.
    g_start_pending = true;
    loc_tick();
}

void start_checked(drives::ProbeResult probe) {
    if (running() || !g_have_sel || !S) return;
    const drives::Drive sel = g_sel;
    if (sel.total_bytes != 0 && !space_ok()) {
        raise_problem(kNoSpace, sel.test_dir, "", sel.mount_point);
        return;
    }
    if (sel.test_dir.empty()) {
        raise_problem(kNoWrite, sel.mount_point, "", sel.mount_point);
        return;
    }
    switch (probe) {
    case drives::ProbeResult::ok: break;
    case drives::ProbeResult::read_only: raise_problem(kReadOnly, sel.test_dir, "", sel.mount_point); return;
    case drives::ProbeResult::no_space: raise_problem(kNoSpace, sel.test_dir, "", sel.mount_point); return;
    default: raise_problem(kNoWrite, sel.test_dir, "", sel.mount_point); return;
    }

    bench::Options o;
    o.folder = sel.test_dir;
    long long mib = 0;
    if (const char* v = std::getenv("VELM_SIZE_MIB")) mib = std::atoll(v);
    o.fill = mib <= 0 && S->size_mult == settings::kFillStep;
    o.size_bytes = mib > 0 ? static_cast<uint64_t>(mib) << 20 : o.fill ? planned_test_bytes() : static_cast<uint64_t>(S->size_mult) << 30;
    o.threads = 4;
    o.block_bytes = 4u << 20;
    o.sync_bytes = 0;
    o.duration_s = 0;
    if (S->test_mode == 1) {
        o.duration_s = settings::kDurations[std::clamp(S->dur_sel, 1, 20) - 1];
        if (const char* v = std::getenv("VELM_SECONDS"); v && std::atof(v) > 0) o.duration_s = std::atof(v);
    }

    int64_t t = -1;
    for (const settings::HistoryEntry& e : S->history)
        if (e.folder == sel.test_dir) {
            t = e.time;
            break;
        }
    if (auto it = g_last_end.find(sel.test_dir); it != g_last_end.end()) t = std::max(t, it->second);
    g_prev_gap = t > 0 ? static_cast<int64_t>(std::time(nullptr)) - t : -1;

    g_snap = bench::Snapshot{};
    g_cache = bench::CacheDrop{};
    g_cache_checked = 0;
    reset_gauges();
    for (Gauge& gg : g_gauge) gg.shown = gg.hold = 0;
    g_result_saved = false;
    g_have_last_result = false;
    g_run_sel = sel;

    if (bench::start(o)) {
        g_cancelling = false;
        g_snap.phase = g_last_phase = bench::kPrepare;
        g_run_started_ms = now_ms();
        g_dirty = true;
    }
}

}  // namespace ui
