// The settings page: language, appearance and meter scale on the left, the about column on the
// right. Every choice acts at once; the frame cycle writes the file a little later.

#include <algorithm>
#include <cmath>
#include <iterator>

#include "drives.h"
#include "i18n.h"
#include "theme.h"
#include "ui_private.h"

namespace ui {

namespace {

// Draws the settings card over a shaded background and, in the same pass, records its clickable
// areas in g_hits_over with an action and an index. Drawing changes no setting: the selected parts
// are worked out afresh on each call from S and the theme, and the highlights from hovered(). All
// positions derive from the window size g_W and g_H, so a resize needs no separate layout step.
const theme::Palette& P() { return theme::colors(); }

// The selected part of a switch or strip: a read-coloured inner fill and a bold label.
void segment(const gfx::Rect& r, const std::string& label, float size, bool selected, bool hot) {
    const gfx::Rect in{r.x + 3, r.y + 3, r.w - 6, r.h - 6};
    // Selection wins over hover, so a part that is both gets only the selected fill.
    if (selected)
        gfx::fill_round_rect(in, 5, theme::with_alpha(theme::fixed(theme::kReadText), 0.85f));
    else if (hot)
        gfx::fill_round_rect(in, 5, P().hover);
    // Unselected labels below size 14 take the stronger text colour: the scale strip at 12 does,
    // the theme switch at 14 stays dim.
    const uint32_t on = theme::fixed(theme::kOnSelected);
    gfx::text(r, label, size, selected ? on : (size < 14 ? P().text : P().text_dim), gfx::Align::Center, selected,
              true);
}

}  // namespace

// Compares the stored code itself, so a null S or an unmatched code falls through to the Automatic
// text.
std::string language_box_text() {
    // "auto", and a code the catalogue lacks, both show as Automatic rather than what they
    // resolved to.
    for (const auto& l : i18n::languages())
        if (S && l.code == S->language) return l.name;
    return i18n::T("settings.auto");
}

void draw_settings() {
    shade();
    // Leaves at least 15 units on each side and stops growing at 900 by 620; a 1280 by 720 window
    // puts the card at 190, 50.
    const float w = std::min(g_W - 30, 900.0f), h = std::min(g_H - 30, 620.0f);
    const gfx::Rect card{std::round((g_W - w) / 2), std::round((g_H - h) / 2), w, h};
    gfx::fill_round_rect({card.x, card.y + 6, w, h}, 14, 0x60000000);
    gfx::fill_round_rect_vgrad(card, P().panel_top, P().panel_bottom, 14);
    gfx::stroke_round_rect(card, 14, P().border, 1);
    g_hits_over.push_back({card, kPanel, 0});

    // The left column, split 42 to 58 between label and control. With w = 900, c is 406 and the
    // column runs from card.x + 28 to card.x + 434, 16 short of the divider.
    const float x0 = card.x + 28, c = w / 2 - 44, cx = x0 + 0.42f * c, cw = 0.58f * c;
    gfx::text({x0, card.y + 24, c, 28}, i18n::T("menu.settings"), 18, P().text_strong, gfx::Align::Left, true, true);

    // Language.
    const float ly = card.y + 70;
    gfx::text({x0, ly, 0.4f * c, 34}, i18n::T("settings.language"), 14, P().text_dim, gfx::Align::Left, false, true);
    const gfx::Rect box{cx, ly, cw, 34};
    const bool hot = hovered(kOpenLanguageList);
    g_hits_over.push_back({box, kOpenLanguageList, 0});
    gfx::fill_round_rect(box, 7, hot ? P().hover : P().field);
    gfx::stroke_round_rect(box, 7, hot ? theme::read_color() : P().border, 1);
    gfx::text({box.x + 12, ly, box.w - 40, 34}, language_box_text(), 14, P().text_strong, gfx::Align::Left, false, true);
    const float rr = box.x + box.w;
    gfx::fill_triangle(rr - 24, ly + 14, rr - 12, ly + 14, rr - 18, ly + 21, P().text_dim);

    // Appearance.
    const float ty = card.y + 116;
    gfx::text({x0, ty, 0.4f * c, 34}, i18n::T("settings.theme"), 14, P().text_dim, gfx::Align::Left, false, true);
    gfx::fill_round_rect({cx, ty, cw, 34}, 7, P().field);
    for (int i = 0; i < 2; ++i) {
        const gfx::Rect half{cx + i * cw / 2, ty, cw / 2, 34};
        // Index 0 is dark and 1 is light, matching the label and the selected test below.
        g_hits_over.push_back({half, kSetTheme, i});
        segment(half, i18n::T(i == 0 ? "settings.dark" : "settings.light"), 14, theme::dark() == (i == 0), false);
    }

    // Meter scale.
    gfx::text({x0, card.y + 162, c, 24}, i18n::T("settings.scale"), 14, P().text_dim, gfx::Align::Left, false, true);
    const float sy = card.y + 190;
    constexpr int kSteps = static_cast<int>(std::size(settings::kScaleMax));
    gfx::fill_round_rect({x0, sy, c, 34}, 7, P().field);
    for (int i = 0; i < kSteps; ++i) {
        const gfx::Rect seg{x0 + i * c / kSteps, sy, c / kSteps, 34};
        // An exact match: with S null, or a stored value that is not in kScaleMax, no segment is
        // selected.
        const bool sel = S && S->scale_max == settings::kScaleMax[i];
        g_hits_over.push_back({seg, kSetScaleMax, i});
        segment(seg, scale_label(settings::kScaleMax[i]), 12, sel, !sel && hovered(kSetScaleMax, i));
    }
    gfx::text_wrapped({x0, card.y + 230, c, 60}, i18n::T("settings.scale_hint"), 10.5f, P().text_dim);

    if (drives::in_snap()) {
        const float py = card.y + 230 + 46;
        const std::string open = i18n::T("perm.open");
        button(g_hits_over, {x0, py, gfx::text_width(open, 14) + 32, 34}, kOpenPermissions, 0, open, false, false,
               true);
        const float oy = py + 44;
        // The link's position follows the height of the wrapped text, capped at the 60 units its
        // box has.
        const float th = gfx::text_wrapped({x0, oy, c, 60}, i18n::T("perm.other"), 10.5f, P().text_dim);
        link_text({x0, oy + std::min(th, 60.0f), c, 18}, kWebsite, kOpenWebsite, 0, gfx::Align::Left);
    }

    gfx::line(card.x + w / 2, card.y + 24, card.x + w / 2, card.y + h - 70, P().border, 1);
    about_column(card.x + w / 2 + 20, w / 2 - 48, card.y + 24, card.y + h - 70);

    const std::string close = i18n::T("btn.close");
    // Measured in bold and anchored at the right edge, so a longer translation widens the button
    // to the left.
    const float bw = gfx::text_width(close, 14, true) + 40;
    button(g_hits_over, {card.x + w - 24 - bw, card.y + h - 54, bw, 34}, kClosePage, 0, close, false, false, true);
}

}  // namespace ui
