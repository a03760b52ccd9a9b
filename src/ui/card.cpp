// The result card: one test's figures, findings and both speed graphs on one picture that can be
// shared, painted through the drawing layer like the window, in the window's theme and language.

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "bench_io.h"
#include "i18n.h"
#include "logger.h"
#include "paths.h"
#include "platform.h"
#include "settings.h"
#include "theme.h"
#include "ui_private.h"

namespace ui {

namespace {

const theme::Palette& P() { return theme::colors(); }

// Must stay in rising order, since top_for() takes the first entry that fits.
constexpr double kTops[] = {20000, 50000, 100000, 200000, 500000, 1000000};

// The smallest scale top that holds the curve, as the meters would step up to it.
double top_for(const std::vector<float>& curve, float peak) {
    // Starts from the peak because the stored curve may not contain the highest value reached.
    double best = peak;
    for (float v : curve) best = std::max(best, static_cast<double>(v));
    // Keeps five percent free above the curve: 18000 fits under 20000, while 19500 goes to 50000.
    // Beyond the last step the top stays at 1000000 and graph_box() holds the curve to the plot's
    // upper edge.
    for (double t : kTops)
        if (best <= 0.95 * t) return t;
    return kTops[5];
}

// r's part at (x, y, w, h) from its top-left, the other way round in a right-to-left language.
gfx::Rect part(const gfx::Rect& r, float x, float y, float w, float h) {
    return mirror(gfx::Rect{r.x + x, r.y + y, w, h}, r.x, r.x + r.w);
}

// Index 0 stands for write and anything else for read when the title is picked. Texts are placed
// through part() and aligned with the mirrored start, so position and alignment turn round
// together.
void phase_box(const gfx::Rect& r, int index, double avg, double low, double high) {
    panel(r);
    const uint32_t c = phase_color(index);
    const gfx::Align start = mirror(gfx::Align::Left);
    gfx::fill_round_rect(part(r, 16, 19, 12, 8), 3, c);
    gfx::text(part(r, 34, 12, r.w - 50, 22), i18n::T(index == 0 ? "gauge.write" : "gauge.read"), 15, P().text_strong,
              start, true, true);
    gfx::text(part(r, 16, 38, r.w - 32, 44), iso(fmt("unit.mbps_v", speed_num(avg))), 32, c, start, true, true);
    const std::string lh = std::string(i18n::T("stat.min")) + " " + iso(speed_num(low)) + "   " + i18n::T("stat.max") +
                           " " + iso(speed_num(high));
    gfx::text(part(r, 16, 84, r.w - 32, 20), lh, 12, P().text_dim, start, false, true);
}

void graph_box(const gfx::Rect& r, int index, const std::vector<float>& curve, float peak, int seconds) {
    panel(r);
    gfx::text(part(r, 16, 6, r.w - 90, 22), i18n::T(index == 0 ? "gauge.write" : "gauge.read"), 12, P().text_strong,
              mirror(gfx::Align::Left), true, true);
    gfx::text(part(r, r.w - 86, 6, 70, 22), i18n::T("unit.mbps"), 10.5f, P().text_dim, mirror(gfx::Align::Right), false,
              true);
    // Leaves 52 on the left for the scale labels, 32 on top for the title, 26 below for the time
    // labels and 16 on the right. It is built from r directly and not through part(), so time runs
    // from left to right in every language.
    const gfx::Rect plot{r.x + 52, r.y + 32, r.w - 68, r.h - 58};
    gfx::fill_rect(plot, theme::dark() ? 0x40000000 : 0x10000000);
    const double top = top_for(curve, peak);
    const double* ticks = ticks_for(top);
    // Draws lines at i = 0, 3, 6 and 9, which is at none, one third, two thirds and all of the
    // height. ticks therefore has to hold at least ten values.
    for (int i = 0; i < 10; i += 3) {
        const float y = plot.y + plot.h - plot.h * static_cast<float>(i) / 9;
        gfx::line(plot.x, y, plot.x + plot.w, y, i == 0 ? P().grid_strong : P().grid, 1);
        gfx::text({r.x + 2, y - 9, 44, 18}, scale_label(ticks[i]), 10, P().text_dim, gfx::Align::Right, false, true);
    }
    for (int l = 0; l < 3; ++l) {
        const float x = plot.x + plot.w * static_cast<float>(l) / 2;
        // A run of 90 seconds is labelled at 0, 45 and 90. Without a duration above zero the
        // labels are 0, 50 and 100 percent. The outer two boxes are aligned inwards so that they
        // stay within the plot's width.
        const std::string label = seconds > 0 ? clock_text(seconds * l / 2.0) : iso(std::to_string(50 * l) + " %");
        const gfx::Align a = l == 0 ? gfx::Align::Left : l == 2 ? gfx::Align::Right : gfx::Align::Center;
        gfx::text({l == 0 ? x : l == 2 ? x - 80 : x - 40, plot.y + plot.h + 4, 80, 16}, label, 10, P().text_dim, a, false,
                  true);
    }
    // An empty curve leaves the grid and labels standing. The code below can then count on at
    // least one point.
    if (curve.empty()) return;
    // Points at the middle of their steps, as they were taken, with the ends held to the edges.
    std::vector<float> pts;
    // Divides by the full number of points and not by the curve's own size, so a run with half the
    // points ends near the middle instead of being stretched over the whole width.
    const float n = static_cast<float>(settings::kCurvePoints);
    for (size_t k = 0; k < curve.size(); ++k) {
        const float x = plot.x + plot.w * (k == 0 ? 0 : (static_cast<float>(k) + 0.5f) / n);
        pts.push_back(x);
        pts.push_back(plot.y + plot.h - plot.h * std::clamp(scale_frac(curve[k], top), 0.0f, 1.0f));
    }
    // Only a complete curve is drawn on to the right edge. After the x is added, the second value
    // from the end is the last y: with x0, y0, x1, y1, x it is y1, so the line ends level.
    if (curve.size() == settings::kCurvePoints) {
        pts.push_back(plot.x + plot.w);
        pts.push_back(pts[pts.size() - 2]);
    }
    const uint32_t c = phase_color(index);
    const int count = static_cast<int>(pts.size() / 2);
    // The fill goes first so that the line lies on top of it.
    gfx::fill_under(pts.data(), count, plot.y + plot.h, theme::with_alpha(c, 0.45f), theme::with_alpha(c, 0.03f));
    gfx::polyline(pts.data(), count, c, 2);
}

}  // namespace

// Names a capacity only when some bytes were kept and fewer than the drive reports. With kept at
// 0, or not below reported, it falls back to the number of bad blocks. No bad blocks gives an
// empty string.
std::string verdict_text(uint64_t bad, uint64_t kept, uint64_t reported) {
    if (bad == 0) return std::string();
    if (kept != 0 && kept < reported)
        return fmt("result.capacity", bytes_text(static_cast<double>(kept)), bytes_text(static_cast<double>(reported)));
    return fmt("result.loses", std::to_string(bad));
}

// The order is a contract: the verdict is always first, and the whole-drive note, if there is one,
// is second. result_summary() and paint_card() pick lines by these positions. The list is never
// empty.
std::vector<std::string> findings(const settings::HistoryEntry& e) {
    std::vector<std::string> out;
    out.push_back(e.bad_blocks > 0 ? verdict_text(static_cast<uint64_t>(e.bad_blocks), e.kept_bytes, e.drive_bytes)
                                   : std::string(i18n::T("result.verified")));
    if (e.whole_drive) out.push_back(i18n::T("result.whole"));
    if (!e.direct_io) out.push_back(i18n::T("result.cached"));
    if (e.read_cached) out.push_back(i18n::T("result.read_cached"));
    if (e.cache_drop)
        out.push_back(
            fmt("result.cache_full", bytes_text(e.cache_at_bytes), speed_num(e.cache_before), speed_num(e.cache_after)));
    return out;
}

std::string result_summary(const settings::HistoryEntry& e) {
    auto rates = [](const char* phase, double avg, double low, double high) {
        return std::string(i18n::T(phase)) + ": " + fmt("unit.mbps_v", speed_num(avg)) + " (" + i18n::T("stat.min") +
               " " + speed_num(low) + ", " + i18n::T("stat.max") + " " + speed_num(high) + ")\n";
    };
    std::string out = std::string("Velmora ") + kVersion + " — " + date_text(e.time) + "\n";
    // What wrong pages mean comes before any rate.
    const std::vector<std::string> found = findings(e);
    if (e.bad_blocks > 0) out += found[0] + "\n";
    out += std::string(i18n::T("hist.drive")) + ": " + e.drive + "\n";
    if (!e.folder.empty()) out += e.folder + "\n";
    out += std::string(i18n::T("hist.size")) + ": " + size_cell(e, " / ") + "\n";
    out += rates("gauge.write", e.write_avg, e.write_low, e.write_max);
    out += rates("gauge.read", e.read_avg, e.read_low, e.read_max);
    // Starts at 1 when the verdict already stands at the top, so that it isn't repeated. Otherwise
    // the good verdict comes here, ahead of the other notes.
    for (size_t i = e.bad_blocks > 0 ? 1 : 0; i < found.size(); ++i) out += found[i] + "\n";
    return out;
}

// Paints in card units, kCardW by kCardH, into whatever context the drawing layer has at that
// moment. Scaling is left to the caller, as card_surface() does.
void paint_card(const settings::HistoryEntry& e) {
    const float W = kCardW, H = kCardH;
    const gfx::Rect all{0, 0, W, H};
    const gfx::Align start = mirror(gfx::Align::Left), end = mirror(gfx::Align::Right);
    gfx::fill_rect_vgrad(all, P().bg_top, P().bg_bottom);

    // The header reads from the right in a right-to-left language, the name and logo first.
    const gfx::Rect logo = part(all, 20, 14, 40, 40);
    gfx::push_translate(logo.x, logo.y, 1);
    paint_logo(40);
    gfx::pop_translate();
    gfx::text(part(all, 72, 12, 300, 24), "Velmora", 20, P().text_strong, start, true, true);
    gfx::text(part(all, 72, 36, 300, 18), fmt("about.version", kVersion, kBuild), 11, P().text_dim, start, false, true);
    gfx::text(part(all, W - 320, 12, 300, 24), iso(date_text(e.time)), 14, P().text, end, false, true);
    gfx::text(part(all, W - 320, 36, 300, 18), iso(size_cell(e, " · ")), 12, P().text_dim, end, false, true);

    const gfx::Rect where{20, 70, W - 40, 58};
    panel(where);
    gfx::text(part(where, 16, 6, where.w - 32, 24), iso(e.drive), 15, P().text_strong, start, true, true);
    gfx::text(part(where, 16, 30, where.w - 32, 20), iso(e.folder), 12, P().text_dim, start, false, true);

    // The phases and graphs keep their places, write on the left, as the window's meters do.
    const float half = (W - 56) / 2;
    phase_box({20, 140, half, 112}, 0, e.write_avg, e.write_low, e.write_max);
    phase_box({36 + half, 140, half, 112}, 1, e.read_avg, e.read_low, e.read_max);

    float y = 262;
    const std::vector<std::string> lines = findings(e);
    for (size_t i = 0; i < lines.size(); ++i) {
        // Checks the flag as well as the position, because without a whole-drive note the second
        // line is already a warning.
        const bool whole = i == 1 && e.whole_drive;  // a finding, not a warning
        const uint32_t color = whole ? P().text : i > 0 ? P().warn : e.bad_blocks > 0 ? P().bad : P().ok;
        y += 2 + gfx::text_wrapped({24, y, W - 48, 40}, lines[i], 13, color, gfx::Align::Left);
    }

    // The graphs get the height that the findings leave over, so more or longer findings make them
    // shorter while the bottom margin stays at 16.
    const float gy = y + 12;
    graph_box({20, gy, half, H - gy - 16}, 0, e.write_curve, e.write_max, e.duration_s);
    graph_box({36 + half, gy, half, H - gy - 16}, 1, e.read_curve, e.read_max, e.duration_s);
}

namespace {

// The caller owns the surface and must destroy it. cairo reports a failed creation through the
// surface's status and not as null, so the error comes out when the PNG is written.
cairo_surface_t* card_surface(const settings::HistoryEntry& e) {
    const int w = static_cast<int>(kCardW * kCardScale), h = static_cast<int>(kCardH * kCardScale);
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
    cairo_t* cr = cairo_create(surface);
    cairo_scale(cr, kCardScale, kCardScale);
    gfx::set_context(cr);
    paint_card(e);
    // Takes the context away from the drawing layer before it is destroyed, so no stale pointer is
    // left. The previous context isn't restored, so this must not run in the middle of painting
    // something else.
    gfx::set_context(nullptr);
    cairo_destroy(cr);
    return surface;
}

// cairo calls this repeatedly with pieces of the PNG. Appending by length matters because the data
// contains zero bytes.
cairo_status_t append_bytes(void* out, const unsigned char* data, unsigned int length) {
    static_cast<std::string*>(out)->append(reinterpret_cast<const char*>(data), length);
    return CAIRO_STATUS_SUCCESS;
}

}  // namespace

void card_written(const std::string& path, bool ok, int err, bool late) {
    if (late) {  // the failure was shown when the drive did not answer in time
        logger::info("Ergebnisbild " + path + (ok ? " verspaetet gespeichert" : " nicht gespeichert"));
        return;
    }
    // The dialog shows the display form of the path, while the log keeps the path as it was used.
    const std::string p = paths::display(path);
    if (ok)
        open_message(i18n::T("panel.result"), fmt("card.saved", p), false);
    else
        open_message(i18n::T("err.title"),
                     fmt("card.save_failed", p) + (err ? "\n\n" + bench_io::errtext("fopen", err) : std::string()),
                     false);
    logger::info("Ergebnisbild gespeichert: " + path + (ok ? "" : " (FEHLER)"));
}

// The file is written by a location worker, like the history export: a share that stopped
// answering must not freeze the window.
void save_card_to(const std::string& path) {
    std::string png;
    // The picture is encoded in memory here, before any file is touched. A failure at this point
    // has no errno, so 0 is passed and card_written() adds no reason. g_card_entry must have been
    // filled by take_card_entry() before.
    if (!card_png(g_card_entry, &png)) {
        card_written(path, false, 0, false);
        return;
    }
    export_file(kLocCard, path, std::move(png));
}

std::string card_file_name(const settings::HistoryEntry& e) {
    char name[64];
    const std::time_t t = static_cast<std::time_t>(e.time);
    std::tm local{};
    localtime_r(&t, &local);
    // The name uses local time to the minute, so 09:15 ends in "-0915.png" and two tests in the
    // same minute share a name. With a four-digit year it has 27 characters; a longer pattern must
    // still fit the buffer, since strftime leaves its content undefined when it doesn't.
    std::strftime(name, sizeof name, "Velmora-%Y-%m-%d-%H%M.png", &local);
    return name;
}

// Replaces the content of png and doesn't add to it. On false it may hold part of a picture and
// should not be used.
bool card_png(const settings::HistoryEntry& e, std::string* png) {
    cairo_surface_t* surface = card_surface(e);
    png->clear();
    const bool ok = cairo_surface_write_to_png_stream(surface, append_bytes, png) == CAIRO_STATUS_SUCCESS;
    cairo_surface_destroy(surface);
    return ok;
}

namespace {

// The card of history row `index`, or of the last run for -1; false when there is none.
bool take_card_entry(int index) {
    // A negative index asks for the last run, any other for a history row. With three rows, index
    // 3 is refused, and g_card_entry keeps its earlier content.
    if (index < 0 ? !g_have_last_result : !S || index >= static_cast<int>(S->history.size())) return false;
    // Takes a copy, so the card stays the same while the save dialog is open, even if the history
    // changes or another test ends.
    g_card_entry = index < 0 ? g_last_result : S->history[static_cast<size_t>(index)];
    return true;
}

}  // namespace

void start_card_save(int index) {
    // The pending check has to come first: take_card_entry() would otherwise replace the entry
    // that an open dialog is about to save.
    if (dialog_pending() || !take_card_entry(index)) return;
    // Automated runs name the file; the next dialog answer is then that path.
    if (const char* forced = std::getenv("VELM_SAVE_TO"); forced && *forced)
        platform::setForcedDialogResult(std::string(forced));
    else
        platform::startSaveDialog(i18n::T("card.save"), {{i18n::T("card.filter"), {"*.png"}}}, paths::home_dir(),
                                  card_file_name(g_card_entry));
    // Set for the forced path too, so both ways end in poll_card_save(), which collects the answer
    // later.
    dialog_started(&g_card_save_pending);
}

void save_card_home(int index) {
    if (take_card_entry(index)) save_card_to(paths::home_dir() + "/" + card_file_name(g_card_entry));
}

void poll_card_save() {
    if (!g_card_save_pending) return;
    // The default path is built from the same entry as the name offered in the dialog. An empty
    // answer saves nothing.
    const std::string path =
        save_answer(&g_card_save_pending, paths::home_dir() + "/" + card_file_name(g_card_entry));
    if (!path.empty()) save_card_to(path);
}

void copy_result() {
    if (!g_have_last_result) return;
    clipboard_set(result_summary(g_last_result));
    open_message(i18n::T("panel.result"), i18n::T("result.copied"), false);
}

// Writes the file in the calling thread, unlike save_card_to(), so it returns only when the
// outcome is known. err may be null and is left untouched on success.
bool write_card_png(const settings::HistoryEntry& e, const std::string& path, std::string* err) {
    cairo_surface_t* surface = card_surface(e);
    const cairo_status_t st = cairo_surface_write_to_png(surface, path.c_str());
    cairo_surface_destroy(surface);
    if (st == CAIRO_STATUS_SUCCESS) return true;
    if (err) {
        // cairo names no errno; the one it left behind is the file system's reason.
        const int code = errno;
        *err = std::string("cairo_surface_write_to_png: ") + cairo_status_to_string(st) +
               (st == CAIRO_STATUS_WRITE_ERROR && code ? std::string(" (") + strerror(code) + ", errno " +
                                                             std::to_string(code) + ")"
                                                       : std::string());
    }
    return false;
}

}  // namespace ui
