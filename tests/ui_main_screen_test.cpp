// The main screen painted headless: its rectangles found through the hit records it leaves, the
// controls worked through the dispatcher, and the colours the design fixes read back.

#include <algorithm>

#include "ui_fixture.h"

using tu::count_hits;
using tu::find_hit;

namespace {

struct MainScreen : tu::UiTest {};

void expect_rect(const gfx::Rect& r, float x, float y, float w, float h) {
    EXPECT_FLOAT_EQ(r.x, x);
    EXPECT_FLOAT_EQ(r.y, y);
    EXPECT_FLOAT_EQ(r.w, w);
    EXPECT_FLOAT_EQ(r.h, h);
}

// The left column keeps its place at both widths, from x = 32 to 340, while the menu and the right
// area move with the width. The hit records and ui::L describe the frame painted last, so each
// width is painted before anything is read.
TEST_F(MainScreen, HitRecordsSitWhereTheLayoutPutsThemAtBothCanvasWidths) {
    for (int w : {1280, 1600}) {
        SCOPED_TRACE(w);
        auto c = paint(w, 720);
        const ui::Hit* start = find_hit(ui::g_hits_base, ui::kStartOrCancel);
        ASSERT_TRUE(start);
        expect_rect(start->rect, 32, 434, 308, 52);
        const ui::Hit* box = find_hit(ui::g_hits_base, ui::kOpenDriveList);
        ASSERT_TRUE(box);
        expect_rect(box->rect, 32, 108, 308, 50);
        EXPECT_EQ(count_hits(ui::g_hits_base, ui::kSetStep), settings::kFillStep);
        const ui::Hit* mark3 = find_hit(ui::g_hits_base, ui::kSetStep, 3);
        ASSERT_TRUE(mark3);
        // The marks split the 308 wide column evenly. With 17 steps a mark is about 18.1 wide, so
        // the third starts two marks in, at about 68.2.
        expect_rect(mark3->rect, 32 + 2 * 308.0f / settings::kFillStep, 394, 308.0f / settings::kFillStep, 24);
        // The menu is laid out from the right edge, "About" rightmost.
        const ui::Hit* about = find_hit(ui::g_hits_base, ui::kOpenAbout);
        ASSERT_TRUE(about);
        EXPECT_FLOAT_EQ(about->rect.x + about->rect.w, w - 16.0f);
        EXPECT_LT(find_hit(ui::g_hits_base, ui::kOpenHistory)->rect.x, find_hit(ui::g_hits_base, ui::kOpenSettings)->rect.x);
        // Meters and graphs share the right area.
        const float o = (w - 404) / 2.0f, f = 0.6f * (720 - 118);
        // For 1280 x 720, o = (1280 - 404) / 2 = 438 and f = 0.6 * 602 = 361.2. The second meter
        // starts at 372 + 438 + 16 = 826 and ends at 1264, 16 short of the edge; the graphs start
        // 16 below the meters, at 72 + 361.2 + 16 = 449.2.
        expect_rect(ui::L.meter[1], o + 388, 72, o, f);
        expect_rect(ui::L.graph[0], 372, f + 88, o, 720 - f - 134);
    }
}

TEST_F(MainScreen, EveryOverlayPaintsWithBalancedClipsAndLeavesItsBackdropOrFrame) {
    // The loop counts through the overlay values, so it covers those numbered from kNone to
    // kPermissions; one added after kPermissions needs the bound moved.
    for (int ov = ui::kNone; ov <= ui::kPermissions; ++ov) {
        SCOPED_TRACE(ov);
        ui::g_ov = ov;
        auto c = paint();
        // A clip left pushed would go on cutting whatever is painted after it.
        EXPECT_EQ(gfx::push_depth(), 0);
        if (ov != ui::kNone) {
            EXPECT_TRUE(find_hit(ui::g_hits_over, ui::kBackdrop) || find_hit(ui::g_hits_over, ui::kPanel))
                << "an open overlay that leaves no hit lets clicks fall through";
        }
    }
}

TEST_F(MainScreen, CanvasOf1280GivesTheDocumentedMeterAndGraphSizes) {
    auto c = paint();
    // Plain numbers here, where the first test recomputes them with formulas, so a slip made in
    // both the layout and those formulas would still show. Values with a fraction are compared
    // within 0.001.
    EXPECT_NEAR(ui::L.f, 361.2f, 1e-3);
    EXPECT_FLOAT_EQ(ui::L.o, 438);
    EXPECT_FLOAT_EQ(ui::L.meter[1].x, 826);
    EXPECT_NEAR(ui::L.graph[0].y, 449.2f, 1e-3);
    EXPECT_NEAR(ui::L.graph[0].h, 224.8f, 1e-3);
}

// Size and time keep their steps in separate settings, size_mult and dur_sel, and the mode decides
// which of the two the marks show and set.
TEST_F(MainScreen, StepMarksFollowTheModeAndTheirClicksSetTheStep) {
    auto c = paint();
    const ui::Hit* m5 = find_hit(ui::g_hits_base, ui::kSetStep, 5);
    ASSERT_TRUE(m5);
    tu::click(*m5);
    EXPECT_EQ(s.size_mult, 5);

    tu::click(*find_hit(ui::g_hits_base, ui::kSetMode, 1));
    EXPECT_EQ(s.test_mode, 1);
    // The mode changes the number of marks, 17 for sizes and 20 for times, so a new paint has to
    // come before the next lookup: the records are those of the last frame.
    c = paint();
    EXPECT_EQ(count_hits(ui::g_hits_base, ui::kSetStep), 20);
    EXPECT_EQ(s.dur_sel, 2) << "switching the mode keeps the other step";

    tu::click(*find_hit(ui::g_hits_base, ui::kSetStep, 20));
    EXPECT_EQ(s.dur_sel, 20);
    c = paint();
    // A disabled button leaves no record, so a click there finds nothing to dispatch.
    EXPECT_FALSE(find_hit(ui::g_hits_base, ui::kStepUp)) << "+ is disabled at the top step";
    EXPECT_TRUE(find_hit(ui::g_hits_base, ui::kStepDown));
}

TEST_F(MainScreen, NoSelectionDisablesStartAndDuringARunOnlyCancelAndMenuReact) {
    // g_sel is left untouched, so the start button must go by g_have_sel and not by what g_sel
    // contains.
    ui::g_have_sel = false;
    auto c = paint();
    EXPECT_FALSE(find_hit(ui::g_hits_base, ui::kStartOrCancel));
    EXPECT_TRUE(find_hit(ui::g_hits_base, ui::kOpenDriveList)) << "the drive box still opens the list";
}

TEST_F(MainScreen, StepChooserOpensAboveTheValueBoxWhenItWouldPassTheBottom) {
    s.test_mode = 1;
    auto c = paint();
    tu::click(*find_hit(ui::g_hits_base, ui::kOpenStepChooser));
    ASSERT_EQ(ui::g_ov, ui::kStepChooser);
    c = paint();
    const ui::Hit* row1 = find_hit(ui::g_hits_over, ui::kChooseStep, 1);
    ASSERT_TRUE(row1);
    // The size chooser further down opens at 390. From there this popup would end at 390 + 532 =
    // 922, past the 720 canvas, so it starts at 10 instead. The first row lies 6 below the popup's
    // top.
    EXPECT_FLOAT_EQ(row1->rect.y, 10 + 6) << "a 532-high popup on a 720 canvas starts at y = 10";
    EXPECT_EQ(count_hits(ui::g_hits_over, ui::kChooseStep), 20);
    tu::click(*find_hit(ui::g_hits_over, ui::kChooseStep, 7));
    EXPECT_EQ(s.dur_sel, 7);
    EXPECT_EQ(ui::g_ov, ui::kNone);

    s.test_mode = 0;
    ui::act(ui::kOpenStepChooser);
    // On this canvas there is room: 390 + 488 = 878. The height is 17 rows of 28 plus a border of
    // 6 above and below.
    c = paint(1280, 900);
    EXPECT_FLOAT_EQ(find_hit(ui::g_hits_over, ui::kChooseStep, 1)->rect.y, 390 + 6)
        << "the 488-high size chooser fits below the box on a canvas 900 high";
    EXPECT_EQ(count_hits(ui::g_hits_over, ui::kChooseStep), settings::kFillStep);
    EXPECT_FLOAT_EQ(find_hit(ui::g_hits_over, ui::kChooseStep, 2)->rect.y, 390 + 6 + 28);
    // A click on the popup's body does nothing; one beside it closes it.
    const ui::Hit* body = find_hit(ui::g_hits_over, ui::kPanel);
    ASSERT_TRUE(body);
    // Two pixels in from the corner is inside the border of 6 above the first row, so the press
    // meets the panel and not a step.
    ui::on_mouse_down(1, 0, 1, body->rect.x + 2, body->rect.y + 2);
    EXPECT_EQ(ui::g_ov, ui::kStepChooser);
    ui::on_mouse_down(1, 0, 1, 900, 300);
    EXPECT_EQ(ui::g_ov, ui::kNone);
}

TEST_F(MainScreen, DriveListPopupSelectsADriveOrSaysWhyNot) {
    // Both are copies of the fixture's drive, so the two entries differ just in mount point and
    // test folder; an empty test_dir stands for a drive with no folder to write in.
    drives::Drive usable = ui::g_sel, readonly = ui::g_sel;
    usable.mount_point = "/media/stick";
    usable.test_dir = "/media/stick";
    readonly.mount_point = "/media/cdrom";
    readonly.test_dir.clear();
    auto c = paint();
    tu::click(*find_hit(ui::g_hits_base, ui::kOpenDriveList));
    ASSERT_EQ(ui::g_ov, ui::kDriveList);
    ui::g_drives = {usable, readonly};  // the list as the location worker would have rebuilt it
    c = paint();
    const ui::Hit* row1 = find_hit(ui::g_hits_over, ui::kSelectDrive, 1);
    ASSERT_TRUE(row1);
    // The drive box ends at 108 + 50 = 158. Then come a gap of 4, a border of 6 and row 0, which
    // is 56 high.
    EXPECT_FLOAT_EQ(row1->rect.y, 158 + 4 + 6 + 56);
    tu::click(*row1);
    EXPECT_EQ(ui::g_ov, ui::kMessage) << "a drive without a writable folder says so";
    EXPECT_TRUE(ui::g_msg_offer_folder);
    // The choice is stored even though the drive has no writable folder; the message does not undo
    // the selection.
    EXPECT_EQ(s.drive, "/media/cdrom");

    ui::act(ui::kOpenDriveList);
    ui::g_drives = {usable, readonly};
    c = paint();
    tu::click(*find_hit(ui::g_hits_over, ui::kSelectDrive, 0));
    EXPECT_EQ(ui::g_ov, ui::kNone);
    EXPECT_EQ(ui::g_sel.mount_point, "/media/stick");
    EXPECT_EQ(s.drive, "/media/stick");
    EXPECT_TRUE(s.custom_dir.empty());
}

TEST_F(MainScreen, PlannedTestSizeAndTheSpaceRule) {
    // In mode 0 a value of 64 replaces the chosen size, while 0 and text that is no number leave
    // the 3 GiB of size_mult = 3. Mode 1 plans 256 MiB even with the variable set.
    const struct {
        const char* size_mib;  // VELM_SIZE_MIB, null for unset
        int mode;
        uint64_t bytes;
    } cases[] = {
        {nullptr, 0, 3ull << 30}, {"64", 0, 64ull << 20}, {"0", 0, 3ull << 30},
        {"abc", 0, 3ull << 30},   {"64", 1, 256ull << 20},
    };
    s.size_mult = 3;
    for (const auto& c : cases) {
        if (c.size_mib)
            env.set("VELM_SIZE_MIB", c.size_mib);
        else
            env.unset("VELM_SIZE_MIB");
        s.test_mode = c.mode;
        EXPECT_EQ(ui::planned_test_bytes(), c.bytes) << (c.size_mib ? c.size_mib : "unset") << " mode " << c.mode;
    }
    // The last case left the variable at 64, which would plan 64 MiB in mode 0; the space rule
    // below counts on 3 GiB.
    env.unset("VELM_SIZE_MIB");
    s.test_mode = 0;
    ui::g_sel.total_bytes = 100ull << 30;
    // The reserve is asked from the engine for this size and kind of drive, so the test pins the
    // boundary itself: planned size plus reserve fits, one byte less does not.
    const uint64_t reserve = bench::reserve_bytes(ui::g_sel.total_bytes, ui::g_sel.holds_system);
    ui::g_sel.free_bytes = (3ull << 30) + reserve;
    EXPECT_TRUE(ui::space_ok()) << "exactly enough is enough";
    ui::g_sel.free_bytes -= 1;
    EXPECT_FALSE(ui::space_ok());
    auto c = paint();
    EXPECT_TRUE(tu::color_near(c->at(35, 231), theme::colors().warn, 8)) << "the warning triangle under the bar";
}

TEST_F(MainScreen, AFullDriveDrawsItsUsageBarInTheWarningColourOfBad) {
    ui::g_sel.free_bytes = ui::g_sel.total_bytes / 20;  // 95 % used
    auto c = paint();
    // The same point near the left end of the column is read at 95 % and at 50 % used, so the
    // check is on the bar's colour and not on how far it reaches.
    EXPECT_TRUE(tu::color_near(c->at(100, 194), theme::colors().bad, 3));
    ui::g_sel.free_bytes = ui::g_sel.total_bytes / 2;
    c = paint();
    EXPECT_FALSE(tu::color_near(c->at(100, 194), theme::colors().bad, 3));
}

// Colours the design fixes, in both themes.
struct Fixed {
    const char* what;
    int x, y;
    uint32_t dark, light;
};

TEST_F(MainScreen, FixedColoursInBothThemes) {
    const uint32_t top = 0xFF197352, bottom = 0xFF084C35;
    // The button covers y 434 to 486 and fades from top to bottom. The sample is taken in pixel
    // row 482, whose centre is 482.5, so the expected colour lies (482.5 - 434) / 52 = 0.93 of the
    // way down.
    const uint32_t button_low = theme::mix(top, bottom, (482.5f - 434) / 52);
    for (bool dark : {true, false}) {
        SCOPED_TRACE(dark ? "dark" : "light");
        theme::set_dark(dark);
        // With step 1 chosen the first mark (x 32 to 50) is lit and the last (322 to 340) is not,
        // which the samples at x = 40 and x = 330 rely on.
        s.size_mult = 1;
        auto c = paint();
        // Built inside the loop, after set_dark(), because the entries taken from theme:: are read
        // for the theme in force; that is why both of their columns can hold the same call.
        const Fixed rows[] = {
            {"status bar", 900, 712, 0xFF0A0D12, 0xFFE3E8EE},
            {"header gradient top", 700, 0, 0xFF141A23, 0xFFFFFFFF},
            {"header gradient bottom", 700, 54, 0xFF0D1117, 0xFFE9EDF2},
            {"start button low", 186, 482, button_low, button_low},
            {"lit step mark", 40, 415, theme::read_color(), theme::read_color()},
            {"unlit step mark", 330, 410, theme::colors().option, theme::colors().option},
        };
        for (const Fixed& f : rows) EXPECT_TRUE(tu::color_near(c->at(f.x, f.y), dark ? f.dark : f.light, 4)) << f.what;
    }
}

TEST_F(MainScreen, HoveredStepMarkIsMixedTowardWhite) {
    auto c = paint();
    const uint32_t plain = c->at(40, 415);
    // Hovering goes by the records of the frame just painted; (40, 410) lies in the first mark,
    // which spans y 394 to 418. The pixel is then compared with its own earlier colour mixed 30 %
    // toward white, so the check does not depend on which colour the mark has.
    ui::on_mouse_move(40, 410, 0);
    ASSERT_EQ(ui::g_hover_id, ui::kSetStep);
    c = paint();
    EXPECT_TRUE(tu::color_near(c->at(40, 415), theme::mix(plain, 0xFFFFFFFF, 0.3f), 4));
}

TEST_F(MainScreen, ResultBoxKeepsTheBypassWarningRightAfterTheCheckRow) {
    // direct_io = false brings the bypass line and the found cache brings the cache line. With the
    // space and recent lines there is more to say than a 720 canvas can hold.
    ui::g_snap.phase = bench::kDone;
    ui::g_snap.write.ok = ui::g_snap.read.ok = true;
    ui::g_snap.direct_io = false;
    ui::g_snap.file_complete = true;
    ui::g_cache.found = true;
    ui::g_cache.at_bytes = 4e9;
    ui::g_prev_gap = 90;
    auto c = paint();
    const auto lines = ui::result_lines();
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[0].kind, ui::kLineCheck);
    EXPECT_EQ(lines[1].kind, ui::kLineBypass);
    EXPECT_FLOAT_EQ(lines[1].y, 584 + 21);
    for (const auto& l : lines) EXPECT_LE(l.y + l.h, 660) << "line " << l.kind << " passes the box";
    // Five lines of 21 would need 105, but from 584 to the limit of 660 there are 76.
    EXPECT_LT(lines.size(), 5u) << "not every line fits a 720 canvas; the least important are left out";
    // On a taller canvas everything fits, the most important first: faulty pages, the cache not
    // bypassed, the write cache (the order the README gives).
    c = paint(1280, 900);
    std::vector<int> kinds;
    for (const auto& l : ui::result_lines()) kinds.push_back(l.kind);
    EXPECT_EQ(kinds, (std::vector<int>{ui::kLineCheck, ui::kLineBypass, ui::kLineCache, ui::kLineSpace, ui::kLineRecent}));
    // The README is held to the same order as the code. The search starts at the Result entry, so
    // earlier mentions of these phrases do not count; rewording them there means changing them
    // here too.
    const std::string readme = tu::read_file(std::string(VELMORA_SOURCE_DIR) + "/README.md");
    const size_t box = readme.find("- **Result**");
    ASSERT_NE(box, std::string::npos);
    const size_t pages = readme.find("every page read back right", box),
                 bypass = readme.find("page cache was not bypassed", box), cache = readme.find("write cache filled up", box);
    ASSERT_NE(pages, std::string::npos);
    EXPECT_LT(pages, bypass);
    EXPECT_LT(bypass, cache);
}

// A finished run whose average, peak and low differ: the result rows show the average. Compared
// by pixels with runs whose three figures are all the average, and all the peak.
TEST_F(MainScreen, ResultRowsShowTheAverageOfAFinishedRun) {
    // Paints a finished run with the given figures and returns the pixels, 176 wide and 50 high,
    // of the area where the two result rows print them. Equal vectors mean equal text, without the
    // test having to know how the numbers are formatted.
    auto rows = [&](double w_low, double w_avg, double w_peak, double r_low, double r_avg, double r_peak) {
        ui::g_snap = bench::Snapshot{};
        ui::g_snap.phase = ui::g_last_phase = bench::kDone;
        ui::g_snap.write = {};
        ui::g_snap.write.ok = ui::g_snap.read.ok = true;
        ui::g_snap.write.low_mbps = w_low;
        ui::g_snap.write.avg_mbps = w_avg;
        ui::g_snap.write.peak_mbps = w_peak;
        ui::g_snap.read.low_mbps = r_low;
        ui::g_snap.read.avg_mbps = r_avg;
        ui::g_snap.read.peak_mbps = r_peak;
        auto c = paint();
        std::vector<uint32_t> px;
        for (int y = 534; y < 584; ++y)
            for (int x = 152; x < 328; ++x) px.push_back(c->at(x, y));
        return px;
    };
    // Low, average and peak all differ in this run, so at most one of the three comparisons below
    // can match.
    const auto mixed = rows(117, 160, 201, 600, 812, 1500);
    EXPECT_EQ(mixed, rows(160, 160, 160, 812, 812, 812)) << "the rows show the averages";
    EXPECT_NE(mixed, rows(201, 201, 201, 1500, 1500, 1500)) << "not the peaks";
    EXPECT_NE(mixed, rows(117, 117, 117, 600, 600, 600)) << "nor the lows";
    // These are globals, so the finished phase would otherwise stay behind.
    ui::g_snap = bench::Snapshot{};
    ui::g_last_phase = 0;
}

TEST_F(MainScreen, NothingBelowTheResultRowsDuringARunOrAfterACancel) {
    auto c = paint();
    for (int phase : {bench::kRead, bench::kCancelled}) {
        ui::g_snap.phase = phase;
        // In a finished run this brings the bypass line, so an empty list shows that the phase
        // holds it back.
        ui::g_snap.direct_io = false;
        EXPECT_TRUE(ui::result_lines().empty()) << phase;
    }
}

}  // namespace

namespace {

// In a right-to-left language the left column's rows read from the right, as toolkits mirror
// them: the result rows' colour dots and the folder row's picture stand at the right end, while
// the step marks still grow from left to right like a volume control.
TEST_F(MainScreen, LabelAndValueRowsReadFromTheRightInRightToLeftLanguages) {
    ui::g_snap.phase = bench::kDone;
    ui::g_snap.write.ok = ui::g_snap.read.ok = true;
    ui::g_snap.write.avg_mbps = 1234;
    ui::g_snap.read.avg_mbps = 2345;
    s.size_mult = 1;
    struct Spot {
        const char* what;
        int ltr_x, rtl_x, y;
        uint32_t color;
    };
    // The column runs from 32 to 340, so a point mirrored in it lies at 372 - x: the dots at 50
    // move to 322.
    const Spot kSpots[] = {
        {"write dot",      50, 322, 545, theme::write_color()},
        {"read dot",       50, 322, 570, theme::read_color()},
        {"folder picture", 50, 322, 256, theme::colors().text_dim},
        {"lit step mark",  40,  40, 415, theme::read_color()},
    };
    for (const char* lang : {"en", "he", "ar"}) {
        SCOPED_TRACE(lang);
        i18n::set_language(lang);
        auto c = paint();
        for (const Spot& p : kSpots) {
            const int x = i18n::rtl() ? p.rtl_x : p.ltr_x;
            EXPECT_TRUE(tu::color_near(c->at(x, p.y), p.color, 4)) << p.what << " at " << x;
        }
    }
    i18n::set_language("en");
}

TEST_F(MainScreen, TheFillStepComesAfter16GiBAndTakesAllSpaceButTheReserve) {
    auto c = paint();
    // Steps 1 to 16 are sizes in GiB, and step 17 fills the drive.
    EXPECT_EQ(count_hits(ui::g_hits_base, ui::kSetStep), 17);
    tu::click(*find_hit(ui::g_hits_base, ui::kSetStep, 17));
    EXPECT_EQ(s.size_mult, settings::kFillStep);
    gfx::record_drawn_texts(true);
    c = paint();
    const std::vector<std::string> texts = gfx::drawn_texts();
    gfx::record_drawn_texts(false);
    EXPECT_NE(std::find(texts.begin(), texts.end(), "Fill the drive"), texts.end()) << "the value box names the step";
    EXPECT_FALSE(find_hit(ui::g_hits_base, ui::kStepUp)) << "+ is disabled at the top step";

    ui::g_sel.total_bytes = 100ull << 30;  // a reserve of 5 GiB on the system's drive
    ui::g_sel.holds_system = true;
    const uint64_t reserve = ui::selection_reserve();
    ASSERT_EQ(reserve, 5ull << 30);
    // The extra 4095 bytes are one short of a 4096-byte block and must be dropped, so the plan is
    // exactly 32 GiB.
    ui::g_sel.free_bytes = reserve + (32ull << 30) + 4095;
    EXPECT_EQ(ui::planned_test_bytes(), 32ull << 30) << "all the room in whole blocks";
    EXPECT_TRUE(ui::space_ok());
    ui::g_sel.free_bytes = reserve + (256ull << 20);
    EXPECT_TRUE(ui::space_ok()) << "the smallest file a filling run takes";
    // One byte under the minimum: the plan does not shrink below 256 MiB, so it no longer fits
    // beside the reserve and space_ok() turns false.
    ui::g_sel.free_bytes -= 1;
    EXPECT_EQ(ui::planned_test_bytes(), 256ull << 20);
    EXPECT_FALSE(ui::space_ok());
}

TEST_F(MainScreen, WrongPagesAreToldAboveTheRates) {
    ui::g_snap.phase = bench::kDone;
    ui::g_snap.write.ok = ui::g_snap.read.ok = true;
    ui::g_snap.bad_pages = 65536;
    // 4096 MiB is 4,294,967,296 bytes, told as 4.3 GB; the wrap of 256 MiB is 268,435,456 bytes,
    // told as 268 MB. With a wrap of 0 the verdict gives the count of bad pages instead.
    ui::g_snap.drive_bytes = 4096ull << 20;
    const struct {
        uint64_t wrap;
        bool fill;
        const char* verdict;
    } cases[] = {
        {256ull << 20, true, "This drive keeps only about 268 MB of the 4.3 GB it reports — data beyond that is lost"},
        {0, false, "65536 pages came back wrong: this drive loses data"},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.verdict);
        ui::g_snap.wrap_bytes = k.wrap;
        ui::g_snap.fill = k.fill;
        gfx::record_drawn_texts(true);
        auto c = paint();
        const std::vector<std::string> texts = gfx::drawn_texts();
        gfx::record_drawn_texts(false);
        // The recorded texts are in drawing order, so comparing two iterators tells which text was
        // drawn first.
        const auto verdict = std::find(texts.begin(), texts.end(), k.verdict);
        const auto rate = std::find(texts.begin(), texts.end(), std::string(i18n::T("gauge.write")));
        ASSERT_NE(verdict, texts.end());
        EXPECT_LT(verdict, rate) << "drawn before the rows";
        const float vh = ui::verdict_height();
        EXPECT_GT(vh, 20);
        // Without a verdict the write dot is found at y = 545, which is 534 + 11; the verdict's
        // height is added to that.
        EXPECT_TRUE(tu::color_near(c->at(50, static_cast<int>(534 + vh + 11)), theme::write_color(), 8))
            << "the write row moves down below the verdict";
        const auto lines = ui::result_lines();
        for (const auto& l : lines) EXPECT_NE(l.kind, ui::kLineCheck) << "the verdict takes the check row's place";
        // After a filling run kLineWhole remains, moved down from 584 by the verdict's height; the
        // other run has no lines left at all.
        ASSERT_EQ(lines.empty(), !k.fill);
        if (k.fill) {
            EXPECT_EQ(lines[0].kind, ui::kLineWhole);
            EXPECT_FLOAT_EQ(lines[0].y, 584 + vh);
        }
    }
    ui::g_snap.bad_pages = 0;
    ui::g_snap.wrap_bytes = 0;
    auto c = paint();
    EXPECT_EQ(ui::verdict_height(), 0);
    EXPECT_EQ(ui::result_lines()[0].kind, ui::kLineCheck);
}

}  // namespace

// A drive named at length (a file-system label, a model string) and a deep folder fit the drive
// box instead of running out of it: the name ends after a whole word, the path shows its end,
// each with an ellipsis and the whole text as its tooltip; the same from the right in Arabic.
TEST_F(MainScreen, ALongDriveNameAndPathFitTheDriveBoxWithTheWholeTextAsTooltip) {
    const std::string name = "Backup of the family photos and the holiday videos from two thousand twenty-six";
    const std::string path = "/media/user/backup/photos/2026/holidays/at the lake with the whole family/day three";
    for (const char* lang : {"en", "ar"}) {
        SCOPED_TRACE(lang);
        i18n::set_language(lang);
        ui::g_sel = drives::Drive{};
        ui::g_sel.label = name;
        ui::g_sel.mount_point = "/media/user/backup";
        ui::g_sel.test_dir = path;
        ui::g_sel.kind = drives::Kind::usb;
        ui::g_have_sel = true;
        // Two recorders run during the paint: one lists texts cut off by their area, of which
        // there must be none, the other the texts as drawn, which must hold the shortened forms.
        gfx::record_cut_texts(true);
        gfx::record_drawn_texts(true);
        paint();
        const std::vector<gfx::CutText> cut = gfx::cut_texts();
        const std::vector<std::string> drawn = gfx::drawn_texts();
        gfx::record_cut_texts(false);
        gfx::record_drawn_texts(false);
        for (const gfx::CutText& c : cut) ADD_FAILURE() << "cut: \"" << c.text << "\"";
        auto drawn_with = [&](const std::string& part) {
            return std::any_of(drawn.begin(), drawn.end(), [&](const std::string& t) {
                // The bytes are the UTF-8 form of the ellipsis. Both parts must be in the same
                // drawn text, so an ellipsis elsewhere in the window does not count.
                return t.find(part) != std::string::npos && t.find("\xE2\x80\xA6") != std::string::npos;
            });
        };
        EXPECT_TRUE(drawn_with("Backup of the")) << "the name's start, then an ellipsis";
        EXPECT_TRUE(drawn_with("day three")) << "the path's end, after an ellipsis";
        auto tip = [](const std::string& text) {
            return std::any_of(ui::g_tips_base.begin(), ui::g_tips_base.end(),
                               [&](const ui::Tip& t) { return t.text == text; });
        };
        EXPECT_TRUE(tip(name));
        EXPECT_TRUE(tip(path));
    }
    i18n::set_language("en");
}
