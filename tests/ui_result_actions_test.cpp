// What can be done with a result: its change since the last test there in the result box and the
// history, its summary on the clipboard, its card saved as a picture from the main screen and from
// each history row.

#include <unistd.h>

#include <algorithm>

#include "ui_fixture.h"

namespace {

struct ResultActions : tu::UiTest {
    tu::TempDir out{"velmora-card-save"};
    static inline std::string clip;

    settings::HistoryEntry run(long long day, float write, float read) {
        settings::HistoryEntry e;
        e.time = 1761955200 + day * 86400;
        e.drive = std::string("STICK (/media/usb)");
        e.folder = std::string("/media/usb");
        e.size_mib = 1024;
        e.write_avg = write;
        e.write_max = write;
        e.read_avg = read;
        e.read_max = read;
        e.direct_io = true;
        return e;
    }
    // A finished run on the main screen, stored in front of three earlier ones of the same place.
    void finished() {
        ui::g_snap = bench::Snapshot{};
        ui::g_snap.phase = bench::kDone;
        ui::g_snap.write = {true, 62, 62, 62, 10};
        ui::g_snap.read = {true, 200, 200, 200, 3};
        ui::g_snap.verified = true;
        ui::g_last_phase = bench::kDone;
        ui::g_last_result = run(9, 62, 200);
        ui::g_have_last_result = true;
        s.history = {ui::g_last_result, run(8, 100, 198), run(7, 95, 200), run(6, 100, 199)};
    }
    void SetUp() override {
        tu::UiTest::SetUp();
        clip.clear();
        ui::g_set_clipboard = [](const std::string& t) { clip = t; };
        env.unset("VELM_SAVE_TO");
    }
    void TearDown() override {
        ui::g_set_clipboard = nullptr;
        ui::g_have_last_result = false;
        tu::UiTest::TearDown();
    }
    // Frames until the card's outcome is shown (or two seconds pass).
    bool wait_for_message() {
        for (int i = 0; i < 400 && ui::g_ov != ui::kMessage; ++i) {
            usleep(5000);
            ui::on_frame();
        }
        return ui::g_ov == ui::kMessage;
    }
};

bool has_tip(const std::vector<ui::Tip>& tips, const std::string& text) {
    return std::any_of(tips.begin(), tips.end(), [&](const ui::Tip& t) { return t.text == text; });
}

}  // namespace

TEST_F(ResultActions, TheResultBoxTellsTheChangeAndOffersCopyAndPicture) {
    auto c = paint();
    EXPECT_FALSE(tu::find_hit(ui::g_hits_base, ui::kCopyResult)) << "nothing to keep before a test";
    finished();
    gfx::record_drawn_texts(true);
    c = paint();
    const std::vector<std::string> texts = gfx::drawn_texts();
    gfx::record_drawn_texts(false);
    // Write fell from 100 to 62, beyond the spread of the three before (5 %); read stayed within it.
    EXPECT_NE(std::find(texts.begin(), texts.end(), "\xE2\x88\x92" "38 %"), texts.end());
    EXPECT_NE(std::find(texts.begin(), texts.end(), "+1 %"), texts.end());
    EXPECT_TRUE(has_tip(ui::g_tips_base, "\xE2\x88\x92" "38 % since " + ui::date_text(run(8, 0, 0).time).substr(0, 10)));

    const ui::Hit* copy = tu::find_hit(ui::g_hits_base, ui::kCopyResult);
    ASSERT_TRUE(copy);
    tu::click(*copy);
    EXPECT_EQ(clip, ui::result_summary(ui::g_last_result));
    EXPECT_EQ(ui::g_ov, ui::kMessage);
    EXPECT_EQ(ui::g_msg_text, i18n::T("result.copied"));
}

TEST_F(ResultActions, TheCardIsSavedFromTheMainScreenAndFromAHistoryRow) {
    finished();
    s.history[2].cache_drop = true;
    s.history[2].cache_at_bytes = 8e8;
    s.history[2].cache_before = 95;
    s.history[2].cache_after = 20;
    const struct {
        const char* what;
        int overlay;
        int arg;
        std::string file;
        bool ok;
    } cases[] = {
        {"the run on the main screen", ui::kNone, -1, out.path + "/main.png", true},
        {"the third history row", ui::kHistory, 2, out.path + "/row.png", true},
        {"a folder that is not there", ui::kNone, -1, out.path + "/missing/main.png", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        env.set("VELM_SAVE_TO", c.file);
        ui::g_ov = c.overlay;
        auto canvas = paint();
        const ui::Hit* save = tu::find_hit(c.overlay == ui::kNone ? ui::g_hits_base : ui::g_hits_over, ui::kSaveCard, c.arg);
        ASSERT_TRUE(save);
        if (c.overlay == ui::kHistory) {
            // Each row has its button; the run with a cache drop is marked, its finding the mark's tooltip.
            for (int i = 0; i < 4; ++i) EXPECT_TRUE(tu::find_hit(ui::g_hits_over, ui::kSaveCard, i)) << i;
            EXPECT_TRUE(has_tip(ui::g_tips_over, ui::findings(s.history[2])[1]));
        }
        tu::click(*save);
        ASSERT_TRUE(wait_for_message());
        const std::string shown = paths::display(c.file);
        if (c.ok) {
            EXPECT_EQ(ui::g_msg_text, ui::fmt("card.saved", shown));
            tu::Png png(c.file);
            ASSERT_TRUE(png.ok());
            EXPECT_EQ(png.w, 1600);
            EXPECT_EQ(png.h, 1000);
        } else {
            EXPECT_EQ(ui::g_msg_text.rfind(ui::fmt("card.save_failed", shown), 0), 0u) << ui::g_msg_text;
            EXPECT_NE(ui::g_msg_text.find("(errno 2)"), std::string::npos) << ui::g_msg_text;
        }
        EXPECT_EQ(ui::g_card_entry, c.arg < 0 ? ui::g_last_result : s.history[static_cast<size_t>(c.arg)]);
        ui::g_ov = ui::kNone;
    }
}
