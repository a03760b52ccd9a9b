/*
 * Pins the theme's colours and its two colour helpers to literal values. Two tables hold the
 * expected light and dark value of the palette roles and of the meter colour functions. One test
 * reads the roles straight from both palettes, then again through theme::colors() after
 * theme::set_dark(), the way drawing code gets them. The dark flag outlives a test, so the tests
 * that change it put it back to light, and the first one relies on finding it unset. The mix and
 * with_alpha tests need no flag and run tables of inputs with their edge cases.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <set>

#include "theme.h"

namespace {

// The role is a pointer to member, so the same row can be applied to kLight, to kDark and to
// whichever palette colors() returns.
struct RoleRow {
    const char* name;
    uint32_t theme::Palette::*role;
    uint32_t light, dark;
};

// Builds the label and the member pointer from one token, so the name in a failure trace cannot
// differ from the field that was compared.
#define ROLE(name, light, dark) {#name, &theme::Palette::name, light, dark}
const RoleRow kRoleTable[] = {
    ROLE(bg_top,       0xFFEEF1F5, 0xFF0E1117),
    ROLE(bg_bottom,    0xFFD9DEE6, 0xFF06080C),
    ROLE(panel_top,    0xFFFFFFFF, 0xFF161B24),
    ROLE(panel_bottom, 0xFFE8ECF1, 0xFF0B0E14),
    ROLE(border,       0xFFC5CDD8, 0xFF232B38),
    ROLE(panel_sheen,  0x66FFFFFF, 0x22FFFFFF),
    ROLE(text,         0xFF1B222B, 0xFFD6DEE8),
    ROLE(text_dim,     0xFF6B7784, 0xFF7C8898),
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
    ROLE(ok,           0xFF12A865, 0xFF2BE38B),
    ROLE(reserve_21,   0xFF9AA5B2, 0xFF4A5462),
    ROLE(button,       0xFFFFFFFF, 0xFF1D2430),
    ROLE(hover,        0xFFE3EAF3, 0xFF283244),
    ROLE(field,        0xFFFFFFFF, 0xFF0A0D12),
    ROLE(warn,         0xFFB8860B, 0xFFE2B93B),
    ROLE(bad,          0xFFD32F2F, 0xFFFF5A5A),
    ROLE(shade,        0x80000000, 0xB0000000),
};
#undef ROLE
// A role added to the theme without a row here stops the build. The count alone would accept one
// role listed twice and another left out; the set of addresses in the palette test catches that.
static_assert(sizeof(kRoleTable) / sizeof(kRoleTable[0]) == theme::kRoles, "one row per role");

// The functions take no argument and follow the dark flag, so a row can only be checked after
// set_dark() has chosen the column.
struct MeterRow {
    const char* name;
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

// Compares addresses, not colours: colors() has to hand out the palette object itself, and two
// palettes with equal values would not pass for each other.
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
    // The address of a field in kLight stands for its role. With 28 rows and one role listed
    // twice, the set would hold 27 addresses.
    std::set<const uint32_t*> seen;
    for (const RoleRow& row : kRoleTable) {
        SCOPED_TRACE(row.name);
        seen.insert(&(theme::kLight.*row.role));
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
    // The loop above ends with dark on, and the flag would carry over into later tests of this
    // process.
    theme::set_dark(false);
}

// Each byte goes from a to b by t: 0x00 to 0xFF at 0.25 is 63.75, rounded to 64 or 0x40. A t
// outside 0 to 1 gives the nearer end, infinities included. NaN has its own row because it
// compares false with both limits.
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
        // std::hex affects only the integers, so the colours print in hex while t stays decimal.
        SCOPED_TRACE(testing::Message() << std::hex << c.a << " " << c.b << " t=" << c.t);
        EXPECT_EQ(theme::mix(c.a, c.b, c.t), c.want);
    }
}

// The alpha byte becomes a × 255, rounded, with a held to 0 to 1: 0.5 gives 127.5, so 128 or 0x80.
// The first two rows differ only in their old alpha and expect the same result, and NaN gives 0.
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
