#include <gtest/gtest.h>

#include <string>

#include "canvas.h"
#include "theme.h"
#include "ui.h"

using tu::Canvas;
using tu::color_near;

namespace {

struct Column {
    const char* name;
    float left;
    int lit;
    uint32_t bottom, top;
};

// The logo's meters: the dark theme's write and read colours.
const Column kLogoColumns[] = {
    {"write", 0.22f, 7, 0xFFFFB04A, 0xFFFF4D5E},
    {"read",  0.54f, 8, 0xFF3FE08C, 0xFF1FC8D8},
};

// Centre of cell k (0 at the bottom) of a column, in pixels of a logo of size s.
void cell_centre(const Column& col, int k, float s, int* x, int* y) {
    float pitch = (0.82f * s - 0.18f * s) / 9;
    float top = 0.82f * s - (k + 1) * pitch + (pitch - 0.72f * pitch) / 2;
    *x = static_cast<int>(col.left * s + 0.12f * s);
    *y = static_cast<int>(top + 0.36f * pitch);
}

}  // namespace

TEST(UiLogo, TransparentCornersAndMargin) {
    Canvas c(1024, 1024);
    ui::paint_logo(1024);
    for (int x : {0, 1023})
        for (int y : {0, 1023}) EXPECT_EQ(c.alpha(x, y), 0) << x << "," << y;
    // The frame starts at 0.02 * 1024 = 20.5 px on every side.
    for (int d : {0, 10, 19}) {
        EXPECT_EQ(c.alpha(512, d), 0) << "top " << d;
        EXPECT_EQ(c.alpha(512, 1023 - d), 0) << "bottom " << d;
        EXPECT_EQ(c.alpha(d, 512), 0) << "left " << d;
        EXPECT_EQ(c.alpha(1023 - d, 512), 0) << "right " << d;
    }
    for (int d : {21, 40}) {
        EXPECT_EQ(c.alpha(512, d), 255) << "top " << d;
        EXPECT_EQ(c.alpha(512, 1023 - d), 255) << "bottom " << d;
        EXPECT_EQ(c.alpha(d, 512), 255) << "left " << d;
        EXPECT_EQ(c.alpha(1023 - d, 512), 255) << "right " << d;
    }
    // Rounded frame corner: the point 30 px in along the diagonal is outside the 225 px arc.
    EXPECT_EQ(c.alpha(50, 50), 0);
    EXPECT_EQ(c.alpha(973, 973), 0);
    // Light bezel at the top, dark at the bottom; the dark face in between the columns.
    EXPECT_TRUE(color_near(c.at(512, 22), 0xFFE9EDF2, 3));
    EXPECT_TRUE(color_near(c.at(512, 1001), 0xFF3A424E, 3));
    EXPECT_TRUE(color_near(c.at(512, 512), theme::mix(0xFF1A212B, 0xFF06080C, 0.5f), 2));
}

TEST(UiLogo, CellColoursLitUnlitAndPeakHold) {
    const float s = 1024;
    Canvas c(1024, 1024);
    ui::paint_logo(s);
    for (const Column& col : kLogoColumns) {
        for (int k = 0; k < 9; ++k) {
            uint32_t cell = theme::mix(col.bottom, col.top, 0.125f * k);
            std::string state = "lit";
            uint32_t want = cell;
            if (k == col.lit) {
                state = "peak-hold";
                want = theme::mix(col.top, 0xFFFFFFFF, 0.45f);
            } else if (k > col.lit) {
                state = "unlit";
                want = theme::mix(cell, 0xFF0A0D12, 0.82f);
            }
            int x, y;
            cell_centre(col, k, s, &x, &y);
            EXPECT_TRUE(color_near(c.at(x, y), want, 1)) << col.name << " cell " << k << " " << state;
        }
    }
    // Between two cells of a column the face's gradient shows through.
    int x, y0, y1;
    cell_centre(kLogoColumns[0], 0, s, &x, &y0);
    cell_centre(kLogoColumns[0], 1, s, &x, &y1);
    int gap = (y0 + y1) / 2;
    float t = (gap + 0.5f - 0.08f * s) / (0.84f * s);
    EXPECT_TRUE(color_near(c.at(x, gap), theme::mix(0xFF1A212B, 0xFF06080C, t), 2));
}

TEST(UiLogo, IgnoresTheThemeAndScalesWithTheContext) {
    Canvas dark(128, 128), light(128, 128);
    theme::set_dark(true);
    gfx::set_context(dark.cr);
    ui::paint_logo(128);
    theme::set_dark(false);
    gfx::set_context(light.cr);
    ui::paint_logo(128);
    for (int y = 0; y < 128; y += 3)
        for (int x = 0; x < 128; x += 3) ASSERT_EQ(dark.at(x, y), light.at(x, y)) << x << "," << y;

    // Drawn at 32 units after a translation, as in a dialog header: the 128-pixel logo shrunk.
    Canvas small(100, 100);
    gfx::push_translate(40, 30, 0.25f);
    ui::paint_logo(128);
    gfx::pop_translate();
    int x0, y0, x1, y1;
    ASSERT_TRUE(small.ink_box(&x0, &y0, &x1, &y1));
    EXPECT_EQ(x0, 40);
    EXPECT_EQ(y0, 30);
    EXPECT_EQ(x1, 71);
    EXPECT_EQ(y1, 61);
}
