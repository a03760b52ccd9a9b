// Every text fits the box the layout gives it, in every language, measured with the drawing
// layer's own text width and the fonts a desktop has (Noto): first a few boxes measured against
// margins the design keeps, then every screen painted with the drawing layer noting what its
// boxes cut off. A text that does not fit is cut off on screen; the cure is a shorter
// translation, not a wider box.

#include <cmath>
#include <functional>

#include "data/i18n_data.h"
#include "ui_fixture.h"

namespace {

// Both tests on this fixture gather their misfits or check them per language without stopping at
// the first one, so a single run shows each language that needs a shorter translation.
struct TextFit : tu::UiTest {};

// One text of the screen and the room it has there.
struct Box {
    // Names the text in the failure report only; the measuring does not use it.
    const char* what;
    std::string text;
    float size;
    bool bold;
    // Pixels left for the text once the design's margins are taken off, so many entries are
    // written as box minus margin: a tab of 154 with 16 of air leaves 138.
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
        {"cancelling", T("phase.cancelling"), 14, true, 308 - 52},
        {"not answering", T("drive.not_answering"), 12, false, 290},
        {"drive row not answering", T("drive.not_answering"), 10.5f, false, 124},
        {"verified", T("result.verified"), 12, false, 264},
        {"bad pages", ui::fmt("result.bad", "99999"), 12, false, 264},
        {"space limited", T("result.space_limited"), 12, false, 264},
        {"path dialog title", T("folder.title"), 18, true, 600 - 58 - 22},
        {"path dialog label", T("folder.type_path"), 12, false, 556},
        {"ok", T("btn.ok"), 14, false, 118 - 16},
    };
    for (const char* k : {"phase.idle", "phase.prepare", "phase.write", "phase.read", "phase.done", "phase.failed",
                          "phase.cancelled", "phase.cancelling"})
        b.push_back({k, T(k), 12, false, 280});
    // The graphics line when OpenGL would run on the processor, on the smallest canvas.
    b.push_back({"graphics line, CPU", ui::fmt("status.gpu_cpu", "software"), 10.5f, false, 1280 - 696});
    for (int kind = 0; kind < 8; ++kind)
        b.push_back({"drive kind", std::string(T(drives::kind_key(kind))) + " \xC2\xB7 " + ui::iso("fuseblk"), 12, false,
                     308});
    // The value box and the chooser rows, every step of both modes.
    for (int mode : {0, 1}) {
        s.test_mode = mode;
        for (int i = 1; i <= (mode ? 20 : settings::kFillStep); ++i) {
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
        // The space rule shrinks to fit its line, not below a legible size, and past that ends in
        // an ellipsis (the whole rule is its tooltip); the free and the needed figure stay in view.
        const std::string rule =
            ui::fmt("err.space_detail", ui::bytes_text(999e9), ui::bytes_text(999e9), ui::bytes_text(20e9));
        const float rule_size = ui::fitted_size(rule, 10.5f, 290, ui::kSpaceTextMin);
        const std::string shown = ui::ellipsized(rule, rule_size, 290, false);
        size_t figures = 0;
        for (size_t at = shown.find("999"); at != std::string::npos; at = shown.find("999", at + 3)) ++figures;
        if (rule_size < 10 || gfx::text_width(shown, rule_size) > 290 || figures < 2)
            misfits += lang.code + " space rule: \"" + shown + "\" at " + std::to_string(rule_size) + "\n";
        // Wrapped texts: the hint fills the empty result box, the bypass warning must fit below
        // the check row of a finished run on the smallest canvas.
        const float hint = gfx::wrapped_height(i18n::T("result.hint"), 12, 284);
        if (hint > 660 - 588) misfits += lang.code + " result hint: " + std::to_string(hint) + " high\n";
        for (const char* k : {"result.cached", "result.read_cached"}) {
            const float h = gfx::wrapped_height(i18n::T(k), 10.5f, 264) + 6;
            if (584 + 21 + h > 660) misfits += lang.code + " " + k + ": " + std::to_string(h) + " high\n";
        }
        // The cache finding is bold on one line or wraps, but into two lines at most.
        const std::string cache =
            ui::fmt("result.cache_full", ui::bytes_text(15.9e9), ui::speed_num(1999.9), ui::speed_num(999.9));
        if (gfx::text_width(cache, 10.5f, true) > 264 &&
            gfx::wrapped_height(cache, 10.5f, 264) > gfx::wrapped_height("Ag\nAg", 10.5f, 264) + 0.5f)
            misfits += lang.code + " cache full: \"" + cache + "\" more than two lines\n";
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

// The verdict above the rates takes at most three lines, so that after a run that filled the
// drive the finding that the whole drive was checked still shows on the smallest canvas.
TEST_F(TextFit, TheVerdictLeavesRoomForTheWholeDriveLineInEveryLanguage) {
    if (!noto_installed()) GTEST_SKIP() << "the Noto fonts (fonts-noto-core, fonts-noto-cjk) are not installed";
    ui::g_snap.phase = bench::kDone;
    ui::g_snap.write.ok = ui::g_snap.read.ok = true;
    ui::g_snap.fill = true;
    ui::g_snap.bad_pages = 99999999;
    ui::g_snap.drive_bytes = 999000000000;
    const float three = gfx::wrapped_height("Ag\nAg\nAg", 10.5f, 264) + 0.5f;
    for (const i18n::Language& lang : i18n::languages()) {
        i18n::set_language(lang.code);
        for (uint64_t wrap : {0ull, 999000000ull}) {
            ui::g_snap.wrap_bytes = wrap;
            auto c = paint();
            EXPECT_LE(ui::verdict_height(), three + 6) << lang.code << " wrap " << wrap;
            const auto lines = ui::result_lines();
            ASSERT_FALSE(lines.empty()) << lang.code << " wrap " << wrap;
            EXPECT_EQ(lines[0].kind, ui::kLineWhole) << lang.code;
        }
    }
}

TEST_F(TextFit, TheBypassWarningSurvivesAFullResultBoxInEveryLanguage) {
    if (!noto_installed()) GTEST_SKIP() << "the Noto fonts (fonts-noto-core, fonts-noto-cjk) are not installed";
    // A finished run with everything set at once that can ask for a line in the result box: cache
    // not bypassed, read from the cache, cache found full, file complete and a run shortly before.
    // The lines then compete for the same height. The state holds for all languages; only the
    // language changes in the loop.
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
            // 660 is the lower edge of the result box, the same one the wrapped warnings are
            // measured against in the test above.
            EXPECT_LE(l.y + l.h, 660) << lang.code << " line " << l.kind;
            // The height check alone would also pass if the layout left the warning out for lack
            // of room, so its presence is recorded separately and required after the loop.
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
            {"history size heading", T("hist.size"), 12, true, 130 - 8},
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
        // The check cell shrinks a long count of faulty blocks, down to a size still legible,
        // and past that wraps onto the row's two lines.
        for (const std::string& bad : {ui::fmt("result.bad", "999"), ui::fmt("hist.kept", ui::bytes_text(999e9))}) {
            const float bad_size = ui::fitted_size(bad, 12, 100, ui::kMinTextSize);
            const bool one_line = gfx::text_width(bad, bad_size) <= 100;
            const float wrap = ui::wrap_size({0, 0, 100, 30}, bad, 12, ui::kMinTextSize);
            if (bad_size < 10 || (!one_line && (wrap < 10 || gfx::wrapped_height(bad, wrap, 100) > 30)))
                misfits += lang.code + " history check cell: \"" + bad + "\"\n";
        }
        if (gfx::wrapped_height(T("settings.scale_hint"), 10.5f, c) > 60)
            misfits += lang.code + " scale hint higher than 60\n";
    }
    EXPECT_EQ(misfits, "");
}

// Every screen a user can reach, painted in every language with the drawing layer noting each
// text its box cuts off. The user data below (drive names, paths, numbers) is short on purpose:
// whatever is cut is then a translation or the layout's fault.

namespace {

// Unsigned 64-bit, because products such as 64 * kGiB (2 to the power of 36) do not fit into 32
// bits.
constexpr uint64_t kGiB = 1ull << 30;

// A screen state: set up from the fixture's idle main screen, then painted. `twice` paints it
// again, for lists that clamp their scroll offset only while drawing.
struct Scene {
    // Shown in each line of the report and used as part of the picture's file name, so it must not
    // contain a slash.
    std::string name;
    // Runs once per language, after reset() and after the language was set. Texts looked up inside
    // it are therefore in the right language, and it needs to state only what differs from the
    // idle screen.
    std::function<void()> set_up;
    bool twice = false;
};

drives::Drive drive(const char* mount, const char* model, drives::Kind kind, const char* fs, bool writable) {
    drives::Drive d;
    d.mount_point = mount;
    d.model = model;
    d.kind = kind;
    d.fs_type = fs;
    // With 999 GB free the amount has three digits, the same value the free space box is measured
    // with above.
    d.total_bytes = 2000000000000ull;
    d.free_bytes = 999000000000ull;
    // The root is handled apart because adding "/Velmora" to "/" would give two slashes. A drive
    // that is not writable keeps an empty test_dir, which is also how the scenes express that
    // there is no test folder.
    if (writable) d.test_dir = std::string(mount) == "/" ? "/Velmora" : std::string(mount) + "/Velmora";
    return d;
}

// One rate serves for average and maximum of both directions. The duration is stored twice, in
// seconds and in whole minutes: 960 gives 16 min, 5 gives 0 min.
settings::HistoryEntry history_entry(const char* drive, int mib, float rate, int64_t bad, int seconds) {
    settings::HistoryEntry e;
    e.time = 1700000000;
    e.drive = drive;
    e.size_mib = mib;
    e.write_avg = e.read_avg = rate;
    e.write_max = e.read_max = rate;
    e.bad_blocks = bad;
    e.duration_s = seconds;
    e.duration_min = seconds / 60;
    return e;
}

// The literal pieces of a catalogue text around its placeholders "{1}" … "{3}".
std::vector<std::string> pieces(const std::string& t) {
    // Starts with one empty piece, so the result is never empty, and n placeholders give n + 1
    // pieces. "{1} MB" becomes "" and " MB": the empty first piece says that the text begins with
    // a value.
    std::vector<std::string> out(1);
    for (size_t i = 0; i < t.size(); ++i) {
        // The length is checked before the next two characters are read. Any other brace, such as
        // in "{9}" or an unclosed "{1", stays part of the literal text.
        if (t[i] == '{' && i + 2 < t.size() && t[i + 1] >= '1' && t[i + 1] <= '3' && t[i + 2] == '}') {
            out.emplace_back();
            i += 2;
        } else {
            out.back() += t[i];
        }
    }
    return out;
}

// Whether `text` is the catalogue text `parts` (split at its placeholders) with values filled in.
bool filled_in(const std::string& text, const std::vector<std::string>& parts) {
    // Needs at least two parts, as key_of() makes sure of: with a single part, front and back are
    // the same piece and would be counted twice. rfind() from position 0 tests for the prefix
    // alone.
    if (text.rfind(parts.front(), 0) != 0) return false;
    size_t at = parts.front().size();
    // The middle pieces must follow one another in order. Taking the earliest match of each is
    // enough, since it leaves the most text for the pieces still to come.
    for (size_t i = 1; i + 1 < parts.size(); ++i) {
        at = text.find(parts[i], at);
        if (at == std::string::npos) return false;
        at += parts[i].size();
    }
    const std::string& last = parts.back();
    // The length test keeps the last piece from overlapping the earlier ones. For the parts "ab"
    // and "b", the text "ab" does end in "b", but 2 is less than 2 + 1, so it does not match.
    return text.size() >= at + last.size() && text.compare(text.size() - last.size(), last.size(), last) == 0;
}

// The message key a drawn text comes from in the language in use: its exact text, else the
// formatted text that explains most of it; empty for a text the catalogue has no part in.
std::string key_of(const std::string& text) {
    // Stays null when the language in use has no catalogue; the report line then simply carries no
    // key.
    const i18n_data::Lang* lang = nullptr;
    for (const i18n_data::Lang& l : i18n_data::LANGS)
        if (l.code == i18n::effective_language()) lang = &l;
    if (!lang) return "";
    std::string best;
    size_t best_len = 0;
    for (int k = 0; k < i18n_data::kKeyCount; ++k) {
        // An exact match ends the search at once, so where several keys share a wording, the first
        // in catalogue order is named.
        if (text == lang->values[k]) return i18n_data::KEYS[k];
        const std::vector<std::string> parts = pieces(lang->values[k]);
        size_t len = 0;
        for (const std::string& p : parts) len += p.size();
        // The literal length decides between formatted texts: one with ten fixed bytes explains
        // more than one with only a space between two values. As the comparison is strict, the
        // first of equals wins, and a text of placeholders alone, with length 0, is never chosen.
        if (parts.size() > 1 && len > best_len && filled_in(text, parts)) {
            best = i18n_data::KEYS[k];
            best_len = len;
        }
    }
    return best;
}

struct EveryScreen : tu::UiTest {
    void SetUp() override {
        tu::UiTest::SetUp();
        // Cleared so that variables inherited from the surroundings of the test run cannot turn
        // the desktop scenes into those of a snap.
        for (const char* v : {"SNAP", "SNAP_NAME", "SNAP_VERSION", "SNAP_REVISION", "VELM_SIM_SNAP_MISSING"})
            env.unset(v);
    }
    void TearDown() override {
        // Recording is a switch of the drawing layer, outside this fixture, so it is turned off
        // here even if a scene ended early.
        gfx::record_cut_texts(false);
        tu::UiTest::TearDown();
    }

    // Back to the idle main screen with a selected drive, between two scenes.
    void reset() {
        const std::string language = s.language;
        s = settings::Settings{};
        s.language = language;
        s.size_mult = 4;
        theme::set_dark(true);
        ui::g_ov = ui::kNone;
        ui::g_snap = bench::Snapshot{};
        ui::g_last_phase = 0;
        ui::g_cache = bench::CacheDrop{};
        ui::g_prev_gap = -1;
        ui::g_crash.clear();
        ui::g_drives.clear();
        ui::g_path_text.clear();
        ui::g_path_for = ui::kPathFolder;
        ui::g_msg_title.clear();
        ui::g_msg_text.clear();
        ui::g_msg_offer_folder = false;
        ui::g_problem_detail.clear();
        ui::g_perm_missing.clear();
        ui::g_perm_copied = false;
        ui::g_list_scroll = ui::g_hist_scroll = ui::g_perm_scroll = 0;
        ui::g_hist_undo.clear();
        ui::g_hist_undo_until = 0;
        ui::g_folder_pending = false;
        ui::g_dialog_stage = 0;
        ui::g_gpu_renderer = "llvmpipe";
        ui::g_gpu_gl = "4.5 (Mesa 22.3.6)";
        ui::g_sel = drive("/", "Samsung SSD 980", drives::Kind::nvme, "ext4", true);
        ui::g_have_sel = true;
    }

    // Paints every scene in every language; one line per cut text.
    std::string cut_texts(const std::vector<Scene>& scenes) {
        std::string out;
        for (const i18n::Language& lang : i18n::languages()) {
            // The language is set in both places: in the settings, where reset() preserves it, and
            // in the catalogue, which the lookups use.
            s.language = lang.code;
            i18n::set_language(lang.code);
            for (const Scene& scene : scenes) {
                reset();
                scene.set_up();
                // This first painting only settles the scroll offset. It runs before recording
                // starts, so nothing drawn at the unclamped offset gets into the report.
                if (scene.twice) paint();
                gfx::record_cut_texts(true);
                auto canvas = paint();
                // With this variable set, each scene is also saved as a picture per language. The
                // directory has to exist, since cairo does not create it.
                if (const char* dir = std::getenv("VELM_SHOT_DIR"))
                    cairo_surface_write_to_png(canvas->surface,
                                               (std::string(dir) + "/" + lang.code + " " + scene.name + ".png").c_str());
                for (const gfx::CutText& c : gfx::cut_texts()) {
                    const std::string key = key_of(c.text);
                    char extent[96];
                    // A label 270 wide in a room of 256 gives "wide 270 > 256 (+14 px) at size
                    // 17.0 bold". Numbers are rounded to whole pixels, so an overrun below half a
                    // pixel can read as +0.
                    snprintf(extent, sizeof extent, "%s %.0f > %.0f (+%.0f px) at size %.1f%s",
                             c.vertical ? "high" : "wide", c.needed, c.room, c.needed - c.room, c.size,
                             c.bold ? " bold" : "");
                    out += lang.code + " [" + scene.name + "] " + (key.empty() ? "" : key + " ") + "\"" + c.text +
                           "\" " + extent + "\n";
                }
                gfx::record_cut_texts(false);
            }
        }
        return out;
    }

    void spare(double gib) {
        ui::g_sel.total_bytes = 64 * kGiB;
        ui::g_sel.free_bytes = bench::reserve_bytes(ui::g_sel.total_bytes, ui::g_sel.holds_system) + static_cast<uint64_t>(gib * kGiB);
    }
    void finished(bool direct) {
        ui::g_snap.phase = ui::g_last_phase = bench::kDone;
        ui::g_snap.write = {true, 1999.9, 2500, 900, 8};
        ui::g_snap.read = {true, 3499.9, 3600, 3000, 5};
        ui::g_snap.direct_io = direct;
        ui::g_snap.verified = true;
    }
    void run_phase(int phase) {
        ui::g_snap.phase = ui::g_last_phase = phase;
        ui::g_snap.phase_frac = 0.5;
        ui::g_snap.total_frac = phase == bench::kWrite ? 0.25 : 0.75;
        if (phase == bench::kRead) ui::g_snap.write = {true, 1999.9, 2500, 900, 8};
    }
};

// The main screen's states, its popups and the dialogs and pages outside a snap.
std::vector<Scene> desktop_scenes(EveryScreen& t) {
    using i18n::T;
    std::vector<Scene> v = {
        {"idle", [] {}},
        {"idle, no drive", [] { ui::g_have_sel = false; }},
        {"idle, no test folder", [] { ui::g_sel.test_dir.clear(); }},
        {"idle, too little space", [&t] { t.spare(0.5); }},
        {"idle, too little space on a stick", [&t] {
             ui::g_sel.holds_system = false;
             t.spare(0.5);
         }},
        {"idle, by time", [&t] {
             t.s.test_mode = 1;
             t.s.dur_sel = 20;
         }},
        {"writing", [&t] { t.run_phase(bench::kWrite); }},
        {"reading", [&t] { t.run_phase(bench::kRead); }},
        {"done, verified", [&t] { t.finished(true); }},
        {"done, faulty pages, cache not bypassed", [&t] {
             t.finished(false);
             ui::g_snap.bad_pages = 99999;
         }},
        {"done, read from the cache", [&t] {
             t.finished(false);
             ui::g_snap.read_cached = true;
         }},
        {"done, write cache full, space limited, run just before", [&t] {
             t.finished(true);
             ui::g_cache = {true, 0.4f, 8, 15.9e9, 1999.9, 999.9};
             ui::g_snap.file_complete = true;
             ui::g_prev_gap = 90;
         }},
        {"done, write cache full minutes after the last run", [&t] {
             t.finished(true);
             ui::g_cache = {true, 0.9f, 8, 15.9e9, 1999.9, 999.9};
             ui::g_prev_gap = 599;
         }},
        {"failed", [] { ui::g_snap.phase = ui::g_last_phase = bench::kFailed; }},
        {"cancelled", [] { ui::g_snap.phase = ui::g_last_phase = bench::kCancelled; }},
        {"crash banner", [] { ui::g_crash = "Absturz: Signal 11"; }},
        {"drive list", [] {
             ui::g_drives = {drive("/", "Samsung SSD 980", drives::Kind::nvme, "ext4", true),
                             drive("/data", "WDC WD40EFRX", drives::Kind::hdd, "xfs", true),
                             drive("/srv", "Crucial MX500", drives::Kind::ssd, "btrfs", true),
                             drive("/mnt/usb", "SanDisk Ultra", drives::Kind::usb, "exfat", true),
                             drive("/mnt/sd", "SD card", drives::Kind::card, "vfat", false),
                             drive("/mnt/nas", "nas:/share", drives::Kind::network, "nfs4", true),
                             drive("/dev/shm", "tmpfs", drives::Kind::ram, "tmpfs", true),
                             drive("/opt", "dm-0", drives::Kind::other, "fuseblk", true)};
             ui::g_ov = ui::kDriveList;
         }},
        {"step chooser by size", [] { ui::g_ov = ui::kStepChooser; }},
        {"step chooser by time", [&t] {
             t.s.test_mode = 1;
             ui::g_ov = ui::kStepChooser;
         }},
        {"settings", [] { ui::g_ov = ui::kSettings; }},
        {"settings, light", [&t] {
             t.s.theme = "light";
             theme::set_dark(false);
             t.s.scale_max = 1000000;
             ui::g_ov = ui::kSettings;
         }},
        {"language list", [] { ui::g_ov = ui::kLanguageList; }},
        {"language list at its end", [] {
             ui::g_ov = ui::kLanguageList;
             ui::g_list_scroll = 1e6f;
         }, true},
        {"licences", [] { ui::g_ov = ui::kLicenses; }},
        {"licences at their end", [] {
             ui::g_ov = ui::kLicenses;
             ui::g_list_scroll = 1e6f;
         }, true},
        {"history, empty", [] { ui::g_ov = ui::kHistory; }},
        {"history", [&t] {
             t.s.history = {history_entry("Samsung SSD 980 (/)", 16384, 7123.4f, 0, 0),
                            history_entry("SanDisk Ultra (/mnt/usb)", 16384, 9.99f, 999, 960),
                            history_entry("WDC WD40EFRX (/data)", 1024, 99.9f, 1, 5)};
             ui::g_ov = ui::kHistory;
         }},
        {"history, cleared with the undo offered", [&t] {
             t.s.history = {history_entry("Samsung SSD 980 (/)", 16384, 7123.4f, 0, 0)};
             ui::g_ov = ui::kHistory;
             ui::clear_history();
         }},
        {"file dialog awaited, typing the path offered", [] {
             ui::g_folder_pending = true;
             ui::g_dialog_stage = 2;
         }},
        {"path entry", [] {
             ui::g_path_text = "/mnt/usb/Velmora";
             ui::g_ov = ui::kPathEntry;
         }},
        {"path entry for a file to save", [] {
             ui::open_path_entry("/home/user/Velmora-2026-11-02.txt", ui::kPathHistory);
         }},
        {"path entry for a picture to save", [] {
             ui::open_path_entry("/home/user/Velmora-2026-11-02-1400.png", ui::kPathCard);
         }},
        {"problem: too little space, a smaller test offered", [&t] {
             t.s.size_mult = 16;
             t.spare(8.5);
             ui::raise_problem(ui::kNoSpace, ui::g_sel.test_dir, "", "/");
         }},
        {"problem: too little space", [&t] {
             t.spare(0.5);
             ui::raise_problem(ui::kNoSpace, ui::g_sel.test_dir, "", "/");
         }},
        {"problem: too little space on a stick", [&t] {
             ui::g_sel.holds_system = false;
             t.spare(0.5);
             ui::raise_problem(ui::kNoSpace, ui::g_sel.test_dir, "", "/");
         }},
        {"problem: not writable", [] { ui::raise_problem(ui::kNoWrite, "/mnt/usb/Velmora", "", "/mnt/usb"); }},
        {"problem: not writable, engine detail", [] {
             ui::raise_problem(ui::kNoWrite, "/mnt/usb/Velmora", "open: Permission denied (errno 13)", "/mnt/usb");
         }},
        {"problem: read-only", [] { ui::raise_problem(ui::kReadOnly, "/mnt/usb/Velmora", "", "/mnt/usb"); }},
        {"problem: not reachable", [] { ui::raise_problem(ui::kNotReachable, "/mnt/usb/Velmora", "", "/mnt/usb"); }},
    };
    // Every message box the program opens, with the folder button where it is offered.
    const std::pair<const char*, const char*> failed_runs[] = {{"err.open", "open: No such device (errno 19)"},
                                                              {"err.space", ""}};
    for (const auto& [code, detail] : failed_runs)
        v.push_back({std::string("message: run failed, ") + code, [code = code, detail = detail] {
                         ui::open_message(T("phase.failed"), std::string(T(code)) + "\n\n" + detail, true);
                     }});
    v.push_back({"message: no test folder on the drive",
                 [] { ui::open_message(T("err.title"), ui::fmt("err.nowrite", "/mnt/sd"), true); }});
    v.push_back({"message: history copied", [] { ui::open_message(T("menu.history"), T("hist.copied"), false); }});
    v.push_back({"message: history saved",
                 [] { ui::open_message(T("menu.history"), ui::fmt("hist.saved", "~/Velmora-2026-01-01.txt"), false); }});
    v.push_back({"message: history not saved",
                 [] { ui::open_message(T("err.title"), ui::fmt("hist.save_failed", "~/Velmora.txt"), false); }});
    v.push_back({"message: settings not saved", [] {
                     ui::open_message(T("err.title"), ui::fmt("err.settings_save", "~/.config/Velmora"), false);
                 }});
    v.push_back({"message: drive gone",
                 [] { ui::open_message(T("panel.drive"), ui::fmt("drive.gone", "/mnt/usb/Velmora"), false); }});
    v.push_back({"message: drive not answering", [] {
                     ui::open_message(T("panel.drive"), ui::fmt("drive.not_answering_text", "/mnt/nas/Velmora"), false);
                 }});
    v.push_back({"message: no mail program for the crash report",
                 [] { ui::open_message(T("err.title"), ui::fmt("crash.mail_failed", ui::kBugMail), false); }});
    v.push_back({"message: test folder not made", [] {
                     ui::open_message(T("err.title"), ui::fmt("err.make_dir", "/mnt/usb/.Velmora-u") + "\n\nExit 3", false);
                 }});
    return v;
}

// What only a snap shows: the permissions button and page, the snap's hints and headings.
std::vector<Scene> snap_scenes(EveryScreen& t) {
    // Each scene calls this for itself. reset() leaves the environment alone, so without it the
    // scene after the one that unsets SNAP_REVISION would still lack the revision.
    auto snap = [&t] {
        t.env.set("SNAP", "/snap/velmora/12");
        t.env.set("SNAP_NAME", "velmora");
        t.env.set("SNAP_VERSION", "1.0.0");
        t.env.set("SNAP_REVISION", "12");
    };
    return {
        // The licences page first: its group heading is chosen once, at its first drawing.
        {"licences", [snap] {
             snap();
             ui::g_ov = ui::kLicenses;
         }},
        {"idle", snap},
        {"settings", [snap] {
             snap();
             ui::g_ov = ui::kSettings;
         }},
        {"settings, snap without revision", [snap, &t] {
             snap();
             t.env.unset("SNAP_REVISION");
             ui::g_ov = ui::kSettings;
         }},
        {"permissions, all missing", [snap] {
             snap();
             ui::g_perm_missing = {ui::kPlugs[0], ui::kPlugs[1], ui::kPlugs[2]};
             ui::g_ov = ui::kPermissions;
         }},
        {"permissions, copied, scrolled to the end", [snap] {
             snap();
             ui::g_perm_missing = {ui::kPlugs[2]};
             ui::g_perm_copied = true;
             ui::g_perm_scroll = 1e6f;
             ui::g_ov = ui::kPermissions;
         }},
        {"problem: not writable on removable media", [snap] {
             // The environment is set before the problem is raised, so the dialog is built as it
             // is within a snap. The three problem scenes differ in path because the hint for
             // removable media is not the one for other places.
             snap();
             ui::raise_problem(ui::kNoWrite, "/media/u/stick", "", "/media/u/stick");
         }},
        {"problem: not writable elsewhere", [snap] {
             snap();
             ui::raise_problem(ui::kNoWrite, "/opt/data", "", "/opt");
         }},
        {"problem: not reachable on removable media", [snap] {
             snap();
             ui::raise_problem(ui::kNotReachable, "/run/media/u/stick", "", "/run/media/u/stick");
         }},
    };
}

TEST_F(EveryScreen, NoTextIsCutOnTheDesktopInAnyLanguage) {
    if (!noto_installed()) GTEST_SKIP() << "the Noto fonts (fonts-noto-core, fonts-noto-cjk) are not installed";
    ASSERT_EQ(i18n::languages().size(), 47u);
    const std::string cuts = cut_texts(desktop_scenes(*this));
    EXPECT_TRUE(cuts.empty()) << cuts;
}

TEST_F(EveryScreen, NoTextIsCutInASnapInAnyLanguage) {
    if (!noto_installed()) GTEST_SKIP() << "the Noto fonts (fonts-noto-core, fonts-noto-cjk) are not installed";
    const std::string cuts = cut_texts(snap_scenes(*this));
    EXPECT_TRUE(cuts.empty()) << cuts;
}

// The administrator's way to a test folder shows only where pkexec is installed.
TEST_F(EveryScreen, NoTextIsCutWhereATestFolderCanBeMadeInAnyLanguage) {
    if (!noto_installed()) GTEST_SKIP() << "the Noto fonts (fonts-noto-core, fonts-noto-cjk) are not installed";
    // The two scenes below also belong to the desktop list. Having them in a test of their own
    // makes a machine without pkexec report a skip, where the desktop test would pass without the
    // button ever being drawn.
    if (!drives::can_elevate()) GTEST_SKIP() << "no /usr/bin/pkexec here: the button to make a test folder never shows";
    const std::string cuts = cut_texts({{"idle, no test folder", [] { ui::g_sel.test_dir.clear(); }},
                                        {"problem: not writable", [] {
                                             ui::raise_problem(ui::kNoWrite, "/mnt/usb/Velmora", "", "/mnt/usb");
                                         }}});
    EXPECT_TRUE(cuts.empty()) << cuts;
}

}  // namespace
