#include "gfx.h"

#include <pango/pangocairo.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <unordered_map>

#include "i18n.h"

namespace gfx {

namespace {

cairo_t* g_cr = nullptr;
PangoContext* g_measure = nullptr;
int g_depth = 0;  // pushes on g_cr not yet popped
std::unordered_map<uint64_t, PangoFontDescription*> g_fonts;
std::unordered_map<const unsigned char*, cairo_surface_t*> g_images;
// Widths measured without a drawing context: the live view asks for the same few dozen
// characters every frame, and each answer would otherwise cost a full text layout.
std::unordered_map<std::string, float> g_widths;
constexpr size_t kWidthsMax = 4096;
// The interface language the measuring context and the width cache were set up for.
std::string g_text_lang;
bool g_record_cuts = false;
bool g_record_drawn = false;
std::vector<std::string> g_drawn;
std::vector<CutText> g_cuts;
// Hinting rounds extents to whole pixels: a text that fits may seem a pixel higher than its box.
constexpr float kHeightSlack = 1;

constexpr double kPi = 3.14159265358979323846;

// Colours are 0xAARRGGBB with straight alpha: 0x80FF0000 gives red 1.0 and alpha 128/255, about
// 0.5.
void set_color(uint32_t c) {
    cairo_set_source_rgba(g_cr, ((c >> 16) & 0xFF) / 255.0, ((c >> 8) & 0xFF) / 255.0,
                          (c & 0xFF) / 255.0, (c >> 24) / 255.0);
}

void add_stop(cairo_pattern_t* p, double offset, uint32_t c) {
    cairo_pattern_add_color_stop_rgba(p, offset, ((c >> 16) & 0xFF) / 255.0,
                                      ((c >> 8) & 0xFF) / 255.0, (c & 0xFF) / 255.0,
                                      (c >> 24) / 255.0);
}

void round_rect_path(const Rect& r, float radius) {
    // The radius is limited to half the shorter side, so the corner arcs cannot overlap: a 40 by
    // 10 box with radius 8 gets radius 5 and becomes a pill.
    double rad = std::min({static_cast<double>(radius), r.w / 2.0, r.h / 2.0});
    cairo_new_path(g_cr);
    // Written as a negation so that a radius that is not a number also gives plain corners, as do
    // zero and negative ones.
    if (!(rad > 0)) {
        cairo_rectangle(g_cr, r.x, r.y, r.w, r.h);
        return;
    }
    cairo_new_sub_path(g_cr);
    // Four quarter arcs, clockwise from the top right corner. Cairo joins each arc to the end of
    // the previous one with a straight line, which supplies the sides.
    cairo_arc(g_cr, r.x + r.w - rad, r.y + rad, rad, -kPi / 2, 0);
    cairo_arc(g_cr, r.x + r.w - rad, r.y + r.h - rad, rad, 0, kPi / 2);
    cairo_arc(g_cr, r.x + rad, r.y + r.h - rad, rad, kPi / 2, kPi);
    cairo_arc(g_cr, r.x + rad, r.y + rad, rad, kPi, 3 * kPi / 2);
    cairo_close_path(g_cr);
}

// Fills the current path with a vertical gradient and leaves no pattern behind.
void fill_vgrad(double y0, double y1, uint32_t top, uint32_t bottom) {
    cairo_pattern_t* p = cairo_pattern_create_linear(0, y0, 0, y1);
    add_stop(p, 0, top);
    add_stop(p, 1, bottom);
    // The context takes its own reference to the pattern, so destroying ours after the fill is
    // correct.
    cairo_set_source(g_cr, p);
    cairo_fill(g_cr);
    cairo_pattern_destroy(p);
}

// Turns clock-style degrees into Cairo's radians: 0 is straight up (-pi/2) and 90 points right
// (0). Since y grows downward, increasing angles run clockwise.
double rad_of(float deg) { return (deg - 90.0) * kPi / 180.0; }

void circle_path(float cx, float cy, float r) {
    cairo_new_path(g_cr);
    cairo_arc(g_cr, cx, cy, r, 0, 2 * kPi);
    cairo_close_path(g_cr);
}

// Sizes that Pango cannot take (not positive, not finite, absurdly large) lay out nothing.
bool usable_size(float size) { return size > 0 && size < 1e6f; }

// Chinese, Japanese and Korean take every character from their own face: its Latin letters,
// digits and dashes belong with its Han and Hangul forms ("——" drawn from a Latin face reads
// as "一一"). Every other language keeps the faces the interface was measured with (Latin
// letters and digits from Noto Sans, Arabic and Hebrew from DejaVu Sans) and finds any other
// script through the language's own fallback: for Pashto and Urdu fontconfig's first answer
// is a display face whose tall letters leave the interface's line boxes.
bool own_face_language() {
    const std::string code = i18n::effective_language();
    return code == "zh" || code == "zh_TW" || code == "ja" || code == "ko";
}

// Keyed by hundredths of the size, so 14.004 and 14.006 share one description.
PangoFontDescription* font_for(float size, bool bold) {
    const bool own = own_face_language();
    uint64_t key = (static_cast<uint64_t>(static_cast<double>(size) * 100.0) * 2 + (bold ? 1 : 0)) * 2 + (own ? 1 : 0);
    auto it = g_fonts.find(key);
    if (it != g_fonts.end()) return it->second;
    PangoFontDescription* d = pango_font_description_new();
    // "Sans" is a fontconfig alias that always resolves to an installed face.
    pango_font_description_set_family(d, own ? "Sans" : "Noto Sans,DejaVu Sans,Sans");
    pango_font_description_set_weight(d, bold ? static_cast<PangoWeight>(600) : PANGO_WEIGHT_NORMAL);
    pango_font_description_set_absolute_size(d, static_cast<double>(size) * PANGO_SCALE);
    g_fonts.emplace(key, d);
    return d;
}

// Pango's name of an interface language. Without one, fontconfig's plain "Sans" picks the
// Japanese forms of the Han characters for Chinese and Korean, and a Latin face for "——".
const char* pango_language_of(const std::string& code) {
    if (code == "zh") return "zh-cn";
    if (code == "zh_TW") return "zh-tw";
    return code.c_str();
}

// Every text takes its language and its base direction from the interface language, never
// from its first letter: a right-to-left sentence that begins with a number or a path is still
// a right-to-left sentence.
void apply_text_locale(PangoContext* c) {
    const std::string code = i18n::effective_language();
    pango_context_set_language(c, pango_language_from_string(pango_language_of(code)));
    pango_context_set_base_dir(c, i18n::rtl() ? PANGO_DIRECTION_RTL : PANGO_DIRECTION_LTR);
}

// Brings the measuring context to the interface language; widths measured in another
// language are forgotten, because the fonts chosen differ.
void sync_measure() {
    if (!g_measure) return;
    const std::string code = i18n::effective_language();
    if (code == g_text_lang) return;
    g_text_lang = code;
    apply_text_locale(g_measure);
    g_widths.clear();
}

// A layout on the current context when there is one, otherwise on the measuring context
// (always so when `measure` is set). Null when neither exists.
PangoLayout* new_layout(bool measure = false) {
    PangoLayout* l = nullptr;
    if (g_cr && !measure) {
        l = pango_cairo_create_layout(g_cr);
        if (!l) return nullptr;
        apply_text_locale(pango_layout_get_context(l));
        pango_layout_context_changed(l);
    } else if (g_measure) {
        sync_measure();
        l = pango_layout_new(g_measure);
        if (!l) return nullptr;
    } else {
        return nullptr;
    }
    pango_layout_set_auto_dir(l, FALSE);
    return l;
}

// The single-line layout of `text` and `gfx::text_width`: drawn on the current context when
// there is one, otherwise on the measuring context. Null when neither exists.
PangoLayout* line_layout(std::string_view s, float size, bool bold) {
    PangoLayout* l = new_layout();
    if (!l) return nullptr;
    pango_layout_set_font_description(l, font_for(size, bold));
    pango_layout_set_text(l, s.data(), static_cast<int>(s.size()));
    pango_layout_set_single_paragraph_mode(l, TRUE);
    pango_layout_set_wrap(l, PANGO_WRAP_CHAR);
    pango_layout_set_width(l, -1);
    return l;
}

// Shared by text_wrapped and wrapped_height, so that drawing and measuring use the same wrapping
// rules. Lines break between words, and inside a word when it is wider than the line.
void setup_wrapped(PangoLayout* l, std::string_view s, float size, float width) {
    pango_layout_set_font_description(l, font_for(size, false));
    pango_layout_set_wrap(l, PANGO_WRAP_WORD_CHAR);
    pango_layout_set_width(l, static_cast<int>(width * PANGO_SCALE));
    pango_layout_set_text(l, s.data(), static_cast<int>(s.size()));
}

// Read position in PNG bytes held by the caller; it is needed only while the image is being
// decoded.
struct PngCursor {
    const unsigned char* data;
    size_t left;
};

// Cairo calls this repeatedly for the next piece. A request for more than is left fails as a whole
// without copying, so truncated data ends in an error surface.
cairo_status_t read_png(void* closure, unsigned char* out, unsigned int length) {
    auto* c = static_cast<PngCursor*>(closure);
    if (c->left < length) return CAIRO_STATUS_READ_ERROR;
    memcpy(out, c->data, length);
    c->data += length;
    c->left -= length;
    return CAIRO_STATUS_SUCCESS;
}

}  // namespace

// --- life cycle ---------------------------------------------------------------------------

bool init(void*) {
    if (g_measure) return true;
    // The default font map belongs to Pango and is not released here.
    PangoFontMap* map = pango_cairo_font_map_get_default();
    if (!map) return false;
    g_measure = pango_font_map_create_context(map);
    return g_measure != nullptr;
}

// The depth counts saves on one context, so it starts again at zero for the next. Passing null
// ends drawing and sends text_width back to the measuring context and its cache.
void set_context(cairo_t* cr) {
    g_cr = cr;
    g_depth = 0;
}

void shutdown() {
    for (auto& [key, desc] : g_fonts) pango_font_description_free(desc);
    g_fonts.clear();
    for (auto& [data, surface] : g_images) cairo_surface_destroy(surface);
    g_images.clear();
    g_widths.clear();
    if (g_measure) g_object_unref(g_measure);
    g_measure = nullptr;
    g_text_lang.clear();
    set_context(nullptr);
}

size_t cached_fonts() { return g_fonts.size(); }
size_t cached_images() { return g_images.size(); }

// --- shapes -------------------------------------------------------------------------------

void clear(uint32_t color) {
    if (!g_cr) return;
    cairo_save(g_cr);
    // Replaces pixels instead of blending, so clearing with a transparent colour really erases.
    // The restore below brings back the previous operator.
    cairo_set_operator(g_cr, CAIRO_OPERATOR_SOURCE);
    set_color(color);
    cairo_paint(g_cr);
    cairo_restore(g_cr);
}

void fill_rect(const Rect& r, uint32_t color) {
    if (!g_cr) return;
    cairo_new_path(g_cr);
    cairo_rectangle(g_cr, r.x, r.y, r.w, r.h);
    set_color(color);
    cairo_fill(g_cr);
}

void fill_round_rect(const Rect& r, float radius, uint32_t color) {
    if (!g_cr) return;
    round_rect_path(r, radius);
    set_color(color);
    cairo_fill(g_cr);
}

void stroke_round_rect(const Rect& r, float radius, uint32_t color, float width) {
    if (!g_cr) return;
    // A stroke lies half on each side of its path, so the path is inset by half the width to keep
    // the line inside r. With x 10, w 100 and width 2 the path runs from 11 to 109 and the ink
    // from 10 to 110.
    round_rect_path({r.x + width / 2, r.y + width / 2, r.w - width, r.h - width}, radius);
    set_color(color);
    cairo_set_line_width(g_cr, width);
    cairo_stroke(g_cr);
}

void fill_rect_vgrad(const Rect& r, uint32_t top, uint32_t bottom) {
    if (!g_cr) return;
    cairo_new_path(g_cr);
    cairo_rectangle(g_cr, r.x, r.y, r.w, r.h);
    fill_vgrad(r.y, r.y + r.h, top, bottom);
}

void fill_round_rect_vgrad(const Rect& r, uint32_t top, uint32_t bottom, float radius) {
    if (!g_cr) return;
    round_rect_path(r, radius);
    fill_vgrad(r.y, r.y + r.h, top, bottom);
}

// Both arrays hold count entries. Stops are fractions of the width, 0 at the left edge and 1 at
// the right.
void fill_round_rect_hstops(const Rect& r, float radius, const uint32_t* colors, const float* stops,
                            int count) {
    if (!g_cr || count <= 0 || !colors || !stops) return;
    round_rect_path(r, radius);
    cairo_pattern_t* p = cairo_pattern_create_linear(r.x, 0, r.x + r.w, 0);
    for (int i = 0; i < count; ++i) add_stop(p, stops[i], colors[i]);
    cairo_set_source(g_cr, p);
    cairo_fill(g_cr);
    cairo_pattern_destroy(p);
}

void fill_circle(float cx, float cy, float r, uint32_t color) {
    // The negated test also rejects a radius that is not a number.
    if (!g_cr || !(r > 0)) return;
    circle_path(cx, cy, r);
    set_color(color);
    cairo_fill(g_cr);
}

// The line is centred on the radius, unlike stroke_round_rect: r 10 with width 4 covers 8 to 12
// from the centre.
void stroke_circle(float cx, float cy, float r, uint32_t color, float width) {
    if (!g_cr || !(r > 0)) return;
    circle_path(cx, cy, r);
    set_color(color);
    cairo_set_line_width(g_cr, width);
    cairo_stroke(g_cr);
}

void fill_circle_vgrad(float cx, float cy, float r, uint32_t top, uint32_t bottom) {
    if (!g_cr || !(r > 0)) return;
    circle_path(cx, cy, r);
    fill_vgrad(cy - r, cy + r, top, bottom);
}

void fill_ring_vgrad(float cx, float cy, float r_inner, float r_outer, uint32_t top,
                     uint32_t bottom) {
    if (!g_cr || !(r_inner < r_outer)) return;
    cairo_new_path(g_cr);
    cairo_arc(g_cr, cx, cy, r_outer, 0, 2 * kPi);
    cairo_close_path(g_cr);
    // Starts the inner circle as a separate piece, without a line joining it to the outer one.
    cairo_new_sub_path(g_cr);
    cairo_arc_negative(g_cr, cx, cy, r_inner, 2 * kPi, 0);
    cairo_close_path(g_cr);
    // Under the even-odd rule the area inside both circles counts as outside, which leaves the
    // hole. The rule is set back below because this function does not save the context.
    cairo_set_fill_rule(g_cr, CAIRO_FILL_RULE_EVEN_ODD);
    fill_vgrad(cy - r_outer, cy + r_outer, top, bottom);
    cairo_set_fill_rule(g_cr, CAIRO_FILL_RULE_WINDING);
}

void fill_ellipse_radial(float cx, float cy, float rx, float ry, uint32_t inner, uint32_t outer) {
    if (!g_cr || !(rx > 0) || !(ry > 0)) return;
    cairo_save(g_cr);
    cairo_translate(g_cr, cx, cy);
    // Both the unit circle and the gradient are defined in the stretched space, so the colours
    // follow the ellipse: inner at the centre, outer all along the rim.
    cairo_scale(g_cr, rx, ry);
    cairo_new_path(g_cr);
    cairo_arc(g_cr, 0, 0, 1, 0, 2 * kPi);
    cairo_pattern_t* p = cairo_pattern_create_radial(0, 0, 0, 0, 0, 1);
    add_stop(p, 0, inner);
    add_stop(p, 1, outer);
    cairo_set_source(g_cr, p);
    cairo_fill(g_cr);
    cairo_pattern_destroy(p);
    cairo_restore(g_cr);
}

void fill_triangle(float x1, float y1, float x2, float y2, float x3, float y3, uint32_t color) {
    if (!g_cr) return;
    cairo_new_path(g_cr);
    cairo_move_to(g_cr, x1, y1);
    cairo_line_to(g_cr, x2, y2);
    cairo_line_to(g_cr, x3, y3);
    cairo_close_path(g_cr);
    set_color(color);
    cairo_fill(g_cr);
}

// points holds x and y in turn, so 2 * count floats are read. Fewer than three points enclose no
// area and draw nothing.
void fill_polygon(const float* points, int count, uint32_t color) {
    if (!g_cr || !points || count <= 2) return;
    cairo_new_path(g_cr);
    cairo_move_to(g_cr, points[0], points[1]);
    for (int i = 1; i < count; ++i) cairo_line_to(g_cr, points[2 * i], points[2 * i + 1]);
    cairo_close_path(g_cr);
    cairo_set_fill_rule(g_cr, CAIRO_FILL_RULE_WINDING);
    set_color(color);
    cairo_fill(g_cr);
}

void line(float x1, float y1, float x2, float y2, uint32_t color, float width) {
    if (!g_cr) return;
    cairo_new_path(g_cr);
    cairo_move_to(g_cr, x1, y1);
    cairo_line_to(g_cr, x2, y2);
    // Round caps reach half the width beyond both end points.
    cairo_set_line_cap(g_cr, CAIRO_LINE_CAP_ROUND);
    cairo_set_line_width(g_cr, width);
    set_color(color);
    cairo_stroke(g_cr);
}

void polyline(const float* points, int count, uint32_t color, float width) {
    if (!g_cr || !points || count <= 1) return;
    cairo_new_path(g_cr);
    cairo_move_to(g_cr, points[0], points[1]);
    for (int i = 1; i < count; ++i) cairo_line_to(g_cr, points[2 * i], points[2 * i + 1]);
    cairo_set_line_cap(g_cr, CAIRO_LINE_CAP_ROUND);
    cairo_set_line_join(g_cr, CAIRO_LINE_JOIN_ROUND);
    cairo_set_line_width(g_cr, width);
    set_color(color);
    cairo_stroke(g_cr);
}

// Fills the area between a curve and the horizontal line at base_y. The outline drops to the base
// at both ends, so the points should run along x in order.
void fill_under(const float* points, int count, float base_y, uint32_t top, uint32_t bottom) {
    if (!g_cr || !points || count <= 1) return;
    // Finds the highest point of the curve, as y grows downward. With base_y 100 and points at 40
    // and 70 the gradient starts at 40 and ends at 100.
    float min_y = base_y;
    for (int i = 0; i < count; ++i) min_y = std::min(min_y, points[2 * i + 1]);
    cairo_new_path(g_cr);
    cairo_move_to(g_cr, points[0], base_y);
    for (int i = 0; i < count; ++i) cairo_line_to(g_cr, points[2 * i], points[2 * i + 1]);
    cairo_line_to(g_cr, points[2 * (count - 1)], base_y);
    cairo_close_path(g_cr);
    fill_vgrad(min_y, base_y, top, bottom);
}

void stroke_arc(float cx, float cy, float r, float from_deg, float to_deg, uint32_t color,
                float width) {
    if (!g_cr || !(r > 0) || !(to_deg - from_deg > 0)) return;
    cairo_new_path(g_cr);
    // A full turn or more becomes one closed circle, without ends that would need caps.
    if (to_deg - from_deg >= 360) {
        cairo_arc(g_cr, cx, cy, r, 0, 2 * kPi);
        cairo_close_path(g_cr);
    } else {
        cairo_set_line_cap(g_cr, CAIRO_LINE_CAP_ROUND);
        cairo_arc(g_cr, cx, cy, r, rad_of(from_deg), rad_of(to_deg));
    }
    cairo_set_line_width(g_cr, width);
    set_color(color);
    cairo_stroke(g_cr);
}

void fill_arc_band(float cx, float cy, float r_inner, float r_outer, float from_deg, float to_deg,
                   uint32_t color) {
    if (!g_cr || !(r_inner < r_outer) || !(from_deg < to_deg)) return;
    cairo_new_path(g_cr);
    cairo_arc(g_cr, cx, cy, r_outer, rad_of(from_deg), rad_of(to_deg));
    // Runs back along the inner radius from the end angle to the start, so the straight joins form
    // the two radial edges of the band.
    cairo_arc_negative(g_cr, cx, cy, r_inner, rad_of(to_deg), rad_of(from_deg));
    cairo_close_path(g_cr);
    set_color(color);
    cairo_fill(g_cr);
}

// --- clipping and transforms --------------------------------------------------------------

void push_clip(const Rect& r) {
    if (!g_cr) return;
    // The save must come before the clip, since restoring is how pop_clip widens the area again.
    cairo_save(g_cr);
    ++g_depth;
    cairo_new_path(g_cr);
    cairo_rectangle(g_cr, r.x, r.y, r.w, r.h);
    cairo_clip(g_cr);
}

void pop_clip() {
    // Without this check a surplus pop would restore more than was saved, which puts a Cairo
    // context into a lasting error state.
    if (!g_cr || g_depth == 0) return;
    --g_depth;
    cairo_restore(g_cr);
}

void push_translate(float dx, float dy, float scale) {
    if (!g_cr) return;
    cairo_save(g_cr);
    ++g_depth;
    // Moving before scaling keeps the offset itself unscaled: with dx 5 and scale 2, x 10 lands at
    // 5 + 2 * 10 = 25.
    cairo_translate(g_cr, dx, dy);
    cairo_scale(g_cr, scale, scale);
}

// Both kinds of push share one stack, so they must be popped in the reverse order of pushing.
void pop_translate() { pop_clip(); }

int push_depth() { return g_depth; }

// --- text ---------------------------------------------------------------------------------

void text(const Rect& r, std::string_view s, float size, uint32_t color, Align align, bool bold,
          bool vcenter) {
    if (!g_cr || s.empty() || !usable_size(size)) return;
    PangoLayout* l = line_layout(s, size, bold);
    if (!l) return;
    int tw = 0, th = 0;
    pango_layout_get_pixel_size(l, &tw, &th);
    double x = r.x;
    if (align == Align::Center) x = r.x + (r.w - tw) / 2.0;
    if (align == Align::Right) x = r.x + r.w - tw;
    double y = vcenter ? r.y + (r.h - th) / 2.0 : r.y;
    if (g_record_drawn) g_drawn.emplace_back(s);
    if (g_record_cuts) {
        // A line's logical height includes the font's line gap, which a box may well cut; what
        // must stay inside is the ink.
        PangoRectangle ink;
        pango_layout_get_pixel_extents(l, &ink, nullptr);
        const double top = std::min<double>(r.y, y + ink.y);
        const double bottom = std::max<double>(r.y + r.h, y + ink.y + ink.height);
        if (tw > r.w)
            g_cuts.push_back({std::string(s), size, bold, false, static_cast<float>(tw), r.w});
        else if (ink.height > 0 && bottom - top > r.h + kHeightSlack)
            g_cuts.push_back({std::string(s), size, bold, true, static_cast<float>(bottom - top), r.h});
    }
    cairo_save(g_cr);
    cairo_new_path(g_cr);
    cairo_rectangle(g_cr, r.x, r.y, r.w, r.h);
    cairo_clip(g_cr);
    set_color(color);
    cairo_move_to(g_cr, x, y);
    pango_cairo_show_layout(g_cr, l);
    cairo_restore(g_cr);
    g_object_unref(l);
}

float text_width(std::string_view s, float size, bool bold) {
    if (s.empty() || !usable_size(size)) return 0;
    std::string key;
    if (!g_cr) {
        sync_measure();
        key.assign(reinterpret_cast<const char*>(&size), sizeof size);
        key += bold ? '1' : '0';
        key += s;
        if (auto it = g_widths.find(key); it != g_widths.end()) return it->second;
    }
    PangoLayout* l = line_layout(s, size, bold);
    if (!l) return 0;
    int tw = 0, th = 0;
    pango_layout_get_pixel_size(l, &tw, &th);
    g_object_unref(l);
    if (!g_cr) {
        if (g_widths.size() >= kWidthsMax) g_widths.clear();
        g_widths.emplace(std::move(key), static_cast<float>(tw));
    }
    return static_cast<float>(tw);
}

float text_wrapped(const Rect& r, std::string_view s, float size, uint32_t color, Align align) {
    if (!g_cr || s.empty() || !usable_size(size)) return 0;
    PangoLayout* l = new_layout();
    if (!l) return 0;
    setup_wrapped(l, s, size, r.w);
    // A paragraph starts at the right in a right-to-left language.
    const bool flip = i18n::rtl();
    pango_layout_set_alignment(l, align == Align::Center ? PANGO_ALIGN_CENTER
                                  : (align == Align::Right) != flip ? PANGO_ALIGN_RIGHT
                                                                    : PANGO_ALIGN_LEFT);
    int tw = 0, th = 0;
    pango_layout_get_pixel_size(l, &tw, &th);
    if (g_record_drawn) g_drawn.emplace_back(s);
    if (g_record_cuts && th > r.h + kHeightSlack)
        g_cuts.push_back({std::string(s), size, false, true, static_cast<float>(th), r.h});
    cairo_save(g_cr);
    cairo_new_path(g_cr);
    cairo_rectangle(g_cr, r.x, r.y, r.w, r.h);
    cairo_clip(g_cr);
    set_color(color);
    cairo_move_to(g_cr, r.x, r.y);
    pango_cairo_show_layout(g_cr, l);
    cairo_restore(g_cr);
    g_object_unref(l);
    return static_cast<float>(th);
}

float wrapped_height(std::string_view s, float size, float width) {
    if (!g_measure || s.empty() || !usable_size(size)) return 0;
    PangoLayout* l = new_layout(true);
    if (!l) return 0;
    setup_wrapped(l, s, size, width);
    int tw = 0, th = 0;
    pango_layout_get_pixel_size(l, &tw, &th);
    g_object_unref(l);
    return static_cast<float>(th);
}

// Returns a count of bytes, not characters, for the longest prefix that fits. It starts with the
// whole text and drops one character per round, measuring each time, so a long text in a narrow
// space costs many layouts.
size_t fit_chars(std::string_view s, float size, float max_width) {
    size_t n = s.size();
    if (n == 0) return 0;
    for (;;) {
        if (text_width(s.substr(0, n), size, false) <= max_width) return n;
        if (n == 1) return 0;
        // s[n] is now the first byte left out. For "a" followed by a two-byte character, n goes
        // from 3 to 2, finds a continuation byte and steps to 1, which removes the character
        // whole.
        --n;
        // Never cut a multi-byte character: step back over its continuation bytes.
        while (n > 0 && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80) --n;
        if (n == 0) return 0;
    }
}

// --- diagnostics --------------------------------------------------------------------------

void record_cut_texts(bool on) {
    // The list is emptied on switching off as well as on, so cut_texts must be read before
    // recording ends.
    g_record_cuts = on;
    g_cuts.clear();
}

std::vector<CutText> cut_texts() { return g_cuts; }

void record_drawn_texts(bool on) {
    g_record_drawn = on;
    g_drawn.clear();
}

std::vector<std::string> drawn_texts() { return g_drawn; }

float char_left(std::string_view s, float size, size_t at) {
    if (at >= s.size() || !usable_size(size)) return -1;
    PangoLayout* l = line_layout(s, size, false);
    if (!l) return -1;
    PangoRectangle pos;
    pango_layout_index_to_pos(l, static_cast<int>(at), &pos);
    g_object_unref(l);
    // A right-to-left character's box has its origin at the right and a negative width.
    const int left = pos.width < 0 ? pos.x + pos.width : pos.x;
    return static_cast<float>(left) / PANGO_SCALE;
}

std::string font_family_at(std::string_view s, float size, size_t at) {
    if (at >= s.size() || !usable_size(size)) return "";
    PangoLayout* l = line_layout(s, size, false);
    if (!l) return "";
    std::string family;
    PangoLayoutIter* it = pango_layout_get_iter(l);
    do {
        PangoLayoutRun* run = pango_layout_iter_get_run_readonly(it);
        if (!run) continue;
        const PangoItem* item = run->item;
        if (static_cast<int>(at) < item->offset || static_cast<int>(at) >= item->offset + item->length) continue;
        if (PangoFontDescription* d = item->analysis.font ? pango_font_describe(item->analysis.font) : nullptr) {
            if (const char* f = pango_font_description_get_family(d)) family = f;
            pango_font_description_free(d);
        }
        break;
    } while (pango_layout_iter_next_run(it));
    pango_layout_iter_free(it);
    g_object_unref(l);
    return family;
}

// --- images -------------------------------------------------------------------------------

void image_png(const unsigned char* data, size_t length, const Rect& r) {
    if (!g_cr || !data || !(r.w > 0) || !(r.h > 0)) return;
    cairo_surface_t* img;
    // length matters only on the first call for an address; later calls reuse the decoded surface.
    auto it = g_images.find(data);
    if (it != g_images.end()) {
        img = it->second;
    } else {
        PngCursor cursor{data, length};
        // Kept even when it failed, so a broken PNG is not decoded again every frame.
        img = cairo_image_surface_create_from_png_stream(read_png, &cursor);
        g_images.emplace(data, img);
    }
    // Cairo reports a failed decode through an error surface rather than null, so the status has
    // to be asked before the size is used.
    if (cairo_surface_status(img) != CAIRO_STATUS_SUCCESS) return;
    int iw = cairo_image_surface_get_width(img), ih = cairo_image_surface_get_height(img);
    if (iw <= 0 || ih <= 0) return;
    cairo_save(g_cr);
    cairo_translate(g_cr, r.x, r.y);
    // Makes one image pixel the unit of drawing: 200 pixels across a 50 wide box gives a factor of
    // 0.25. The two axes scale separately, so the picture is stretched if the proportions differ.
    cairo_scale(g_cr, static_cast<double>(r.w) / iw, static_cast<double>(r.h) / ih);
    cairo_set_source_surface(g_cr, img, 0, 0);
    cairo_pattern_set_filter(cairo_get_source(g_cr), CAIRO_FILTER_GOOD);
    // Scaling filters sample past the image's edge: padding keeps the border pixels from fading
    // toward transparent, and the clip keeps the picture from spilling out of its rectangle.
    cairo_pattern_set_extend(cairo_get_source(g_cr), CAIRO_EXTEND_PAD);
    cairo_new_path(g_cr);
    // Given in image pixels because the scale is already active; on the target it covers exactly
    // r.
    cairo_rectangle(g_cr, 0, 0, iw, ih);
    cairo_clip(g_cr);
    cairo_paint(g_cr);
    cairo_restore(g_cr);
}

}  // namespace gfx
