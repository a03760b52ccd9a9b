// Keys, wheel, pointer and the other entry points of the interface, driven as the window would.

#include <unistd.h>

#include <cmath>

#include "ui_fixture.h"

using tu::find_hit;

namespace {

// Calls the interface's entry points directly (keys, text, wheel, mouse, actions) and checks what
// they leave in the ui:: globals and in the settings s. That state is shared, so a test or table
// row sets what it depends on before it acts. Hit rectangles come from painting, so tests that
// look one up call paint() first and paint again after opening an overlay. Three tests start a
// real run in a temporary folder and wait for its end before they read the final phase.
struct Input : tu::UiTest {};

// A real run in time mode, long enough to still be under way while the test's keys arrive.
bool start_long_run(const std::string& folder) {
    // The 30 s limit is what keeps the run alive; the size is only 64 MiB, or 16 blocks of 4 MiB.
    // A caller has to end the run itself, while its temporary folder still exists.
    bench::Options o;
    o.folder = folder;
    o.size_bytes = 64ull << 20;
    o.threads = 1;
    o.block_bytes = 4u << 20;
    o.duration_s = 30;
    return bench::start(o);
}

// What the key does in which situation: the overlay open before, whether a test runs (faked by
// a test that is really started, see KeysDuringARun), the key, and what must follow.
struct KeyCase {
    // Names the row in a failure message through SCOPED_TRACE.
    const char* what;
    int overlay;
    int code;
    int mods;
    int overlay_after;
    int size_after;  // size_mult after the key (starts at 3)
    // The return value of on_key: false means the key was left alone, as with a letter in the path
    // dialog, whose characters arrive through on_text instead.
    bool used;
};

TEST_F(Input, KeyTableWithoutARun) {
    const KeyCase cases[] = {
        {"Escape from the language list", ui::kLanguageList, ui::kKeyEscape, 0, ui::kSettings, 3, true},
        {"Escape from the licences", ui::kLicenses, ui::kKeyEscape, 0, ui::kSettings, 3, true},
        {"Escape from the history", ui::kHistory, ui::kKeyEscape, 0, ui::kNone, 3, true},
        {"Escape from the path dialog", ui::kPathEntry, ui::kKeyEscape, 0, ui::kNone, 3, true},
        {"Enter closes a message", ui::kMessage, ui::kKeyEnter, 0, ui::kNone, 3, true},
        {"Enter closes the chooser", ui::kStepChooser, ui::kKeyEnter, 0, ui::kNone, 3, true},
        {"Down in the chooser", ui::kStepChooser, ui::kKeyDown, 0, ui::kStepChooser, 4, true},
        {"Up in the chooser", ui::kStepChooser, ui::kKeyUp, 0, ui::kStepChooser, 2, true},
        {"a page swallows +", ui::kSettings, '+', 0, ui::kSettings, 3, true},
        {"+ on the main screen", ui::kNone, '+', 0, ui::kNone, 4, true},
        {"= on the main screen", ui::kNone, '=', 0, ui::kNone, 4, true},
        {"Right on the main screen", ui::kNone, ui::kKeyRight, 0, ui::kNone, 4, true},
        {"- on the main screen", ui::kNone, '-', 0, ui::kNone, 2, true},
        {"Down on the main screen", ui::kNone, ui::kKeyDown, 0, ui::kNone, 2, true},
        {"an unknown key", ui::kNone, 'x', 0, ui::kNone, 3, false},
        {"a letter in the path dialog", ui::kPathEntry, 'x', 0, ui::kPathEntry, 3, false},
    };
    for (const KeyCase& c : cases) {
        SCOPED_TRACE(c.what);
        // Both values are set again for each row because the previous key may have changed them.
        // Starting at 3 leaves room for a step either way, so 2 and 4 tell the directions apart.
        s.size_mult = 3;
        ui::g_ov = c.overlay;
        EXPECT_EQ(ui::on_key(c.code, c.mods), c.used);
        EXPECT_EQ(ui::g_ov, c.overlay_after);
        EXPECT_EQ(s.size_mult, c.size_after);
    }
}

TEST_F(Input, CtrlQQuitsEvenOverADialog) {
    // Quitting cancels a running test, which shows at once; the end of the interface waits for
    // the run (for a bounded time). That is what shows here without a window.
    tu::TempDir dir("velmora-ui-run");
    ASSERT_TRUE(start_long_run(dir.path));
    ui::g_ov = ui::kMessage;
    EXPECT_TRUE(ui::on_key('q', ui::kModCtrl));
    EXPECT_TRUE(ui::g_cancelling);
    // After shutdown() returns the worker must be done, so the phase and the folder can be checked
    // without a join. The folder is listed while dir is still in scope, since TempDir owns it.
    ui::shutdown();
    EXPECT_FALSE(bench::running());
    EXPECT_EQ(bench::snapshot().phase, bench::kCancelled);
    EXPECT_TRUE(tu::list(dir.path).empty()) << "no test file is left";
}

TEST_F(Input, StepKeysStayWithinTheRange) {
    // Each end is tested by pressing against it: 16 goes to kFillStep and a second + stays there,
    // while - at 1 stays at 1.
    s.size_mult = 16;
    ui::on_key('+', 0);
    EXPECT_EQ(s.size_mult, settings::kFillStep) << "after 16 GiB comes the step that fills the drive";
    ui::on_key('+', 0);
    EXPECT_EQ(s.size_mult, settings::kFillStep);
    s.size_mult = 1;
    ui::on_key('-', 0);
    EXPECT_EQ(s.size_mult, 1);
}

TEST_F(Input, KeysDuringARun) {
    tu::TempDir dir("velmora-ui-run");
    ui::g_sel.test_dir = dir.path;
    ASSERT_TRUE(start_long_run(dir.path));
    // The fraction is written into the interface's own copy of the snapshot, so the title does not
    // depend on how far the real run has come: 0.47 is cut down to 40 %, not rounded to 50 %.
    ui::g_snap.total_frac = 0.47;
    EXPECT_EQ(ui::window_title(), "40 % \u2014 Velmora") << "the title moves in steps of ten";
    s.size_mult = 3;
    EXPECT_FALSE(ui::on_key('+', 0)) << "+ is ignored while a test runs";
    EXPECT_EQ(s.size_mult, 3);
    ui::on_wheel(100, 350, 0, 1, 0);
    EXPECT_EQ(s.size_mult, 3) << "so is the wheel";
    EXPECT_TRUE(ui::on_key(ui::kKeyEnter, 0));
    // The key only asks for the cancel. Joining first makes sure the worker has stored its final
    // phase before the snapshot is read.
    bench::join();
    EXPECT_EQ(bench::snapshot().phase, bench::kCancelled) << "Enter during a test cancels it";
    EXPECT_EQ(ui::window_title(), "Velmora");
}

TEST_F(Input, EscapeWithNoOverlayCancelsARun) {
    tu::TempDir dir("velmora-ui-run");
    ASSERT_TRUE(start_long_run(dir.path));
    EXPECT_TRUE(ui::on_key(ui::kKeyEscape, 0));
    bench::join();
    EXPECT_EQ(bench::snapshot().phase, bench::kCancelled);
}

// The typed-path field holding text with the caret at its end and nothing selected.
void set_path(const std::string& text) {
    ui::g_ov = ui::kPathEntry;
    ui::g_path_text = text;
    // Caret and anchor are byte offsets, and equal values mean an empty selection. With a
    // selection, a backspace would have something other than the last character to remove.
    ui::g_path_caret = ui::g_path_anchor = text.size();
}

TEST_F(Input, BackspaceRemovesAWholeCharacterAndTextIsFiltered) {
    ui::g_ov = ui::kPathEntry;
    const struct {
        const char* before;
        const char* after;
    } cases[] = {
        {"/media/ab", "/media/a"},
        {"/m\xC3\xBC", "/m"},                 // ü, two bytes
        {"/\xE2\x82\xAC", "/"},               // €, three bytes
        {"/\xF0\x9F\x98\x80", "/"},           // an emoji, four bytes
        {"", ""},
    };
    // Backspace on an empty field must leave it empty and still count as a used key.
    for (const auto& c : cases) {
        set_path(c.before);
        EXPECT_TRUE(ui::on_key(ui::kKeyBackspace, 0));
        EXPECT_EQ(ui::g_path_text, c.after) << c.before;
    }
    set_path("/a");
    ui::on_text("b\tc");
    EXPECT_EQ(ui::g_path_text, "/a") << "a text with a control byte is dropped whole";
    ui::on_text("\xC3\xA9");
    EXPECT_EQ(ui::g_path_text, "/a\xC3\xA9");
    // 4094 + 2 would make 4096, which is no longer below the limit. The text is refused whole; it
    // is not cut to the one byte that would still fit.
    set_path(std::string(4094, 'x'));
    ui::on_text("yy");
    EXPECT_EQ(ui::g_path_text.size(), 4094u) << "the path stays below 4096 bytes";
    ui::g_ov = ui::kNone;
    ui::g_path_text.clear();
    ui::on_text("z");
    EXPECT_EQ(ui::g_path_text, "") << "text goes only into the path dialog";
}

TEST_F(Input, TypedPathLosesItsTrailingSlashes) {
    // kApplyTypedPath hands the folder to the location worker; the folder it waits with shows
    // what was taken from the text.
    ui::g_ov = ui::kPathEntry;
    ui::g_path_text = "/nonexistent-velmora///";
    // A request still under way from before would make the result below ambiguous.
    ASSERT_TRUE(ui::loc_busy() == false);
    ui::act(ui::kApplyTypedPath);
    EXPECT_EQ(ui::g_ov, ui::kNone);
    // Waits at most 200 times 5 ms, about a second. loc_poll() has to be called here because no
    // frame loop runs in this test to collect the worker's answer.
    for (int i = 0; i < 200 && ui::loc_busy(); ++i) {
        usleep(5000);
        ui::loc_poll();
    }
    EXPECT_EQ(ui::g_ov, ui::kProblem);
    EXPECT_EQ(ui::g_problem, ui::kNoWrite);
    EXPECT_EQ(ui::g_problem_where, "/nonexistent-velmora");
}

TEST_F(Input, WheelOverTheStepBoxOnlyWithAVerticalMovement) {
    // Lays out the step box, so that the wheel positions below fall inside or outside it.
    auto c = paint();
    s.size_mult = 5;
    const struct {
        float x, y, dx, dy;
        int after;
    } cases[] = {
        {100, 350, 0, 1, 6},   // up raises the step
        {100, 350, 0, -1, 5},  // down lowers it
        {100, 350, 1, 0, 5},   // a sideways swipe changes nothing
        {700, 350, 0, 1, 5},   // outside the step box nothing happens
    };
    // The rows build on each other, since size_mult is not reset: 5 goes to 6, back to 5, and then
    // has to stay there. Reordering them changes the expected values.
    for (const auto& w : cases) {
        ui::on_wheel(w.x, w.y, w.dx, w.dy, 0);
        EXPECT_EQ(s.size_mult, w.after) << w.x << "," << w.dx << "," << w.dy;
    }
    ui::g_ov = ui::kLanguageList;
    ui::on_wheel(100, 350, 0, -2, 0);
    EXPECT_FLOAT_EQ(ui::g_list_scroll, 80);
}

TEST_F(Input, ViewForKeepsOneSideAtItsDesignSize) {
    const struct {
        int w, h;
        float k, vw, vh;
    } cases[] = {
        {1280, 720, 1, 1280, 720},
        {1920, 1080, 1.5f, 1280, 720},
        {1600, 720, 1, 1600, 720},
        {1280, 1000, 1, 1280, 1000},
        {960, 540, 0.75f, 1280, 720},
        {200, 100, 0.4f, 500, 250},
    };
    // The scale is the smaller of w/1280 and h/720, but at least 0.4, and the view is the window
    // divided by it. 1280x1000 gives min(1, 1.39) = 1; 200x100 would give 0.14, is held at 0.4 and
    // so yields 500x250.
    for (const auto& c : cases) {
        ui::View v = ui::view_for(c.w, c.h);
        EXPECT_FLOAT_EQ(v.k, c.k) << c.w << "x" << c.h;
        EXPECT_FLOAT_EQ(v.view_w, c.vw);
        EXPECT_FLOAT_EQ(v.view_h, c.vh);
    }
}

TEST_F(Input, CursorShapes) {
    auto c = paint();
    const ui::Hit* start = find_hit(ui::g_hits_base, ui::kStartOrCancel);
    EXPECT_EQ(ui::cursor_at(start->rect.x + 5, start->rect.y + 26), 1);
    EXPECT_EQ(ui::cursor_at(700, 300), 0);
    ui::g_ov = ui::kPathEntry;
    // The dialog's hit areas are in g_hits_over only once it has been painted.
    c = paint();
    const ui::Hit* field = find_hit(ui::g_hits_over, ui::kPathField);
    ASSERT_TRUE(field);
    EXPECT_EQ(ui::cursor_at(field->rect.x + 5, field->rect.y + 5), 2);
    EXPECT_EQ(ui::cursor_at(5, 5), 0) << "the shade behind the dialog";
}

TEST_F(Input, ClicksOnADialogBodyDoNothingAndTheCloseCrossCloses) {
    ui::g_ov = ui::kMessage;
    ui::g_msg_title = "T";
    ui::g_msg_text = "text";
    auto c = paint();
    const ui::Hit* body = find_hit(ui::g_hits_over, ui::kPanel);
    ASSERT_TRUE(body);
    ui::on_mouse_down(1, 0, 1, body->rect.x + 30, body->rect.y + 70);
    EXPECT_EQ(ui::g_ov, ui::kMessage);
    ui::on_mouse_down(1, 0, 1, 5, 5);
    EXPECT_EQ(ui::g_ov, ui::kMessage) << "the shade behind a message does not close it";
    // The hit is looked up afresh, and the cross is the one place in this test whose click closes
    // the message.
    tu::click(*find_hit(ui::g_hits_over, ui::kClosePage));
    EXPECT_EQ(ui::g_ov, ui::kNone);
}

TEST_F(Input, CrashBannerHitsWinOverTheMainScreen) {
    ui::g_crash = "report";
    // The lists are filled by hand so the overlap is exact: (15,15) lies in both rectangles,
    // (50,50) only in the lower one. With g_crash empty, the same point falls through to the main
    // screen although the upper list is unchanged.
    ui::g_hits_base = {{{0, 0, 100, 100}, ui::kOpenHistory, 0}};
    ui::g_hits_over = {{{10, 10, 20, 20}, ui::kDismissCrashReport, 0}};
    ASSERT_TRUE(ui::hit_at(15, 15));
    EXPECT_EQ(ui::hit_at(15, 15)->action, ui::kDismissCrashReport);
    EXPECT_EQ(ui::hit_at(50, 50)->action, ui::kOpenHistory);
    ui::g_crash.clear();
    EXPECT_EQ(ui::hit_at(15, 15)->action, ui::kOpenHistory);
}

TEST_F(Input, EveryActionMovesTheSaveDeadlineAndUnknownOnesDoNothingElse) {
    for (int a : {0, 39, 1000}) {
        // Cleared in each round, so that a deadline left by the previous action cannot satisfy the
        // check.
        ui::g_save_at = 0;
        ui::g_ov = ui::kNone;
        ui::act(a);
        EXPECT_EQ(ui::g_save_at, tu::g_fake_now + 800);
        EXPECT_EQ(ui::g_ov, ui::kNone);
    }
    ui::act(ui::kSelectDrive, 5);  // no such drive
    EXPECT_EQ(ui::g_ov, ui::kNone);
}

TEST_F(Input, ShrinkToFitTakesTheWholeGibibytesAboveTheReserve) {
    ui::g_ov = ui::kProblem;
    s.size_mult = 16;
    ui::g_sel.total_bytes = 100ull << 30;
    // Leaves 8.5 GiB above the reserve, so the half must be dropped to get 8. The reserve comes
    // from the program's own function, which keeps the test independent of its formula.
    ui::g_sel.free_bytes = bench::reserve_bytes(ui::g_sel.total_bytes, ui::g_sel.holds_system) + (8ull << 30) + (1ull << 29);
    ui::act(ui::kShrinkToFit);
    EXPECT_EQ(s.size_mult, 8);
    EXPECT_EQ(ui::g_ov, ui::kNone);
}

}  // namespace
