// A headless interface for one test: settings of its own in a scratch configuration folder, a
// clock the test moves, a selected location without touching the machine's drives, and helpers
// to paint into a cairo surface and find the hit records a paint left behind.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <unistd.h>
#include <string>

#include "bench.h"
#include "canvas.h"
#include "env_scope.h"
#include "gfx.h"
#include "i18n.h"
#include "paths.h"
#include "settings.h"
#include "test_util.h"
#include "theme.h"
#include "ui.h"
#include "ui/ui_private.h"

namespace tu {

inline uint64_t g_fake_now = 1000;
inline uint64_t fake_clock() { return g_fake_now; }

struct UiTest : ::testing::Test {
    TempDir cfg{"velmora-ui"};
    settings::Settings s;
    EnvScope env;

    void SetUp() override {
        ASSERT_TRUE(gfx::init(nullptr));
        // Pango loads the font configuration on a thread of its own, which reads the
        // environment; measuring a text waits for it, so the tests' setenv cannot race it.
        gfx::text_width("0", 12);
        paths::set_config_dir_for_selftest(cfg.path);
        for (const char* v : {"VELM_SIZE_MIB", "VELM_SECONDS", "VELM_SHOT_PATH", "VELM_SHOT_MODEL", "VELM_DIR",
                              "VELM_AUTOSTART", "VELM_FOLDER", "VELM_DEMO_MBPS", "VELM_CRASH_AT"})
            env.unset(v);
        i18n::set_language("en");
        theme::set_dark(true);
        g_fake_now = 1000;
        ui::g_clock = fake_clock;
        ui::S = &s;
        ui::g_ov = ui::kNone;
        ui::g_hover_id = ui::g_hover_arg = 0;
        ui::g_snap = bench::Snapshot{};
        ui::g_last_phase = 0;
        ui::g_cache = bench::CacheDrop{};
        ui::g_save_at = 0;
        ui::g_path_text.clear();
        ui::g_path_for = ui::kPathFolder;
        ui::g_crash.clear();
        ui::g_sel = drives::Drive{};
        // From a temporary: assigning the literal trips g++ 12's false -Wrestrict at -O3.
        ui::g_sel.mount_point = std::string("/");
        ui::g_sel.device = "/dev/nvme0n1p2";
        ui::g_sel.model = "Test Drive 1TB";
        ui::g_sel.kind = drives::Kind::nvme;
        ui::g_sel.fs_type = "ext4";
        ui::g_sel.total_bytes = 1000000000000ull;
        ui::g_sel.free_bytes = 500000000000ull;
        ui::g_sel.test_dir = cfg.path;
        ui::g_have_sel = true;
        ui::loc_forget();  // nothing a test before left out answers into this one
    }
    void TearDown() override {
        gfx::shutdown();  // the font cache lives until then
        ui::S = nullptr;
        ui::g_clock = nullptr;
        paths::set_config_dir_for_selftest("");
    }

    // Paints the main screen (and the overlay over it, as the window would) into a fresh canvas.
    std::unique_ptr<Canvas> paint(int w = 1280, int h = 720) {
        auto c = std::make_unique<Canvas>(w, h);
        ui::draw_base(w, h);
        ui::draw_overlay(w, h);
        return c;
    }
};

inline const ui::Hit* find_hit(const std::vector<ui::Hit>& hits, int action, int arg = 0) {
    for (const ui::Hit& h : hits)
        if (h.action == action && h.arg == arg) return &h;
    return nullptr;
}

inline int count_hits(const std::vector<ui::Hit>& hits, int action) {
    int n = 0;
    for (const ui::Hit& h : hits) n += h.action == action;
    return n;
}

// Runs frames as the window loop would until done() holds or max_frames have passed; false on
// the time-out. The interface's clock follows real time here, so that the location worker's time
// limits mean what they say.
template <class Pred>
bool pump_frames(Pred done, int max_frames = 3000) {
    const auto t0 = std::chrono::steady_clock::now();
    const uint64_t base = g_fake_now;
    for (int i = 0; i < max_frames; ++i) {
        usleep(2000);
        g_fake_now = base + std::chrono::duration_cast<std::chrono::milliseconds>(
                                std::chrono::steady_clock::now() - t0).count();
        ui::on_frame();
        if (done()) return true;
    }
    return false;
}

// A history of one entry, as a saved run leaves it: enough to export or to make a card of.
inline void one_history_entry(settings::Settings& s, const char* drive) {
    settings::HistoryEntry e;
    e.time = 1700000000;
    e.drive = drive;
    s.history = {e};
}

// Clicks the middle of a hit record as the pointer would.
inline void click(const ui::Hit& h) {
    const float x = h.rect.x + h.rect.w / 2, y = h.rect.y + h.rect.h / 2;
    ui::on_mouse_move(x, y, 0);
    ui::on_mouse_down(1, 0, 1, x, y);
}

}  // namespace tu
