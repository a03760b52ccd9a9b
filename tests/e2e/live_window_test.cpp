// The live graphs as the window draws them: a test on a throttled loop drive whose write limit is
// lowered part-way, as a filling write cache would, checked in the screenshot after the run.
// Root only (loop device, block I/O cgroup); skipped with the reason otherwise.
#include <gtest/gtest.h>
#include <cairo.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <regex>
#include <string>
#include <thread>

#include "canvas.h"
#include "desktop_session.h"
#include "test_util.h"
#include "theme.h"
#include "ui/ui_private.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr double kMiB = 1048576;
constexpr unsigned kSizeMiB = 512;
constexpr double kFastMiBs = 100, kSlowMiBs = 25, kReadMiBs = 120;
constexpr double kSwitchS = 1.8;  // ~35 % of the file at the fast rate

// Window size and, from the layout at that size (src/ui/main_screen.cpp: f = 0.6 (H - 118),
// o = (W - 404) / 2, plot[0] = {426, f + 124, o - 70, H - f - 196}), the write graph's plot.
constexpr int kW = 1280, kH = 720;
constexpr double kF = 0.6 * (kH - 118), kO = (kW - 404) / 2.0;
constexpr double kPlotX = 426, kPlotY = kF + 124, kPlotW = kO - 70, kPlotH = kH - kF - 196;
// The light theme's colours (src/theme.cpp): warn, and the write meter.
constexpr uint32_t kWarn = 0xFF7D5B07, kWrite = 0xFFD9780F;




// The X server, bus and private folders, and the window started in the drive's cgroup. The
// window is killed before the bus and the X server go.
struct LiveSession {
    tu::TempDir root{"velmora-live"};
    std::string config = root.path + "/config", prefix = root.path + "/velmora", display, why;
    int x_pid = -1, pid = -1;
    std::unique_ptr<tu::PrivateBus> bus;
    bool up() {
        for (const char* d : {"/home", "/config", "/cache", "/run"}) mkdir((root.path + d).c_str(), 0700);
        x_pid = tu::spawn_announcing("Xvfb -displayfd 3 -screen 0 1600x900x24 -nolisten tcp", root.path + "/display",
                                     root.path + "/x", {}, &display);
        if (display.empty()) { why = "Xvfb did not announce a display"; return false; }
        display = ":" + display;
        bus = std::make_unique<tu::PrivateBus>();
        if (!bus->up()) { why = bus->why; return false; }
        return true;
    }
    void start(const std::vector<std::string>& extra, const std::string& cgroup_procs) {
        std::vector<std::string> e = {"DISPLAY=" + display, "DBUS_SESSION_BUS_ADDRESS=" + bus->address,
                                      "HOME=" + root.path + "/home", "XDG_CONFIG_HOME=" + config,
                                      "XDG_CACHE_HOME=" + root.path + "/cache", "XDG_RUNTIME_DIR=" + root.path + "/run",
                                      "VELM_NO_BROWSER=1", "VELM_NO_PORTAL=1", "SDL_VIDEODRIVER", "VELM_LANG=en"};
        for (const std::string& x : tu::window_child_env()) e.push_back(x);
        e.insert(e.end(), extra.begin(), extra.end());
        pid = tu::spawn({tu::bin()}, e, prefix, cgroup_procs);
    }
    std::string log() const { return tu::read_file(config + "/Velmora/Velmora.log"); }
    int xdo(const std::string& args, std::string* out = nullptr) {
        const std::string file = root.path + "/xdo.out";
        const int rc = tu::sh("DISPLAY=" + display + " xdotool " + args + " >'" + file + "' 2>/dev/null");
        if (out) *out = tu::read_file(file);
        return rc;
    }
    std::string window() {
        std::string out;
        // By class: xdotool reads WM_NAME in the C locale, which cannot decode the UTF-8 title.
        tu::wait_for([&] { return xdo("search --onlyvisible --class '^velmora$'", &out) == 0 && !out.empty(); }, 20s);
        return out.substr(0, out.find('\n'));
    }
    bool screenshot(const std::string& win, const std::string& png) {
        return tu::sh("xwd -display " + display + " -silent -nobdrs -id " + win + " | /usr/bin/convert xwd:- png32:'" +
                      png + "'") == 0;
    }
    ~LiveSession() {
        if (pid > 0) {
            kill(pid, SIGKILL);
            tu::wait(pid, prefix, 10);
        }
        bus.reset();
        if (x_pid > 0) {
            kill(x_pid, SIGTERM);
            tu::wait(x_pid, root.path + "/x", 10);
        }
    }
};

std::string shot_path(const std::string& name) {
    std::string dir = std::string(VELMORA_BUILD_DIR) + "/e2e-shots";
    mkdir(dir.c_str(), 0755);
    return dir + "/" + name;
}


}  // namespace

TEST(SerialLiveWindow, LoweredWriteLimitShowsAsCacheMarkInTheGraph) {
    if (!tu::is_root()) GTEST_SKIP() << "needs root for the loop device and the block I/O cgroup";
    for (const char* t : {"Xvfb", "xdotool", "xwd", "dbus-daemon"})
        if (!tu::on_path(t)) GTEST_SKIP() << "needs " << t;
    if (access("/usr/bin/convert", X_OK) != 0) GTEST_SKIP() << "needs /usr/bin/convert (imagemagick)";
    // The test file and the 1 GiB the space rule keeps free.
    tu::ThrottledDrive d(2300);
    if (!d.ok) GTEST_SKIP() << "needs a throttled loop device: " << d.why;
    const std::string dir = d.dir + "/velmora";
    ASSERT_EQ(mkdir(dir.c_str(), 0755), 0);
    LiveSession s;
    ASSERT_TRUE(s.up()) << "no private X session: " << s.why;
    ASSERT_TRUE(d.limit(kReadMiBs, kFastMiBs));

    s.start({"VELM_DIR=" + dir, "VELM_SIZE_MIB=" + std::to_string(kSizeMiB), "VELM_AUTOSTART=1"}, d.cg.procs_file());
    std::string win = s.window();
    ASSERT_FALSE(win.empty()) << "no visible window named Velmora\n" << s.log();
    ASSERT_EQ(s.xdo("windowmove " + win + " 0 0 windowsize " + win + " " + std::to_string(kW) + " " + std::to_string(kH)), 0);
    // The pointer away from the graphs: their hover mark would cover the curve.
    s.xdo("mousemove --window " + win + " 700 200");

    ASSERT_TRUE(tu::wait_for([&] { return tu::has_test_file(dir); }, 20s)) << "no test file was made\n" << s.log();
    const Clock::time_point write_start = Clock::now();
    std::this_thread::sleep_until(write_start + std::chrono::duration<double>(kSwitchS));
    ASSERT_TRUE(d.limit(kReadMiBs, kSlowMiBs));
    const double switched = std::chrono::duration<double>(Clock::now() - write_start).count();
    const double drop_frac = std::min(1.0, kFastMiBs * switched / kSizeMiB);

    ASSERT_TRUE(tu::wait_for([&] { return s.log().find("Messung fertig") != std::string::npos; }, 90s)) << s.log();
    std::this_thread::sleep_for(1500ms);  // the result and a settled repaint
    const std::string log = s.log();

    // (1) the run's log line names the drop, at about the bytes written at the fast rate
    std::smatch m;
    ASSERT_TRUE(std::regex_search(log, m, std::regex("Cache voll nach ([0-9]+) MB \\([0-9.]+ s\\): ([0-9]+) -> ([0-9]+) MB/s")))
        << log;
    const double at_mb = std::stod(m[1]), before = std::stod(m[2]), after = std::stod(m[3]);
    printf("limit lowered at %.2f s (%.0f %% of the file); log: %s\n", switched, 100 * drop_frac, m[0].str().c_str());
    EXPECT_NEAR(at_mb / (drop_frac * kSizeMiB * kMiB / 1e6), 1.0, 0.25) << m[0];
    EXPECT_GT(before, 2 * after) << m[0];

    const std::string png = shot_path("live-after-cache-drop.png");
    ASSERT_TRUE(s.screenshot(win, png));
    tu::Png img(png);
    ASSERT_TRUE(img.ok()) << png;
    ASSERT_EQ(img.w, kW) << png;
    ASSERT_EQ(img.h, kH) << png;

    const int x0 = static_cast<int>(kPlotX), x1 = static_cast<int>(kPlotX + kPlotW);
    const int y0 = static_cast<int>(kPlotY), y1 = static_cast<int>(kPlotY + kPlotH);
    // (2) the dashed mark: the column with the most pixels of the mark below the label box,
    // dashes and gaps alternating. The 1.5-unit line covers no pixel wholly: a pixel of it is the
    // warn colour blended into the plot's own, by the same share in every channel, and at least a
    // third of the way (half a pixel's cover, wherever the line falls between two columns). The
    // write colour is no such blend (its red is near the plot's, its green and blue far), so the
    // curve's own fall at the drop is not taken for the mark.
    const uint32_t plot_bg = img.at(x1 - 3, y0 + 3);
    auto on_mark = [&](uint32_t p) {
        float lo = 1, hi = 0;
        for (int sh = 0; sh < 24; sh += 8) {
            const float b = static_cast<float>((plot_bg >> sh) & 0xFF), w = static_cast<float>((kWarn >> sh) & 0xFF);
            const float t = (b - static_cast<float>((p >> sh) & 0xFF)) / (b - w);
            lo = std::min(lo, t);
            hi = std::max(hi, t);
        }
        return lo >= 0.33f && hi <= 1.15f && hi - lo <= 0.2f;
    };
    int best_x = -1, best_n = 0;
    for (int x = x0; x < x1; ++x) {
        int n = 0;
        for (int y = y0 + 32; y < y1 - 2; ++y) n += on_mark(img.at(x, y)) ? 1 : 0;
        if (n > best_n) best_n = n, best_x = x;
    }
    ASSERT_GE(best_n, 6) << "no warn-coloured dashed line in the write graph: " << png;
    int gaps = 0;
    for (int y = y0 + 32; y < y1 - 2; ++y) gaps += !on_mark(img.at(best_x, y)) && on_mark(img.at(best_x, y - 1));
    EXPECT_GE(gaps, 2) << "the line at x " << best_x << " is not dashed: " << png;
    const double mark_frac = (best_x - kPlotX) / kPlotW;
    printf("cache mark at x %d = %.3f of the plot (%d warn pixels), limit lowered at %.3f\n", best_x, mark_frac, best_n,
           drop_frac);
    EXPECT_NEAR(mark_frac, drop_frac, 0.08) << png;

    // (3) the write curve runs across the whole plot: every column holds a pixel of the write
    // colour (the area's top edge), the last one too
    int bare = 0, first_bare = -1;
    for (int x = x0 + 1; x < x1 - 1; ++x) {
        bool hit = false;
        for (int y = y0; y < y1 && !hit; ++y) hit = tu::color_near(img.at(x, y), kWrite, 40);
        if (!hit) {
            ++bare;
            if (first_bare < 0) first_bare = x;
        }
    }
    EXPECT_EQ(bare, 0) << "the write curve is missing in " << bare << " columns, first at x " << first_bare << ": "
                       << png;
    bool beside = false;  // the card right of the plot: the probe must not see the curve colour there
    for (int y = y0; y < y1; ++y) beside = beside || tu::color_near(img.at(x1 + 8, y), kWrite, 40);
    EXPECT_FALSE(beside) << png;

    // (1) again, as the window shows it: the result box has the warn-coloured cache line
    int warn_in_result = 0;
    for (int y = 502; y < kH - 60; ++y)
        for (int x = 32; x < 340; ++x) warn_in_result += tu::color_near(img.at(x, y), kWarn, 16) ? 1 : 0;
    printf("warn-coloured pixels in the result box: %d\n", warn_in_result);
    EXPECT_GE(warn_in_result, 40) << "no cache line in the result box: " << png;
}

namespace {

// What a meter's cell k looks like in a screenshot: lit (its colour up the column), the
// peak-hold mark (that colour lightened), or something else (unlit, partly lit).
enum CellLook { kLit, kHold, kOther };

CellLook look_of(uint32_t px, uint32_t c, uint32_t c_hi, int k) {
    const uint32_t lit = theme::mix(c, c_hi, k / 44.0f);
    if (tu::color_near(px, lit, 10)) return kLit;
    if (tu::color_near(px, theme::mix(lit, 0xFFFFFFFF, 0.35f), 10)) return kHold;
    return kOther;
}

}  // namespace

// The meters as the window draws them, counted cell by cell in a screenshot: a steady rate
// (the demo rate, which both meters glide to and hold) lights the cells scale_frac puts it at,
// the partly lit top cell is the peak-hold mark, and a rate past 95 % of the first scale top
// moves both meters to the next one.
TEST(LiveWindow, SteadyRateLightsTheCellsItsScalePositionGives) {
    for (const char* t : {"Xvfb", "xdotool", "xwd", "dbus-daemon"})
        if (!tu::on_path(t)) GTEST_SKIP() << "needs " << t;
    if (access("/usr/bin/convert", X_OK) != 0) GTEST_SKIP() << "needs /usr/bin/convert (imagemagick)";
    const struct {
        double mbps, top;
    } cases[] = {{1234, 20000}, {32000, 50000}, {7, 20000}};
    theme::set_dark(Settings{}.theme != "light");  // the window's first-start theme
    ui::L = ui::layout_for(kW, kH);
    for (const auto& [mbps, top] : cases) {
        LiveSession s;
        ASSERT_TRUE(s.up()) << "no private X session: " << s.why;
        char demo[32];
        snprintf(demo, sizeof demo, "%g", mbps);
        s.start({std::string("VELM_DEMO_MBPS=") + demo}, "");
        const std::string win = s.window();
        ASSERT_FALSE(win.empty()) << "no visible window named Velmora\n" << s.log();
        ASSERT_EQ(s.xdo("windowmove " + win + " 0 0 windowsize " + win + " " + std::to_string(kW) + " " +
                        std::to_string(kH)),
                  0);
        s.xdo("mousemove --window " + win + " 700 30");
        const double level = ui::scale_frac(mbps, top) * ui::kCells;
        const int full = static_cast<int>(level);
        // The glide takes ln(500) / 3.5 ≈ 1.8 s at full frame rate, longer on a busy machine
        // (the animation steps at most 50 ms a frame): pictures until both columns reach the
        // level and two pictures in a row agree, then the checks on the last one.
        const std::string png = shot_path(std::string("meters-demo-") + demo + ".png");
        std::string looks[2], before[2];
        int lit[2] = {0, 0}, hold[2] = {-1, -1};
        const Clock::time_point until = Clock::now() + 20s;
        auto settled = [&] {
            return lit[0] >= full && lit[1] >= full && !looks[0].empty() && looks[0] == before[0] &&
                   looks[1] == before[1];
        };
        do {
            std::this_thread::sleep_for(500ms);
            before[0] = looks[0], before[1] = looks[1];
            ASSERT_TRUE(s.screenshot(win, png));
            tu::Png img(png);
            ASSERT_TRUE(img.ok()) << png;
            if (img.w != kW || img.h != kH) continue;  // not resized yet
            for (int i = 0; i < 2; ++i) {
                const uint32_t c = i == 0 ? theme::write_color() : theme::read_color();
                const uint32_t c_hi = i == 0 ? theme::write_color_hi() : theme::read_color_hi();
                const ui::MeterGeom g = ui::mgeom(i);
                looks[i].clear();
                lit[i] = 0, hold[i] = -1;
                for (int k = 0; k < ui::kCells; ++k) {
                    const gfx::Rect r = ui::cell_rect(g, k);
                    const CellLook l = look_of(img.at(static_cast<int>(r.x + r.w / 2), static_cast<int>(r.y + r.h / 2)),
                                               c, c_hi, k);
                    looks[i] += "LHo"[l];
                    if (l == kLit && k == lit[i]) ++lit[i];
                    if (l == kHold) hold[i] = k;
                }
            }
        } while (!settled() && Clock::now() < until);
        for (int i = 0; i < 2; ++i) {
            SCOPED_TRACE(std::string(i == 0 ? "write" : "read") + " meter at " + demo + " MB/s, cells " + looks[i] +
                         ", " + png);
            EXPECT_EQ(lit[i], full) << "level " << level;
            // The hold follows a rising level, so it is the top cell of the column.
            EXPECT_EQ(hold[i], full);
            EXPECT_EQ(looks[i].find('L', full + 1), std::string::npos) << "a lit cell above the level";
        }
    }
}
