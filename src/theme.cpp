/*
 * Holds the light and dark colour sets and answers each colour question from one shared flag,
 * g_dark. set_dark() flips that flag; colors(), the meter functions and fixed() read it again at
 * each call, so a switch shows as soon as the caller asks anew. Colours are 32-bit values with
 * alpha in the top byte, then red, green and blue. mix() and with_alpha() work on the values alone
 * and don't look at the flag.
 */
#include "theme.h"

#include <cmath>

namespace theme {

// Designated initialisers keep every value on the role it belongs to.
const Palette kLight = {
    .bg_top       = 0xFFEEF1F5,
    .bg_bottom    = 0xFFD9DEE6,
    .panel_top    = 0xFFFFFFFF,
    .panel_bottom = 0xFFE8ECF1,
    .border       = 0xFFC5CDD8,
    .panel_sheen  = 0x66FFFFFF,
    .text         = 0xFF1B222B,
    .text_dim     = 0xFF58626C,
    .text_strong  = 0xFF000000,
    .accent       = 0xFFC8661A,
    .accent_soft  = 0x44C8661A,
    .track        = 0xFF2A313B,
    .reserve_12   = 0xFFAEB8C4,
    .reserve_13   = 0xFFFFFFFF,
    .reserve_14   = 0xFFB9C3CE,
    .reserve_15   = 0xFF7A8594,
    .reserve_16   = 0xFF8792A0,
    .grid         = 0x14000000,
    .grid_strong  = 0x40000000,
    .option       = 0xFFE1E6ED,
    .ok           = 0xFF0C6F43,
    .reserve_21   = 0xFF9AA5B2,
    .button       = 0xFFFFFFFF,
    .hover        = 0xFFE3EAF3,
    .field        = 0xFFFFFFFF,
    .warn         = 0xFF7D5B07,
    .bad          = 0xFFB92727,
    .shade        = 0x80000000,
};

const Palette kDark = {
    .bg_top       = 0xFF0E1117,
    .bg_bottom    = 0xFF06080C,
    .panel_top    = 0xFF161B24,
    .panel_bottom = 0xFF0B0E14,
    .border       = 0xFF232B38,
    .panel_sheen  = 0x22FFFFFF,
    .text         = 0xFFD6DEE8,
    .text_dim     = 0xFF919BA8,
    .text_strong  = 0xFFFFFFFF,
    .accent       = 0xFFFF9A3C,
    .accent_soft  = 0x55FF9A3C,
    .track        = 0xFF05070A,
    .reserve_12   = 0xFF2A3342,
    .reserve_13   = 0xFFE9EEF3,
    .reserve_14   = 0xFF8D98A6,
    .reserve_15   = 0xFF4A5462,
    .reserve_16   = 0xFF20262F,
    .grid         = 0x14FFFFFF,
    .grid_strong  = 0x33FFFFFF,
    .option       = 0xFF141922,
    .ok           = 0xFF2BE38B,
    .reserve_21   = 0xFF4A5462,
    .button       = 0xFF1D2430,
    .hover        = 0xFF283244,
    .field        = 0xFF0A0D12,
    .warn         = 0xFFE2B93B,
    .bad          = 0xFFFF6868,
    .shade        = 0xB0000000,
};

namespace {

// These values index kMeter, so the order here and the order of its rows must change together.
// kMeterCount stays last, where it equals the number of colours.
enum Meter { kWrite, kWriteHi, kRead, kReadHi, kMeterCount };

struct MeterColor {
    uint32_t light, dark;
};

constexpr MeterColor kMeter[] = {
    /* kWrite   */ {0xFFD9780F, 0xFFFFB04A},
    /* kWriteHi */ {0xFFD32F45, 0xFFFF4D5E},
    /* kRead    */ {0xFF12A35A, 0xFF3FE08C},
    /* kReadHi  */ {0xFF0A8C9E, 0xFF1FC8D8},
};
// Catches a missing or extra row at build time. It compares counts only, so two swapped rows would
// still compile.
static_assert(sizeof(kMeter) / sizeof(kMeter[0]) == kMeterCount, "one row per meter colour");

// Light values are dark enough for text on the light surfaces (4.5:1), the buttons' faces for
// their white labels.
constexpr MeterColor kFixed[] = {
    /* kStatusBg      */ {0xFFE3E8EE, 0xFF0A0D12},
    /* kHeaderTop     */ {0xFFFFFFFF, 0xFF141A23},
    /* kHeaderBottom  */ {0xFFE9EDF2, 0xFF0D1117},
    /* kResultBg      */ {0x10000000, 0x30000000},
    /* kPrimaryTop    */ {0xFF197352, 0xFF197352},
    /* kPrimaryBottom */ {0xFF084C35, 0xFF084C35},
    /* kDangerTop     */ {0xFFD5243A, 0xFFD5243A},
    /* kDangerBottom  */ {0xFF971E31, 0xFF971E31},
    /* kWriteText     */ {0xFF91500A, 0xFFFFB04A},
    /* kReadText      */ {0xFF0B6A3A, 0xFF3FE08C},
    /* kOnSelected    */ {0xFFFFFFFF, 0xFF06121A},
};
static_assert(sizeof(kFixed) / sizeof(kFixed[0]) == kFixedCount, "one row per fixed colour");

bool g_dark = false;

uint32_t meter(Meter m) { return g_dark ? kMeter[m].dark : kMeter[m].light; }

}  // namespace

void set_dark(bool dark) { g_dark = dark; }
bool dark() { return g_dark; }
// Returns a reference to one of two constants. It never dangles, but a reference kept across
// set_dark() still shows the old theme.
const Palette& colors() { return g_dark ? kDark : kLight; }

uint32_t write_color() { return meter(kWrite); }
uint32_t write_color_hi() { return meter(kWriteHi); }
uint32_t read_color() { return meter(kRead); }
uint32_t read_color_hi() { return meter(kReadHi); }
// A value outside the table gives 0, which is fully transparent black, instead of a read past the
// end.
uint32_t fixed(Fixed f) { return f >= 0 && f < kFixedCount ? (g_dark ? kFixed[f].dark : kFixed[f].light) : 0; }

uint32_t mix(uint32_t a, uint32_t b, float t) {
    // Written as !(t > 0) so that a NaN from a 0/0 ratio (a one-step scale) yields a, not garbage.
    if (!(t > 0.0f)) return a;
    if (t >= 1.0f) return b;
    uint32_t out = 0;
    // Blends the four bytes one by one, alpha included. Going from alpha 0x00 to 0xFF at t = 0.25
    // gives 63.75, rounded to 64. With t strictly between 0 and 1 here, a result stays between its
    // two inputs and can't spill into the next byte.
    for (int shift = 0; shift < 32; shift += 8) {
        float from = static_cast<float>((a >> shift) & 0xFF);
        float to = static_cast<float>((b >> shift) & 0xFF);
        // roundf rounds halves away from zero: black to white at 0.5 gives 128.
        auto byte = static_cast<uint32_t>(std::roundf(from + (to - from) * t));
        out |= byte << shift;
    }
    return out;
}

// Replaces the alpha that c had and doesn't multiply it. For a = 0.16 the product is 40.8, so the
// new alpha is 41 and the lower 24 bits stay as they were.
uint32_t with_alpha(uint32_t c, float a) {
    uint32_t alpha;
    if (!(a >= 0.0f))
        alpha = 0;  // negative or NaN
    else if (a > 1.0f)
        alpha = 255;
    else
        alpha = static_cast<uint32_t>(std::roundf(255.0f * a));
    return (alpha << 24) | (c & 0x00FFFFFF);
}

}  // namespace theme
