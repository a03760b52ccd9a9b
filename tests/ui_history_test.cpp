// The history page and its export: golden texts, saving, copying, clearing, and the page's hits.

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <functional>
#include <sstream>
#include <unistd.h>

#include "logger.h"
#include "ui_fixture.h"

namespace {

using tu::UiTest;

// Most tests put entries into s.history with this helper and fill, then call the export functions
// or the page's actions and read back the text, the file, the message globals or the painted hit
// records. The fixed time zone and the time handed to history_text_at make the exported text
// repeatable to the byte. Saving through the page takes two steps: the action only raises
// ui::g_hist_save_pending, and later frames write the file and open the message. Clearing, by
// contrast, reaches the settings file within the click.
settings::HistoryEntry entry(int64_t t, const std::string& drive, int mib, float w, float wmax, float r, float rmax,
                             int64_t bad, int dur_s) {
    settings::HistoryEntry e;
    e.time = t;
    e.drive = drive;
    e.size_mib = mib;
    e.write_avg = w;
    e.write_max = wmax;
    e.read_avg = r;
    e.read_max = rmax;
    e.bad_blocks = bad;
    e.duration_s = dur_s;
    // Whole minutes, rounded down: 300 s gives 5, and 0 keeps the entry a run by size.
    e.duration_min = dur_s / 60;
    return e;
}

// A file that is missing or cannot be opened gives an empty string, so a caller can test for empty
// instead of checking that the file exists.
std::string read_all(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

struct HistoryTest : UiTest {
    void SetUp() override {
        UiTest::SetUp();
        env.set("TZ", "UTC");
        tzset();
        env.unset("VELM_SAVE_TO");
        ui::g_hist_save_pending = false;
        ui::g_folder_pending = false;
    }
    void TearDown() override {
        env.unset("TZ");
        UiTest::TearDown();
        tzset();
    }
    void fill() {
        // Newest first, as stored: a short test by time (not whole GiB) with faulty blocks, one
        // on a drive with a non-ASCII name, and rates at the edges of the decimal rule.
        s.history = {entry(1700003600, "USB", 780, 9.996f, 12.5f, 99.96f, 150, 3, 5),
                     entry(1700000000, "Übergrößé", 1024, 1234.4f, 2000, 3500.25f, 3600, 0, 0)};
    }
};

constexpr long long kNow = 1700007200;  // 2023-11-15 00:13 UTC

TEST_F(HistoryTest, ExportGoldenTexts) {
    struct Case {
        const char* lang;
        bool entries;
        const char* want;
    };
    const Case cases[] = {
        {"en", true,
         "Velmora — History   2023-11-15 00:13\n"
         "\n"
         "Date               Drive                Size        Write   Write (Highest)         Read   Read (Highest)   Check\n"
         "----------------------------------------------------------------------------------------------------------------------------\n"
         "2023-11-14 23:13   USB         780 MiB / 5 s   10.00 MB/s         12.5 MB/s   100.0 MB/s         150 MB/s   Faulty blocks: 3\n"
         "2023-11-14 22:13   Übergrößé           1 GiB    1234 MB/s         2000 MB/s    3500 MB/s        3600 MB/s   OK\n"},
        {"de", true,
         "Velmora — Verlauf   2023-11-15 00:13\n"
         "\n"
         "Datum              Laufwerk            Größe    Schreiben   Schreiben (Höchstwert)        Lesen   Lesen (Höchstwert)   Prüfung\n"
         "--------------------------------------------------------------------------------------------------------------------------------------------\n"
         "2023-11-14 23:13   USB         780 MiB / 5 s   10,00 MB/s                12,5 MB/s   100,0 MB/s             150 MB/s   Fehlerhafte Blöcke: 3\n"
         "2023-11-14 22:13   Übergrößé           1 GiB    1234 MB/s                2000 MB/s    3500 MB/s            3600 MB/s   OK\n"},
        {"en", false,
         "Velmora — History   2023-11-15 00:13\n"
         "\n"
         "Date   Drive   Size   Write   Write (Highest)   Read   Read (Highest)   Check\n"
         "-----------------------------------------------------------------------------\n"},
        {"de", false,
         "Velmora — Verlauf   2023-11-15 00:13\n"
         "\n"
         "Datum   Laufwerk   Größe   Schreiben   Schreiben (Höchstwert)   Lesen   Lesen (Höchstwert)   Prüfung\n"
         "----------------------------------------------------------------------------------------------------\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.lang) + (c.entries ? " entries" : " empty"));
        i18n::set_language(c.lang);
        s.history.clear();
        if (c.entries) fill();
        EXPECT_EQ(ui::history_text_at(kNow), c.want);
    }
}

TEST_F(HistoryTest, ExportLinesCarryNoTrailingSpacesInAnyScript) {
    // Arabic and Japanese bring right-to-left text and wide characters, where padding is most
    // likely to go astray.
    for (const char* lang : {"en", "de", "ar", "ja"}) {
        SCOPED_TRACE(lang);
        i18n::set_language(lang);
        fill();
        const std::string text = ui::history_text_at(kNow);
        std::vector<std::string> lines;
        std::stringstream ss(text);
        for (std::string l; std::getline(ss, l);) lines.push_back(l);
        // Title, blank line, headings, dashes and the two entries from fill.
        ASSERT_EQ(lines.size(), 6u);
        EXPECT_EQ(lines[0].rfind("Velmora — ", 0), 0u);
        EXPECT_EQ(lines[1], "");
        for (const std::string& l : lines) EXPECT_TRUE(l.empty() || l.back() != ' ') << "[" << l << "]";
        EXPECT_EQ(lines[3].find_first_not_of('-'), std::string::npos);
        // getline drops the line ends and would not show whether the last one is there, so it is
        // checked on the whole text.
        EXPECT_EQ(text.back(), '\n');
    }
}

TEST_F(HistoryTest, SaveToWritableAndUnwritablePaths) {
    fill();
    struct Case {
        std::string path;
        bool ok;
    };
    const Case cases[] = {{cfg.path + "/h.txt", true}, {cfg.path + "/missing/h.txt", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        ui::g_ov = ui::kHistory;
        ui::save_history_to(c.path);
        ASSERT_TRUE(tu::pump_frames([] { return ui::g_ov == ui::kMessage; }, 500)) << "the worker did not report";
        if (c.ok) {
            EXPECT_EQ(ui::g_msg_title, i18n::T("menu.history"));
            EXPECT_EQ(ui::g_msg_text, ui::fmt("hist.saved", c.path));
            // The date line may turn a minute between the two calls; the table may not.
            const std::string got = read_all(c.path), want = ui::history_text();
            EXPECT_EQ(got.substr(got.find('\n')), want.substr(want.find('\n')));
        } else {
            EXPECT_EQ(ui::g_msg_title, i18n::T("err.title"));
            EXPECT_EQ(ui::g_msg_text, ui::fmt("hist.save_failed", c.path));
        }
        EXPECT_EQ(logger::tail(1).at(0).substr(15),
                  "Verlauf gespeichert: " + c.path + (c.ok ? "" : " (FEHLER)"));
    }
}

TEST_F(HistoryTest, SaveActionUsesForcedPathOrFallsBackToHome) {
    fill();
    tu::TempDir home("velmora-home");
    env.set("HOME", home.path);
    struct Case {
        bool forced;
        std::string want;
    };
    const Case cases[] = {{true, cfg.path + "/forced.txt"}, {false, home.path + "/Velmora-history.txt"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.want);
        // Not forced: no dialog service answers, which is the failed dialog's way home.
        if (c.forced)
            env.set("VELM_SAVE_TO", c.want);
        else
            env.unset("VELM_SAVE_TO");
        env.set("VELM_NO_PORTAL", "1");
        ui::g_ov = ui::kHistory;
        ui::act(ui::kSaveHistory);
        EXPECT_TRUE(ui::g_hist_save_pending);
        for (int i = 0; i < 200 && ui::g_hist_save_pending; ++i) {
            ui::on_frame();
            if (ui::g_hist_save_pending) usleep(10000);
        }
        EXPECT_FALSE(ui::g_hist_save_pending);
        ASSERT_TRUE(tu::pump_frames([] { return ui::g_ov == ui::kMessage; }, 500)) << "the worker did not report";
        EXPECT_FALSE(read_all(c.want).empty());
        EXPECT_EQ(ui::g_msg_text, ui::fmt("hist.saved", c.want));
    }
}

TEST_F(HistoryTest, SaveWaitsWhileTheFolderDialogIsOpen) {
    fill();
    env.set("VELM_SAVE_TO", cfg.path + "/x.txt");
    ui::g_folder_pending = true;
    ui::act(ui::kSaveHistory);
    // The save request is dropped and not queued while the other dialog is open.
    EXPECT_FALSE(ui::g_hist_save_pending);
    // Lowered by hand, since the flag is a global and would outlast this test.
    ui::g_folder_pending = false;
}

TEST_F(HistoryTest, CopyShowsTheMessage) {
    fill();
    ui::g_ov = ui::kHistory;
    ui::act(ui::kCopyHistory);
    EXPECT_EQ(ui::g_ov, ui::kMessage);
    EXPECT_EQ(ui::g_msg_text, i18n::T("hist.copied"));
}

// "Clear history" loses nothing by one click: the list comes back by "Undo" for 10 s; the empty
// list is written only when the offer ends, by time or by leaving the page.
TEST_F(HistoryTest, ClearOffersAnUndoAndWritesOnlyWhenTheOfferEnds) {
    struct Case {
        const char* what;
        std::function<void()> then;  // after the clear
        size_t shown, stored;        // entries in the record and on disk at the end
        bool offered;                // "Undo" still on the page
    } cases[] = {
        {"undone", [] { tu::click(*tu::find_hit(ui::g_hits_over, ui::kUndoClearHistory)); }, 2, 2, false},
        {"9.9 s later still open", [] { tu::g_fake_now = ui::g_hist_undo_until - 100; }, 0, 2, true},
        {"10 s later", [] { tu::g_fake_now = ui::g_hist_undo_until; }, 0, 0, false},
        {"the page closed", [] { ui::act(ui::kClosePage); }, 0, 0, false},
    };
    for (auto& c : cases) {
        fill();
        ASSERT_TRUE(settings::save(s));
        ui::act(ui::kOpenHistory);
        paint();
        tu::click(*tu::find_hit(ui::g_hits_over, ui::kClearHistory));
        EXPECT_EQ(ui::g_hist_undo_until, tu::g_fake_now + 10000);
        EXPECT_TRUE(s.history.empty()) << c.what;
        paint();
        ASSERT_NE(tu::find_hit(ui::g_hits_over, ui::kUndoClearHistory), nullptr) << c.what;
        EXPECT_EQ(tu::find_hit(ui::g_hits_over, ui::kClearHistory), nullptr) << c.what;
        // A deferred save of another change meanwhile keeps the entries on disk.
        ui::act(ui::kStepUp);
        tu::g_fake_now += 800;
        ui::on_frame();
        EXPECT_EQ(settings::load().history.size(), 2u) << c.what;

        c.then();
        ui::on_frame();
        if (ui::g_ov == ui::kHistory) paint();
        EXPECT_EQ(settings::load().history.size(), c.stored) << c.what;
        EXPECT_EQ(s.history.size(), c.shown) << c.what;
        EXPECT_EQ(tu::find_hit(ui::g_hits_over, ui::kUndoClearHistory) != nullptr && ui::g_ov == ui::kHistory,
                  c.offered) << c.what;
        ui::g_hist_undo.clear();
        ui::g_hist_undo_until = 0;
    }
}

// A test that finishes while the offer is open keeps its entry, in front, whether the clear is
// undone or not.
TEST_F(HistoryTest, AnEntryAddedDuringTheOfferSurvivesIt) {
    for (bool undo : {true, false}) {
        fill();
        ui::act(ui::kOpenHistory);
        ui::act(ui::kClearHistory);
        settings::add_history(s, entry(1700009999, "New", 1024, 1, 1, 1, 1, 0, 0));
        ui::save_settings();  // as a finished test does
        EXPECT_EQ(settings::load().history.size(), 3u) << undo;
        if (undo) ui::act(ui::kUndoClearHistory);
        tu::g_fake_now += ui::kUndoMs;
        ui::on_frame();
        const settings::Settings stored = settings::load();
        ASSERT_EQ(stored.history.size(), undo ? 3u : 1u) << undo;
        EXPECT_EQ(stored.history[0].drive, "New");
        EXPECT_EQ(s.history, stored.history);
    }
}

TEST_F(HistoryTest, PageButtonsOnlyWithEntriesAndScrollIsClamped) {
    ui::act(ui::kOpenHistory);
    paint();
    for (int a : {ui::kSaveHistory, ui::kCopyHistory, ui::kClearHistory})
        EXPECT_EQ(tu::find_hit(ui::g_hits_over, a), nullptr) << a;
    EXPECT_NE(tu::find_hit(ui::g_hits_over, ui::kClosePage), nullptr);

    for (int i = 0; i < 40; ++i) s.history.push_back(entry(1700000000 + i, "d", 1024, 100, 100, 100, 100, 0, 0));
    // Far beyond the end on purpose: the limit is applied while painting, which knows the number
    // of rows and the height of the list. Here 1200 − 412 leaves 788.
    ui::g_hist_scroll = 1e6f;
    paint();
    for (int a : {ui::kSaveHistory, ui::kCopyHistory, ui::kClearHistory})
        EXPECT_NE(tu::find_hit(ui::g_hits_over, a), nullptr) << a;
    // 40 rows of 30 in a list of 560 − 84 − 64 = 412.
    EXPECT_FLOAT_EQ(ui::g_hist_scroll, 40 * 30 - 412);
    const ui::Hit* save = tu::find_hit(ui::g_hits_over, ui::kSaveHistory);
    const ui::Hit* copy = tu::find_hit(ui::g_hits_over, ui::kCopyHistory);
    EXPECT_FLOAT_EQ(copy->rect.x, save->rect.x + save->rect.w + 8);
    // Opening the page starts at the newest entry again, whatever the scroll was before.
    ui::act(ui::kOpenHistory);
    EXPECT_EQ(ui::g_hist_scroll, 0);
}

// A counterfeit stick gives counts such as 262144. In the language whose "Faulty blocks: N" is
// the longest, the check cell neither shrinks the text nor cuts it: it shows the warning sign
// and the whole count at the size of the other cells, and the row's tooltip the full text, in a
// left-to-right and in a right-to-left language.
TEST_F(HistoryTest, AHugeFaultyBlockCountIsNeverCut) {
    std::string longest;
    float widest = 0;
    for (const i18n::Language& l : i18n::languages()) {
        i18n::set_language(l.code);
        const float w = gfx::text_width(ui::fmt("result.bad", "262144"), 12);
        if (w > widest) {
            widest = w;
            longest = l.code;
        }
    }
    ASSERT_GT(widest, 100) << "the check cell is 100 wide; this case needs a text wider than that";
    s.history = {entry(1700003600, "USB", 1024, 20, 25, 30, 35, 262144, 0),
                 entry(1700000000, "SSD", 1024, 20, 25, 30, 35, 0, 0)};
    for (const std::string& lang : {longest, std::string("ar")}) {
        i18n::set_language(lang);
        ui::act(ui::kOpenHistory);
        ui::g_hover_id = ui::g_hover_arg = 0;
        gfx::record_cut_texts(true);
        auto c = paint();
        std::string cuts;
        for (const gfx::CutText& t : gfx::cut_texts()) cuts += t.text + " (" + std::to_string(t.size) + ")\n";
        EXPECT_EQ(cuts, "") << lang;
        // The faulty row carries a hover record for its tooltip; the clean row none.
        const ui::Hit* row = tu::find_hit(ui::g_hits_over, ui::kPanel, 1000);
        ASSERT_NE(row, nullptr) << lang;
        EXPECT_EQ(tu::find_hit(ui::g_hits_over, ui::kPanel, 1001), nullptr) << lang;
        // At the cells' size: the count's digits, at the cell's end, are as tall as digits at
        // 12 (8 or more pixels of ink), where a text shrunk to fit would be some 5.
        if (lang == longest) {
            // The check column ends 76 before the page's edge (then the mark and the card's button).
            const int right = (1280 + 900) / 2 - 84, top = (720 - 560) / 2 + 84;
            int first = -1, last = -1;
            for (int y = top; y < top + 30; ++y)
                for (int x = right - 30; x < right; ++x)
                    if (tu::color_near(c->at(x, y), theme::colors().bad, 60)) {
                        if (first < 0) first = y;
                        last = y;
                    }
            EXPECT_GE(last - first + 1, 8) << lang << ": the count's ink is " << last - first + 1 << " high";
        }
        ui::on_mouse_move(row->rect.x + row->rect.w / 2, row->rect.y + row->rect.h / 2, 0);
        EXPECT_TRUE(ui::hovered(ui::kPanel, 1000)) << lang;
        gfx::record_cut_texts(true);
        c = paint();
        cuts.clear();
        for (const gfx::CutText& t : gfx::cut_texts()) cuts += t.text + "\n";
        EXPECT_EQ(cuts, "") << lang << ": the tooltip holds the full text";
        gfx::record_cut_texts(false);
    }
    i18n::set_language("en");
}

}  // namespace

TEST_F(HistoryTest, ADriveThatWrapsAroundShowsWhatItKeeps) {
    settings::HistoryEntry fake = entry(1700003600, "STICK", 1024, 20, 25, 30, 35, 65536, 0);
    fake.kept_bytes = 256ull << 20;
    fake.drive_bytes = 4096ull << 20;
    s.history = {fake, entry(1700000000, "USB", 1024, 20, 25, 30, 35, 12, 0)};
    const std::string text = ui::history_text_at(kNow);
    EXPECT_NE(text.find("   Keeps only 268 MB\n"), std::string::npos) << text;
    EXPECT_NE(text.find("   Faulty blocks: 12\n"), std::string::npos) << "without a wrap the count" << text;
    ui::act(ui::kOpenHistory);
    gfx::record_drawn_texts(true);
    auto c = paint();
    const std::vector<std::string> texts = gfx::drawn_texts();
    gfx::record_drawn_texts(false);
    EXPECT_NE(std::find(texts.begin(), texts.end(), ui::iso(ui::bytes_text(256.0 * 1048576))), texts.end())
        << "the page's narrow cell shows the amount it keeps";
}
