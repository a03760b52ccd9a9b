// The level meters' scale and reset, the live-view records a snapshot gives, the curve columns,
// the graphs' labels and marks, and the peak hold of the frame cycle.

#include <cmath>
#include <string>
#include <vector>

#include "ui_fixture.h"

namespace {

// Checks what the interface derives from a snapshot and the gauges, mostly without painting. A
// test writes ui::g_snap, ui::g_gauge, ui::g_cache or the hover fields, calls ui::live_view() and
// finds texts, marks and curve areas by their position in the layout ui::L. That layout must exist
// first, which is why the set-up paints once. Index 0 stands for writing and 1 for reading
// throughout. A few tests read painted pixels or call the scale, axis and curve functions
// directly.
struct Live : tu::UiTest {
    void SetUp() override {
        tu::UiTest::SetUp();
        paint();  // lays out the main screen
        ui::set_pixel_scale(1);
        for (ui::Gauge& g : ui::g_gauge) g = ui::Gauge{};
        // The expected numbers in most tests below are worked out for a scale that ends at 20000
        // MB/s, so both gauges start there.
        ui::g_gauge[0].top = ui::g_gauge[1].top = 20000;
        // No plot is under the pointer, so no tooltip text gets among the texts the tests search.
        ui::g_hover_plot = -1;
    }
    void TearDown() override {
        // The pixel scale is global; a test that set it to 2 would otherwise change the column
        // count of whatever runs next.
        ui::set_pixel_scale(1);
        tu::UiTest::TearDown();
    }
};

std::string text_of(const ui::TextRun& r) {
    std::string s;
    // A run keeps its text cut into glyph pieces, each with its own advance; joined in order they
    // give the text back.
    for (const std::string& g : r.glyphs) s += g;
    return s;
}

// The runs whose top lies at y, in order.
std::vector<std::string> texts_at(const ui::LiveView& v, float y) {
    std::vector<std::string> out;
    for (const ui::TextRun& r : v.texts)
        if (std::fabs(r.y - y) < 0.01f) out.push_back(text_of(r));
    return out;
}

// Matches the top left corner only and returns the first hit. The pointer leads into v.marks, so
// the view must outlive it, and callers keep the view in a variable.
const ui::Fill* mark_at(const ui::LiveView& v, float x, float y) {
    for (const ui::Fill& f : v.marks)
        if (std::fabs(f.rect.x - x) < 0.01f && std::fabs(f.rect.y - y) < 0.01f) return &f;
    return nullptr;
}

// A curve across the whole file (or up to `upto`) at a steady rate.
std::vector<bench::Sample> curve(float upto, float mbps, int n = 50) {
    std::vector<bench::Sample> c;
    for (int i = 1; i <= n; ++i) {
        // Sample i lies at upto * i / n, is taken at 0.5 * i seconds and has the byte count that
        // fits the rate. At 500 MB/s, sample 4 of 50 is at 0.08, 2 s and 1e9 bytes. There is no
        // sample at position 0.
        const float f = upto * static_cast<float>(i) / static_cast<float>(n);
        c.push_back({f, mbps, 0.5f * static_cast<float>(i), 1e6 * mbps * 0.5 * i});
    }
    return c;
}

// Ten ticks divide the scale into nine equal parts, linear within each: 75 lies halfway between 50
// and 100, hence 1.5 / 9. Above the top the excess counts for little and stops at 1.06: 30000 on
// 20000 is half a top too much and gives 1 + 0.5 * 0.06 = 1.03.
TEST(Scale, FracAndTickRows) {
    struct Case {
        double value, top, want;
    } cases[] = {
        {0, 20000, 0},          {-5, 20000, 0},          {50, 20000, 1.0 / 9},     {75, 20000, 1.5 / 9},
        {20000, 20000, 1},      {30000, 20000, 1.03},    {45000, 20000, 1.06},     {40000, 20000, 1.06},
        {100, 50000, 1.0 / 9},  {1000000, 1000000, 1},   {2500, 1000000, 1.0 / 9}, {7500, 1000000, 2.5 / 9},
    };
    for (const Case& c : cases)
        EXPECT_NEAR(ui::scale_frac(c.value, c.top), c.want, 1e-6) << c.value << " of " << c.top;

    // A top between two scales takes the next larger one, so 20001 already uses the ticks that end
    // at 50000, and 1000 uses the smallest scale.
    struct Row {
        double top, first_tick, last_tick;
    } rows[] = {
        {1000, 50, 20000},       {20000, 50, 20000},        {20001, 100, 50000},      {50000, 100, 50000},
        {100000, 250, 100000},   {200000, 500, 200000},     {500000, 1000, 500000},   {500001, 2500, 1000000},
        {1000000, 2500, 1000000},
    };
    for (const Row& r : rows) {
        const double* k = ui::ticks_for(r.top);
        EXPECT_EQ(k[0], 0);
        EXPECT_EQ(k[1], r.first_tick) << r.top;
        EXPECT_EQ(k[9], r.last_tick) << r.top;
    }
}

TEST_F(Live, ResetRaisesTheTopFromThisFoldersNewestHistoryEntry) {
    struct Case {
        int scale_max;
        float write_max, read_max;
        double want_write, want_read;
    } cases[] = {
        {20000, 19000, 10, 20000, 20000},   // 95 % of the top is not yet past it
        {20000, 19001, 10, 50000, 20000},
        {20000, 60000, 48000, 100000, 100000},
        {50000, 5e6, 0, 1000000, 50000},
        {1000000, 0, 0, 1000000, 1000000},
    };
    // The top rises to the first scale whose 95 % is not exceeded: 60000 is over 47500 but under
    // 95000, so it becomes 100000. It does not fall below scale_max, and 5e6 ends at the largest
    // scale.
    for (const Case& c : cases) {
        s.scale_max = c.scale_max;
        s.history.clear();
        settings::HistoryEntry mine;
        mine.folder = ui::g_sel.test_dir;
        mine.write_max = c.write_max;
        mine.read_max = c.read_max;
        settings::HistoryEntry older = mine;
        older.write_max = older.read_max = 900000;
        settings::HistoryEntry other;
        other.folder = "/elsewhere";
        other.write_max = other.read_max = 900000;
        // Both decoys hold 900000, which would push a smaller scale to 1000000. The first has
        // another folder and the last is older, so the expected tops come out only if the first
        // entry with the right folder is used.
        s.history = {other, mine, older};  // newest first
        ui::g_gauge[0].peak = 123;
        ui::g_gauge[0].peak_valid = true;
        ui::g_gauge[0].shown = 77;
        ui::reset_gauges();
        EXPECT_EQ(ui::g_gauge[0].top, c.want_write) << c.write_max;
        EXPECT_EQ(ui::g_gauge[1].top, c.want_read) << c.read_max;
        EXPECT_EQ(ui::g_gauge[0].peak, 0);
        EXPECT_FALSE(ui::g_gauge[0].peak_valid);
        EXPECT_EQ(ui::g_gauge[0].shown, 77) << "the meter sinks by itself";
    }
}

TEST_F(Live, MeterLevelAndHoldCell) {
    struct Case {
        double shown, hold;
        float level;
        int hold_cell;
    } cases[] = {
        {0, 0, 0, -1},        {500, 500, 20, 20},     {75, 0, 7.5f, -1},    {20000, 20000, 45, 44},
        {30000, 30000, 45, 44}, {100, 1000, 10, 25},
    };
    // The level is the scale fraction times 45 cells, so each tick interval takes 5: 500 is the
    // fourth tick and gives 20. The hold is a cell index, so the top gives 44, not 45, and a hold
    // of zero gives -1 for no cell.
    for (const Case& c : cases) {
        ui::g_gauge[1].shown = c.shown;
        ui::g_gauge[1].hold = c.hold;
        const ui::LiveView v = ui::live_view();
        ASSERT_EQ(v.meters.size(), 2u);
        const ui::MeterLive& m = v.meters[1];
        EXPECT_EQ(m.cells, 45);
        EXPECT_NEAR(m.level, c.level, 1e-4) << c.shown;
        EXPECT_EQ(m.hold, c.hold_cell) << c.hold;
        EXPECT_EQ(m.color, theme::read_color());
        // The pitches fill the bar exactly; a cell covers 72 % of its pitch and the rest is the
        // gap to the next.
        EXPECT_NEAR(m.pitch * 45, m.bar.h, 1e-3);
        EXPECT_NEAR(m.cell_h, 0.72f * m.pitch, 1e-4);
    }
}

TEST_F(Live, TheLargeNumberShowsTheRateOrThePhaseResult) {
    const ui::MeterGeom g0 = ui::mgeom(0);
    auto big = [&](int i) {
        const ui::MeterGeom g = ui::mgeom(i);
        // The large number has no name in the view, so it is recognised by being bold and white
        // near the top of its panel. Looping over a member of the returned view keeps the whole
        // temporary alive until the loop ends.
        for (const ui::TextRun& r : ui::live_view().texts)
            if (r.bold && r.color == 0xFFFFFFFF && r.y < g.panel.y + 0.42f * g.panel.h && r.y > g.panel.y - 30 &&
                r.x > g.panel.x && r.x < g.panel.x + g.panel.w)
                return text_of(r);
        return std::string("(none)");
    };
    EXPECT_GT(g0.panel.w, 0);
    EXPECT_EQ(big(0), "—") << "no data yet";
    ui::g_gauge[0].peak_valid = ui::g_gauge[1].peak_valid = true;
    ui::g_snap.phase = bench::kWrite;
    // The decimals depend on the size: none for 1234.4, one for 45.67, two for 5.678. A negative
    // rate is shown as 0.00.
    ui::g_gauge[0].shown = 1234.4;
    ui::g_gauge[1].shown = 5.678;
    EXPECT_EQ(big(0), "1234");
    EXPECT_EQ(big(1), "5.68");
    ui::g_gauge[1].shown = -1;
    EXPECT_EQ(big(1), "0.00");
    ui::g_snap.write.ok = true;
    ui::g_snap.write.avg_mbps = 45.67;
    EXPECT_EQ(big(0), "1234") << "while writing the meter shows the live rate";
    // Once the phase has moved on, the write meter shows its stored average instead of the live
    // 1234.
    ui::g_snap.phase = bench::kRead;
    EXPECT_EQ(big(0), "45.7");
    // The read meter takes its result as soon as it is ok, although the phase here is still kRead.
    ui::g_snap.read.ok = true;
    ui::g_snap.read.avg_mbps = 800;
    EXPECT_EQ(big(1), "800");
}

// After a cancel (or a failure) the meter sinks to zero, but the number is what the drive did:
// the partial average of the curve, or a dash without one. Never a zero it did not write.
TEST_F(Live, ACancelledPhaseShowsItsPartialAverageOrADash) {
    auto big = [&](int i) {
        const ui::MeterGeom g = ui::mgeom(i);
        for (const ui::TextRun& r : ui::live_view().texts)
            if (r.bold && r.color == 0xFFFFFFFF && r.y < g.panel.y + 0.42f * g.panel.h && r.y > g.panel.y - 30 &&
                r.x > g.panel.x && r.x < g.panel.x + g.panel.w)
                return text_of(r);
        return std::string("(none)");
    };
    for (int phase : {bench::kCancelled, bench::kFailed}) {
        // A fresh snapshot drops the curve and phase of the previous round, and with them any
        // stored result, so the number can come only from the curve set below.
        ui::g_snap = bench::Snapshot{};
        ui::g_gauge[0].peak_valid = true;
        ui::g_gauge[0].shown = 0;  // sunk after the cancel
        ui::g_snap.phase = phase;
        // 160 MB/s on average: 320 MB in 2 s.
        ui::g_snap.write_curve = {{0.1f, 117, 0.5f, 60e6}, {0.2f, 201, 1.0f, 160e6}, {0.3f, 160, 2.0f, 320e6}};
        // Bytes over time at the last sample: 320e6 / 2 s = 160 MB/s. Averaging the three rates
        // would give 159, and the sunken meter 0.00, so either mistake shows.
        EXPECT_EQ(big(0), "160") << phase;
        ui::g_snap.write_curve.clear();
        EXPECT_EQ(big(0), "—") << "no partial average without a curve, phase " << phase;
    }
}

// A curve at a tick's rate runs along that tick's grid line, and the tick's label sits on the
// line: all three from the painted pixels and the live view, not from the layout's formula.
TEST_F(Live, ACurveAtATicksRateSitsOnItsGridLineAndLabel) {
    const double* ticks = ui::ticks_for(20000);
    const gfx::Rect plot = ui::L.plot[0], card = ui::L.graph[0];
    // Painted before any rate is put into the curve, so the pixels scanned below hold the grid and
    // labels alone. The curves set later are looked at only through live_view().
    auto c = paint();
    // Grid lines down a column of the plot away from the vertical lines: rows brighter than the
    // plot's background (dark theme), each line's centre weighted by how much brighter.
    const int x = static_cast<int>(plot.x + 0.1f * plot.w);
    // The green channel serves as brightness.
    auto level = [&](int y) { return static_cast<int>((c->at(x, y) >> 8) & 0xFF); };
    const int bg = level(static_cast<int>(plot.y + plot.h / 18));  // between the top two lines
    std::vector<float> lines;
    float sum = 0, weight = 0;
    // Starts and ends a row outside the plot, because a line on its edge may spill over. Each
    // group of bright rows becomes one line at its weighted centre, which gives a position finer
    // than a pixel.
    for (int y = static_cast<int>(plot.y) - 1; y <= static_cast<int>(plot.y + plot.h) + 1; ++y) {
        const int d = level(y) - bg;
        if (d > 2) {
            sum += static_cast<float>(d) * (static_cast<float>(y) + 0.5f);
            weight += static_cast<float>(d);
        } else if (weight > 0) {
            lines.push_back(sum / weight);
            sum = weight = 0;
        }
    }
    // A line that reaches the last scanned row has no darker row after it to close it.
    if (weight > 0) lines.push_back(sum / weight);
    ASSERT_EQ(lines.size(), 10u) << "grid lines found in the plot";
    // y grows downwards, so sorting in falling order makes lines[j] belong to ticks[j], with zero
    // at index 0.
    std::sort(lines.begin(), lines.end(), std::greater<float>());  // from the bottom up
    for (int j : {1, 3, 5, 8}) {
        SCOPED_TRACE("tick " + std::to_string(j) + " = " + std::to_string(ticks[j]) + " MB/s");
        ui::g_snap.write_curve = curve(1, static_cast<float>(ticks[j]));
        const ui::LiveView v = ui::live_view();
        ASSERT_FALSE(v.areas.empty());
        // A steady rate gives a flat curve; a column from the middle stays clear of both ends.
        const float top = v.areas[v.areas.size() / 2].rect.y;
        EXPECT_NEAR(top, lines[static_cast<size_t>(j)], 1.0f) << "the curve on its grid line";
        // The label's ink, in the label column, between the neighbouring lines.
        const float lo = lines[static_cast<size_t>(j)] - 9, hi = lines[static_cast<size_t>(j)] + 9;
        int ink_top = 10000, ink_bottom = -1;
        for (int y = static_cast<int>(lo); y <= static_cast<int>(hi); ++y)
            for (int lx = static_cast<int>(card.x + 2); lx < static_cast<int>(card.x + 50); ++lx)
                if (((c->at(lx, y) >> 8) & 0xFF) > 0x50) {
                    ink_top = std::min(ink_top, y);
                    ink_bottom = std::max(ink_bottom, y);
                }
        ASSERT_GE(ink_bottom, ink_top) << "a label next to the line";
        // The + 1 counts the full height of the last inked row: rows 10 to 19 span 10 to 20 and
        // are centred on 15.
        EXPECT_NEAR((static_cast<float>(ink_top) + static_cast<float>(ink_bottom) + 1) / 2, lines[static_cast<size_t>(j)],
                    2.5f)
            << "the label centred on its line";
    }
    ui::g_snap.write_curve.clear();
}

TEST_F(Live, StatisticsComeFromTheResultOrTheCurve) {
    const ui::MeterGeom g = ui::mgeom(0);
    // Three rows from the top down: lowest, average and highest rate. They lie a third of the box
    // apart, but at most 64 units.
    const float row[3] = {g.stats.y, g.stats.y + std::min(g.stats.h / 3, 64.0f),
                          g.stats.y + 2 * std::min(g.stats.h / 3, 64.0f)};
    auto rows = [&](const ui::LiveView& v) {
        std::vector<std::string> out;
        for (float y : row) {
            std::string t;
            for (const ui::TextRun& r : v.texts)
                if (std::fabs(r.y - y) < 0.01f && r.x > g.stats.x && r.x < g.stats.x + g.stats.w) t = text_of(r);
            out.push_back(t);
        }
        return out;
    };
    auto bars = [&](const ui::LiveView& v) {
        int n = 0;
        // Each row's bar starts at the box's left edge, 22 units below the row's text, so counting
        // marks there counts the bars.
        for (float y : row) n += mark_at(v, g.stats.x, y + 22) != nullptr;
        return n;
    };

    // One sample after 0.3 s is not enough.
    ui::g_snap.write_curve = {{0.1f, 900, 0.2f, 2e8}, {0.2f, 100, 0.5f, 3e8}};
    ui::LiveView v = ui::live_view();
    EXPECT_EQ(rows(v), (std::vector<std::string>{"—", "—", "—"}));
    EXPECT_EQ(bars(v), 0);

    // The second usable sample turns the dashes into numbers. The average is 5e8 bytes / 1 s = 500
    // MB/s, above the highest sample; such made-up data shows that it is not taken from the
    // samples' rates.
    ui::g_snap.write_curve.push_back({0.3f, 300, 1.0f, 5e8});
    v = ui::live_view();
    EXPECT_EQ(rows(v), (std::vector<std::string>{"100 MB/s", "500 MB/s", "300 MB/s"}))
        << "the 0.2 s sample is ignored; the average is bytes over time";
    EXPECT_EQ(bars(v), 3);
    const ui::Fill* low = mark_at(v, g.stats.x, row[0] + 22);
    ASSERT_NE(low, nullptr);
    EXPECT_NEAR(low->rect.w, ui::scale_frac(100, 20000) * g.stats.w, 1e-3);
    EXPECT_EQ(low->color, theme::write_color());

    // The curve is still set, so this also shows that a finished result takes precedence over it.
    ui::g_snap.write = {true, 12.5, 40, 3.25, 10};
    v = ui::live_view();
    EXPECT_EQ(rows(v), (std::vector<std::string>{"3.25 MB/s", "12.5 MB/s", "40.0 MB/s"}));
    // A bar is at least 5 units wide, so that a low rate stays visible: 3.25 of 20000 is under 1 %
    // of the box's width.
    EXPECT_EQ(mark_at(v, g.stats.x, row[0] + 22)->rect.w, std::max(5.0f, ui::scale_frac(3.25, 20000) * g.stats.w));
}

TEST_F(Live, ByteCountersAndProgress) {
    const gfx::Rect st = ui::L.status;
    struct Case {
        int phase;
        double frac, elapsed;
        float bar_w;
        bool read_color;
        const char* text;
    } cases[] = {
        {bench::kWrite, 0.5, 12, 130, false, "50 %   0:12"},
        {bench::kWrite, 0.001, 1, 2, false, "0 %   0:01"},
        {bench::kRead, 0.755, 75, 196.3f, true, "76 %   1:15"},
        {bench::kDone, 1, 130, 260, true, "100 %   2:10"},
        {bench::kIdle, 0, 0, 0, false, nullptr},
    };
    // The full bar is 260 units: 0.755 gives 196.3, and 0.001 would give 0.26 but is raised to 2
    // so that it shows. The text rounds, so 75.5 becomes 76 %. When idle there is neither bar nor
    // text.
    for (const Case& c : cases) {
        ui::g_snap.phase = c.phase;
        ui::g_snap.total_frac = c.frac;
        ui::g_snap.elapsed_s = c.elapsed;
        const ui::LiveView v = ui::live_view();
        const ui::Fill* bar = mark_at(v, st.x + 300, st.y + 11);
        if (c.bar_w == 0) {
            EXPECT_EQ(bar, nullptr);
        } else {
            ASSERT_NE(bar, nullptr) << c.frac;
            EXPECT_NEAR(bar->rect.w, c.bar_w, 1e-3);
            EXPECT_EQ(bar->color, c.read_color ? theme::read_color() : theme::write_color());
        }
        const std::vector<std::string> t = texts_at(v, st.y + 6);
        if (c.text)
            EXPECT_EQ(t, std::vector<std::string>{c.text});
        else
            EXPECT_TRUE(t.empty());
    }

    // Both byte counters share this height, so they come back as a pair, write before read. A
    // count of zero is shown as a dash.
    const float y = ui::L.meter[0].y + ui::L.meter[0].h - 28;
    EXPECT_EQ(texts_at(ui::live_view(), y), (std::vector<std::string>{"—", "—"}));
    ui::g_snap.written_bytes = 512ull << 20;
    const std::vector<std::string> t = texts_at(ui::live_view(), y);
    ASSERT_EQ(t.size(), 2u);
    EXPECT_EQ(t[0], ui::bytes_text(512.0 * 1024 * 1024));
    EXPECT_EQ(t[1], "—");
}

TEST_F(Live, CurveColumnsFollowDevicePixels) {
    struct Case {
        float scale, plot_w, upto;
        size_t areas;
    } cases[] = {
        {1, 400, 1, 400}, {2, 200, 1, 400}, {1, 400, 0.3f, 120}, {2, 200, 0.3f, 120},
    };
    // One column per device pixel as far as the curve reaches: 200 units at scale 2 with 0.3 of
    // the file give 200 * 2 * 0.3 = 120 columns, each half a unit wide.
    for (const Case& c : cases) {
        ui::set_pixel_scale(c.scale);
        // Overwrites the painted layout with round numbers that put the plot's bottom at 300 + 200
        // = 500. The next test's set-up paints the real one again.
        ui::L.plot[0] = {100, 300, c.plot_w, 200};
        std::vector<ui::Area> areas;
        std::vector<ui::Fill> fills;
        ui::curve_fills(0, curve(c.upto, 500), 0xFF112233, areas, fills);
        EXPECT_EQ(areas.size(), c.areas) << c.scale << " " << c.upto;
        EXPECT_EQ(fills.size(), 2 * c.areas);
        ASSERT_FALSE(areas.empty());
        const float cw = 1 / c.scale;
        EXPECT_FLOAT_EQ(areas.back().rect.x, 100 + static_cast<float>(c.areas - 1) * cw);
        EXPECT_FLOAT_EQ(areas[0].rect.w, cw);
        const float top = 500 - 200 * ui::scale_frac(500, 20000);
        EXPECT_NEAR(areas[7].rect.y, top, 1e-3);
        EXPECT_NEAR(areas[7].rect.y + areas[7].rect.h, 500, 1e-3) << "columns reach down to the plot's bottom";
        EXPECT_EQ(areas[7].plot_y, 300);
        // Each column adds two fills, so column 7 owns entries 14 and 15: first the translucent
        // one, then the line, 2 units thick and centred on the curve.
        EXPECT_NEAR(fills[15].rect.y, top - 1, 1e-3);
        EXPECT_NEAR(fills[15].rect.h, 2, 1e-3);
        EXPECT_EQ(fills[14].color, theme::with_alpha(0xFF112233, 0.22f));
    }
    std::vector<ui::Area> areas;
    std::vector<ui::Fill> fills;
    // An empty curve must add nothing, rather than read a first sample that does not exist.
    ui::curve_fills(0, {}, 0xFF112233, areas, fills);
    EXPECT_TRUE(areas.empty() && fills.empty());
}

TEST_F(Live, CurveInterpolatesAndJoinsColumnsWithALine) {
    ui::L.plot[1] = {0, 0, 100, 90};
    ui::g_gauge[1].top = 1000000;
    // From 2500 to 7500 MB/s across the file: linear in between on a linear part of the scale.
    std::vector<ui::Area> areas;
    std::vector<ui::Fill> fills;
    ui::curve_fills(1, {{0, 2500, 0, 0}, {1, 7500, 1, 0}}, 0xFF00FF00, areas, fills);
    ASSERT_EQ(areas.size(), 100u);
    // A column takes the curve's value at its centre: with 100 columns the first two lie at 0.005
    // and 0.015, that is at 2525 and 2575 MB/s.
    const float h0 = 90 * ui::scale_frac(2500 + 5000 * 0.005, 1000000);
    const float h1 = 90 * ui::scale_frac(2500 + 5000 * 0.015, 1000000);
    EXPECT_NEAR(areas[0].rect.y, 90 - h0, 1e-3);
    EXPECT_NEAR(areas[1].rect.y, 90 - h1, 1e-3);
    EXPECT_NEAR(fills[3].rect.y, 90 - h1 - 1, 1e-3) << "the line spans from this column's top to the previous";
    // The line piece reaches from 1 above this column's top to 1 below the previous one's, so a
    // steep curve has no gaps between columns.
    EXPECT_NEAR(fills[3].rect.h, h1 - h0 + 2, 1e-3);
}

TEST_F(Live, HoverTooltipFlipsLeftAtTheRightEdge) {
    ui::g_snap.write_curve = curve(1, 500);
    ui::g_snap.read_curve = curve(0.5f, 500);
    const gfx::Rect plot = ui::L.plot[0];
    auto tip = [&]() -> const ui::TextRun* {
        // Static, so that the returned pointer stays valid after the lambda ends. The next call
        // replaces the view, so a result must be used before tip() is called again.
        static ui::LiveView v;
        v = ui::live_view();
        for (const ui::TextRun& r : v.texts)
            if (text_of(r).find("  ·  ") != std::string::npos) return &r;
        return nullptr;
    };
    EXPECT_EQ(tip(), nullptr);
    ui::g_hover_plot = 0;
    ui::g_hover_frac = 0.1f;
    const ui::TextRun* r = tip();
    ASSERT_NE(r, nullptr);
    const float x = plot.x + 0.1f * plot.w;
    // The text normally starts 10 units to the right of the pointer; near the right edge it ends
    // 10 units to the left of it instead.
    EXPECT_FLOAT_EQ(r->x, x + 10);
    EXPECT_FLOAT_EQ(r->y, plot.y + 4);
    // Sample 5 (frac 0.1) is not below the pointer; sample 4 is.
    EXPECT_EQ(text_of(*r), ui::clock_text(2) + "  ·  " + ui::bytes_text(1e6 * 500 * 2) + "  ·  " +
                               ui::fmt("unit.mbps_v", ui::speed_num(500)));

    ui::g_hover_frac = 0.99f;
    r = tip();
    ASSERT_NE(r, nullptr);
    float w = 0;
    for (float a : r->advances) w += a;
    EXPECT_FLOAT_EQ(r->x, plot.x + 0.99f * plot.w - 10 - w);
    // Where neither side has room for it (Arabic units are long), the box starts at the plot's
    // left edge.
    i18n::set_language("ar");
    // Sweeps the whole plot because the narrow spot depends on the text's width. The box begins 6
    // units before its text, hence the r->x - 6.
    for (float f = 0; f <= 1.0f; f += 0.01f) {
        ui::g_hover_frac = f;
        r = tip();
        ASSERT_NE(r, nullptr) << f;
        EXPECT_GE(r->x - 6, plot.x) << "the tooltip's box leaves the plot at " << f;
    }
    // The language is global, and the checks that follow, like other tests, expect English.
    i18n::set_language("en");

    ui::g_cache.found = true;
    EXPECT_FLOAT_EQ(tip()->y, plot.y + 34) << "below the cache label";
    ui::g_hover_plot = 1;
    ui::g_hover_frac = 0.6f;
    // The read curve ends at 0.5, so there is no sample to report at 0.6.
    EXPECT_EQ(tip(), nullptr) << "past the end of the read curve";
}

TEST_F(Live, CacheLabelFlipsLeftOfItsLine) {
    const gfx::Rect plot{100, 50, 400, 200};
    // The box is the text width plus 16, 6 units from the line and from the plot's top. At 450 the
    // right side would end at 572, past the plot's 500, so it goes left to 328. With 220 of text
    // at 280 the right side ends at 522 and the left would start at 38, before the plot's 100.
    EXPECT_FLOAT_EQ(ui::cache_label_box(plot, 200, 100).x, 206);
    EXPECT_FLOAT_EQ(ui::cache_label_box(plot, 450, 100).x, 450 - 6 - 116);
    EXPECT_FLOAT_EQ(ui::cache_label_box(plot, 450, 100).w, 116);
    EXPECT_FLOAT_EQ(ui::cache_label_box(plot, 450, 100).y, 56);
    // Room on neither side (a long translation, the line near the middle): inside the plot.
    EXPECT_FLOAT_EQ(ui::cache_label_box(plot, 280, 220).x, 100);
}

TEST_F(Live, CacheMarkIsDashedInTheWarnColour) {
    ui::g_cache.found = true;
    ui::g_cache.at_frac = 0.25f;
    ui::g_cache.at_bytes = 128.0 * 1024 * 1024;
    auto c = paint();
    const gfx::Rect p = ui::L.plot[0];
    const int x = static_cast<int>(std::lround(p.x + 0.25f * p.w));
    const int y = static_cast<int>(p.y + p.h - 40);
    int on = 0, off = 0;
    // The 1.5-unit line covers its pixels partly: look for the warn colour's hue, not its exact value.
    auto warm = [](uint32_t px) {
        const int r = (px >> 16) & 0xFF, b = px & 0xFF;
        return r > 0x90 && r - b > 0x50;
    };
    // Walks 16 rows down the line's column and counts both kinds; a solid line would leave off at
    // 0 and a missing one would leave on at 0.
    for (int dy = 0; dy < 16; ++dy) (warm(c->at(x, y + dy)) ? on : off)++;
    EXPECT_GT(on, 4);
    EXPECT_GT(off, 4) << "dashed, not solid";
    ui::g_cache.found = false;
    // The same pixels without the mark prove that the warm ones came from it, not from the grid or
    // background.
    auto plain = paint();
    for (int dy = 0; dy < 16; ++dy) EXPECT_FALSE(warm(plain->at(x, y + dy)));
}

TEST_F(Live, AxisLabelsAcrossFileOrTime) {
    EXPECT_EQ(ui::axis_labels(), (std::vector<std::string>{"0 %", "25 %", "50 %", "75 %", "100 %"}));
    // A duration in the snapshot switches the axis from shares of the file to times.
    ui::g_snap.duration_s = 120;
    EXPECT_EQ(ui::axis_labels(), (std::vector<std::string>{"0:00", "0:30", "1:00", "1:30", "2:00"}));
    ui::g_snap.duration_s = 7200;
    EXPECT_EQ(ui::axis_labels()[1], "30:00") << "hours only from one hour up";
    EXPECT_EQ(ui::axis_labels()[4], "2:00:00");
    ui::g_snap.duration_s = 0;
    s.test_mode = 1;
    // dur_sel counts from 1, so 1 selects kDurations[0]. With no duration in the snapshot, the
    // axis uses the chosen setting.
    s.dur_sel = 1;  // the first of the durations, before any run
    const long d = settings::kDurations[0];
    EXPECT_EQ(ui::axis_labels().back(), std::to_string(d / 60) + ":" + (d % 60 < 10 ? "0" : "") + std::to_string(d % 60));
}

// Across time the ticks fall on round times, evenly spaced, each label where its time lies.
TEST_F(Live, TimeAxisTicksAtEvenSteps) {
    struct Case {
        double seconds;
        std::vector<std::string> labels;
    } cases[] = {
        {5, {"0:00", "0:01", "0:02", "0:03", "0:04", "0:05"}},
        {10, {"0:00", "0:02", "0:04", "0:06", "0:08", "0:10"}},
        {15, {"0:00", "0:05", "0:10", "0:15"}},
        {45, {"0:00", "0:10", "0:20", "0:30", "0:40"}},
        {120, {"0:00", "0:30", "1:00", "1:30", "2:00"}},
        {960, {"0:00", "5:00", "10:00", "15:00"}},
    };
    // The last label need not be the end of the axis: 45 s has steps of 10 and stops at 0:40, and
    // 960 s has steps of five minutes and stops at 15:00.
    for (const Case& c : cases) {
        ui::g_snap.duration_s = c.seconds;
        EXPECT_EQ(ui::axis_labels(), c.labels) << c.seconds << " s";
        const std::vector<ui::AxisTick> ticks = ui::axis_ticks();
        ASSERT_GE(ticks.size(), 2u);
        // Taking the step from the first two ticks and comparing i * step with each tick catches
        // one that was moved to fit the end of the axis.
        const float step = ticks[1].frac - ticks[0].frac;
        for (size_t i = 0; i < ticks.size(); ++i)
            EXPECT_NEAR(ticks[i].frac, static_cast<float>(i) * step, 1e-5) << c.seconds << " s, tick " << i;
    }
    ui::g_snap.duration_s = 0;
}

TEST_F(Live, RightToLeftRunsAreOneShapedPiece) {
    struct Case {
        const char* text;
        size_t glyphs;
    } cases[] = {
        {"12 MB/s", 7},
        {"60.2 \u0645\u064A\u063A\u0627\u0628\u0627\u064A\u062A/\u062B", 1},  // Arabic
        {"5 \u05DE\u05B4\u05D1", 1},                                                // Hebrew
        {"\u0531\u0580", 2},                                                         // Armenian joins nothing
    };
    // Letters in these scripts join, or carry marks, and are laid out right to left, so the text
    // must stay in one piece; cut into characters it would be drawn wrongly. Other text gets one
    // piece per character.
    for (const Case& c : cases) {
        const ui::TextRun r = ui::make_run(c.text, 100, 0, 20, 12, 0xFFFFFFFF, gfx::Align::Right, false);
        EXPECT_EQ(r.glyphs.size(), c.glyphs) << c.text;
        float w = 0;
        for (float a : r.advances) w += a;
        EXPECT_NEAR(r.x, 100 - w, 1e-3) << "still right-aligned";
        if (c.glyphs == 1) {
            // The single piece must be as wide as the whole text measured at once, since adding up
            // separate letters can give another width.
            EXPECT_NEAR(w, gfx::text_width(c.text, 12, false), 1e-3);
        }
    }
}

TEST_F(Live, PeakHoldWaitsThenSinks) {
    ui::g_gauge[0].top = 20000;
    ui::g_gauge[0].shown = 0;
    ui::g_gauge[0].hold = 400;
    ui::g_gauge[0].hold_at = tu::g_fake_now;
    // Makes the first frame a normal 16 ms step instead of a jump from an older time.
    ui::g_last_ms = tu::g_fake_now;
    // Stops at the first frame at or after 2480 ms. From a clock at 1000 that is 93 frames, or
    // 1488 ms, still short of the 1500 ms wait.
    while (tu::g_fake_now < 1000 + 1480) {
        tu::g_fake_now += 16;
        ui::on_frame();
    }
    EXPECT_EQ(ui::g_gauge[0].hold, 400) << "still for 1.5 s after the last raise";
    // Ten more frames add 160 ms and cross the limit: long enough for the mark to start sinking,
    // too short for it to reach zero.
    for (int i = 0; i < 10; ++i) {
        tu::g_fake_now += 16;
        ui::on_frame();
    }
    EXPECT_LT(ui::g_gauge[0].hold, 400);
    EXPECT_GT(ui::g_gauge[0].hold, 0);
}

}  // namespace
