// The thin drawing layer every screen element is painted through: shapes, gradients, clipping and
// transforms on cairo, text layout and measuring with Pango. It owns no surface; the window (or a
// console command) hands it a cairo context for one pass and takes it away again, and between
// passes drawing is a no-op while measuring keeps working. Single-threaded: UI thread only.
#pragma once

#include <cairo.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace gfx {

// Logical user-interface units; the surface's device scale turns them into pixels.
struct Rect {
    float x = 0, y = 0, w = 0, h = 0;
};

enum class Align { Left = 0, Center = 1, Right = 2 };

// Colours are 0xAARRGGBB with straight alpha; an alpha of 0 draws nothing visible.

// --- life cycle ---------------------------------------------------------------------------

// Creates the measuring context from Pango's default cairo font map; false when there is none.
// The argument plays no part.
bool init(void* unused = nullptr);
// Makes cr the current drawing context; null clears it (every drawing call is then a no-op).
void set_context(cairo_t* cr);
// Frees the font and image caches and the measuring context, and clears the current context.
void shutdown();

// --- shapes -------------------------------------------------------------------------------

void clear(uint32_t color);  // replaces every pixel of the surface, no blending
void fill_rect(const Rect& r, uint32_t color);
// radius is clamped to half the smaller side (a stadium); 0 or less gives a sharp rectangle.
void fill_round_rect(const Rect& r, float radius, uint32_t color);
// The line lies wholly inside r: the path is r inset by width / 2 on every side.
void stroke_round_rect(const Rect& r, float radius, uint32_t color, float width);
void fill_rect_vgrad(const Rect& r, uint32_t top, uint32_t bottom);
void fill_round_rect_vgrad(const Rect& r, uint32_t top, uint32_t bottom, float radius);
// Horizontal gradient across r with count stops (offset stops[i] in [0, 1], colour colors[i]).
void fill_round_rect_hstops(const Rect& r, float radius, const uint32_t* colors, const float* stops,
                            int count);
void fill_circle(float cx, float cy, float r, uint32_t color);
void stroke_circle(float cx, float cy, float r, uint32_t color, float width);
void fill_circle_vgrad(float cx, float cy, float r, uint32_t top, uint32_t bottom);
void fill_ring_vgrad(float cx, float cy, float r_inner, float r_outer, uint32_t top,
                     uint32_t bottom);
// An elliptical glow: radial gradient from inner at the centre to outer at the rim.
void fill_ellipse_radial(float cx, float cy, float rx, float ry, uint32_t inner, uint32_t outer);
void fill_triangle(float x1, float y1, float x2, float y2, float x3, float y3, uint32_t color);
// points holds count (x, y) pairs as consecutive floats.
void fill_polygon(const float* points, int count, uint32_t color);
void line(float x1, float y1, float x2, float y2, uint32_t color, float width);
void polyline(const float* points, int count, uint32_t color, float width);
// The area between the curve and base_y, gradient from top (highest point) to bottom (base_y).
void fill_under(const float* points, int count, float base_y, uint32_t top, uint32_t bottom);
// Angles in degrees, 0 at twelve o'clock, growing clockwise.
void stroke_arc(float cx, float cy, float r, float from_deg, float to_deg, uint32_t color,
                float width);
void fill_arc_band(float cx, float cy, float r_inner, float r_outer, float from_deg, float to_deg,
                   uint32_t color);

// --- clipping and transforms --------------------------------------------------------------

// Both push onto cairo's save stack: pops must mirror pushes in reverse order. A pop without a
// matching push is ignored, because an unbalanced cairo restore would break the context for good.
void push_clip(const Rect& r);
void pop_clip();
void push_translate(float dx, float dy, float scale);
void pop_translate();
// Pushes not yet popped on the current context; 0 after every balanced pass.
int push_depth();

// --- text (sizes are heights in logical units, not points) --------------------------------
// Every layout takes its language (for the font forms) and its base direction from the
// interface language (i18n), never from the text's first letter.

// One line placed in r and clipped to it; a line break does not start a new line.
void text(const Rect& r, std::string_view text, float size, uint32_t color,
          Align align = Align::Left, bool bold = false, bool vcenter = false);
// Wrapped to r.w (words, then characters), drawn from r's top-left corner, clipped to r.
// Returns the laid-out height; 0 without a context. Left and Right are the paragraph's start and
// end, so they swap in a right-to-left language; text() places its line exactly as asked.
float text_wrapped(const Rect& r, std::string_view text, float size, uint32_t color,
                   Align align = Align::Left);
// Measured without a surface, so a dialog can size itself before any drawing.
float wrapped_height(std::string_view text, float size, float width);
float text_width(std::string_view text, float size, bool bold = false);
// Bytes of the longest prefix, ending on a UTF-8 character boundary, that fits max_width.
size_t fit_chars(std::string_view text, float size, float max_width);

// --- images -------------------------------------------------------------------------------

// Draws a PNG held in memory, scaled to r. Decoded once and cached by the data address, so the
// block must live for the whole run (embedded data). A PNG that does not decode draws nothing.
void image_png(const unsigned char* data, size_t length, const Rect& r);

// --- diagnostics and tests ----------------------------------------------------------------

// A text drawn into a box too small for it, so that its clip cut it off.
struct CutText {
    std::string text;
    float size = 0;
    bool bold = false;
    bool vertical = false;  // too high rather than too wide; a wrapped text is only ever too high
    float needed = 0;       // laid-out width; height of a wrapped text, of a line's ink and box
    float room = 0;         // the box's
};
// While on, text() notes every line wider than its box or whose ink pokes out above or below it,
// and text_wrapped() every text higher than its box. Each call empties the record; off, it costs nothing.
void record_cut_texts(bool on);
std::vector<CutText> cut_texts();
// While on, every text drawn (one line or wrapped) is noted, in drawing order; each call empties
// the record. A picture made for people to read is checked against it.
void record_drawn_texts(bool on);
std::vector<std::string> drawn_texts();


// Where the character at byte `at` of a single-line text lies on screen: the left edge of its
// box from the line's left, in logical units; -1 when `at` is not inside the text.
float char_left(std::string_view text, float size, size_t at);
// The family of the face Pango drew the character at byte `at` with ("" if none).
std::string font_family_at(std::string_view text, float size, size_t at);

size_t cached_fonts();
size_t cached_images();

}  // namespace gfx
