// The about column and the licences page: the generated table, the links and their bounds.

#include <string_view>

#include "data/licenses_data.h"
#include "ui_fixture.h"

namespace {

using tu::UiTest;

// A plain function has nowhere of its own to keep what it was given, so the opened addresses
// collect here and must be cleared between checks.
std::vector<std::string> g_opened;
bool record_open(const std::string& uri) {
    g_opened.push_back(uri);
    return true;
}

struct AboutTest : UiTest {
    // The snap variables are removed because the tests may themselves run inside a snap, which
    // would change the version line and the path of the licences file. The scroll offset is a
    // global and would carry over from the test before.
    void SetUp() override {
        UiTest::SetUp();
        env.unset("SNAP");
        env.unset("SNAP_NAME");
        g_opened.clear();
        ui::g_open_uri = record_open;
        ui::g_list_scroll = 0;
    }
    // The hook is taken out before the base fixture shuts down.
    void TearDown() override {
        ui::g_open_uri = nullptr;
        UiTest::TearDown();
    }
    // The list area of the licences page at 1280 × 720.
    gfx::Rect area() const { return {260 + 22, 20 + 56, 760 - 44, 680 - 126}; }
};

TEST_F(AboutTest, TableIsSortedByGroupAndNamesWhatTheProgramLinks) {
    // An empty table would let the loop below pass without checking anything, so stop here.
    ASSERT_GT(licenses_data::kCount, 0);
    bool sodium = false, monocypher = false;
    for (int i = 0; i < licenses_data::kCount; ++i) {
        const auto& e = licenses_data::kEntries[i];
        // Each entry is compared with the one before it; equal groups are fine, a lower one means
        // the order is broken.
        if (i > 0) {
            EXPECT_GE(e.group, licenses_data::kEntries[i - 1].group) << e.name;
        }
        EXPECT_TRUE(std::string_view(e.url).starts_with("http")) << e.name;
        if (std::string_view(e.name) == "libsodium") {
            sodium = true;
            EXPECT_EQ(std::string_view(e.license), "ISC");
            EXPECT_EQ(e.group, 2) << "a system library";
        }
        // Collected over the whole table because absence can be judged only after the last entry.
        monocypher |= std::string_view(e.name) == "Monocypher";
    }
    EXPECT_TRUE(sodium);
    EXPECT_FALSE(monocypher);
}

TEST_F(AboutTest, AboutColumnLinksOpenTheirAddresses) {
    ui::act(ui::kOpenSettings);
    // Painting fills g_hits_over, so there is nothing to find or click until the column has been
    // drawn.
    paint();
    struct Case {
        int action;
        std::string uri;
    };
    const Case cases[] = {{ui::kMailAuthor, std::string("mailto:") + ui::kBugMail},
                          {ui::kOpenWebsite, ui::kWebsite}};
    for (const Case& c : cases) {
        const ui::Hit* h = tu::find_hit(ui::g_hits_over, c.action);
        ASSERT_NE(h, nullptr) << c.action;
        // Cleared for each case, so the count of one below belongs to this click alone.
        g_opened.clear();
        tu::click(*h);
        ASSERT_EQ(g_opened.size(), 1u);
        EXPECT_EQ(g_opened[0], c.uri);
    }
    // This link opens a page inside the program: it changes g_ov and gives no address to the
    // opener.
    const ui::Hit* lic = tu::find_hit(ui::g_hits_over, ui::kOpenLicenses);
    ASSERT_NE(lic, nullptr);
    tu::click(*lic);
    EXPECT_EQ(ui::g_ov, ui::kLicenses);
}

// The line needs both SNAP and a version that isn't empty; without either it is an empty string.
// The revision is optional, and a null or empty one just drops the bracketed part. The words
// follow the language, as the German and Arabic rows show.
TEST_F(AboutTest, SnapVersionLineOnlyInASnapThatTellsItsVersion) {
    struct Case {
        const char* lang;
        const char* snap;     // SNAP, SNAP_VERSION and SNAP_REVISION; null for unset
        const char* version;
        const char* revision;
        std::string line;
    };
    const Case cases[] = {
        {"en", nullptr, "1.0.0", "12", ""},
        {"en", "/snap/velmora/12", nullptr, "12", ""},
        {"en", "/snap/velmora/12", "", "12", ""},
        {"en", "/snap/velmora/12", "1.0.0", nullptr, "Snap 1.0.0"},
        {"en", "/snap/velmora/12", "1.0.0", "", "Snap 1.0.0"},
        {"en", "/snap/velmora/12", "1.0.0", "12", "Snap 1.0.0 (revision 12)"},
        {"de", "/snap/velmora/12", "1.0.0", "12", "Snap 1.0.0 (Revision 12)"},
        // Right to left: both figures keep their own direction inside the sentence.
        {"ar", "/snap/velmora/12", "1.0.0", "12", "Snap \u2068" "1.0.0\u2069 (المراجعة \u2068" "12\u2069)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.lang) + " " + (c.snap ? "snap" : "-") + " " + (c.version ? c.version : "-") + " " +
                     (c.revision ? c.revision : "-"));
        i18n::set_language(c.lang);
        // Set even for the row without SNAP, so that there the missing SNAP alone accounts for the
        // empty line.
        env.set("SNAP_NAME", "velmora");
        // A null value has to unset its variable, not just skip it, since each case starts from
        // the environment the previous one left behind.
        for (auto [name, value] : {std::pair{"SNAP", c.snap}, {"SNAP_VERSION", c.version}, {"SNAP_REVISION", c.revision}})
            value ? env.set(name, value) : env.unset(name);
        EXPECT_EQ(ui::snap_version_line(), c.line);
    }
}

// Looks for stray text by its pixels. The card's background varies only from top to bottom, so in
// the strip beside the close button each pixel must equal the first one of its row; a glyph would
// break that. The languages give texts of different lengths and, with Arabic, the other direction.
TEST_F(AboutTest, DisclaimerEndsAboveTheCloseButtonRow) {
    ui::act(ui::kOpenSettings);
    for (const char* lang : {"en", "de", "ru", "ar"}) {
        SCOPED_TRACE(lang);
        i18n::set_language(lang);
        // The card is 900 x 390 at (190, 15); the column's content is higher than the column.
        auto c = paint(1280, 420);
        const ui::Hit* close = nullptr;
        for (const ui::Hit& h : ui::g_hits_over)
            if (h.action == ui::kClosePage) close = &h;
        ASSERT_NE(close, nullptr);
        // The card ends at 15 + 390 = 405 and the button starts 54 above that, at 351. The pixel
        // rows below are taken from this rectangle, so a wrong position ends the test.
        ASSERT_FLOAT_EQ(close->rect.y, 15 + 390 - 54);
        // Left of the close button, in its row, the card's gradient alone: every row one colour.
        const int x0 = 190 + 450 + 20, x1 = static_cast<int>(close->rect.x) - 4;
        for (int y = static_cast<int>(close->rect.y); y < static_cast<int>(close->rect.y + 34); ++y)
            for (int x = x0; x < x1; ++x)
                ASSERT_EQ(c->at(x, y), c->at(x0, y)) << "text at " << x << "," << y;
        for (const ui::Hit& h : ui::g_hits_over)
            if (h.action == ui::kOpenLicenses || h.action == ui::kOpenWebsite || h.action == ui::kMailAuthor) {
                // Links must end at 335 or higher, which leaves 16 px free above the button's row.
                EXPECT_LE(h.rect.y + h.rect.h, 15 + 390 - 70) << h.action;
            }
    }
    i18n::set_language("en");
}

TEST_F(AboutTest, LicenceLinksAreClickableOnlyWhollyInsideTheList) {
    ui::act(ui::kOpenLicenses);
    paint();
    // Spans y from 76 to 630 at the default size; every link's rectangle has to lie between these
    // two.
    const gfx::Rect a = area();
    // Counts the frames in which an edge cuts a link. The list is 554 high, and 554 / 54 cut to a
    // whole number is 10, so a frame with nine links or fewer counts.
    int cut_somewhere = 0;
    // The loop keeps its own offset because painting may clamp g_list_scroll. The step of 13
    // doesn't divide 54, so the rows meet the edges at many different heights.
    for (float scroll = 0; scroll < 3000; scroll += 13) {
        ui::g_list_scroll = scroll;
        paint();
        int links = 0;
        for (const ui::Hit& h : ui::g_hits_over) {
            if (h.action != ui::kOpenLicenseLink) continue;
            ++links;
            EXPECT_GE(h.rect.y, a.y) << scroll;
            EXPECT_LE(h.rect.y + h.rect.h, a.y + a.h) << scroll;
            // arg is the row's index into kEntries, which the click further down uses to find the
            // address.
            EXPECT_GE(h.arg, 0);
            EXPECT_LT(h.arg, licenses_data::kCount);
        }
        // A row whose link line straddles an edge shows one link fewer than rows fit.
        cut_somewhere += links < static_cast<int>(a.h / 54);
    }
    // Without a single cut frame the sweep would never have tried the case this test is about.
    EXPECT_GT(cut_somewhere, 0);
    EXPECT_LT(ui::g_list_scroll, 3000) << "clamped to the content";

    // The hits still describe the last scroll position, so the list is drawn again from the top
    // before a link is picked.
    ui::g_list_scroll = 0;
    paint();
    const ui::Hit* first = nullptr;
    for (const ui::Hit& h : ui::g_hits_over)
        if (h.action == ui::kOpenLicenseLink && !first) first = &h;
    ASSERT_NE(first, nullptr);
    // Copied before the click, so nothing is read through the pointer afterwards.
    const int idx = first->arg;
    tu::click(*first);
    ASSERT_EQ(g_opened.size(), 1u);
    EXPECT_EQ(g_opened[0], licenses_data::kEntries[idx].url);
    // kCount is one past the last valid index and -1 one before the first. g_opened isn't cleared
    // here, so its size stays at 1 from the click above.
    ui::act(ui::kOpenLicenseLink, licenses_data::kCount);
    ui::act(ui::kOpenLicenseLink, -1);
    EXPECT_EQ(g_opened.size(), 1u) << "indices past the table open nothing";

    // Closing leads to the settings even though this test went to the licences page directly.
    ui::act(ui::kClosePage);
    EXPECT_EQ(ui::g_ov, ui::kSettings);
}

}  // namespace

namespace {

// Drawn at an offset past either end, the page showed one wheel step of nothing before the
// clamp: a first paint must already look like the clamped one, and name the licences file.
TEST_F(AboutTest, LicencesPageClampsItsScrollBeforeDrawing) {
    // The offset of the last row isn't used: its real value depends on the end of the list, which
    // is known only after a paint.
    struct Case {
        const char* what;
        float offset;
    } cases[] = {{"past the end", 1e6f}, {"above the top", -300}, {"one wheel step past the end", 0}};
    for (const Case& c : cases) {
        ui::g_ov = ui::kLicenses;
        // A far too large offset makes the paint clamp it, and what remains is the greatest valid
        // scroll position.
        ui::g_list_scroll = 1e6f;
        paint();
        const float end = ui::g_list_scroll;
        ui::g_list_scroll = std::string(c.what) == "one wheel step past the end" ? end + 40 : c.offset;
        // The second frame starts from the offset the first one left clamped. If the first had
        // been drawn before clamping, the two pictures would differ.
        auto first = paint();
        auto again = paint();
        EXPECT_EQ(ui::g_list_scroll, c.offset < 0 ? 0 : end) << c.what;
        int differ = 0;
        for (int y = 0; y < first->h; ++y)
            for (int x = 0; x < first->w; ++x) differ += first->at(x, y) != again->at(x, y);
        EXPECT_EQ(differ, 0) << c.what;
    }
    // SetUp removed SNAP, so the path comes without a prefix here; inside a snap, the value of
    // SNAP goes in front of the same path.
    EXPECT_EQ(ui::licenses_file(), ui::kLicensesFile);
    EXPECT_TRUE(std::string_view(ui::kLicensesFile).ends_with("/doc/velmora/THIRD_PARTY_LICENSES.txt"));
    env.set("SNAP", "/snap/velmora/3");
    env.set("SNAP_NAME", "velmora");
    EXPECT_EQ(ui::licenses_file(), std::string("/snap/velmora/3") + ui::kLicensesFile);
}

}  // namespace

namespace {

// The licence file is made from the same table as the page: every component with its licence,
// then its packages' copyright files; each common licence they refer to once at the end.
TEST(ThirdPartyLicenses, MadeFromTheTableAndTheCopyrightFiles) {
    tu::TempDir d;
    const std::string fx = std::string(VELMORA_SOURCE_DIR) + "/tests/fixtures/third_party";
    const std::string out = d.path + "/THIRD_PARTY_LICENSES.txt";
    tu::Proc p = tu::run({"cmake", "-DSRC=" + fx + "/licenses.txt", "-DOUT=" + out, "-DDOC_ROOT=" + fx + "/doc",
                          "-DCOMMON_ROOT=" + fx + "/common", "-P",
                          std::string(VELMORA_SOURCE_DIR) + "/tools/third_party_licenses.cmake"});
    ASSERT_EQ(p.code, 0) << p.err;
    EXPECT_NE(p.err.find("libc3/copyright"), std::string::npos) << "a warning names the missing file: " << p.err;
    const std::string t = tu::read_file(out);
    // The newline in front ties the name to the start of a line, so the same letters inside a
    // licence text don't match.
    const size_t a = t.find("\nLiba\nLicence: MIT\nProject: https://a.example.org\n");
    const size_t b = t.find("\nLibb / Libc\nLicence: LGPL-2.1-or-later\nProject: https://b.example.org\n");
    ASSERT_NE(a, std::string::npos) << t;
    ASSERT_NE(b, std::string::npos) << t;
    const size_t mit = t.find("Permission is hereby granted, free of charge");
    EXPECT_GT(mit, a);
    // This also fails if the text is absent, since npos is the largest size_t.
    EXPECT_LT(mit, b) << "Liba's text belongs under Liba";
    EXPECT_GT(t.find("Copyright 2021 B. Author"), b);
    EXPECT_NE(t.find("(" + fx + "/doc/libc3/copyright was not on the build system.)"), std::string::npos);
    const size_t lgpl = t.find("LGPL-2.1 (" + fx + "/common/LGPL-2.1)");
    ASSERT_NE(lgpl, std::string::npos) << t;
    EXPECT_GT(t.find("GNU LESSER GENERAL PUBLIC LICENSE\nVersion 2.1"), lgpl);
    // The newline after "Version 2" matters: without it "Version 2.1" would also fit that part.
    EXPECT_EQ(t.find("GNU GENERAL PUBLIC LICENSE\nVersion 2\n"), std::string::npos) << "GPL-2 is referred to by none";
}

// The file this build made holds every component of the page's table, each with a licence text.
TEST(ThirdPartyLicenses, TheBuiltFileCoversEveryEntryOfThePage) {
    const std::string t = tu::read_file(std::string(VELMORA_BUILD_DIR) + "/doc/THIRD_PARTY_LICENSES.txt");
    ASSERT_FALSE(t.empty());
    for (int i = 0; i < licenses_data::kCount; ++i) {
        const auto& e = licenses_data::kEntries[i];
        // Name, licence and project must stand together exactly as in the table, so a changed
        // entry with an old file is noticed.
        const size_t at = t.find("\n" + std::string(e.name) + "\nLicence: " + e.license + "\nProject: " + e.url + "\n");
        ASSERT_NE(at, std::string::npos) << e.name;
        // Skips the first rule after the heading and ends the section at the second. With no
        // second rule, substr cuts the excess length and the section runs to the end of the file.
        const size_t next = t.find("\n=====", t.find("\n=====", at + 1) + 1);
        const std::string section = t.substr(at, next - at);
        EXPECT_NE(section.find("\n--- "), std::string::npos) << e.name << ": no copyright file on this system";
    }
}

}  // namespace
