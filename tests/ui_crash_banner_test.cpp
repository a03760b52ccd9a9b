// The crash banner over the main screen: its buttons, the mail it opens, and a report that is
// kept when no mail program could be started.

#include "ui_fixture.h"

namespace {

using tu::UiTest;

std::vector<std::string> g_opened;
// What record_open answers. The address is noted either way, so a failed attempt still counts as
// opened.
bool g_open_ok = true;
bool record_open(const std::string& uri) {
    g_opened.push_back(uri);
    return g_open_ok;
}

struct CrashBannerTest : UiTest {
    void SetUp() override {
        UiTest::SetUp();
        g_opened.clear();
        g_open_ok = true;
        ui::g_open_uri = record_open;
        ui::set_crash_report("Absturz: Signal 11");
    }
    // The report is a global of the ui layer; left in place, it would outlast this fixture.
    void TearDown() override {
        ui::g_open_uri = nullptr;
        ui::g_crash.clear();
        UiTest::TearDown();
    }
};

// Encoding works on UTF-8 bytes, so ü becomes %C3%BC, while letters, digits and "-._~" stay as
// they are. The last row has 5000 characters cut to 1800.
TEST_F(CrashBannerTest, MailBodyIsPercentEncodedAndCut) {
    struct Case {
        std::string report;
        std::string body;
    };
    const Case cases[] = {
        {"a b\nü-._~Z9", "a%20b%0A%C3%BC-._~Z9"},
        {"50%&?=#/", "50%25%26%3F%3D%23%2F"},
        {std::string(5000, 'x'), std::string(1800, 'x')},
    };
    for (const Case& c : cases) {
        const std::string uri = ui::crash_mail_uri(c.report);
        EXPECT_EQ(uri, std::string("mailto:") + ui::kBugMail + "?subject=Velmora%20crash%201051&body=" + c.body)
            << c.report.substr(0, 20);
    }
}

// Covers three outcomes: a mail that opens drops the report, a mail that fails keeps it and shows
// a message, and dismissing drops it without opening anything.
TEST_F(CrashBannerTest, ButtonsReactOverTheMainScreen) {
    struct Case {
        int action;
        bool open_ok;
        bool opened;
        bool kept;
    };
    const Case cases[] = {
        {ui::kMailCrashReport, true, true, false},
        {ui::kMailCrashReport, false, true, true},
        {ui::kDismissCrashReport, true, false, false},
    };
    for (const Case& c : cases) {
        // Packs both inputs into one number: the last digit is open_ok, the rest is the action.
        SCOPED_TRACE(c.action * 10 + c.open_ok);
        g_opened.clear();
        g_open_ok = c.open_ok;
        // An open page hides the banner, and the click of the row before may have used up the
        // report, so both are set again.
        ui::g_ov = ui::kNone;
        ui::set_crash_report("Absturz ü");
        paint();
        const ui::Hit* b = tu::find_hit(ui::g_hits_over, c.action);
        ASSERT_NE(b, nullptr);
        EXPECT_FLOAT_EQ(b->rect.h, 34);
        // The banner lies over the main screen's hits; the click must reach the banner.
        tu::click(*b);
        EXPECT_EQ(g_opened.size(), c.opened ? 1u : 0u);
        EXPECT_EQ(!ui::g_crash.empty(), c.kept);
        EXPECT_EQ(ui::g_ov, c.kept ? ui::kMessage : ui::kNone);
        if (c.kept) {
            EXPECT_EQ(ui::g_msg_text, ui::fmt("crash.mail_failed", ui::kBugMail)) << "where to send it instead";
        }
        // Closes the message a failed mail leaves open; with it up, the repaint would show no
        // banner even though the report was kept.
        ui::g_ov = ui::kNone;
        paint();
        EXPECT_EQ(tu::find_hit(ui::g_hits_over, ui::kMailCrashReport) != nullptr, c.kept);
    }
}

TEST_F(CrashBannerTest, AnOpenPageHidesTheBannerAndNarrowWindowsWrapIt) {
    ui::act(ui::kOpenHistory);
    paint();
    EXPECT_EQ(tu::find_hit(ui::g_hits_over, ui::kMailCrashReport), nullptr);
    ui::g_ov = ui::kNone;
    float wide_h = 0;
    // The order matters: the 1280 pass stores the height that the 520 pass must exceed once the
    // text wraps.
    for (int w : {1280, 520}) {
        paint(w, 720);
        const ui::Hit* panel = tu::find_hit(ui::g_hits_over, ui::kPanel);
        ASSERT_NE(panel, nullptr);
        EXPECT_FLOAT_EQ(panel->rect.y, 64);
        // Leaves at least 40 pixels of the window's width free: the panel may be up to 1240 wide
        // at first, then 480.
        EXPECT_LE(panel->rect.w, w - 40.0f);
        if (w == 1280)
            wide_h = panel->rect.h;
        else
            EXPECT_GT(panel->rect.h, wide_h);
        const ui::Hit* send = tu::find_hit(ui::g_hits_over, ui::kMailCrashReport);
        const ui::Hit* drop = tu::find_hit(ui::g_hits_over, ui::kDismissCrashReport);
        // The buttons are placed from the right: dismiss ends 16 pixels inside the panel, and send
        // ends 8 pixels before dismiss.
        EXPECT_FLOAT_EQ(drop->rect.x + drop->rect.w, panel->rect.x + panel->rect.w - 16);
        EXPECT_FLOAT_EQ(send->rect.x + send->rect.w + 8, drop->rect.x);
    }
}

}  // namespace
