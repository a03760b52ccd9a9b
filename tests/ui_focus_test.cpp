// The keyboard all the way: Tab and Shift+Tab reach every control of every screen in reading
// order, Enter and Space do what a click does, arrows move in lists, and the typed-path field
// edits like a text field.

#include <set>
#include <utility>

#include "ui_fixture.h"

namespace {

// Drives the interface by keyboard alone and compares the outcome with what the pointer can reach
// and do. show() puts one screen on top in a known state, a paint records its controls, and key
// presses then move or use the focus. Enter and Space are judged by comparing state() after the
// key with state() after a click on the same control. Other tests cover the focus ring,
// right-to-left rows, scrolling lists and the path field. The order matters: show, paint, then
// keys, since the controls come from the last paint.
struct Focus : tu::UiTest {
    std::vector<std::string> opened;  // addresses the interface asked to open

    // Puts one screen on top, with enough in it that each of its controls is drawn.
    void show(int overlay) {
        ui::g_ov = ui::kNone;
        ui::g_crash.clear();
        // With no control focused, the first Tab after show() lands on the first control. The
        // tests count their Tabs from there.
        ui::g_focus_action = 0;
        ui::g_list_scroll = ui::g_hist_scroll = ui::g_perm_scroll = 0;
        s.size_mult = 3;
        s.test_mode = 0;
        s.language = "auto";
        s.history.clear();
        ui::g_hist_undo.clear();  // a clear of the last round is over
        ui::g_hist_undo_until = 0;
        settings::HistoryEntry e;
        e.time = 1767225600;
        e.drive = "Test Drive";
        e.folder = "/mnt/t";
        e.size_mib = 1024;
        e.write_avg = e.write_max = 100;
        e.read_avg = e.read_max = 200;
        s.history.push_back(e);
        // Three copies of the selected drive, two with mount points of their own, give the drive
        // list several rows without reading the machine's drives.
        ui::g_drives = {ui::g_sel, ui::g_sel, ui::g_sel};
        ui::g_drives[1].mount_point = "/mnt/a";
        ui::g_drives[2].mount_point = "/mnt/b";
        ui::g_msg_title = "Title";
        ui::g_msg_text = "A message";
        ui::g_msg_offer_folder = true;
        ui::g_problem = ui::kNoWrite;
        ui::g_problem_where = "/mnt/t";
        ui::g_perm_missing = {"mount-observe"};
        if (overlay == -1)
            ui::g_crash = "a crash report";  // the banner over the main screen
        else if (overlay == ui::kPathEntry)
            ui::open_path_entry("/mnt/t");
        else
            ui::g_ov = overlay;
    }
    void SetUp() override {
        tu::UiTest::SetUp();
        // Being static, self can be used in the lambda without a capture, so the lambda still
        // converts to a plain function pointer. It is set anew in each SetUp because googletest
        // builds a new fixture object for every test.
        static Focus* self;
        self = this;
        ui::g_open_uri = [](const std::string& uri) {
            self->opened.push_back(uri);
            return true;
        };
    }
    void TearDown() override {
        // The hook writes into this fixture's opened list, so it must be gone before the object is
        // destroyed.
        ui::g_open_uri = nullptr;
        ui::g_focus_action = 0;
        ui::g_list_scroll = ui::g_hist_scroll = ui::g_perm_scroll = 0;
        tu::UiTest::TearDown();
    }
};

// The overlay -1 is no page: show() turns it into a crash report over the main screen. The tests
// use overlay <= kNone to pick out both the plain main screen and the one with the banner.
const struct Screen {
    const char* name;
    int overlay;
} kScreens[] = {
    {"main screen", ui::kNone},        {"crash banner", -1},           {"drive list", ui::kDriveList},
    {"step chooser", ui::kStepChooser}, {"settings", ui::kSettings},     {"language list", ui::kLanguageList},
    {"licences", ui::kLicenses},        {"history", ui::kHistory},       {"message", ui::kMessage},
    {"path dialog", ui::kPathEntry},    {"problem", ui::kProblem},       {"permissions", ui::kPermissions},
};

using Key = std::pair<int, int>;
// A control is known by action and argument, not by address or position, so it can be recognised
// after another paint. Rows of one list share the action and differ in the argument.
Key key_of(const ui::Hit& h) { return {h.action, h.arg}; }

// What a control does that stays in this process: the screen on top, the choices, the history
// and the addresses asked to open.
std::string state(const settings::Settings& s, const std::vector<std::string>& opened) {
    // The focus is left out on purpose: a click hides it and a key press does not, so including it
    // would make equal outcomes look different.
    std::string out = std::to_string(ui::g_ov) + " " + std::to_string(s.size_mult) + " " +
                      std::to_string(s.test_mode) + " " + s.language + " " + s.theme + " " +
                      std::to_string(s.scale_max) + " " + std::to_string(s.history.size()) + " " +
                      std::to_string(ui::g_crash.size()) + " " + std::to_string(theme::dark());
    for (const std::string& u : opened) out += " " + u;
    return out;
}

// Controls whose work leaves the process (a test, a dialog, the location worker, a folder made
// with administrator rights): reached by Tab, but not pressed here.
bool leaves_the_process(int action) {
    // An action not named here falls to the default and is really pressed and clicked by the Enter
    // and Space test. A new control that starts outside work has to be added to the list.
    switch (action) {
    case ui::kStartOrCancel:
    case ui::kPickFolder:
    case ui::kPickFolderFromDialog:
    case ui::kMakeTestDir:
    case ui::kApplyTypedPath:
    case ui::kOpenDriveList:
    case ui::kRecheckPermissions:
    case ui::kSaveHistory:
    case ui::kSelectDrive:
    case ui::kMailCrashReport:
    case ui::kPathField: return true;
    default: return false;
    }
}

}  // namespace

TEST_F(Focus, TabReachesEveryControlOnceInOrderAndShiftTabGoesBack) {
    for (const Screen& sc : kScreens) {
        SCOPED_TRACE(sc.name);
        show(sc.overlay);
        auto c = paint();
        const std::vector<ui::Hit> order = ui::focus_order();
        ASSERT_FALSE(order.empty());
        std::set<Key> all;
        for (const ui::Hit& h : order) all.insert(key_of(h));
        EXPECT_EQ(all.size(), order.size()) << "each control once";
        // Every control that reacts to the pointer is in the order: all of the layer on top, or
        // what a popup's backdrop leaves within reach.
        const std::vector<ui::Hit>& hits = sc.overlay <= ui::kNone ? ui::g_hits_base : ui::g_hits_over;
        // Hits recorded up to the last backdrop lie beneath it and are out of reach. With a
        // backdrop at index 5 the check starts at 6; without one it starts at 0 and covers the
        // whole layer.
        size_t first = 0;
        for (size_t i = 0; i < hits.size(); ++i)
            if (hits[i].action == ui::kBackdrop) first = i + 1;
        for (size_t i = first; i < hits.size(); ++i)
            if (hits[i].action != ui::kPanel) {
                EXPECT_TRUE(all.count(key_of(hits[i]))) << hits[i].action;
            }

        std::vector<Key> forward;
        for (size_t i = 0; i < order.size(); ++i) {
            EXPECT_TRUE(ui::on_key(ui::kKeyTab, 0));
            c = paint();
            const ui::Hit* f = ui::focused();
            ASSERT_TRUE(f) << "Tab " << i;
            forward.push_back(key_of(*f));
        }
        // forward holds as many keys as there are controls. If their set equals all, none was
        // visited twice: with five controls, five Tabs must give five different keys.
        EXPECT_EQ(std::set<Key>(forward.begin(), forward.end()), all) << "Tab visits every control";
        // One Tab more than there are controls must wrap to the first. Shift+Tab from there has to
        // wrap the other way, to the last.
        ui::on_key(ui::kKeyTab, 0);
        ASSERT_TRUE(ui::focused());
        EXPECT_EQ(key_of(*ui::focused()), forward.front()) << "and comes round to the first";
        ui::on_key(ui::kKeyTab, ui::kModShift);
        ASSERT_TRUE(ui::focused());
        EXPECT_EQ(key_of(*ui::focused()), forward.back()) << "Shift+Tab goes back";
    }
}

TEST_F(Focus, EnterAndSpaceDoWhatAClickDoes) {
    for (const Screen& sc : kScreens) {
        show(sc.overlay);
        auto c = paint();
        const std::vector<ui::Hit> order = ui::focus_order();
        for (size_t i = 0; i < order.size(); ++i) {
            if (leaves_the_process(order[i].action)) continue;
            SCOPED_TRACE(std::string(sc.name) + ", action " + std::to_string(order[i].action) + " arg " +
                         std::to_string(order[i].arg));
            for (int key : {static_cast<int>(ui::kKeyEnter), static_cast<int>(' ')}) {
                if (sc.overlay == ui::kPathEntry && key == ' ') continue;  // a space is typed there
                show(sc.overlay);
                opened.clear();
                c = paint();
                // Nothing is focused after show(), so control i needs i + 1 Tabs: one for index 0,
                // three for index 2. The assertion below stops the test if another control would
                // be pressed instead.
                for (size_t k = 0; k <= i; ++k) ui::on_key(ui::kKeyTab, 0);
                ASSERT_TRUE(ui::focused());
                ASSERT_EQ(key_of(*ui::focused()), key_of(order[i]));
                EXPECT_TRUE(ui::on_key(key, 0));
                const std::string by_key = state(s, opened);

                // The key may have changed page, choices or history. Setting the screen up again
                // keeps the click from acting on what the key left behind.
                show(sc.overlay);
                opened.clear();
                c = paint();
                const ui::Hit* h = tu::find_hit(ui::g_hits_over, order[i].action, order[i].arg);
                if (!h && sc.overlay <= ui::kNone) h = tu::find_hit(ui::g_hits_base, order[i].action, order[i].arg);
                ASSERT_TRUE(h);
                tu::click(*h);
                EXPECT_EQ(by_key, state(s, opened)) << "key " << key;
            }
        }
    }
}

TEST_F(Focus, TheRingIsDrawnRoundTheFocusedControlAndAClickHidesIt) {
    theme::set_dark(true);
    auto c = paint();
    ui::on_key(ui::kKeyTab, 0);
    c = paint();
    const ui::Hit* f = ui::focused();
    ASSERT_TRUE(f);
    // A copy, because the next paint records the hits anew and the pointer may not outlive it.
    const ui::Hit h = *f;
    // Two pixels left of the control and halfway down its height, where only the ring is expected.
    // The same pixel is read again after the click.
    const int x = static_cast<int>(h.rect.x - 2), y = static_cast<int>(h.rect.y + h.rect.h / 2);
    EXPECT_TRUE(tu::color_near(c->at(x, y), theme::read_color(), 40)) << "left edge of the ring";
    ui::on_mouse_down(1, 0, 1, 700, 300);
    c = paint();
    EXPECT_FALSE(ui::focused());
    EXPECT_FALSE(tu::color_near(c->at(x, y), theme::read_color(), 40)) << "gone after a click";
}

TEST_F(Focus, ControlsOfARowAreReadFromTheRightInRightToLeftLanguages) {
    show(ui::kMessage);  // OK and "Choose another folder…" side by side
    auto c = paint();
    // Finds the first two neighbours in the focus order whose tops differ by less than 2 pixels,
    // which makes them one row. They are returned by value as order is local; a default Hit, with
    // action 0, means no such row was found.
    auto row_of_two = [] {
        std::vector<ui::Hit> order = ui::focus_order();
        for (size_t i = 0; i + 1 < order.size(); ++i)
            if (std::abs(order[i].rect.y - order[i + 1].rect.y) < 2) return std::make_pair(order[i], order[i + 1]);
        return std::make_pair(ui::Hit{}, ui::Hit{});
    };
    auto [a, b] = row_of_two();
    ASSERT_NE(a.action, 0) << "the dialog has a row of two buttons";
    EXPECT_LT(a.rect.x, b.rect.x) << "left to right in English";
    // The language is not set back here, since the fixture's SetUp selects English before each
    // test.
    i18n::set_language("ar");
    c = paint();
    auto [ra, rb] = row_of_two();
    ASSERT_NE(ra.action, 0);
    EXPECT_GT(ra.rect.x, rb.rect.x) << "right to left in Arabic";
}

TEST_F(Focus, ArrowsMoveThroughAListAndScrollItsRowsIntoView) {
    const struct {
        const char* what;
        int overlay;
        int action;
        float* scroll;
        // How many different rows Down has to reach. The language list has one row more than there
        // are languages.
        size_t rows;
    } lists[] = {
        {"language list", ui::kLanguageList, ui::kSetLanguage, &ui::g_list_scroll, i18n::languages().size() + 1},
        {"drive list", ui::kDriveList, ui::kSelectDrive, &ui::g_drive_scroll, 24},
    };
    for (const auto& l : lists) {
        SCOPED_TRACE(l.what);
        show(l.overlay);
        // Replaces the three drives from show() with 24, enough to make the list scroll. Each gets
        // its own mount point below.
        ui::g_drives.assign(24, ui::g_sel);
        for (size_t i = 0; i < ui::g_drives.size(); ++i) ui::g_drives[i].mount_point = "/mnt/d" + std::to_string(i);
        auto c = paint();
        // The limit of 100 Tabs turns a list that never gets the focus into a failed assertion
        // rather than an endless loop.
        for (int i = 0; i < 100 && (!ui::focused() || ui::focused()->action != l.action); ++i) ui::on_key(ui::kKeyTab, 0);
        ASSERT_TRUE(ui::focused());
        std::set<int> reached = {ui::focused()->arg};
        float y_before = ui::focused()->rect.y;
        // Ten presses more than there are rows check the end of the list too. For 24 drives that
        // is 34 presses, and the surplus ones must not wrap to the top.
        for (size_t i = 0; i < l.rows + 10; ++i) {
            ui::on_key(ui::kKeyDown, 0);
            c = paint();
            ASSERT_TRUE(ui::focused());
            reached.insert(ui::focused()->arg);
            // Scrolling may draw the newly focused row somewhat higher than the last one, so 60
            // pixels of upward movement are allowed. A wrap from the bottom to the top would
            // exceed that.
            EXPECT_GE(ui::focused()->rect.y, y_before - 60) << "never jumps upwards";
            y_before = ui::focused()->rect.y;
        }
        EXPECT_EQ(reached.size(), l.rows) << "Down reaches every row, the list scrolling along";
        EXPECT_GT(*l.scroll, 0);
        for (size_t i = 0; i < l.rows + 10; ++i) {
            ui::on_key(ui::kKeyUp, 0);
            c = paint();
        }
        EXPECT_EQ(*l.scroll, 0) << "and Up back to the top";
    }
    show(ui::kLanguageList);
    auto c = paint();
    while (!ui::focused() || ui::focused()->action != ui::kSetLanguage) ui::on_key(ui::kKeyTab, 0);
    // show() set the language to "auto". Moving one row down before Enter makes the choice differ
    // from it.
    ui::on_key(ui::kKeyDown, 0);
    ui::on_key(ui::kKeyEnter, 0);
    EXPECT_NE(s.language, "auto") << "Enter chooses the focused language";
}

// Keys the typed-path field takes, from the text the dialog opens with (all of it selected).
TEST_F(Focus, TheTypedPathEditsLikeATextField) {
    // Static for the same reason as self in SetUp: the two clipboard hooks can reach it without a
    // capture.
    static std::string clip;
    ui::g_set_clipboard = [](const std::string& t) { clip = t; };
    ui::g_get_clipboard = [] { return clip; };
    // kText marks a step that goes to on_text instead of on_key, as the window would deliver typed
    // characters.
    constexpr int kText = -1, kCtrl = ui::kModCtrl, kShift = ui::kModShift;
    struct Step {
        int code;  // a key, or kText for typed text
        int mods;
        const char* text;
    };
    // Each row starts from "/mnt/x" with everything selected. In "Left, Left, Delete", End puts
    // the caret after 6 characters, two Lefts bring it to 4, and Delete removes the slash there,
    // leaving "/mntx". In the last row ü takes two bytes; Left has to pass both, so the dash lands
    // before it and not inside it.
    const struct {
        const char* what;
        std::vector<Step> steps;
        const char* clip_before;
        const char* want;
        const char* clip_after;
    } cases[] = {
        {"typing replaces the offered folder", {{kText, 0, "/media/stick"}}, "", "/media/stick", ""},
        {"End, then typing appends", {{ui::kKeyEnd, 0, ""}, {kText, 0, "/sub"}}, "", "/mnt/x/sub", ""},
        {"Home, then typing prepends", {{ui::kKeyHome, 0, ""}, {kText, 0, "X"}}, "", "X/mnt/x", ""},
        {"Right collapses the selection at its end", {{ui::kKeyRight, 0, ""}, {kText, 0, "!"}}, "", "/mnt/x!", ""},
        {"Left, Left, Delete", {{ui::kKeyEnd, 0, ""}, {ui::kKeyLeft, 0, ""}, {ui::kKeyLeft, 0, ""}, {ui::kKeyDelete, 0, ""}},
         "", "/mntx", ""},
        {"Delete at the end does nothing", {{ui::kKeyEnd, 0, ""}, {ui::kKeyDelete, 0, ""}}, "", "/mnt/x", ""},
        {"Backspace removes the selection", {{ui::kKeyBackspace, 0, ""}}, "", "", ""},
        {"Shift+Left selects, Backspace removes it",
         {{ui::kKeyEnd, 0, ""}, {ui::kKeyLeft, kShift, ""}, {ui::kKeyLeft, kShift, ""}, {ui::kKeyBackspace, 0, ""}},
         "", "/mnt", ""},
        {"Ctrl+A, Ctrl+C copies it all", {{ui::kKeyEnd, 0, ""}, {'a', kCtrl, ""}, {'c', kCtrl, ""}}, "", "/mnt/x", "/mnt/x"},
        {"Ctrl+X cuts", {{ui::kKeyHome, 0, ""}, {ui::kKeyRight, kShift, ""}, {'x', kCtrl, ""}}, "", "mnt/x", "/"},
        {"Ctrl+V pastes in place of the selection", {{'v', kCtrl, ""}}, "/home/me", "/home/me", "/home/me"},
        {"a pasted text ends at its line break", {{ui::kKeyEnd, 0, ""}, {'v', kCtrl, ""}}, "/y\nrm -rf", "/mnt/x/y",
         "/y\nrm -rf"},
        {"the caret steps over a whole character",
         {{kText, 0, "/m\xC3\xBC"}, {ui::kKeyLeft, 0, ""}, {kText, 0, "-"}}, "", "/m-\xC3\xBC", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The clipboard is preset in every case, so a row that should leave it alone is checked
        // for that too.
        clip = c.clip_before;
        ui::open_path_entry("/mnt/x");
        for (const Step& st : c.steps) {
            if (st.code == kText)
                ui::on_text(st.text);
            else
                EXPECT_TRUE(ui::on_key(st.code, st.mods));
        }
        EXPECT_EQ(ui::g_path_text, c.want);
        EXPECT_EQ(clip, c.clip_after);
        // None of these keys may close the dialog.
        EXPECT_EQ(ui::g_ov, ui::kPathEntry);
    }
    // The fixture's TearDown does not reset the clipboard hooks, so this test does it itself.
    ui::g_set_clipboard = nullptr;
    ui::g_get_clipboard = nullptr;
}

TEST_F(Focus, ALongTypedPathScrollsSoThatTheCaretStaysInTheField) {
    // 7 + 200 + 4 = 211 characters, too long for the field, so the end can only be seen by
    // scrolling.
    const std::string long_path = "/media/" + std::string(200, 'a') + "/end";
    ui::open_path_entry(long_path);
    ui::on_key(ui::kKeyEnd, 0);
    // The scroll offset is read after a paint, not straight after the key.
    auto c = paint();
    EXPECT_GT(ui::g_path_scroll, 0) << "the end is shown";
    ui::on_key(ui::kKeyHome, 0);
    c = paint();
    EXPECT_EQ(ui::g_path_scroll, 0) << "the start is shown";
}
