// The problem dialog: why the chosen test location cannot be used (too little space, read-only,
// no write permission, reachable only through the file dialog's share) and the ways out.
//
// [SECTION] ways out
// [SECTION] dialog

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "bench.h"
#include "drives.h"
#include "i18n.h"
#include "paths.h"
#include "theme.h"
#include "ui_private.h"

namespace ui {

namespace {

// Draws the dialog for an unusable test location and works out which ways out to offer. The
// problem code, folder and detail text come from globals; a snap hint may fill the detail before
// anything is measured. The layout then fixes the box, text and button positions, and the drawing
// follows it. Layout and drawing ask the same function for the buttons, so the width reserved and
// the buttons drawn agree.
const theme::Palette& P() { return theme::colors(); }

// Four lines of the main text hold about 240 characters; the folder line shows one.
constexpr size_t kMaxPathChars = 240;

constexpr const char* kTitleKeys[] = {"problem.space_title", "problem.perm_title", "problem.ro_title",
                                      "problem.perm_title"};
// Catches a problem code added at the end without a title. It checks the count only: the entries
// must also stay in the order of the codes, since the code is the index.
static_assert(sizeof kTitleKeys / sizeof kTitleKeys[0] == kNotReachable + 1);

// The folder as shown: a path of any length from the portal must not stall the layout.
std::string where_text() { return cut_middle(paths::display(g_problem_where), kMaxPathChars); }

std::string detail_text() { return cut_middle(g_problem_detail, kMaxShownChars); }

std::string main_text() {
    switch (g_problem) {
    case kNoSpace: return i18n::T("err.space");
    case kNoWrite: return fmt("err.nowrite", where_text());
    case kReadOnly: return fmt("err.readonly", where_text());
    default: return i18n::T("problem.portal");
    }
}

bool starts_with(const std::string& s, const char* prefix) { return s.rfind(prefix, 0) == 0; }

}  // namespace

// [SECTION] ways out

int shrink_size() {
    if (!S || S->test_mode == 1 || !g_have_sel || g_sel.total_bytes == 0) return 0;
    const uint64_t reserve = selection_reserve();
    if (g_sel.free_bytes < reserve) return 0;
    const uint64_t n = std::min<uint64_t>((g_sel.free_bytes - reserve) >> 30, 16);
    return n >= 1 && static_cast<int>(n) < S->size_mult ? static_cast<int>(n) : 0;
}

// The order here is the order on screen, from the left. Choosing another folder is offered for
// every problem, so the list is never empty.
std::vector<ProblemButton> problem_buttons() {
    std::vector<ProblemButton> out;
    if (g_problem == kNoSpace && shrink_size() > 0) out.push_back({kShrinkToFit, "problem.smaller"});
    out.push_back({kPickFolderFromDialog, "drive.pick_folder"});
    if (g_problem == kNoWrite && !g_problem_mount.empty() && drives::can_elevate())
        out.push_back({kMakeTestDir, "drive.make_dir"});
    return out;
}

void fill_snap_hint() {
    // The snap's removable-media permission helps only where writing was refused or the share
    // hid the folder; a full or read-only drive stays so with every permission.
    if (!g_problem_detail.empty() || !drives::in_snap()) return;
    if (g_problem != kNoWrite && g_problem != kNotReachable) return;
    const std::string& w = g_problem_where;
    if (starts_with(w, "/media/") || starts_with(w, "/run/media/") || starts_with(w, "/mnt/")) {
        g_problem_detail = fmt("problem.snap_media", "snap connect " + snap_name() + ":removable-media");
    } else {
        g_problem_detail = i18n::T("problem.snap");
    }
}

// [SECTION] dialog

ProblemLayout problem_layout() {
    ProblemLayout l;
    float w = 140;
    for (const ProblemButton& b : problem_buttons()) w += gfx::text_width(i18n::T(b.key), 14) + 40;
    w = std::min(std::max(w, 600.0f), g_W - 40);
    const float detail_h = g_problem_detail.empty() ? 0 : gfx::wrapped_height(detail_text(), 12, w - 128) + 8;
    const float h = (g_problem == kNoSpace ? 280 : 250) + detail_h;
    l.box = {std::round((g_W - w) / 2), std::round((g_H - h) / 2), w, h};
    l.text = {l.box.x + 106, l.box.y + 60, w - 128, 90};
    l.space_bar = g_problem == kNoSpace && g_sel.total_bytes != 0;
    // What follows the main text goes below its clipped height, so a long path never pushes the
    // folder line and the detail over the buttons.
    l.y1 = l.text.y + std::min(gfx::wrapped_height(main_text(), 14, l.text.w), l.text.h) + 12;
    l.detail_y = l.y1 + (l.space_bar ? 48 : 22);
    l.buttons_y = l.box.y + h - 52;
    return l;
}

void draw_problem() {
    fill_snap_hint();
    shade();
    const ProblemLayout l = problem_layout();
    const gfx::Rect& d = l.box;
    const int problem = std::clamp(g_problem, 0, static_cast<int>(kNotReachable));
    dialog_frame(d, i18n::T(kTitleKeys[problem]), false);
    const float X = d.x, Y = d.y, cx = l.text.x, cw = l.text.w, y1 = l.y1, detail_y = l.detail_y;

    // The icon
    if (problem == kNoSpace) {
        const uint32_t warn = P().warn;
        gfx::fill_round_rect({X + 26, Y + 74.08f, 56, 35.84f}, 5.6f, theme::with_alpha(warn, 0.25f));
        gfx::stroke_round_rect({X + 26, Y + 74.08f, 56, 35.84f}, 5.6f, warn, 2.8f);
        gfx::fill_round_rect({X + 31.6f, Y + 84.16f, 44.8f, 15.68f}, 3.36f, warn);
    } else {
        const uint32_t bad = P().bad;
        gfx::stroke_round_rect({X + 40.56f, Y + 62, 26.88f, 29.76f}, 12.48f, bad, 4.32f);
        gfx::fill_round_rect({X + 30, Y + 80.24f, 48, 29.76f}, 4.8f, bad);
        gfx::fill_circle(X + 54, Y + 91.76f, 3.84f, 0xFF0B0F15);
        gfx::fill_rect({X + 52.56f, Y + 92.72f, 2.88f, 8.64f}, 0xFF0B0F15);
    }

    // The texts
    gfx::text_wrapped(l.text, main_text(), 14, P().text, gfx::Align::Left);
    if (l.space_bar) {
        const double total = static_cast<double>(g_sel.total_bytes);
        const double used = 1.0 - g_sel.free_bytes / total;
        const double need = (planned_test_bytes() + selection_reserve()) / total;
        const float used_w = std::max(10.0f, static_cast<float>(used * cw));
        const float need_end = std::min(cw, static_cast<float>((used + need) * cw));
        gfx::fill_round_rect({cx, y1 + 4, cw, 14}, 7, theme::dark() ? P().track : 0xFFD3DAE3);
        gfx::fill_round_rect({cx, y1 + 4, used_w, 14}, 7, theme::mix(P().text_dim, P().bad, 0.4f));
        gfx::fill_round_rect({cx + used_w, y1 + 4, std::max(4.0f, need_end - used_w), 14}, 7,
                             theme::with_alpha(P().warn, 0.55f));
        gfx::text({cx, y1 + 26, cw, 18}, space_text(), 12, P().text_dim, mirror(gfx::Align::Left), false, true);
    } else {
        gfx::text({cx, y1, cw, 18}, iso(where_text()), 12, P().text_dim, mirror(gfx::Align::Left), false, true);
    }
    if (!g_problem_detail.empty())
        gfx::text_wrapped({cx, detail_y, cw, std::max(0.0f, l.buttons_y - 8 - detail_y)}, detail_text(), 12,
                          P().text_dim, gfx::Align::Left);

    // The buttons, OK at the right end
    const float by = l.buttons_y, ok_x = d.x + d.w - 118;
    float bx = d.x + 22;
    for (const ProblemButton& b : problem_buttons()) {
        const std::string label = i18n::T(b.key);
        const float bw = std::min(gfx::text_width(label, 14) + 32, ok_x - 8 - bx);
        if (bw <= 0) break;
        button(g_hits_over, {bx, by, bw, 34}, b.action, 0, label, false, false, true);
        bx += bw + 8;
    }
    button(g_hits_over, {ok_x, by, 96, 34}, kCloseOverlay, 0, i18n::T("btn.ok"), false, false, true);
}

}  // namespace ui
