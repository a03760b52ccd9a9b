// The snap permissions page: which of the three interfaces are connected, and the one command
// that connects them all.

#include <algorithm>
#include <cstdlib>

#include "i18n.h"
#include "platform.h"
#include "theme.h"
#include "ui_private.h"

namespace ui {

namespace {

// Builds the shell command that connects three snap interfaces and draws the page that explains
// it. The snap name is checked before it is spliced into that command, and the same command text
// is both shown in the box and put on the clipboard. Drawing measures the wrapped texts first,
// sizes the dialog from them, then lays out the content from top to bottom under a scroll offset.
// Copying sets g_perm_copied, which the next draw reads to change the label in the command box.
const theme::Palette& P() { return theme::colors(); }

// A snap name as snapd allows it; anything else must not reach a line run as root.
bool plain_snap_name(const std::string& s) {
    if (s.empty() || s.size() > 40) return false;
    for (char c : s)
        if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-')) return false;
    return true;
}

}  // namespace

// Falls back to the fixed name when SNAP_NAME is unset, empty, over 40 characters or holds any
// character outside a-z, 0-9 and the hyphen.
std::string snap_name() {
    const char* env = std::getenv("SNAP_NAME");
    return env && plain_snap_name(env) ? env : "velmora";
}

// The single quotes leave $i for the inner root shell to expand, not the user's own shell. The
// name goes in unescaped, so it must never contain a quote, space or semicolon.
std::string perm_command() {
    return "sudo sh -c 'for i in mount-observe hardware-observe removable-media; do snap connect " + snap_name() +
           ":$i; done'";
}

void copy_perm_command() {
    platform::set_clipboard(perm_command());
    g_perm_copied = true;
}

void draw_perm() {
    shade();
    const float W = std::min(720.0f, g_W - 40), T = W - 44;
    const std::string cmd = perm_command();
    const float intro = gfx::wrapped_height(i18n::T("perm.intro"), 14, T);
    const float what = gfx::wrapped_height(i18n::T("perm.what"), 12, T);
    const float steps = gfx::wrapped_height(i18n::T("perm.steps"), 12, T);
    const float net = gfx::wrapped_height(i18n::T("perm.netnote"), 12, T);
    // The command wraps at T - 120, which leaves the right part of the box for the copy label.
    const float B = std::max(40.0f, gfx::wrapped_height(cmd, 12, T - 120) + 20);
    // The full content height has to match the steps y takes below; 78 is three rows of 26. Change
    // a gap in both places, or the scroll range will be wrong.
    const float C = 6 + intro + 10 + what + 14 + 78 + 14 + steps + 12 + B + 10 + net + 8;
    const float ph = std::min(C + 52 + 66, g_H - 30);
    const gfx::Rect fr{(g_W - W) / 2, (g_H - ph) / 2, W, ph};
    dialog_frame(fr, i18n::T("perm.title"), true);
    const gfx::Rect view{fr.x + 2, fr.y + 52, W - 4, ph - 118};
    // Clamped on each draw, so a taller window or shorter text cannot leave the offset past the
    // end.
    g_perm_scroll = std::clamp(g_perm_scroll, 0.0f, std::max(0.0f, C - view.h));
    const float x0 = fr.x + 22;
    float y = view.y + 6 - g_perm_scroll;
    gfx::push_clip(view);
    y += gfx::text_wrapped({x0, y, T, intro + 4}, i18n::T("perm.intro"), 14, P().text) + 10;
    y += gfx::text_wrapped({x0, y, T, what + 4}, i18n::T("perm.what"), 12, P().text_dim) + 14;
    for (int i = 0; i < 3; ++i) {
        const bool missing =
            std::find(g_perm_missing.begin(), g_perm_missing.end(), kPlugs[i]) != g_perm_missing.end();
        if (missing) {
            gfx::line(x0 + 3, y + 5, x0 + 13, y + 15, P().bad, 2.2f);
            gfx::line(x0 + 13, y + 5, x0 + 3, y + 15, P().bad, 2.2f);
        } else {
            gfx::line(x0 + 2, y + 10, x0 + 7, y + 15, theme::read_color(), 2.2f);
            gfx::line(x0 + 7, y + 15, x0 + 16, y + 4, theme::read_color(), 2.2f);
        }
        gfx::text({x0 + 24, y, 170, 20}, kPlugs[i], 12, P().text_strong, gfx::Align::Left, true, true);
        gfx::text({x0 + 200, y, T - 200, 20}, i18n::T(kPlugText[i]), 12, missing ? P().text : P().text_dim,
                  gfx::Align::Left, false, true);
        y += 26;
    }
    y += 14;
    y += gfx::text_wrapped({x0, y, T, steps + 4}, i18n::T("perm.steps"), 12, P().text) + 12;
    const gfx::Rect box{x0, y, T, B};
    const bool hot = hovered(kCopyPermCommand);
    gfx::fill_round_rect(box, 8, theme::dark() ? 0xff0b0f15 : 0xff1b2230);
    gfx::stroke_round_rect(box, 8, hot ? theme::read_color() : P().border, 1);
    const float chh = gfx::wrapped_height(cmd, 12, T - 120);
    gfx::text_wrapped({box.x + 12, box.y + (B - chh) / 2, T - 120, chh + 2}, cmd, 12, 0xffe6edf5);
    gfx::text({box.x + box.w - 108, box.y, 96, B}, i18n::T(g_perm_copied ? "perm.copied" : "perm.copy"), 12,
              g_perm_copied ? theme::read_color() : 0xffb8c2d0, gfx::Align::Right, true, true);
    // The click area is cut to the visible part of the box, so a command scrolled out of view
    // cannot take clicks meant for the title or the buttons.
    const float vt = std::max(box.y, view.y), vb = std::min(box.y + B, view.y + view.h);
    if (vb > vt) g_hits_over.push_back({{box.x, vt, box.w, vb - vt}, kCopyPermCommand, 0});
    y += B + 10;
    gfx::text_wrapped({x0, y, T, net + 4}, i18n::T("perm.netnote"), 12, P().text_dim);
    gfx::pop_clip();
    if (C > view.h) {
        // With a view of 300 and content of 600 the thumb's share is 150, and at the full scroll
        // of 300 it has moved down by 150, to the bottom.
        const float th = std::max(30.0f, view.h * view.h / C);
        const float ty = view.y + 2 + (view.h - th) * g_perm_scroll / (C - view.h);
        gfx::fill_round_rect({view.x + view.w - 9, ty, 4, th - 4}, 2, theme::with_alpha(P().text, 0.35f));
        gfx::line(fr.x, view.y + view.h, fr.x + W, view.y + view.h, P().border, 1);
    }
    const float by = fr.y + ph - 52;
    const std::string copy = i18n::T("perm.copy"), re = i18n::T("perm.recheck"), skip = i18n::T("perm.skip");
    const float cw = gfx::text_width(copy, 14) + 32, rw = gfx::text_width(re, 14) + 32;
    const float sw = gfx::text_width(skip, 14) + 32;
    button(g_hits_over, {x0, by, cw, 34}, kCopyPermCommand, 0, copy, true, false, true);
    button(g_hits_over, {x0 + cw + 8, by, rw, 34}, kRecheckPermissions, 0, re, false, false, true);
    button(g_hits_over, {fr.x + W - 22 - sw, by, sw, 34}, kCloseOverlay, 0, skip, false, false, true);
}

}  // namespace ui
