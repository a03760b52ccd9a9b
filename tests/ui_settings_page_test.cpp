// The settings page and its language list: what the controls show and do, checked by the hit
// records a headless paint leaves and by the state after each action.

#include "ui_fixture.h"

namespace {

using tu::UiTest;

// Drives the open settings page the way a user would: a test sets the stored settings or
// environment, paints, looks up a control among the hits that paint recorded, clicks or hovers it,
// then checks settings, overlay, pixels or the saved file. Hits describe the last paint, so a test
// paints again before it looks for what an action changed. Settings, scroll offset, language and
// clock are shared state, which is why tests set or restore what they depend on.
struct SettingsPageTest : UiTest {
    void SetUp() override {
        UiTest::SetUp();
        // A test run started from inside a snap would otherwise show the permissions button in
        // every test here.
        env.unset("SNAP");
        env.unset("SNAP_NAME");
        ui::g_list_scroll = 0;
        ui::act(ui::kOpenSettings);
    }
};

TEST_F(SettingsPageTest, LanguageBoxShowsNativeNameOrAutomatic) {
    struct Case {
        const char* stored;
        const char* shown;
    };
    // An unknown code and an empty one fall back to the same text as "auto".
    const Case cases[] = {{"auto", "Automatic"}, {"xx_YY", "Automatic"}, {"de", "Deutsch"}, {"", "Automatic"}};
    for (const Case& c : cases) {
        s.language = c.stored;
        EXPECT_EQ(ui::language_box_text(), c.shown) << c.stored;
    }
}

TEST_F(SettingsPageTest, LanguageListScrolledToTheEndHighlightsTheActiveRow) {
    const auto& langs = i18n::languages();
    ASSERT_EQ(langs.size(), 47u);
    // Row 0 is Automatic, so a language sits one row below its index: with 47 languages the last
    // row is 47 and holds langs[46].
    const int last = static_cast<int>(langs.size());
    s.language = langs[last - 1].code;
    paint();
    const ui::Hit* box = tu::find_hit(ui::g_hits_over, ui::kOpenLanguageList);
    ASSERT_NE(box, nullptr);
    tu::click(*box);
    EXPECT_EQ(ui::g_ov, ui::kLanguageList);
    paint();
    EXPECT_NE(tu::find_hit(ui::g_hits_over, ui::kSetLanguage, last), nullptr) << "opens on the active row";
    ui::g_list_scroll = 1e6f;
    // Takes the pointer off the rows, so that a hover fill cannot pass for the active row's fill
    // in the pixel comparison below.
    ui::on_mouse_move(0, 0, 0);
    auto c = paint();
    EXPECT_GT(ui::g_list_scroll, 0);
    const ui::Hit* row = tu::find_hit(ui::g_hits_over, ui::kSetLanguage, last);
    const ui::Hit* above = tu::find_hit(ui::g_hits_over, ui::kSetLanguage, last - 1);
    ASSERT_NE(row, nullptr);
    ASSERT_NE(above, nullptr);
    EXPECT_EQ(tu::find_hit(ui::g_hits_over, ui::kSetLanguage, 0), nullptr) << "Automatic scrolled out";
    EXPECT_FLOAT_EQ(row->rect.h, 26);
    // The active row's fill against the plain row above it, at a point left of the label.
    const int px = static_cast<int>(row->rect.x + 4);
    EXPECT_NE(c->at(px, static_cast<int>(row->rect.y + 13)), c->at(px, static_cast<int>(above->rect.y + 13)));

    tu::click(*above);
    // The row above is 46, which holds langs[45].
    EXPECT_EQ(s.language, langs[last - 2].code);
    EXPECT_EQ(ui::g_ov, ui::kSettings);
    i18n::set_language("en");
}

TEST_F(SettingsPageTest, ChoicesActAtOnceAndAreSaved800msLater) {
    s.theme = "dark";
    theme::set_dark(true);
    // Puts "dark" on disk first, so the check before the delay reads a known old value.
    ASSERT_TRUE(settings::save(s));
    paint();
    const ui::Hit* light = tu::find_hit(ui::g_hits_over, ui::kSetTheme, 1);
    ASSERT_NE(light, nullptr);
    tu::click(*light);
    EXPECT_FALSE(theme::dark());
    EXPECT_EQ(s.theme, "light");
    paint();
    const ui::Hit* top = tu::find_hit(ui::g_hits_over, ui::kSetScaleMax, 5);
    ASSERT_NE(top, nullptr);
    tu::click(*top);
    EXPECT_EQ(s.scale_max, settings::kScaleMax[5]);
    EXPECT_EQ(ui::scale_label(s.scale_max), "1000k");

    // This test moves the clock only here, after both clicks: at 799 ms nothing may be written,
    // and one more millisecond makes the save due.
    tu::g_fake_now += 799;
    ui::on_frame();
    EXPECT_NE(settings::load().theme, "light") << "written before the delay";
    tu::g_fake_now += 1;
    ui::on_frame();
    const settings::Settings back = settings::load();
    EXPECT_EQ(back.theme, "light");
    EXPECT_EQ(back.scale_max, settings::kScaleMax[5]);
}

TEST_F(SettingsPageTest, HoverLightsOnlyAnUnselectedScaleSegment) {
    s.scale_max = settings::kScaleMax[2];
    paint();
    // Copies, not pointers, because the paints below record their hits anew.
    std::vector<ui::Hit> segs;
    for (int i = 0; i < 6; ++i) {
        const ui::Hit* h = tu::find_hit(ui::g_hits_over, ui::kSetScaleMax, i);
        ASSERT_NE(h, nullptr) << i;
        segs.push_back(*h);
    }
    // A point inside the inset fill, above the label.
    auto probe = [&](const tu::Canvas& c, int i) {
        return c.at(static_cast<int>(segs[i].rect.x + segs[i].rect.w / 2), static_cast<int>(segs[i].rect.y + 5));
    };
    auto plain = paint();
    // Hovering segment 0 must change that segment alone; hovering 2, the selected one, must change
    // none.
    for (int hot : {0, 2}) {
        SCOPED_TRACE(hot);
        ui::on_mouse_move(segs[hot].rect.x + segs[hot].rect.w / 2, segs[hot].rect.y + 17, 0);
        auto c = paint();
        for (int i = 0; i < 6; ++i) {
            const bool lit = i == hot && i != 2;
            EXPECT_EQ(probe(*c, i) != probe(*plain, i), lit) << i;
        }
    }
}

TEST_F(SettingsPageTest, PermissionsOnlyInASnap) {
    paint();
    EXPECT_EQ(tu::find_hit(ui::g_hits_over, ui::kOpenPermissions), nullptr);
    EXPECT_EQ(tu::find_hit(ui::g_hits_over, ui::kOpenWebsite) != nullptr, true) << "the about column's link";
    EXPECT_EQ(tu::count_hits(ui::g_hits_over, ui::kOpenWebsite), 1);
    env.set("SNAP", "/snap/velmora/1");
    env.set("SNAP_NAME", "velmora");
    paint();
    EXPECT_NE(tu::find_hit(ui::g_hits_over, ui::kOpenPermissions), nullptr);
    // The second link appears only with the snap variables set, which the next paint picks up
    // without reopening the page.
    EXPECT_EQ(tu::count_hits(ui::g_hits_over, ui::kOpenWebsite), 2);
}

TEST_F(SettingsPageTest, CloseButtonSitsInsideTheCardAndCloses) {
    for (int lang : {0, 1}) {
        i18n::set_language(lang ? "de" : "en");
        paint();
        const ui::Hit* close = nullptr;
        for (const ui::Hit& h : ui::g_hits_over)
            if (h.action == ui::kClosePage) close = &h;
        ASSERT_NE(close, nullptr);
        // The card of 900 × 620 centred in 1280 × 720.
        EXPECT_FLOAT_EQ(close->rect.x + close->rect.w, 190 + 900 - 24);
        EXPECT_FLOAT_EQ(close->rect.y, 50 + 620 - 54);
    }
    ui::act(ui::kClosePage);
    EXPECT_EQ(ui::g_ov, ui::kNone);
    i18n::set_language("en");
}

}  // namespace
