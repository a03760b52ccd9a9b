// Choosing the test folder from the running window: through the real file-chooser portal
// (the GTK dialog driven with xdotool) and through VELM_FOLDER without any dialog; then a test
// runs there and the history names that folder.
#include <gtest/gtest.h>
#include <cairo.h>

#include "desktop_session.h"
#include "env_scope.h"
#include "settings.h"

namespace {

using namespace std::chrono_literals;

struct WindowRun {
    tu::DesktopSession s;
    std::string prefix = s.root.path + "/velmora", config = s.root.path + "/config";
    int pid = -1;
    int shots = 0;
    std::string log() const { return tu::read_file(config + "/Velmora/Velmora.log"); }
    bool logged(const std::string& text, std::chrono::milliseconds limit) {
        return tu::wait_for([&] { return log().find(text) != std::string::npos; }, limit);
    }
    void start(const std::vector<std::string>& extra) {
        std::vector<std::string> env = {"DISPLAY=" + s.display, "DBUS_SESSION_BUS_ADDRESS=" + s.bus.address,
                                        "HOME=" + s.home, "XDG_CONFIG_HOME=" + config,
                                        "XDG_CACHE_HOME=" + s.root.path + "/cache",
                                        "XDG_RUNTIME_DIR=" + s.root.path + "/run", "VELM_NO_BROWSER=1",
                                        "VELM_NO_PORTAL", "VELM_FOLDER", "VELM_DIR", "SDL_VIDEODRIVER",
                                        "VELM_LANG=en", "VELM_SIZE_MIB=64"};
        for (const std::string& x : tu::window_child_env()) env.push_back(x);
        env.insert(env.end(), extra.begin(), extra.end());
        pid = tu::spawn({tu::bin()}, env, prefix);
    }
    std::string window() {
        std::string out;
        // By class: xdotool reads WM_NAME in the C locale, which cannot decode the UTF-8 title.
        tu::wait_for([&] { return s.xdo("search --onlyvisible --class '^velmora$'", &out) == 0 && !out.empty(); }, 15s);
        return out.substr(0, out.find('\n'));
    }
    void click(const std::string& win, int x, int y) {
        s.xdo("mousemove --window " + win + " " + std::to_string(x) + " " + std::to_string(y) + " click 1");
        std::this_thread::sleep_for(300ms);
    }
    // One pixel of the window as it is on screen; 0 when no screenshot could be taken.
    uint32_t pixel(const std::string& win, int x, int y) {
        const std::string png = s.root.path + "/shot.png";
        unlink(png.c_str());
        if (tu::sh("xwd -display " + s.display + " -silent -nobdrs -id " + win + " | /usr/bin/convert xwd:- png32:'" +
                   png + "'") != 0)
            return 0;
        cairo_surface_t* img = cairo_image_surface_create_from_png(png.c_str());
        uint32_t v = 0;
        if (cairo_surface_status(img) == CAIRO_STATUS_SUCCESS && x < cairo_image_surface_get_width(img) &&
            y < cairo_image_surface_get_height(img)) {
            cairo_surface_flush(img);
            const unsigned char* row = cairo_image_surface_get_data(img) + y * cairo_image_surface_get_stride(img);
            v = reinterpret_cast<const uint32_t*>(row)[x];
        }
        cairo_surface_destroy(img);
        if (const char* dir = std::getenv("VELM_SHOT_DIR"))
            tu::sh("cp '" + png + "' '" + dir + "/window-" + std::to_string(++shots) + ".png'");
        return v;
    }
    size_t count(const std::string& text) const {
        const std::string l = log();
        size_t n = 0;
        for (size_t at = l.find(text); at != std::string::npos; at = l.find(text, at + 1)) ++n;
        return n;
    }
    // Starts the test, waits for its end, closes the window and returns the stored history.
    std::vector<settings::HistoryEntry> run_and_close(const std::string& win) {
        click(win, 186, 460);  // the start button
        EXPECT_TRUE(logged("Messung fertig", 90s)) << log();
        EnvScope env;
        env.set("XDG_CONFIG_HOME", config);
        // The entry is stored by the frame after the engine's end, at once: wait for it, not for
        // the engine's log line, before closing.
        tu::wait_for([] { return !settings::load().history.empty(); }, 10s);
        s.xdo("windowfocus --sync " + win);
        s.xdo("key --clearmodifiers ctrl+q");
        tu::Proc p = tu::wait(pid, prefix, 30);
        pid = -1;
        EXPECT_EQ(p.code, 0) << p.err;
        return settings::load().history;
    }
    ~WindowRun() {
        if (pid > 0) {
            kill(pid, SIGKILL);
            tu::wait(pid, prefix, 10);
        }
    }
};

TEST(PortalWindow, FolderPickedInThePortalDialogIsWhereTheTestRuns) {
    WindowRun w;
    if (!w.s.up()) GTEST_SKIP() << w.s.why;
    const std::string target = w.s.home + "/measure-here";
    ASSERT_EQ(mkdir(target.c_str(), 0700), 0);
    w.start({"VELM_PERF=1"});
    const std::string win = w.window();
    ASSERT_FALSE(win.empty()) << "no visible window named Velmora";
    ASSERT_EQ(w.s.xdo("windowmove " + win + " 0 0 windowsize " + win + " 1280 720"), 0);
    std::this_thread::sleep_for(700ms);

    w.click(win, 186, 133);  // the drive box opens the list; Escape closes it again
    w.s.xdo("key --window " + win + " Escape");
    w.click(win, 186, 255);  // "Choose another folder…"
    const std::string dialog = w.s.dialog_window("Choose");
    ASSERT_FALSE(dialog.empty()) << "no portal dialog appeared\n" << w.log();
    EXPECT_TRUE(w.logged("Dateidialog: OpenFile, Elternfenster x11:", 1s)) << w.log();
    std::this_thread::sleep_for(500ms);

    // The window keeps working while the dialog waits: the drive list opens (and is rebuilt)
    // and Escape closes it again.
    w.s.xdo("windowmove " + dialog + " 900 420");
    const int px = 360, py = 185;  // the first row's space bar in the popup, over the write card otherwise
    const uint32_t closed = w.pixel(win, px, py);
    const size_t lists = w.count("Laufwerke:");
    w.click(win, 186, 133);
    EXPECT_TRUE(tu::wait_for([&] { return w.count("Laufwerke:") > lists; }, 5s)) << "the click was not handled";
    std::this_thread::sleep_for(300ms);
    const uint32_t open = w.pixel(win, px, py);
    EXPECT_NE(open, closed) << "the drive list did not open";
    w.s.xdo("windowfocus --sync " + win);
    w.s.xdo("key --clearmodifiers Escape");
    EXPECT_TRUE(tu::wait_for([&] { return w.pixel(win, px, py) != open; }, 3s)) << "Escape did not reach the window";
    w.s.xdo("windowfocus --sync " + dialog);
    for (const std::string& step : std::vector<std::string>{"key alt+Home", "key ctrl+l", "type --delay 20 '" + target +
                                                            "'", "key Delete", "key Return"}) {
        w.s.xdo(step);
        std::this_thread::sleep_for(300ms);
    }
    ASSERT_TRUE(w.logged("Dateidialog: gewaehlt: " + target, 20s)) << w.log();
    std::this_thread::sleep_for(500ms);  // the location worker looks at the folder

    const std::vector<settings::HistoryEntry> history = w.run_and_close(win);
    ASSERT_EQ(history.size(), 1u) << w.log();
    EXPECT_EQ(history[0].folder, target);
}

TEST(PortalWindow, FolderFromTheEnvironmentNeedsNoDialog) {
    WindowRun w;
    if (!w.s.up()) GTEST_SKIP() << w.s.why;
    const std::string target = w.s.home + "/named";
    ASSERT_EQ(mkdir(target.c_str(), 0700), 0);
    w.start({"VELM_FOLDER=" + target, "VELM_NO_PORTAL=1"});
    const std::string win = w.window();
    ASSERT_FALSE(win.empty()) << "no visible window named Velmora";
    ASSERT_EQ(w.s.xdo("windowmove " + win + " 0 0 windowsize " + win + " 1280 720"), 0);
    std::this_thread::sleep_for(700ms);
    w.click(win, 186, 255);
    std::this_thread::sleep_for(500ms);
    EXPECT_EQ(w.log().find("Dateidialog: OpenFile"), std::string::npos) << "no dialog was to be opened";
    const std::vector<settings::HistoryEntry> history = w.run_and_close(win);
    ASSERT_EQ(history.size(), 1u) << w.log();
    EXPECT_EQ(history[0].folder, target);
}

}  // namespace
