// A result against the earlier ones on the same drive and folder.

#include "ui_fixture.h"

namespace {

// Checks how a run is compared with an earlier one and how that comparison is put into words. The
// first test feeds short made-up histories to change_since_last and checks whether a change is
// known, its percentage and whether it is notable. The second fills a Change by hand and checks
// what change_text makes of it, so neither needs a benchmark or a paint.
struct Compare : tu::UiTest {};

settings::HistoryEntry run(long long day, const char* drive, const char* folder, float write, float read) {
    settings::HistoryEntry e;
    e.time = 1761955200 + day * 86400;  // 2025-11-01 00:00 UTC onwards
    // From temporaries: assigning the literal trips g++ 12's false -Wrestrict at -O3.
    e.drive = std::string(drive);
    e.folder = std::string(folder);
    e.write_avg = write;
    e.read_avg = read;
    return e;
}

}  // namespace

TEST_F(Compare, TheChangeSinceTheLastTestThereAndWhetherItStandsOut) {
    const struct {
        const char* what;
        std::vector<settings::HistoryEntry> history;  // newest first; the first is compared
        int phase;
        bool known;
        double percent;
        bool notable;
    } cases[] = {
        {"nothing earlier", {run(9, "A", "/a", 100, 200)}, 0, false, 0, false},
        {"only other places", {run(9, "A", "/a", 100, 200), run(8, "A", "/b", 50, 50), run(7, "B", "/a", 50, 50)}, 0,
         false, 0, false},
        {"one earlier: plain", {run(9, "A", "/a", 104, 200), run(8, "A", "/a", 100, 200)}, 0, true, 4, false},
        {"read against read", {run(9, "A", "/a", 100, 124), run(8, "A", "/a", 100, 200)}, 1, true, -38, false},
        {"the last test there, not the last test",
         {run(9, "A", "/a", 90, 0), run(8, "B", "/b", 10, 0), run(7, "A", "/a", 100, 0)}, 0, true, -10, false},
        {"beyond the spread of three earlier",
         {run(9, "A", "/a", 62, 0), run(8, "A", "/a", 100, 0), run(7, "A", "/a", 95, 0), run(6, "A", "/a", 100, 0)}, 0,
         true, -38, true},
        {"within the spread of three earlier",
         {run(9, "A", "/a", 96, 0), run(8, "A", "/a", 100, 0), run(7, "A", "/a", 95, 0), run(6, "A", "/a", 100, 0)}, 0,
         true, -4, false},
        {"an earlier rate of zero tells nothing", {run(9, "A", "/a", 100, 0), run(8, "A", "/a", 0, 0)}, 0, false, 0,
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Index 0 is the entry compared; phase 0 takes write_avg and phase 1 read_avg. In the read
        // row, 124 against 200 gives (124 - 200) / 200 = -38 %, while its equal write rates would
        // give 0.
        const ui::Change ch = ui::change_since_last(c.history, 0, c.phase);
        EXPECT_EQ(ch.known, c.known);
        if (!c.known) continue;
        EXPECT_NEAR(ch.percent, c.percent, 0.01);
        EXPECT_EQ(ch.notable, c.notable);
    }
}

TEST_F(Compare, TextsWithSignAndDate) {
    ui::Change c;
    EXPECT_EQ(ui::change_text(c, true), "") << "nothing known, nothing said";
    c.known = true;
    c.since = 1762041600;  // 2025-11-02 00:00 UTC
    c.percent = 4.4;
    EXPECT_EQ(ui::change_text(c, false), "+4 %");
    c.percent = -38.2;
    const std::string day = ui::date_text(c.since).substr(0, 10);
    // The literal is split after the minus sign (U+2212) because a hex escape takes in all hex
    // digits that follow: unsplit, \x92 would swallow the 38.
    EXPECT_EQ(ui::change_text(c, true), "\xE2\x88\x92" "38 % since " + day);
    c.percent = 0.3;
    EXPECT_EQ(ui::change_text(c, false), "0 %");
}
