// The level meters' shared scale, their reset, the cards they and the speed graphs sit on, and
// the per-frame live view the window draws with SDL: meter columns and the progress bar.
// The lit meter numbers, statistics and the curves come with the live meters and graphs.

#include <algorithm>
#include <cmath>

#include "i18n.h"
#include "theme.h"
#include "ui_private.h"

namespace ui {

namespace {

// Ten evenly spaced ticks per scale top; linear between two ticks, roughly logarithmic overall.
constexpr double kTicks[6][10] = {
    {0, 50, 100, 250, 500, 1000, 2500, 5000, 10000, 20000},
    {0, 100, 250, 500, 1000, 2500, 5000, 10000, 25000, 50000},
    {0, 250, 500, 1000, 2500, 5000, 10000, 25000, 50000, 100000},
    {0, 500, 1000, 2500, 5000, 10000, 25000, 50000, 100000, 200000},
    {0, 1000, 2500, 5000, 10000, 25000, 50000, 100000, 250000, 500000},
    {0, 2500, 5000, 10000, 25000, 50000, 100000, 250000, 500000, 1000000},
};

const double* ticks_for(double top) {
    const double limits[5] = {20000, 50000, 100000, 200000, 500000};
    for (int i = 0; i < 5; ++i)
        if (top <= limits[i]) return kTicks[i];
    return kTicks[5];
}

// The inner bar of a meter in its card.
gfx::Rect meter_bar(const gfx::Rect& m) {
    const float gw = std::clamp(0.27f * m.w, 64.0f, 170.0f);
    return {m.x + 30, m.y + 46, gw, m.h - 90};
}

}  // namespace

float scale_frac(double value, double top) {
    if (value <= 0) return 0;
    if (value > top) return static_cast<float>(std::min(1.06, 1 + 0.06 * (value - top) / top));
    const double* k = ticks_for(top);
    for (int i = 0; i < 9; ++i)
        if (value <= k[i + 1]) return static_cast<float>((i + (value - k[i]) / (k[i + 1] - k[i])) / 9);
    return 1;
}

void reset_gauges() {
    constexpr double kSteps[] = {20000, 50000, 100000, 200000, 500000, 1000000};
    for (int i = 0; i < 2; ++i) {
        double s = S ? S->scale_max : 20000;
        if (S && g_have_sel)
            for (const settings::HistoryEntry& e : S->history)
                if (e.folder == g_sel.test_dir) {
                    const double best = i == 0 ? e.write_max : e.read_max;
                    for (double step : kSteps)
                        if (0.95 * s < best && s < 1000000 && step > s) s = step;
                    break;
                }
        g_gauge[i].top = s;
        g_gauge[i].peak = 0;
        g_gauge[i].peak_valid = false;
    }
    g_dirty = true;
}

void draw_gauge_base(int index) {
    const gfx::Rect& card = L.meter[index];
    panel(card);
    gfx::fill_round_rect({card.x + 14, card.y + 13, 12, 8}, 3, index == 0 ? theme::write_color() : theme::read_color());
    gfx::text({card.x + 32, card.y + 6, card.w - 48, 22}, i18n::T(index == 0 ? "gauge.write" : "gauge.read"), 14,
              theme::colors().text_strong, gfx::Align::Left, true, true);
}

void draw_graph_base(int index) { panel(L.graph[index]); }

LiveView live_view() {
    LiveView v;
    for (int i = 0; i < 2; ++i) {
        MeterLive m;
        m.bar = meter_bar(L.meter[i]);
        m.pitch = m.bar.h / 45;
        m.cell_h = 0.72f * m.pitch;
        const Gauge& g = g_gauge[i];
        m.level = std::clamp(scale_frac(g.shown, g.top), 0.0f, 1.0f) * 45;
        m.hold = g.hold > 0 ? std::min(static_cast<int>(scale_frac(g.hold, g.top) * 45), 44) : -1;
        m.color = i == 0 ? theme::write_color() : theme::read_color();
        m.color_hi = i == 0 ? theme::write_color_hi() : theme::read_color_hi();
        v.meters.push_back(m);
    }
    v.clip = {L.plot[0].x, L.plot[0].y, L.plot[1].x + L.plot[1].w - L.plot[0].x, L.plot[0].h};
    const double tf = g_snap.total_frac;
    const gfx::Rect& st = L.status;
    if (tf > 0) {
        const float w = tf >= 1 ? 260 : std::max(2.0f, static_cast<float>(260 * tf));
        const bool reading = g_snap.phase == bench::kRead || g_snap.phase == bench::kDone;
        v.marks.push_back({{st.x + 300, st.y + 11, w, 8}, reading ? theme::read_color() : theme::write_color()});
    }
    if (g_snap.phase != bench::kIdle) {
        const std::string text = std::to_string(static_cast<int>(100 * tf + 0.5)) + " %   " + clock_text(g_snap.elapsed_s);
        v.texts.push_back(make_run(text, st.x + 574, st.y + 6, 18, 12, theme::colors().text, gfx::Align::Left, false));
    }
    return v;
}

void paint_cell(float w, float h) { gfx::fill_round_rect({0, 0, w, h}, std::min(h / 3, 2.5f), 0xFFFFFFFF); }

void paint_glow(float w, float h) { gfx::fill_ellipse_radial(w / 2, h / 2, w / 2, h / 2, 0x90FFFFFF, 0x00FFFFFF); }

void paint_glyph(const std::string& glyph, float size, float advance, float height, bool bold) {
    gfx::text({0, 0, advance + 4, height}, glyph, size, 0xFFFFFFFF, gfx::Align::Left, bold, true);
}

}  // namespace ui
