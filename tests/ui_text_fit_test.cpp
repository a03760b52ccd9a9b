// Every text of the main screen fits the box the layout gives it, in every language, measured
// with the drawing layer's own text width and the fonts a desktop has (Noto). A text that does
// not fit is cut off on screen; the cure is a shorter translation, not a wider box.

#include <cmath>

#include "ui_fixture.h"

namespace {

struct TextFit : tu::UiTest {};

// One text of the screen and the room it has there.
struct Box {
    const char* what;
    std::string text;
    float size;
    bool bold;
    float width;
};

// The files the two font packages install; without them text widths are those of a fallback.
bool noto_installed() {
    return tu::exists("/usr/share/fonts/truetype/noto/NotoSans-Regular.ttf") &&
           tu::exists("/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc");
}

std::vector<Box> main_screen_boxes(settings::Settings& s) {
    using i18n::T;
    std::vector<Box> b = {
        {"drive heading", T("panel.drive"), 12, true, 308},
        {"test heading", T("panel.test"), 12, true, 308},
        {"result heading", T("panel.result"), 12, true, 284},
        {"no drive", T("drive.none"), 14, false, 268},
        {"folder row", T("drive.pick_folder"), 12, false, 268},
        {"make folder row", T("drive.make_dir"), 12, false, 274},
        {"no folder", T("drive.no_dir"), 12, false, 290},
        {"free space", ui::fmt("drive.free", ui::bytes_text(999e9), ui::bytes_text(999e9)), 12, false, 308},
        // tabs, labels centred with a little air at both rounded ends
        {"size tab", T("mode.size"), 12, true, 154 - 16},
        {"time tab", T("mode.time"), 12, true, 154 - 16},
        // gradient buttons: the label stays clear of the round caps
        {"start", T("btn.start"), 17, true, 308 - 52},
        {"again", T("btn.again"), 17, true, 308 - 52},
        {"cancel", T("btn.cancel"), 14, true, 308 - 52},
        {"verified", T("result.verified"), 12, false, 264},
        {"bad pages", ui::fmt("result.bad", "99999"), 12, false, 264},
        {"space limited", T("result.space_limited"), 12, false, 264},
        {"cache full",
         ui::fmt("result.cache_full", ui::bytes_text(15.9e9), ui::speed_num(1999.9), ui::speed_num(999.9)), 10.5f, true,
         264},
        {"path dialog title", T("folder.title"), 18, true, 600 - 58 - 22},
        {"path dialog label", T("folder.type_path"), 12, false, 556},
        {"ok", T("btn.ok"), 14, false, 118 - 16},
    };
    for (const char* k : {"phase.idle", "phase.prepare", "phase.write", "phase.read", "phase.done", "phase.failed",
                          "phase.cancelled"})
        b.push_back({k, T(k), 12, false, 280});
    for (int kind = 0; kind < 8; ++kind)
        b.push_back({"drive kind", std::string(T(drives::kind_key(kind))) + " \xC2\xB7 " + ui::iso("fuseblk"), 12, false,
                     308});
    // The value box and the chooser rows, every step of both modes.
    for (int mode : {0, 1}) {
        s.test_mode = mode;
        for (int i = 1; i <= (mode ? 20 : 16); ++i) {
            b.push_back({"value box", ui::mult_text(i), 20, true, 182});
            b.push_back({"chooser row", ui::mult_text(i), 14, true, 184});
        }
    }
    // Result rows: label and value share one line and must not run into each other.
    const std::string widest_value = ui::fmt("unit.mbps_v", ui::num(99999, 0));
    for (const char* label : {"gauge.write", "gauge.read"}) {
        b.push_back({"result row label", T(label), 14, false, 120});
        const float room = 328 - 62 - 8 - gfx::text_width(T(label), 14);
        b.push_back({"result row value beside its label", widest_value + " *", 17, true, std::min(176.0f, room)});
        b.push_back({"measuring beside its label", T("result.measuring"), 17, true, std::min(176.0f, room)});
    }
    return b;
}

TEST_F(TextFit, MainScreenTextsFitTheirBoxesInEveryLanguage) {
    if (!noto_installed()) GTEST_SKIP() << "the Noto fonts (fonts-noto-core, fonts-noto-cjk) are not installed";
    const auto& langs = i18n::languages();
    ASSERT_EQ(langs.size(), 47u);
    std::string misfits;
    for (const i18n::Language& lang : langs) {
        i18n::set_language(lang.code);
        for (const Box& b : main_screen_boxes(s)) {
            const float w = gfx::text_width(b.text, b.size, b.bold);
            if (w > b.width)
                misfits += lang.code + " " + b.what + ": \"" + b.text + "\" " + std::to_string(w) + " > " +
                           std::to_string(b.width) + "\n";
        }
        // The space rule shrinks to fit its line, but not below a legible size.
        const std::string rule =
            ui::fmt("err.space_detail", ui::bytes_text(999e9), ui::bytes_text(999e9), ui::bytes_text(20e9));
        const float rule_w = gfx::text_width(rule, ui::fitted_size(rule, 10.5f, 290, ui::kSpaceTextMin));
        if (rule_w > 290) misfits += lang.code + " space rule: \"" + rule + "\" " + std::to_string(rule_w) + " > 290\n";
        // Wrapped texts: the hint fills the empty result box, the bypass warning must fit below
        // the check row of a finished run on the smallest canvas.
        const float hint = gfx::wrapped_height(i18n::T("result.hint"), 12, 284);
        if (hint > 660 - 588) misfits += lang.code + " result hint: " + std::to_string(hint) + " high\n";
        for (const char* k : {"result.cached", "result.read_cached"}) {
            const float h = gfx::wrapped_height(i18n::T(k), 10.5f, 264) + 6;
            if (584 + 21 + h > 660) misfits += lang.code + " " + k + ": " + std::to_string(h) + " high\n";
        }
        // The subtitle and the menu share the header on the smallest canvas.
        float menu = 16;
        for (const char* k : {"menu.about", "menu.settings", "menu.history"})
            menu += gfx::text_width(i18n::T(k), 14) + 28 + 8;
        const float subtitle_end = 60 + gfx::text_width(i18n::T("app.subtitle"), 12);
        if (subtitle_end + 16 > 1280 - menu || subtitle_end > 560)
            misfits += lang.code + " header: subtitle ends at " + std::to_string(subtitle_end) + ", menu starts at " +
                       std::to_string(1280 - menu) + "\n";
    }
    EXPECT_EQ(misfits, "");
}

TEST_F(TextFit, TheBypassWarningSurvivesAFullResultBoxInEveryLanguage) {
    if (!noto_installed()) GTEST_SKIP() << "the Noto fonts (fonts-noto-core, fonts-noto-cjk) are not installed";
    ui::g_snap.phase = bench::kDone;
    ui::g_snap.write.ok = ui::g_snap.read.ok = true;
    ui::g_snap.direct_io = false;
    ui::g_snap.read_cached = true;
    ui::g_snap.file_complete = true;
    ui::g_cache.found = true;
    ui::g_prev_gap = 90;
    for (const i18n::Language& lang : i18n::languages()) {
        i18n::set_language(lang.code);
        auto c = paint();
        bool bypass = false;
        for (const ui::ResultLine& l : ui::result_lines()) {
            EXPECT_LE(l.y + l.h, 660) << lang.code << " line " << l.kind;
            bypass |= l.kind == ui::kLineBypass;
        }
        EXPECT_TRUE(bypass) << lang.code;
    }
}

}  // namespace

TEST_F(TextFit, PageTextsFitTheirBoxesInEveryLanguage) {
    if (!noto_installed()) GTEST_SKIP() << "the Noto fonts (fonts-noto-core, fonts-noto-cjk) are not installed";
    // At 1280 × 720: the history frame is 900 wide, the settings card 900 (column c = 406),
    // the permissions page 720 (text width 676).
    const float c = 900.0f / 2 - 44, half_switch = 0.58f * c / 2;
    std::string misfits;
    for (const i18n::Language& lang : i18n::languages()) {
        i18n::set_language(lang.code);
        auto T = [](const char* k) { return std::string(i18n::T(k)); };
        const Box boxes[] = {
            {"history clear button", T("hist.clear"), 14, false, 178 - 16},
            {"history date heading", T("hist.when"), 12, true, 148 - 8},
            {"history size heading", T("hist.size"), 12, true, 100 - 8},
            {"history write heading", T("gauge.write"), 12, true, 120 - 8},
            {"history read heading", T("gauge.read"), 12, true, 120 - 8},
            {"history check heading", T("hist.check"), 12, true, 108 - 8},
            {"settings language label", T("settings.language"), 14, false, 0.4f * c},
            {"settings theme label", T("settings.theme"), 14, false, 0.4f * c},
            {"settings dark", T("settings.dark"), 14, true, half_switch - 6},
            {"settings light", T("settings.light"), 14, true, half_switch - 6},
            {"settings scale label", T("settings.scale"), 14, false, c},
            {"language box", T("settings.auto"), 14, false, 0.58f * c - 40},
            {"permission mount", T("perm.mount"), 12, false, 676 - 200},
            {"permission hardware", T("perm.hardware"), 12, false, 676 - 200},
            {"permission removable", T("perm.removable"), 12, false, 676 - 200},
            {"permission copied", T("perm.copied"), 12, true, 96},
        };
        for (const Box& b : boxes) {
            const float w = gfx::text_width(b.text, b.size, b.bold);
            if (w > b.width)
                misfits += lang.code + " " + b.what + ": \"" + b.text + "\" " + std::to_string(w) + " > " +
                           std::to_string(b.width) + "\n";
        }
        // The check cell shrinks a long count of faulty blocks, down to a size still legible.
        const std::string bad = ui::fmt("result.bad", "999");
        if (gfx::text_width(bad, ui::fitted_size(bad, 12, 100, 8)) > 100)
            misfits += lang.code + " history check cell: \"" + bad + "\"\n";
        if (gfx::wrapped_height(T("settings.scale_hint"), 10.5f, c) > 60)
            misfits += lang.code + " scale hint higher than 60\n";
    }
    EXPECT_EQ(misfits, "");
}
