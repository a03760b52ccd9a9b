// The few controls every screen is assembled from, and the dialogs the overlay draws itself.
// A control decides its hover state, records its hit rectangle and then paints, in one call.
//
// [SECTION] controls
// [SECTION] text runs
// [SECTION] message box, path entry, language list

#include <algorithm>
#include <cmath>

#include "i18n.h"
#include "theme.h"
#include "ui_private.h"

namespace ui {

namespace {

// The palette is fetched on each call and not kept, so a control paints with whatever
// theme::colors() returns at that moment.
const theme::Palette& P() { return theme::colors(); }

}  // namespace

// [SECTION] controls

bool hovered(int action, int arg) { return g_hover_id == action && g_hover_arg == arg; }

// The caller picks the list that receives the hit: dialogs here pass g_hits_over. A disabled
// button records no hit and never looks hot, but is still painted. If primary and danger are both
// set, the primary colours win.
void button(std::vector<Hit>& hits, const gfx::Rect& r, int action, int arg, const std::string& label,
            bool primary, bool danger, bool enabled) {
    const bool hot = enabled && hovered(action, arg);
    if (enabled) hits.push_back({r, action, arg});
    if (primary || danger) {
        // Gradient buttons use fixed colours instead of the palette. Hover mixes 15% white into
        // both ends, and a disabled button fades both to 40% alpha.
        uint32_t top = theme::fixed(primary ? theme::kPrimaryTop : theme::kDangerTop);
        uint32_t bottom = theme::fixed(primary ? theme::kPrimaryBottom : theme::kDangerBottom);
        if (hot) {
            top = theme::mix(top, 0xFFFFFFFF, 0.15f);
            bottom = theme::mix(bottom, 0xFFFFFFFF, 0.15f);
        } else if (!enabled) {
            top = theme::with_alpha(top, 0.4f);
            bottom = theme::with_alpha(bottom, 0.4f);
        }
        const float rad = r.h / 2;
        // Painted back to front: a shadow 3 lower, the body, a gloss over the upper half, then the
        // outline. Any other order would cover a layer.
        gfx::fill_round_rect({r.x, r.y + 3, r.w, r.h}, rad, theme::with_alpha(bottom, 0.35f));
        gfx::fill_round_rect_vgrad(r, top, bottom, rad);
        gfx::fill_round_rect_vgrad({r.x + 3, r.y + 2, r.w - 6, 0.48f * r.h}, 0x40FFFFFF, 0x08FFFFFF, 0.45f * r.h);
        gfx::stroke_round_rect(r, rad, 0x40FFFFFF, 1);
        // The large label belongs to the main screen's start button; in a dialog's row of buttons
        // a gradient button's label has the size of its neighbours'.
        gfx::text(r, label, primary && r.h >= 44 ? 17 : 14, 0xFFFFFFFF, gfx::Align::Center, true, true);
        return;
    }
    gfx::fill_round_rect(r, 7, hot ? P().hover : P().button);
    gfx::stroke_round_rect(r, 7, P().border, 1);
    // Only a sign is drawn large: a short word ("OK") keeps the size of its neighbours' labels.
    const bool sign = label == "+" || label == "\xE2\x88\x92";
    // The signs are "+" and U+2212, the true minus. An ASCII hyphen does not match and would be
    // drawn at 14, not bold.
    gfx::text(r, label, sign ? 22 : 14, enabled ? P().text : P().text_dim, gfx::Align::Center, sign, true);
}

// The hit covers the text's own width, not the whole of r, so empty space beside a short link does
// not react. Centred in r.x 100 and r.w 200, a text 80 wide gets x0 = 100 + (200 - 80) / 2 = 160,
// which also places the underline.
void link_text(const gfx::Rect& r, const std::string& text, int action, int arg, gfx::Align align) {
    const bool hot = hovered(action, arg);
    const float tw = gfx::text_width(text, 12);
    const float x0 = align == gfx::Align::Center ? r.x + (r.w - tw) / 2 : r.x;
    g_hits_over.push_back({{x0, r.y, tw, r.h}, action, arg});
    gfx::text(r, text, 12, hot ? P().text_strong : theme::fixed(theme::kReadText), align, false, true);
    gfx::line(x0, r.y + r.h - 2, x0 + tw, r.y + r.h - 2, theme::with_alpha(theme::read_color(), hot ? 0.9f : 0.45f),
              1);
}

// Two translucent layers of different size and offset make a soft shadow. They must come before
// the body, which covers their middle and leaves just the rim visible.
void panel(const gfx::Rect& r) {
    const bool dark = theme::dark();
    gfx::fill_round_rect({r.x + 1, r.y + 4, r.w - 2, r.h}, 12, dark ? 0x55000000 : 0x18000000);
    gfx::fill_round_rect({r.x - 1, r.y + 1, r.w + 2, r.h + 2}, 11, dark ? 0x30000000 : 0x10000000);
    gfx::fill_round_rect_vgrad(r, P().panel_top, P().panel_bottom, 10);
    gfx::stroke_round_rect(r, 10, P().border, 1);
    gfx::line(r.x + 10, r.y + 1.5f, r.x + r.w - 10, r.y + 1.5f, P().panel_sheen, 1);
}

// Call it after shade() and before adding the dialog's own controls. Hits then stand in the list
// from back to front: backdrop, panel, close button, controls.
void dialog_frame(const gfx::Rect& r, const std::string& title, bool with_logo) {
    gfx::fill_round_rect({r.x, r.y + 6, r.w, r.h}, 14, 0x60000000);
    gfx::fill_round_rect_vgrad(r, P().panel_top, P().panel_bottom, 14);
    gfx::stroke_round_rect(r, 14, P().border, 1);
    // The panel records a hit of its own over its whole area, so a point inside the box is not
    // covered by the backdrop's hit alone.
    g_hits_over.push_back({r, kPanel, 0});
    float tx = r.x + 22;
    if (with_logo) {
        // paint_logo takes a size but no position, so the origin is moved for it. The translation
        // has to be popped before the title is drawn, or the rest of the dialog would shift too.
        gfx::push_translate(r.x + 20, r.y + 11, 1);
        paint_logo(32);
        gfx::pop_translate();
        tx += 42;
    }
    // The width is what remains up to 58 from the right edge, which leaves 14 before the close
    // button. In a box 540 wide without a logo that is 540 - 58 - 22 = 460.
    gfx::text({tx, r.y + 14, r.x + r.w - 58 - tx, 28}, title, 18, P().text_strong, gfx::Align::Left, true, true);
    const gfx::Rect c{r.x + r.w - 44, r.y + 12, 30, 30};
    gfx::fill_round_rect(c, 15, hovered(kClosePage) ? P().hover : 0x00000000);
    gfx::line(c.x + 10, c.y + 10, c.x + 20, c.y + 20, P().text, 1.8f);
    gfx::line(c.x + 20, c.y + 10, c.x + 10, c.y + 20, P().text, 1.8f);
    g_hits_over.push_back({c, kClosePage, 0});
}

// Records a hit over the whole window as well as darkening it. It belongs first in a dialog:
// called later it would paint over the box and put the backdrop's hit after the controls'.
void shade() {
    gfx::fill_rect({0, 0, g_W, g_H}, P().shade);
    g_hits_over.push_back({{0, 0, g_W, g_H}, kBackdrop, 0});
}

// All parts are fractions of s, so the icon scales as one. The bar and the dot of the mark are
// always black, and color fills just the triangle.
void warn_icon(float x, float y, float s, uint32_t color) {
    gfx::fill_triangle(x + 0.5f * s, y, x + s, y + 0.92f * s, x, y + 0.92f * s, color);
    gfx::fill_rect({x + 0.46f * s, y + 0.3f * s, 0.08f * s, 0.34f * s}, 0xFF000000);
    gfx::fill_rect({x + 0.46f * s, y + 0.72f * s, 0.08f * s, 0.08f * s}, 0xFF000000);
}

// Reflects r between left and right in a right-to-left language. With left 0 and right 600, a
// rectangle at x 20 and 100 wide moves to 600 - 20 - 100 = 480. Reflecting twice gives the first
// rectangle back.
gfx::Rect mirror(const gfx::Rect& r, float left, float right) {
    if (!i18n::rtl()) return r;
    return {left + right - r.x - r.w, r.y, r.w, r.h};
}

// The form for a point: no width is subtracted, so for a box use mirror(), or its left edge would
// land where its right edge belongs.
float mirror_x(float x, float left, float right) { return i18n::rtl() ? left + right - x : x; }

gfx::Align mirror(gfx::Align a) {
    if (!i18n::rtl() || a == gfx::Align::Center) return a;
    return a == gfx::Align::Left ? gfx::Align::Right : gfx::Align::Left;
}

// Returns the size at which text fits on one line, but never less than min_size (unless size
// itself fits). At min_size the text may still be too wide, so a caller has to be ready to cut it.
// A text 140 wide at size 14 starts from 14 * 100 / 140 = 10 for a width of 100.
float fitted_size(const std::string& text, float size, float width, float min_size) {
    const float w = gfx::text_width(text, size);
    if (w <= width) return size;
    // Widths do not scale quite linearly with hinting: step down from the estimate until it fits.
    float s = size * width / w;
    while (s > min_size && gfx::text_width(text, s) > width) s -= 0.25f;
    // The last step can pass below the limit, for example from 10.1 to 9.85 with a minimum of 10.
    // This raises it back.
    return std::max(min_size, s);
}

// Returns text unchanged when it fits, and fit_text relies on that: it compares the result with
// its input to learn whether anything was cut.
std::string ellipsized(const std::string& text, float size, float width, bool bold) {
    if (gfx::text_width(text, size, bold) <= width) return text;
    static const std::string kEllipsis = "\xE2\x80\xA6";
    size_t n = text.size();
    while (n > 0) {
        // Each round drops one whole character: n steps onto its last byte, then back over the
        // continuation bytes to the lead byte, which substr leaves out. Cutting between them would
        // leave broken UTF-8.
        --n;
        while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
        std::string cut = text.substr(0, n);
        while (!cut.empty() && cut.back() == ' ') cut.pop_back();
        if (gfx::text_width(cut + kEllipsis, size, bold) <= width) return cut + kEllipsis;
    }
    // Returned even if the ellipsis alone is wider than the field, so the result is never empty
    // for a text that was cut.
    return kEllipsis;
}

// Gives the size for wrapped lines, or 0 for "do not wrap". Zero has two causes: the text already
// fits on one line after shrinking, or no size down to the minimum makes the lines fit the height
// of r.
float wrap_size(const gfx::Rect& r, const std::string& text, float size, float min_size) {
    const float s = std::max(kMinTextSize, fitted_size(text, size, r.w, std::max(min_size, kMinTextSize)));
    if (gfx::text_width(text, s) <= r.w) return 0;
    // Lines at a legible size before anything is cut.
    for (float ws = size; ws >= std::max(min_size, kMinTextSize); ws -= 0.5f)
        if (gfx::wrapped_height(text, ws, r.w) <= r.h) return ws;
    return 0;
}

// Tries three ways in turn: one line, shrunk if needed; several lines, if may_wrap is set and the
// text is not bold; one line cut with an ellipsis. The last one also records the full text as a
// tooltip.
void fit_text(const gfx::Rect& r, const std::string& text, float size, float min_size, uint32_t color,
              gfx::Align align, bool bold, bool may_wrap) {
    // The same formula as in wrap_size. The two must stay equal, since wrap_size answers 0 on the
    // strength of this size fitting on one line.
    const float s = std::max(kMinTextSize, fitted_size(text, size, r.w, std::max(min_size, kMinTextSize)));
    if (may_wrap && !bold) {
        if (const float ws = wrap_size(r, text, size, min_size); ws > 0) {
            const float h = gfx::wrapped_height(text, ws, r.w);
            // The block of lines is centred by hand from its measured height. The extra 1 is slack
            // against rounding.
            gfx::text_wrapped({r.x, r.y + (r.h - h) / 2, r.w, h + 1}, text, ws, color, align);
            return;
        }
    }
    const std::string shown = ellipsized(text, s, r.w, bold);
    // The tip list is chosen by g_ov exactly as in draw_tooltip. If the two choices differed,
    // g_tip_shown would index the wrong list.
    if (shown != text) (g_ov == kNone ? g_tips_base : g_tips_over).push_back({r, text});
    gfx::text(r, shown, s, color, align, bold, true);
}

// Reads the lists that fit_text and icon_button fill while painting, and draws over what is there,
// so it belongs after the controls.
void draw_tooltip() {
    const std::vector<Tip>& tips = g_ov == kNone ? g_tips_base : g_tips_over;
    // Negative means no tip. The upper check is needed because the list may now be shorter than
    // when the index was set.
    if (g_tip_shown < 0 || g_tip_shown >= static_cast<int>(tips.size())) return;
    const Tip& t = tips[static_cast<size_t>(g_tip_shown)];
    if (g_mouse_x < t.rect.x || g_mouse_y < t.rect.y || g_mouse_x >= t.rect.x + t.rect.w ||
        g_mouse_y >= t.rect.y + t.rect.h)
        return;  // the screen changed under a resting pointer
    constexpr float size = 12;
    const float maxw = std::max(40.0f, g_W - 40);
    // A short text keeps its own width, while a long one is held to maxw and wraps. The height is
    // measured at maxw too, so both describe the same layout.
    const float tw = std::min(gfx::text_width(t.text, size), maxw);
    const float th = gfx::wrapped_height(t.text, size, maxw);
    const float w = tw + 20, h = th + 10;
    // The inner max keeps the upper bound from falling below 8, which std::clamp requires. In a
    // window 300 wide a tip of 320 would give -28 there; with the max it simply starts at 8.
    const float x = std::clamp(t.rect.x, 8.0f, std::max(8.0f, g_W - 8 - w));
    float y = t.rect.y + t.rect.h + 4;
    // Flips above the control when there is no room below. In a window 600 high, a control at y
    // 560 and 20 high puts a 30 high tip at 584; 614 is past 592, so y becomes 560 - 4 - 30 = 526.
    if (y + h > g_H - 8) y = t.rect.y - 4 - h;
    gfx::fill_round_rect({x, y + 2, w, h}, 6, 0x40000000);
    gfx::fill_round_rect({x, y, w, h}, 6, 0xF2161B24);
    gfx::stroke_round_rect({x, y, w, h}, 6, 0xFF3A4454, 1);
    gfx::text_wrapped({x + 10, y + 5, tw + 1, th + 1}, t.text, size, 0xFFF0F3F7, gfx::Align::Left);
}

// [SECTION] text runs

namespace {

// Hebrew, Arabic and their presentation forms: letters that join and run right to left, which
// single-character textures would show unjoined and in reverse.
bool has_rtl_letters(const std::string& text) {
    // Tests neighbouring bytes without decoding. Continuation bytes lie in 0x80..0xBF and cannot
    // be mistaken for the lead bytes sought here. Writing i + 1 < size keeps an empty text from
    // wrapping around.
    for (size_t i = 0; i + 1 < text.size(); ++i) {
        const unsigned char a = static_cast<unsigned char>(text[i]), b = static_cast<unsigned char>(text[i + 1]);
        if ((a == 0xD6 && b >= 0x90) || (a >= 0xD7 && a <= 0xDF)) return true;  // U+0590..U+07FF
        if (a == 0xE0 && b >= 0xA0 && b <= 0xA3) return true;  // U+0800..U+08FF
        // The range is wider than the scripts: the Latin ligature U+FB01 is in it too. Such a text
        // merely becomes one piece instead of single characters.
        if (a == 0xEF && b >= 0xAC && b <= 0xBB) return true;  // U+FB00..U+FEFF
    }
    return false;
}

}  // namespace

// Splits text into separately drawn characters, with each one's offset from the start of the run.
// Widths of 7, 7 and 4 give offsets 0, 7 and 14 and a total of 18. An empty text gives a run
// without glyphs.
TextRun make_run(const std::string& text, float x, float y, float h, float size, uint32_t color,
                 gfx::Align align, bool bold) {
    TextRun run;
    float total = 0;
    if (has_rtl_letters(text)) {
        // One texture for the whole run: the text layout joins the letters and orders the
        // directions; numbers inside it change rarely enough for the cache.
        total = gfx::text_width(text, size, bold);
        run.glyphs.push_back(text);
        run.offsets.push_back(0);
        run.advances.push_back(total);
    }
    // When the whole text was already pushed as one piece, i starts at the end and the loop does
    // not run. Otherwise the text would be in the run twice.
    for (size_t i = run.glyphs.empty() ? 0 : text.size(); i < text.size();) {
        const unsigned char lead = static_cast<unsigned char>(text[i]);
        // The lead byte tells the character's length: 0xE2 gives 3 bytes. A stray continuation
        // byte counts as 1, so the loop still moves on.
        size_t n = lead > 0xEF ? 4 : lead > 0xDF ? 3 : lead >= 0xC0 ? 2 : 1;
        // A character cut off at the end of the text takes just the bytes that are left, so i
        // lands on the end and not beyond it.
        n = std::min(n, text.size() - i);
        std::string c = text.substr(i, n);
        const float w = gfx::text_width(c, size, bold);
        run.glyphs.push_back(std::move(c));
        run.offsets.push_back(total);
        run.advances.push_back(w);
        total += w;
        i += n;
    }
    // The x passed in is the left edge, the centre or the right edge, depending on align, while
    // run.x is always the left edge. With x 200 and a total of 60, centred gives 170 and
    // right-aligned 140.
    run.x = align == gfx::Align::Center ? x - total / 2 : align == gfx::Align::Right ? x - total : x;
    run.y = y;
    run.h = h;
    run.size = size;
    run.color = color;
    run.bold = bold;
    return run;
}

// [SECTION] message box, path entry, language list

void draw_message() { message_box(g_msg_title, g_msg_text, g_msg_offer_folder); }

void message_box(const std::string& title, const std::string& message, bool offer_folder) {
    shade();
    // Shortened before measuring, because the box grows with its text and has no scrolling.
    const std::string text = cut_middle(message, kMaxShownChars);
    // Measured at 480 but painted 496 wide, so a small difference in measuring does not add a line
    // the height has no room for.
    const float th = gfx::wrapped_height(text, 14, 480);
    // With th 60 the box is 210 high: the text area runs from 58 to 158, where the row of buttons
    // begins.
    const float bh = th + 150;
    const gfx::Rect box{(g_W - 540) / 2, (g_H - bh) / 2, 540, bh};
    dialog_frame(box, title, false);
    gfx::text_wrapped({box.x + 22, box.y + 58, 496, bh - 110}, text, 14, P().text, gfx::Align::Left);
    button(g_hits_over, {box.x + 400, box.y + bh - 52, 118, 34}, kCloseOverlay, 0, i18n::T("btn.ok"), false, false,
           true);
    if (offer_folder)
        button(g_hits_over, {box.x + 22, box.y + bh - 52, 230, 34}, kPickFolderFromDialog, 0,
               i18n::T("drive.pick_folder"), false, false, true);
}

// Continuation bytes go first, then the lead byte, so one call removes one whole character. An
// empty string stays as it is.
void pop_utf8_char(std::string* text) {
    while (!text->empty() && (static_cast<unsigned char>(text->back()) & 0xC0) == 0x80) text->pop_back();
    if (!text->empty()) text->pop_back();
}

// Keeps the start and the end, which tell most in a path. max_chars counts characters, the
// ellipsis included, and must be at least 3 so that both sides keep something.
std::string cut_middle(const std::string& text, size_t max_chars) {
    if (text.size() <= max_chars) return text;  // bytes never fewer than characters
    std::vector<size_t> starts;                 // byte offset of each character
    for (size_t i = 0; i < text.size(); ++i)
        if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) starts.push_back(i);
    if (starts.size() <= max_chars) return text;
    // For max_chars 10 the head is 5 and the tail 4, which with the ellipsis makes 10. Cutting at
    // offsets from starts keeps characters whole.
    const size_t head = max_chars / 2, tail = max_chars - head - 1;
    return text.substr(0, starts[head]) + "\u2026" + text.substr(starts[starts.size() - tail]);
}

// Keeps the end of text and marks the cut with nothing. Bytes are dropped one at a time, so the
// cut may fall inside a character; the last loop removes what is left of it.
std::string tail_that_fits(const std::string& text, float size, float max_w) {
    // Dropping bytes from the front one measure at a time is quadratic: start from an end that
    // surely fills the field.
    std::string shown = text.size() > kMaxShownChars ? text.substr(text.size() - kMaxShownChars) : text;
    while (!shown.empty() && gfx::text_width(shown, size) > max_w) shown.erase(0, 1);
    while (!shown.empty() && (static_cast<unsigned char>(shown.front()) & 0xC0) == 0x80) shown.erase(0, 1);
    return shown;
}

namespace {

bool continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// Byte offset just after the character at i, held at the end of the text.
size_t next_char(const std::string& t, size_t i) {
    if (i >= t.size()) return t.size();
    ++i;
    while (i < t.size() && continuation(t[i])) ++i;
    return i;
}

// Byte offset of the character before i, or 0 at the start. i must not exceed the text's size,
// which path_edit_key ensures by clamping the caret first.
size_t prev_char(const std::string& t, size_t i) {
    if (i == 0) return 0;
    --i;
    while (i > 0 && continuation(t[i])) --i;
    return i;
}

// The caret may stand on either side of the anchor, so the ends are sorted here. Equal values mean
// that nothing is selected.
size_t sel_from() { return std::min(g_path_caret, g_path_anchor); }
size_t sel_to() { return std::max(g_path_caret, g_path_anchor); }

// Removes the selection; false when nothing was selected.
bool erase_selection() {
    if (g_path_caret == g_path_anchor) return false;
    // Taken before the erase. Afterwards caret and anchor both collapse to this point, so neither
    // is left beyond the shortened text.
    const size_t from = sel_from();
    g_path_text.erase(from, sel_to() - from);
    g_path_caret = g_path_anchor = from;
    return true;
}

// The anchor stays put when extending, and the span between it and the caret is the selection.
// Otherwise both move and the selection is gone.
void move_caret(size_t to, bool extend) {
    g_path_caret = to;
    if (!extend) g_path_anchor = to;
}

}  // namespace

void open_path_entry(const std::string& text, int purpose) {
    g_path_for = purpose;
    g_path_text = text;
    // Anchor at the start and caret at the end select the whole text, so the first thing typed
    // replaces it.
    g_path_anchor = 0;
    g_path_caret = text.size();
    g_path_scroll = 0;
    g_ov = kPathEntry;
    g_dirty = true;
}

// Replaces the selection with text, or inserts at the caret. An empty text still removes the
// selection.
void path_insert(const std::string& text) {
    // The caret may be stale when the text was set from elsewhere (a test, a new dialog).
    g_path_caret = std::min(g_path_caret, g_path_text.size());
    g_path_anchor = std::min(g_path_anchor, g_path_text.size());
    for (unsigned char c : text)
        if (c <= 31 || c == 0x7F) return;  // a text with a control byte is dropped whole
    // Checks the length that would result, with the selection taken out: 4090 bytes with 10
    // selected accept 15 more (4095) but not 16. It comes before the erase, so a refused text
    // leaves the selection alone.
    if (g_path_text.size() - (sel_to() - sel_from()) + text.size() >= 4096) return;
    erase_selection();
    // erase_selection has moved the caret to the start of the gap, so the new text goes in exactly
    // there.
    g_path_text.insert(g_path_caret, text);
    g_path_caret = g_path_anchor = g_path_caret + text.size();
    g_dirty = true;
}

// Returns true when the key was used here, even if it changed nothing, and false when the caller
// may handle it. Plain letters return false: text enters through path_insert.
bool path_edit_key(int code, int mods) {
    g_path_caret = std::min(g_path_caret, g_path_text.size());
    g_path_anchor = std::min(g_path_anchor, g_path_text.size());
    const bool shift = mods & kModShift, ctrl = mods & kModCtrl;
    // A reference, not a copy, so t.size() and the character steps below follow the edits made to
    // g_path_text.
    const std::string& t = g_path_text;
    if (ctrl) {
        switch (code) {
        case 'a': g_path_anchor = 0; g_path_caret = t.size(); break;
        case 'c':
        case 'x':
            // Without a selection the clipboard keeps what it had, yet the key still counts as
            // used.
            if (g_path_caret == g_path_anchor) return true;
            clipboard_set(t.substr(sel_from(), sel_to() - sel_from()));
            if (code == 'x') erase_selection();
            break;
        case 'v': {
            // One line of a pasted text: a path never holds a line break.
            std::string clip = clipboard_get();
            // Without a line break find_first_of gives npos and substr keeps the whole text.
            // Cutting here matters because path_insert refuses a text with a control byte
            // altogether.
            clip = clip.substr(0, clip.find_first_of("\r\n"));
            path_insert(clip);
            break;
        }
        default: return false;
        }
        g_dirty = true;
        return true;
    }
    switch (code) {
    case kKeyLeft:
        // Without Shift, an arrow first collapses a selection to its edge on that side: for bytes
        // 3 to 7, Left goes to 3 and Right to 7. One more press then moves by a character.
        move_caret(!shift && g_path_caret != g_path_anchor ? sel_from() : prev_char(t, g_path_caret), shift);
        break;
    case kKeyRight:
        move_caret(!shift && g_path_caret != g_path_anchor ? sel_to() : next_char(t, g_path_caret), shift);
        break;
    case kKeyHome: move_caret(0, shift); break;
    case kKeyEnd: move_caret(t.size(), shift); break;
    case kKeyBackspace:
        // A selection is deleted by itself; the character before the caret goes just when there
        // was none.
        if (!erase_selection() && g_path_caret > 0) {
            const size_t from = prev_char(t, g_path_caret);
            g_path_text.erase(from, g_path_caret - from);
            g_path_caret = g_path_anchor = from;
        }
        break;
    case kKeyDelete:
        // Deleting forwards leaves the caret where it is, and with no selection the anchor equals
        // it, so neither needs an update.
        if (!erase_selection() && g_path_caret < t.size())
            g_path_text.erase(g_path_caret, next_char(t, g_path_caret) - g_path_caret);
        break;
    default: return false;
    }
    g_dirty = true;
    return true;
}

void draw_dialog_notice() {
    if (g_dialog_stage == 0) return;
    const std::string text = i18n::T("folder.dialog_open"), offer = i18n::T("folder.type_instead");
    // The offer to type a path needs both stage 2 and a dialog still pending. Otherwise bw is 0
    // and the notice shrinks to its text.
    const bool offering = g_dialog_stage == 2 && dialog_pending();
    const float tw = gfx::text_width(text, 14), bw = offering ? gfx::text_width(offer, 14) + 32 : 0;
    // A text 200 wide with a button of 120 gives 200 + 44 + 120 + 16 = 380. The cap keeps 20 free
    // at each side of the window.
    const float w = std::min(tw + 44 + (offering ? bw + 16 : 0), g_W - 40), h = 52;
    // Above the status line, over the graphs' lower edge: shown only while the dialog is awaited.
    const gfx::Rect r{std::round((g_W - w) / 2), g_H - 30 - 12 - h, w, h};
    gfx::fill_round_rect({r.x, r.y + 4, r.w, r.h}, 12, 0x60000000);
    gfx::fill_round_rect(r, 12, P().panel_top);
    gfx::stroke_round_rect(r, 12, theme::read_color(), 1);
    g_hits_over.push_back({r, kPanel, 0});
    gfx::text({r.x + 22, r.y, r.w - 44 - (offering ? bw + 16 : 0), h}, text, 14, P().text, gfx::Align::Left, false,
              true);
    if (offering)
        button(g_hits_over, {r.x + r.w - 16 - bw, r.y + 9, bw, 34}, kTypePathInstead, 0, offer, false, false, true);
}

void draw_path_entry() {
    shade();
    const gfx::Rect box{(g_W - 600) / 2, (g_H - 200) / 2, 600, 200};
    const bool folder = g_path_for == kPathFolder;
    dialog_frame(box, i18n::T(folder ? "folder.title" : g_path_for == kPathCard ? "card.save" : "hist.save"), false);
    gfx::text({box.x + 22, box.y + 52, 556, 20}, i18n::T(folder ? "folder.type_path" : "folder.type_file"), 12,
              P().text_dim, gfx::Align::Left, false, true);
    const gfx::Rect f{box.x + 22, box.y + 78, 556, 36};
    gfx::fill_round_rect(f, 6, P().field);
    gfx::stroke_round_rect(f, 6, theme::read_color(), 1.5f);

    // The text scrolls sideways so that the caret stays in the field.
    const gfx::Rect inner{f.x + 10, f.y, f.w - 20, f.h};
    // Clamped into locals, since the text may have become shorter than the stored offsets. The
    // stored values are left for the editing functions to correct.
    const size_t caret = std::min(g_path_caret, g_path_text.size());
    const size_t anchor = std::min(g_path_anchor, g_path_text.size());
    const float full = gfx::text_width(g_path_text, 14);
    // Measured as a prefix of the text, so the caret stands where the drawn characters end.
    const float caret_x = gfx::text_width(std::string_view(g_path_text).substr(0, caret), 14);
    // The first clamp brings the caret into view, the second keeps the text from scrolling past
    // its ends. The field is 536 wide inside, so a caret at 700, at the end of the text, needs a
    // scroll of 700 - 536 + 2 = 166. For a short text the second one returns 0.
    g_path_scroll = std::clamp(g_path_scroll, caret_x - inner.w + 2, caret_x);
    g_path_scroll = std::clamp(g_path_scroll, 0.0f, std::max(0.0f, full - inner.w + 2));
    const float x0 = inner.x - g_path_scroll;
    gfx::push_clip(inner);
    // The selection is filled before the text is drawn, so the letters stay on top of it.
    if (caret != anchor) {
        const size_t from = std::min(caret, anchor), to = std::max(caret, anchor);
        const float sx = gfx::text_width(std::string_view(g_path_text).substr(0, from), 14);
        const float ex = gfx::text_width(std::string_view(g_path_text).substr(0, to), 14);
        gfx::fill_rect({x0 + sx, f.y + 7, ex - sx, 22}, theme::with_alpha(theme::read_color(), 0.35f));
    }
    gfx::text({x0, f.y, full + 4, 36}, ltr(g_path_text), 14, P().text_strong, gfx::Align::Left, false, true);
    gfx::line(x0 + caret_x + 0.5f, f.y + 8, x0 + caret_x + 0.5f, f.y + 28, theme::read_color(), 1.5f);
    gfx::pop_clip();
    g_hits_over.push_back({f, kPathField, 0});
    button(g_hits_over, {box.x + 460, box.y + 148, 118, 34}, kApplyTypedPath, 0, i18n::T("btn.ok"), false, false,
           true);
}

// Nothing is drawn when the content fits, which also keeps the division below from meeting zero.
// For a view of 200, content of 800 and scroll 300 the thumb is 50 - 4 = 46 long and sits 2 + 150
// * 0.5 = 77 below the top.
void scroll_thumb(const gfx::Rect& view, float content, float scroll) {
    if (content <= view.h) return;
    const float len = std::max(30.0f, view.h * view.h / content) - 4;
    const float pos = view.y + 2 + (view.h - 4 - len) * std::clamp(scroll / (content - view.h), 0.0f, 1.0f);
    gfx::fill_round_rect({view.x + view.w - 6, pos, 4, len}, 2, theme::with_alpha(P().text, 0.35f));
}

// Scroll offset that shows the current language with up to three rows above it. Index 9 is row 10,
// because "auto" is row 0, giving 28 * 7 = 196. "auto" and unknown codes give 0;
// draw_language_list holds the value to the list's end.
float language_list_reveal() {
    const std::string current = S ? S->language : "auto";
    const auto& langs = i18n::languages();
    for (size_t i = 0; i < langs.size(); ++i)
        if (langs[i].code == current) return std::max(0.0f, 28.0f * (static_cast<float>(i) + 1 - 3));
    return 0;
}

// Cuts at the last word that fits and falls back to cutting inside the first word. Like
// ellipsized, it returns a fitting text unchanged.
std::string fit_words(const std::string& text, float size, float max_w, bool bold) {
    if (gfx::text_width(text, size, bold) <= max_w) return text;
    static const std::string kEllipsis = "\u2026";
    // An isolate (a path in right-to-left text) that the cut opened is closed again, so that the
    // ellipsis follows it instead of joining the path.
    auto finish = [&](std::string head) {
        for (;;) {
            if (!head.empty() && head.back() == ' ')
                head.pop_back();
            else if (head.size() >= 2 && head.compare(head.size() - 2, 2, "\xC2\xB7") == 0)
                head.resize(head.size() - 2);  // a separator left dangling
            else
                break;
        }
        // Counts openers minus closers in the part kept. Each mark is 3 bytes long in UTF-8, hence
        // the step.
        int open = 0;
        for (size_t pos = 0; (pos = head.find("\u2068", pos)) != std::string::npos; pos += 3) ++open;
        for (size_t pos = 0; (pos = head.find("\u2069", pos)) != std::string::npos; pos += 3) --open;
        for (; open > 0; --open) head += "\u2069";
        return head + kEllipsis;
    };
    // Words end at a blank; in a path each folder name is a word, its "/" kept.
    for (size_t limit = text.size() - 1; limit > 0;) {
        // Searching from limit - 1 finds a separator before the previous one, so each round gives
        // up one more word. "/home/user/docs" is tried as "/home/user/", then "/home/"; the "/" at
        // 0 ends the loop.
        const size_t p = text.find_last_of(" /", limit - 1);
        if (p == std::string::npos || p == 0) break;
        const std::string t = finish(text.substr(0, text[p] == '/' ? p + 1 : p));
        // finish() may strip everything but the ellipsis, for example when just a separator was
        // left. Such a result is passed over here.
        if (t.size() > kEllipsis.size() && gfx::text_width(t, size, bold) <= max_w) return t;
        limit = p;
    }
    // One word longer than the line: cut inside it, on a character boundary.
    size_t n = text.find_first_of(" /", 1);
    // The search above starts at 1, so a leading "/" belongs to the first word. A text without a
    // separator is one word to its end.
    if (n == std::string::npos) n = text.size();
    while (n > 0) {
        --n;
        while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
        const std::string t = finish(text.substr(0, n));
        if (gfx::text_width(t, size, bold) <= max_w) return t;
    }
    return kEllipsis;
}

void draw_language_list() {
    // pw by ph is a centred frame of at most 900 by 620 that is not painted here; the list takes
    // its position and width from it.
    const float pw = std::min(g_W - 30, 900.0f);
    const float lc = 0.42f * (pw / 2 - 44), rc = 0.58f * (pw / 2 - 44);
    const float ph = std::min(g_H - 30, 620.0f);
    const float px = std::round((g_W - pw) / 2), py = std::round((g_H - ph) / 2);
    const auto& langs = i18n::languages();
    // One more than the languages for the "auto" row at the top. Row i is therefore langs[i - 1],
    // and kSetLanguage carries the row number, not the index in langs.
    const int n = static_cast<int>(langs.size()) + 1;
    const float content = n * 28.0f + 12;
    // The height is capped so that the list ends 16 above the window's bottom: py + 108 + g_H - py
    // - 124 = g_H - 16. Beyond that it scrolls.
    const gfx::Rect b{px + 28 + lc, py + 108, rc, std::min(content, g_H - py - 124)};
    g_hits_over.push_back({{0, 0, g_W, g_H}, kBackdrop, 0});
    gfx::fill_round_rect({b.x, b.y + 6, b.w, b.h}, 12, 0x70000000);
    gfx::fill_round_rect(b, 10, P().field);
    gfx::stroke_round_rect(b, 10, P().border, 1);
    g_hits_over.push_back({b, kPanel, 0});
    // Held in range on each paint, since a resized window changes b.h and language_list_reveal
    // sets no upper limit.
    g_list_scroll = std::clamp(g_list_scroll, 0.0f, std::max(0.0f, content - b.h));
    const std::string current = S ? S->language : "auto";
    gfx::push_clip(b);
    for (int i = 0; i < n; ++i) {
        const gfx::Rect row{b.x + 6, b.y + 6 + 28.0f * i - g_list_scroll, b.w - 12, 26};
        // Rows wholly outside the box are skipped, hits included. A row partly visible goes on and
        // is trimmed below.
        if (row.y + row.h <= b.y || row.y >= b.y + b.h) continue;
        const std::string code = i == 0 ? "auto" : langs[i - 1].code;
        // An empty setting counts as "auto", so the first row is marked then as well.
        const bool active = code == current || (i == 0 && current.empty());
        if (active)
            gfx::fill_round_rect(row, 6, theme::with_alpha(theme::read_color(), 0.3f));
        else if (hovered(kSetLanguage, i))
            gfx::fill_round_rect(row, 6, P().hover);
        gfx::text({row.x + 10, row.y, row.w - 44, 26}, i == 0 ? i18n::T("settings.auto") : langs[i - 1].name, 14,
                  active ? P().text_strong : P().text, gfx::Align::Left, active, true);
        if (active) {
            // A check mark, so that the choice is told by more than the fill's colour.
            const float cx = row.x + row.w - 26, cy = row.y + 13;
            gfx::line(cx, cy, cx + 4, cy + 4, P().text_strong, 2);
            gfx::line(cx + 4, cy + 4, cx + 12, cy - 5, P().text_strong, 2);
        }
        // The clip limits painting, not hits, so the hit is cut to the box by hand. A row starting
        // 10 above the box keeps 16 of its 26; uncut, it would react outside the list.
        const float top = std::max(row.y, b.y), bottom = std::min(row.y + row.h, b.y + b.h);
        g_hits_over.push_back({{row.x, top, row.w, bottom - top}, kSetLanguage, i});
    }
    gfx::pop_clip();
    // Drawn after the rows, so that the thumb lies over them.
    scroll_thumb(b, content, g_list_scroll);
}

// [SECTION] icon buttons

void icon_button(std::vector<Hit>& hits, std::vector<Tip>& tips, const gfx::Rect& r, int action, int arg, int icon,
                 const std::string& tip) {
    const bool hot = hovered(action, arg);
    if (hot) gfx::fill_round_rect(r, 6, P().hover);
    const uint32_t c = hot ? P().text_strong : P().text_dim;
    // The icon is drawn in a 16 by 16 square centred in r, and the coordinates below count from
    // its corner. An icon value other than kIconCopy gets the picture.
    const float x = r.x + (r.w - 16) / 2, y = r.y + (r.h - 16) / 2;
    if (icon == kIconCopy) {
        // Two sheets, the copy in front.
        gfx::stroke_round_rect({x + 1, y + 1, 10, 11}, 2, c, 1.4f);
        // The front sheet is filled with the background's colour to hide the lines of the sheet
        // behind it. Under the pointer that background is the hover fill, so the colour changes
        // with it.
        gfx::fill_round_rect({x + 5, y + 4, 10, 11}, 2, hot ? P().hover : theme::fixed(theme::kResultBg));
        gfx::stroke_round_rect({x + 5, y + 4, 10, 11}, 2, c, 1.4f);
    } else {
        // A picture: its frame, a hill and the sun.
        gfx::stroke_round_rect({x, y + 2, 16, 12}, 2, c, 1.4f);
        gfx::fill_triangle(x + 2.5f, y + 12, x + 7, y + 6.5f, x + 11, y + 12, c);
        gfx::fill_circle(x + 11.5f, y + 6, 1.6f, c);
    }
    // Hit and tip share one rectangle. The caller must pass the tip list that draw_tooltip reads
    // for the current g_ov, or the tip will not be found.
    hits.push_back({r, action, arg});
    tips.push_back({r, tip});
}

}  // namespace ui
