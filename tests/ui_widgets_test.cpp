// The controls and the dialogs the overlay draws itself: what is clickable, how they size
// themselves and how a long path or a cut character is shown.

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>

#include "desktop_session.h"
#include "platform.h"
#include "ui_fixture.h"

using tu::find_hit;

namespace {

struct Widgets : tu::UiTest {};

// A session bus that takes the connection and never says a word: the file dialog is asked for
// and no answer comes, as from a portal that accepts a request and then stays silent.
struct SilentBus {
    tu::TempDir dir{"velmora-silent-bus"};
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    std::string address;
    SilentBus() {
        sockaddr_un a{};
        a.sun_family = AF_UNIX;
        const std::string path = dir.path + "/bus";
        snprintf(a.sun_path, sizeof a.sun_path, "%s", path.c_str());
        if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && listen(fd, 4) == 0) address = "unix:path=" + path;
    }
    ~SilentBus() { close(fd); }
};

// A portal that takes a dialog request and never answers, for the window's next dialog; end()
// closes its bus, which ends the request still out, and waits until the window has let it go.
struct HangingPortal {
    SilentBus bus;
    explicit HangingPortal(EnvScope& env) {
        env.set("DBUS_SESSION_BUS_ADDRESS", bus.address);
        ui::g_dialog_stage = 0;
        ui::g_dialog_abandoned = false;
        ui::g_ov = ui::kNone;
    }
    bool end() {
        close(bus.fd);
        bus.fd = -1;
        return tu::wait_for([] {
            ui::on_frame();
            return !ui::dialog_pending() && !ui::g_dialog_abandoned;
        }, std::chrono::seconds(10));
    }
};

TEST_F(Widgets, ADialogThatNeverAnswersIsShownAsAwaitedAndTheTypedPathOffered) {
    SilentBus bus;
    ASSERT_FALSE(bus.address.empty());
    env.set("DBUS_SESSION_BUS_ADDRESS", bus.address);
    env.unset("VELM_NO_PORTAL");
    ui::g_dialog_stage = 0;
    ui::g_dialog_abandoned = false;
    ui::act(ui::kPickFolder);
    ASSERT_TRUE(ui::g_folder_pending);
    auto at = [&](uint64_t ms) {
        tu::g_fake_now = 2000 + ms;
        ui::on_frame();
        return paint();
    };
    tu::g_fake_now = 2000;
    ui::on_frame();  // the wait starts now
    at(100);
    EXPECT_EQ(ui::g_dialog_stage, 0) << "no notice for a dialog that comes at once";
    at(600);
    EXPECT_EQ(ui::g_dialog_stage, 1);
    EXPECT_TRUE(ui::draw_overlay(1280, 720));
    EXPECT_EQ(find_hit(ui::g_hits_over, ui::kTypePathInstead), nullptr) << "not offered before 10 s";
    at(ui::kOfferTypingMs - 10);
    EXPECT_EQ(find_hit(ui::g_hits_over, ui::kTypePathInstead), nullptr);
    at(ui::kOfferTypingMs);
    const ui::Hit* offer = find_hit(ui::g_hits_over, ui::kTypePathInstead);
    ASSERT_NE(offer, nullptr);
    EXPECT_LE(offer->rect.y + offer->rect.h, 720 - 30) << "above the status line";
    ui::on_mouse_down(1, 0, 1, offer->rect.x + 4, offer->rect.y + 4);
    EXPECT_EQ(ui::g_ov, ui::kPathEntry);
    EXPECT_EQ(ui::g_path_text, ui::g_sel.test_dir);
    EXPECT_FALSE(ui::g_folder_pending);
    at(ui::kOfferTypingMs + 100);
    EXPECT_EQ(ui::g_dialog_stage, 0);

    // The old request still hangs: choosing a folder again goes to the typed path at once, and the
    // history is saved where it goes without a dialog.
    ui::g_ov = ui::kNone;
    ui::act(ui::kPickFolder);
    EXPECT_EQ(ui::g_ov, ui::kPathEntry);
    EXPECT_FALSE(ui::g_folder_pending);

    // When the bus finally goes away the request ends, and its answer is dropped.
    close(bus.fd);
    bus.fd = -1;
    EXPECT_TRUE(tu::wait_for([] {
        ui::on_frame();
        return !ui::g_dialog_abandoned;
    }, std::chrono::seconds(10)));
    EXPECT_EQ(platform::pollDialog(static_cast<std::string*>(nullptr)), platform::idle);
}

// A save dialog that never answers offers the typed path too, filled with the file the dialog
// would have offered; what is typed there is written as the dialog's choice would have been.
TEST_F(Widgets, ASaveDialogThatNeverAnswersOffersToTypeTheFilesPath) {
    env.unset("VELM_NO_PORTAL");
    env.unset("VELM_SAVE_TO");
    tu::TempDir out{"velmora-typed-save"};
    tu::one_history_entry(s, "Stick");
    const struct {
        const char* what;
        int action, purpose;
        std::string offered, typed, title, saved;
    } cases[] = {
        {"history", ui::kSaveHistory, ui::kPathHistory, paths::home_dir() + "/" + ui::history_file_name(),
         out.path + "/typed.txt", i18n::T("hist.save"), "hist.saved"},
        {"card", ui::kSaveCard, ui::kPathCard, paths::home_dir() + "/" + ui::card_file_name(s.history[0]), out.path + "/typed.png",
         i18n::T("card.save"), "card.saved"},
    };
    uint64_t now = 7000;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        HangingPortal portal(env);
        ASSERT_FALSE(portal.bus.address.empty());
        ui::act(c.action, 0);
        ASSERT_TRUE(ui::dialog_pending());
        tu::g_fake_now = now;
        ui::on_frame();
        tu::g_fake_now = now + ui::kOfferTypingMs;
        ui::on_frame();
        paint();
        ASSERT_TRUE(ui::draw_overlay(1280, 720));
        const ui::Hit* offer = find_hit(ui::g_hits_over, ui::kTypePathInstead);
        ASSERT_NE(offer, nullptr);
        ui::on_mouse_down(1, 0, 1, offer->rect.x + 4, offer->rect.y + 4);
        EXPECT_EQ(ui::g_ov, ui::kPathEntry);
        EXPECT_EQ(ui::g_path_for, c.purpose);
        EXPECT_EQ(ui::g_path_text, c.offered);
        EXPECT_FALSE(ui::dialog_pending());
        gfx::record_drawn_texts(true);
        paint();
        const std::vector<std::string> drawn = gfx::drawn_texts();
        gfx::record_drawn_texts(false);
        EXPECT_NE(std::find(drawn.begin(), drawn.end(), c.title), drawn.end()) << "the dialog's title";
        EXPECT_NE(std::find(drawn.begin(), drawn.end(), i18n::T("folder.type_file")), drawn.end());
        // The clock jumped ten seconds: checks the frames started would count as not answered.
        ui::loc_forget();
        ui::g_path_text = c.typed;
        ui::act(ui::kApplyTypedPath);
        ASSERT_TRUE(tu::pump_frames([] { return ui::g_ov == ui::kMessage; }));
        EXPECT_EQ(ui::g_msg_text, ui::fmt(c.saved.c_str(), paths::display(c.typed)));
        struct stat st {};
        EXPECT_EQ(stat(c.typed.c_str(), &st), 0);
        EXPECT_GT(st.st_size, 0);
        EXPECT_TRUE(portal.end()) << "the given-up request did not end";
        now = tu::g_fake_now + 100000;
    }
}

// A typed path reads left to right in a right-to-left interface too: its leading "/" stays at
// the left (it showed as "mnt/usb/Velmora/"), where the caret's place is counted from.
TEST_F(Widgets, ATypedPathReadsLeftToRightInEveryLanguage) {
    for (const char* lang : {"en", "ar", "he"}) {
        SCOPED_TRACE(lang);
        i18n::set_language(lang);
        ui::open_path_entry("/mnt/usb/Velmora");
        gfx::record_drawn_texts(true);
        paint();
        const std::vector<std::string> drawn = gfx::drawn_texts();
        gfx::record_drawn_texts(false);
        auto it = std::find_if(drawn.begin(), drawn.end(),
                               [](const std::string& t) { return t.find("mnt/usb/Velmora") != std::string::npos; });
        ASSERT_NE(it, drawn.end());
        const std::string& t = *it;
        const size_t slash = t.find('/'), m = t.find('m'), a = t.rfind('a');
        EXPECT_LT(gfx::char_left(t, 14, slash), gfx::char_left(t, 14, m)) << "the leading slash";
        EXPECT_LT(gfx::char_left(t, 14, m), gfx::char_left(t, 14, a)) << "the path's own order";
    }
    i18n::set_language("en");
}

// One portal dialog at a time, whichever it is: while the folder dialog, the history's or the
// result card's save dialog is out, neither of the others starts (its answer would be taken for
// the wrong one: a picture's path given the history's text), the wait is shown, and the frames
// go on so that the answer is collected when it comes.
TEST_F(Widgets, OneFileDialogAtATimeWhicheverItIs) {
    env.unset("VELM_NO_PORTAL");
    env.unset("VELM_SAVE_TO");
    env.unset("VELM_FOLDER");
    tu::one_history_entry(s, "Stick");
    struct Dialog {
        const char* what;
        void (*open)();
        bool* pending;
    };
    const Dialog dialogs[] = {
        {"folder", [] { ui::act(ui::kPickFolder); }, &ui::g_folder_pending},
        {"history", [] { ui::act(ui::kSaveHistory); }, &ui::g_hist_save_pending},
        {"card", [] { ui::act(ui::kSaveCard, 0); }, &ui::g_card_save_pending},
    };
    uint64_t now = 5000;
    for (const Dialog& first : dialogs) {
        SCOPED_TRACE(first.what);
        HangingPortal portal(env);
        ASSERT_FALSE(portal.bus.address.empty());
        first.open();
        ASSERT_TRUE(*first.pending);
        for (const Dialog& other : dialogs) {
            if (&other == &first) continue;
            other.open();
            EXPECT_FALSE(*other.pending) << other.what << " started beside it";
        }
        tu::g_fake_now = now;
        ui::on_frame();
        tu::g_fake_now = now + 600;
        EXPECT_TRUE(ui::on_frame()) << "the frames stop while the answer is awaited";
        EXPECT_EQ(ui::g_dialog_stage, 1);
        EXPECT_TRUE(portal.end()) << "the request did not end";
        now += 100000;
    }
}

TEST_F(Widgets, DisabledButtonLeavesNoHitAndShowsNoHover) {
    tu::Canvas c(200, 100);
    ui::g_hits_over.clear();
    // The hover id matches both buttons below, so apart from their position only the last argument
    // differs: false must suppress the hit and the hover colour, true must give both.
    ui::g_hover_id = ui::kStepUp;
    ui::button(ui::g_hits_over, {10, 10, 40, 40}, ui::kStepUp, 0, "+", false, false, false);
    EXPECT_TRUE(ui::g_hits_over.empty());
    // The sample lies 4 pixels inside the left edge at half height, away from the middle of the
    // button.
    EXPECT_TRUE(tu::color_near(c.at(14, 30), theme::colors().button, 3)) << "no hover colour when disabled";
    ui::button(ui::g_hits_over, {60, 10, 40, 40}, ui::kStepUp, 0, "+", false, false, true);
    ASSERT_EQ(ui::g_hits_over.size(), 1u);
    EXPECT_TRUE(tu::color_near(c.at(64, 30), theme::colors().hover, 3));
}

TEST_F(Widgets, LinkIsClickableOnlyOnItsText) {
    tu::Canvas c(400, 100);
    ui::g_hits_over.clear();
    const std::string text = "velmora.example.org";
    const float tw = gfx::text_width(text, 12);
    ui::link_text({0, 0, 400, 20}, text, ui::kOpenWebsite, 0, gfx::Align::Center);
    ASSERT_EQ(ui::g_hits_over.size(), 1u);
    // The hit must shrink to the centred text, not fill the 400 wide row: a text 120 wide would be
    // clickable from 140 to 260.
    EXPECT_FLOAT_EQ(ui::g_hits_over[0].rect.x, (400 - tw) / 2);
    EXPECT_FLOAT_EQ(ui::g_hits_over[0].rect.w, tw);
}

TEST_F(Widgets, MessageBoxGrowsWithItsTextAndKeepsOkNearTheBottom) {
    ui::g_ov = ui::kMessage;
    ui::g_msg_title = "Title";
    // Starting at 0, the first pass only asks for a positive height; the second must then beat the
    // height of the one-line box.
    float last_h = 0;
    for (const char* text : {"One line.", "First paragraph.\n\nSecond paragraph.\n\nThird paragraph."}) {
        ui::g_msg_text = text;
        auto c = paint();
        // Both pointers are looked up again after each paint, because painting renews the hits.
        const ui::Hit* body = find_hit(ui::g_hits_over, ui::kPanel);
        const ui::Hit* ok = find_hit(ui::g_hits_over, ui::kCloseOverlay);
        ASSERT_TRUE(body && ok);
        EXPECT_GT(body->rect.h, last_h);
        last_h = body->rect.h;
        // The distance is measured from the bottom edge, so it holds for both heights: a box at y
        // 100 with height 200 puts the button's top at 248.
        EXPECT_FLOAT_EQ(body->rect.y + body->rect.h - ok->rect.y, 52);
        EXPECT_FALSE(find_hit(ui::g_hits_over, ui::kPickFolderFromDialog));
    }
    ui::g_msg_offer_folder = true;
    auto c = paint();
    EXPECT_TRUE(find_hit(ui::g_hits_over, ui::kPickFolderFromDialog));
}

TEST_F(Widgets, LongPathShowsItsEndAndNeverHalfACharacter) {
    const std::string path = "/media/\xC3\xBC\xC3\xBC\xC3\xBC/" + std::string(200, 'x') + "/end";
    const std::string shown = ui::tail_that_fits(path, 14, 532);
    EXPECT_LE(gfx::text_width(shown, 14), 532);
    EXPECT_EQ(shown.substr(shown.size() - 4), "/end");
    // A UTF-8 continuation byte has the top bits 10, so 0xBC masked gives 0x80, while the lead
    // byte 0xC3 gives 0xC0.
    EXPECT_NE((static_cast<unsigned char>(shown[0]) & 0xC0), 0x80);
    const std::string umlauts = "\xC3\xBC\xC3\xBC\xC3\xBC\xC3\xBC";
    // There is room for two characters and one unit more, not for a third, so exactly the first
    // four of the eight bytes must go.
    const std::string cut = ui::tail_that_fits(umlauts, 14, gfx::text_width("\xC3\xBC\xC3\xBC", 14) + 1);
    EXPECT_EQ(cut, "\xC3\xBC\xC3\xBC");
}

TEST_F(Widgets, TextRunsSplitByCharacterAndAlign) {
    ui::TextRun r = ui::make_run("a\xC3\xA9\xE2\x82\xAC", 100, 5, 18, 12, 0xFFFFFFFF, gfx::Align::Right, false);
    ASSERT_EQ(r.glyphs.size(), 3u);
    EXPECT_EQ(r.glyphs[1], "\xC3\xA9");
    EXPECT_EQ(r.glyphs[2], "\xE2\x82\xAC");
    const float total = r.offsets.back() + r.advances.back();
    // With right alignment the given x is the right edge: a run 30 wide would start at 70.
    EXPECT_FLOAT_EQ(r.x, 100 - total);
    EXPECT_FLOAT_EQ(r.offsets[1], r.advances[0]);
    // A text that ends inside a character keeps the remaining bytes as its last glyph.
    ui::TextRun cut = ui::make_run("a\xE2\x82", 0, 0, 18, 12, 0, gfx::Align::Left, false);
    // 0xE2 announces three bytes but only two are left; they must stay together as one glyph.
    ASSERT_EQ(cut.glyphs.size(), 2u);
    EXPECT_EQ(cut.glyphs[1], "\xE2\x82");
}

TEST_F(Widgets, LanguageListKeepsTheActiveRowAndClipsHitsToTheBox) {
    s.language = i18n::languages().back().code;
    ui::g_ov = ui::kLanguageList;
    ui::g_list_scroll = 1e6;  // the pages clamp it
    auto c = paint();
    const int n = static_cast<int>(i18n::languages().size());
    // Row 0 comes before the languages, so they count from 1 and the last one has the index n, not
    // n - 1.
    const ui::Hit* last = find_hit(ui::g_hits_over, ui::kSetLanguage, n);
    ASSERT_TRUE(last) << "the last language is visible at the end of the list";
    const ui::Hit* panel = nullptr;
    for (const ui::Hit& h : ui::g_hits_over)
        if (h.action == ui::kPanel) panel = &h;
    ASSERT_TRUE(panel);
    for (const ui::Hit& h : ui::g_hits_over)
        if (h.action == ui::kSetLanguage) {
            EXPECT_GE(h.rect.y, panel->rect.y);
            // The small margin absorbs float rounding in the two sums.
            EXPECT_LE(h.rect.y + h.rect.h, panel->rect.y + panel->rect.h + 0.01f);
        }
    // This holds only while the list is longer than its box.
    EXPECT_FALSE(find_hit(ui::g_hits_over, ui::kSetLanguage, 0)) << "the first rows are scrolled away";
    tu::click(*last);
    EXPECT_EQ(ui::g_ov, ui::kSettings);
    EXPECT_EQ(s.language, i18n::languages().back().code);
}

// The list opens on the row of the setting, marks it with more than a colour, and shows by its
// thumb where in the 48 rows it stands.
TEST_F(Widgets, LanguageListOpensOnTheChoiceAndShowsItsPosition) {
    const auto& langs = i18n::languages();
    const int n = static_cast<int>(langs.size());
    struct Case {
        std::string language;
        int row;             // the row of the setting: 0 "Automatic", i the i-th language
        float thumb_at;  // where the thumb is after opening, 0 top to 1 bottom
    };
    // In a 546 high box of 1356: Svenska's row 3 rows from the top is 644 of 810 down.
    const Case cases[] = {{"auto", 0, 0}, {"sv", 26, 644.0f / 810}, {langs.back().code, n, 1}};
    ASSERT_EQ(langs[25].code, "sv");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.language);
        s.language = c.language;
        ui::g_ov = ui::kSettings;
        ui::act(ui::kOpenLanguageList);
        ASSERT_EQ(ui::g_ov, ui::kLanguageList);
        ui::g_hover_id = 0;
        auto canvas = paint();
        const ui::Hit* row = find_hit(ui::g_hits_over, ui::kSetLanguage, c.row);
        ASSERT_TRUE(row) << "the chosen row is in view";
        EXPECT_FLOAT_EQ(row->rect.h, 26) << "and whole";
        const ui::Hit* other = find_hit(ui::g_hits_over, ui::kSetLanguage, c.row == 0 ? 1 : c.row - 1);
        ASSERT_TRUE(other);
        // The check mark's corner against the fill right of it, in the chosen row and another.
        const int mx = static_cast<int>(row->rect.x + row->rect.w - 22), fx = static_cast<int>(row->rect.x + row->rect.w - 6);
        EXPECT_NE(canvas->at(mx, static_cast<int>(row->rect.y + 17)), canvas->at(fx, static_cast<int>(row->rect.y + 17)));
        EXPECT_EQ(canvas->at(mx, static_cast<int>(other->rect.y + 17)), canvas->at(fx, static_cast<int>(other->rect.y + 17)));

        const ui::Hit* box = nullptr;
        for (const ui::Hit& h : ui::g_hits_over)
            if (h.action == ui::kPanel) box = &h;
        ASSERT_TRUE(box);
        const int tx = static_cast<int>(box->rect.x + box->rect.w - 4);
        // The thumb: the first run of pixels in its column that are not the list's ground, away
        // from the outline's rounded corners.
        int first = -1, last = -1;
        for (int y = static_cast<int>(box->rect.y + 8); y < static_cast<int>(box->rect.y + box->rect.h - 8); ++y) {
            const bool ground = tu::color_near(canvas->at(tx, y), theme::colors().field, 3);
            if (!ground && first < 0) first = y;
            if (ground && first >= 0) break;
            if (!ground) last = y;
        }
        ASSERT_GE(first, 0) << "no thumb";
        ASSERT_GT(last - first, 20) << "a thumb, not a stray pixel";
        const float room = box->rect.h - 4 - static_cast<float>(last - first + 1);
        // At the top the scan starts 6 pixels into the thumb.
        const float at = (static_cast<float>(first == static_cast<int>(box->rect.y + 8) ? first - 6 : first) - box->rect.y - 2) / room;
        EXPECT_NEAR(at, c.thumb_at, 0.02f);
    }
}

TEST_F(Widgets, ChoosingAFolderOpensThePathDialogWithTheCurrentFolder) {
    env.set("VELM_NO_PORTAL", "1");
    ui::act(ui::kPickFolder);
    // Sleeps for about two seconds at most (1000 times 2 ms), running on_frame after each sleep so
    // that the answer can take effect; the assertion below reports a timeout.
    for (int i = 0; i < 1000 && ui::g_ov != ui::kPathEntry; ++i) {  // the dialog's worker answers "failed"
        usleep(2000);
        ui::on_frame();
    }
    ASSERT_EQ(ui::g_ov, ui::kPathEntry) << "without a file dialog the path is typed";
    EXPECT_EQ(ui::g_path_text, ui::g_sel.test_dir);
    auto c = paint();
    ASSERT_TRUE(find_hit(ui::g_hits_over, ui::kPathField));
    ASSERT_TRUE(find_hit(ui::g_hits_over, ui::kApplyTypedPath));
}

}  // namespace

namespace {

// A text too long for its line stops shrinking at 10 units, ends in an ellipsis, and the whole
// text is the tooltip shown while the pointer rests on it.
TEST_F(Widgets, TooLongTextEndsInAnEllipsisWithTheWholeTextAsItsTooltip) {
    const std::string text = "999 GB free, 999 GB needed (incl. 20 GB kept free for the system)";
    const gfx::Rect r{50, 218, 150, 18};
    EXPECT_GE(ui::fitted_size(text, 10.5f, r.w, ui::kMinTextSize), ui::kMinTextSize);
    const std::string shown = ui::ellipsized(text, ui::kMinTextSize, r.w, false);
    EXPECT_LE(gfx::text_width(shown, ui::kMinTextSize), r.w);
    ASSERT_GE(shown.size(), 3u);
    EXPECT_EQ(shown.substr(shown.size() - 3), "\xE2\x80\xA6");
    EXPECT_EQ(text.compare(0, shown.size() - 3, shown.substr(0, shown.size() - 3)), 0) << shown;
    EXPECT_EQ(ui::ellipsized("fits", 12, 200, false), "fits");

    {
        tu::Canvas c(400, 300);
        ui::g_tips_base.clear();
        ui::fit_text(r, text, 10.5f, 8, 0xFFFFFFFF, gfx::Align::Left, false);
        ASSERT_EQ(ui::g_tips_base.size(), 1u);
        EXPECT_EQ(ui::g_tips_base[0].text, text);
        ui::fit_text({50, 250, 300, 18}, "short", 10.5f, 8, 0xFFFFFFFF, gfx::Align::Left, false);
        EXPECT_EQ(ui::g_tips_base.size(), 1u) << "a text that fits has no tooltip";
    }
    // The pointer on it: the overlay shows the tooltip under the line; off it, nothing.
    ui::g_tips_base.clear();
    ui::g_tips_base.push_back({r, text});
    ui::on_mouse_move(r.x + 10, r.y + 5, 0);
    {
        tu::Canvas c(1280, 720);
        EXPECT_TRUE(ui::draw_overlay(1280, 720));
        EXPECT_GT(c.alpha(static_cast<int>(r.x) + 4, static_cast<int>(r.y + r.h) + 10), 200);
    }
    ui::on_mouse_move(700, 500, 0);
    {
        tu::Canvas c(1280, 720);
        EXPECT_FALSE(ui::draw_overlay(1280, 720));
        EXPECT_TRUE(c.blank());
    }
    ui::on_mouse_leave();
}

// Labels of the buttons of one dialog share one size: only a sign is drawn large.
TEST_F(Widgets, OnlyASignOnAPlainButtonIsDrawnLarge) {
    auto ink_width = [](const std::string& label) {
        tu::Canvas c(200, 60);
        ui::g_hits_over.clear();
        ui::button(ui::g_hits_over, {0, 0, 200, 60}, ui::kCloseOverlay, 0, label, false, false, true);
        int left = 200, right = 0;
        for (int y = 10; y < 50; ++y)
            for (int x = 10; x < 190; ++x)
                if (tu::color_near(c.at(x, y), theme::colors().text, 60)) {
                    left = std::min(left, x);
                    right = std::max(right, x);
                }
        return static_cast<float>(right - left + 1);
    };
    const float ok = ink_width("OK");
    EXPECT_NEAR(ok, gfx::text_width("OK", 14), 4) << "\"OK\" at the 14 units of its neighbours' labels";
    EXPECT_LT(ok, gfx::text_width("OK", 22, true) - 6);
    EXPECT_GT(ink_width("+"), gfx::text_width("+", 14)) << "a sign stays large: its ink is wider than its 14-unit advance";
    EXPECT_GT(ink_width("\xE2\x88\x92"), gfx::text_width("\xE2\x88\x92", 14));

    // A primary button in a dialog's row (34 high) labels at the row's size; only the main
    // screen's tall start button has the large label.
    auto white_width = [](float h) {
        tu::Canvas c(300, 60);
        ui::g_hits_over.clear();
        ui::button(ui::g_hits_over, {0, 0, 300, h}, ui::kCopyPermCommand, 0, "Copy command", true, false, true);
        int left = 300, right = 0;
        for (int y = 0; y < static_cast<int>(h); ++y)
            for (int x = 20; x < 280; ++x)
                if (tu::color_near(c.at(x, y), 0xFFFFFFFF, 30)) {
                    left = std::min(left, x);
                    right = std::max(right, x);
                }
        return static_cast<float>(right - left + 1);
    };
    EXPECT_NEAR(white_width(34), gfx::text_width("Copy command", 14, true), 4);
    EXPECT_NEAR(white_width(52), gfx::text_width("Copy command", 17, true), 4);
}

}  // namespace
