// The snap permissions page: the command, the marks, copying and re-checking.

#include "ui_fixture.h"

namespace {

using tu::UiTest;

// Makes the process look like a snap with permissions missing, using environment variables alone.
// The page's state lives in globals that outlast a test, so the scroll position is reset here.
struct PermissionsTest : UiTest {
    void SetUp() override {
        // The base goes first, so the values below are set on top of what it prepares.
        UiTest::SetUp();
        env.set("SNAP", "/snap/velmora/7");
        env.set("SNAP_NAME", "velmora");
        env.set("VELM_SIM_SNAP_MISSING", "1");
        ui::g_perm_scroll = 0;
    }
};

// The name ends up inside a single-quoted sh -c string that the user runs with sudo, where a quote
// would end the string early. A name with anything but lower-case letters, digits and hyphens is
// replaced as a whole, not escaped or trimmed.
TEST_F(PermissionsTest, CommandUsesOnlyAPlainSnapName) {
    struct Case {
        const char* name;
        const char* used;
    };
    const Case cases[] = {{"velmora", "velmora"},
                          {"velmora-beta2", "velmora-beta2"},
                          {"x'; rm -rf / #", "velmora"},
                          {"Velmora", "velmora"},
                          {"a b", "velmora"},
                          {"", "velmora"}};
    for (const Case& c : cases) {
        env.set("SNAP_NAME", c.name);
        // The single quotes keep $i from the user's own shell; the inner sh expands it once per
        // interface.
        EXPECT_EQ(ui::perm_command(), std::string("sudo sh -c 'for i in mount-observe hardware-observe "
                                                  "removable-media; do snap connect ") +
                                          c.used + ":$i; done'")
            << c.name;
    }
}

TEST_F(PermissionsTest, PageCopiesAndStaysOpenWhileSomethingIsMissing) {
    ui::act(ui::kOpenPermissions);
    ASSERT_EQ(ui::g_ov, ui::kPermissions);
    EXPECT_EQ(ui::g_perm_missing.size(), 3u);
    EXPECT_FALSE(ui::g_perm_copied);
    paint();
    EXPECT_EQ(tu::count_hits(ui::g_hits_over, ui::kCopyPermCommand), 2) << "the box and the button";
    const ui::Hit* copy = tu::find_hit(ui::g_hits_over, ui::kCopyPermCommand);
    ASSERT_NE(copy, nullptr);
    tu::click(*copy);
    EXPECT_TRUE(ui::g_perm_copied);
    const ui::Hit* re = tu::find_hit(ui::g_hits_over, ui::kRecheckPermissions);
    ASSERT_NE(re, nullptr);
    // The simulated permissions are still missing, so the new check keeps the page open.
    tu::click(*re);
    EXPECT_EQ(ui::g_ov, ui::kPermissions);
    ui::act(ui::kOpenPermissions);
    EXPECT_FALSE(ui::g_perm_copied) << "reset each time the page opens";
    paint();
    const ui::Hit* skip = tu::find_hit(ui::g_hits_over, ui::kCloseOverlay);
    ASSERT_NE(skip, nullptr);
    tu::click(*skip);
    EXPECT_EQ(ui::g_ov, ui::kNone);
}

TEST_F(PermissionsTest, SmallWindowScrollsTheTextAndKeepsTheButtons) {
    ui::act(ui::kOpenPermissions);
    paint(800, 360);
    const ui::Hit* skip = tu::find_hit(ui::g_hits_over, ui::kCloseOverlay);
    ASSERT_NE(skip, nullptr);
    const float skip_y = skip->rect.y;
    // Far past the end on purpose: painting pulls the value back to the furthest scroll the text
    // allows.
    ui::g_perm_scroll = 1e6f;
    paint(800, 360);
    EXPECT_GT(ui::g_perm_scroll, 0) << "the text is higher than its view";
    EXPECT_LT(ui::g_perm_scroll, 1e6f);
    EXPECT_FLOAT_EQ(tu::find_hit(ui::g_hits_over, ui::kCloseOverlay)->rect.y, skip_y);
    // The command box's hit covers only what is inside the view (page top + 52 … bottom − 66).
    const float page_y = 15, view_bottom = page_y + 330 - 66;
    // The box and the button share one action, and the button is told apart by its height of 34.
    // The page is 330 high in a window of 360, hence its top at 15 and a view from 67 to 279.
    for (const ui::Hit& h : ui::g_hits_over)
        if (h.action == ui::kCopyPermCommand && h.rect.h != 34) {
            EXPECT_GE(h.rect.y, page_y + 52);
            EXPECT_LE(h.rect.y + h.rect.h, view_bottom + 0.01f);
        }
}

}  // namespace
