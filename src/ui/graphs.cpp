// The two speed graphs: their static card, grid, axis labels and cache mark in the base layer,
// and per frame the curves as device-pixel columns plus the hover mark for the live view.

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "i18n.h"
#include "settings.h"
#include "theme.h"
#include "ui_private.h"

namespace ui {

namespace {

float curve_height(const gfx::Rect& plot, double mbps, double top) {
    // The clamp keeps a rate above the scale's top inside the plot.
    return plot.h * std::clamp(scale_frac(mbps, top), 0.0f, 1.0f);
}

// Seconds per phase when the graphs run across time, 0 when they run across the file.
long phase_seconds() {
    // The duration of the run in the snapshot wins. Only when idle does the chosen setting count,
    // where dur_sel starts at 1: the value 1 picks the first entry, and one out of range falls
    // through to 0.
    if (g_snap.duration_s > 0) return static_cast<long>(g_snap.duration_s);
    if (g_snap.phase == bench::kIdle && S && S->test_mode == 1 && S->dur_sel >= 1 &&
        S->dur_sel <= static_cast<int>(std::size(settings::kDurations)))
        return settings::kDurations[S->dur_sel - 1];
    return 0;
}

// 65 gives 1:05 and 3600 gives 1:00:00.
std::string time_label(long s) {
    char b[32];
    if (s >= 3600)
        snprintf(b, sizeof b, "%ld:%02ld:%02ld", s / 3600, s / 60 % 60, s % 60);
    else
        snprintf(b, sizeof b, "%ld:%02ld", s / 60, s % 60);
    return b;
}

}  // namespace

std::vector<AxisTick> axis_ticks() {
    const long d = phase_seconds();
    std::vector<AxisTick> out;
    if (d <= 0) {
        // Without a duration the axis shows five marks, from 0 % to 100 %.
        for (int l = 0; l < 5; ++l) out.push_back({static_cast<float>(l) / 4, iso(std::to_string(25 * l) + " %")});
        return out;
    }
    // Quarters of an odd duration are no round times (a 5 s run read 0:00 0:01 0:02 0:03 0:05):
    // the smallest round step that leaves at most five intervals, ticks at its multiples.
    constexpr long kSteps[] = {1, 2, 5, 10, 15, 20, 30, 60, 120, 300, 600, 900, 1200, 1800, 3600, 7200, 14400};
    // Stays the largest step for durations too long for any step in the table.
    long step = kSteps[std::size(kSteps) - 1];
    for (long st : kSteps)
        if (d / st <= 5) {
            step = st;
            break;
        }
    // 600 s takes steps of 120 and ends on a tick at 10:00. The integer division ignores a
    // remainder: 59 s takes steps of 10, and its last tick, 0:50, lies at about 0.85 of the width.
    for (long t = 0; t <= d; t += step)
        out.push_back({static_cast<float>(static_cast<double>(t) / static_cast<double>(d)), time_label(t)});
    return out;
}

std::vector<std::string> axis_labels() {
    std::vector<std::string> out;
    for (const AxisTick& t : axis_ticks()) out.push_back(t.label);
    return out;
}

gfx::Rect cache_label_box(const gfx::Rect& plot, float x, float text_w) {
    const float w = text_w + 16;
    // The label stands 6 to the right of its line and changes sides if it would cross the plot's
    // edge. In a plot from 100 to 500, a box 100 wide at x 420 would end at 526, so it starts at
    // 314 instead.
    const float left = x + 6 + w > plot.x + plot.w ? x - 6 - w : x + 6;
    // A label too long for either side of its line (long translations) stays inside the plot
    // over the line rather than running out of the card.
    return {std::max(left, plot.x), plot.y + 6, w, 22};
}

// Everything here depends on the gauge's top and on g_cache, which is why update_gauges sets
// g_dirty whenever it changes one of them.
void draw_graph_base(int index) {
    const gfx::Rect& card = L.graph[index];
    const gfx::Rect& plot = L.plot[index];
    const theme::Palette& tc = theme::colors();
    const bool dark = theme::dark();
    panel(card);
    gfx::fill_round_rect({card.x + 14, card.y + 13, 12, 8}, 3, phase_color(index));
    gfx::text({card.x + 32, card.y + 6, card.w - 120, 22}, i18n::T(index == 0 ? "gauge.write" : "gauge.read"), 14,
              tc.text_strong, gfx::Align::Left, true, true);
    gfx::text({card.x + card.w - 116, card.y + 6, 100, 22}, i18n::T("unit.mbps"), 10.5f, tc.text_dim,
              gfx::Align::Right, false, true);
    gfx::fill_rect(plot, dark ? 0x40000000 : 0x10000000);

    const double* ticks = ticks_for(g_gauge[index].top);
    // Ten ticks enclose nine equal intervals, so ticks_for has to supply ten values.
    const float step = plot.h / 9;
    for (int i = 0; i < 10; ++i) {
        const float y = plot.y + plot.h - static_cast<float>(i) * step;
        gfx::line(plot.x, y, plot.x + plot.w, y, i == 0 ? tc.grid_strong : tc.grid, 1);
        // Labels are 18 high. When the lines stand closer than 17, only every second one is
        // labelled, plus the topmost: 0, 2, 4, 6, 8 and 9.
        if (step >= 17 || i % 2 == 0 || i == 9)
            gfx::text({card.x + 2, y - 9, 48, 18}, scale_label(ticks[i]), 10.5f, tc.text_dim, gfx::Align::Right, false,
                      true);
    }
    for (const AxisTick& t : axis_ticks()) {
        const float x = plot.x + plot.w * t.frac;
        // The outer labels are aligned to the plot's edges instead of centred, so they do not
        // stick out. The 0.999 allows for rounding in the last fraction.
        const bool first = t.frac <= 0, last = t.frac >= 0.999f;
        if (!first && !last) gfx::line(x, plot.y, x, plot.y + plot.h, tc.grid, 1);
        const float bx = first ? x : last ? x - 80 : x - 40;
        const gfx::Align a = first ? gfx::Align::Left : last ? gfx::Align::Right : gfx::Align::Center;
        gfx::text({bx, plot.y + plot.h + 4, 80, 18}, t.label, 10.5f, tc.text_dim, a, false, true);
    }

    // The cache mark belongs to the write graph alone.
    if (index != 0 || !g_cache.found) return;
    const float x = plot.x + plot.w * g_cache.at_frac;
    const float bottom = plot.y + plot.h;
    // Dashes of 4 with gaps of 4, the last one cut off at the plot's bottom.
    for (float y = plot.y; y < bottom; y += 8) gfx::line(x, y, x, std::min(y + 4, bottom), tc.warn, 1.5f);
    const std::string label = fmt("graph.cache_full", bytes_text(g_cache.at_bytes));
    const gfx::Rect box = cache_label_box(plot, x, gfx::text_width(label, 12, true));
    gfx::fill_round_rect(box, 11, dark ? 0xE0141A22 : 0xF0FFFFFF);
    gfx::stroke_round_rect(box, 11, tc.warn, 1);
    gfx::text(box, label, 12, tc.warn, gfx::Align::Center, true, true);
}

void curve_fills(int index, const std::vector<bench::Sample>& curve, uint32_t color, std::vector<Area>& areas,
                 std::vector<Fill>& fills) {
    if (curve.empty()) return;
    const gfx::Rect& plot = L.plot[index];
    const double top = g_gauge[index].top;
    // The column width in layout units, not below 0.5: a g_k of 1 gives 1, and 2 gives 0.5.
    const float cw = std::max(0.5f, 1 / g_k);
    const int n = static_cast<int>(plot.w / cw);
    const float last = curve.back().frac;
    const uint32_t glow = theme::with_alpha(color, 0.22f);
    // Moves only forward, as the column positions rise, so the curve is walked once for all
    // columns. This needs samples in order of frac.
    size_t j = 0;
    float prev_y = 0;
    for (int i = 0; i < n; ++i) {
        const float m = (static_cast<float>(i) + 0.5f) / static_cast<float>(n);
        // The curve ends at its last sample, so a running phase leaves the rest of the plot empty.
        if (m > last) break;
        while (j + 1 < curve.size() && curve[j + 1].frac < m) ++j;
        double r = curve[j].mbps;
        if (j + 1 < curve.size()) {
            const bench::Sample &a = curve[j], &b = curve[j + 1];
            if (b.frac > a.frac) r = a.mbps + (b.mbps - a.mbps) * std::clamp((m - a.frac) / (b.frac - a.frac), 0.0f, 1.0f);
        }
        const float y = plot.y + plot.h - curve_height(plot, r, top);
        const float x = plot.x + static_cast<float>(i) * cw;
        areas.push_back({{x, y, cw, plot.y + plot.h - y}, color, plot.y, plot.h});
        // Each column also covers the height between its neighbour's point and its own, or a steep
        // change would tear the line. With prev_y at 100 and y at 60 the line runs from 59 to 101
        // and the glow from 57 to 103. The first column has no neighbour.
        const float lo = i == 0 ? y : std::min(y, prev_y), hi = i == 0 ? y : std::max(y, prev_y);
        fills.push_back({{x, lo - 3, cw, hi - lo + 6}, glow});
        fills.push_back({{x, lo - 1, cw, hi - lo + 2}, color});
        prev_y = y;
    }
}

void graph_live(LiveView& v) {
    // One clip for both graphs, from the left edge of the first plot to the right edge of the
    // second. It takes top and height from the first, so the two must stand side by side at equal
    // height.
    v.clip = {L.plot[0].x, L.plot[0].y, L.plot[1].x + L.plot[1].w - L.plot[0].x, L.plot[0].h};
    curve_fills(0, g_snap.write_curve, phase_color(0), v.areas, v.fills);
    curve_fills(1, g_snap.read_curve, phase_color(1), v.areas, v.fills);

    const int hp = g_hover_plot;
    if (hp < 0 || hp > 1) return;
    const std::vector<bench::Sample>& curve = hp == 0 ? g_snap.write_curve : g_snap.read_curve;
    // No mark beyond the end of the curve, where there is no value to show.
    if (curve.empty() || g_hover_frac > curve.back().frac) return;
    // Picks the last sample before the pointer, or the first one if none lies before it. The
    // values are not interpolated, so the tip shows figures that were really sampled, though the
    // line stands exactly at the pointer.
    const bench::Sample* s = &curve.front();
    for (const bench::Sample& c : curve)
        if (c.frac < g_hover_frac) s = &c;
    const gfx::Rect& plot = L.plot[hp];
    const float x = plot.x + g_hover_frac * plot.w;
    const float h = curve_height(plot, s->mbps, g_gauge[hp].top);
    v.marks.push_back({{x - 0.5f, plot.y, 1, plot.h}, 0x80FFFFFF});
    v.marks.push_back({{x - 3, plot.y + plot.h - h - 3, 6, 6}, 0xFFFFFFFF});
    const std::string tip = clock_text(s->t) + "  ·  " + bytes_text(s->bytes) + "  ·  " +
                            fmt("unit.mbps_v", speed_num(s->mbps));
    // The cache label takes up 6 to 28 below the plot's top, so the tip moves down to 34 when that
    // label is there.
    const float y = plot.y + (hp == 0 && g_cache.found ? 34 : 4);
    TextRun run = make_run(tip, 0, y, 20, 12, 0xFFFFFFFF, gfx::Align::Left, true);
    float w = 0;
    for (float a : run.advances) w += a;
    // Right of the pointer by default, and left of it when text and margin would cross the plot's
    // right edge.
    run.x = x + 10 + w + 12 > plot.x + plot.w ? x - 10 - w : x + 10;
    run.x = std::max(run.x, plot.x + 6);  // as the cache label: never out of the plot on the left
    v.marks.push_back({{run.x - 6, y - 1, w + 12, 22},
                       theme::with_alpha(theme::mix(phase_color(hp), 0xFF000000, 0.55f), 0.92f)});
    v.texts.push_back(std::move(run));
}

// White that fades from the top down to an alpha of 0x06, starting slightly stronger in the light
// theme.
void paint_area_grad(float w, float h) {
    gfx::fill_rect_vgrad({0, 0, w, h}, theme::dark() ? 0x80FFFFFF : 0x90FFFFFF, 0x06FFFFFF);
}

}  // namespace ui
