/*
 * Draws through the gfx layer onto small in-memory cairo images and reads single pixels or the
 * bounding box of the ink back. Drawing goes to one current cairo context. Tests with a single
 * canvas rely on it being attached once constructed, while those with two pick one through
 * gfx::set_context. Text can also be measured without a canvas, which needs gfx::init first. The
 * font and image caches outlive a single call and are emptied by gfx::shutdown, so tests that
 * count their entries start from a shutdown. Pixel positions are chosen well inside or outside a
 * shape where exact values are compared, and color_near allows for rounding in blends and
 * gradients.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "canvas.h"
#include "gfx.h"
#include "i18n.h"
#include "test_util.h"

using tu::Canvas;
using tu::color_near;

namespace {

// Colours are 0xAARRGGBB with straight alpha. These five are opaque, so a fully covered pixel can
// be compared with EXPECT_EQ, without a blending tolerance.
constexpr uint32_t kRed = 0xFFFF0000;
constexpr uint32_t kGreen = 0xFF00FF00;
constexpr uint32_t kBlue = 0xFF0000FF;
constexpr uint32_t kBlack = 0xFF000000;
constexpr uint32_t kWhite = 0xFFFFFFFF;

// Point at `deg` (0 at twelve o'clock, clockwise) on a circle: the layer's angle convention.
void on_circle(float cx, float cy, float r, float deg, int* x, int* y) {
    // Image y grows downward, so the cosine is subtracted to put 0 degrees at the top. With centre
    // (50, 50) and radius 30, 0 degrees gives (50, 20), 90 gives (80, 50) and 45 gives (71, 29)
    // after rounding.
    double a = deg * M_PI / 180.0;
    *x = static_cast<int>(std::lround(cx + r * std::sin(a)));
    *y = static_cast<int>(std::lround(cy - r * std::cos(a)));
}

// Text tests measure through the layer's own measuring context.
class GfxText : public testing::Test {
  protected:
    // ASSERT ends the test here if there is no measuring context. Otherwise the body would run on
    // widths of 0 and report misleading failures.
    void SetUp() override { ASSERT_TRUE(gfx::init(nullptr)); }
    // Drops the cached fonts as well, so the next test of this fixture starts from an empty font
    // cache, which the cache test asserts on entry.
    void TearDown() override { gfx::shutdown(); }
};

}  // namespace

TEST(GfxShapes, ColourBytesReachThePixelUnchanged) {
    Canvas c(20, 20);
    // Three different colour bytes are used so that swapped channels show up. A grey or a pure
    // primary could hide some swaps.
    gfx::fill_rect({0, 0, 10, 20}, 0xFF123456);
    gfx::fill_rect({10, 0, 10, 20}, 0x00FF0000);  // alpha 0 draws nothing
    EXPECT_EQ(c.at(5, 5), 0xFF123456u);
    EXPECT_EQ(c.at(15, 5), 0u);
    gfx::fill_rect({0, 0, 20, 20}, 0x80FFFFFF);  // straight alpha, blended over
    // The left half was opaque, so it stays opaque and each channel moves about halfway to white:
    // 0x12 is 18, and 18 * 127 / 255 + 128 is about 137, or 0x89. The right half was still empty,
    // so there the half-transparent white remains as it is.
    EXPECT_TRUE(color_near(c.at(5, 5), 0xFF899AAB, 2));
    EXPECT_TRUE(color_near(c.at(15, 5), 0x80FFFFFF, 1));
}

TEST(GfxShapes, ClearReplacesInsteadOfBlending) {
    Canvas c(10, 10);
    gfx::fill_rect({0, 0, 10, 10}, kRed);
    // Blending a fully transparent colour would leave the red in place, so a blank canvas proves
    // that the pixels were overwritten.
    gfx::clear(0x00000000);
    EXPECT_TRUE(c.blank());
    gfx::fill_rect({0, 0, 10, 10}, kRed);
    // Half-transparent blue blended over the red would give an opaque purple. Keeping alpha 0x80
    // shows that the old pixel plays no part.
    gfx::clear(0x800000FF);
    EXPECT_TRUE(color_near(c.at(3, 3), 0x800000FF, 1));
}

TEST(GfxShapes, RoundedRectangleCorners) {
    // Rectangle (10, 10, 100, 40); a pixel (x, y) is sampled at its centre (x + .5, y + .5).
    struct Case {
        const char* what;
        // With radius 12 the corner arc is centred on (22, 22): pixel (12, 12) is 9.5 away on both
        // axes, about 13.4 in all and so outside, while (16, 16) is about 7.8 away and inside.
        // Radius 100 is clamped to 20, which moves the centre to (30, 30): pixel (14, 14) is then
        // about 21.9 away and outside, and (11, 30) is about 18.5 away and inside.
        float radius;
        int x, y;
        bool filled;
    } cases[] = {
        {"inside",                          12,  60, 30, true},
        {"top edge between the arcs",       12,  60, 10, true},
        {"just outside the corner arc",     12,  10, 10, false},
        {"outside near the arc",            12,  12, 12, false},
        {"inside the corner arc",           12,  16, 16, true},
        {"outside the rectangle",           12,  60,  9, false},
        {"sharp corner with radius 0",       0,  10, 10, true},
        {"sharp corner with radius -3",     -3,  10, 10, true},
        {"stadium: radius clamped to h/2", 100,  14, 14, false},
        {"stadium: left end is round",     100,  11, 30, true},
        {"stadium: straight top edge",     100,  60, 10, true},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        Canvas c(120, 60);
        gfx::fill_round_rect({10, 10, 100, 40}, k.radius, kRed);
        if (k.filled)
            EXPECT_EQ(c.at(k.x, k.y), kRed);
        else
            EXPECT_EQ(c.alpha(k.x, k.y), 0);
    }
}

TEST(GfxShapes, StrokeStaysInsideItsRectangle) {
    Canvas c(120, 60);
    gfx::stroke_round_rect({10, 10, 100, 40}, 0, kBlue, 2);
    // The path is the 98 x 38 rectangle at (11, 11): the 2-wide line covers pixels 10 and 11.
    for (int x : {10, 11, 108, 109}) EXPECT_EQ(c.at(x, 30), kBlue) << "x " << x;
    for (int y : {10, 11, 48, 49}) EXPECT_EQ(c.at(60, y), kBlue) << "y " << y;
    // The pixels on both sides of the line must stay empty. A stroke centred on the rectangle's
    // own edge would spill onto pixel 9 on the left and 110 on the right.
    for (int x : {9, 12, 107, 110}) EXPECT_EQ(c.alpha(x, 30), 0) << "x " << x;
    for (int y : {9, 12, 47, 50}) EXPECT_EQ(c.alpha(60, y), 0) << "y " << y;
}

TEST(GfxShapes, VerticalGradientsRunFromTopToBottom) {
    struct Case {
        const char* what;
        // Each shape takes its arguments in a different form, so the case stores the whole call,
        // to be run once its canvas exists.
        std::function<void()> draw;
        int x, top_y, mid_y, bottom_y;  // rows one pixel inside, clear of the circle's rim
    } cases[] = {
        {"rectangle", [] { gfx::fill_rect_vgrad({0, 0, 20, 100}, kBlack, kWhite); }, 10, 1, 50, 98},
        {"rounded rectangle",
         [] { gfx::fill_round_rect_vgrad({0, 0, 20, 100}, kBlack, kWhite, 6); }, 10, 1, 50, 98},
        {"circle", [] { gfx::fill_circle_vgrad(50, 50, 50, kBlack, kWhite); }, 50, 1, 50, 98},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        Canvas c(100, 100);
        k.draw();
        // Pixels are sampled at their centres, so the ends are not quite pure: row 1 lies at 1.5 /
        // 100 and is about 4 levels above black, and row 98 is about 4 below white. The tolerance
        // of 5 covers that, and row 50 comes out near 129.
        EXPECT_TRUE(color_near(c.at(k.x, k.top_y), kBlack, 5));
        EXPECT_TRUE(color_near(c.at(k.x, k.mid_y), 0xFF808080, 3));
        EXPECT_TRUE(color_near(c.at(k.x, k.bottom_y), kWhite, 5));
    }
}

TEST(GfxShapes, HorizontalStops) {
    // An odd width puts the centre of column 50, at 50.5, exactly on the middle stop. Column 0 is
    // sampled at 0.5 / 101, about 1 percent of the way from red to green, or 2.5 levels, hence the
    // tolerance of 4.
    Canvas c(101, 10);
    const uint32_t colors[] = {kRed, kGreen, kBlue};
    const float stops[] = {0, 0.5f, 1};
    gfx::fill_round_rect_hstops({0, 0, 101, 10}, 0, colors, stops, 3);
    EXPECT_TRUE(color_near(c.at(0, 5), kRed, 4));
    EXPECT_TRUE(color_near(c.at(50, 5), kGreen, 4));
    EXPECT_TRUE(color_near(c.at(100, 5), kBlue, 4));
}

TEST(GfxShapes, RingHasAHoleAndLeavesTheWindingRule) {
    Canvas c(100, 100);
    // The same colour at both ends makes the gradient flat, so the ring can be compared exactly at
    // any height.
    gfx::fill_ring_vgrad(50, 50, 20, 40, kRed, kRed);
    EXPECT_EQ(c.alpha(50, 50), 0);
    EXPECT_EQ(c.at(50, 20), kRed);
    EXPECT_EQ(c.at(80, 50), kRed);
    EXPECT_EQ(c.alpha(95, 50), 0);
    // Winding is cairo's default rule. If drawing a ring left even-odd set on the context, later
    // fills of paths that cross themselves would get holes.
    EXPECT_EQ(cairo_get_fill_rule(c.cr), CAIRO_FILL_RULE_WINDING);
}

TEST(GfxShapes, PolygonUsesTheNonZeroRule) {
    Canvas c(100, 100);
    // A pentagram: its centre is wound twice, so even-odd would leave it empty.
    std::vector<float> star;
    // Steps of 144 degrees visit every second corner of a pentagon (0, 144, 288, 72, 216), which
    // makes the outline cross itself.
    for (int i = 0; i < 5; ++i) {
        int x, y;
        on_circle(50, 50, 45, i * 144.0f, &x, &y);
        star.push_back(static_cast<float>(x));
        star.push_back(static_cast<float>(y));
    }
    // The count is in points, not floats: the vector holds ten floats for five points.
    gfx::fill_polygon(star.data(), 5, kGreen);
    EXPECT_EQ(c.at(50, 50), kGreen);
    EXPECT_EQ(c.alpha(2, 2), 0);
}

TEST(GfxShapes, TriangleAndLine) {
    Canvas c(100, 100);
    gfx::fill_triangle(10, 10, 90, 10, 10, 90, kRed);
    EXPECT_EQ(c.at(20, 20), kRed);
    EXPECT_EQ(c.alpha(80, 80), 0);
    // The line is 10 wide, so it covers y 65 to 75 and its round cap reaches x 85. That is why
    // (83, 70) is painted although the line ends at 80, and (50, 77) stays empty.
    gfx::line(30, 70, 80, 70, kBlue, 10);
    EXPECT_EQ(c.at(50, 70), kBlue);
    EXPECT_EQ(c.at(83, 70), kBlue) << "round cap reaches past the end point";
    EXPECT_EQ(c.alpha(50, 77), 0);
}

TEST(GfxShapes, ArcAnglesStartAtTwelveAndRunClockwise) {
    int x, y;
    {
        Canvas c(100, 100);
        // The line covers radii 28 to 32. Pixel (50, 20) spans x 50 to 51, just clockwise of the
        // start, so it is fully covered without relying on a cap. An arc measured from three
        // o'clock or running the other way would miss the points tested here.
        gfx::stroke_arc(50, 50, 30, 0, 90, kRed, 4);
        on_circle(50, 50, 30, 0, &x, &y);
        EXPECT_EQ(c.alpha(x, y), 255) << "twelve o'clock";
        on_circle(50, 50, 30, 45, &x, &y);
        EXPECT_EQ(c.alpha(x, y), 255) << "half past one";
        on_circle(50, 50, 30, 180, &x, &y);
        EXPECT_EQ(c.alpha(x, y), 0) << "six o'clock";
        on_circle(50, 50, 30, 270, &x, &y);
        EXPECT_EQ(c.alpha(x, y), 0) << "nine o'clock";
    }
    {
        Canvas c(100, 100);
        gfx::stroke_arc(50, 50, 30, 10, 400, kRed, 4);  // 360 or more: the whole circle
        for (float deg : {0.f, 90.f, 180.f, 270.f}) {
            on_circle(50, 50, 30, deg, &x, &y);
            EXPECT_EQ(c.alpha(x, y), 255) << deg;
        }
    }
    {
        Canvas c(100, 100);
        // The band fills the lower right quarter between radii 20 and 40. The point at 135 degrees
        // and radius 30 is (71, 71). The point at radius 10, (57, 57), lies in the same direction
        // but in the hole, so it tells a band from a pie slice.
        gfx::fill_arc_band(50, 50, 20, 40, 90, 180, kGreen);
        on_circle(50, 50, 30, 135, &x, &y);
        EXPECT_EQ(c.at(x, y), kGreen);
        on_circle(50, 50, 30, 45, &x, &y);
        EXPECT_EQ(c.alpha(x, y), 0);
        EXPECT_EQ(c.alpha(50, 50), 0);
        on_circle(50, 50, 10, 135, &x, &y);
        EXPECT_EQ(c.alpha(x, y), 0) << "inside the inner radius";
    }
}

TEST(GfxShapes, RadialGlowAndAreaUnderACurve) {
    {
        Canvas c(100, 60);
        // The rim colour is the same red with alpha 0, so only the opacity falls off and the hue
        // stays. Column 86 is about 91 percent of the way to the rim, where a straight fade leaves
        // an alpha of about 22. Column 80 is 30.5 from the centre, beyond the vertical radius of
        // 20, so swapped radii would leave it empty.
        gfx::fill_ellipse_radial(50, 30, 40, 20, kRed, 0x00FF0000);
        EXPECT_TRUE(color_near(c.at(50, 30), kRed, 8));
        EXPECT_LT(c.alpha(86, 30), 40) << "fades out toward the rim";
        EXPECT_EQ(c.alpha(50, 55), 0) << "outside the ellipse";
        EXPECT_GT(c.alpha(80, 30), 0) << "wider than high";
    }
    {
        Canvas c(101, 101);
        // Points are x, y pairs, here a peak at (50, 20) over a base at y 100. The gradient runs
        // from the highest point to the base: row 21 is 1.5 / 80 of the way down, about 5 levels
        // from black. At x 10 the curve is at y 68, so (10, 30) lies above it.
        const float pts[] = {0, 80, 50, 20, 100, 80};
        gfx::fill_under(pts, 3, 100, kBlack, kWhite);
        EXPECT_EQ(c.alpha(50, 90), 255);
        EXPECT_EQ(c.alpha(10, 30), 0) << "above the curve";
        EXPECT_TRUE(color_near(c.at(50, 21), kBlack, 6)) << "top colour at the highest point";
        EXPECT_TRUE(color_near(c.at(50, 99), kWhite, 6)) << "bottom colour at the base";
    }
    {
        Canvas c(100, 100);
        const float pts[] = {10, 10, 90, 10, 90, 90};
        gfx::polyline(pts, 3, kBlue, 4);
        EXPECT_EQ(c.at(50, 10), kBlue);
        EXPECT_EQ(c.at(90, 50), kBlue);
        EXPECT_EQ(c.alpha(50, 50), 0) << "a polyline is not closed or filled";
    }
}

TEST(GfxShapes, DegenerateGeometryDrawsNothing) {
    const float two[] = {0, 0, 50, 50};
    const uint32_t colors[] = {kRed};
    const float stops[] = {0};
    struct Case {
        const char* what;
        std::function<void()> draw;
    } cases[] = {
        {"circle r 0",             [] { gfx::fill_circle(50, 50, 0, kRed); }},
        {"stroked circle r < 0",   [] { gfx::stroke_circle(50, 50, -1, kRed, 3); }},
        {"gradient circle r 0",    [] { gfx::fill_circle_vgrad(50, 50, 0, kRed, kRed); }},
        {"ring inner = outer",     [] { gfx::fill_ring_vgrad(50, 50, 20, 20, kRed, kRed); }},
        {"ring inverted",          [] { gfx::fill_ring_vgrad(50, 50, 30, 20, kRed, kRed); }},
        {"ellipse rx 0",           [] { gfx::fill_ellipse_radial(50, 50, 0, 10, kRed, kRed); }},
        {"ellipse ry < 0",         [] { gfx::fill_ellipse_radial(50, 50, 10, -1, kRed, kRed); }},
        {"polygon of two points",  [&] { gfx::fill_polygon(two, 2, kRed); }},
        {"polyline of one point",  [&] { gfx::polyline(two, 1, kRed, 5); }},
        {"area of one point",      [&] { gfx::fill_under(two, 1, 90, kRed, kRed); }},
        {"no stops",               [&] { gfx::fill_round_rect_hstops({0, 0, 99, 99}, 0, colors, stops, 0); }},
        {"arc of no sweep",        [] { gfx::stroke_arc(50, 50, 30, 90, 90, kRed, 5); }},
        {"arc backwards",          [] { gfx::stroke_arc(50, 50, 30, 90, 10, kRed, 5); }},
        {"arc r 0",                [] { gfx::stroke_arc(50, 50, 0, 0, 90, kRed, 5); }},
        {"band inverted radii",    [] { gfx::fill_arc_band(50, 50, 40, 20, 0, 90, kRed); }},
        {"band from = to",         [] { gfx::fill_arc_band(50, 50, 20, 40, 90, 90, kRed); }},
        {"empty text",             [] { gfx::text({0, 0, 99, 99}, "", 14, kRed); }},
        {"empty wrapped text",     [] { EXPECT_EQ(gfx::text_wrapped({0, 0, 99, 99}, "", 14, kRed), 0); }},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        Canvas c(100, 100);
        k.draw();
        // The colours in these cases are opaque, so anything that is drawn would show up here.
        EXPECT_TRUE(c.blank());
        // An error in a cairo context sticks and makes it ignore further drawing. A blank canvas
        // alone could therefore hide a call that broke the context instead of skipping the shape.
        EXPECT_EQ(cairo_status(c.cr), CAIRO_STATUS_SUCCESS);
    }
}

TEST(GfxClip, ClipLeavesTheRestUntouchedAndPopRestores) {
    Canvas c(100, 100);
    gfx::push_clip({0, 0, 50, 50});
    // The depth counts pushes still open. It has to come back to 0, or the clip would go on
    // cutting whatever is drawn next on this context.
    EXPECT_EQ(gfx::push_depth(), 1);
    gfx::fill_rect({0, 0, 100, 100}, kRed);
    gfx::pop_clip();
    EXPECT_EQ(gfx::push_depth(), 0);
    EXPECT_EQ(c.at(25, 25), kRed);
    EXPECT_EQ(c.alpha(75, 75), 0);
    EXPECT_EQ(c.alpha(75, 25), 0);
    gfx::fill_rect({60, 60, 40, 40}, kBlue);  // no clip left over
    EXPECT_EQ(c.at(75, 75), kBlue);
}

TEST(GfxClip, NestedClipsIntersect) {
    Canvas c(100, 100);
    gfx::push_clip({0, 0, 60, 60});
    // This clip spans 40 to 100 and the first one 0 to 60, which leaves 40 to 60 in common. Pixel
    // (30, 30) is only in the first and (70, 70) only in the second, so replacing or joining the
    // clips would paint one of them.
    gfx::push_clip({40, 40, 60, 60});
    gfx::fill_rect({0, 0, 100, 100}, kRed);
    gfx::pop_clip();
    gfx::pop_clip();
    EXPECT_EQ(c.at(50, 50), kRed);
    EXPECT_EQ(c.alpha(30, 30), 0);
    EXPECT_EQ(c.alpha(70, 70), 0);
}

TEST(GfxClip, TranslateMovesAndScales) {
    Canvas c(100, 100);
    // Coordinates are scaled first and then moved: 0 lands on 20 and 10 on 20 + 10 * 2 = 40, so
    // column 39 is the last one painted. The offset itself is not scaled.
    gfx::push_translate(20, 30, 2);
    gfx::fill_rect({0, 0, 10, 10}, kRed);  // becomes (20, 30, 20, 20)
    gfx::pop_translate();
    gfx::fill_rect({0, 0, 5, 5}, kBlue);   // back in plain units
    EXPECT_EQ(c.at(20, 30), kRed);
    EXPECT_EQ(c.at(39, 49), kRed);
    EXPECT_EQ(c.alpha(40, 50), 0);
    EXPECT_EQ(c.alpha(19, 29), 0);
    EXPECT_EQ(c.at(4, 4), kBlue);
    EXPECT_EQ(c.alpha(5, 5), 0);
}

TEST(GfxClip, UnmatchedPopKeepsTheContextUsable) {
    Canvas c(10, 10);
    // A cairo_restore without a matching save puts the context into a lasting error state. A pop
    // at depth 0 must therefore not reach cairo, and the fill below proves that drawing still
    // works.
    gfx::pop_clip();
    gfx::pop_translate();
    EXPECT_EQ(gfx::push_depth(), 0);
    EXPECT_EQ(cairo_status(c.cr), CAIRO_STATUS_SUCCESS);
    gfx::fill_rect({0, 0, 10, 10}, kRed);
    EXPECT_EQ(c.at(5, 5), kRed);
}

// Between two passes there is no context: every call must be harmless and draw nowhere.
TEST(GfxNoContext, DrawingCallsDoNothing) {
    Canvas c(100, 100);
    // The canvas is created first and then detached, so it can show afterwards whether any call
    // still reached its context.
    gfx::set_context(nullptr);
    const float pts[] = {0, 0, 50, 50, 90, 10};
    const uint32_t colors[] = {kRed, kBlue};
    const float stops[] = {0, 1};
    static const unsigned char junk[] = {1, 2, 3};
    gfx::clear(kRed);
    gfx::fill_rect({0, 0, 100, 100}, kRed);
    gfx::fill_round_rect({0, 0, 100, 100}, 5, kRed);
    gfx::stroke_round_rect({0, 0, 100, 100}, 5, kRed, 3);
    gfx::fill_rect_vgrad({0, 0, 100, 100}, kRed, kBlue);
    gfx::fill_round_rect_vgrad({0, 0, 100, 100}, kRed, kBlue, 5);
    gfx::fill_round_rect_hstops({0, 0, 100, 100}, 5, colors, stops, 2);
    gfx::fill_circle(50, 50, 40, kRed);
    gfx::stroke_circle(50, 50, 40, kRed, 3);
    gfx::fill_circle_vgrad(50, 50, 40, kRed, kBlue);
    gfx::fill_ring_vgrad(50, 50, 20, 40, kRed, kBlue);
    gfx::fill_ellipse_radial(50, 50, 40, 20, kRed, kBlue);
    gfx::fill_triangle(0, 0, 99, 0, 0, 99, kRed);
    gfx::fill_polygon(pts, 3, kRed);
    gfx::line(0, 0, 99, 99, kRed, 5);
    gfx::polyline(pts, 3, kRed, 5);
    gfx::fill_under(pts, 3, 99, kRed, kBlue);
    gfx::stroke_arc(50, 50, 30, 0, 180, kRed, 5);
    gfx::fill_arc_band(50, 50, 20, 40, 0, 180, kRed);
    gfx::push_clip({0, 0, 10, 10});
    gfx::push_translate(5, 5, 2);
    // A push without a context is not counted, so the two pops that follow are unmatched and must
    // be harmless as well.
    EXPECT_EQ(gfx::push_depth(), 0);
    gfx::pop_translate();
    gfx::pop_clip();
    gfx::text({0, 0, 100, 100}, "Velmora", 14, kRed);
    EXPECT_EQ(gfx::text_wrapped({0, 0, 100, 100}, "Velmora", 14, kRed), 0);
    gfx::image_png(junk, sizeof junk, {0, 0, 100, 100});
    EXPECT_EQ(gfx::cached_images(), 0u) << "nothing is decoded without a context";

    // Attaches the canvas again after the calls. Its pixels and status must be as they were before
    // the detour.
    gfx::set_context(c.cr);
    EXPECT_TRUE(c.blank());
    EXPECT_EQ(cairo_status(c.cr), CAIRO_STATUS_SUCCESS);
}

// --- text -----------------------------------------------------------------------------------

TEST(GfxTextMeasure, WithoutMeasuringContextEverythingMeasuresZero) {
    // Another test in the same process may have left a measuring context behind, so it is dropped
    // explicitly before the zero results are checked.
    gfx::shutdown();
    EXPECT_EQ(gfx::text_width("Velmora", 14, false), 0);
    EXPECT_EQ(gfx::wrapped_height("Velmora", 14, 100), 0);
    EXPECT_EQ(gfx::fit_chars("Velmora", 14, 1), 7u) << "every prefix measures 0, so all fits";
}

TEST_F(GfxText, WidthIsZeroForNothingAndGrowsWithTheText) {
    EXPECT_EQ(gfx::text_width("", 14), 0);
    float w1 = gfx::text_width("M", 14), w2 = gfx::text_width("MM", 14),
          w3 = gfx::text_width("MMM", 14);
    EXPECT_GT(w1, 0) << "no font found for \"Sans\"";
    EXPECT_GT(w2, w1);
    EXPECT_GT(w3, w2);
    // Doubling the size should roughly double the width. The factor of 1.5 leaves room for hinting
    // and rounding, which depend on the installed font.
    EXPECT_GT(gfx::text_width("MMM", 28), w3 * 1.5f) << "size is a height in logical units";
    EXPECT_GE(gfx::text_width("MMM", 14, true), w3);
    // Invalid sizes lay out nothing instead of upsetting Pango.
    EXPECT_EQ(gfx::text_width("M", 0), 0);
    EXPECT_EQ(gfx::text_width("M", -3), 0);
    // Comparisons with NaN are false, so a plain check for size <= 0 would let it through to the
    // layout.
    EXPECT_EQ(gfx::text_width("M", NAN), 0);
}

TEST_F(GfxText, MeasuringWithAndWithoutContextAgrees) {
    // Measured before this test attaches a canvas. The second width is taken with one attached,
    // and a small difference is allowed because font metrics can be rounded differently for
    // another surface.
    float bare = gfx::text_width("Schreiben und Lesen", 14);
    Canvas c(10, 10);
    float drawn = gfx::text_width("Schreiben und Lesen", 14);
    EXPECT_NEAR(drawn, bare, 2);
}

TEST_F(GfxText, LineBreakDoesNotStartANewLine) {
    Canvas one(200, 80), two(200, 80);
    // Two canvases are alive, so the target has to be chosen by hand before each drawing call.
    gfx::set_context(one.cr);
    gfx::text({0, 0, 200, 80}, "Hg\nHg", 20, kBlack);
    gfx::set_context(two.cr);
    gfx::text_wrapped({0, 0, 200, 80}, "Hg\nHg", 20, kBlack);  // control: here it does
    int x0, y0, x1, y1_single, y1_wrapped;
    ASSERT_TRUE(one.ink_box(&x0, &y0, &x1, &y1_single));
    ASSERT_TRUE(two.ink_box(&x0, &y0, &x1, &y1_wrapped));
    // Row 30 separates one line of 20-unit text from two. The wrapped control must pass that row,
    // which shows that the text would have reached it had the break been honoured.
    EXPECT_LT(y1_single, 30) << "single-line text reached a second line";
    EXPECT_GT(y1_wrapped, 30);
}

TEST_F(GfxText, AlignmentAndClipping) {
    const std::string wide = "WWWWWWWWWW";
    ASSERT_GT(gfx::text_width(wide, 20), 40);
    struct Case {
        const char* what;
        gfx::Align align;
        std::string text;
        // Inclusive ranges for the leftmost and rightmost inked columns. The box covers columns 50
        // to 89. Clipped text has to reach close to the cut edge, and the slack allows for the
        // blank margin beside a glyph, which varies with the font.
        int want_x0_min, want_x0_max, want_x1_min, want_x1_max;
    } cases[] = {
        // The rectangle is (50, 10, 40, 30): ink never leaves it.
        {"right, too wide: clipped on the left", gfx::Align::Right, wide, 50, 52, 82, 89},
        {"left, too wide: clipped on the right", gfx::Align::Left,  wide, 50, 53, 87, 89},
        {"centre, too wide: clipped on both",    gfx::Align::Center, wide, 50, 52, 87, 89},
        {"right, short: ends at the right edge", gfx::Align::Right, "I", 80, 89, 80, 89},
        {"left, short: starts at the left edge", gfx::Align::Left,  "I", 50, 58, 50, 58},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        Canvas c(140, 50);
        gfx::text({50, 10, 40, 30}, k.text, 20, kBlack, k.align, false, true);
        int x0, y0, x1, y1;
        ASSERT_TRUE(c.ink_box(&x0, &y0, &x1, &y1));
        EXPECT_GE(x0, k.want_x0_min);
        EXPECT_LE(x0, k.want_x0_max);
        EXPECT_GE(x1, k.want_x1_min);
        EXPECT_LE(x1, k.want_x1_max);
        EXPECT_GE(y0, 10);
        EXPECT_LE(y1, 39);
    }
}

TEST_F(GfxText, VerticalCentring) {
    Canvas top(100, 100), mid(100, 100);
    gfx::set_context(top.cr);
    // The two flags after the alignment are bold and vertical centring. The weight differs between
    // the two drawings as well, but only the rows of the ink are judged.
    gfx::text({0, 0, 100, 100}, "H", 20, kBlack, gfx::Align::Left, false, false);
    gfx::set_context(mid.cr);
    gfx::text({0, 0, 100, 100}, "H", 20, kBlack, gfx::Align::Left, true, true);
    int x0, y0, x1, y1;
    ASSERT_TRUE(top.ink_box(&x0, &y0, &x1, &y1));
    EXPECT_LT(y1, 30);
    ASSERT_TRUE(mid.ink_box(&x0, &y0, &x1, &y1));
    // The tolerance is needed because the line box and the letter's ink need not share a middle:
    // an H has no part below the baseline.
    EXPECT_NEAR((y0 + y1) / 2.0, 50, 8);
}

TEST_F(GfxText, FitCharsEndsOnCharacterBoundaries) {
    // The limits are measured rather than written as numbers, because they depend on the font
    // found on the machine.
    const float a = gfx::text_width("a", 14);
    const float ae = gfx::text_width("a\xC3\xA9", 14);  // "aé"
    const float per_myriad = gfx::text_width("a\xE2\x80\xB1", 14);  // "a‱"
    ASSERT_GT(ae, a);
    struct Case {
        const char* what;
        std::string text;
        float max_width;
        // The expected result is a count of bytes, not characters: "aé" takes 1 + 2 = 3. A text
        // exactly as wide as the limit still fits, which the cases with ae and a as their limit
        // rely on.
        size_t want;
    } cases[] = {
        {"empty",                            "",                 100, 0},
        {"everything fits",                  "a\xC3\xA9",        ae,  3},
        {"room for the first character",     "a\xC3\xA9",        a,   1},
        {"three-byte character cut off",     "a\xE2\x82\xAC",    a,   1},   // "a€"
        // "a‱": a lead byte left dangling measures narrower than the whole wide character,
        // so only stepping back over continuation bytes keeps the answer at 1.
        {"wide character, nearly room",      "a\xE2\x80\xB1",    per_myriad - 1, 1},
        {"nothing fits",                     "a\xC3\xA9",        0,   0},
        {"negative width",                   "abc",              -1,  0},
        {"first character of two bytes",     "\xC3\xA9" "a",     0,   0},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        EXPECT_EQ(gfx::fit_chars(k.text, 14, k.max_width), k.want);
    }
    // A longer text: whatever fits is a boundary, and one character more would not fit.
    const std::string s = "Gr\xC3\xB6\xC3\x9F" "e \xC3\xBC" "ber Laufwerke";  // "Größe über Laufwerke"
    for (float w = 5; w < 150; w += 7) {
        size_t n = gfx::fit_chars(s, 14, w);
        ASSERT_LE(n, s.size());
        EXPECT_LE(gfx::text_width(s.substr(0, n), 14), w);
        if (n < s.size()) {
            // UTF-8 continuation bytes have the form 10xxxxxx, so masking with 0xC0 gives 0x80 for
            // them. s[n] is the first byte left out: in "Grö", n = 2 points at the lead byte 0xC3
            // and is fine, while n = 3 would point at 0xB6, inside the ö.
            EXPECT_NE(static_cast<unsigned char>(s[n]) & 0xC0, 0x80) << "cut inside at " << w;
            // Moves to the end of the next whole character, for example from 2 to 4 across the ö.
            // That longer prefix must be too wide, otherwise fit_chars stopped too early.
            size_t next = n + 1;
            while (next < s.size() && (static_cast<unsigned char>(s[next]) & 0xC0) == 0x80) ++next;
            EXPECT_GT(gfx::text_width(s.substr(0, next), 14), w) << "prefix not the longest at " << w;
        }
    }
}

TEST_F(GfxText, FontCacheKeyedByHundredthsAndWeight) {
    ASSERT_EQ(gfx::cached_fonts(), 0u);
    struct Step {
        float size;
        bool bold;
        // Size of the cache after this step, counted from the start of the test. The steps build
        // on one another, so reordering them or inserting one changes the later numbers.
        size_t fonts_after;
    } steps[] = {
        {14.004f,   false, 1},
        {14.006f,   false, 1},  // same hundredths as 14.004
        {14.0f,     false, 1},
        {14.5f,     false, 2},
        {14.0f,     true,  3},  // bold has its own description
        {14.004f,   true,  3},
        {10.5f,     false, 4},
        {14.25f,    false, 5},
        {14.28125f, false, 6},  // tenths would not tell it from 14.25
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(testing::Message() << s.size << (s.bold ? " bold" : ""));
        // Measuring is what brings a font into the cache, so this call has to come before the
        // count is read.
        EXPECT_GT(gfx::text_width("x", s.size, s.bold), 0);
        EXPECT_EQ(gfx::cached_fonts(), s.fonts_after);
    }
    gfx::shutdown();
    EXPECT_EQ(gfx::cached_fonts(), 0u);
}

TEST_F(GfxText, WrappedHeightWorksBeforeAnyDrawing) {
    const std::string para = "Die Testdatei wird geschrieben, gelesen, geprueft und wieder geloescht.";
    EXPECT_EQ(gfx::wrapped_height("", 14, 100), 0);
    float narrow = gfx::wrapped_height(para, 14, 100);
    float wide = gfx::wrapped_height(para, 14, 2000);
    EXPECT_GT(wide, 0);
    // At 2000 units the sentence fits on one line, so wide is the height of a single line. More
    // than 2.5 times that means at least three lines.
    EXPECT_GT(narrow, 2.5f * wide) << "wrapped to several lines";
    // A word longer than the line is broken between characters.
    EXPECT_GT(gfx::wrapped_height("WWWWWWWWWWWWWWWWWWWW", 14, 50), 2.5f * wide);

    Canvas c(100, 400);
    float drawn = gfx::text_wrapped({0, 0, 100, 400}, para, 14, kBlack);
    // The narrow height was measured without a canvas, while this one is returned by the drawing
    // call. Both must agree, or space reserved from a measurement would not suit the text drawn
    // into it.
    EXPECT_NEAR(drawn, narrow, 2);
    int x0, y0, x1, y1;
    ASSERT_TRUE(c.ink_box(&x0, &y0, &x1, &y1));
    EXPECT_LE(x1, 99);
    EXPECT_GT(y1, wide) << "drew more than one line";
}

TEST_F(GfxText, WrappedTextIsClippedToItsRectangle) {
    Canvas c(200, 200);
    float h = gfx::text_wrapped({20, 20, 100, 30}, "eins zwei drei vier fuenf sechs sieben acht", 14,
                                kBlack, gfx::Align::Center);
    EXPECT_GT(h, 30) << "the laid-out height, not the clipped one";
    int x0, y0, x1, y1;
    ASSERT_TRUE(c.ink_box(&x0, &y0, &x1, &y1));
    // The box is (20, 20, 100, 30), so its last column is 119 and its last row 49. The returned
    // height still counts the clipped lines, which lets a caller notice that the text did not fit.
    EXPECT_GE(x0, 20);
    EXPECT_LE(x1, 119);
    EXPECT_GE(y0, 20);
    EXPECT_LE(y1, 49);
}

TEST_F(GfxText, CutTextsAreRecordedOnlyWhileAskedFor) {
    Canvas c(400, 200);
    const std::string word = "Laufwerksgeschwindigkeit", words = "eins zwei drei vier";
    // Measured in bold because the single-line cases draw in bold. With the regular width, the
    // case that should fit exactly would no longer be exact.
    const float w = gfx::text_width(word, 14, true);
    const float line = gfx::wrapped_height(word, 14, 1000);
    const float two_lines = gfx::wrapped_height(words, 14, 60);
    ASSERT_GT(two_lines, line);
    struct Case {
        const char* what;
        std::function<void()> draw;
        bool cut, vertical;
        // For a line too low for its box the ink height is not known beforehand, so 0 selects a
        // range check instead of an exact value: with 6 units of room it must be above 7 and below
        // the full line height.
        float needed;  // 0: a line's ink, more than the room and less than the line
        float room;
    };
    const Case cases[] = {
        {"a line exactly as wide as its box", [&] { gfx::text({0, 0, w, 30}, word, 14, kBlack, gfx::Align::Left, true); },
         false, false, 0, 0},
        {"a line a pixel too wide, centred", [&] { gfx::text({0, 0, w - 1, 30}, word, 14, kBlack, gfx::Align::Center, true); },
         true, false, w, w - 1},
        {"a centred line whose box holds its ink but not its line gap",
         [&] { gfx::text({0, 0, w, line - 2}, word, 14, kBlack, gfx::Align::Left, true, true); }, false, false, 0, 0},
        {"a line in a box lower than its ink", [&] { gfx::text({0, 0, w, 6}, word, 14, kBlack, gfx::Align::Left, true, true); },
         true, true, 0, 6},
        {"a wrapped text that fits", [&] { gfx::text_wrapped({0, 0, 60, two_lines}, words, 14, kBlack); },
         false, false, 0, 0},
        {"a wrapped text cut at the bottom", [&] { gfx::text_wrapped({0, 0, 60, line}, words, 14, kBlack); },
         true, true, two_lines, line},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        // Switched on again for each case. The case expects at most one entry, so notes from the
        // previous case must not be left in the list.
        gfx::record_cut_texts(true);
        k.draw();
        const std::vector<gfx::CutText> cuts = gfx::cut_texts();
        ASSERT_EQ(cuts.size(), k.cut ? 1u : 0u);
        if (!k.cut) continue;
        // The last case is the one that needs two_lines, and it draws the other string. The exact
        // float comparison works because the case holds a copy of that same variable.
        EXPECT_EQ(cuts[0].text, k.needed == two_lines ? words : word);
        EXPECT_FLOAT_EQ(cuts[0].size, 14);
        EXPECT_EQ(cuts[0].vertical, k.vertical);
        EXPECT_FLOAT_EQ(cuts[0].room, k.room);
        if (k.needed > 0) {
            EXPECT_FLOAT_EQ(cuts[0].needed, k.needed);
        } else {
            EXPECT_GT(cuts[0].needed, k.room + 1);
            EXPECT_LT(cuts[0].needed, line);
        }
    }
    gfx::record_cut_texts(false);
    // The box is far too small for the word, so this would be noted if recording were still on.
    // The empty list also shows that the note of the last case is gone.
    gfx::text({0, 0, 10, 10}, word, 14, kBlack);
    EXPECT_TRUE(gfx::cut_texts().empty()) << "nothing is noted while recording is off";
}

// --- images ---------------------------------------------------------------------------------

namespace {

// Builds a PNG in memory, filled with one colour, so the image tests need no file. The colour is
// split from 0xAARRGGBB into fractions: kGreen becomes red 0, green 1, blue 0, alpha 1.
std::vector<unsigned char> png_of(int w, int h, uint32_t color) {
    cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
    cairo_t* cr = cairo_create(s);
    cairo_set_source_rgba(cr, ((color >> 16) & 0xFF) / 255.0, ((color >> 8) & 0xFF) / 255.0,
                          (color & 0xFF) / 255.0, (color >> 24) / 255.0);
    cairo_paint(cr);
    cairo_destroy(cr);
    std::vector<unsigned char> out;
    cairo_surface_write_to_png_stream(
        s,
        [](void* closure, const unsigned char* data, unsigned int length) {
            auto* v = static_cast<std::vector<unsigned char>*>(closure);
            // cairo hands over the file in several pieces, so each one is appended to the vector
            // passed as the closure.
            v->insert(v->end(), data, data + length);
            return CAIRO_STATUS_SUCCESS;
        },
        &out);
    cairo_surface_destroy(s);
    return out;
}

}  // namespace

TEST(GfxImage, PngIsScaledIntoItsRectangleAndDecodedOnce) {
    // The image cache is shared by the whole process, so it is emptied before its entries are
    // counted.
    gfx::shutdown();
    static const std::vector<unsigned char> png = png_of(4, 4, kGreen);
    Canvas c(100, 100);
    gfx::image_png(png.data(), png.size(), {10, 20, 60, 40});
    EXPECT_EQ(c.at(40, 40), kGreen);
    EXPECT_EQ(c.at(12, 22), kGreen);
    EXPECT_EQ(c.at(67, 57), kGreen);
    // Nothing spills out of the rectangle, although a scaling filter reaches past the edge.
    EXPECT_EQ(c.alpha(9, 40), 0);
    EXPECT_EQ(c.alpha(40, 19), 0);
    EXPECT_EQ(c.alpha(40, 60), 0);
    EXPECT_EQ(c.alpha(70, 40), 0);
    // The same data in a box of another size must not add an entry, so the cached image does not
    // depend on the size it is drawn at.
    gfx::image_png(png.data(), png.size(), {0, 0, 5, 5});
    EXPECT_EQ(c.at(2, 2), kGreen);
    EXPECT_EQ(gfx::cached_images(), 1u);
    gfx::shutdown();
    EXPECT_EQ(gfx::cached_images(), 0u);
}

TEST(GfxImage, BrokenOrMissingDataDrawsNothing) {
    gfx::shutdown();
    static const std::vector<unsigned char> good = png_of(4, 4, kGreen);
    // Half of the file still starts with a valid PNG signature, so decoding begins and fails
    // partway. The garbage below fails at the signature.
    static const std::vector<unsigned char> truncated(good.begin(), good.begin() + good.size() / 2);
    static const unsigned char garbage[] = "not a png at all";
    Canvas c(50, 50);
    // No data, a width of 0 and a negative height are each turned away before decoding, which is
    // why the cache is still empty after these calls.
    gfx::image_png(nullptr, 10, {0, 0, 50, 50});
    gfx::image_png(good.data(), good.size(), {0, 0, 0, 50});
    gfx::image_png(good.data(), good.size(), {0, 0, 50, -1});
    EXPECT_EQ(gfx::cached_images(), 0u) << "nothing to draw, nothing decoded";
    gfx::image_png(truncated.data(), truncated.size(), {0, 0, 50, 50});
    gfx::image_png(garbage, sizeof garbage, {0, 0, 50, 50});
    EXPECT_EQ(gfx::cached_images(), 2u) << "failures are cached too";
    // Broken data drawn a second time finds its cached failure, so the count stays at 2 and a bad
    // image is not decoded again on each pass.
    gfx::image_png(truncated.data(), truncated.size(), {0, 0, 50, 50});
    EXPECT_EQ(gfx::cached_images(), 2u);
    EXPECT_TRUE(c.blank());
    EXPECT_EQ(cairo_status(c.cr), CAIRO_STATUS_SUCCESS);
    gfx::shutdown();
}

// Han characters have a form per language (写, 值, 真, 次 differ between Chinese and Japanese),
// Hangul and the Chinese dash "——" are drawn from the face of their language: each layout takes
// the face fontconfig gives the interface language, not the Japanese one plain "Sans" falls to.
TEST_F(GfxText, HanCharactersTakeTheFaceOfTheInterfaceLanguage) {
    if (!tu::on_path("fc-match") || !tu::on_path("fc-list")) GTEST_SKIP() << "fontconfig's tools are not installed";
    const struct {
        const char* code;
        const char* fc_lang;
        const char* face;
        const char* text;  // characters whose form differs between the faces
    } kCases[] = {
        {"zh",    "zh-cn", "Noto Sans CJK SC", "\xE5\x86\x99\xE5\x80\xBC\xE7\x9C\x9F\xE6\xAC\xA1"},  // 写值真次
        {"zh_TW", "zh-tw", "Noto Sans CJK TC", "\xE5\xAF\xAB\xE5\x80\xBC\xE7\x9C\x9F\xE6\xAC\xA1"},  // 寫值真次
        {"ko",    "ko",    "Noto Sans CJK KR", "\xEB\xB6\x88\xEB\x9F\x89 \xEB\xB8\x94\xEB\xA1\x9D"},  // 불량 블록
        {"ja",    "ja",    "Noto Sans CJK JP", "\xE5\x86\x99\xE5\x80\xA4\xE7\x9C\x9F\xE6\xAC\xA1"},  // 写値真次
    };
    const std::string dashed = "\xE6\xB5\x8B\xE8\xAF\x95\xE2\x80\x94\xE2\x80\x94\xE5\xAE\x8C";  // 测试——完
    // Counts the faces actually tested. If none is installed the test reports a skip at the end
    // instead of passing without having checked anything.
    int checked = 0;
    for (const auto& c : kCases) {
        if (tu::run({"fc-list", c.face, "family"}).out.empty()) continue;  // that face is not installed here
        ++checked;
        // A font can list several family names, for instance in different languages. Index 0 asks
        // for the first one, so the answer can be compared with a single name.
        const std::string chosen = tu::run({"fc-match", "-f", "%{family[0]}", std::string("Sans:lang=") + c.fc_lang}).out;
        // The language is a setting for the whole process. The checks below use EXPECT, not
        // ASSERT, so a failure does not leave the loop before English is set again.
        i18n::set_language(c.code);
        EXPECT_EQ(gfx::font_family_at(c.text, 14, 0), c.face) << c.code;
        // Compares with fontconfig's own answer as well as with the fixed name. If both checks
        // fail with the same wanted name, the layout is off; if they disagree, this machine's
        // fontconfig prefers another face.
        EXPECT_EQ(gfx::font_family_at(c.text, 14, 0), chosen) << c.code << ": fc-match gives " << chosen;
        if (c.code[0] == 'z') {
            // The position is a byte offset: two characters of three bytes each come before the
            // first dash, so find gives 6. This is checked for the two Chinese codes, the ones
            // starting with z.
            EXPECT_EQ(gfx::font_family_at(dashed, 14, dashed.find("\xE2\x80\x94")), c.face) << c.code << ": the dash";
        }
    }
    i18n::set_language("en");
    if (checked == 0) GTEST_SKIP() << "no Noto Sans CJK face is installed (fonts-noto-cjk)";
}
