// The history page: the stored results newest first, and the text table that the clipboard and
// the saved file share.
//
// [SECTION] cell texts
// [SECTION] export text
// [SECTION] saving
// [SECTION] page

#include <algorithm>
#include <cstdlib>
#include <ctime>

#include "i18n.h"
#include "logger.h"
#include "paths.h"
#include "platform.h"
#include "theme.h"
#include "ui_private.h"

namespace ui {

namespace {

const theme::Palette& P() { return theme::colors(); }

// The hover records of check cells that show only the count carry this plus the row index.
constexpr int kCheckTipArg = 1000;

// [SECTION] cell texts

std::string rate_text(double mbps) { return fmt("unit.mbps_v", speed_num(mbps)); }

}  // namespace

std::string size_cell(const settings::HistoryEntry& e, const char* joiner) {
    std::string t = test_size_text(e.size_mib);
    if (e.duration_s >= 1) t += joiner + secs_text(e.duration_s);
    return t;
}

namespace {

std::string check_cell(const settings::HistoryEntry& e) {
    if (e.bad_blocks != 0 && e.kept_bytes != 0) return fmt("hist.kept", bytes_text(static_cast<double>(e.kept_bytes)));
    return e.bad_blocks == 0 ? i18n::T("hist.ok") : fmt("result.bad", std::to_string(e.bad_blocks));
}

// Counts code points by skipping continuation bytes (10xxxxxx): "—" is three bytes but counts as
// 1. Padding by byte length would push columns out of line in translated text.
size_t utf8_chars(const std::string& s) {
    size_t n = 0;
    for (unsigned char c : s)
        if ((c & 0xC0) != 0x80) ++n;
    return n;
}

}  // namespace

// [SECTION] export text

std::string history_text_at(long long now) {
    // The time is a parameter, so the same history, language and time give the same text;
    // history_text passes the current time.
    const std::string write = i18n::T("gauge.write"), read = i18n::T("gauge.read");
    const std::string max = std::string(" (") + i18n::T("stat.max") + ")";
    // Output order: date, drive, size, write, write highest, read, read highest, check.
    std::vector<std::vector<std::string>> rows;
    // The titles are row 0, so they take part in the width calculation like the entries. Without
    // settings the table consists of this row alone.
    rows.push_back({i18n::T("hist.when"), i18n::T("hist.drive"), i18n::T("hist.size"), write, write + max, read,
                    read + max, i18n::T("hist.check")});
    if (S)
        for (const settings::HistoryEntry& e : S->history)
            rows.push_back({date_text(e.time), e.drive, size_cell(e, " / "), rate_text(e.write_avg),
                            rate_text(e.write_max), rate_text(e.read_avg), rate_text(e.read_max), check_cell(e)});
    constexpr int kCols = 8;
    constexpr bool kRight[kCols] = {false, false, true, true, true, true, true, false};
    // Widths start at zero and grow to the longest cell of each column, in characters.
    size_t width[kCols] = {};
    for (const auto& r : rows)
        for (int c = 0; c < kCols; ++c) width[c] = std::max(width[c], utf8_chars(r[c]));

    std::string out = std::string("Velmora — ") + i18n::T("menu.history") + "   " + date_text(now) + "\n\n";
    // 21 is the seven gaps of three spaces between eight columns. Adding the widths makes the
    // dashes as long as a full row; change it together with kCols or the gap.
    size_t rule = 21;
    for (size_t w : width) rule += w;
    for (size_t i = 0; i < rows.size(); ++i) {
        std::string line;
        for (int c = 0; c < kCols; ++c) {
            // width[c] is the maximum over these same rows, so the unsigned subtraction cannot
            // wrap below zero.
            const std::string pad(width[c] - utf8_chars(rows[i][c]), ' ');
            // Right-aligned columns get their padding in front, the others behind. The padding of
            // the last column is then stripped, so no line ends in spaces.
            line += kRight[c] ? pad + rows[i][c] : rows[i][c] + pad;
            if (c + 1 < kCols) line += "   ";
        }
        while (!line.empty() && line.back() == ' ') line.pop_back();
        out += line + "\n";
        if (i == 0) out += std::string(rule, '-') + "\n";
    }
    return out;
}

std::string history_text() { return history_text_at(static_cast<long long>(std::time(nullptr))); }

// [SECTION] saving

// The file is written by a location worker: a share that stopped answering must not freeze the
// window, and its mount is asked by one check at a time.
void save_history_to(const std::string& path) { export_file(kLocExport, path, history_text()); }

void history_saved(const std::string& path, bool ok, bool late) {
    if (late) {  // the failure was shown when the drive did not answer in time
        if (ok) logger::info("Verlauf gespeichert: " + path + " (verspaetet)");
        return;
    }
    const std::string p = paths::display(path);
    if (ok)
        open_message(i18n::T("menu.history"), fmt("hist.saved", p), false);
    else
        open_message(i18n::T("err.title"), fmt("hist.save_failed", p), false);
    logger::info("Verlauf gespeichert: " + path + (ok ? "" : " (FEHLER)"));
}

std::string history_file_name() {
    char name[64];
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    std::strftime(name, sizeof name, "Velmora-%Y-%m-%d.txt", &local);
    return name;
}

void start_history_save() {
    if (dialog_pending()) return;
    const std::string name = history_file_name();
    // Automated runs name the file; the next dialog answer is then that path.
    if (const char* forced = std::getenv("VELM_SAVE_TO"); forced && *forced)
        platform::setForcedDialogResult(std::string(forced));
    else
        platform::startSaveDialog(i18n::T("hist.save"), {{i18n::T("hist.filter"), {"*.txt"}}}, paths::home_dir(),
                                  name);
    dialog_started(&g_hist_save_pending);
}

std::string save_answer(bool* pending, const std::string& fallback) {
    std::string path;
    switch (platform::pollDialog(&path)) {
    case platform::running: return {};
    case platform::chosen: break;
    case platform::failed: path = fallback; break;  // no dialog service: the message says where it went
    default: path.clear(); break;                    // cancelled, or the answer went elsewhere
    }
    *pending = false;
    return path;
}

void poll_history_save() {
    if (!g_hist_save_pending) return;
    const std::string path = save_answer(&g_hist_save_pending, paths::home_dir() + "/Velmora-history.txt");
    if (!path.empty()) save_history_to(path);
}

void clear_history() {
    if (!S || S->history.empty()) return;
    // A second clear while the offer is open (a test finished meanwhile) joins the first.
    g_hist_undo.insert(g_hist_undo.begin(), S->history.begin(), S->history.end());
    S->history.clear();
    g_hist_undo_until = now_ms() + kUndoMs;
    g_dirty = true;
}

void undo_clear_history() {
    if (!S || g_hist_undo_until == 0) return;
    // Entries of tests that finished meanwhile stay in front, as the newest.
    S->history.insert(S->history.end(), g_hist_undo.begin(), g_hist_undo.end());
    if (S->history.size() > settings::kMaxHistory) S->history.resize(settings::kMaxHistory);
    g_hist_undo.clear();
    g_hist_undo_until = 0;
    g_dirty = true;
}

void settle_history_clear(uint64_t now) {
    if (g_hist_undo_until == 0 || (now < g_hist_undo_until && g_ov == kHistory)) return;
    g_hist_undo.clear();
    g_hist_undo_until = 0;
    g_dirty = true;
    save_settings();
}

settings::Settings record_to_store() {
    settings::Settings r = *S;
    r.history.insert(r.history.end(), g_hist_undo.begin(), g_hist_undo.end());
    if (r.history.size() > settings::kMaxHistory) r.history.resize(settings::kMaxHistory);
    return r;
}

void copy_history() {
    platform::set_clipboard(history_text());
    open_message(i18n::T("menu.history"), i18n::T("hist.copied"), false);
}

// [SECTION] page

void draw_history() {
    shade();
    const float w = std::min(g_W - 40, 900.0f), h = std::min(g_H - 60, 560.0f);
    const gfx::Rect fr{(g_W - w) / 2, (g_H - h) / 2, w, h};
    dialog_frame(fr, i18n::T("menu.history"), false);
    const float x = fr.x, y = fr.y, R = fr.x + fr.w;
    // The size column holds "16380 MiB · 16 min" of a long test by time, wider than 100.
    // Beyond the check column: the findings' mark and the button for the result card.
    const float edge[7] = {x + 22, x + 170, R - 550, R - 420, R - 300, R - 180, R - 76};
    const gfx::Align kAlign[6] = {gfx::Align::Left,  gfx::Align::Left,  gfx::Align::Right,
                                  gfx::Align::Right, gfx::Align::Right, gfx::Align::Right};
    // The columns read from the right in a right-to-left language.
    auto box = [&](int c, float top, float h) {
        return mirror(gfx::Rect{edge[c], top, edge[c + 1] - edge[c] - 8, h}, x + 22, R - 22 - 8);
    };
    auto cell = [&](int c, float top, const std::string& t, uint32_t color, bool bold) {
        gfx::text(box(c, top, 30), t, 12, color, mirror(kAlign[c]), bold, true);
    };
    const char* const kTitles[6] = {"hist.when", "hist.drive", "hist.size", "gauge.write", "gauge.read", "hist.check"};
    for (int c = 0; c < 6; ++c)
        gfx::text(box(c, y + 56, 20), i18n::T(kTitles[c]), 12, P().text_dim, mirror(kAlign[c]), true, true);
    gfx::line(x + 22, y + 82, R - 22, y + 82, P().border, 1);

    const float top = y + 84, list_h = y + h - 64 - top;
    const std::vector<settings::HistoryEntry> none;
    const auto& hist = S ? S->history : none;
    const float by = y + h - 50;
    if (g_hist_undo_until != 0) {
        // The offer stands in the buttons' row, where the clear button was.
        gfx::text({x + 22, by, R - 222 - (x + 22) - 8, 34}, i18n::T("hist.cleared"), 14, P().text, gfx::Align::Left,
                  false, true);
        button(g_hits_over, {R - 200, by, 178, 34}, kUndoClearHistory, 0, i18n::T("hist.undo"), false, false, true);
    }
    if (hist.empty()) {
        gfx::text({x, y + 112, w, 24}, i18n::T("hist.empty"), 14, P().text_dim, gfx::Align::Center, false, true);
        return;
    }
    g_hist_scroll = std::clamp(g_hist_scroll, 0.0f, std::max(0.0f, 30.0f * hist.size() - list_h));
    gfx::push_clip({x, top, w, list_h});
    int tip = -1;  // the row whose check cell shows only the count, under the pointer
    float tip_y = 0;
    for (size_t i = 0; i < hist.size(); ++i) {
        const float ry = top + 30.0f * i - g_hist_scroll;
        if (ry + 30 <= top || ry >= top + list_h) continue;
        const settings::HistoryEntry& e = hist[i];
        if (i % 2 == 1) gfx::fill_rect({x + 16, ry, R - 16 - (x + 16), 30}, theme::dark() ? 0x10FFFFFF : 0x08000000);
        // Values each keep their own direction: a date and its time, a path, a number and its unit.
        cell(0, ry, iso(date_text(e.time)), P().text, false);
        cell(1, ry, iso(e.drive), P().text, false);
        cell(2, ry, iso(size_cell(e, " · ")), P().text_dim, false);
        cell(3, ry, iso(rate_text(e.write_avg)), theme::fixed(theme::kWriteText), true);
        cell(4, ry, iso(rate_text(e.read_avg)), theme::fixed(theme::kReadText), true);
        for (int ph = 0; ph < 2; ++ph) {
            // The change since the test before it there, at the cell's start.
            const Change ch = change_since_last(hist, i, ph);
            if (!ch.known) continue;
            const gfx::Rect cb = box(3 + ph, ry, 30);
            const gfx::Rect cr{cb.x, cb.y, cb.w - gfx::text_width(rate_text(ph == 0 ? e.write_avg : e.read_avg), 12, true) - 6,
                               cb.h};
            const gfx::Rect at = mirror(gfx::Align::Left) == gfx::Align::Left ? cr : gfx::Rect{cb.x + cb.w - cr.w, cb.y, cr.w, cb.h};
            gfx::text(at, change_text(ch, false), 10, !ch.notable ? P().text_dim : ch.percent < 0 ? P().bad : P().ok,
                      mirror(gfx::Align::Left), ch.notable, true);
            g_tips_over.push_back({at, change_text(ch, true)});
        }
        // A run whose numbers need a word of caution is marked; its findings are the mark's tooltip.
        const gfx::Rect extra = mirror(gfx::Rect{R - 76, ry, 54, 30}, x + 22, R - 22 - 8);
        const bool rtl_row = mirror(gfx::Align::Left) == gfx::Align::Right;
        if (e.cache_drop || !e.direct_io || e.read_cached) {
            std::vector<std::string> f = findings(e);
            std::string cautions;
            for (size_t k = 1; k < f.size(); ++k) cautions += (cautions.empty() ? "" : "\n") + f[k];
            const gfx::Rect mark{rtl_row ? extra.x + extra.w - 20 : extra.x, ry + 5, 20, 20};
            warn_icon(mark.x + 3, mark.y + 3, 14, P().warn);
            g_tips_over.push_back({mark, cautions});
        }
        const gfx::Rect vis{rtl_row ? extra.x : extra.x + extra.w - 26, std::max(ry + 3, top), 26,
                            std::min(ry + 27, top + list_h) - std::max(ry + 3, top)};
        if (vis.h > 0)
            icon_button(g_hits_over, g_tips_over, vis, kSaveCard, static_cast<int>(i), kIconImage, i18n::T("card.save"));
        // "Faulty blocks: 262144" is wider than the cell in many languages. Rather than shrink or
        // cut it, the cell then holds the warning sign and the count, and the row's tooltip the text.
        const std::string check = check_cell(e);
        const gfx::Rect cb = box(5, ry, 30);
        if (e.bad_blocks == 0 || gfx::text_width(check, 12) <= cb.w) {
            cell(5, ry, check, e.bad_blocks == 0 ? P().ok : P().bad, false);
        } else {
            // A drive that wraps around shows what it really keeps rather than the count.
            const std::string count = e.kept_bytes != 0 ? iso(bytes_text(static_cast<double>(e.kept_bytes)))
                                                        : std::to_string(e.bad_blocks);
            const float tw = gfx::text_width(count, 12);
            const gfx::Align a = mirror(gfx::Align::Right);
            const float icon_x = a == gfx::Align::Right ? cb.x + cb.w - tw - 18 : cb.x + tw + 4;
            warn_icon(icon_x, ry + 8, 14, P().bad);
            gfx::text(cb, count, 12, P().bad, a, false, true);
            const int arg = kCheckTipArg + static_cast<int>(i);
            const float vis_top = std::max(ry, top), vis_bottom = std::min(ry + 30, top + list_h);
            g_hits_over.push_back({{x + 16, vis_top, R - 16 - (x + 16), vis_bottom - vis_top}, kPanel, arg});
            if (hovered(kPanel, arg)) {
                tip = static_cast<int>(i);
                tip_y = ry;
            }
        }
    }
    gfx::pop_clip();
    if (tip >= 0) {
        const std::string text = check_cell(hist[static_cast<size_t>(tip)]);
        const float tw = gfx::text_width(text, 12) + 20;
        const gfx::Rect cb = box(5, tip_y, 30);
        // Above the row, its end at the cell's end, and inside the page.
        float tx = mirror(gfx::Align::Right) == gfx::Align::Right ? cb.x + cb.w - tw : cb.x;
        tx = std::clamp(tx, x + 8, R - 8 - tw);
        const gfx::Rect tr{tx, std::max(tip_y, top) - 28, tw, 26};
        gfx::fill_round_rect({tr.x, tr.y + 2, tr.w, tr.h}, 6, 0x50000000);
        gfx::fill_round_rect(tr, 6, P().field);
        gfx::stroke_round_rect(tr, 6, P().border, 1);
        gfx::text(tr, text, 12, P().bad, gfx::Align::Center, false, true);
    }
    if (g_hist_undo_until != 0) return;

    const std::string save = i18n::T("hist.save"), copy = i18n::T("hist.copy");
    const float sw = gfx::text_width(save, 14) + 32, cw = gfx::text_width(copy, 14) + 32;
    button(g_hits_over, {x + 22, by, sw, 34}, kSaveHistory, 0, save, false, false, true);
    button(g_hits_over, {x + 22 + sw + 8, by, cw, 34}, kCopyHistory, 0, copy, false, false, true);
    button(g_hits_over, {R - 200, by, 178, 34}, kClearHistory, 0, i18n::T("hist.clear"), false, false, true);
}

}  // namespace ui
