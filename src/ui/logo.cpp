#include "gfx.h"
#include "theme.h"
#include "ui.h"

namespace ui {

namespace {

struct LogoColumn {
    float left;       // left edge, as a fraction of the size
    int lit;          // lit cells counted from the bottom
    uint32_t bottom;  // colour of the lowest cell
    uint32_t top;     // colour of the highest cell
};

// The dark theme's meter colours, written out because the icon must not follow the theme.
constexpr LogoColumn kColumns[] = {
    /* write */ {0.22f, 7, 0xFFFFB04A, 0xFFFF4D5E},
    /* read  */ {0.54f, 8, 0xFF3FE08C, 0xFF1FC8D8},
};

constexpr int kCells = 9;
constexpr uint32_t kUnlitTint = 0xFF0A0D12;
constexpr uint32_t kWhite = 0xFFFFFFFF;

}  // namespace

void paint_logo(float s) {
    gfx::fill_round_rect_vgrad({0.02f * s, 0.02f * s, 0.96f * s, 0.96f * s}, 0xFFE9EDF2, 0xFF3A424E,
                               0.22f * s);
    gfx::fill_round_rect_vgrad({0.08f * s, 0.08f * s, 0.84f * s, 0.84f * s}, 0xFF1A212B, 0xFF06080C,
                               0.8f * 0.22f * s);

    const float pitch = (0.82f * s - 0.18f * s) / kCells;
    const float cell_h = 0.72f * pitch;
    const float cell_w = 0.24f * s;
    const float radius = 0.3f * cell_h;
    auto cell_rect = [&](const LogoColumn& col, int k) {
        float top = 0.82f * s - (k + 1) * pitch + (pitch - cell_h) / 2;
        return gfx::Rect{col.left * s, top, cell_w, cell_h};
    };

    for (const LogoColumn& col : kColumns) {
        for (int k = 0; k < kCells; ++k) {
            uint32_t c = theme::mix(col.bottom, col.top, 0.125f * k);
            if (k >= col.lit) c = theme::mix(c, kUnlitTint, 0.82f);
            gfx::fill_round_rect(cell_rect(col, k), radius, c);
        }
        // The peak-hold cell sits right above the lit ones; a full column has none.
        if (col.lit < kCells)
            gfx::fill_round_rect(cell_rect(col, col.lit), radius, theme::mix(col.top, kWhite, 0.45f));
    }
}

}  // namespace ui
