// The result card: a PNG of twice its logical size whose texts are the result's, in the
// language of the window, and the entry it is drawn from as a finished run gives it.

#include <algorithm>

#include "ui_fixture.h"

namespace {

// Adds nothing to the fixture; it only gives these tests a suite name of their own.
struct Card : tu::UiTest {};

// A run without errors that bypassed the cache and slowed from 14 to 6.5 after 800 MB. The
// fractions are exact in binary, so the same figures can be formatted as doubles in the tests and
// still give equal texts.
settings::HistoryEntry known_result() {
    settings::HistoryEntry e;
    e.time = 1767225600;
    e.drive = "STICK (/media/usb)";
    e.folder = "/media/usb/Velmora";
    e.size_mib = 1024;
    e.write_avg = 12.5f;
    e.write_low = 9.25f;
    e.write_max = 14;
    e.read_avg = 30;
    e.read_low = 28;
    e.read_max = 31.5f;
    e.direct_io = true;
    e.bad_blocks = 0;
    e.cache_drop = true;
    e.cache_at_bytes = 800000000;
    e.cache_before = 14;
    e.cache_after = 6.5f;
    e.write_curve.assign(settings::kCurvePoints, 12.5f);
    e.read_curve.assign(settings::kCurvePoints, 30);
    return e;
}

// Compares whole strings: a text that merely contains the wanted one doesn't count.
bool drawn(const std::vector<std::string>& texts, const std::string& t) {
    return std::find(texts.begin(), texts.end(), t) != texts.end();
}

}  // namespace

TEST_F(Card, APngOfTwiceItsSizeWithTheResultsTexts) {
    tu::TempDir dir("velmora-card");
    for (const char* lang : {"en", "ar"}) {
        SCOPED_TRACE(lang);
        i18n::set_language(lang);
        settings::HistoryEntry e = known_result();
        const std::string path = dir.path + "/card-" + lang + ".png";
        // Recording has to be on before the card is drawn, and the texts are copied before it is
        // switched off.
        gfx::record_drawn_texts(true);
        std::string err;
        ASSERT_TRUE(ui::write_card_png(e, path, &err)) << err;
        const std::vector<std::string> texts = gfx::drawn_texts();
        gfx::record_drawn_texts(false);

        tu::Png png(path);
        ASSERT_TRUE(png.ok());
        EXPECT_EQ(png.w, 1600);
        EXPECT_EQ(png.h, 1000);

        // Values keep their own direction inside a right-to-left card (ui::iso).
        const std::string lh_w = std::string(i18n::T("stat.min")) + " " + ui::iso(ui::speed_num(9.25)) + "   " +
                                 i18n::T("stat.max") + " " + ui::iso(ui::speed_num(14));
        // Built with the same formatters and translations in both languages, so this checks which
        // texts appear, not how they are worded.
        for (const std::string& want :
             {std::string("Velmora"), ui::fmt("about.version", "1.0.0", "1051"), ui::iso(ui::date_text(e.time)),
              ui::iso(e.drive), ui::iso(e.folder), std::string(i18n::T("gauge.write")), std::string(i18n::T("gauge.read")),
              ui::iso(ui::fmt("unit.mbps_v", ui::speed_num(12.5))), ui::iso(ui::fmt("unit.mbps_v", ui::speed_num(30))), lh_w,
              std::string(i18n::T("result.verified")),
              ui::fmt("result.cache_full", ui::bytes_text(8e8), ui::speed_num(14), ui::speed_num(6.5))})
            EXPECT_TRUE(drawn(texts, want)) << "not on the card: " << want;
        EXPECT_FALSE(drawn(texts, i18n::T("result.cached"))) << "the cache was bypassed";

        // Wrong pages come first, and a run without a bypass says so.
        e.bad_blocks = 65536;
        e.direct_io = false;
        gfx::record_drawn_texts(true);
        ASSERT_TRUE(ui::write_card_png(e, path, &err)) << err;
        const std::vector<std::string> bad = gfx::drawn_texts();
        gfx::record_drawn_texts(false);
        // Gives the place in drawing order. A text that wasn't drawn would get the size of the
        // list, so both are asserted to be present before they are compared.
        const auto at = [&](const std::string& t) { return std::find(bad.begin(), bad.end(), t) - bad.begin(); };
        const std::string wrong = ui::fmt("result.loses", "65536");
        ASSERT_TRUE(drawn(bad, wrong));
        EXPECT_FALSE(drawn(bad, i18n::T("result.verified")));
        ASSERT_TRUE(drawn(bad, i18n::T("result.cached")));
        EXPECT_LT(at(wrong), at(i18n::T("result.cached")));
    }
}

TEST_F(Card, APictureThatCannotBeWrittenSaysWhy) {
    std::string err;
    EXPECT_FALSE(ui::write_card_png(known_result(), "/nonexistent-velmora/card.png", &err));
    // The message names the failing call first, with the reason after the colon.
    EXPECT_NE(err.find("cairo_surface_write_to_png: "), std::string::npos) << err;
}

TEST_F(Card, TheEntryOfAFinishedRunKeepsItsFindingsAndCurves) {
    bench::Snapshot r;
    r.phase = bench::kDone;
    r.file_bytes = 1ull << 30;
    // The fourth figure in each list is the lowest rate, which the entry must take over as
    // write_low and read_low.
    r.write = {true, 120, 400, 90, 9};
    r.read = {true, 500, 520, 480, 2};
    r.direct_io = true;
    // 400 MB/s for 3 s, then 100: the drive's write cache filled.
    for (int i = 0; i < 100; ++i) {
        // Samples lie 0.1 s apart and run to 10 s. The 29 up to 2.9 s write at 400, the other 71
        // at 100.
        const float t = 0.1f * static_cast<float>(i + 1);
        r.write_curve.push_back({t / 10, t < 3 ? 400.0f : 100.0f, t, 0});
        r.read_curve.push_back({static_cast<float>(i + 1) / 100, 500, t / 5, 0});
    }
    double bytes = 0;
    // Turns rates into a running total: 1 MB/s for 0.1 s is 1e5 bytes, so a sample at 400 adds 40
    // million. Only the write curve gets these totals.
    for (bench::Sample& s : r.write_curve) s.bytes = bytes += s.mbps * 1e5;
    const settings::HistoryEntry e = ui::result_entry(r, ui::g_sel, 1767225600);
    EXPECT_EQ(e.write_low, 90);
    EXPECT_EQ(e.read_low, 480);
    EXPECT_TRUE(e.cache_drop);
    EXPECT_NEAR(e.cache_before, 400, 1);
    EXPECT_NEAR(e.cache_after, 100, 1);
    // The 100 samples are brought to kCurvePoints values, and the first and last must still show
    // the rates before and after the drop.
    ASSERT_EQ(e.write_curve.size(), settings::kCurvePoints);
    EXPECT_FLOAT_EQ(e.write_curve.front(), 400);
    EXPECT_FLOAT_EQ(e.write_curve.back(), 100);
    ASSERT_EQ(e.read_curve.size(), settings::kCurvePoints);
    EXPECT_FLOAT_EQ(e.read_curve[10], 500);
}

TEST_F(Card, TheSummaryForTheClipboardSaysWhatTheCardShows) {
    settings::HistoryEntry e = known_result();
    const std::string day = ui::date_text(e.time);
    // Rates are given to three significant digits, hence 9.25 and 6.50 but 12.5 and 14.0. Every
    // line ends in a newline, the last one included.
    EXPECT_EQ(ui::result_summary(e),
              "Velmora 1.0.0 — " + day + "\n"
              "Drive: STICK (/media/usb)\n"
              "/media/usb/Velmora\n"
              "Size: " + ui::size_cell(e, " / ") + "\n"
              "Write: 12.5 MB/s (Lowest 9.25, Highest 14.0)\n"
              "Read: 30.0 MB/s (Lowest 28.0, Highest 31.5)\n"
              "Data verified: no errors\n" +
              ui::fmt("result.cache_full", ui::bytes_text(8e8), "14.0", "6.50") + "\n");
}

TEST_F(Card, WrongPagesSayWhatTheyMeanBeforeAnyRate) {
    // A stick that claims 64 GB and keeps 7.9: found by a run that filled it.
    bench::Snapshot r;
    r.phase = bench::kDone;
    r.file_bytes = 60000000000;
    r.write = {true, 20, 25, 15, 3000};
    r.read = {true, 30, 35, 25, 2000};
    r.bad_pages = 12000000;
    r.wrap_bytes = 7900000000;
    r.drive_bytes = 64000000000;
    r.fill = true;
    settings::HistoryEntry e = ui::result_entry(r, ui::g_sel, 1767225600);
    // The wrap at 7.9 GB is well below the reported 64 GB, so it becomes the capacity the drive
    // really keeps.
    EXPECT_EQ(e.kept_bytes, 7900000000u);
    EXPECT_EQ(e.drive_bytes, 64000000000u);
    EXPECT_TRUE(e.whole_drive);
    const std::string capacity = "This drive keeps only about 7.9 GB of the 64 GB it reports — data beyond that is lost";
    std::vector<std::string> f = ui::findings(e);
    // Both entries are read by index below, so a shorter list has to end the test here.
    ASSERT_GE(f.size(), 2u);
    EXPECT_EQ(f[0], capacity);
    EXPECT_EQ(f[1], "The whole drive was checked");
    const std::string summary = ui::result_summary(e);
    EXPECT_LT(summary.find(capacity), summary.find("Write: ")) << summary;
    // The first and the last occurrence are the same one, so the sentence stands in the summary
    // once.
    EXPECT_EQ(summary.find(capacity), summary.rfind(capacity)) << "told once";

    // Wrong pages without a wrap, or with a wrap the reported size does not confirm.
    for (uint64_t wrap : {0ull, 64000000000ull}) {
        r.wrap_bytes = wrap;
        r.fill = false;
        e = ui::result_entry(r, ui::g_sel, 1767225600);
        EXPECT_EQ(e.kept_bytes, 0u);
        f = ui::findings(e);
        EXPECT_EQ(f[0], "12000000 pages came back wrong: this drive loses data") << wrap;
        // fill is now false, so the claim about the whole drive must be gone.
        EXPECT_EQ(std::count(f.begin(), f.end(), "The whole drive was checked"), 0);
    }
}
