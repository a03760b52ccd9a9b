/*
 * Exercises the settings record in three stages: its key=value text form, the encrypted file that
 * text is sealed into, and the record's survival when a save is killed midway. The text tests feed
 * strings to deserialize and compare whole records, or pin down the exact output of serialize. The
 * file tests point the process-wide configuration folder at a temporary one, save, damage or block
 * one of settings.dat, its .bak or its .tmp, and then check what load returns, what lies on disk
 * and which log lines appeared. Since that folder setting is shared state, a test that sets it
 * clears it again with an empty path before the next one runs. Log checks compare the logger's
 * tail before and after a call, so the snapshot has to be taken directly before the call under
 * test.
 */
#include <gtest/gtest.h>

#include <sstream>

#include <chrono>
#include <clocale>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "logger.h"
#include "paths.h"
#include "save_crypt.h"
#include "settings.h"
#include "test_util.h"

namespace settings {
// Failure messages show a record as its text form.
void PrintTo(const Settings& s, std::ostream* os) { *os << "\n" << serialize(s); }
}  // namespace settings

namespace {

// Argument order differs from the text form: drive and folder come second and third here, while
// the h0 line holds only the numbers, as time, size, average write, average read, peak write, peak
// read, direct, bad blocks, minutes, seconds.
HistoryEntry entry(int64_t time, const char* drive, const char* folder, int32_t size_mib, float wa, float ra,
                   float wm, float rm, bool direct, int64_t bad, int32_t dmin, int32_t ds) {
    HistoryEntry e;
    e.time = time;
    e.drive = drive;
    e.folder = folder;
    e.size_mib = size_mib;
    e.write_avg = wa;
    e.read_avg = ra;
    e.write_max = wm;
    e.read_max = rm;
    e.direct_io = direct;
    e.bad_blocks = bad;
    e.duration_min = dmin;
    e.duration_s = ds;
    return e;
}

// A record far from the defaults, so that "left as it was" and "reset" look different.
Settings prior() {
    Settings s;
    s.language = "fr";
    s.theme = "dark";
    s.win_x = 7;
    s.win_y = 8;
    s.win_w = 900;
    s.win_h = 700;
    s.win_max = true;
    s.drive = "/old";
    s.custom_dir = "/old/dir";
    s.size_mult = 5;
    s.test_mode = 1;
    s.dur_sel = 9;
    s.scale_max = 100000;
    return s;
}

// What reading a text without those keys does to the prior record.
Settings prior_read_empty() {
    Settings s = prior();
    // The three strings are emptied when their key is absent, while the theme, numbers and flags
    // keep the values they had. A language line with an unusable value is a third case: the
    // ReadRules table expects "fr" to stay there, not "".
    s.language = "";
    s.drive = "";
    s.custom_dir = "";
    return s;
}

// Works on a copy, so each table row starts from the same record and nothing carries over from the
// row before.
Settings read_onto(const Settings& start, const std::string& text) {
    Settings s = start;
    settings::deserialize(text, &s);
    return s;
}

}  // namespace

// ---- the text form: reading ----

TEST(SettingsText, ReadRules) {
    using Edit = void (*)(Settings*);
    // The expectation is an edit on top of prior_read_empty(), so a row names only the fields its
    // text changes and an empty lambda means that nothing usable was read. A plain function
    // pointer accepts only lambdas without captures, which is why the 4096-byte row builds its
    // string again instead of using long_path.
    struct Case {
        std::string text;
        Edit expect;  // applied to prior_read_empty()
    };
    // 4096 bytes is the longest path accepted; the row that adds one more 'p' expects an empty
    // drive, not a shortened one.
    const std::string long_path(4096, 'p');
    // Numbers are range-checked before their fraction is cut towards zero: size_mult=17.5 is
    // refused because it exceeds 17, yet 2.9 gives 2 and win_h=-3.7 gives -3. The legacy key
    // dur_mult maps to dur_sel by adding 4, so 3 gives 7 and 16 gives 20, and an unusable value
    // counts as 1 and gives 5. It is consulted only when dur_sel is absent or empty. An unusable
    // scale_max falls back to 20000, whereas most other bad numbers leave the old value in place.
    const std::vector<Case> cases = {
        {"",                                     [](Settings*) {}},
        {"\n\n=\nno equals sign\n",              [](Settings*) {}},
        {"language=de",                          [](Settings* s) { s->language = "de"; }},
        {"language=sr@latin\n",                  [](Settings* s) { s->language = "sr@latin"; }},  // 8 bytes
        {"language=123456789\n",                 [](Settings* s) { s->language = "fr"; }},        // 9 bytes: kept
        {"language=de\r\n",                      [](Settings* s) { s->language = "fr"; }},        // CR stays in the value
        {"language=d\x01\n",                     [](Settings* s) { s->language = "fr"; }},
        {"theme=light\n",                        [](Settings* s) { s->theme = "light"; }},
        {"theme=Light\ntheme_x=light\n",         [](Settings*) {}},
        {"theme=light\r\n",                      [](Settings*) {}},
        {"win_x=-5\n",                           [](Settings* s) { s->win_x = -5; }},
        {"win_x=123456\n",                       [](Settings*) {}},
        {"win_x=-100000\nwin_y=100000\n",        [](Settings* s) { s->win_x = -100000; s->win_y = 100000; }},
        {"win_w=1e39\nwin_h=inf\nwin_x=nan\n",   [](Settings*) {}},
        {"win_w=1280.9\nwin_h=-3.7\n",           [](Settings* s) { s->win_w = 1280; s->win_h = -3; }},
        {"win_w= 640\nwin_h=480px\n",            [](Settings* s) { s->win_w = 640; s->win_h = 480; }},
        {"win_w=" + std::string(31, '0') + "9\n", [](Settings* s) { s->win_w = 9; }},             // 32 bytes
        {"win_w=" + std::string(32, '0') + "9\n", [](Settings*) {}},                              // 33 bytes
        {"win_w=\nwin_h=x\n",                    [](Settings*) {}},
        {"win_max=0\n",                          [](Settings* s) { s->win_max = false; }},
        {"win_max=2\n",                          [](Settings*) {}},
        {"win_max=0\r\n",                        [](Settings*) {}},
        {"drive=/media/a=b\ncustom_dir=/media/Pr\xC3\xBC" "fstand mit Leerzeichen\n",
                                                 [](Settings* s) { s->drive = "/media/a=b";
                                                                   // The literal is split after \xBC because the
                                                                   // following f is a hex digit and would otherwise be
                                                                   // taken into the escape.
                                                                   s->custom_dir = "/media/Pr\xC3\xBC" "fstand mit Leerzeichen"; }},
        {"drive=" + long_path + "\n",            [](Settings* s) { s->drive = std::string(4096, 'p'); }},
        {"drive=" + long_path + "p\n",           [](Settings*) {}},
        {"drive=/a\x1b[31m\ncustom_dir=/b\x7f\n",  [](Settings*) {}},
        {"custom_dir=/media/x\r\n",              [](Settings*) {}},
        {"size_mult=0\n",                        [](Settings*) {}},
        {"size_mult=17\n",                       [](Settings* s) { s->size_mult = settings::kFillStep; }},
        {"size_mult=18\n",                       [](Settings*) {}},
        {"size_mult=17.5\n",                     [](Settings*) {}},
        {"size_mult=2.9\n",                      [](Settings* s) { s->size_mult = 2; }},
        {"size_mult=16\n",                       [](Settings* s) { s->size_mult = 16; }},
        {"size_mult=3\nsize_mult=4\n",           [](Settings* s) { s->size_mult = 4; }},  // the later line wins
        {"size_mult=3\nsize_mult=x\n",           [](Settings*) {}},                       // even when unusable
        {"test_mode=0\n",                        [](Settings* s) { s->test_mode = 0; }},
        {"test_mode=2\n",                        [](Settings*) {}},
        {"dur_sel=3\n",                          [](Settings* s) { s->dur_sel = 3; }},
        {"dur_sel=21\n",                         [](Settings*) {}},
        {"dur_mult=3\n",                         [](Settings* s) { s->dur_sel = 7; }},
        {"dur_mult=16\n",                        [](Settings* s) { s->dur_sel = 20; }},
        {"dur_mult=1.9\n",                       [](Settings* s) { s->dur_sel = 5; }},
        {"dur_mult=0\n",                         [](Settings* s) { s->dur_sel = 5; }},
        {"dur_mult=17\n",                        [](Settings* s) { s->dur_sel = 5; }},
        {"dur_mult=x\n",                         [](Settings* s) { s->dur_sel = 5; }},
        {"dur_mult=\n",                          [](Settings*) {}},
        {"dur_sel=3\ndur_mult=9\n",              [](Settings* s) { s->dur_sel = 3; }},
        {"dur_sel=21\ndur_mult=9\n",             [](Settings*) {}},                       // no fallback to the legacy key
        {"dur_sel=\ndur_mult=2\n",               [](Settings* s) { s->dur_sel = 6; }},
        {"scale_max=60000\n",                    [](Settings* s) { s->scale_max = 20000; }},
        {"scale_max=50000.9\n",                  [](Settings* s) { s->scale_max = 50000; }},
        {"scale_max=x\n",                        [](Settings* s) { s->scale_max = 20000; }},
        {"scale_max=1000000\n",                  [](Settings* s) { s->scale_max = 1000000; }},
        {"scale_max=1000001\n",                  [](Settings* s) { s->scale_max = 20000; }},
        {"scale_max=\n",                         [](Settings*) {}},
        {"history=0\nhistory=x\nhistory=\n",     [](Settings*) {}},
    };
    // Whole records are compared, so a line that also disturbs an unrelated field fails its row.
    // The message cuts the text to 80 characters because some rows carry thousands.
    for (const Case& c : cases) {
        Settings expect = prior_read_empty();
        c.expect(&expect);
        EXPECT_EQ(read_onto(prior(), c.text), expect) << "text: " << c.text.substr(0, 80);
    }
}

// Covers the rules for history entries: the count must lie within 0 to 50, an entry needs 8, 9 or
// 10 numeric fields, and one bad field discards that entry alone. Oversized but legal numbers are
// clamped instead. An unusable drive or folder is emptied while the entry's numbers stay.
TEST(SettingsText, ReadHistory) {
    // Ten fields, the full form. It is reused behind various history= lines so that only the count
    // decides whether the entry appears.
    const std::string ok0 = "h0=1760000001,2048,1234.5,2345.5,1500,2500,1,3,2,120\nh0_drive=NVMe (/)\nh0_dir=/tmp\n";
    // Shows the mapping from line to record: 2048 is the size, 1234.5 and 2345.5 the averages,
    // 1500 and 2500 the peaks, 1 means direct, then 3 bad blocks, 2 minutes and 120 seconds.
    const HistoryEntry e0 = entry(1760000001, "NVMe (/)", "/tmp", 2048, 1234.5f, 2345.5f, 1500, 2500, true, 3, 2, 120);
    // What the eight-field line "5,6,7,8,9,10,0,11" must give: without duration fields both
    // durations are 0.
    const HistoryEntry e1 = entry(5, "", "", 6, 7, 8, 9, 10, false, 11, 0, 0);
    struct Case {
        std::string text;
        std::vector<HistoryEntry> expect;
    };
    // With nine fields the seconds are derived from the minutes, so 3 gives 180; with ten they are
    // taken as written, so 3,200 stays 200. In the clamping row a size of 2000000 becomes 1000000,
    // a rate of 2e6 becomes 1e6, 5000 minutes become 1000 and 200000 seconds become 100000. The
    // direct flag is not truncated like the other numbers: 0.5 reads as false and 0.6 as true.
    const std::vector<Case> cases = {
        {"history=1\n" + ok0,                                    {e0}},
        {ok0,                                                    {}},    // no count, no entries
        {"history=51\n" + ok0,                                   {}},
        {"history=-1\n" + ok0,                                   {}},
        {"history=x\n" + ok0,                                    {}},
        {"history=1.9\n" + ok0 + "h1=5,6,7,8,9,10,0,11\n",       {e0}},
        {"history=2\n" + ok0 + "h1=5,6,7,8,9,10,0\n",            {e0}},  // 7 fields
        {"history=2\nh0=1,2,3,4,5,6,7\nh1=5,6,7,8,9,10,0,11\n",  {e1}},  // a discarded entry does not stop the loop
        {"history=2\nh1=5,6,7,8,9,10,0,11\n",                    {e1}},  // missing h0
        {"history=1\nh0=5,6,7,8,9,10,0,11\n",                    {e1}},  // 8 fields: no durations
        {"history=1\nh0=5,6,7,8,9,10,0,11,3\n",
            {entry(5, "", "", 6, 7, 8, 9, 10, false, 11, 3, 180)}},      // 9 fields: minutes only
        {"history=1\nh0=5,6,7,8,9,10,0,11,3,200\n",
            {entry(5, "", "", 6, 7, 8, 9, 10, false, 11, 3, 200)}},
        {"history=1\nh0=5,6,7,8,9,10,0,11,3,200,1\n",            {}},    // 11 fields
        {"history=1\nh0=5,6,,8,9,10,0,11\n",                     {}},    // empty field
        {"history=1\nh0=5,6,7,8,9,10,0,11,\n",                   {}},    // trailing comma
        {"history=1\nh0=5,-6,7,8,9,10,0,11\n",                   {}},    // negative
        {"history=1\nh0=5,6,7,8,9,10,0,10000000000001\n",        {}},    // above 1e13
        {"history=1\nh0=5,6,7,8,9,nan,0,11\n",                   {}},
        {"history=1\nh0=5,6,7,8,9," + std::string(33, '1') + ",0,11\n", {}},
        {"history=1\nh0=10000000000000,2000000,2e6,0.5,3.5x,1e13,0.5,10000000000000,5000,200000\n",
            {entry(10000000000000, "", "", 1000000, 1000000, 0.5f, 3.5f, 1000000, false, 10000000000000, 1000, 100000)}},
        {"history=1\nh0=5,6.9,7,8,9,10,0.6,11.9,1.9,59.9\n",
            {entry(5, "", "", 6, 7, 8, 9, 10, true, 11, 1, 59)}},
        {"history=1\nh0=5,6,7,8,9,10,0,11\nh0_drive=" + std::string(513, 'd') + "\nh0_dir=/x\r\n",
            {entry(5, "", "", 6, 7, 8, 9, 10, false, 11, 0, 0)}},        // bad strings empty, entry kept
        {"history=1\nh0=5,6,7,8,9,10,0,11\nh0_drive=" + std::string(512, 'd') + "\nh0_dir=/x\n",
            {[] { HistoryEntry e = entry(5, "", "/x", 6, 7, 8, 9, 10, false, 11, 0, 0);
                  // 512 bytes is the longest drive name kept; the row above with 513 expects an
                  // empty one.
                  e.drive = std::string(512, 'd'); return e; }()}},
        {"history=1\nh0=5,6,7,8,9,10,0,11\nh0_drive=USB\x0a" "h0_dir=/a\x09" "b\n",
            {entry(5, "USB", "", 6, 7, 8, 9, 10, false, 11, 0, 0)}},
    };
    for (const Case& c : cases) {
        // Starts from a default record because deserialize appends to the history it is given.
        // Entries already present would end up in the comparison.
        Settings got = read_onto(Settings{}, c.text);
        EXPECT_EQ(got.history, c.expect) << "text: " << c.text.substr(0, 120);
    }
}

// deserialize appends and does not replace: one held entry plus two read ones make three, in the
// order held, h0, h1. A caller who wants only the file's entries has to pass a record with an
// empty history.
TEST(SettingsText, EntriesAlreadyHeldStayInFront) {
    Settings s;
    s.history.push_back(entry(1, "alt", "/alt", 1, 1, 1, 1, 1, false, 0, 0, 0));
    settings::deserialize("history=2\nh0=2,2,2,2,2,2,0,0\nh1=3,3,3,3,3,3,0,0\n", &s);
    ASSERT_EQ(s.history.size(), 3u);
    EXPECT_EQ(s.history[0].time, 1);
    EXPECT_EQ(s.history[1].time, 2);
    EXPECT_EQ(s.history[2].time, 3);
}

// The largest text a file can hold, in a million short lines, reads in moments: the search for
// "=" stays within each line.
TEST(SettingsText, MillionShortLinesReadInMoments) {
    // 1048000 empty lines plus the 12 bytes of the last line give 1048012 bytes, just below the 1
    // MiB file limit. The only "=" stands in the last line, so a search that ran on from each line
    // start to the end of the text would read about 5.5e11 bytes.
    std::string text(1048000, '\n');
    text += "size_mult=3\n";
    auto t0 = std::chrono::steady_clock::now();
    Settings got = read_onto(Settings{}, text);
    double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    EXPECT_EQ(got.size_mult, 3);
    EXPECT_LT(s, 5.0);  // a whole-text search per line takes minutes here
}

// ---- the text form: writing ----

// What this version adds to an entry lives in keys of its own: the previous version, which reads
// only the keys it knows, loads the same record from the new text as from a text without them,
// and a damaged addition costs only itself.
TEST(SettingsText, AnEntrysAdditionsAreKeysOfTheirOwn) {
    // First the complete record is written and read back, then the added keys are filtered out to
    // see what a reader without them gets, and last single added lines are damaged one at a time.
    Settings s;
    s.history = {entry(1760000000, "STICK", "/media/usb", 1024, 12, 30, 14, 33, true, 0, 0, 0)};
    // A reference into s.history, so nothing may be added to that vector while e is in use.
    settings::HistoryEntry& e = s.history[0];
    e.write_low = 9;
    e.read_low = 28;
    e.cache_drop = true;
    e.cache_at_bytes = 800000000;
    e.cache_before = 14;
    e.cache_after = 6.5f;
    // Exactly kCurvePoints values, the longest curve that still reads back. The row "too long a
    // curve" further down must hold more values than this constant, so it has to grow if the
    // constant does.
    e.write_curve = std::vector<float>(settings::kCurvePoints, 12.5f);
    e.read_curve = {30, 31};
    // A counterfeit stick found by filling it; the size it reports lies beyond the entry's own
    // number limit, as a large drive's does.
    e.kept_bytes = 7900000256;
    e.drive_bytes = 20000000000000;
    e.whole_drive = true;
    const std::string text = settings::serialize(s);

    Settings back;
    settings::deserialize(text, &back);
    EXPECT_EQ(back, s) << "everything comes back";

    // The previous version's reading: the new keys are not there for it.
    std::string old_text;
    // Drops each line that contains one of the added key endings. This holds only while no drive
    // or folder name used here contains such a piece of text, since the search covers the whole
    // line and not just its key.
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        if (line.find("_more=") == std::string::npos && line.find("curve=") == std::string::npos &&
            line.find("_check=") == std::string::npos)
            old_text += line + "\n";
    Settings old;
    settings::deserialize(old_text, &old);
    ASSERT_EQ(old.history.size(), 1u);
    // The expected old view is the same entry with each added field set back to its default; the
    // original fields must come through untouched.
    settings::HistoryEntry plain = e;
    plain.write_low = plain.read_low = plain.cache_before = plain.cache_after = 0;
    plain.cache_drop = plain.read_cached = false;
    plain.cache_at_bytes = 0;
    plain.write_curve.clear();
    plain.read_curve.clear();
    plain.kept_bytes = plain.drive_bytes = 0;
    plain.whole_drive = false;
    EXPECT_EQ(old.history[0], plain);
    for (const char* line : {"h0=", "h0_drive=", "h0_dir="}) {
        // The leading line feed ties the match to a line start, so "h0=" cannot match inside
        // another key or a value.
        const size_t at = text.find(std::string("\n") + line);
        ASSERT_NE(at, std::string::npos) << line;
        // Takes the line from its leading line feed up to the next one and expects it at the same
        // offset in the filtered text. Equal offsets also prove that the added keys stand behind
        // these three lines, because a dropped line in front would shift them.
        EXPECT_EQ(old_text.find(text.substr(at, text.find('\n', at + 1) - at)), at) << "unchanged: " << line;
    }

    // The h0_more value needs exactly seven fields: lowest write, lowest read, cache_drop,
    // cache_at_bytes, cache_before, cache_after, read_cached. Each row spoils either that line or
    // the curve and expects the other to survive. A bad curve is lost as a whole, so "1,x,2" gives
    // no points and not one. A curve value of 2000000 is refused, while the same rate in an h0
    // line is clamped to 1e6.
    const struct {
        const char* what;
        const char* more;
        const char* curve;
        bool more_kept;
        size_t curve_points;
    } damaged[] = {
        {"six fields", "9,28,1,800000000,14,6.5", "1,2", false, 2},
        {"eight fields", "9,28,1,800000000,14,6.5,0,1", "1,2", false, 2},
        {"a negative rate", "-9,28,1,800000000,14,6.5,0", "1,2", false, 2},
        {"text in a curve", "9,28,1,800000000,14,6.5,0", "1,x,2", true, 0},
        {"too long a curve", "9,28,1,800000000,14,6.5,0", "1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,"
                                                           "1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1", true, 0},
        {"a rate above the limit", "9,28,1,800000000,14,6.5,0", "1,2000000", true, 0},
    };
    for (const auto& d : damaged) {
        SCOPED_TRACE(d.what);
        Settings r;
        // old_text ends with a line feed, so the appended keys stand on lines of their own.
        settings::deserialize(old_text + "h0_more=" + d.more + "\nh0_wcurve=" + d.curve + "\n", &r);
        ASSERT_EQ(r.history.size(), 1u) << "the entry itself stays";
        EXPECT_EQ(r.history[0].write_low, d.more_kept ? 9.0f : 0.0f);
        EXPECT_EQ(r.history[0].cache_drop, d.more_kept);
        EXPECT_EQ(r.history[0].write_curve.size(), d.curve_points);
    }
    // The h0_check value needs exactly three fields: kept bytes, drive bytes and the whole-drive
    // flag. If one is bad, all of them stay at their defaults. The good row also shows that the
    // 1e13 limit of the h0 line does not apply here, as 20000000000000 is accepted.
    const struct {
        const char* check;
        uint64_t kept;
        bool whole;
    } checks[] = {
        {"7900000256,20000000000000,1", 7900000256, true},
        {"7900000256,20000000000000", 0, false},      // a field missing
        {"7900000256,20000000000000,1,1", 0, false},  // one too many
        {"-1,20000000000000,1", 0, false},
        {"7900000256,x,1", 0, false},
    };
    for (const auto& c : checks) {
        Settings r;
        settings::deserialize(old_text + "h0_check=" + c.check + "\n", &r);
        ASSERT_EQ(r.history.size(), 1u) << c.check;
        EXPECT_EQ(r.history[0].kept_bytes, c.kept) << c.check;
        EXPECT_EQ(r.history[0].whole_drive, c.whole) << c.check;
    }
}

// Pins the written form byte for byte, including the order of the keys, because files saved
// earlier have to stay readable. A change in the format should show up here first.
TEST(SettingsText, WritesKnownRecordExactly) {
    Settings s;
    s.language = "de";
    s.theme = "dark";
    s.win_x = -5;
    s.win_y = 40;
    s.win_w = 1280;
    s.win_h = 720;
    s.win_max = true;
    s.drive = "/media/usb";
    s.custom_dir = "/media/usb/Pr\xC3\xBC" "fstand mit Leerzeichen";
    s.size_mult = 7;
    s.test_mode = 1;
    s.dur_sel = 7;
    s.scale_max = 50000;
    s.history = {
        entry(1760000000, "TESTLAUFWERK (/media/usb)", "/media/usb/x", 2048, 12.34567f, 1e6f, 0.5f, 2500, true, 3, 1, 60),
        entry(0, "", "", 0, 0, 1234.5f, 0.000123f, 100000, false, 0, 0, 0),
    };
    // The first entry gets added fields and a write curve only, the second none. The expected text
    // below thus shows which added lines are optional.
    settings::HistoryEntry& more = s.history[0];
    more.write_low = 10.5f;
    more.read_low = 20;
    more.cache_drop = true;
    more.cache_at_bytes = 1500000000;
    more.cache_before = 400;
    more.cache_after = 99.25f;
    more.read_cached = true;
    more.write_curve = {1, 2.5f, 1e6f};
    // Rates are written with six significant digits, so 12.34567 becomes 12.3457 and 1e6 becomes
    // 1e+06. An h_more line is written even when it is all zeros, as for h1, whereas an empty
    // curve and a check without values produce no line.
    EXPECT_EQ(settings::serialize(s),
              "language=de\n"
              "theme=dark\n"
              "win_x=-5\n"
              "win_y=40\n"
              "win_w=1280\n"
              "win_h=720\n"
              "win_max=1\n"
              "drive=/media/usb\n"
              "custom_dir=/media/usb/Pr\xC3\xBC" "fstand mit Leerzeichen\n"
              "size_mult=7\n"
              "test_mode=1\n"
              "dur_sel=7\n"
              "scale_max=50000\n"
              "history=2\n"
              "h0=1760000000,2048,12.3457,1e+06,0.5,2500,1,3,1,60\n"
              "h0_drive=TESTLAUFWERK (/media/usb)\n"
              "h0_dir=/media/usb/x\n"
              "h0_more=10.5,20,1,1500000000,400,99.25,1\n"
              "h0_wcurve=1,2.5,1e+06\n"
              "h1=0,0,0,1234.5,0.000123,100000,0,0,0,0\n"
              "h1_drive=\n"
              "h1_dir=\n"
              "h1_more=0,0,0,0,0,0,0\n");
    // The default record writes out each setting, empty strings included, and a history count of
    // 0.
    EXPECT_EQ(settings::serialize(Settings{}),
              "language=auto\ntheme=light\nwin_x=-1\nwin_y=-1\nwin_w=0\nwin_h=0\nwin_max=0\ndrive=\n"
              "custom_dir=\nsize_mult=1\ntest_mode=0\ndur_sel=2\nscale_max=20000\nhistory=0\n");
}

namespace {

// A record at the limits of every field, with a full history.
Settings full_record() {
    // The language has 8 bytes, the longest accepted, and the window numbers sit at plus and minus
    // 100000. Values beyond these limits would be refused on reading and the round trip would
    // fail.
    Settings s;
    s.language = "sr@latin";
    s.theme = "dark";
    s.win_x = -100000;
    s.win_y = 100000;
    s.win_w = 100000;
    s.win_h = -100000;
    s.win_max = true;
    s.drive = "/run/media/b\xC3\xA4r/\xE6\x97\xA5\xE6\x9C\xAC";
    // 4090 + 1 + 4 = 4095 bytes, with the multi-byte letters at the very end, where a length check
    // that counted characters or cut too early would damage them.
    s.custom_dir = std::string(4090, 'c') + "/\xD7\xA9\xD7\x9C";
    s.size_mult = 16;
    s.test_mode = 1;
    s.dur_sel = 20;
    s.scale_max = 1000000;
    // Fifty entries are the most that are written. The extremes are spread out: entry 0 has the
    // largest numbers, entry 1 a 512-byte drive name and entry 2 a 4096-byte folder, so a failure
    // points to one limit.
    for (int i = 0; i < 50; ++i) {
        HistoryEntry e;
        e.time = i == 0 ? 10000000000000 : 1760000000 + i * 3607;
        e.drive = i == 1 ? std::string(512, 'D') : "Laufwerk \xE2\x80\x94 " + std::to_string(i) + " (/mnt/\xC3\xBC)";
        e.folder = i == 2 ? std::string(4096, 'f') : "/mnt/\xC3\xBC/" + std::to_string(i);
        e.size_mib = i == 0 ? 1000000 : i * 1024;
        // These products have more than six significant digits, which forces rounding when they
        // are written; entry 5, for example, is 6172.83945.
        e.write_avg = i == 0 ? 1000000.0f : 1234.56789f * static_cast<float>(i);
        e.read_avg = i == 0 ? 0.0f : 0.000987654f * static_cast<float>(i);
        e.write_max = 98765.4321f + static_cast<float>(i);
        e.read_max = 3.14159265f;
        e.direct_io = i % 2 == 0;
        e.bad_blocks = i == 0 ? 10000000000000 : i;
        e.duration_min = i == 0 ? 1000 : i % 17;
        // The extra second keeps this from being minutes times 60. Entry 5 has 5 minutes and 301
        // seconds, so a reader that derived the seconds would return 300 and fail.
        e.duration_s = i == 0 ? 100000 : 60 * (i % 17) + 1;
        s.history.push_back(e);
    }
    return s;
}

// Rounding to six significant digits moves a value by at most half a unit of the sixth digit. That
// is relatively largest for a leading 1, where it is 0.000005 of 1, hence 5e-6. For a = 0 the
// tolerance is 0 and b must be exactly 0.
bool same_to_6_digits(float a, float b) { return std::fabs(a - b) <= 5e-6 * std::fabs(a); }

}  // namespace

TEST(SettingsText, RoundTripOfFullRecord) {
    const Settings s = full_record();
    Settings got;
    settings::deserialize(settings::serialize(s), &got);
    ASSERT_EQ(got.history.size(), 50u);
    // Rates come back to 6 significant digits; everything else exactly.
    Settings expect = s;
    // Each rate is checked against its tolerance and then overwritten in expect with the value
    // read back. The comparison of the whole records afterwards can therefore be exact for the
    // remaining fields without failing on rounding.
    for (size_t i = 0; i < 50; ++i) {
        HistoryEntry& e = expect.history[i];
        const HistoryEntry& g = got.history[i];
        // Each pair holds a pointer into expect and a copy of the value read, so the assignment
        // through the pointer changes the expected record.
        for (auto [want, have] : {std::pair{&e.write_avg, g.write_avg}, {&e.read_avg, g.read_avg},
                                  {&e.write_max, g.write_max}, {&e.read_max, g.read_max}}) {
            EXPECT_TRUE(same_to_6_digits(*want, have)) << "entry " << i << ": " << *want << " vs " << have;
            *want = have;
        }
    }
    EXPECT_EQ(got, expect);
    EXPECT_EQ(got.history[5].write_avg, 6172.84f);  // 6172.83945 written as 6172.84
}

// A value with a line feed would be read back cut short — a different folder — with the rest
// taken as a line of its own; such values are written empty.
TEST(SettingsText, ControlBytesInValuesCannotInjectLines) {
    // Plants a line feed or carriage return in four values, each in a field of its own. If the
    // line feeds got through, the text behind them would read as settings, and a later line for a
    // key overrides an earlier one.
    Settings s;
    s.language = "de";
    s.custom_dir = "/media/a\nlanguage=xx";
    s.drive = "/media/a\r";
    HistoryEntry e = entry(1, "USB\nsize_mult=9", "/media/b\nscale_max=1000000", 1, 1, 1, 1, 1, false, 0, 0, 0);
    s.history.push_back(e);
    std::string text = settings::serialize(s);
    // "xx" and "size_mult=9" occur only inside the planted values, as the record's own size_mult
    // is still the default 1, so a hit can only come from a leaked value.
    EXPECT_EQ(text.find("xx"), std::string::npos) << text;
    EXPECT_EQ(text.find("size_mult=9"), std::string::npos) << text;

    Settings got;
    settings::deserialize(text, &got);
    Settings expect = s;
    expect.custom_dir = "";
    expect.drive = "";
    expect.history[0].drive = "";
    expect.history[0].folder = "";
    EXPECT_EQ(got, expect);
}

// Newest means nearest the front: the writer goes by position, not by time. The times rise with
// the index here, so entries 50 to 59 with times 150 to 159 are dropped although their times are
// the largest.
TEST(SettingsText, OverlongHistoryKeepsItsNewestEntries) {
    Settings s;
    for (int i = 0; i < 60; ++i) s.history.push_back(entry(100 + i, "d", "/f", 1, 1, 1, 1, 1, false, 0, 0, 0));
    std::string text = settings::serialize(s);
    // The count line has to state the shortened number. A count of 60 would lie above the limit of
    // 50 and the reader would then load no entries.
    EXPECT_NE(text.find("\nhistory=50\n"), std::string::npos);
    EXPECT_EQ(text.find("\nh50="), std::string::npos);
    Settings got;
    settings::deserialize(text, &got);
    ASSERT_EQ(got.history.size(), 50u);
    EXPECT_EQ(got.history.front().time, 100);
    EXPECT_EQ(got.history.back().time, 149);
}

// Under a locale with a decimal comma the text form still uses a point both ways.
TEST(SettingsText, DecimalPointUnderGermanLocale) {
    // Builds the German locale into a temporary folder, so the test does not depend on which
    // locales are installed. It is skipped where localedef or its sources are absent.
    tu::TempDir d;
    if (tu::sh("command -v localedef >/dev/null") != 0) GTEST_SKIP() << "localedef not installed";
    if (tu::sh("localedef -i de_DE -f UTF-8 '" + d.path + "/de_DE.UTF-8' >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "localedef cannot build de_DE.UTF-8 (no locale sources?)";
    // glibc looks in LOCPATH for locales, so setlocale finds the one just built. It has to be set
    // before the call.
    setenv("LOCPATH", d.path.c_str(), 1);
    if (!setlocale(LC_ALL, "de_DE.UTF-8")) GTEST_SKIP() << "de_DE.UTF-8 cannot be selected";
    char probe[16];
    // Proves that the locale took effect: plain snprintf must give "0,5". Otherwise a passing test
    // would say nothing about how commas are handled.
    snprintf(probe, sizeof probe, "%g", 0.5);
    std::string probe_s = probe;

    Settings s;
    s.history.push_back(entry(1, "d", "/f", 1, 0.5f, 1234.5f, 12.25f, 3.5f, false, 0, 0, 0));
    // Writing and reading both happen while the locale is active. A decimal comma would be worse
    // than cosmetic, since the comma also separates the fields and 0,5 would count as two.
    std::string text = settings::serialize(s);
    Settings got;
    settings::deserialize(text + "size_mult=2.9\n", &got);
    // Goes back to the C locale before the first assertion, because a failed ASSERT returns at
    // once and would leave later tests running with decimal commas.
    setlocale(LC_ALL, "C");
    unsetenv("LOCPATH");

    ASSERT_EQ(probe_s, "0,5") << "the locale has no decimal comma; the test shows nothing";
    EXPECT_NE(text.find("h0=1,1,0.5,1234.5,12.25,3.5,0,0,0,0\n"), std::string::npos) << text;
    ASSERT_EQ(got.history.size(), 1u);
    // Exact comparison works here because 0.5, 1234.5, 12.25 and 3.5 are exact in binary and fit
    // into six digits.
    EXPECT_EQ(got.history[0], s.history[0]);
    EXPECT_EQ(got.size_mult, 2);
}

// Times 1 to 50 are added in order and end up as 50 at the front and 1 at the back. One more entry
// pushes out time 1, so the back becomes 2.
TEST(SettingsHistory, AddPutsNewestFirstAndKeeps50) {
    Settings s;
    for (int i = 1; i <= 50; ++i) settings::add_history(&s, entry(i, "d", "/f", 1, 1, 1, 1, 1, false, 0, 0, 0));
    ASSERT_EQ(s.history.size(), 50u);
    EXPECT_EQ(s.history.front().time, 50);
    EXPECT_EQ(s.history.back().time, 1);
    // A copy, because the entry at the front moves back one place when the next one is added.
    HistoryEntry same = s.history.front();
    settings::add_history(s, same);  // no merging of equal entries
    ASSERT_EQ(s.history.size(), 50u);
    EXPECT_EQ(s.history[0], same);
    EXPECT_EQ(s.history[1], same);
    EXPECT_EQ(s.history.back().time, 2);  // the oldest one went
}

// ---- the sealed file ----

namespace {

// Gives each test a fresh temporary configuration folder and the paths of the four files that can
// appear in it: the settings, the backup, the temporary file of a running save and the name a
// damaged file is moved to.
class SettingsFile : public ::testing::Test {
protected:
    tu::TempDir dir{"velmora-settings"};
    std::string dat, bak, tmp, aside;

    void SetUp() override {
        // A failed ASSERT in SetUp keeps the test body from running. Without it an empty path
        // would reach the next line, which is the value TearDown uses to clear the folder.
        ASSERT_FALSE(dir.path.empty());
        paths::set_config_dir_for_selftest(dir.path);
        // file_path() depends on the folder set just before, so it must be asked afterwards; the
        // other three names are derived from it.
        dat = settings::file_path();
        bak = dat + ".bak";
        tmp = dat + ".tmp";
        aside = dat + ".manipuliert";
    }
    void TearDown() override { paths::set_config_dir_for_selftest(""); }
};

// Size step and drive are enough to tell records apart, which lets a test see whether the main
// file, the backup or the defaults were loaded.
Settings record(int32_t size_mult, const char* drive) {
    Settings s;
    s.language = "de";
    s.size_mult = size_mult;
    s.drive = drive;
    s.history.push_back(entry(1760000000, "TESTLAUFWERK", "/tmp", 2048, 1234.5f, 2345.5f, 1500, 2500, true, 3, 0, 0));
    return s;
}

// read_sealed reports success as 0. EXPECT is used because ASSERT cannot stand in a function that
// returns a value; after a failure the returned record normally fails the caller's comparison as
// well.
Settings from_file(const std::string& path) {
    Settings s;
    EXPECT_EQ(settings::read_sealed(path, &s), 0) << path;
    return s;
}

// Gives the permission bits without the file type, or -1 if the path cannot be examined. stat
// follows links, so for a link it is the target's mode.
int mode_of(const std::string& path) {
    struct stat st{};
    return stat(path.c_str(), &st) == 0 ? static_cast<int>(st.st_mode & 07777) : -1;
}

// Log lines, without the time stamp, that were added since `before` lines were held.
std::vector<std::string> new_log_lines(const std::vector<std::string>& before) {
    // Goes by position: whatever lies beyond before.size() is new. That holds only if before also
    // came from tail(500) and the log is still short enough that no older line has dropped out of
    // those 500. substr(9) removes the time stamp and needs at least nine characters in a line.
    std::vector<std::string> now = logger::tail(500);
    std::vector<std::string> out;
    for (size_t i = before.size(); i < now.size(); ++i) out.push_back(now[i].substr(9));
    return out;
}

// A genuine container of exactly `bytes` bytes holding the record's text and some padding.
std::string sealed_of_size(const Settings& s, size_t bytes) {
    // Sealing adds kHeaderBytes to the text length, so the padding is bytes minus the header, the
    // text, the four characters of "pad=" and one line feed. The key "pad" is unknown to the
    // reader and is ignored. bytes must be at least the sum of those parts, or the unsigned
    // subtraction wraps around.
    std::string text = settings::serialize(s);
    std::string pad = "pad=";
    text += pad + std::string(bytes - savecrypt::kHeaderBytes - text.size() - pad.size() - 1, 'x') + "\n";
    return savecrypt::encrypt(text);
}

}  // namespace

TEST_F(SettingsFile, FilePathIsInConfigFolder) { EXPECT_EQ(dat, dir.path + "/settings.dat"); }

// The first save has nothing to back up, so no .bak appears; the second one moves the first file
// there. The raw bytes are searched as well, to show that neither a drive name nor a key stands in
// the file in the clear.
TEST_F(SettingsFile, SaveTwiceKeepsBackupAndLeavesNoTemp) {
    Settings a = record(3, "/media/a"), b = record(4, "/media/b");
    ASSERT_TRUE(settings::save(a));
    EXPECT_FALSE(tu::exists(bak));
    ASSERT_TRUE(settings::save(b));
    EXPECT_EQ(from_file(dat), b);
    EXPECT_EQ(from_file(bak), a);
    EXPECT_FALSE(tu::exists(tmp));
    EXPECT_EQ(mode_of(dat), 0600);
    EXPECT_EQ(settings::load(), b);

    std::string raw = tu::read_file(dat);
    EXPECT_TRUE(savecrypt::looks_sealed(raw));
    EXPECT_EQ(raw.find("TESTLAUFWERK"), std::string::npos);
    EXPECT_EQ(raw.find("size_mult"), std::string::npos);
}

// A temporary file an earlier run left behind is not reused with its wider mode.
TEST_F(SettingsFile, SavedFileIsPrivateEvenOverStaleTemp) {
    // If the save opened this leftover and wrote into it, the file would keep mode 0666 and carry
    // it along to settings.dat in the rename. Mode 0600 shows that a new file was made.
    ASSERT_TRUE(tu::write_file(tmp, "stale"));
    ASSERT_EQ(chmod(tmp.c_str(), 0666), 0);
    ASSERT_TRUE(settings::save(record(2, "/x")));
    EXPECT_EQ(mode_of(dat), 0600);
    EXPECT_EQ(from_file(dat), record(2, "/x"));
}

// Each damaged main file is moved aside, the backup is loaded and both warnings are logged.
TEST_F(SettingsFile, DamagedFileIsSetAsideAndBackupLoaded) {
    using Damage = std::string (*)(const std::string& good);
    struct Case {
        const char* name;
        Damage damage;
    };
    // Byte 4 holds the version, and a file marked 2 is refused like a damaged one. Readable but
    // unsealed text is refused too, so the reader does not fall back to plain text. The last row
    // is undamaged and fails on its size alone: 1048577 is one byte above 1 MiB.
    const Case cases[] = {
        {"one flipped bit",      [](const std::string& g) { std::string d = g; d[d.size() / 2] ^= 1; return d; }},
        {"plain text",           [](const std::string&) { return settings::serialize(record(4, "/media/b")); }},
        {"version 2",            [](const std::string& g) { std::string d = g; d[4] = 2; return d; }},
        {"cut short",            [](const std::string& g) { return g.substr(0, g.size() - 1); }},
        {"one byte",             [](const std::string&) { return std::string("V"); }},
        {"genuine, 1 MiB + 1",   [](const std::string&) { return sealed_of_size(record(4, "/media/b"), 1048577); }},
    };
    const Settings a = record(3, "/media/a"), b = record(4, "/media/b");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ::remove(aside.c_str());
        // Two saves set up each round: the first fills the empty place, the second moves a to the
        // backup and leaves b as the main file. A load that returns a therefore came from the
        // backup.
        ASSERT_TRUE(settings::save(a));
        ASSERT_TRUE(settings::save(b));
        std::string bad = c.damage(tu::read_file(dat));
        ASSERT_TRUE(tu::write_file(dat, bad));

        std::vector<std::string> before = logger::tail(500);
        EXPECT_EQ(settings::load(), a);
        EXPECT_FALSE(tu::exists(dat));
        // The damaged file must be kept byte for byte under the set-aside name, not rewritten or
        // cut.
        EXPECT_EQ(tu::read_file(aside), bad);
        EXPECT_EQ(from_file(bak), a);
        std::vector<std::string> expect_log = {
            "WARN  Einstellungen beschaedigt \u2014 beiseitegelegt als " + aside,
            "WARN  Einstellungen aus der Sicherung geladen",
        };
        EXPECT_EQ(new_log_lines(before), expect_log);
    }

    // The restored record is not written back; the next save leaves the backup as it is.
    Settings c = record(5, "/media/c");
    // load moved the damaged main file away, so this save finds nothing to turn into a backup and
    // a stays there.
    ASSERT_TRUE(settings::save(c));
    EXPECT_EQ(from_file(dat), c);
    EXPECT_EQ(from_file(bak), a);
}

TEST_F(SettingsFile, GenuineFileOfExactly1MiBLoads) {
    Settings b = record(4, "/media/b");
    // The counterpart to the 1 MiB + 1 case above: 1048576 bytes is still accepted, without a
    // warning and without being set aside.
    std::string sealed = sealed_of_size(b, 1048576);
    ASSERT_EQ(sealed.size(), 1048576u);
    ASSERT_TRUE(tu::write_file(dat, sealed));
    std::vector<std::string> before = logger::tail(500);
    EXPECT_EQ(settings::load(), b);
    EXPECT_TRUE(new_log_lines(before).empty());
    EXPECT_FALSE(tu::exists(aside));
}

// A file of length zero is treated as absent, not as damaged. It stays where it is, is not set
// aside, and only the warning about loading the backup is logged.
TEST_F(SettingsFile, EmptyFileCountsAsMissing) {
    Settings a = record(3, "/media/a");
    ASSERT_TRUE(settings::save(a));
    ASSERT_TRUE(settings::save(record(4, "/media/b")));
    ASSERT_TRUE(tu::write_file(dat, ""));
    std::vector<std::string> before = logger::tail(500);
    EXPECT_EQ(settings::load(), a);
    EXPECT_TRUE(tu::exists(dat));
    EXPECT_FALSE(tu::exists(aside));
    EXPECT_EQ(new_log_lines(before), std::vector<std::string>{"WARN  Einstellungen aus der Sicherung geladen"});
}

// When neither file can be used, load gives the defaults. Only a damaged main file leaves a trace,
// namely one log line and the set-aside copy.
TEST_F(SettingsFile, NothingUsableGivesDefaults) {
    struct Case {
        const char* name;
        const char* dat;  // nullptr: absent
        const char* bak;
        bool dat_aside;
        size_t log_lines;
    };
    const Case cases[] = {
        {"neither file",            nullptr,   nullptr,   false, 0},
        {"both empty",              "",        "",        false, 0},
        {"missing, damaged backup", nullptr,   "garbage", false, 0},
        {"both damaged",            "garbage", "garbage", true,  1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears the remains of the previous row; a name that does not exist simply makes remove
        // fail without effect.
        for (const std::string& p : {dat, bak, aside}) ::remove(p.c_str());
        if (c.dat) {
            ASSERT_TRUE(tu::write_file(dat, c.dat));
        }
        if (c.bak) {
            ASSERT_TRUE(tu::write_file(bak, c.bak));
        }
        std::vector<std::string> before = logger::tail(500);
        EXPECT_EQ(settings::load(), Settings{});
        EXPECT_EQ(new_log_lines(before).size(), c.log_lines);
        EXPECT_EQ(tu::exists(aside), c.dat_aside);
        EXPECT_EQ(tu::exists(bak), c.bak != nullptr);  // a bad backup is neither moved nor reported
    }
}

TEST_F(SettingsFile, FinalRenameFailureKeepsTemp) {
    // A folder in the file's place cannot be replaced by a file, nor does it become the backup.
    ASSERT_EQ(mkdir(dat.c_str(), 0700), 0);
    // With a file inside, the folder could not be cleared away by rmdir or remove() either, so the
    // save has no easy way to take its place.
    ASSERT_TRUE(tu::write_file(dat + "/inside", "x"));
    ASSERT_TRUE(tu::write_file(bak, "old backup"));
    std::vector<std::string> before = logger::tail(500);
    Settings a = record(3, "/media/a");
    EXPECT_FALSE(settings::save(a));
    EXPECT_EQ(new_log_lines(before), std::vector<std::string>{"FEHLER Einstellungen nicht ersetzbar"});
    // Only the last step failed, so the temporary file is complete and sealed and still holds the
    // record that could not be put in place.
    EXPECT_EQ(from_file(tmp), a);
    EXPECT_EQ(tu::read_file(bak), "old backup");
}

namespace {

// Flips one byte in the middle of a file, so that it no longer unseals.
void flip_byte(const std::string& path) {
    // Changes the lowest bit of the middle byte. The check for an empty file comes first because
    // there would be no byte to index. A failed ASSERT leaves only this helper, not the test that
    // called it.
    std::string bytes = tu::read_file(path);
    ASSERT_FALSE(bytes.empty()) << path;
    bytes[bytes.size() / 2] ^= 1;
    ASSERT_TRUE(tu::write_file(path, bytes));
}

// Names, kinds, modes and contents of what a folder holds, for "nothing in it changed".
std::string folder_state(const std::string& dir) {
    std::string out;
    for (const std::string& name : tu::list(dir)) {
        struct stat st{};
        std::string p = dir + "/" + name;
        // lstat describes a link itself and not its target, and only regular files are read, so a
        // FIFO in the folder cannot block the helper.
        lstat(p.c_str(), &st);
        out += name + " " + std::to_string(st.st_mode) + " " + (S_ISREG(st.st_mode) ? tu::read_file(p) : "") + "\n";
    }
    return out;
}

}  // namespace

// Whatever stands in settings.dat's place, a good backup survives the whole chain: load falls
// back to it, the next save does not push it out with that thing, and when the new file is
// damaged in turn the backup is still there to load.
TEST_F(SettingsFile, GoodBackupSurvivesWhateverStandsInTheFilesPlace) {
    // kMissing: the thing counts as no file, stays in place and gets no warning of its own.
    // kSetAside: it is renamed away, so settings.dat is gone afterwards. kAsideBlocked: it should
    // be renamed but cannot be, so it stays and an error is logged.
    enum Outcome { kMissing, kSetAside, kAsideBlocked };
    using Plant = bool (*)(const std::string& dat, const std::string& aside);
    struct Case {
        const char* name;
        Plant plant;  // settings.dat holds a good file when it is called
        Outcome outcome;
    };
    // Covers several kinds of obstacle. The looping link points to its own name, so opening it
    // fails, and a FIFO without a writer would block a plain open for reading. A folder counts as
    // damaged, not as missing, and is renamed like a damaged file.
    const Case cases[] = {
        {"empty file",       [](const std::string& d, const std::string&) { return tu::write_file(d, ""); }, kMissing},
        {"FIFO",             [](const std::string& d, const std::string&) { return unlink(d.c_str()) == 0 && mkfifo(d.c_str(), 0600) == 0; }, kMissing},
        {"symlink loop",     [](const std::string& d, const std::string&) { return unlink(d.c_str()) == 0 && symlink("settings.dat", d.c_str()) == 0; }, kMissing},
        {"dangling symlink", [](const std::string& d, const std::string&) { return unlink(d.c_str()) == 0 && symlink("nowhere", d.c_str()) == 0; }, kMissing},
        {"folder",           [](const std::string& d, const std::string&) { return unlink(d.c_str()) == 0 && mkdir(d.c_str(), 0700) == 0; }, kSetAside},
        {"one flipped byte", [](const std::string& d, const std::string&) { flip_byte(d); return true; }, kSetAside},
        {"one flipped byte, a folder in the way of the set-aside name",
                             [](const std::string& d, const std::string& a) {
                                 // Renaming a file onto a folder fails with "Is a directory",
                                 // errno 21, which is the text the expected log line carries.
                                 flip_byte(d);
                                 return mkdir(a.c_str(), 0700) == 0 && tu::write_file(a + "/inside", "x");
                             }, kAsideBlocked},
    };
    const Settings a = record(3, "/media/a"), b = record(4, "/media/b"), c = record(5, "/media/c");
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        // Ends a test that gets stuck, for example in opening the FIFO, which would otherwise
        // block the whole run.
        tu::HangGuard guard(k.name, 20);
        // Each row gets a folder of its own, so the planted things cannot affect the next row. The
        // names declared here hide the fixture's members of the same name.
        tu::TempDir folder("velmora-settings");
        paths::set_config_dir_for_selftest(folder.path);
        const std::string dat = settings::file_path(), bak = dat + ".bak", aside = dat + ".manipuliert";
        ASSERT_TRUE(settings::save(a));
        ASSERT_TRUE(settings::save(b));
        ASSERT_TRUE(k.plant(dat, aside));

        std::vector<std::string> before = logger::tail(500);
        EXPECT_EQ(settings::load(), a);
        std::vector<std::string> expect_log;
        if (k.outcome == kSetAside) expect_log.push_back("WARN  Einstellungen beschaedigt \u2014 beiseitegelegt als " + aside);
        if (k.outcome == kAsideBlocked)
            expect_log.push_back("FEHLER Einstellungen beschaedigt \u2014 nicht beiseitegelegt als " + aside +
                                 ": rename: Is a directory (errno 21)");
        expect_log.push_back("WARN  Einstellungen aus der Sicherung geladen");
        EXPECT_EQ(new_log_lines(before), expect_log);
        // The dangling link and the loop have to count as present here, so tu::exists must look at
        // the link itself and not at its target.
        EXPECT_EQ(tu::exists(dat), k.outcome != kSetAside);

        ASSERT_TRUE(settings::save(c));
        EXPECT_EQ(from_file(dat), c);
        // The critical step: a save normally renames settings.dat to the backup. Doing that with a
        // FIFO, a link or a damaged file would destroy the only good copy.
        EXPECT_EQ(from_file(bak), a) << "the save made the thing in settings.dat's place the backup";
        // Now the new file is damaged as well. In the last row the set-aside name is still
        // blocked, and load must fall back to the backup all the same.
        flip_byte(dat);
        EXPECT_EQ(settings::load(), a);
        EXPECT_EQ(from_file(bak), a);
    }
}

// A planted settings.dat.tmp is removed, never written through: the file it points to keeps its
// bytes and mode, a missing one is not created, a FIFO does not hang the save.
TEST_F(SettingsFile, PlantedTempIsNeverFollowed) {
    using Plant = bool (*)(const std::string& tmp, const std::string& other);
    // saved says whether the save gets past the planted thing. If not, settings.dat must still
    // hold the earlier record.
    struct Case {
        const char* name;
        Plant plant;
        bool saved;
    };
    const Case cases[] = {
        {"link to a file",    [](const std::string& t, const std::string& o) { return symlink((o + "/precious").c_str(), t.c_str()) == 0; }, true},
        {"link to no file",   [](const std::string& t, const std::string& o) { return symlink((o + "/new").c_str(), t.c_str()) == 0; }, true},
        {"link to a folder",  [](const std::string& t, const std::string& o) { return symlink(o.c_str(), t.c_str()) == 0; }, true},
        {"FIFO",              [](const std::string& t, const std::string&) { return mkfifo(t.c_str(), 0600) == 0; }, true},
        // not a leftover of a save: left alone, and the save fails
        {"folder",            [](const std::string& t, const std::string&) { return mkdir(t.c_str(), 0700) == 0; }, false},
    };
    const Settings a = record(3, "/media/a"), b = record(4, "/media/b");
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        tu::HangGuard guard(k.name, 20);
        // The second folder stands for places outside the configuration folder that a link could
        // lead to.
        tu::TempDir folder("velmora-settings"), other("velmora-other");
        paths::set_config_dir_for_selftest(folder.path);
        const std::string dat = settings::file_path(), tmp = dat + ".tmp";
        ASSERT_TRUE(settings::save(a));
        ASSERT_TRUE(tu::write_file(other.path + "/precious", "keep me"));
        // A fixed mode that differs from the 0600 of saved files, so a chmod through the link
        // would show in the folder comparison.
        ASSERT_EQ(chmod((other.path + "/precious").c_str(), 0644), 0);
        ASSERT_TRUE(k.plant(tmp, other.path));
        const std::string other_before = folder_state(other.path);

        std::vector<std::string> before = logger::tail(500);
        EXPECT_EQ(settings::save(b), k.saved);
        // Compares names, modes and contents, which catches both a changed target and a newly
        // created one.
        EXPECT_EQ(folder_state(other.path), other_before);
        EXPECT_EQ(from_file(dat), k.saved ? b : a);
        if (k.saved) {
            EXPECT_FALSE(tu::exists(tmp));
            EXPECT_EQ(mode_of(dat), 0600);
            EXPECT_TRUE(new_log_lines(before).empty());
        } else {
            EXPECT_EQ(new_log_lines(before), std::vector<std::string>{"FEHLER Einstellungen nicht schreibbar: " + tmp});
        }
    }
}

// A power cut must find the old or the new file complete: the new file is on the device before
// it replaces settings.dat, and the folder, which holds both renames, is flushed after them.
TEST_F(SettingsFile, NewFileIsOnTheDeviceBeforeItReplacesTheOld) {
    // The recorded fsync entries carry resolved paths, while the renames appear with the paths as
    // passed. The expected list therefore mixes real_dir with dat, bak and tmp. realpath allocates
    // its result, so it is freed after copying.
    char* real = realpath(dir.path.c_str(), nullptr);
    ASSERT_NE(real, nullptr);
    const std::string real_dir = real;
    free(real);
    // The first save puts a file in place, so that the recorded one has to do both renames.
    ASSERT_TRUE(settings::save(record(3, "/media/a")));
    tu::record_sync_calls(true);
    bool saved = settings::save(record(4, "/media/b"));
    tu::record_sync_calls(false);
    ASSERT_TRUE(saved);
    // The data goes first, because a rename that reached the disk before it could leave
    // settings.dat with incomplete content. Between the two renames settings.dat does not exist,
    // and a load at that moment relies on the backup just made.
    const std::vector<std::string> expect = {
        "fsync " + real_dir + "/settings.dat.tmp",
        "rename " + dat + " -> " + bak,
        "rename " + tmp + " -> " + dat,
        "fsync " + real_dir,
    };
    EXPECT_EQ(tu::sync_calls(), expect);
}

TEST(SettingsFileMounted, UnwritableFolderFailsAndKeepsFiles) {
    // root writes into a folder of mode 0500 anyway, so root gets a read-only tmpfs instead.
    tu::Tmpfs fs(4);
    tu::TempDir plain("velmora-settings");
    // The tmpfs is only needed for root; other users get by with the plain folder, so a failed
    // mount does not skip the test for them.
    std::string folder = tu::is_root() ? fs.dir : plain.path;
    if (tu::is_root() && !fs.ok) GTEST_SKIP() << fs.why;
    paths::set_config_dir_for_selftest(folder);
    Settings a = record(3, "/media/a");
    // Saved while the folder is still writable, so there is a record that the refused save must
    // leave alone.
    ASSERT_TRUE(settings::save(a));
    if (tu::is_root()) {
        ASSERT_EQ(tu::sh("mount -o remount,ro '" + folder + "'"), 0);
    } else {
        ASSERT_EQ(chmod(folder.c_str(), 0500), 0);
    }

    std::vector<std::string> before = logger::tail(500);
    EXPECT_FALSE(settings::save(record(4, "/media/b")));
    EXPECT_EQ(new_log_lines(before),
              std::vector<std::string>{"FEHLER Einstellungen nicht schreibbar: " + folder + "/settings.dat.tmp"});
    EXPECT_EQ(from_file(folder + "/settings.dat"), a);
    EXPECT_FALSE(tu::exists(folder + "/settings.dat.tmp"));
    // Reading still works in a folder that cannot be written, and load must not need to write
    // anything for it.
    EXPECT_EQ(settings::load(), a);
    paths::set_config_dir_for_selftest("");
}

TEST(SettingsFileMounted, FullFolderFailsAndDeletesTemp) {
    tu::Tmpfs fs(1);
    if (!fs.ok) GTEST_SKIP() << fs.why;
    paths::set_config_dir_for_selftest(fs.dir);
    Settings a = record(3, "/media/a");
    ASSERT_TRUE(settings::save(a));
    // Starts as a copy of a, but with entries so large that the text cannot fit into the small
    // file system.
    Settings huge = a;
    for (int i = 0; i < 50; ++i) huge.history.push_back(entry(i, "d", "", 1, 1, 1, 1, 1, false, 0, 0, 0));
    // There are 51 entries by now, of which the writer keeps 50, so the text has at least 50 x
    // 30000 = 1500000 bytes. This depends on the writer not shortening folders that exceed the
    // 4096 bytes the reader accepts.
    for (HistoryEntry& e : huge.history) e.folder = std::string(30000, 'f');  // 1.5 MB of text

    std::vector<std::string> before = logger::tail(500);
    EXPECT_FALSE(settings::save(huge));
    EXPECT_EQ(new_log_lines(before),
              std::vector<std::string>{"FEHLER Einstellungen nicht schreibbar: " + fs.dir + "/settings.dat.tmp"});
    EXPECT_FALSE(tu::exists(fs.dir + "/settings.dat.tmp"));
    // No backup means that the save failed before its first rename, so the old settings.dat was
    // never moved.
    EXPECT_FALSE(tu::exists(fs.dir + "/settings.dat.bak"));
    EXPECT_EQ(from_file(fs.dir + "/settings.dat"), a);
    paths::set_config_dir_for_selftest("");
}

// A child saves in a loop and is killed at random moments. Whatever moment the kill hits, the
// next load gives the record of the save under way or of the one before it — never defaults
// once a save has completed, and never a damaged file.
TEST(SettingsCrash, KilledWhileSavingLosesNothing) {
    // Runs in memory where a tmpfs can be mounted and otherwise in an ordinary temporary folder.
    tu::Tmpfs fs(64);
    tu::TempDir plain("velmora-crash");
    std::string folder = fs.ok ? fs.dir : plain.path;
    paths::set_config_dir_for_selftest(folder);
    std::string dat = settings::file_path();

    Settings base = record(7, "/media/crash");
    // One entry from record() plus 49 make a full history of 50, which gives each save a realistic
    // amount of text to write.
    for (int i = 0; i < 49; ++i)
        base.history.push_back(entry(i, "Laufwerk", "/media/crash/Ordner mit langem Namen", 1024, 1, 2, 3, 4, true, 0, 1, 60));

    // Kills are spread over a few save durations, so they land in every step of a save.
    auto t0 = std::chrono::steady_clock::now();
    // Measures one save to set the range of the kill delays, then removes its file so that the
    // rounds begin without any settings. No backup exists yet, as there was nothing to replace.
    ASSERT_TRUE(settings::save(base));
    long save_us = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - t0).count();
    ASSERT_EQ(::remove(dat.c_str()), 0);
    // With a save of 200 microseconds the delays run up to 1100. The fixed 500 leave the child
    // time to start even when saves are very quick.
    long spread_us = 3 * save_us + 500;

    unsigned seed = static_cast<unsigned>(std::chrono::steady_clock::now().time_since_epoch().count());
    std::mt19937 rng(seed);
    int64_t last = 0;  // the record loaded after the previous kill; 0 = defaults
    int kills = 0, saves_started = 0, from_backup = 0, temp_left = 0;
    for (int round = 0; round < 200; ++round) {
        // The pipe tells the parent which save the child had begun. Its content outlives the
        // child, so it can be read after the kill.
        int p[2];
        ASSERT_EQ(pipe(p), 0);
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            close(p[0]);
            Settings s = base;
            // Numbers the saves onward from the record loaded last and stores the number in the
            // first entry's time. The loaded record thereby tells which save it came from.
            for (int64_t k = last + 1;; ++k) {
                s.history[0].time = k;
                // Announced before the save starts; a small pipe write is atomic.
                if (write(p[1], &k, sizeof k) != sizeof k) _exit(1);
                settings::save(s);
            }
        }
        // The parent must give up its own write end, or the read loop below would never reach the
        // end of the pipe and would wait forever.
        close(p[1]);
        usleep(static_cast<useconds_t>(rng() % static_cast<unsigned>(spread_us)));
        kill(pid, SIGKILL);
        int st = 0;
        // Waits until the child is really gone, so that nothing changes the files while they are
        // examined.
        waitpid(pid, &st, 0);
        // A child that left through _exit(1) after a failed pipe write would show up here instead
        // of counting as a kill.
        ASSERT_TRUE(WIFSIGNALED(st)) << "child ended by itself";
        ++kills;
        int64_t started = 0, k = 0;
        // Reads all announcements; the last one is the save that was under way or had just
        // finished.
        while (read(p[0], &k, sizeof k) == sizeof k) {
            started = k;
            ++saves_started;
        }
        close(p[0]);

        // Looked at before load, to see the state the kill left. A missing settings.dat means that
        // the kill fell between the two renames or that no save had put a file in place yet.
        if (!tu::exists(dat)) ++from_backup;
        if (tu::exists(dat + ".tmp")) ++temp_left;
        Settings got = settings::load();
        // Nothing may have been set aside: that would mean a half-written file had reached the
        // name settings.dat.
        ASSERT_FALSE(tu::exists(dat + ".manipuliert")) << "round " << round << ", seed " << seed;
        int64_t have = got.history.empty() ? 0 : got.history[0].time;
        // The kill came before the first announcement, so the record must be exactly the one from
        // the previous round.
        if (started == 0) {
            ASSERT_EQ(have, last) << "round " << round << ", seed " << seed;
        } else {
            // If save 12 was announced, 12 is loaded when it got far enough and 11 when it did
            // not. For the first save of a round, started - 1 equals last, which may be 0 and then
            // stands for the defaults.
            ASSERT_TRUE(have == started || have == started - 1)
                << "round " << round << ": save " << started << " was under way, loaded " << have << ", seed " << seed;
        }
        if (have != 0) {
            // Beyond the number, the whole record has to match, so a mix of old and new content
            // would be noticed.
            Settings expect = base;
            expect.history[0].time = have;
            ASSERT_EQ(got, expect) << "round " << round;
        }
        last = have;
    }
    paths::set_config_dir_for_selftest("");
    printf("%d kills over %d saves (one save %ld us, %s): %d loads from the backup, %d with a temporary file left\n",
           kills, saves_started, save_us, fs.ok ? "tmpfs" : "disk", from_backup, temp_left);
    // If each kill came before a save was complete, the checks above would pass on defaults alone,
    // so at least one record must have been loaded.
    EXPECT_GT(last, 0) << "no save ever completed; the kills came too early to show anything";
}
