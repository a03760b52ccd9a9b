// The level meters' shared scale, their reset, their base-layer cards and the per-frame live view
// the window draws with SDL: meter columns, numbers, statistics, byte counters and progress.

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

}  // namespace

// Picks the kTicks row whose last tick is the smallest one not below top: 60000 gets the row
// ending at 100000, and everything above 500000 gets the last row. The pointer leads to ten static
// values, so indexes 0 to 9 are valid.
const double* ticks_for(double top) {
    const double limits[5] = {20000, 50000, 100000, 200000, 500000};
    for (int i = 0; i < 5; ++i)
        if (top <= limits[i]) return kTicks[i];
    return kTicks[5];
}

// Gives each of the nine gaps between ticks an equal ninth of the height. With top 20000, a value
// of 750 lies halfway between ticks 4 and 5 (500 and 1000), so the result is 4.5 / 9 = 0.5. Values
// over top give slightly more than 1, reaching the cap of 1.06 at twice top, so callers that need
// a true fraction must clamp.
float scale_frac(double value, double top) {
    if (value <= 0) return 0;
    if (value > top) return static_cast<float>(std::min(1.06, 1 + 0.06 * (value - top) / top));
    const double* k = ticks_for(top);
    for (int i = 0; i < 9; ++i)
        if (value <= k[i + 1]) return static_cast<float>((i + (value - k[i]) / (k[i + 1] - k[i])) / 9);
    // Reached, for instance, with a top above 1000000: a value can then pass the last tick without
    // exceeding top.
    return 1;
}

// Reads g_sel, so select_now stores the new selection before calling this. Clearing peak_valid
// makes meter_live show a dash instead of a number until it is set again.
void reset_gauges() {
    constexpr double kSteps[] = {20000, 50000, 100000, 200000, 500000, 1000000};
    for (int i = 0; i < 2; ++i) {
        double s = S ? S->scale_max : 20000;
        if (S && g_have_sel)
            for (const settings::HistoryEntry& e : S->history)
                if (e.folder == g_sel.test_dir) {
                    const double best = i == 0 ? e.write_max : e.read_max;
                    // The steps rise, so one pass is enough: from 20000 with a best of 48000,
                    // 19000 < 48000 moves to 50000, 47500 < 48000 moves on to 100000, and 95000
                    // ends it. The configured top is a lower bound.
                    for (double step : kSteps)
                        if (0.95 * s < best && s < 1000000 && step > s) s = step;
                    // The first history entry for the folder decides; later ones are not looked
                    // at.
                    break;
                }
        g_gauge[i].top = s;
        g_gauge[i].peak = 0;
        g_gauge[i].peak_valid = false;
    }
    g_dirty = true;
}

// draw_gauge_base and meter_live both take their positions from here, which keeps live values on
// top of the fixed drawing. Well and statistics end at the same height, 36 above the card's
// bottom, and the outer margins are 22 on both sides. A card 600 wide and 400 high gets a bar 162
// wide and a panel of 308 by about 117.
MeterGeom mgeom(int index) {
    const gfx::Rect& c = L.meter[index];
    MeterGeom g;
    const float gw = std::clamp(0.27f * c.w, 64.0f, 170.0f);
    g.well = {c.x + 22, c.y + 38, gw + 16, c.h - 74};
    g.bar = {c.x + 30, c.y + 46, gw, c.h - 90};
    g.pitch = g.bar.h / kCells;
    g.cell_h = 0.72f * g.pitch;
    const float x0 = c.x + gw + 108, a = c.w - gw - 130;
    const float r = std::min(0.4f * a, 0.36f * (c.h - 74));
    g.panel = {x0, c.y + 38, a, r};
    g.stats = {x0, c.y + r + 50, a, c.h - r - 86};
    return g;
}

// Cell 0 is the lowest, while y grows downwards. Half of the gap goes above the cell and half
// below, so cell borders fall on whole multiples of the pitch, where the ticks are drawn.
gfx::Rect cell_rect(const MeterGeom& g, int k) {
    return {g.bar.x, g.bar.y + g.bar.h - static_cast<float>(k + 1) * g.pitch + (g.pitch - g.cell_h) / 2, g.bar.w,
            g.cell_h};
}

// The precision falls as the rate grows: two decimals below 10, one from 10, none from 100.
// Negative rates are shown as zero.
std::string rate_num(double v) { return v <= 0 ? num(0, 2) : num(v, v >= 100 ? 0 : v >= 10 ? 1 : 2); }

// Index 0 is the write meter and 1 the read meter, here and in the other functions that take an
// index.
uint32_t phase_color(int index) { return index == 0 ? theme::write_color() : theme::read_color(); }

// A finished phase supplies its own figures; before that they are worked out from the curve. The
// average is the last sample's byte count over its time, so 3e9 bytes at 2 s give 1500, not a mean
// of the sample rates.
PhaseFigures phase_figures(const bench::PhaseStats& st, const std::vector<bench::Sample>& curve) {
    if (st.ok) return {true, st.low_mbps, st.avg_mbps, st.peak_mbps};
    PhaseFigures f;
    int n = 0;
    for (const bench::Sample& s : curve) {
        // Early samples are kept out of low and high, but their bytes and time still count in the
        // average.
        if (s.t < 0.3f) continue;
        f.low = n == 0 ? s.mbps : std::min<double>(f.low, s.mbps);
        f.high = n == 0 ? s.mbps : std::max<double>(f.high, s.mbps);
        ++n;
    }
    // The count is tested first because back() on an empty curve is undefined.
    if (n < 2 || curve.back().t <= 0) return {};
    f.avg = curve.back().bytes / 1e6 / curve.back().t;
    f.ok = true;
    return f;
}

namespace {

uint32_t gauge_color_hi(int i) { return i == 0 ? theme::write_color_hi() : theme::read_color_hi(); }

// The dark well and value panel keep their colours in both themes; only shadows, outlines and
// tracks follow it.
void dark_box(const gfx::Rect& r, float radius, const gfx::Rect& shadow, float shadow_radius, uint32_t shadow_dark,
              uint32_t shadow_light, uint32_t bottom) {
    const bool dark = theme::dark();
    gfx::fill_round_rect(shadow, shadow_radius, dark ? shadow_dark : shadow_light);
    gfx::fill_round_rect_vgrad(r, 0xFF05070A, bottom, radius);
    gfx::stroke_round_rect(r, radius, dark ? 0xFF2A3342 : 0xFF8A94A2, 1);
}

constexpr const char* kStat[3] = {"stat.min", "stat.avg", "stat.max"};

}  // namespace

// The tick labels depend on the meter's top, so this layer has to be drawn again when the top
// changes.
void draw_gauge_base(int index) {
    const gfx::Rect& card = L.meter[index];
    const theme::Palette& tc = theme::colors();
    const uint32_t c = phase_color(index), c_hi = gauge_color_hi(index);
    const MeterGeom g = mgeom(index);
    panel(card);
    gfx::fill_round_rect({card.x + 14, card.y + 13, 12, 8}, 3, c);
    gfx::text({card.x + 32, card.y + 6, card.w - 48, 22}, i18n::T(index == 0 ? "gauge.write" : "gauge.read"), 14,
              tc.text_strong, gfx::Align::Left, true, true);

    const gfx::Rect& w = g.well;
    dark_box(w, 8, {w.x - 1, w.y + 2, w.w + 2, w.h + 1}, 9, 0x60000000, 0x30000000, 0xFF121821);
    gfx::line(w.x + 8, w.y + w.h - 1, w.x + w.w - 8, w.y + w.h - 1, 0x30FFFFFF, 1);
    for (int k = 0; k < kCells; ++k)
        gfx::fill_round_rect(cell_rect(g, k), 2,
                             theme::mix(theme::mix(c, c_hi, static_cast<float>(k) / (kCells - 1)), 0xFF0A0D12, 0.84f));

    const double* ticks = ticks_for(g_gauge[index].top);
    const float sx = w.x + w.w;
    for (int j = 0; j < 10; ++j) {
        // Ticks stand five cells apart, so the tenth is 45 pitches above the bar's foot. It meets
        // the top of the bar, and the levels match the labels, only while kCells is 45.
        const float y = g.bar.y + g.bar.h - 5.0f * static_cast<float>(j) * g.pitch;
        gfx::line(sx + 4, y, sx + 12, y, tc.text_dim, 1.2f);
        // The last tick has no smaller marks, as they would lie above the bar.
        if (j < 9)
            for (int m = 1; m <= 4; ++m)
                gfx::line(sx + 4, y - static_cast<float>(m) * g.pitch, sx + 8, y - static_cast<float>(m) * g.pitch,
                          theme::with_alpha(tc.text_dim, 0.5f * static_cast<float>(tc.text_dim >> 24) / 255), 1);
        gfx::text({sx + 16, y - 9, 52, 18}, scale_label(ticks[j]), 10.5f, j == 9 ? tc.text : tc.text_dim,
                  gfx::Align::Left, j == 9, true);
    }

    const gfx::Rect& p = g.panel;
    dark_box(p, 12, {p.x, p.y + 2, p.w, p.h}, 12, 0x50000000, 0x28000000, 0xFF111720);
    gfx::fill_ellipse_radial(p.x + 0.5f * p.w, p.y + 0.55f * p.h, 0.45f * p.w, 0.6f * p.h, theme::with_alpha(c, 0.12f),
                             theme::with_alpha(c, 0));
    gfx::text({p.x, p.y + p.h - 26, p.w, 20}, i18n::T("unit.mbps"), 12, 0xFF8D99A8, gfx::Align::Center, false, true);

    const gfx::Rect& st = g.stats;
    for (int i = 0; i < 3; ++i) {
        // meter_live repeats this row height and the offset of 22 for the track; change them
        // together or the values leave their tracks.
        const float y = st.y + static_cast<float>(i) * std::min(st.h / 3, 64.0f);
        gfx::text(mirror(gfx::Rect{st.x, y, 0.55f * st.w, 20}, st.x, st.x + st.w), i18n::T(kStat[i]), 12, tc.text_dim,
                  mirror(gfx::Align::Left), false, true);
        gfx::fill_round_rect({st.x, y + 22, st.w, 5}, 2.5f, theme::dark() ? tc.track : 0xFFD3DAE3);
    }
    gfx::text({card.x + 14, card.y + card.h - 28, card.w - 28, 22}, i18n::T(index == 0 ? "data.written" : "data.read"),
              12, tc.text_dim, mirror(gfx::Align::Left), false, true);
}

namespace {

// Draws nothing itself: it appends the meter, its texts and its statistic bars to v.
void meter_live(int i, LiveView& v) {
    const theme::Palette& tc = theme::colors();
    const MeterGeom g = mgeom(i);
    const Gauge& ga = g_gauge[i];
    const uint32_t c = phase_color(i), c_hi = gauge_color_hi(i);
    MeterLive m;
    m.bar = g.bar;
    m.cells = kCells;
    m.pitch = g.pitch;
    m.cell_h = g.cell_h;
    // Measured in cells and may be fractional: a fraction of 0.5 lights half of kCells. The clamp
    // removes the overshoot scale_frac allows.
    m.level = std::clamp(scale_frac(ga.shown, ga.top), 0.0f, 1.0f) * kCells;
    // A cell index, with -1 for no hold mark. The minimum keeps a hold at or above top on the
    // highest cell.
    m.hold = ga.hold > 0 ? std::min(static_cast<int>(scale_frac(ga.hold, ga.top) * kCells), kCells - 1) : -1;
    m.color = c;
    m.color_hi = c_hi;
    v.meters.push_back(m);

    const bench::PhaseStats& ps = i == 0 ? g_snap.write : g_snap.read;
    const bool writing = g_snap.phase == bench::kWrite;
    const PhaseFigures f = phase_figures(ps, i == 0 ? g_snap.write_curve : g_snap.read_curve);
    std::string big = "—";
    if (ga.peak_valid) {
        // The final average replaces the moving number once the phase has its figures, except for
        // the write meter while the phase is still writing.
        if (ps.ok && !(i == 0 && writing))
            big = rate_num(ps.avg_mbps);
        else if (g_snap.phase == bench::kCancelled || g_snap.phase == bench::kFailed)
            // The sinking meter would end at a zero the drive never wrote: what it did write.
            big = f.ok ? rate_num(f.avg) : "—";
        else
            big = rate_num(ga.shown);
    }
    const gfx::Rect& p = g.panel;
    float size = std::clamp(0.42f * p.h, 16.0f, 64.0f);
    const float bw = gfx::text_width(big, size, true);
    // Shrinks in proportion to the excess width: a text measuring 400 in a panel 308 wide is
    // scaled by 271 / 400, about 0.68. The result may fall below the minimum of 16.
    if (bw > 0.88f * p.w) size *= 0.88f * p.w / bw;
    v.texts.push_back(
        make_run(big, p.x + 0.5f * p.w, p.y + 0.42f * p.h - 0.75f * size, 1.5f * size, size, 0xFFFFFFFF, gfx::Align::Center, true));

    const double vals[3] = {f.low, f.avg, f.high};
    const gfx::Rect& st = g.stats;
    for (int r = 0; r < 3; ++r) {
        const float y = st.y + static_cast<float>(r) * std::min(st.h / 3, 64.0f);
        const std::string t = f.ok ? rate_num(vals[r]) + " " + i18n::T("unit.mbps") : "—";
        v.texts.push_back(make_run(t, mirror_x(st.x + st.w, st.x, st.x + st.w), y, 20, 12,
                                   r == 1 ? tc.text_strong : tc.text, mirror(gfx::Align::Right), r == 1));
        // The bar is at least as wide as it is high, so a tiny rate stays visible. Its position
        // uses the meter's own scale, so equal heights and lengths mean equal rates.
        if (f.ok)
            v.marks.push_back({{st.x, y + 22, std::max(5.0f, std::clamp(scale_frac(vals[r], ga.top), 0.0f, 1.0f) * st.w), 5},
                               theme::mix(c, c_hi, 0.5f * static_cast<float>(r))});
    }
}

}  // namespace

LiveView live_view() {
    LiveView v;
    for (int i = 0; i < 2; ++i) meter_live(i, v);
    for (int i = 0; i < 2; ++i) {
        const gfx::Rect& card = L.meter[i];
        const uint64_t b = i == 0 ? g_snap.written_bytes : g_snap.read_bytes;
        // Starts 6 after the label drawn by draw_gauge_base, so the inset of 14, the text size 12
        // and the label keys must match there.
        const float x = card.x + 14 + gfx::text_width(i18n::T(i == 0 ? "data.written" : "data.read"), 12, false) + 6;
        v.texts.push_back(make_run(b ? bytes_text(static_cast<double>(b)) : "—", mirror_x(x, card.x, card.x + card.w),
                                   card.y + card.h - 28, 22, 12,
                                   theme::fixed(i == 0 ? theme::kWriteText : theme::kReadText), mirror(gfx::Align::Left),
                                   true));
    }
    graph_live(v);
    const double tf = g_snap.total_frac;
    const gfx::Rect& st = L.status;
    if (tf > 0) {
        // A full bar is 260 wide: 0.5 gives 130, the smallest progress still shows 2, and
        // fractions above 1 do not overrun.
        const float w = tf >= 1 ? 260 : std::max(2.0f, static_cast<float>(260 * tf));
        const bool reading = g_snap.phase == bench::kRead || g_snap.phase == bench::kDone;
        v.marks.push_back({{st.x + 300, st.y + 11, w, 8}, reading ? theme::read_color() : theme::write_color()});
    }
    if (g_snap.phase != bench::kIdle) {
        // Adding 0.5 before the cast rounds to the nearest percent, so 0.456 reads 46 and 0.995
        // already reads 100.
        const std::string text = std::to_string(static_cast<int>(100 * tf + 0.5)) + " %   " + clock_text(g_snap.elapsed_s);
        v.texts.push_back(make_run(text, st.x + 574, st.y + 6, 18, 12, theme::colors().text, gfx::Align::Left, false));
    }
    return v;
}

void paint_cell(float w, float h) { gfx::fill_round_rect({0, 0, w, h}, std::min(h / 3, 2.5f), 0xFFFFFFFF); }

// Both ends of the gradient are white and only the alpha falls to zero, so the rim fades without
// darkening.
void paint_glow(float w, float h) { gfx::fill_ellipse_radial(w / 2, h / 2, w / 2, h / 2, 0x90FFFFFF, 0x00FFFFFF); }

// The box is 4 wider than the advance, leaving room for strokes that reach past it.
void paint_glyph(const std::string& glyph, float size, float advance, float height, bool bold) {
    gfx::text({0, 0, advance + 4, height}, glyph, size, 0xFFFFFFFF, gfx::Align::Left, bold, true);
}

}  // namespace ui
