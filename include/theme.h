// The light and the dark colour palette of the user interface, the meter colours of the write
// and read phases, and two small colour operations. Drawing code asks `colors()` at the moment it
// draws, so flipping the flag with `set_dark` takes effect with the next frame.
#pragma once

#include <cstdint>

namespace theme {

// Colours are 0xAARRGGBB with straight (not premultiplied) alpha.
struct Palette {
    uint32_t bg_top;        // top of the window background gradient
    uint32_t bg_bottom;     // bottom of the window background gradient
    uint32_t panel_top;     // top of panels, dialog frames and cards
    uint32_t panel_bottom;  // bottom of that gradient
    uint32_t border;        // outlines and separator lines
    uint32_t panel_sheen;   // thin highlight along a panel's top edge
    uint32_t text;
    uint32_t text_dim;      // labels, hints, units
    uint32_t text_strong;   // headings, emphasised values, links
    uint32_t accent;        // kept for completeness; no screen draws with it
    uint32_t accent_soft;   // translucent accent of the overlays
    uint32_t track;         // dark fill of bar tracks and meter backgrounds
    uint32_t reserve_12;
    uint32_t reserve_13;
    uint32_t reserve_14;
    uint32_t reserve_15;
    uint32_t reserve_16;
    uint32_t grid;          // faint grid lines of graph and history
    uint32_t grid_strong;   // axes and stronger grid lines
    uint32_t option;        // selectable option chips
    uint32_t ok;
    uint32_t reserve_21;
    uint32_t button;
    uint32_t hover;         // hovered or selected item
    uint32_t field;         // background of lists and boxes
    uint32_t warn;
    uint32_t bad;
    uint32_t shade;         // dimming layer behind a modal dialog
};
inline constexpr int kRoles = 28;
static_assert(sizeof(Palette) == kRoles * sizeof(uint32_t), "Palette must hold exactly the 28 roles");

extern const Palette kLight;
extern const Palette kDark;

void set_dark(bool dark);
bool dark();
const Palette& colors();

// The phase colours follow the same flag but are not palette roles.
uint32_t write_color();
uint32_t write_color_hi();
uint32_t read_color();
uint32_t read_color_hi();

// Colours of particular surfaces and of the phase colours as text, chosen by the same flag.
enum Fixed : int {
    kStatusBg,       // status bar
    kHeaderTop,      // header gradient
    kHeaderBottom,
    kResultBg,       // translucent box of the results, over the panel
    kPrimaryTop,     // start button gradient, under a white label
    kPrimaryBottom,
    kDangerTop,      // cancel button gradient, under a white label
    kDangerBottom,
    kWriteText,      // the write colour where it colours text
    kReadText,       // the read colour where it colours text (links, byte counter)
    kOnSelected,     // text on a selected segment, which is filled with kReadText
    kFixedCount
};
uint32_t fixed(Fixed f);

// Blend every byte (alpha included) from a at t = 0 to b at t = 1; t outside (0, 1), and a t that
// is not a number, gives the nearer end (a for NaN).
uint32_t mix(uint32_t a, uint32_t b, float t);
// c with its alpha replaced by a in [0, 1] (clamped; NaN counts as 0).
uint32_t with_alpha(uint32_t c, float a);

}  // namespace theme
