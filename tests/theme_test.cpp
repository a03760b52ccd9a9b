/*
 * Pins the theme's colours to expected values and holds pairs of text and surface to a minimum
 * contrast. Tables of function pointers and member pointers drive the loops, so each row is read
 * again after theme::set_dark switches the palette that theme::colors() returns. The contrast
 * helpers lay translucent colours over an opaque one with theme::mix and theme::with_alpha before
 * they compare luminances. The dark flag is shared by all the tests, so those that set it put it
 * back to light, which the first test relies on.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <set>

#include "theme.h"

namespace {

// The pointer to member lets one row read the same role from kLight, from kDark or from whatever
// colors() returns. Colours are packed as 0xAARRGGBB.
struct RoleRow {
    const char* name;
    uint32_t theme::Palette::*role;
    uint32_t light, dark;
};

// One token gives both the label and the member, so a failure can't be reported under another
// role's name.
#define ROLE(name, light, dark) {#name, &theme::Palette::name, light, dark}
const RoleRow kRoleTable[] = {
    ROLE(bg_top,       0xFFEEF1F5, 0xFF0E1117),
    ROLE(bg_bottom,    0xFFD9DEE6, 0xFF06080C),
    ROLE(panel_top,    0xFFFFFFFF, 0xFF161B24),
    ROLE(panel_bottom, 0xFFE8ECF1, 0xFF0B0E14),
    ROLE(border,       0xFFC5CDD8, 0xFF232B38),
    ROLE(panel_sheen,  0x66FFFFFF, 0x22FFFFFF),
    ROLE(text,         0xFF1B222B, 0xFFD6DEE8),
    ROLE(text_dim,     0xFF58626C, 0xFF919BA8),
    ROLE(text_strong,  0xFF000000, 0xFFFFFFFF),
    ROLE(accent,       0xFFC8661A, 0xFFFF9A3C),
    ROLE(accent_soft,  0x44C8661A, 0x55FF9A3C),
    ROLE(track,        0xFF2A313B, 0xFF05070A),
    ROLE(reserve_12,   0xFFAEB8C4, 0xFF2A3342),
    ROLE(reserve_13,   0xFFFFFFFF, 0xFFE9EEF3),
    ROLE(reserve_14,   0xFFB9C3CE, 0xFF8D98A6),
    ROLE(reserve_15,   0xFF7A8594, 0xFF4A5462),
    ROLE(reserve_16,   0xFF8792A0, 0xFF20262F),
    ROLE(grid,         0x14000000, 0x14FFFFFF),
    ROLE(grid_strong,  0x40000000, 0x33FFFFFF),
    ROLE(option,       0xFFE1E6ED, 0xFF141922),
    ROLE(ok,           0xFF0C6F43, 0xFF2BE38B),
    ROLE(reserve_21,   0xFF9AA5B2, 0xFF4A5462),
    ROLE(button,       0xFFFFFFFF, 0xFF1D2430),
    ROLE(hover,        0xFFE3EAF3, 0xFF283244),
    ROLE(field,        0xFFFFFFFF, 0xFF0A0D12),
    ROLE(warn,         0xFF7D5B07, 0xFFE2B93B),
    ROLE(bad,          0xFFB92727, 0xFFFF6868),
    ROLE(shade,        0x80000000, 0xB0000000),
};
#undef ROLE
// This counts rows only: one role listed twice and another left out would still pass here, so the
// test that walks the table also counts distinct members.
static_assert(sizeof(kRoleTable) / sizeof(kRoleTable[0]) == theme::kRoles, "one row per role");

struct MeterRow {
    const char* name;
    // Called after set_dark rather than stored as a value, because the meter colours depend on the
    // flag too.
    uint32_t (*color)();
    uint32_t light, dark;
};

const MeterRow kMeterTable[] = {
    {"write_color",    theme::write_color,    0xFFD9780F, 0xFFFFB04A},
    {"write_color_hi", theme::write_color_hi, 0xFFD32F45, 0xFFFF4D5E},
    {"read_color",     theme::read_color,     0xFF12A35A, 0xFF3FE08C},
    {"read_color_hi",  theme::read_color_hi,  0xFF0A8C9E, 0xFF1FC8D8},
};

}  // namespace

// Needs the flag as the program starts with it. Comparing addresses shows that colors() hands out
// one of the two palettes itself, not a copy.
TEST(Theme, LightUntilSetDark) {
    EXPECT_FALSE(theme::dark());
    EXPECT_EQ(&theme::colors(), &theme::kLight);
    theme::set_dark(true);
    EXPECT_TRUE(theme::dark());
    EXPECT_EQ(&theme::colors(), &theme::kDark);
    theme::set_dark(false);
    EXPECT_EQ(&theme::colors(), &theme::kLight);
}

// Both palettes role by role, and the meter colours, through the flag as drawing code sees them.
TEST(Theme, PalettesAndMeterColoursMatchTheTable) {
    // Holds the address of each role inside kLight. A set drops repeats, so with 28 rows one role
    // listed twice leaves 27 addresses and the size check fails.
    std::set<const uint32_t*> seen;
    for (const RoleRow& row : kRoleTable) {
        SCOPED_TRACE(row.name);
        seen.insert(&(theme::kLight.*row.role));
        // These two read the palettes directly, without the flag; the loops further down check
        // that the flag selects the right one.
        EXPECT_EQ(theme::kLight.*row.role, row.light);
        EXPECT_EQ(theme::kDark.*row.role, row.dark);
    }
    EXPECT_EQ(seen.size(), static_cast<size_t>(theme::kRoles)) << "a role is listed twice";

    for (bool dark : {false, true}) {
        theme::set_dark(dark);
        for (const RoleRow& row : kRoleTable) {
            SCOPED_TRACE(std::string(row.name) + (dark ? " dark" : " light"));
            EXPECT_EQ(theme::colors().*row.role, dark ? row.dark : row.light);
        }
        for (const MeterRow& row : kMeterTable) {
            SCOPED_TRACE(std::string(row.name) + (dark ? " dark" : " light"));
            EXPECT_EQ(row.color(), dark ? row.dark : row.light);
        }
    }
    theme::set_dark(false);
}

// Each byte is blended by itself and then rounded: a quarter of the way from 0x00 to 0xFF is
// 63.75, which gives 64 or 0x40. The first two rows swap the ends, so rounding can't depend on the
// direction of the blend. A t below 0 or above 1 gives the nearer end unchanged, the infinities
// included.
TEST(Theme, MixBlendsEveryByteAndRoundsHalvesUp) {
    struct Case {
        uint32_t a, b;
        float t;
        uint32_t want;
    } cases[] = {
        {0xFF000000, 0xFFFFFFFF, 0.5f,      0xFF808080},  // 127.5 rounds to 128
        {0xFFFFFFFF, 0xFF000000, 0.5f,      0xFF808080},
        {0x00000000, 0xFFFFFFFF, 0.5f,      0x80808080},  // alpha is blended like the rest
        {0x01010101, 0x00000000, 0.5f,      0x01010101},  // 0.5 rounds away from zero, not down
        {0xFF102030, 0xFF302010, 0.5f,      0xFF202020},  // bytes stay in their places
        {0xFF000000, 0xFF0000FF, 0.25f,     0xFF000040},  // 63.75
        {0xFF000000, 0xFF0000FF, 0.001f,    0xFF000000},
        {0x11223344, 0xAABBCCDD, 0.0f,      0x11223344},
        {0x11223344, 0xAABBCCDD, -1.0f,     0x11223344},
        {0x11223344, 0xAABBCCDD, 1.0f,      0xAABBCCDD},
        {0x11223344, 0xAABBCCDD, 2.0f,      0xAABBCCDD},
        {0x11223344, 0xAABBCCDD, NAN,       0x11223344},  // a 0/0 ratio keeps the start colour
        {0x11223344, 0xAABBCCDD, INFINITY,  0xAABBCCDD},
        {0x11223344, 0xAABBCCDD, -INFINITY, 0x11223344},
    };
    for (const Case& c : cases) {
        // std::hex changes integers only, so the colours print in hex while t stays decimal.
        SCOPED_TRACE(testing::Message() << std::hex << c.a << " " << c.b << " t=" << c.t);
        EXPECT_EQ(theme::mix(c.a, c.b, c.t), c.want);
    }
}

// The old alpha has no influence: 0xFF123456 and 0x00123456 give the same result. The new one is
// clamped to 0..1, scaled by 255 and rounded, so 0.85 gives 217 or 0xD9. NaN counts as 0, which
// makes the colour fully transparent.
TEST(Theme, WithAlphaReplacesOnlyTheAlphaByte) {
    struct Case {
        uint32_t c;
        float a;
        uint32_t want;
    } cases[] = {
        {0xFF123456, 0.5f,  0x80123456},
        {0x00123456, 0.5f,  0x80123456},
        {0x12345678, 1.5f,  0xFF345678},
        {0x12345678, -0.2f, 0x00345678},
        {0x12345678, 0.0f,  0x00345678},
        {0x12345678, 1.0f,  0xFF345678},
        {0x12345678, 0.85f, 0xD9345678},  // 216.75
        {0x12345678, NAN,   0x00345678},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.c << " a=" << c.a);
        EXPECT_EQ(theme::with_alpha(c.c, c.a), c.want);
    }
}

namespace {

// WCAG 2 relative luminance of an opaque colour, and the contrast ratio of two.
double luminance(uint32_t c) {
    // Turns an sRGB byte into linear light; the curve is a straight line near black and a power
    // above it.
    auto lin = [](uint32_t byte) {
        const double v = byte / 255.0;
        return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
    };
    // The weights add up to 1, so white has luminance 1. Alpha is ignored, so a translucent colour
    // has to go through over() first.
    return 0.2126 * lin((c >> 16) & 0xFF) + 0.7152 * lin((c >> 8) & 0xFF) + 0.0722 * lin(c & 0xFF);
}
double contrast(uint32_t a, uint32_t b) {
    // Taking the larger luminance for the top makes the order of arguments irrelevant. The result
    // runs from 1 for equal colours to 1.05 / 0.05 = 21 for black and white.
    const double la = luminance(a), lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}
// A translucent colour painted over an opaque one.
uint32_t over(uint32_t top, uint32_t below) {
    // The top colour's alpha serves only as the blend weight; both colours are made opaque before
    // the mix. So 0x80FFFFFF over black blends by 128 / 255 and gives 0xFF808080. Whatever alpha
    // the lower colour had is lost, so nested layers must be composed from the bottom up.
    return theme::mix(below | 0xFF000000, top | 0xFF000000, static_cast<float>(top >> 24) / 255.0f) | 0xFF000000;
}

using Pick = uint32_t (*)();
// Looked up on each call, so the functions below follow set_dark without being told.
const theme::Palette& P() { return theme::colors(); }

// Text colours by role.
uint32_t t_text() { return P().text; }
uint32_t t_dim() { return P().text_dim; }
uint32_t t_strong() { return P().text_strong; }
uint32_t t_warn() { return P().warn; }
uint32_t t_bad() { return P().bad; }
// Text takes a fixed colour of its own instead of write_color(), which the meter cells use; the
// hue test at the end keeps the two alike.
uint32_t t_write() { return theme::fixed(theme::kWriteText); }
uint32_t t_read() { return theme::fixed(theme::kReadText); }
uint32_t t_white() { return 0xFFFFFFFF; }
uint32_t t_on_selected() { return theme::fixed(theme::kOnSelected); }

// Surfaces by role, translucent fills composed over what lies below them.
uint32_t s_panel_top() { return P().panel_top; }
uint32_t s_panel_bottom() { return P().panel_bottom; }
uint32_t s_field() { return P().field; }
uint32_t s_button() { return P().button; }
uint32_t s_hover() { return P().hover; }
uint32_t s_result() { return over(theme::fixed(theme::kResultBg), P().panel_bottom); }
uint32_t s_status() { return theme::fixed(theme::kStatusBg); }
uint32_t s_header_top() { return theme::fixed(theme::kHeaderTop); }
uint32_t s_header_bottom() { return theme::fixed(theme::kHeaderBottom); }
uint32_t s_chip() { return over(theme::with_alpha(theme::read_color(), 0.3f), P().button); }
uint32_t s_make_dir() { return over(theme::with_alpha(P().warn, 0.18f), P().panel_bottom); }
// The fill under t_on_selected is the same fixed colour that t_read uses for text, here at 85 %
// over the field.
uint32_t s_segment() { return over(theme::with_alpha(theme::fixed(theme::kReadText), 0.85f), P().field); }
uint32_t s_badge() { return over(theme::with_alpha(theme::read_color(), 0.16f), P().panel_bottom); }
// The lightest spot behind a gradient button's label: the body a quarter down, under the gloss.
uint32_t button_behind_label(theme::Fixed top, theme::Fixed bottom, float h) {
    // Starts at black, so the first lighter sample replaces it. The lightest spot is the hardest
    // one only for a light label, which fits the white text these buttons are paired with.
    uint32_t worst = 0;
    for (float t = 0.25f; t <= 0.75f; t += 0.05f) {
        const uint32_t body = theme::mix(theme::fixed(top), theme::fixed(bottom), t);
        // t * h is the distance from the top in pixels; the gloss starts 2 px down and covers 0.48
        // of the height, fading from alpha 0x40 to 0x08. At h = 52 and t = 0.25, g is 11 / 24.96 =
        // 0.44 and the alpha about 39 of 255. Beyond t = 0.52 g exceeds 1 and the body shows
        // without gloss.
        const float g = (t * h - 2) / (0.48f * h);
        const float gloss = g < 0 || g > 1 ? 0 : (0x40 + (0x08 - 0x40) * g) / 255.0f;
        const uint32_t c = over(theme::with_alpha(0xFFFFFFFF, gloss), body);
        if (luminance(c) > luminance(worst)) worst = c;
    }
    return worst;
}
uint32_t s_primary() { return button_behind_label(theme::kPrimaryTop, theme::kPrimaryBottom, 52); }
// The same gradient on a lower button: a quarter down is nearer the start of the gloss, so the
// label has a lighter ground than at 52.
uint32_t s_primary_row() { return button_behind_label(theme::kPrimaryTop, theme::kPrimaryBottom, 34); }
uint32_t s_danger() { return button_behind_label(theme::kDangerTop, theme::kDangerBottom, 52); }
// The meters' well, the same in both themes.
uint32_t s_well_top() { return 0xFF05070A; }
uint32_t s_well_bottom() { return 0xFF121821; }

// Keeps functions instead of colours, so that one row is measured in both themes.
struct Pair {
    const char* text;
    Pick fg;
    const char* surface;
    Pick bg;
    double need;  // 4.5 for text, 3 for text of 18 px and more and for the meter cells
};
#define PAIR(fg, bg, need) {#fg, fg, #bg, bg, need}
const Pair kPairs[] = {
    PAIR(t_text,   s_panel_top,     4.5), PAIR(t_text,   s_panel_bottom,  4.5), PAIR(t_text,   s_field,         4.5),
    PAIR(t_text,   s_button,        4.5), PAIR(t_text,   s_hover,         4.5), PAIR(t_text,   s_result,        4.5),
    PAIR(t_text,   s_status,        4.5), PAIR(t_text,   s_header_bottom, 4.5),
    PAIR(t_strong, s_panel_top,     4.5), PAIR(t_strong, s_panel_bottom,  4.5), PAIR(t_strong, s_field,         4.5),
    PAIR(t_strong, s_hover,         4.5), PAIR(t_strong, s_result,        4.5), PAIR(t_strong, s_header_top,    4.5),
    PAIR(t_strong, s_chip,          4.5), PAIR(t_strong, s_make_dir,      4.5),
    PAIR(t_dim,    s_panel_top,     4.5), PAIR(t_dim,    s_panel_bottom,  4.5), PAIR(t_dim,    s_field,         4.5),
    PAIR(t_dim,    s_button,        4.5), PAIR(t_dim,    s_hover,         4.5), PAIR(t_dim,    s_result,        4.5),
    PAIR(t_dim,    s_status,        4.5), PAIR(t_dim,    s_header_bottom, 4.5),
    PAIR(t_warn,   s_panel_top,     4.5), PAIR(t_warn,   s_panel_bottom,  4.5), PAIR(t_warn,   s_field,         4.5),
    PAIR(t_warn,   s_hover,         4.5), PAIR(t_warn,   s_result,        4.5),
    PAIR(t_bad,    s_panel_bottom,  4.5), PAIR(t_bad,    s_result,        4.5), PAIR(t_bad,    s_field,         4.5),
    PAIR(t_write,  s_panel_top,     4.5), PAIR(t_write,  s_panel_bottom,  4.5),
    PAIR(t_read,   s_panel_top,     4.5), PAIR(t_read,   s_panel_bottom,  4.5), PAIR(t_read,   s_field,         4.5),
    PAIR(t_read,   s_badge,         4.5), PAIR(t_on_selected, s_segment, 4.5),
    PAIR(t_white,  s_primary,       4.5), PAIR(t_white,  s_danger,        4.5), PAIR(t_white,  s_primary_row,   4.5),
};
#undef PAIR

// The lit cells of both meters, bottom colour to top colour, against the well.
const Pick kCells[] = {theme::write_color, theme::write_color_hi, theme::read_color, theme::read_color_hi};

}  // namespace

TEST(Theme, EveryTextColourIsReadableOnItsSurfaceInBothThemes) {
    for (bool dark : {false, true}) {
        theme::set_dark(dark);
        // The colours are fetched again for the message, which is sound because the flag doesn't
        // change within a pass.
        for (const Pair& p : kPairs)
            EXPECT_GE(contrast(p.fg(), p.bg()), p.need)
                << p.text << " on " << p.surface << ", " << (dark ? "dark" : "light") << std::hex << ": 0x" << p.fg()
                << " on 0x" << p.bg();
        // The cells change with the theme while the well doesn't, so both ends of the well's
        // gradient are tried against them in each pass.
        for (Pick cell : kCells)
            for (Pick well : {s_well_top, s_well_bottom})
                EXPECT_GE(contrast(cell(), well()), 3.0)
                    << "meter cell 0x" << std::hex << cell() << " on the well, " << (dark ? "dark" : "light");
    }
    theme::set_dark(false);
}

// The hues stay: a colour made readable keeps its role's look.
TEST(Theme, ReadableColoursKeepTheirHue) {
    // Hue in degrees from 0 to 360. The light warn colour 0xFF7D5B07 gives 60 * 84 / 118 = 42.7,
    // as does the brighter 0xFFB8860B it is compared with.
    auto hue = [](uint32_t c) {
        const double r = ((c >> 16) & 0xFF) / 255.0, g = ((c >> 8) & 0xFF) / 255.0, b = (c & 0xFF) / 255.0;
        const double mx = std::max({r, g, b}), mn = std::min({r, g, b}), d = mx - mn;
        // A grey has no hue, and d would be a zero divisor below.
        if (d == 0) return 0.0;
        // The strongest channel picks the third of the circle. For red the value is negative when
        // blue exceeds green, hence the 360 added before the last fmod.
        double h = mx == r ? std::fmod((g - b) / d, 6.0) : mx == g ? (b - r) / d + 2 : (r - g) / d + 4;
        return std::fmod(h * 60 + 360, 360);
    };
    struct Case {
        const char* what;
        uint32_t now, meant;
    } cases[] = {
        {"light warn", theme::kLight.warn, 0xFFB8860B},          {"light bad", theme::kLight.bad, 0xFFD32F2F},
        {"light ok", theme::kLight.ok, 0xFF12A865},              {"light text_dim", theme::kLight.text_dim, 0xFF6B7784},
        {"dark text_dim", theme::kDark.text_dim, 0xFF7C8898},    {"dark bad", theme::kDark.bad, 0xFFFF5A5A},
    };
    // The 4 degrees are a plain difference, not one taken round the circle, so hues on either side
    // of 0 count as far apart.
    for (const Case& c : cases) EXPECT_NEAR(hue(c.now), hue(c.meant), 4.0) << c.what;
    // write_color() and read_color() follow the flag, so the comparisons below are made against
    // their light values.
    theme::set_dark(false);
    EXPECT_NEAR(hue(theme::fixed(theme::kWriteText)), hue(theme::write_color()), 4.0);
    EXPECT_NEAR(hue(theme::fixed(theme::kReadText)), hue(theme::read_color()), 4.0);
    EXPECT_NEAR(hue(theme::fixed(theme::kPrimaryTop)), hue(0xFF34D399), 4.0);
    EXPECT_NEAR(hue(theme::fixed(theme::kDangerTop)), hue(0xFFE0475A), 4.0);
}
