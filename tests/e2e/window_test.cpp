// The window as a whole program on a private X server: a test run from start to finish,
// closing by key, by the window manager's close request and by SIGHUP during a test, a crash
// on purpose, and the renderer report. Skipped with the reason when the X tools are missing.
#include <gtest/gtest.h>
#include <X11/Xlib.h>
#include <cairo.h>
#include <dlfcn.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <set>
#include <thread>

#include "app_private.h"
#include "desktop_session.h"
#include "env_scope.h"
#include "ui_fixture.h"
#include "settings.h"
#include "test_util.h"

namespace {

using namespace std::chrono_literals;


// What a window test needs besides the program; empty when everything is there.
std::string missing_tools() {
    std::string missing;
    for (const char* t : {"Xvfb", "xdotool", "xwd", "dbus-daemon"})
        if (!tu::on_path(t)) missing += std::string(" ") + t;
    if (access("/usr/bin/convert", X_OK) != 0) missing += " /usr/bin/convert (imagemagick)";
    return missing;
}

using tu::wait_for;


// A process started through "sh -c 'exec …'", writing what it announces on fd 3 into a file.
struct Announcing {
    int pid = -1;
    std::string text;
    bool start(const std::string& cmd, const std::string& file, const std::string& prefix) {
        pid = tu::spawn({"/bin/sh", "-c", "exec " + cmd + " 3>'" + file + "'"}, {}, prefix);
        return wait_for([&] {
            text = tu::read_file(file);
            return !text.empty() && text.back() == '\n';
        }, 10s);
    }
    void stop(int sig = SIGTERM) {
        if (pid <= 0) return;
        kill(pid, sig);
        tu::wait(pid, "", 10);
        pid = -1;
    }
};

// A private X server and session bus, private home and configuration folders, and the program
// started in them.
struct Session {
    tu::TempDir root{"velmora-window"};
    std::string home = root.path + "/home", config = root.path + "/config", cache = root.path + "/cache",
                runtime = root.path + "/run", prefix = root.path + "/velmora";
    Announcing x, bus;
    std::string display, why;
    int pid = -1;

    bool up() {
        for (const std::string& d : {home, config, cache, runtime}) mkdir(d.c_str(), 0700);
        if (!x.start("Xvfb -displayfd 3 -screen 0 1600x900x24 -nolisten tcp", root.path + "/display", root.path + "/x")) {
            why = "Xvfb did not announce a display";
            return false;
        }
        display = ":" + x.text.substr(0, x.text.size() - 1);
        if (!bus.start("dbus-daemon --session --nofork --print-address=3", root.path + "/bus", root.path + "/bus")) {
            why = "dbus-daemon did not announce an address";
            return false;
        }
        return true;
    }
    ~Session() {
        if (pid > 0) {
            kill(pid, SIGKILL);
            tu::wait(pid, prefix, 10);
        }
        bus.stop();
        x.stop();
    }
    std::string log_path() const { return config + "/Velmora/Velmora.log"; }
    std::string log() const { return tu::read_file(log_path()); }
    // What a failure message needs when the window stopped answering.
    std::string report() const {
        std::string crash = tu::read_file(config + "/Velmora/crash_report.txt");
        return log() + "\n" + tu::describe_process(pid) + (crash.empty() ? "" : "\ncrash report:\n" + crash);
    }
    std::vector<std::string> env(const std::vector<std::string>& extra) const {
        std::vector<std::string> e = {"DISPLAY=" + display,
                                      "DBUS_SESSION_BUS_ADDRESS=" + bus.text.substr(0, bus.text.size() - 1),
                                      "HOME=" + home, "XDG_CONFIG_HOME=" + config, "XDG_CACHE_HOME=" + cache,
                                      "XDG_RUNTIME_DIR=" + runtime, "VELM_NO_BROWSER=1", "VELM_NO_PORTAL=1",
                                      "SDL_VIDEODRIVER", "VELM_LANG=en"};
        for (const std::string& x : tu::window_child_env()) e.push_back(x);
        e.insert(e.end(), extra.begin(), extra.end());
        return e;
    }
    void start(const std::vector<std::string>& extra) { pid = tu::spawn({tu::bin()}, env(extra), prefix); }
    bool logged(const std::string& text, std::chrono::milliseconds limit) {
        return wait_for([&] { return log().find(text) != std::string::npos; }, limit);
    }
    tu::Proc finish(double timeout_s) {
        tu::Proc p = tu::wait(pid, prefix, timeout_s);
        pid = -1;
        return p;
    }
    int xdo(const std::string& args, std::string* out = nullptr) {
        std::string file = root.path + "/xdo.out";
        int rc = tu::sh("DISPLAY=" + display + " xdotool " + args + " >'" + file + "' 2>/dev/null");
        if (out) *out = tu::read_file(file);
        return rc;
    }
    // The window id once it is mapped (it appears after the first frame).
    std::string window() {
        std::string out;
        // By class: xdotool reads WM_NAME in the C locale, which cannot decode the UTF-8 title.
        wait_for([&] { return xdo("search --onlyvisible --class '^velmora$'", &out) == 0 && !out.empty(); }, 15s);
        return out.substr(0, out.find('\n'));
    }
    bool screenshot(const std::string& win, const std::string& png) {
        return tu::sh("xwd -display " + display + " -silent -nobdrs -id " + win + " | /usr/bin/convert xwd:- png32:'" +
                      png + "'") == 0;
    }
    // Runs `use` on a connection of the test's own to the private X server; Xlib is looked up
    // at run time like the program does. An X error on that connection is counted, not fatal.
    bool with_x(const std::function<bool(Display*, void*)>& use) {
        void* lib = dlopen("libX11.so.6", RTLD_NOW);
        if (!lib) return false;
        auto open = reinterpret_cast<Display* (*)(const char*)>(dlsym(lib, "XOpenDisplay"));
        auto sync = reinterpret_cast<int (*)(Display*, Bool)>(dlsym(lib, "XSync"));
        auto close = reinterpret_cast<int (*)(Display*)>(dlsym(lib, "XCloseDisplay"));
        using Handler = int (*)(Display*, XErrorEvent*);
        auto on_error = reinterpret_cast<Handler (*)(Handler)>(dlsym(lib, "XSetErrorHandler"));
        Display* d = open ? open(display.c_str()) : nullptr;
        if (!d || !sync || !close || !on_error) return false;
        static int errors;
        errors = 0;
        Handler was = on_error([](Display*, XErrorEvent*) { return ++errors, 0; });
        bool ok = use(d, lib);
        sync(d, False);
        close(d);
        on_error(was);
        return ok && errors == 0;
    }
    // The title bar's close button, as a window manager would press it.
    bool send_delete_window(const std::string& win) {
        return with_x([&](Display* d, void* lib) {
            auto atom = reinterpret_cast<Atom (*)(Display*, const char*, Bool)>(dlsym(lib, "XInternAtom"));
            auto send = reinterpret_cast<Status (*)(Display*, Window, Bool, long, XEvent*)>(dlsym(lib, "XSendEvent"));
            if (!atom || !send) return false;
            XEvent ev{};
            ev.xclient.type = ClientMessage;
            ev.xclient.window = std::stoul(win);
            ev.xclient.message_type = atom(d, "WM_PROTOCOLS", False);
            ev.xclient.format = 32;
            ev.xclient.data.l[0] = static_cast<long>(atom(d, "WM_DELETE_WINDOW", False));
            ev.xclient.data.l[1] = CurrentTime;
            return send(d, ev.xclient.window, False, NoEventMask, &ev) != 0;
        });
    }
    // Any client may destroy any window: a crashing window manager or another program can take
    // the program's window away under it.
    bool destroy_window(const std::string& win) {
        return with_x([&](Display* d, void* lib) {
            auto destroy = reinterpret_cast<int (*)(Display*, Window)>(dlsym(lib, "XDestroyWindow"));
            return destroy && (destroy(d, std::stoul(win)), true);
        });
    }
};

// The window's _NET_WM_ICON as 0xAARRGGBB pixels after its width and height; empty when the
// window has none.
std::vector<unsigned long> window_icon(const std::string& display, const std::string& win) {
    void* lib = dlopen("libX11.so.6", RTLD_NOW);
    if (!lib) return {};
    auto open = reinterpret_cast<Display* (*)(const char*)>(dlsym(lib, "XOpenDisplay"));
    auto atom = reinterpret_cast<Atom (*)(Display*, const char*, Bool)>(dlsym(lib, "XInternAtom"));
    auto get = reinterpret_cast<int (*)(Display*, Window, Atom, long, long, Bool, Atom, Atom*, int*, unsigned long*,
                                        unsigned long*, unsigned char**)>(dlsym(lib, "XGetWindowProperty"));
    auto release = reinterpret_cast<int (*)(void*)>(dlsym(lib, "XFree"));
    auto close = reinterpret_cast<int (*)(Display*)>(dlsym(lib, "XCloseDisplay"));
    Display* d = open ? open(display.c_str()) : nullptr;
    if (!d || !atom || !get || !release || !close) return {};
    Atom type = 0;
    int format = 0;
    unsigned long n = 0, left = 0;
    unsigned char* data = nullptr;
    std::vector<unsigned long> out;
    if (get(d, std::stoul(win), atom(d, "_NET_WM_ICON", False), 0, 1 << 20, False, AnyPropertyType, &type, &format, &n,
            &left, &data) == Success &&
        data && format == 32) {
        const unsigned long* v = reinterpret_cast<const unsigned long*>(data);  // format 32 comes as longs
        out.assign(v, v + n);
    }
    if (data) release(data);
    close(d);
    return out;
}

// The window's _NET_WM_NAME, the title task bars show; empty when it has none.
std::string net_wm_name(const std::string& display, const std::string& win) {
    void* lib = dlopen("libX11.so.6", RTLD_NOW);
    if (!lib) return "";
    auto open = reinterpret_cast<Display* (*)(const char*)>(dlsym(lib, "XOpenDisplay"));
    auto atom = reinterpret_cast<Atom (*)(Display*, const char*, Bool)>(dlsym(lib, "XInternAtom"));
    auto get = reinterpret_cast<int (*)(Display*, Window, Atom, long, long, Bool, Atom, Atom*, int*, unsigned long*,
                                        unsigned long*, unsigned char**)>(dlsym(lib, "XGetWindowProperty"));
    auto release = reinterpret_cast<int (*)(void*)>(dlsym(lib, "XFree"));
    auto close = reinterpret_cast<int (*)(Display*)>(dlsym(lib, "XCloseDisplay"));
    Display* d = open ? open(display.c_str()) : nullptr;
    if (!d || !atom || !get || !release || !close) return "";
    Atom type = 0;
    int format = 0;
    unsigned long n = 0, left = 0;
    unsigned char* data = nullptr;
    std::string out;
    if (get(d, std::stoul(win), atom(d, "_NET_WM_NAME", False), 0, 1024, False, AnyPropertyType, &type, &format, &n,
            &left, &data) == Success &&
        data && format == 8)
        out.assign(reinterpret_cast<const char*>(data), n);
    if (data) release(data);
    close(d);
    return out;
}

// Where the screenshots stay for a person to look at.
std::string shot_path(const std::string& name) {
    std::string dir = std::string(VELMORA_BUILD_DIR) + "/e2e-shots";
    mkdir(dir.c_str(), 0755);
    return dir + "/" + name;
}

// Distinct colours in the picture: a blank or single-colour window has almost none.
size_t colours_in(const std::string& png, int* w, int* h) {
    cairo_surface_t* s = cairo_image_surface_create_from_png(png.c_str());
    std::set<uint32_t> seen;
    if (cairo_surface_status(s) == CAIRO_STATUS_SUCCESS) {
        *w = cairo_image_surface_get_width(s);
        *h = cairo_image_surface_get_height(s);
        const unsigned char* data = cairo_image_surface_get_data(s);
        int stride = cairo_image_surface_get_stride(s);
        for (int y = 0; y < *h; y += 3)
            for (int x = 0; x < *w; x += 3) seen.insert(reinterpret_cast<const uint32_t*>(data + y * stride)[x]);
    }
    cairo_surface_destroy(s);
    return seen.size();
}

// A test folder on a tmpfs of its own where we may mount one, else a scratch folder. The space
// rule keeps at least 1 GiB free besides the test file; a tmpfs uses memory only for what is
// written, so a large one costs nothing.
struct TestFolder {
    std::unique_ptr<tu::Tmpfs> fs;
    std::unique_ptr<tu::TempDir> plain;
    std::string dir;
    explicit TestFolder(unsigned mib) {
        if (tu::is_root()) fs = std::make_unique<tu::Tmpfs>(mib);
        if (fs && fs->ok) {
            dir = fs->dir;
        } else {
            plain = std::make_unique<tu::TempDir>("velmora-window-dir");
            dir = plain->path;
        }
    }
};

#define NEED_X_TOOLS()                                                                   \
    if (std::string m = missing_tools(); !m.empty()) GTEST_SKIP() << "window tests need:" << m; \
    Session s;                                                                           \
    ASSERT_TRUE(s.up()) << "no private X session: " << s.why

TEST(Window, TestRunsToTheEndAndCtrlQClosesCleanly) {
    NEED_X_TOOLS();
    TestFolder folder(2048);
    s.start({"VELM_DIR=" + folder.dir, "VELM_SIZE_MIB=64", "VELM_AUTOSTART=1"});
    ASSERT_TRUE(s.logged("Messung fertig", 60s)) << s.log();
    std::string win = s.window();
    ASSERT_FALSE(win.empty()) << "no visible window named Velmora";
    // The class the desktop entry's StartupWMClass names, so a menu or dock finds the window.
    std::string by_class;
    EXPECT_EQ(s.xdo("search --onlyvisible --classname '^velmora$'", &by_class), 0);
    EXPECT_EQ(by_class.substr(0, by_class.find('\n')), win);
    ASSERT_EQ(s.xdo("windowmove " + win + " 0 0 windowsize " + win + " 1280 720"), 0);
    std::this_thread::sleep_for(700ms);  // one repaint at the new size
    const std::string png = shot_path("main-after-run.png");
    ASSERT_TRUE(s.screenshot(win, png));
    int w = 0, h = 0;
    EXPECT_GT(colours_in(png, &w, &h), 40u) << "the window looks blank: " << png;
    EXPECT_EQ(w, 1280);
    EXPECT_EQ(h, 720);

    s.xdo("mousemove --window " + win + " 640 360");
    s.xdo("windowfocus --sync " + win);
    ASSERT_EQ(s.xdo("key --clearmodifiers ctrl+q"), 0);
    tu::Proc p = s.finish(30);
    EXPECT_EQ(p.code, 0) << p.err;
    std::string log = s.log();
    ASSERT_GE(log.size(), 8u);
    std::string last = log.substr(log.rfind('\n', log.size() - 2) + 1);
    EXPECT_NE(last.find("Beendet"), std::string::npos) << log;
    EXPECT_NE(log.find("Erstes Bild nach "), std::string::npos);
    EXPECT_FALSE(tu::has_test_file(folder.dir));

    EnvScope env;
    env.set("XDG_CONFIG_HOME", s.config);
    Settings stored = settings::load();
    ASSERT_EQ(stored.history.size(), 1u);
    EXPECT_GT(stored.history[0].write_avg, 0);
    EXPECT_GT(stored.history[0].read_avg, 0);
    EXPECT_NE(stored.history[0].folder.find(folder.dir), std::string::npos) << stored.history[0].folder;
    EXPECT_EQ(stored.win_w, 1280);
    EXPECT_EQ(stored.win_h, 720);
}

// The real key path (X server, SDL, the key table): Tab moves the focus to Settings, Enter opens
// the page, two more Tabs reach "Dark", Space chooses it, Escape closes, Ctrl+Q quits.
TEST(Window, KeyboardAloneOpensAPageAndChoosesInIt) {
    NEED_X_TOOLS();
    s.start({});
    std::string win = s.window();
    ASSERT_FALSE(win.empty()) << s.report();
    ASSERT_EQ(s.xdo("windowmove " + win + " 0 0 windowsize " + win + " 1280 720"), 0);
    std::this_thread::sleep_for(500ms);
    s.xdo("mousemove --window " + win + " 640 700");
    s.xdo("windowfocus --sync " + win);
    for (const char* key : {"Tab", "Tab", "Return", "Tab", "Tab", "space", "Escape"}) {
        ASSERT_EQ(s.xdo(std::string("key --clearmodifiers ") + key), 0);
        std::this_thread::sleep_for(150ms);
    }
    ASSERT_EQ(s.xdo("key --clearmodifiers ctrl+q"), 0);
    tu::Proc p = s.finish(30);
    EXPECT_EQ(p.code, 0) << p.err;
    EnvScope env;
    env.set("XDG_CONFIG_HOME", s.config);
    EXPECT_EQ(settings::load().theme, "dark") << s.log();
}

// Whatever stands at the log's name in the configuration folder, the window comes up: a FIFO is
// not waited on, a link's target is not overwritten; the lines go to standard error instead.
TEST(Window, ALogPathTakenByAFifoOrALinkNeitherBlocksNorIsFollowed) {
    for (bool fifo : {true, false}) {
        SCOPED_TRACE(fifo ? "FIFO" : "link");
        NEED_X_TOOLS();
        const std::string dir = s.config + "/Velmora", target = s.root.path + "/precious";
        ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);
        tu::write_file(target, "kept\n");
        if (fifo)
            ASSERT_EQ(mkfifo(s.log_path().c_str(), 0600), 0);
        else
            ASSERT_EQ(symlink(target.c_str(), s.log_path().c_str()), 0);
        s.start({});
        EXPECT_FALSE(s.window().empty()) << tu::read_file(s.prefix + ".err");
        EXPECT_TRUE(wait_for([&] { return tu::read_file(s.prefix + ".err").find("Erstes Bild nach ") != std::string::npos; }, 15s));
        kill(s.pid, SIGTERM);
        tu::Proc p = s.finish(30);
        EXPECT_EQ(p.code, 0);
        EXPECT_NE(p.err.find("Protokolldatei nicht benutzbar, Protokoll nur auf stderr: " + s.log_path()),
                  std::string::npos) << p.err;
        EXPECT_EQ(tu::read_file(target), "kept\n");
    }
}

// The settings are read before the log is open; what their recovery did still reaches the log.
TEST(Window, SettingsRecoveryIsInTheLog) {
    NEED_X_TOOLS();
    const std::string dir = s.config + "/Velmora";
    ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);
    tu::write_file(dir + "/settings.dat", "not a sealed file");
    s.start({});
    ASSERT_TRUE(s.logged("Erstes Bild nach ", 20s)) << s.log();
    EXPECT_NE(s.log().find("WARN  Einstellungen beschaedigt \u2014 beiseitegelegt als " + dir + "/settings.dat.manipuliert"),
              std::string::npos) << s.log();
    EXPECT_LT(s.log().find("beiseitegelegt"), s.log().find("Velmora 1.0.0 (Build 1051"));
}

TEST(Window, CrashOnPurposeDeletesTheTestFileAndLeavesAReport) {
    NEED_X_TOOLS();
    TestFolder folder(3072);
    // Held to about 300 MB/s per writer, so that the crash comes while the test file exists.
    s.start({"VELM_DIR=" + folder.dir, "VELM_SIZE_MIB=1024", "VELM_AUTOSTART=1", "VELM_CRASH_AT=0.5", "VELM_SIM_CACHE_MB=1"});
    EXPECT_TRUE(wait_for([&] { return tu::has_test_file(folder.dir); }, 20s)) << "no test file was ever made";
    tu::Proc p = s.finish(60);
    EXPECT_EQ(p.sig, SIGSEGV) << "exit " << p.code << " " << p.err;
    EXPECT_TRUE(tu::exists(s.config + "/Velmora/crash_report.txt"));
    EXPECT_NE(s.log().find("VELM_CRASH_AT: absichtlicher Absturz"), std::string::npos) << s.log();
    EXPECT_FALSE(tu::has_test_file(folder.dir));
}

TEST(Window, SoftwareRendererIsReportedAsSuch) {
    NEED_X_TOOLS();
    s.start({"SDL_RENDER_DRIVER=software", "VELM_DEBUG_KEYS=1"});
    ASSERT_TRUE(s.logged("Erstes Bild nach ", 20s)) << s.log();
    std::string log = s.log();
    EXPECT_NE(log.find("Renderer zur Wahl: "), std::string::npos);
    EXPECT_NE(log.find(", Renderer software (Software!)\n"), std::string::npos) << log;
    EXPECT_NE(log.find("Grafik: Renderer software (software)\n"), std::string::npos) << log;
    std::string win = s.window();
    ASSERT_FALSE(win.empty());
    // A key the interface does not know is logged with code 0 and goes no further.
    s.xdo("mousemove --window " + win + " 640 360");
    s.xdo("windowfocus --sync " + win);
    ASSERT_EQ(s.xdo("key F2 Escape"), 0);
    EXPECT_TRUE(s.logged("KEY 0 rep 0\n", 5s)) << s.log();
    EXPECT_TRUE(s.logged("KEY 256 rep 0\n", 5s)) << s.log();
    ASSERT_TRUE(s.send_delete_window(win));
    tu::Proc p = s.finish(20);
    EXPECT_EQ(p.code, 0);
    EXPECT_NE(s.log().find("Beendet"), std::string::npos);
}

// Without a GPU, OpenGL runs on Mesa's CPU rasteriser; the window then draws with SDL's own
// software renderer and says why in the graphics line. Without a GPU device node OpenGL is not
// even tried; with one (here a stand-in, so Mesa still ends up on llvmpipe) it is tried, and a
// CPU rasteriser gives way too. With a real GPU OpenGL stays.
TEST(Window, OpenGLOnACpuRasteriserGivesWayToTheSoftwareRenderer) {
    if (std::string m = missing_tools(); !m.empty()) GTEST_SKIP() << "window tests need:" << m;
    tu::TempDir dev{"velmora-dev"};
    mkdir((dev.path + "/dri").c_str(), 0755);
    tu::write_file(dev.path + "/dri/renderD128", "");
    for (bool device : {false, true}) {
        SCOPED_TRACE(device ? "a GPU device node" : "no GPU device node");
        Session s;
        ASSERT_TRUE(s.up()) << "no private X session: " << s.why;
        s.start({"VELM_DEV_DIR=" + (device ? dev.path : dev.path + "/none")});
        ASSERT_TRUE(s.logged("Erstes Bild nach ", 20s)) << s.log();
        const std::string log = s.log();
        const size_t gl = log.find("GL_RENDERER "), probe = log.find("OpenGL rechnet in Software (");
        if (device && gl != std::string::npos && probe == std::string::npos) {
            // OpenGL kept: only on a real GPU.
            const std::string name = log.substr(gl + 12, log.find('\n', gl) - gl - 12);
            EXPECT_FALSE(app::software_rasteriser(name)) << log;
            continue;
        }
        EXPECT_NE(log.find("Video: x11, Renderer software (Software!)\n"), std::string::npos) << log;
        EXPECT_NE(log.find("Grafik: Renderer software (software), OpenGL nur auf dem Prozessor"), std::string::npos)
            << log;
        if (device) {
            ASSERT_NE(probe, std::string::npos) << "OpenGL was tried with a device node there:\n" << log;
            const std::string name = log.substr(probe, log.find('\n', probe) - probe);
            EXPECT_TRUE(app::software_rasteriser(name)) << log;
        } else {
            EXPECT_NE(log.find("Kein Grafikgeraet unter /dev, nehme den Software-Renderer von SDL"), std::string::npos)
                << log;
            EXPECT_EQ(probe, std::string::npos) << "OpenGL not even tried without a device:\n" << log;
        }
        std::string win = s.window();
        ASSERT_FALSE(win.empty());
        const std::string png = shot_path(device ? "cpu-gl-probed.png" : "cpu-gl-no-device.png");
        ASSERT_TRUE(s.screenshot(win, png));
        int w = 0, h = 0;
        EXPECT_GT(colours_in(png, &w, &h), 40u) << "the window looks blank: " << png;
        ASSERT_TRUE(s.send_delete_window(win));
        const tu::Proc p = s.finish(20);
        EXPECT_EQ(p.code, 0) << p.err << "\n" << s.log();
    }
}

// The window's icon, as a panel or task switcher shows it, is the program's logo at 64 px.
TEST(Window, IconIsTheLogo) {
    if (std::string m = missing_tools(); !m.empty()) GTEST_SKIP() << "window tests need:" << m;
    Session s;
    ASSERT_TRUE(s.up()) << "no private X session: " << s.why;
    s.start({});
    const std::string win = s.window();
    ASSERT_FALSE(win.empty()) << s.report();
    const std::vector<unsigned long> icon = window_icon(s.display, win);
    ASSERT_GE(icon.size(), 2u) << "the window has no _NET_WM_ICON";
    ASSERT_EQ(icon[0], 64u);
    ASSERT_EQ(icon[1], 64u);
    ASSERT_EQ(icon.size(), 2u + 64 * 64);
    ASSERT_TRUE(gfx::init(nullptr));
    {
        tu::Canvas logo(64, 64);
        ui::paint_logo(64);
        int off = 0, opaque = 0;
        for (int y = 0; y < 64; ++y)
            for (int x = 0; x < 64; ++x) {
                const uint32_t want = logo.at(x, y), got = static_cast<uint32_t>(icon[2 + y * 64 + x]);
                // Straight alpha on both sides; a transparent pixel's colour means nothing.
                if ((want >> 24) == 0 && (got >> 24) == 0) continue;
                opaque += (want >> 24) == 0xFF;
                if (!tu::color_near(got, want, 3) && off++ < 3)
                    ADD_FAILURE() << x << "," << y << ": icon " << std::hex << got << ", logo " << want;
            }
        EXPECT_GT(opaque, 1500) << "the logo paints too little to compare";
        EXPECT_EQ(off, 0) << "pixels of the icon differ from the logo";
    }
    gfx::shutdown();
    ASSERT_TRUE(s.send_delete_window(win));
    EXPECT_EQ(s.finish(20).code, 0);
}

// Closing in the middle of a test: by the window's close button, by the terminal going away
// (SIGHUP, SIGQUIT), by a polite kill, or by another client destroying the window, which the
// user then can neither see nor close. (Xlib ends a program on any protocol error it is not told
// to take, and the requests that still reach a gone window, also while SDL closes its
// connection, must not turn the end into status 1.)
TEST(Window, ClosingDuringATestLeavesNoTestFile) {
    if (std::string m = missing_tools(); !m.empty()) GTEST_SKIP() << "window tests need:" << m;
    const struct {
        const char* how;
        int sig;  // 0: the window manager's close request, -1: the window destroyed
    } cases[] = {{"WM_DELETE_WINDOW", 0}, {"SIGHUP", SIGHUP}, {"SIGTERM", SIGTERM}, {"SIGINT", SIGINT}, {"SIGQUIT", SIGQUIT},
                 {"window destroyed", -1}};
    for (const auto& [how, sig] : cases) {
        Session s;
        ASSERT_TRUE(s.up()) << "no private X session: " << s.why;
        TestFolder folder(4096);
        // The simulated full cache holds each of the 4 writers to about 300 MB/s: the write
        // phase alone lasts well over a second.
        s.start({"VELM_DIR=" + folder.dir, "VELM_SIZE_MIB=2048", "VELM_AUTOSTART=1", "VELM_SIM_CACHE_MB=1"});
        std::string win = s.window();
        ASSERT_FALSE(win.empty()) << how;
        ASSERT_TRUE(wait_for([&] { return tu::has_test_file(folder.dir); }, 20s)) << how << "\n" << s.report();
        // While the test runs the title shows its progress.
        EXPECT_TRUE(wait_for([&] { return std::isdigit(static_cast<unsigned char>(net_wm_name(s.display, win)[0])); }, 5s))
            << how << ": " << net_wm_name(s.display, win);
        ASSERT_TRUE(tu::has_test_file(folder.dir)) << how << ": the run ended before it could be interrupted";
        if (sig == 0) {
            ASSERT_TRUE(s.send_delete_window(win));
        } else if (sig < 0) {
            ASSERT_TRUE(s.destroy_window(win));
        } else {
            kill(s.pid, sig);
        }
        tu::Proc p = s.finish(30);
        EXPECT_EQ(p.code, 0) << how << " sig " << p.sig << " " << p.err;
        EXPECT_FALSE(tu::has_test_file(folder.dir)) << how;
        std::string log = s.log();
        EXPECT_NE(log.find("Beendet"), std::string::npos) << how << "\n" << log;
        EXPECT_NE(log.find("Messung abgebrochen (Messdatei geloescht)"), std::string::npos) << how << "\n" << log;
        if (sig < 0) {
            EXPECT_NE(log.find("Fenster vom X-Server entfernt, beende"), std::string::npos) << log;
        }
    }
}

// Task bars read _NET_WM_NAME, older tools WM_NAME, which the C library's character set encodes:
// both carry the progress title, also where the environment names no UTF-8 locale at all.
TEST(Window, BothTitlePropertiesShowTheProgress) {
    if (!tu::on_path("xprop")) GTEST_SKIP() << "xprop (x11-utils) is not installed";
    NEED_X_TOOLS();
    TestFolder folder(4096);
    s.start({"VELM_DIR=" + folder.dir, "VELM_SIZE_MIB=2048", "VELM_AUTOSTART=1", "VELM_SIM_CACHE_MB=1", "LANG=C",
             "LC_ALL", "LC_CTYPE"});
    const std::string win = s.window();
    ASSERT_FALSE(win.empty()) << s.report();
    const std::string out = s.root.path + "/xprop.out";
    const std::string want = "\"40 % \u2014 Velmora\"";
    std::string props;
    const bool both = wait_for([&] {
        tu::sh("xprop -display " + s.display + " -id " + win + " _NET_WM_NAME WM_NAME >'" + out + "' 2>&1");
        props = tu::read_file(out);
        size_t first = props.find(want);
        return first != std::string::npos && props.find(want, first + 1) != std::string::npos;
    }, 30s);
    EXPECT_TRUE(both) << "last seen:\n" << props << s.report();
    EXPECT_NE(props.find("_NET_WM_NAME(UTF8_STRING) = " + want), std::string::npos) << props;
    EXPECT_NE(props.find("WM_NAME"), std::string::npos) << props;
}

// A share whose server stopped answering: the FUSE fixture mounted as a network file system
// (subtype sshfs), its daemon stopped with SIGSTOP.
struct StoppedShare {
    tu::TempDir backing{"velmora-window-share"};
    tu::FuseFs fs{backing.path, {"-o", "subtype=sshfs"}};
    std::string folder = fs.dir + "/keep", backing_folder = backing.path + "/keep";
    bool ready() { return fs.ok && mkdir(backing_folder.c_str(), 0755) == 0; }
};

// Lines of the log that contain text.
size_t lines_with(const std::string& log, const std::string& text) {
    size_t n = 0;
    for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++n;
    return n;
}

// Pixels of the warning colour (amber, either theme) in a rectangle of a screenshot.
int warn_pixels(const std::string& png, int x0, int y0, int x1, int y1) {
    tu::Png shot(png);
    int n = 0;
    for (int y = y0; y < y1 && y < shot.h; ++y)
        for (int x = x0; x < x1 && x < shot.w; ++x) {
            const uint32_t c = shot.at(x, y);
            const int r = (c >> 16) & 0xFF, g = (c >> 8) & 0xFF, b = c & 0xFF;
            // Amber in either theme (the light one's is dark, for contrast): red over green over blue.
            n += r > g + 12 && g > b + 30 && r - b > 70;
        }
    return n;
}

// The row under the drive's figures (1280 x 720 layout), where "not answering" is written.
int warn_row_pixels(const std::string& png) { return warn_pixels(png, 50, 218, 300, 236); }

// Pixels of the read colour (green, either theme): the drive's pictogram in the drive box.
int drive_icon_pixels(const std::string& png) {
    tu::Png shot(png);
    int n = 0;
    for (int y = 121; y < 145; ++y)
        for (int x = 44; x < 68; ++x) {
            const uint32_t c = shot.at(x, y);
            const int r = (c >> 16) & 0xFF, g = (c >> 8) & 0xFF, b = c & 0xFF;
            n += g > 130 && g > r + 60 && g > b + 20;
        }
    return n;
}

// Moves the pointer to and fro over the window: every move is input, and input is a frame
// (moves that come faster than a frame are handled in one).
void wiggle(Session& s, const std::string& win, int moves) {
    std::string cmd;
    for (int i = 0; i < moves; ++i)
        cmd += " mousemove --window " + win + " " + std::to_string(600 + (i % 2) * 40) + " 500 sleep 0.01";
    s.xdo(cmd);
}

// Each way a share that stopped answering used to block, falsify or forget, in the real window:
// its frames keep coming (VELM_PERF counts them) and it shows what is so.
TEST(Window, StoppedSharesNeverBlockFalsifyOrForget) {
    if (std::string m = missing_tools(); !m.empty()) GTEST_SKIP() << "window tests need:" << m;
    struct Case {
        const char* what;
        int shares;
        bool remembered;   // the first share's folder is the remembered one
        bool stop_first;   // stopped before the window starts, else once it shows the folder
        std::function<void(Session&, const std::string& win, std::vector<std::unique_ptr<StoppedShare>>&)> check;
    };
    const Case kCases[] = {
        {"a remembered folder on a stopped share", 1, true, true,
         [](Session& s, const std::string& win, auto& sh) {
             ASSERT_TRUE(s.logged("Ort antwortet nicht innerhalb von 2000 ms: " + sh[0]->folder, 5s)) << s.log();
             std::this_thread::sleep_for(300ms);
             const std::string shot = shot_path("stalled-share-remembered.png");
             ASSERT_TRUE(s.screenshot(win, shot));
             EXPECT_GT(warn_row_pixels(shot), 20) << "no \"not answering\" under the drive: " << shot;
             EXPECT_GT(drive_icon_pixels(shot), 20) << "no drive in the drive box: " << shot;
         }},
        {"two silent shares", 2, false, true,
         [](Session& s, const std::string& win, auto&) {
             std::this_thread::sleep_for(2500ms);  // past every limit
             s.xdo("mousemove --window " + win + " 186 133 click 1");  // the drive box opens the list
             std::this_thread::sleep_for(500ms);
             const std::string shot = shot_path("stalled-shares-drive-list.png");
             ASSERT_TRUE(s.screenshot(win, shot));
             // Rows of the popup below the drive box whose space column says "not answering".
             int silent_rows = 0;
             for (int i = 0; i < 9; ++i) silent_rows += warn_pixels(shot, 350, 182 + 56 * i, 474, 206 + 56 * i) > 10;
             EXPECT_GE(silent_rows, 2) << shot;
             EXPECT_NE(s.log().find("Laufwerke:\n  / "), std::string::npos) << "no local drives listed\n" << s.log();
             s.xdo("key --window " + win + " Escape");
         }},
        {"a share that stalls for a while and answers again", 1, true, false,
         [](Session& s, const std::string& win, auto& sh) {
             ASSERT_TRUE(sh[0]->fs.stop());
             ASSERT_TRUE(s.logged("Ort antwortet nicht innerhalb von 2000 ms: " + sh[0]->folder, 6s)) << s.log();
             std::this_thread::sleep_for(300ms);
             const std::string stalled = shot_path("stalled-share-for-a-while.png");
             ASSERT_TRUE(s.screenshot(win, stalled));
             EXPECT_GT(warn_row_pixels(stalled), 20) << stalled;
             kill(sh[0]->fs.pid, SIGCONT);
             sh[0]->fs.stopped = false;
             std::this_thread::sleep_for(4500ms);  // its check returns, and the next look answers
             const std::string again = shot_path("stalled-share-answers-again.png");
             ASSERT_TRUE(s.screenshot(win, again));
             EXPECT_EQ(warn_row_pixels(again), 0) << again;
             EXPECT_EQ(s.log().find("Gewaehlter Ordner verschwunden"), std::string::npos) << s.log();
         }},
        {"start-up while a share is silent", 1, false, true,
         [](Session& s, const std::string& win, auto&) {
             const std::string shot = shot_path("stalled-share-start-up.png");
             ASSERT_TRUE(s.screenshot(win, shot));
             EXPECT_GT(drive_icon_pixels(shot), 20) << "the drive box waited for the share: " << shot;
         }},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        Session s;
        ASSERT_TRUE(s.up()) << "no private X session: " << s.why;
        std::vector<std::unique_ptr<StoppedShare>> shares;
        for (int i = 0; i < c.shares; ++i) {
            shares.push_back(std::make_unique<StoppedShare>());
            if (!shares.back()->ready()) {
                GTEST_SKIP() << shares.back()->fs.why;
            }
            if (c.stop_first) {
                ASSERT_TRUE(shares.back()->fs.stop());
            }
        }
        std::vector<std::string> env = {"VELM_PERF=1"};
        if (c.remembered) env.push_back("VELM_DIR=" + shares[0]->folder);
        s.start(env);
        const std::string win = s.window();
        ASSERT_FALSE(win.empty()) << s.report();
        ASSERT_EQ(s.xdo("windowmove " + win + " 0 0 windowsize " + win + " 1280 720"), 0);
        if (!c.stop_first) {
            ASSERT_TRUE(s.logged("Laufwerke:", 5s));
        }
        std::this_thread::sleep_for(300ms);
        c.check(s, win, shares);
        if (HasFatalFailure()) return;

        const size_t frames_logged = lines_with(s.log(), "Bildzeit ");
        wiggle(s, win, 300);  // a line per 120 frames
        EXPECT_TRUE(wait_for([&] { return lines_with(s.log(), "Bildzeit ") > frames_logged; }, 5s))
            << "no frames while a share is stopped\n" << s.report();
        EXPECT_EQ(s.log().find("ist nicht mehr"), std::string::npos);
        s.xdo("windowfocus --sync " + win);
        s.xdo("key --clearmodifiers ctrl+q");
        tu::Proc p = s.finish(15);
        EXPECT_EQ(p.code, 0) << p.err << "\n" << s.log();
    }
}

TEST(Window, ClosingDuringATestOnAShareThatStoppedEndsInTimeAndTheNextRunRemovesTheFile) {
    NEED_X_TOOLS();
    StoppedShare share;
    if (!share.ready()) GTEST_SKIP() << share.fs.why;
    s.start({"VELM_DIR=" + share.folder, "VELM_SIZE_MIB=2048", "VELM_AUTOSTART=1", "VELM_PERF=1"});
    const std::string win = s.window();
    ASSERT_FALSE(win.empty()) << s.report();
    ASSERT_EQ(s.xdo("windowmove " + win + " 0 0 windowsize " + win + " 1280 720"), 0);
    // Looked at through the backing folder: a look through the stopped mount would hang here.
    ASSERT_TRUE(wait_for([&] { return tu::has_test_file(share.backing_folder); }, 20s)) << s.report();
    std::this_thread::sleep_for(300ms);
    ASSERT_TRUE(share.fs.stop());

    // Cancel shows at once, though the run cannot notice while its write hangs.
    s.xdo("windowfocus --sync " + win);
    s.xdo("key --clearmodifiers Escape");
    const size_t frames_logged = lines_with(s.log(), "Bildzeit ");
    wiggle(s, win, 300);  // a line per 120 frames
    EXPECT_TRUE(wait_for([&] { return lines_with(s.log(), "Bildzeit ") > frames_logged; }, 5s))
        << "the window froze\n" << s.report();
    ASSERT_TRUE(s.screenshot(win, shot_path("stalled-share-cancelling.png")));

    // Closing hides the window at once and is through within the wait of 5 s: settings saved,
    // the log closed. (A writer whose request the stopped server had already taken is held by the
    // kernel until the server answers; only then can the process itself go.)
    const auto t0 = std::chrono::steady_clock::now();
    ASSERT_TRUE(s.send_delete_window(win));
    EXPECT_TRUE(wait_for([&] { return s.xdo("search --onlyvisible --name 'Velmora'") != 0; }, 1s))
        << "the window stayed on screen";
    EXPECT_TRUE(s.logged("INFO  Beendet", 10s)) << s.report();
    const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    EXPECT_LT(secs, 8) << "the close waited for the stopped share";
    EXPECT_GT(secs, 4) << "the run was not given its time to end";
    const std::string log = s.log();
    EXPECT_EQ(lines_with(log, "Beenden: Messung endet nicht innerhalb von 5 s"), 1u) << log;
    EXPECT_TRUE(tu::has_test_file(share.backing_folder)) << "the stuck run's file (removed by the next run)";
    kill(share.fs.pid, SIGCONT);
    share.fs.stopped = false;
    tu::Proc p = s.finish(20);
    EXPECT_EQ(p.code, 0) << "sig " << p.sig << " " << p.err;

    // The share answers again; the next run in that folder removes the file left behind.
    tu::Proc next = tu::run({tu::bin(), "--bench", share.folder, "--size", "16"}, {"HOME=" + s.home}, 120);
    EXPECT_EQ(next.code, 0) << next.out << next.err;
    EXPECT_FALSE(tu::has_test_file(share.backing_folder));
}

}  // namespace

namespace {

// The remembered place and size are where the window opens again, and are stored anew when it
// closes; a place on no display gives way to the centred default.
TEST(Window, OpensAtTheRememberedGeometry) {
    if (std::string m = missing_tools(); !m.empty()) GTEST_SKIP() << "window tests need:" << m;
    struct Case {
        int x, y, w, h;
        const char* want;  // xdotool's "Position: X,Y" and "Geometry: WxH", as one text
    } cases[] = {
        {30, 40, 1100, 620, "30,40 1100x620"},
        {5000, 40, 1100, 620, "160,90 1100x620"},  // off the 1600x900 screen: default place
        {-1, -1, 0, 0, "160,90 1280x720"},          // first start: the drawn size, centred
    };
    for (const Case& c : cases) {
        Session s;
        ASSERT_TRUE(s.up()) << "no private X session: " << s.why;
        {
            EnvScope env;
            env.set("XDG_CONFIG_HOME", s.config);
            Settings st;
            st.win_x = c.x;
            st.win_y = c.y;
            st.win_w = c.w;
            st.win_h = c.h;
            ASSERT_TRUE(settings::save(st));
        }
        s.start({});
        std::string win = s.window();
        ASSERT_FALSE(win.empty()) << c.want;
        std::string out;
        ASSERT_EQ(s.xdo("getwindowgeometry " + win, &out), 0);
        auto field = [&](const char* name) {
            size_t at = out.find(name);
            if (at == std::string::npos) return std::string();
            at += strlen(name);
            return out.substr(at, out.find_first_of(" \n", at) - at);
        };
        EXPECT_EQ(field("Position: ") + " " + field("Geometry: "), c.want) << out;
        ASSERT_TRUE(s.send_delete_window(win));
        tu::Proc p = s.finish(20);
        EXPECT_EQ(p.code, 0);
        EnvScope env;
        env.set("XDG_CONFIG_HOME", s.config);
        Settings stored = settings::load();
        EXPECT_EQ(stored.win_w, c.w ? c.w : 1280) << c.want;
        EXPECT_EQ(stored.win_h, c.h ? c.h : 720) << c.want;
    }
}

}  // namespace

namespace {

// The pages as the window shows them, in a snap with permissions missing and after a crash:
// each page opened from its own control, found where the interface's own paint of the same
// state puts it, and inside the page's card the window's pixels are that paint.
struct PagesWindow : tu::UiTest {};

// The union of the card rectangles the last paint recorded over the main screen.
gfx::Rect card_of_last_paint() {
    float x0 = 1e9f, y0 = 1e9f, x1 = -1, y1 = -1;
    for (const ui::Hit& h : ui::g_hits_over)
        if (h.action == ui::kPanel) {
            x0 = std::min(x0, h.rect.x), y0 = std::min(y0, h.rect.y);
            x1 = std::max(x1, h.rect.x + h.rect.w), y1 = std::max(y1, h.rect.y + h.rect.h);
        }
    return x1 < 0 ? gfx::Rect{} : gfx::Rect{x0, y0, x1 - x0, y1 - y0};
}

// Pixels of r (inset by 2 for the antialiased border) whose colour differs by more than a few
// steps between the screenshot and the headless paint; the first one is described in *first.
int differing_pixels(const tu::Png& shot, const tu::Canvas& c, const gfx::Rect& r, std::string* first) {
    int n = 0;
    for (int y = static_cast<int>(r.y) + 2; y < static_cast<int>(r.y + r.h) - 2; ++y)
        for (int x = static_cast<int>(r.x) + 2; x < static_cast<int>(r.x + r.w) - 2; ++x) {
            const uint32_t a = shot.at(x, y) | 0xFF000000u, b = c.at(x, y) | 0xFF000000u;
            if (tu::color_near(a, b, 6)) continue;
            if (n++ == 0) {
                char buf[96];
                snprintf(buf, sizeof buf, "at %d,%d window 0x%08X, paint 0x%08X", x, y, a, b);
                *first = buf;
            }
        }
    return n;
}

TEST_F(PagesWindow, EachPageOpensFromItsControlAndShowsWhatTheInterfacePaints) {
    if (std::string m = missing_tools(); !m.empty()) GTEST_SKIP() << "window tests need:" << m;
    const std::vector<std::string> snap = {"SNAP=/snap/velmora/x1", "SNAP_NAME=velmora", "VELM_SIM_SNAP_MISSING=1"};
    for (const std::string& e : snap) env.set(e.substr(0, e.find('=')).c_str(), e.substr(e.find('=') + 1).c_str());
    // A finished test of each kind, newest first: by size, by time, and one with faulty blocks.
    const time_t now = time(nullptr);
    auto entry = [&](int64_t ago, const char* drive, int mib, float w, float r, int64_t bad, int min, int sec) {
        settings::HistoryEntry h;
        h.time = now - ago;
        h.drive = drive;
        h.folder = "/media/stick/velmora";
        h.size_mib = mib;
        h.write_avg = h.write_max = w;
        h.read_avg = h.read_max = r;
        h.direct_io = true;
        h.bad_blocks = bad;
        h.duration_min = min;
        h.duration_s = sec;
        return h;
    };
    const std::vector<settings::HistoryEntry> history = {
        entry(600, "Example NVMe SSD", 4096, 2130.5f, 3410.2f, 0, 0, 0),
        entry(86400, "USB Stick", 1204, 41.3f, 152.8f, 0, 1, 60),
        entry(3 * 86400, "Old Card", 1024, 9.8f, 19.6f, 12, 0, 0),
    };
    const std::string report = "Velmora 1.0.0 (Build 1051, snap)\nSignal 11 (SIGSEGV)\n";

    for (const char* lang : {"en", "de", "ar"}) {
        SCOPED_TRACE(lang);
        Session sess;
        ASSERT_TRUE(sess.up()) << "no private X session: " << sess.why;
        s = Settings{};
        s.history = history;
        // Stored where the window looks; this process keeps its own folder afterwards.
        mkdir((sess.config + "/Velmora").c_str(), 0700);
        paths::set_config_dir_for_selftest(sess.config + "/Velmora");
        const bool saved = settings::save(s);
        paths::set_config_dir_for_selftest(cfg.path);
        ASSERT_TRUE(saved);
        ASSERT_TRUE(tu::write_file(sess.config + "/Velmora/crash_report.txt", report));
        std::vector<std::string> extra = snap;
        extra.push_back(std::string("VELM_LANG=") + lang);
        sess.start(extra);
        const std::string win = sess.window();
        ASSERT_FALSE(win.empty()) << sess.report();
        ASSERT_EQ(sess.xdo("windowmove " + win + " 0 0 windowsize " + win + " 1280 720"), 0);

        // The same state in this process: the permissions page opens at the start in a snap.
        i18n::set_language(lang);
        theme::set_dark(s.theme != "light");
        ui::set_crash_report(report);
        ui::g_perm_missing = drives::missing_snap_plugs();
        ui::g_ov = ui::kPermissions;
        ui::g_perm_scroll = 0;
        ui::g_perm_copied = false;

        // Each step: the control to press (none for the first picture) and the page it shows.
        const struct {
            const char* name;
            int action;  // 0: nothing to press
            int key;     // or a key
            int overlay;
        } steps[] = {
            {"permissions", 0, 0, ui::kPermissions},
            {"main-crash-banner", ui::kCloseOverlay, 0, ui::kNone},
            {"history", ui::kOpenHistory, 0, ui::kHistory},
            {"main-again", 0, ui::kKeyEscape, ui::kNone},
            {"settings-about", ui::kOpenSettings, 0, ui::kSettings},
            {"licences", ui::kOpenLicenses, 0, ui::kLicenses},
        };
        for (const auto& step : steps) {
            SCOPED_TRACE(step.name);
            if (step.action) {
                std::vector<ui::Hit> hits;
                {
                    auto c = paint();
                    hits = ui::g_ov == ui::kNone ? ui::g_hits_base : ui::g_hits_over;
                    if (ui::g_ov == ui::kNone)  // the banner's buttons lie over the main screen
                        hits.insert(hits.begin(), ui::g_hits_over.begin(), ui::g_hits_over.end());
                }
                const ui::Hit* h = tu::find_hit(hits, step.action);
                ASSERT_NE(h, nullptr) << "no control for action " << step.action;
                const int x = static_cast<int>(h->rect.x + h->rect.w / 2), y = static_cast<int>(h->rect.y + h->rect.h / 2);
                sess.xdo("mousemove --window " + win + " " + std::to_string(x) + " " + std::to_string(y) + " click 1");
                ui::act(step.action, h->arg);
            } else if (step.key) {
                sess.xdo("windowfocus --sync " + win);
                sess.xdo("key Escape");
                ui::on_key(step.key, 0);
            }
            // The pointer off every control, here and there, so no hover differs.
            sess.xdo("mousemove --window " + win + " 640 712");
            ui::on_mouse_move(640, 712, 0);
            ASSERT_EQ(ui::g_ov, step.overlay);
            auto c = paint();
            gfx::Rect card = card_of_last_paint();
            if (step.overlay == ui::kNone && ui::g_crash.empty()) card = {0, 60, 360, 620};  // the left column
            ASSERT_GT(card.w, 0) << "the paint recorded no card";
            // Pictures until the window shows it (a busy machine may take a while to repaint).
            const std::string png = shot_path(std::string("page-") + lang + "-" + step.name + ".png");
            const int allowed = static_cast<int>(card.w * card.h) / 500;
            std::string first;
            int n = 0;
            const auto until = std::chrono::steady_clock::now() + 15s;
            do {
                std::this_thread::sleep_for(400ms);
                ASSERT_TRUE(sess.screenshot(win, png));
                tu::Png shot(png);
                ASSERT_TRUE(shot.ok()) << png;
                if (shot.w != 1280 || shot.h != 720) {
                    n = INT_MAX, first = "the window is not 1280 x 720 yet";
                    continue;
                }
                n = differing_pixels(shot, *c, card, &first);
            } while (n > allowed && std::chrono::steady_clock::now() < until);
            EXPECT_LE(n, allowed) << n << " pixels of the card differ, first " << first << ": " << png;
        }
        ASSERT_TRUE(sess.send_delete_window(win));
        EXPECT_EQ(sess.finish(20).code, 0);
        // "Discard" was never pressed and "Send report" never worked here: the report is kept.
        EXPECT_EQ(tu::read_file(sess.config + "/Velmora/crash_report.txt"), report);
    }
}

}  // namespace
