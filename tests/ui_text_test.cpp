#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <set>
#include <string>

#include "drives.h"
#include "gfx.h"
#include "i18n.h"
#include "settings.h"
#include "ui.h"
#include "ui/ui_private.h"

// The edge cases of the number texts in a decimal-point and a decimal-comma language.
TEST(UiText, NumbersInEnglishAndGerman) {
    struct Case {
        std::function<std::string()> f;
        const char* en;
        const char* de;
    };
    const Case kCases[] = {
        {[] { return ui::num(1234.5, 1); },        "1234.5",   "1234,5"},
        {[] { return ui::num(1234567.891, 2); },   "1234567.89", "1234567,89"},
        {[] { return ui::num(2.5, 0); },           "2",        "2"},
        {[] { return ui::num(-0.25, 1); },         "-0.2",     "-0,2"},
        {[] { return ui::num(1e300, 0).substr(0, 4); }, "1000", "1000"},
        {[] { return ui::speed_num(99.96); },      "100.0",    "100,0"},
        {[] { return ui::speed_num(100); },        "100",      "100"},
        {[] { return ui::speed_num(9.996); },      "10.00",    "10,00"},
        {[] { return ui::speed_num(10); },         "10.0",     "10,0"},
        {[] { return ui::speed_num(0); },          "0.00",     "0,00"},
        {[] { return ui::speed_num(2345.6); },     "2346",     "2346"},
        {[] { return ui::scale_label(1000000); },  "1000k",    "1000k"},
        {[] { return ui::scale_label(9999); },     "9999",     "9999"},
        {[] { return ui::scale_label(10000); },    "10k",      "10k"},
        {[] { return ui::scale_label(20000); },    "20k",      "20k"},
        {[] { return ui::scale_label(12500); },    "12.5k",    "12,5k"},
        {[] { return ui::scale_label(5000); },     "5000",     "5000"},
        {[] { return ui::scale_label(20005); },    "20k",      "20k"},
        {[] { return ui::bytes_text(999999999); }, "1000 MB",  "1000 MB"},
        {[] { return ui::bytes_text(1e9); },       "1.0 GB",   "1,0 GB"},
        {[] { return ui::bytes_text(9.94e9); },    "9.9 GB",   "9,9 GB"},
        {[] { return ui::bytes_text(10e9); },      "10 GB",    "10 GB"},
        {[] { return ui::bytes_text(999e9); },     "999 GB",   "999 GB"},
        {[] { return ui::bytes_text(1e12); },      "1.00 TB",  "1,00 TB"},
        {[] { return ui::bytes_text(2.5e12); },    "2.50 TB",  "2,50 TB"},
        {[] { return ui::bytes_text(0); },         "0 MB",     "0 MB"},
        {[] { return ui::test_size_text(1024); },  "1 GiB",    "1 GiB"},
        {[] { return ui::test_size_text(16384); }, "16 GiB",   "16 GiB"},
        {[] { return ui::test_size_text(780); },   "780 MiB",  "780 MiB"},
        {[] { return ui::test_size_text(1536); },  "1536 MiB", "1536 MiB"},  // exact, not 1.5
        {[] { return ui::test_size_text(0); },     "0 MiB",    "0 MiB"},
        {[] { return ui::secs_text(60); },         "1 min",    "1 min"},
        {[] { return ui::secs_text(59); },         "59 s",     "59 s"},
        {[] { return ui::secs_text(119); },        "1 min",    "1 min"},
        {[] { return ui::secs_text(960); },        "16 min",   "16 min"},
        {[] { return ui::secs_text(5); },          "5 s",      "5 s"},
    };
    for (const char* lang : {"en", "de"}) {
        i18n::set_language(lang);
        ASSERT_EQ(i18n::effective_language(), lang);
        for (size_t i = 0; i < std::size(kCases); ++i)
            EXPECT_EQ(kCases[i].f(), std::string(lang[0] == 'e' ? kCases[i].en : kCases[i].de))
                << lang << " case " << i;
    }
}

TEST(UiText, DecimalCommaLanguages) {
    const std::set<std::string> comma = {"de", "fr", "es", "it", "pt", "nl", "ru", "uk", "pl", "cs",
                                         "sk", "sl", "hr", "sr", "bg", "ro", "tr", "da", "nb", "sv",
                                         "fi", "lt", "lv", "hu", "el", "ca", "id", "vi"};
    int commas = 0;
    for (const i18n::Language& l : i18n::languages()) {
        i18n::set_language(l.code);
        const bool c = comma.count(l.code) == 1;
        commas += c;
        EXPECT_EQ(ui::decimal_sep(), c ? ',' : '.') << l.code;
        EXPECT_EQ(ui::num(0.5, 1), c ? "0,5" : "0.5") << l.code;
    }
    // Equals the size of the set above. A code in the set that matches no language would otherwise
    // go unnoticed, since the loop only visits languages that exist.
    EXPECT_EQ(commas, 28);
}

// Units come from each language's catalogue, placed as that language wants them.
TEST(UiText, UnitsFromTheCatalogue) {
    i18n::set_language("ar");
    // The number is enclosed in Unicode isolates, which keep its direction apart from the
    // right-to-left text around it.
    const std::string n = "\u2068" "2" "\u2069";
    std::string unit = i18n::T("unit.min");
    // Replaces the three characters of "{1}". If the catalogue text had no placeholder, find()
    // would return npos and replace() would throw.
    unit.replace(unit.find("{1}"), 3, n);
    EXPECT_EQ(ui::secs_text(120), unit);
    EXPECT_EQ(ui::num(2.5, 1), "2.5");  // Arabic writes a decimal point here
}

TEST(UiText, Clock) {
    struct Case {
        double s;
        const char* text;
    };
    // Fractions are cut off, so 3599.9 stays "59:59" and does not become an hour. Hours appear
    // from 3600 on: 3723 = 3600 + 2 * 60 + 3 gives "1:02:03".
    const Case kCases[] = {
        {0,                 "0:00"},
        {0.99,              "0:00"},
        {307,               "5:07"},
        {59 * 60 + 59.9,    "59:59"},
        {3600,              "1:00:00"},
        {3723,              "1:02:03"},
        {36000 + 59 * 60 + 59.99, "10:59:59"},
        {-5,                "0:00"},  // a clock that stepped back shows no negative time
    };
    for (const Case& c : kCases) EXPECT_EQ(ui::clock_text(c.s), c.text) << c.s;
}

TEST(UiText, DateInLocalTime) {
    const char* old = getenv("TZ");
    // Copied at once, because the setenv() calls below may invalidate the pointer; afterwards
    // `old` only tells whether TZ was set at all.
    std::string saved = old ? old : "";
    struct Case {
        const char* tz;  // POSIX rules, so no time-zone database is needed
        const char* text;
    };
    // POSIX counts offsets west of Greenwich as positive, so "CET-1" is one hour ahead of UTC and
    // "EST5" five behind. For the last row, 14:05 plus 10:30 is 24:35, which is 00:35 on the next
    // day.
    const Case kCases[] = {
        {"UTC0",      "2026-03-01 14:05"},
        {"CET-1",     "2026-03-01 15:05"},
        {"EST5",      "2026-03-01 09:05"},
        {"XYZ-10:30", "2026-03-02 00:35"},  // across midnight
    };
    for (const Case& c : kCases) {
        setenv("TZ", c.tz, 1);
        // Makes the C library read the changed TZ; localtime_r() is not required to do so by
        // itself.
        tzset();
        for (const char* lang : {"en", "ar", "de"}) {
            i18n::set_language(lang);
            EXPECT_EQ(ui::date_text(1772373900), c.text) << c.tz << " " << lang;
        }
    }
    if (old) setenv("TZ", saved.c_str(), 1); else unsetenv("TZ");
    tzset();
}

// A step of the size or duration chooser, depending on the test mode of the settings.
TEST(UiText, StepLabels) {
    settings::Settings s;
    ui::S = &s;
    struct Case {
        int mode, choice;
        const char* en;
        const char* de;
    };
    const Case kCases[] = {
        {0, 1,  "1 GiB",    "1 GiB"},
        {0, 16, "16 GiB",   "16 GiB"},
        {1, 1,  "5 s",      "5 s"},
        {1, 4,  "30 s",     "30 s"},
        {1, 5,  "1 min",    "1 min"},
        {1, 20, "16 min",   "16 min"},
        {1, 0,  "5 s",      "5 s"},     // clamped to the first duration
        {1, 99, "16 min",   "16 min"},  // and to the last
    };
    for (const char* lang : {"en", "de"}) {
        i18n::set_language(lang);
        for (const Case& c : kCases) {
            s.test_mode = c.mode;
            EXPECT_EQ(ui::mult_text(c.choice), lang[0] == 'e' ? c.en : c.de) << lang << " " << c.mode << "/" << c.choice;
        }
    }
    ui::S = nullptr;
    EXPECT_EQ(ui::mult_text(2), "2 GiB");  // before the window hands over its settings
}

namespace {

bool rtl_letter_at(const std::string& t, size_t i) {
    const unsigned char a = static_cast<unsigned char>(t[i]);
    return a >= 0xD6 && a <= 0xDF && !(a == 0xD6 && static_cast<unsigned char>(t[i + 1]) < 0x90);  // U+0590..U+07FF
}

// Where the characters of a value that read left to right stand in t, the value filled in at
// byte `at`: all of it when it is plain ASCII ("62 GB", a path), else its leading ASCII run (the
// number of "62 غيغابايت"). The isolating marks are skipped.
std::vector<size_t> ltr_part(const std::string& t, size_t at, size_t end) {
    std::vector<size_t> out;
    for (size_t i = at; i < end; ++i) {
        if (t.compare(i, 3, "\u2068") == 0 || t.compare(i, 3, "\u2069") == 0) {
            i += 2;
            continue;
        }
        if (static_cast<unsigned char>(t[i]) >= 0x80) break;
        out.push_back(i);
    }
    while (!out.empty() && t[out.back()] == ' ') out.pop_back();
    return out;
}

}  // namespace

// A right-to-left sentence reads from the right whatever it starts with: its first value stands
// rightmost, the values follow in the sentence's order towards the left, and each value (a path,
// a size, a file system) keeps its own left-to-right order inside. Checked where Pango put each
// character, in every right-to-left language, with values holding Latin letters and digits.
TEST(UiText, RightToLeftSentencesPlaceTheirValuesFromTheRight) {
    ASSERT_TRUE(gfx::init(nullptr));
    struct Case {
        const char* key;  // null: the drive list's line
        std::function<std::vector<std::string>()> values;  // as filled in, in the order of the placeholders
    };
    drives::Drive stick;
    stick.mount_point = "/media/pi/USB2";
    stick.kind = drives::Kind::usb;
    stick.fs_type = "ext4";
    using V = std::vector<std::string>;
    const std::vector<Case> kCases = {
        {"drive.free",        [] { return V{ui::bytes_text(62e9), ui::bytes_text(480e9)}; }},
        {"err.space_detail",  [] { return V{ui::bytes_text(12e9), ui::bytes_text(34e9), ui::bytes_text(5.5e9)}; }},
        {"result.cache_full", [] { return V{ui::bytes_text(7.5e9), ui::speed_num(1602), ui::speed_num(196.4)}; }},
        {"drive.gone",        [] { return V{"/media/USB-Stick2"}; }},
        {"err.readonly",      [] { return V{"/mnt/SD-Card64"}; }},
        {nullptr,             [&] { return V{stick.mount_point, stick.fs_type}; }},
    };
    int langs = 0;
    std::string faults;
    for (const i18n::Language& lang : i18n::languages()) {
        if (!lang.rtl) continue;
        ++langs;
        i18n::set_language(lang.code);
        for (const Case& c : kCases) {
            const V values = c.values();
            const std::string what = c.key ? c.key : "drive list line";
            const std::string t = !c.key               ? ui::drive_line(stick)
                                  : values.size() == 1 ? ui::fmt(c.key, values[0])
                                  : values.size() == 2 ? ui::fmt(c.key, values[0], values[1])
                                                       : ui::fmt(c.key, values[0], values[1], values[2]);
            auto left = [&](size_t at) { return gfx::char_left(t, 12, at); };
            // Tokens in the sentence's order: each value's marker and the first letter of the
            // sentence itself outside the values.
            struct Token {
                std::vector<size_t> chars;  // byte offsets in t, in reading order
                std::string name;
            };
            std::vector<Token> tokens;
            std::vector<std::pair<size_t, size_t>> spans;
            for (size_t v = 0; v < values.size(); ++v) {
                const std::string filled = ui::iso(values[v]);
                const size_t span = t.find(filled);
                const std::vector<size_t> chars =
                    span == std::string::npos ? std::vector<size_t>{} : ltr_part(t, span, span + filled.size());
                if (chars.empty()) {
                    faults += lang.code + " " + what + ": value " + values[v] + " not found in " + t + "\n";
                    continue;
                }
                spans.push_back({span, span + filled.size()});
                tokens.push_back({chars, values[v]});
            }
            for (size_t i = 0; i + 1 < t.size(); ++i) {
                bool inside = false;
                for (const auto& [b, e] : spans) inside = inside || (i >= b && i < e);
                if (!inside && rtl_letter_at(t, i)) {
                    tokens.push_back({{i}, t.substr(i, 2)});
                    break;
                }
            }
            std::sort(tokens.begin(), tokens.end(),
                      [](const Token& a, const Token& b) { return a.chars[0] < b.chars[0]; });
            for (size_t k = 0; k < tokens.size(); ++k) {
                const Token& a = tokens[k];
                for (size_t j = 1; j < a.chars.size(); ++j)
                    if (!(left(a.chars[j]) > left(a.chars[j - 1])))
                        faults += lang.code + " " + what + ": " + a.name + " does not read left to right\n";
                if (k + 1 < tokens.size()) {
                    const Token& b = tokens[k + 1];
                    const float a_left = left(a.chars.front()), b_right = left(b.chars.back());
                    if (!(a_left > b_right))
                        faults += lang.code + " " + what + ": " + a.name + " is not right of " + b.name + " (" +
                                  std::to_string(a_left) + " vs " + std::to_string(b_right) + ")\n";
                }
            }
        }
    }
    i18n::set_language("en");
    gfx::shutdown();  // the font cache lives until then
    EXPECT_EQ(langs, 5);
    EXPECT_EQ(faults, "");
}
