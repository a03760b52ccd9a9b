// The banner after a crash: the report waits until the user mails or discards it.

#include <algorithm>
#include <cctype>
#include <cstdio>

#include "crash_handler.h"
#include "i18n.h"
#include "theme.h"
#include "ui_private.h"

namespace ui {

namespace {

const theme::Palette& P() { return theme::colors(); }

}  // namespace

std::string crash_mail_uri(const std::string& report) {
    std::string enc;
    // Only the first 1800 bytes go in, and since an encoded byte takes three characters the body
    // stays within 5400. The byte is read as unsigned because std::isalnum is undefined for the
    // negative values that non-ASCII text can give as plain char.
    for (unsigned char c : report.substr(0, 1800)) {
        if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
            enc += static_cast<char>(c);
        } else {
            // Room for the percent sign, two hex digits and the terminator; a newline becomes %0A.
            char b[4];
            snprintf(b, sizeof b, "%%%02X", c);
            enc += b;
        }
    }
    return std::string("mailto:") + kBugMail + "?subject=Velmora%20crash%201051&body=" + enc;
}

void mail_crash_report() {
    // A report is kept until a mail program really took it; otherwise it would be lost for good.
    if (!open_address(crash_mail_uri(g_crash))) {
        open_message(i18n::T("err.title"), fmt("crash.mail_failed", kBugMail), false);
        return;
    }
    // Reached only once the address was opened. Emptying g_crash as well brings crash_banner_push
    // back to 0.
    crash_handler::clear_report();
    g_crash.clear();
}

gfx::Rect crash_banner_rect() {
    const std::string text = i18n::T("crash.text");
    const float bs = gfx::text_width(i18n::T("crash.send"), 14) + 32, bd = gfx::text_width(i18n::T("crash.discard"), 14) + 32;
    // The gap of 8 between the buttons, both buttons, and 16 at the right edge. The text also
    // gives up 44 on the left for the icon and 16 before the buttons.
    const float B = 8 + bs + bd + 16;
    const float w = std::min(gfx::text_width(text, 12) + 44 + 16 + B, g_W - 40);
    // In a narrow window w is capped at g_W - 40, so the text wraps and the banner grows: a text
    // 40 high gives 62, one 15 high stays at the minimum of 56.
    const float th = gfx::wrapped_height(text, 12, w - 44 - 16 - B);
    return {g_W / 2 - w / 2, 56 + 8, w, std::max(56.0f, th + 22)};
}

float crash_banner_push() { return g_crash.empty() ? 0 : crash_banner_rect().h + 8; }

void draw_crash_banner() {
    const std::string text = i18n::T("crash.text"), send = i18n::T("crash.send"), drop = i18n::T("crash.discard");
    const float bs = gfx::text_width(send, 14) + 32, bd = gfx::text_width(drop, 14) + 32;
    // These sums must match crash_banner_rect, or the text would be wrapped for a different width
    // than the banner's height was measured with.
    const float B = 8 + bs + bd + 16;
    const gfx::Rect b = crash_banner_rect();
    const float x = b.x, y = b.y, w = b.w, h = b.h;
    const float tw = w - 44 - 16 - B;
    const float th = gfx::wrapped_height(text, 12, tw);
    gfx::fill_round_rect({x, y + 4, w, h}, 12, 0x60000000);
    gfx::fill_round_rect({x, y, w, h}, 12, theme::dark() ? 0xFF3A2A12 : 0xFFFFF1D6);
    gfx::stroke_round_rect({x, y, w, h}, 12, P().warn, 1);
    g_hits_over.push_back({{x, y, w, h}, kPanel, 0});
    const float ix = x + 16, iy = y + h / 2 - 9;
    gfx::fill_triangle(ix + 9, iy, ix + 18, iy + 16.56f, ix, iy + 16.56f, P().warn);
    gfx::fill_rect({ix + 8.28f, iy + 5.4f, 1.44f, 6.12f}, 0xFF000000);
    gfx::fill_rect({ix + 8.28f, iy + 12.96f, 1.44f, 1.44f}, 0xFF000000);
    gfx::text_wrapped({x + 44, y + (h - th) / 2, tw, th + 2}, text, 12, P().text);
    const float by = y + h / 2 - 17;
    button(g_hits_over, {x + w - 16 - bd - 8 - bs, by, bs, 34}, kMailCrashReport, 0, send, false, false, true);
    button(g_hits_over, {x + w - 16 - bd, by, bd, 34}, kDismissCrashReport, 0, drop, false, false, true);
}

}  // namespace ui
