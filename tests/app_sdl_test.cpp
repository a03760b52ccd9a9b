// The window layer without a display: window geometry, the key table, the clock, opening
// addresses, and the texture cache and pixel scale on SDL's dummy video driver with the
// software renderer.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "app_private.h"
#include "env_scope.h"
#include "gfx.h"
#include "logger.h"
#include "platform.h"
#include "test_util.h"
#include "theme.h"
#include "ui.h"

namespace {

using app::Bounds;
using app::Geometry;

// Only the four window fields differ from a default Settings, so a case that passes Settings{}
// stands for a start with nothing remembered.
Settings remembered(int x, int y, int w, int h) {
    Settings s;
    s.win_x = x;
    s.win_y = y;
    s.win_w = w;
    s.win_h = h;
    return s;
}

// Centring is the display's origin plus half the spare room: for the display at (100, 30) of
// 1920x1050, x = 100 + (1920 - 1280) / 2 = 420 and y = 30 + (1050 - 720) / 2 = 195. Odd spare room
// rounds down: (799 - 540) / 2 gives 129.
TEST(WindowGeometry, DefaultsRememberedSizesAndPositions) {
    const Bounds fhd{0, 0, 1920, 1080}, small{0, 0, 1024, 600}, right{1920, 0, 1024, 600};
    // `first` is the display used for the default place and for cutting sizes; `displays` is the
    // full list searched for a remembered position. A position counts when the window's horizontal
    // centre lies on a display: x = -600 with width 1200 has its centre at 0 and is kept, x = -601
    // has it at -1 and is not. A rejected position falls back to the place of the default size, so
    // 1200x700 still lands at (320, 180). An x of -1 means no position, although its centre would
    // be on the display.
    struct Case {
        const char* what;
        Bounds first;
        std::vector<Bounds> displays;
        Settings s;
        Geometry want;
    } cases[] = {
        {"1920x1080: room for the drawn size 1280x720, centred", fhd, {fhd}, Settings{}, {320, 180, 1280, 720}},
        {"1280x800: just room for 1280x720", Bounds{0, 0, 1280, 800}, {Bounds{0, 0, 1280, 800}}, Settings{},
         {0, 40, 1280, 720}},
        {"1280x799: no room, the small rule", Bounds{0, 0, 1280, 799}, {Bounds{0, 0, 1280, 799}}, Settings{},
         {160, 129, 960, 540}},
        {"1279x1024: no room, the small rule", Bounds{0, 0, 1279, 1024}, {Bounds{0, 0, 1279, 1024}}, Settings{},
         {159, 242, 960, 540}},
        {"1024x600: too tall, fitted below a top offset of 40", small, {small}, Settings{}, {50, 40, 924, 520}},
        {"remembered width under 800 ignored", fhd, {fhd}, remembered(10, 10, 700, 900), {320, 180, 1280, 720}},
        {"remembered height under 500 ignored", fhd, {fhd}, remembered(10, 10, 1200, 499), {320, 180, 1280, 720}},
        {"remembered size and position on the display", fhd, {fhd}, remembered(100, 120, 1200, 700),
         {100, 120, 1200, 700}},
        {"remembered position off every display: default place, remembered size", fhd, {fhd},
         remembered(3000, 100, 1200, 700), {320, 180, 1200, 700}},
        {"centre just left of the display", fhd, {fhd}, remembered(-601, 100, 1200, 700), {320, 180, 1200, 700}},
        {"centre on the display's left edge", fhd, {fhd}, remembered(-600, 100, 1200, 700), {-600, 100, 1200, 700}},
        {"top 10 above the display still counts", fhd, {fhd}, remembered(100, -10, 1200, 700), {100, -10, 1200, 700}},
        {"top 11 above the display does not", fhd, {fhd}, remembered(100, -11, 1200, 700), {320, 180, 1200, 700}},
        {"top below the display's bottom", fhd, {fhd}, remembered(100, 1080, 1200, 700), {320, 180, 1200, 700}},
        {"win_x -1 with a valid size: default place", fhd, {fhd}, remembered(-1, 100, 1200, 700), {320, 180, 1200, 700}},
        {"remembered size larger than the first display is cut to it", small, {small},
         remembered(0, 0, 1280, 720), {0, 0, 1024, 600}},
        {"on the second display", fhd, {fhd, right}, remembered(2000, 50, 960, 540), {2000, 50, 960, 540}},
        {"second display unplugged", fhd, {fhd}, remembered(2000, 50, 960, 540), {320, 180, 960, 540}},
        {"display bounds off the origin", Bounds{100, 30, 1920, 1050}, {Bounds{100, 30, 1920, 1050}}, Settings{},
         {420, 195, 1280, 720}},
    };
    for (const Case& c : cases) {
        Geometry g = app::window_geometry(c.first, c.displays, c.s);
        // Comparing the four numbers as one vector makes a failure print the whole rectangle
        // instead of a single field.
        EXPECT_EQ((std::vector<int>{g.x, g.y, g.w, g.h}),
                  (std::vector<int>{c.want.x, c.want.y, c.want.w, c.want.h}))
            << c.what;
    }
}

// The match ignores case and looks for the rasteriser's name inside the text. "LLVM" alone must
// not be enough: the AMD hardware driver's text contains it too, and treating that as software
// would misjudge a real GPU. An empty text counts as hardware.
TEST(WindowRenderer, CpuRasterisersAreKnownByTheirGlRendererText) {
    struct Case {
        const char* gl;
        bool software;
    } cases[] = {
        {"llvmpipe (LLVM 15.0.6, 256 bits)", true},
        {"softpipe", true},
        {"Software Rasterizer", false},  // not a name Mesa gives; the words decide, not a guess
        {"Mesa X11 swrast", true},
        {"LLVMPIPE (LLVM 11.0.1, 128 bits)", true},
        {"Mesa Intel(R) UHD Graphics 620 (KBL GT2)", false},
        {"AMD Radeon RX 6600 (navi23, LLVM 15.0.6, DRM 3.49, 6.1.0-13-amd64)", false},
        {"NVIDIA GeForce GTX 1060 6GB/PCIe/SSE2", false},
        {"", false},
    };
    for (const Case& c : cases) EXPECT_EQ(app::software_rasteriser(c.gl), c.software) << c.gl;
}

// The nodes are ordinary empty files here, so detection has to go by name and must not try to open
// or query a device.
TEST(WindowRenderer, GpuDeviceNodesAreLookedForUnderTheDeviceFolder) {
    struct Case {
        const char* what;
        std::vector<const char*> files;
        bool gpu;
    } cases[] = {
        {"nothing", {}, false},
        {"an empty dri folder", {"dri/"}, false},
        {"a render node", {"dri/", "dri/renderD128"}, true},
        {"a card node only", {"dri/", "dri/card0"}, true},
        {"dri holds something else", {"dri/", "dri/by-path/"}, false},
        {"NVIDIA's control node", {"nvidiactl"}, true},
    };
    // A name ending in a slash becomes a folder, anything else an empty file. mkdir makes one
    // level only, so a case has to list "dri/" before whatever lies in it. Each case gets its own
    // temporary folder, so no node is left over from the one before.
    for (const Case& c : cases) {
        tu::TempDir dev{"velmora-dev"};
        for (const char* f : c.files) {
            const std::string p = dev.path + "/" + f;
            if (p.back() == '/')
                mkdir(p.c_str(), 0755);
            else
                tu::write_file(p, "");
        }
        EXPECT_EQ(app::gpu_device_present(dev.path), c.gpu) << c.what;
    }
    // A device folder that does not exist is an ordinary "no GPU", not an error.
    EXPECT_FALSE(app::gpu_device_present("/nonexistent-velmora-dev"));
}

// Printable keys keep their ASCII code, the named keys count up from 256, and 0 means the key has
// no code. Keypad plus, minus and enter share the code of their main-block twins, while keypad
// digits give 0.
TEST(WindowKeys, TranslationTable) {
    struct Case {
        SDL_Keycode sdl;
        int code;
    } cases[] = {
        {SDLK_a, 'a'},           {SDLK_q, 'q'},           {SDLK_z, 'z'},          {SDLK_0, '0'},
        {SDLK_9, '9'},           {SDLK_SPACE, ' '},       {SDLK_EQUALS, '='},     {SDLK_PLUS, '+'},
        {SDLK_KP_PLUS, '+'},     {SDLK_MINUS, '-'},       {SDLK_KP_MINUS, '-'},   {SDLK_ESCAPE, 256},
        {SDLK_RETURN, 257},      {SDLK_KP_ENTER, 257},    {SDLK_BACKSPACE, 258},  {SDLK_DELETE, 259},
        {SDLK_TAB, 260},         {SDLK_HOME, 261},        {SDLK_END, 262},        {SDLK_LEFT, 263},
        {SDLK_RIGHT, 264},       {SDLK_UP, 265},          {SDLK_DOWN, 266},       {SDLK_PAGEUP, 267},
        {SDLK_PAGEDOWN, 268},    {SDLK_F1, 269},          {SDLK_F2, 0},           {SDLK_KP_1, 0},
        {SDLK_LSHIFT, 0},        {SDLK_PERIOD, 0},        {SDLK_CAPSLOCK, 0},     {SDLK_INSERT, 0},
    };
    for (const Case& c : cases) EXPECT_EQ(app::translate_key(c.sdl), c.code) << SDL_GetKeyName(c.sdl);
}

// Control is bit 1, shift bit 2, alt bit 4, and they add up: control, shift and alt together give
// 7. Left and right count alike except for alt: the right one, which many layouts use as AltGr to
// type characters, gives no bit.
TEST(WindowKeys, ModifierBits) {
    struct Case {
        Uint16 sdl;
        int bits;
    } cases[] = {
        {KMOD_NONE, 0},  {KMOD_LCTRL, 1}, {KMOD_RCTRL, 1},           {KMOD_LSHIFT, 2},
        {KMOD_RSHIFT, 2}, {KMOD_LALT, 4}, {KMOD_RALT, 0},            {KMOD_NUM, 0},
        {static_cast<Uint16>(KMOD_LCTRL | KMOD_RSHIFT | KMOD_LALT), 7},
    };
    for (const Case& c : cases) EXPECT_EQ(app::translate_mods(c.sdl), c.bits) << c.sdl;
}

// The function remembers the previous value, so these calls only hold in this order. A value lower
// than the last one means the 32-bit counter wrapped: 5 after 0xFFFFFFF0 adds 2^32, 70 after 5
// adds nothing, and 3 after 70 adds a second 2^32. The first expectation also needs that no
// earlier call in the process passed a value above 1000.
TEST(DesktopClock, KeepsRisingPastThe32BitWrap) {
    EXPECT_EQ(compat::ticks_from(1000), 1000u);
    EXPECT_EQ(compat::ticks_from(0xFFFFFFF0u), 0xFFFFFFF0u);
    EXPECT_EQ(compat::ticks_from(5), (1ull << 32) | 5);
    EXPECT_EQ(compat::ticks_from(70), (1ull << 32) | 70);
    EXPECT_EQ(compat::ticks_from(3), (2ull << 32) | 3);
}

// A stand-in for xdg-open on PATH that records its argument and the signals it starts with
// ignored, then does what `rest` says (exit with a status, or linger like a mail program).
struct FakeOpener {
    tu::TempDir dir{"velmora-opener"};
    // Declared after `dir` because its initialiser reads dir.path, and members are initialised in
    // order of declaration.
    std::string marker = dir.path + "/opened";
    // `rest` is shell text run after the marker is in place, so even an opener that fails or
    // lingers has already recorded its call.
    explicit FakeOpener(const std::string& rest = "exit 0") {
        // The script sets its own PATH because a test may leave nothing but this folder on it, and
        // grep and mv would then not be found. It writes to a .tmp file and renames it at the end,
        // so whoever sees the marker sees both lines complete. $$ is the script's own shell, whose
        // ignored signals are those it inherited from the process that started it.
        tu::write_file(dir.path + "/xdg-open", "#!/bin/sh\nPATH=/usr/bin:/bin\necho \"$1\" > " + marker + ".tmp\ngrep SigIgn /proc/$$/status >> " +
                                                   marker + ".tmp\nmv " + marker + ".tmp " + marker + "\n" + rest + "\n");
        // Without the execute bit a search along PATH would not run the script.
        chmod((dir.path + "/xdg-open").c_str(), 0755);
    }
    // Polls every 20 ms and returns as soon as the marker exists; ms = 300 means at most 15
    // sleeps. The last look after the loop catches a marker that appeared during the final sleep.
    bool wait_opened(int ms) {
        for (int i = 0; i < ms / 20; ++i) {
            if (tu::exists(marker)) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return tu::exists(marker);
    }
    // The marker's first line is the argument, the second the SigIgn line; without a newline the
    // whole text is returned.
    std::string argument() const {
        const std::string m = tu::read_file(marker);
        return m.substr(0, m.find('\n'));
    }
};

// The switch goes by the value, not by the variable merely being set: "1" and "1yes" suppress
// opening, "0" does not. open_uri returns true either way, so callers do not see a suppressed open
// as a failure.
TEST(DesktopOpen, NoBrowserSwitch) {
    struct Case {
        const char* value;
        bool opened;
    } cases[] = {{"1", false}, {"1yes", false}, {"0", true}};
    for (const Case& c : cases) {
        FakeOpener fake;
        EnvScope env;
        // The fake's folder goes in front of the existing PATH, so it is found before an xdg-open
        // installed on the system.
        env.set("PATH", fake.dir.path + ":" + getenv("PATH"));
        env.set("VELM_NO_BROWSER", c.value);
        // The count tells a new line from an old one. In the "0" case the newest line may still be
        // the "nicht geoeffnet" message of the "1yes" case, and only the unchanged count shows
        // that nothing was logged this time.
        const size_t before = logger::tail(500).size();
        EXPECT_TRUE(platform::open_uri("https://example.invalid/a b"));
        // The expected open may take up to 3 s but ends the wait as soon as it happens. An
        // expected non-open has to sit out its full wait, hence the shorter 300 ms.
        EXPECT_EQ(fake.wait_opened(c.opened ? 3000 : 300), c.opened) << c.value;
        std::vector<std::string> tail = logger::tail(500);
        bool logged = tail.size() > before &&
                      tail.back().find("Testlauf: nicht geoeffnet: https://example.invalid/a b") != std::string::npos;
        EXPECT_EQ(logged, !c.opened) << c.value;
        if (c.opened) {
            // The space in the address must survive: the opener has to receive it as one argument,
            // not split in two.
            EXPECT_EQ(fake.argument(), "https://example.invalid/a b");
        }
    }
}

// Only an opener that really started counts: the crash report is deleted on that word alone.
TEST(DesktopOpen, XdgOpensStatusDecidesAndItStartsWithDefaultSignals) {
    // The status of xdg-open is the answer: 0 is success, while 3, 4 or a missing program is
    // failure. An opener still running when the time limit passes counts as success, since a mail
    // program may stay in the foreground for as long as it is used.
    struct Case {
        const char* what;
        std::string rest;  // empty: no xdg-open on PATH at all
        bool ok;
        // Bounds on how long open_uri may take. The sleeping opener must use up kOpenLimitMs
        // before it is taken as started; the cases that end at once must be answered within 2 s,
        // without waiting for the limit.
        int at_least_ms, below_ms;
    } cases[] = {
        {"a handler was started", "exit 0", true, 0, 2000},
        {"no handler for mailto", "exit 3", false, 0, 2000},
        {"the handler failed", "exit 4", false, 0, 2000},
        {"a mail program in the foreground", "exec sleep 30 </dev/null >/dev/null 2>&1", true, compat::kOpenLimitMs, compat::kOpenLimitMs + 2000},
        {"no xdg-open", "", false, 0, 2000},
    };
    // Ignored as the program ignores them for itself.
    signal(SIGPIPE, SIG_IGN);
    // Ignored signals stay ignored across fork and exec, unlike handlers, which exec resets.
    // Unless they are put back to default before the exec, the opened program inherits them.
    signal(SIGXFSZ, SIG_IGN);
    for (const Case& c : cases) {
        FakeOpener fake(c.rest);
        // The constructor always writes the script, so the case without an opener removes it
        // again.
        if (c.rest.empty()) unlink((fake.dir.path + "/xdg-open").c_str());
        EnvScope env;
        env.set("PATH", fake.dir.path);  // the system's own xdg-open must not answer
        env.unset("VELM_NO_BROWSER");
        // Puts a harmless line last in the log. The sleeping opener follows a failed case, and if
        // its success logs nothing, the check below would otherwise read that case's warning.
        logger::info("vor dem Oeffnen");
        const auto t0 = std::chrono::steady_clock::now();
        EXPECT_EQ(platform::open_uri("mailto:someone@example.invalid"), c.ok) << c.what;
        const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0);
        EXPECT_GE(took.count(), c.at_least_ms) << c.what;
        EXPECT_LT(took.count(), c.below_ms) << c.what;
        const std::string last = logger::tail(1).at(0);
        // A failure must leave the warning with the address as the newest line, and a success must
        // not.
        EXPECT_EQ(last.find("WARN  Adresse nicht zu oeffnen: mailto:someone@example.invalid") != std::string::npos, !c.ok)
            << c.what << ": " << last;
        // With no opener there is no marker to read.
        if (c.rest.empty()) continue;
        ASSERT_TRUE(fake.wait_opened(3000)) << c.what;
        EXPECT_EQ(fake.argument(), "mailto:someone@example.invalid");
        const std::string m = tu::read_file(fake.marker);
        // SigIgn is a hexadecimal mask in which signal n has bit n - 1. "SigIgn:" is seven
        // characters long, and stoull skips the tab after it. With SIGPIPE as 13, its bit is
        // 0x1000.
        const unsigned long long ignored = std::stoull(m.substr(m.find("SigIgn:") + 7), nullptr, 16);
        EXPECT_EQ(ignored & (1ull << (SIGPIPE - 1)), 0u) << c.what << ": SIGPIPE ignored";
        EXPECT_EQ(ignored & (1ull << (SIGXFSZ - 1)), 0u) << c.what << ": SIGXFSZ ignored";
    }
    // Signal dispositions belong to the whole process, so they are put back for the tests that
    // follow.
    signal(SIGPIPE, SIG_DFL);
    signal(SIGXFSZ, SIG_DFL);
}

// SDL's dummy video driver with the software renderer: real textures, no display.
class SdlDummy : public ::testing::Test {
protected:
    // The driver name has to be in the environment before SDL_Init, which picks the video driver.
    // The window and renderer go into the app's globals because the functions under test take them
    // from there.
    void SetUp() override {
        setenv("SDL_VIDEODRIVER", "dummy", 1);
        ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO), 0) << SDL_GetError();
        app::g_win = SDL_CreateWindow("test", 0, 0, 1280, 720, SDL_WINDOW_HIDDEN);
        ASSERT_NE(app::g_win, nullptr) << SDL_GetError();
        app::g_ren = app::create_renderer();
        ASSERT_NE(app::g_ren, nullptr);
        // One layout unit is one pixel unless a test changes it; set for each test because the
        // global outlives the previous one.
        app::g_k = 1;
    }
    // Textures belong to their renderer and die with it, so the cache and the layers are emptied
    // first; afterwards they would hold dangling pointers. The null checks matter because gtest
    // runs TearDown even when an assertion in SetUp failed halfway.
    void TearDown() override {
        app::clear_cache();
        app::destroy_layers();
        if (app::g_ren) SDL_DestroyRenderer(app::g_ren);
        if (app::g_win) SDL_DestroyWindow(app::g_win);
        app::g_ren = nullptr;
        app::g_win = nullptr;
        SDL_Quit();
    }
    static void paint_white(float w, float h) { gfx::fill_rect(gfx::Rect{0, 0, w, h}, 0xFFFFFFFF); }
};

// The fourth argument follows the name and the fifth ends the key; between them come the size, the
// dark flag and the pixel scale. Sizes are rounded to one decimal, so 13.44 becomes 13.4 and a
// width of 13.41 would share its texture. Leaving theme or scale out of the key would bring back a
// picture painted for the other one.
TEST_F(SdlDummy, CacheKeyNamesEverythingTheTextureDependsOn) {
    theme::set_dark(false);
    app::g_k = 1.5;
    EXPECT_EQ(app::key("g-5", 13.44f, 20, 1, 120), "g-5-1-13.4x20.0-0-1.5000-120");
    theme::set_dark(true);
    EXPECT_EQ(app::key("cell", 28, 7.2f, 0, 0), "cell-0-28.0x7.2-1-1.5000-0");
    theme::set_dark(false);
    // Keys have a limited length: a 300-character name yields 199 characters.
    EXPECT_EQ(app::key(std::string(300, 'x'), 1, 1, 0, 0).size(), 199u);
}

// The size is checked on a miss, before the new texture is stored, and only more than 400 empties
// the cache. The 401st miss finds exactly 400 and is still added; the 402nd finds 401, clears them
// all and leaves just its own.
TEST_F(SdlDummy, CacheEmptiesWhenAMissFindsMoreThan400) {
    int painted = 0;
    auto paint = [&] {
        ++painted;
        paint_white(4, 4);
    };
    for (int i = 0; i < 401; ++i) {
        std::string name = "t";  // appended: "t" + to_string trips g++ 12's false -Wrestrict at -O3
        name += std::to_string(i);
        ASSERT_NE(app::cached(name, 4, 4, paint), nullptr);
    }
    EXPECT_EQ(app::cache_size(), 401u);
    EXPECT_EQ(painted, 401);
    // A hit neither paints nor clears.
    SDL_Texture* t = app::cached("t7", 4, 4, paint);
    EXPECT_NE(t, nullptr);
    EXPECT_EQ(painted, 401);
    EXPECT_EQ(app::cache_size(), 401u);
    // The next miss starts over, then stores its own texture.
    ASSERT_NE(app::cached("new", 4, 4, paint), nullptr);
    EXPECT_EQ(app::cache_size(), 1u);
    EXPECT_EQ(painted, 402);
}

TEST_F(SdlDummy, CachedTextureLandsWhereCopyRotatedPutsIt) {
    // At two pixels per unit the 10x5 texture must be 20x10 pixels.
    app::g_k = 2;
    SDL_Texture* t = app::cached("white", 10, 5, [] { paint_white(10, 5); });
    ASSERT_NE(t, nullptr);
    int w = 0, h = 0;
    SDL_QueryTexture(t, nullptr, nullptr, &w, &h);
    EXPECT_EQ(w, 20);
    EXPECT_EQ(h, 10);
    SDL_SetRenderDrawColor(app::g_ren, 0, 0, 0, 255);
    SDL_RenderClear(app::g_ren);
    // The position is the centre in layout units: 50 * 2 - 20 / 2 = 90 and 40 * 2 - 10 / 2 = 75.
    app::copy_rotated(t, 50, 40, 10, 5, 0);  // device rectangle (90, 75, 20, 10)
    // The mask drops alpha, so only the colour is compared.
    auto pixel = [](int x, int y) {
        Uint32 p = 0;
        SDL_Rect r{x, y, 1, 1};
        SDL_RenderReadPixels(app::g_ren, &r, SDL_PIXELFORMAT_ARGB8888, &p, 4);
        return p & 0xFFFFFF;
    };
    // First and last pixel inside, then the neighbours just outside: the rectangle ends at 90 + 20
    // - 1 = 109 and 75 + 10 - 1 = 84. An offset of one pixel in either direction fails one of
    // these.
    EXPECT_EQ(pixel(90, 75), 0xFFFFFFu);
    EXPECT_EQ(pixel(109, 84), 0xFFFFFFu);
    EXPECT_EQ(pixel(89, 75), 0u);
    EXPECT_EQ(pixel(110, 84), 0u);
    EXPECT_EQ(pixel(100, 85), 0u);
}

// The scale is measured against the 1280x720 layout: 1920 / 1280 = 1.5 and 960 / 1280 = 0.75. At
// 1280x1000 the extra height does not enlarge anything. The cases build on each other, since each
// one's starting scale is the one the previous case left.
TEST_F(SdlDummy, PixelScaleFollowsTheWindowAndEmptiesTheCacheOnChange) {
    struct Case {
        int w, h;
        double k;
        bool cache_cleared;
    } cases[] = {
        {1920, 1080, 1.5, true},
        {1920, 1080, 1.5, false},  // nothing changed: the cache stays
        {1280, 1000, 1.0, true},
        {1280, 720, 1.0, false},   // other canvas, same scale
        {960, 540, 0.75, true},
    };
    for (const Case& c : cases) {
        SDL_SetWindowSize(app::g_win, c.w, c.h);
        // Cached before update_scale, so there is one entry that a change of scale must throw away
        // and an unchanged scale must keep.
        ASSERT_NE(app::cached("probe", 4, 4, [] { paint_white(4, 4); }), nullptr);
        app::update_scale();
        EXPECT_DOUBLE_EQ(app::g_k, c.k) << c.w << "x" << c.h;
        EXPECT_DOUBLE_EQ(app::g_scale, 1.0);
        EXPECT_EQ(app::cache_size(), c.cache_cleared ? 0u : 1u) << c.w << "x" << c.h;
    }
}

// Curve columns of equal height are copied together; the picture must be the one that copying
// every column on its own gives, whatever the run of heights and colours.
TEST_F(SdlDummy, CurveColumnsLookTheSameCopiedTogetherOrOneByOne) {
    ASSERT_TRUE(gfx::init(nullptr));
    // The plot spans y 100 to 180, and each column reaches from its top down to 180. The list
    // mixes runs of equal height, a change of colour at the same height (130), a single column and
    // tops close to the upper edge, so a run has to break on height and on colour.
    const float plot_y = 100, plot_h = 80;
    const struct {
        float top;
        uint32_t color;
    } columns[] = {{150, 0xFFD9780F}, {150, 0xFFD9780F}, {150, 0xFFD9780F}, {130, 0xFFD9780F}, {130, 0xFFD9780F},
                   {130, 0xFF16A34A}, {130, 0xFF16A34A}, {175, 0xFF16A34A}, {101, 0xFF16A34A}, {101, 0xFF16A34A}};
    ui::LiveView all;
    all.clip = {0, 0, 1280, 720};
    for (size_t i = 0; i < std::size(columns); ++i)
        all.areas.push_back({{50.0f + static_cast<float>(i), columns[i].top, 1, plot_y + plot_h - columns[i].top},
                             columns[i].color, plot_y, plot_h});
    auto picture = [&](bool together) {
        SDL_SetRenderDrawColor(app::g_ren, 0, 0, 0, 255);
        SDL_RenderClear(app::g_ren);
        if (together) {
            app::draw_live(all);
        } else {
            // A view holding a single area leaves nothing to join, which gives the reference
            // picture.
            for (const ui::Area& a : all.areas) {
                ui::LiveView one;
                one.clip = all.clip;
                one.areas = {a};
                app::draw_live(one);
            }
        }
        // The window of 20x90 pixels from (45, 95) leaves a margin of 5 around the columns, so a
        // run drawn too wide or too high shows up as well.
        std::vector<Uint32> px(20 * 90);
        SDL_Rect r{45, 95, 20, 90};
        SDL_RenderReadPixels(app::g_ren, &r, SDL_PIXELFORMAT_ARGB8888, px.data(), 20 * 4);
        return px;
    };
    const std::vector<Uint32> one_by_one = picture(false), together = picture(true);
    EXPECT_TRUE(one_by_one == together);
    // Two black pictures would also be equal. At one pixel per unit the columns cover 3 * 30 + 4 *
    // 50 + 5 + 2 * 79 = 453 pixels, so more than 300 lit ones prove they were drawn.
    size_t lit = 0;
    for (Uint32 p : together) lit += (p & 0xFFFFFF) != 0;
    EXPECT_GT(lit, 300u) << "the columns were not drawn at all";
    gfx::shutdown();
}

TEST_F(SdlDummy, TextRunMakesOneTexturePerVisibleCharacter) {
    ASSERT_TRUE(gfx::init(nullptr));
    ui::TextRun run;
    run.x = 10;
    run.y = 10;
    run.h = 18;
    run.size = 12;
    run.color = 0xFF20C060;
    for (const char* g : {"1", "2", " ", "M", "B", "/", "s"}) {
        // Each offset is the previous offset plus the previous advance, so it has to be computed
        // before this glyph's own advance is added: 0, 7, 14 and so on up to 42.
        run.offsets.push_back(run.advances.empty() ? 0 : run.offsets.back() + run.advances.back());
        run.glyphs.push_back(g);
        run.advances.push_back(7);
    }
    ui::LiveView v;
    v.texts.push_back(run);
    app::draw_live(v);
    // Seven glyphs but six textures, because the space has nothing to draw.
    EXPECT_EQ(app::cache_size(), 6u);
    // The same run again is drawn from the cache; bold glyphs are textures of their own.
    app::draw_live(v);
    EXPECT_EQ(app::cache_size(), 6u);
    v.texts[0].bold = true;
    app::draw_live(v);
    EXPECT_EQ(app::cache_size(), 12u);
    gfx::shutdown();
}

}  // namespace

namespace {

// Looks at the last 500 log lines, including those of earlier tests in the same process. An
// expected exact count therefore relies on no other test having logged the same text.
size_t lines_with(const std::string& text) {
    size_t n = 0;
    for (const std::string& l : logger::tail(500))
        if (l.find(text) != std::string::npos) ++n;
    return n;
}

TEST_F(SdlDummy, LostDeviceGetsANewRendererAndAnEmptyCache) {
    // A size whose scale is not 1, so the check after recovery can tell a recomputed scale from a
    // reset one.
    SDL_SetWindowSize(app::g_win, 1920, 1080);
    app::update_scale();
    ASSERT_NE(app::cached("probe", 4, 4, [] { paint_white(4, 4); }), nullptr);
    // Only marks the loss; the old renderer stays in use until recover_device replaces it.
    // Recovery uses up the mark, which is why a second call succeeds without logging or
    // rebuilding.
    app::set_device_lost();
    ASSERT_TRUE(app::recover_device());
    EXPECT_NE(app::g_ren, nullptr);
    EXPECT_EQ(app::cache_size(), 0u);
    EXPECT_DOUBLE_EQ(app::g_k, 1.5);  // recomputed, not left at the reset value
    EXPECT_EQ(lines_with("Grafikgeraet zurueckgesetzt — Renderer wird neu angelegt"), 1u);
    // Without a new loss nothing happens.
    ASSERT_TRUE(app::recover_device());
    EXPECT_EQ(lines_with("Grafikgeraet zurueckgesetzt"), 1u);
}

// Frames that repaint and frames that only compose are counted separately, and each class logs its
// mean at every 120th frame of its own. The number in brackets is the running total, so the second
// line says 240.
TEST_F(SdlDummy, FrameTimesAreLoggedEvery120FramesPerClass) {
    setenv("VELM_PERF", "1", 1);
    ASSERT_TRUE(gfx::init(nullptr));
    Settings s;
    ui::init(&s);
    app::update_scale();
    // Repainted frames: the base layer made stale before each.
    for (int i = 0; i < 239; ++i) {
        app::invalidate_base();
        ASSERT_TRUE(app::render_frame(false, false));
    }
    // After 239 repainted frames only the 120th has logged; the single frame below is the 240th
    // and brings the second line.
    EXPECT_EQ(lines_with("Bildzeit mit Cairo: Mittel "), 1u);
    EXPECT_EQ(lines_with("ms (120 Bilder)"), 1u);
    app::invalidate_base();
    app::render_frame(false, false);
    EXPECT_EQ(lines_with("Bildzeit mit Cairo: Mittel "), 2u);
    EXPECT_EQ(lines_with("ms (240 Bilder)"), 1u);
    // Nothing changed, no input, nothing moving: nothing is presented.
    while (ui::take_dirty()) {
    }
    // The pending dirty marks are drained above, as one left over would make this frame repaint.
    // False means nothing was presented.
    EXPECT_FALSE(app::render_frame(false, false));
    // Input alone composes from the textures without repainting.
    for (int i = 0; i < 120; ++i) ASSERT_TRUE(app::render_frame(true, false));
    EXPECT_EQ(lines_with("Bildzeit nur GPU: Mittel "), 1u);
    // The 120 composed frames must not have advanced the count of repainted ones.
    EXPECT_EQ(lines_with("Bildzeit mit Cairo: Mittel "), 2u);
    ui::shutdown();
    gfx::shutdown();
}

// A falling meter without a hold mark: the cells below the level fully lit, the top cell lit
// by the level's fraction, the cell above dark.
TEST_F(SdlDummy, FallingMeterLightsItsTopCellByTheFractionAndNothingAbove) {
    ASSERT_TRUE(gfx::init(nullptr));
    ui::MeterLive m;
    m.bar = gfx::Rect{100, 100, 40, 450};
    // 45 cells at a pitch of 10 fill the bar's height of 450 exactly, from y = 550 at the bottom
    // up to 100. With both colours the same, red alone tells how brightly a cell is lit.
    m.cells = 45;
    m.pitch = 10;
    m.cell_h = 7.2f;
    m.hold = -1;
    m.color = m.color_hi = 0xFFFF0000;
    ui::LiveView v;
    v.meters.push_back(m);
    // The red at the centre of cell k (0 at the bottom).
    auto red = [&](int k) {
        Uint32 p = 0;
        // A cell of 7.2 leaves a gap of 2.8 in its pitch, 1.4 on each side, so its middle is 1.4 +
        // 3.6 = 5 below the top of its slot. For k = 12 that is 550 - 130 + 5 = 425.
        SDL_Rect r{120, static_cast<int>(100 + 450 - (k + 1) * 10 + 1.4f + 3.6f), 1, 1};
        SDL_RenderReadPixels(app::g_ren, &r, SDL_PIXELFORMAT_ARGB8888, &p, 4);
        return static_cast<int>((p >> 16) & 0xFF);
    };
    for (float frac : {0.25f, 0.5f, 0.75f}) {
        SCOPED_TRACE("level 12 + " + std::to_string(frac));
        // The level counts in cells: 12.25 lights cells 0 to 11 fully and cell 12 to a quarter.
        // The meter is changed inside the view because push_back stored a copy.
        v.meters[0].level = 12 + frac;
        SDL_SetRenderDrawColor(app::g_ren, 0, 0, 0, 255);
        SDL_RenderClear(app::g_ren);
        app::draw_live(v);
        for (int k : {0, 6, 11}) EXPECT_GE(red(k), 250) << "cell " << k << " below the level is fully lit";
        const int top = red(12);
        // For a fraction of 0.25 the red must lie between about 54 and 134. The wider room upwards
        // allows for glow from the lit cell below.
        EXPECT_GT(top, 255 * frac - 10) << "the top cell at least at its fraction";
        EXPECT_LT(top, 255 * frac + 70) << "the top cell not fully lit";
        EXPECT_LT(red(13), 60) << "the cell above the level stays dark (a neighbour's glow at most)";
        EXPECT_LT(red(20), 5);
    }
    // The fraction's brightness rises with the fraction.
    int last = -1;
    for (float frac : {0.2f, 0.5f, 0.8f}) {
        v.meters[0].level = 12 + frac;
        SDL_SetRenderDrawColor(app::g_ren, 0, 0, 0, 255);
        SDL_RenderClear(app::g_ren);
        app::draw_live(v);
        // Starting from -1, the first value must already exceed 19, so a top cell that stays dark
        // fails at once.
        EXPECT_GT(red(12), last + 20);
        last = red(12);
    }
    gfx::shutdown();
}

// The whole render target as 0xRRGGBB pixels.
std::vector<Uint32> target_pixels() {
    int w = 0, h = 0;
    SDL_GetRendererOutputSize(app::g_ren, &w, &h);
    // One tightly packed row is w * 4 bytes, so pixel (x, y) is found at y * w + x.
    std::vector<Uint32> px(static_cast<size_t>(w) * h);
    SDL_RenderReadPixels(app::g_ren, nullptr, SDL_PIXELFORMAT_ARGB8888, px.data(), w * 4);
    for (Uint32& p : px) p &= 0xFFFFFF;
    return px;
}

// A hover change repaints only the controls it left and entered, and those come out exactly
// as a full repaint paints them; at 1.5 pixels per unit the clip edges fall between units.
TEST_F(SdlDummy, HoverChangeRepaintsOnlyItsControlsAndMatchesAFullRepaint) {
    ASSERT_TRUE(gfx::init(nullptr));
    // The first round runs at one pixel per unit, the second at 1.5.
    for (int size : {0, 1}) {
        SDL_SetWindowSize(app::g_win, size == 0 ? 1280 : 1920, size == 0 ? 720 : 1080);
        theme::set_dark(false);
        Settings s;
        ui::init(&s);
        // Starts each round without a hovered control, so `before` shows the button at rest.
        ui::on_mouse_leave();
        app::update_scale();
        const float k = static_cast<float>(app::g_k);
        int w = 0, h = 0;
        SDL_GetRendererOutputSize(app::g_ren, &w, &h);
        // Takes layout units and rounds to the nearest pixel: at 1.5, (304, 366) reads pixel (456,
        // 549).
        auto at = [&](const std::vector<Uint32>& px, float x, float y) {
            return px[static_cast<size_t>(std::lround(y * k)) * w + std::lround(x * k)];
        };
        app::invalidate_base();
        ASSERT_TRUE(app::render_frame(false, false));
        const std::vector<Uint32> before = target_pixels();

        // A theme switch nobody announced: whatever the hover frame repaints shows it.
        theme::set_dark(true);
        ui::on_mouse_move(320, 366, 0);  // the plus button of the step box
        ASSERT_TRUE(app::render_frame(true, false));
        const std::vector<Uint32> partial = target_pixels();
        EXPECT_NE(at(partial, 304, 366), at(before, 304, 366)) << "the hovered button was repainted";
        EXPECT_EQ(at(partial, 640, 30), at(before, 640, 30)) << "the header was left alone";
        EXPECT_EQ(at(partial, 200, 700), at(before, 200, 700)) << "the status bar was left alone";

        // Back to the theme the rest of the layer shows: the hover frame must equal a full paint.
        theme::set_dark(false);
        // Moving away repaints the button in the light theme, which removes the dark pixels of the
        // step before. Only then does hovering it again give a layer that can match a full paint.
        ui::on_mouse_move(640, 30, 0);
        ASSERT_TRUE(app::render_frame(true, false));
        ui::on_mouse_move(320, 366, 0);
        ASSERT_TRUE(app::render_frame(true, false));
        const std::vector<Uint32> hovered = target_pixels();
        // The pointer has not moved, so the full paint shows the same hover and every pixel can be
        // compared.
        app::invalidate_base();
        ASSERT_TRUE(app::render_frame(false, false));
        const std::vector<Uint32> full = target_pixels();
        size_t differ = 0;
        for (size_t i = 0; i < full.size(); ++i) differ += hovered[i] != full[i];
        EXPECT_EQ(differ, 0u) << "pixels a hover repaint left different from a full repaint, at " << w << "x" << h;
        // Equality alone would also hold if neither picture showed a hover, so the button must
        // differ from its state at rest.
        EXPECT_NE(at(hovered, 304, 366), at(before, 304, 366)) << "the button shows its hover";

        // The same on a page of the overlay layer: the settings page's Close button.
        ui::on_mouse_move(1146, 28, 0);
        // The click opens the settings page; the move before it puts the pointer on the button, as
        // a real click would.
        ui::on_mouse_down(1, 0, 1, 1146, 28);
        ASSERT_TRUE(app::render_frame(true, false));
        const std::vector<Uint32> page = target_pixels();
        ui::on_mouse_move(1027, 632, 0);
        ASSERT_TRUE(app::render_frame(true, false));
        const std::vector<Uint32> page_hover = target_pixels();
        EXPECT_NE(at(page_hover, 1000, 632), at(page, 1000, 632)) << "the page's button shows its hover";
        app::invalidate_base();
        ASSERT_TRUE(app::render_frame(false, false));
        const std::vector<Uint32> page_full = target_pixels();
        differ = 0;
        for (size_t i = 0; i < page_full.size(); ++i) differ += page_hover[i] != page_full[i];
        EXPECT_EQ(differ, 0u) << "pixels a hover repaint of the overlay left different, at " << w << "x" << h;
        ui::on_key(ui::kKeyEscape, 0);
        // The ui is started and stopped once per size, while gfx stays up for both rounds.
        ui::shutdown();
    }
    gfx::shutdown();
}

}  // namespace

namespace {

// A meter whose cell texture is cached while its glow is not, in a cache that is full: the
// glow's miss empties the cache, and the cell must not be drawn from a destroyed texture.
TEST_F(SdlDummy, MeterSurvivesTheCacheEmptyingBetweenItsTwoTextures) {
    ASSERT_TRUE(gfx::init(nullptr));
    ui::MeterLive m;
    m.bar = gfx::Rect{100, 100, 40, 450};
    m.cells = 45;
    m.pitch = 10;
    m.cell_h = 7.2f;
    // A whole level has no partly lit top cell, and the meter needs exactly two textures: cell and
    // glow.
    m.level = 10;
    m.color = m.color_hi = 0xFFFF0000;
    ui::LiveView v;
    v.meters.push_back(m);
    app::draw_live(v);  // caches cell and glow
    ASSERT_EQ(app::cache_size(), 2u);
    app::clear_cache();
    // Key, size and painter have to match what draw_live uses for a cell. Otherwise the draw below
    // would miss on the cell as well and never reach the case of a cell hit followed by a glow
    // miss.
    ASSERT_NE(app::cached(app::key("cell", m.bar.w, m.cell_h, 0, 0), m.bar.w, m.cell_h,
                          [&] { ui::paint_cell(m.bar.w, m.cell_h); }),
              nullptr);
    // Adds fillers until 401 textures are stored, the first size at which a miss empties the
    // cache.
    for (int i = 0; app::cache_size() <= 400; ++i) app::cached("other" + std::to_string(i), 2, 2, [] { paint_white(2, 2); });

    SDL_SetRenderDrawColor(app::g_ren, 0, 0, 0, 255);
    SDL_RenderClear(app::g_ren);
    // The cell is found, then the missing glow clears the cache and destroys the cell's texture
    // with it, so the cell has to be fetched again before it is drawn.
    app::draw_live(v);
    EXPECT_EQ(app::cache_size(), 2u) << "cell and glow both cached after the cache emptied";
    // The bottom cell (k = 0) is lit in the meter's red.
    Uint32 p = 0;
    // The middle of the bottom cell: 550 - 10 + 5 = 545.
    SDL_Rect r{120, static_cast<int>(100 + 450 - 10 + 1.4f + 3.6f), 1, 1};
    SDL_RenderReadPixels(app::g_ren, &r, SDL_PIXELFORMAT_ARGB8888, &p, 4);
    EXPECT_GT((p >> 16) & 0xFF, 0x80u) << std::hex << p;
    gfx::shutdown();
}

}  // namespace
