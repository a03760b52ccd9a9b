// What the program is and what it is made of: the about column of the settings page and the
// licences page.
//
// [SECTION] about column
// [SECTION] licences page

#include <algorithm>
#include <cstdlib>

#include "data/licenses_data.h"
#include "drives.h"
#include "i18n.h"
#include "theme.h"
#include "ui_private.h"

namespace ui {

namespace {

const theme::Palette& P() { return theme::colors(); }

// Treats a variable that is set but empty like one that is not set. The pointer leads into the
// environment itself, so use or copy it before anything changes that variable.
const char* env_text(const char* name) {
    const char* v = std::getenv(name);
    return v && *v ? v : nullptr;
}

}  // namespace

// [SECTION] about column

std::string snap_version_line() {
    const char* version = env_text("SNAP_VERSION");
    // Both signs are needed: a version in the environment and drives::in_snap(). The empty string
    // tells about_column() to leave the line out and take no space for it.
    if (!version || !drives::in_snap()) return "";
    const char* rev = env_text("SNAP_REVISION");
    return rev ? fmt("about.snap_revision", version, rev) : std::string("Snap ") + version;
}

// Lays the column out from top to bottom with y as the running position. The two wrapped texts are
// measured first because their heights depend on language and width, and the centring needs them
// before anything is drawn.
void about_column(float x, float width, float top, float bottom) {
    const float t = gfx::wrapped_height(i18n::T("about.tagline"), 12, width - 20);
    const float d = gfx::wrapped_height(i18n::T("about.disclaimer"), 10.5f, width - 20);
    int count[3] = {};
    // The clamp keeps the index inside count even for an odd group number: 5 would be counted
    // under 2. The licences page clamps its headings the same way.
    for (const licenses_data::Entry& e : licenses_data::kEntries) ++count[std::clamp(e.group, 0, 2)];

    // 314 is the sum of the fixed steps y takes below, without the optional snap line: 74 + 26 +
    // 32 + 16 + 20 + 20 + 36 + 18 + 18 + 36 + 18. Changing a step means changing this sum. If the
    // column is too short, max() starts the block at top, so the end is cut off and not the logo.
    float y = top + std::max(0.0f, ((bottom - top) - (t + d + 314)) / 2);
    // Nothing runs below the column: under it sits the row of the close button.
    gfx::push_clip({x, top, width, std::max(0.0f, bottom - top)});
    // A link cut off by the column's bottom is neither drawn nor clickable.
    auto link = [bottom](const gfx::Rect& r, const std::string& text, int action, gfx::Align align) {
        if (r.y + r.h <= bottom) link_text(r, text, action, 0, align);
    };
    // The logo is 64 wide, so half of that is taken off the middle of the column. The shift has to
    // be popped before the texts, which use absolute positions.
    gfx::push_translate(x + width / 2 - 32, y, 1);
    paint_logo(64);
    gfx::pop_translate();
    y += 74;
    gfx::text({x, y, width, 26}, "Velmora", 19, P().text_strong, gfx::Align::Center, true, true);
    y += 26;
    gfx::text({x, y, width, 18}, fmt("about.version", kVersion, kBuild), 12, P().text_dim, gfx::Align::Center, false,
              true);
    if (const std::string snap = snap_version_line(); !snap.empty()) {
        y += 18;
        gfx::text({x, y, width, 18}, snap, 10.5f, P().text_dim, gfx::Align::Center, false, true);
    }
    y += 32;
    gfx::text_wrapped({x + 10, y, width - 20, t + 4}, i18n::T("about.tagline"), 12, P().text, gfx::Align::Center);
    y += t + 16;
    gfx::text({x, y, width, 18}, i18n::T("about.credit"), 12, P().text_dim, gfx::Align::Center, false, true);
    y += 20;
    {
        const std::string label = i18n::T("about.report_bug");
        const float lw = gfx::text_width(label, 12), mw = gfx::text_width(kBugMail, 12);
        // Centres label, gap of 6 and address as one unit. With a width of 300, a label of 80 and
        // an address of 114, the unit is 200 wide and starts 50 in.
        const float lx = x + (width - (lw + 6 + mw)) / 2;
        gfx::text({lx, y, lw, 18}, label, 12, P().text_dim, gfx::Align::Left, false, true);
        link({lx + lw + 6, y, mw, 18}, kBugMail, kMailAuthor, gfx::Align::Left);
    }
    y += 20;
    link({x, y, width, 18}, kWebsite, kOpenWebsite, gfx::Align::Center);
    y += 36;
    gfx::text({x, y, width, 18}, i18n::T("about.third_party"), 10.5f, P().text_dim, gfx::Align::Center, true, true);
    y += 18;
    gfx::text({x, y, width, 18},
              fmt(drives::in_snap() ? "lic.summary_snap" : "lic.summary", std::to_string(count[0]),
                  std::to_string(count[1]), std::to_string(count[2])),
              10.5f, P().text, gfx::Align::Center, false, true);
    y += 18;
    link({x, y, width, 18}, i18n::T("lic.show"), kOpenLicenses, gfx::Align::Center);
    y += 36;
    gfx::text({x, y, width, 18}, i18n::T("about.disclaimer_title"), 10.5f, P().text_dim, gfx::Align::Center, true,
              true);
    y += 18;
    gfx::text_wrapped({x + 10, y, width - 20, std::max(0.0f, bottom - y)}, i18n::T("about.disclaimer"), 10.5f,
                      P().text_dim, gfx::Align::Center);
    gfx::pop_clip();
}

// [SECTION] licences page

std::string licenses_file() {
    // Packages keep the installed tree below their own root.
    for (const char* root : {"SNAP", "APPDIR"}) {
        const char* r = std::getenv(root);
        // SNAP counts only when drives::in_snap() agrees; otherwise the loop goes on to APPDIR,
        // and at last to the plain path. The root is joined without a separator, so kLicensesFile
        // must bring its own leading slash.
        if (r && *r && (std::string(root) != "SNAP" || drives::in_snap())) return std::string(r) + kLicensesFile;
    }
    return kLicensesFile;
}

void draw_licenses() {
    // Being static, the array settles the snap question at the first call. It holds text keys and
    // not translations, so a later change of language still reaches the headings.
    static const char* const kGroups[3] = {"lic.group0", "lic.group1",
                                           drives::in_snap() ? "lic.group2_snap" : "lic.group2"};
    shade();
    const float w = std::min(g_W - 30, 760.0f), h = std::min(g_H - 30, 680.0f);
    const gfx::Rect fr{(g_W - w) / 2, (g_H - h) / 2, w, h};
    dialog_frame(fr, i18n::T("lic.title"), false);
    // The list starts 56 below the frame's top and ends 70 above its bottom. The close button
    // begins 52 above the bottom, which leaves a gap of 18.
    const gfx::Rect area{fr.x + 22, fr.y + 56, w - 44, h - 126};
    const float tx = area.x + 16, tw = area.w - 32;
    const std::string intro = i18n::T("lic.intro"), fulltext = i18n::T("lic.fulltext"), file = licenses_file();

    // Layout: the content's height first, so the offset is clamped before anything is drawn at it.
    const float intro_h = gfx::wrapped_height(intro, 12, tw) + 14;
    int groups = 0;
    // A heading is counted wherever the group differs from the entry before: groups 0, 0, 1, 2
    // give three. The drawing loop uses the same rule, so entries of one group must stand together
    // in the table or their heading appears twice.
    for (int i = 0, prev = -1; i < licenses_data::kCount; prev = licenses_data::kEntries[i++].group)
        if (licenses_data::kEntries[i].group != prev) ++groups;
    // These terms mirror the steps of y in the drawing below: 34 per heading, 54 per entry, 18 for
    // the path and 14 of margin at both ends. If a step changes in one place only, the list
    // scrolls too far or not far enough.
    const float content = 14 + intro_h + 34.0f * groups + 54.0f * licenses_data::kCount + 4 +
                          gfx::wrapped_height(fulltext, 12, tw) + 4 + 18 + 14;
    // Runs at each draw, so an offset left over from a smaller window or a longer text is pulled
    // back. When everything fits, the upper limit is 0.
    g_list_scroll = std::clamp(g_list_scroll, 0.0f, std::max(0.0f, content - area.h));

    gfx::fill_rect(area, P().field);
    gfx::push_clip(area);
    float y = area.y + 14 - g_list_scroll;
    y += gfx::text_wrapped({tx, y, tw, 10000}, intro, 12, P().text_dim) + 14;
    int prev = -1;
    for (int i = 0; i < licenses_data::kCount; ++i) {
        const licenses_data::Entry& e = licenses_data::kEntries[i];
        if (e.group != prev) {
            gfx::text({tx, y + 6, tw, 22}, i18n::T(kGroups[std::clamp(e.group, 0, 2)]), 14, theme::fixed(theme::kReadText),
                      gfx::Align::Left, true, true);
            y += 34;
            prev = e.group;
        }
        // Entries well outside the view are skipped, but y still moves on by 54 so that the later
        // ones keep their places. The margin of 60 above is larger than one entry, so a partly
        // visible one is still drawn.
        if (y > area.y - 60 && y < area.y + area.h + 10) {
            gfx::text({tx, y, 0.6f * tw, 20}, e.name, 14, P().text_strong, gfx::Align::Left, true, true);
            const float bw = gfx::text_width(e.license, 10.5f, true) + 14;
            const gfx::Rect badge{tx + tw - bw, y + 1, bw, 18};
            gfx::fill_round_rect(badge, 9, theme::with_alpha(theme::read_color(), 0.16f));
            gfx::text(badge, e.license, 10.5f, theme::fixed(theme::kReadText), gfx::Align::Center, true, true);
            const float ly = y + 22;
            // The clip may cut an entry in half, but its link is offered only when all 18 of its
            // height lie inside the area. The index i goes with the action to tell which entry was
            // chosen.
            if (ly >= area.y && ly + 18 <= area.y + area.h)
                link_text({tx, ly, tw, 18}, e.url, kOpenLicenseLink, i, gfx::Align::Left);
            gfx::line(tx, y + 48, tx + tw, y + 48, theme::with_alpha(P().border, 0.6f), 1);
        }
        y += 54;
    }
    y += 4;
    y += gfx::text_wrapped({tx, y, tw, 10000}, fulltext, 12, P().text_dim) + 4;
    // Where the file is on this system: a path, the same in every language.
    gfx::text({tx, y, tw, 18}, file, 12, P().text, gfx::Align::Left, false, true);
    gfx::pop_clip();

    if (content > area.h) {
        // The thumb's length follows the visible share. With an area of 400 and content of 1600 it
        // is 100 - 4 = 96, which leaves 300 to travel; scrolled halfway, by 600 of 1200, it stands
        // 150 below its top position. The enclosing test also keeps the divisor above zero.
        const float len = std::max(30.0f, area.h * area.h / content) - 4;
        const float pos = area.y + 2 + (area.h - 4 - len) * (g_list_scroll / (content - area.h));
        gfx::fill_round_rect({area.x + area.w - 7, pos, 4, len}, 2, theme::with_alpha(P().text, 0.35f));
    }
    const std::string close = i18n::T("btn.close");
    const float bw = gfx::text_width(close, 14, true) + 40;
    button(g_hits_over, {fr.x + w - 22 - bw, fr.y + h - 52, bw, 36}, kClosePage, 0, close, false, false, true);
}

}  // namespace ui
