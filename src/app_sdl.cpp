// The window: start-up and shutdown around it, its geometry, and the event loop that turns
// SDL events into user-interface calls and paces the frames.
#include "app_sdl.h"

#include <SDL.h>
#include <SDL_syswm.h>
#include <cairo.h>
#include <dlfcn.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "app_private.h"
#include "bench.h"
#include "crash_handler.h"
#include "gfx.h"
#include "i18n.h"
#include "logger.h"
#include "paths.h"
#include "platform.h"
#include "theme.h"
#include "ui.h"

namespace app {

// Carries the program from loading its settings to saving them again. run_window prepares
// settings, logging and the interface, run_gui builds window, renderer, drawing context and
// cursors in that order, and loop then alternates between waiting for events and drawing until
// g_running falls. Events pass through handle, which scales coordinates and translates keys before
// it calls ui. The window, the renderer and the settings pointer are shared state, so handle and
// store_geometry may run only between the window's creation and close_down.
SDL_Window* g_win = nullptr;
SDL_Renderer* g_ren = nullptr;
bool g_running = true;

namespace {

Settings* g_settings = nullptr;
std::atomic<bool> g_sig_quit{false};
unsigned long g_x_window = 0;               // the window's X id once it is shown
std::atomic<bool> g_window_gone{false};     // the X server no longer knows it
SDL_Cursor* g_cursors[3] = {nullptr, nullptr, nullptr};  // arrow, hand, I-beam
// Index into g_cursors of the cursor last set; -1 matches no index, so the first mouse movement
// sets one.
int g_cursor_current = -1;

// The desktop closing the terminal (SIGHUP, SIGQUIT) ends the window as cleanly as a polite
// kill: the loop notices and the normal shutdown deletes a running test's file.
constexpr int kQuitSignals[] = {SIGTERM, SIGINT, SIGHUP, SIGQUIT};

// Does no more than set a flag, because logging, locking or SDL calls are not allowed inside a
// signal handler. No event is posted, so loop sees the flag when its wait ends, after at most 30
// ms if no event arrives.
void on_signal(int) { g_sig_quit.exchange(true); }

// One translation from an SDL key to the code the interface expects. Several keys may share a
// code, as Return and keypad Enter do.
struct KeyRow {
    SDL_Keycode sdl;
    int code;
};
// Keys whose code is not their own character; letters, digits, space and "=" keep theirs.
constexpr KeyRow kKeys[] = {
    {SDLK_PLUS,        '+'},
    {SDLK_KP_PLUS,     '+'},
    {SDLK_MINUS,       '-'},
    {SDLK_KP_MINUS,    '-'},
    {SDLK_ESCAPE,      ui::kKeyEscape},
    {SDLK_RETURN,      ui::kKeyEnter},
    {SDLK_KP_ENTER,    ui::kKeyEnter},
    {SDLK_BACKSPACE,   ui::kKeyBackspace},
    {SDLK_DELETE,      ui::kKeyDelete},
    {SDLK_TAB,         ui::kKeyTab},
    {SDLK_HOME,        ui::kKeyHome},
    {SDLK_END,         ui::kKeyEnd},
    {SDLK_LEFT,        ui::kKeyLeft},
    {SDLK_RIGHT,       ui::kKeyRight},
    {SDLK_UP,          ui::kKeyUp},
    {SDLK_DOWN,        ui::kKeyDown},
    {SDLK_PAGEUP,      ui::kKeyPageUp},
    {SDLK_PAGEDOWN,    ui::kKeyPageDown},
    {SDLK_F1,          ui::kKeyF1},
};

// The environment is read once, on the first call; the variable's mere presence switches the
// logging on, even with an empty value.
bool debug_keys() {
    static const bool on = getenv("VELM_DEBUG_KEYS") != nullptr;
    return on;
}

// Position and size go into the settings only while the window is neither minimised nor
// maximised, so that un-maximising later restores the user's own size.
void store_geometry() {
    Uint32 f = SDL_GetWindowFlags(g_win);
    // Stored before the early return, so the maximised state is recorded even when position and
    // size are left alone.
    g_settings->win_max = (f & SDL_WINDOW_MAXIMIZED) != 0;
    if (f & (SDL_WINDOW_MINIMIZED | SDL_WINDOW_MAXIMIZED)) return;
    SDL_GetWindowPosition(g_win, &g_settings->win_x, &g_settings->win_y);
    SDL_GetWindowSize(g_win, &g_settings->win_w, &g_settings->win_h);
}

void handle(const SDL_Event& e) {
    const float k = view_k() > 0 ? view_k() : 1.f;
    switch (e.type) {
        case SDL_QUIT: ui::request_quit(); break;
        case SDL_WINDOWEVENT:
            switch (e.window.event) {
                case SDL_WINDOWEVENT_LEAVE: ui::on_mouse_leave(); break;
                case SDL_WINDOWEVENT_FOCUS_GAINED: ui::set_window_focused(true); break;
                case SDL_WINDOWEVENT_FOCUS_LOST: ui::set_window_focused(false); break;
                case SDL_WINDOWEVENT_MOVED:
                case SDL_WINDOWEVENT_MAXIMIZED:
                case SDL_WINDOWEVENT_RESTORED:
                    store_geometry();
                    ui::settings_changed();
                    break;
                case SDL_WINDOWEVENT_SIZE_CHANGED:
                    store_geometry();
                    ui::settings_changed();
                    [[fallthrough]];
                case SDL_WINDOWEVENT_EXPOSED:
                    update_scale();
                    invalidate_base();
                    break;
                default: break;
            }
            break;
        case SDL_MOUSEMOTION: {
            const float x = static_cast<float>(e.motion.x) / k, y = static_cast<float>(e.motion.y) / k;
            ui::on_mouse_move(x, y, translate_mods(SDL_GetModState()));
            int c = ui::cursor_at(x, y);
            if (c != g_cursor_current && c >= 0 && c < 3 && g_cursors[c]) {
                g_cursor_current = c;
                SDL_SetCursor(g_cursors[c]);
            }
            break;
        }
        case SDL_MOUSEBUTTONDOWN: {
            int button = e.button.button == SDL_BUTTON_LEFT ? 1 : e.button.button == SDL_BUTTON_RIGHT ? 3 : 2;
            ui::on_mouse_down(button, translate_mods(SDL_GetModState()), e.button.clicks,
                              static_cast<float>(e.button.x) / k, static_cast<float>(e.button.y) / k);
            break;
        }
        case SDL_MOUSEWHEEL: {
            int mx = 0, my = 0;
            SDL_GetMouseState(&mx, &my);
            float dx = e.wheel.preciseX, dy = e.wheel.preciseY;
            if (e.wheel.direction == SDL_MOUSEWHEEL_FLIPPED) {
                dx = -dx;
                dy = -dy;
            }
            ui::on_wheel(static_cast<float>(mx) / k, static_cast<float>(my) / k, dx, dy,
                         translate_mods(SDL_GetModState()));
            break;
        }
        case SDL_KEYDOWN: {
            int code = translate_key(e.key.keysym.sym);
            if (debug_keys())
                logger::info("KEY " + std::to_string(code) + " rep " + std::to_string(e.key.repeat ? 1 : 0));
            if (code != 0) ui::on_key(code, translate_mods(e.key.keysym.mod));
            break;
        }
        case SDL_TEXTINPUT:
            if (debug_keys()) logger::info(std::string("TEXT ") + e.text.text);
            ui::on_text(e.text.text);
            break;
        case SDL_RENDER_TARGETS_RESET: invalidate_base(); break;
        case SDL_RENDER_DEVICE_RESET: set_device_lost(); break;
        default: break;
    }
}

#if defined(SDL_VIDEO_DRIVER_X11)
// Xlib ends the process on any protocol error unless told otherwise: a request that races the
// window's end (an event sent to a window already gone, seen once in some hundred closes) turned
// a clean exit into status 1. Such an error is logged instead. The handler is set before SDL
// opens its connection: SDL keeps the handler it finds and puts it back before it closes the
// connection, whose last flush is where such errors often arrive. The library is opened, never
// closed, by the name SDL loads it by, so the program does not link Xlib itself.
//
// A window destroyed by another client cannot be seen or closed any more: the program then ends
// as on a close request (a running test's file deleted) instead of running on without it.
int on_x_error(Display*, XErrorEvent* e) {
    logger::warn("X11-Fehler " + std::to_string(e->error_code) + " bei Anfrage " + std::to_string(e->request_code) +
                 " (Fenster " + std::to_string(e->resourceid) + "), uebergangen");
    if ((e->error_code == BadWindow || e->error_code == BadDrawable) && g_x_window != 0 && e->resourceid == g_x_window)
        g_window_gone = true;
    return 0;
}

void keep_x_errors_from_ending_the_program() {
    const char* display = getenv("DISPLAY");
    if (!display || !*display) return;
    void* lib = dlopen("libX11.so.6", RTLD_NOW);
    if (!lib) return;
    using Handler = int (*)(Display*, XErrorEvent*);
    if (auto set = reinterpret_cast<Handler (*)(Handler)>(dlsym(lib, "XSetErrorHandler"))) set(on_x_error);
}
#else
void keep_x_errors_from_ending_the_program() {}
#endif

// X11 first where a display is named: SDL might otherwise pick a Wayland or other back end
// the portal dialogs cannot parent to. A hint, not the environment: the interface's workers
// already run and read it.
bool start_video() {
    const char* drv = getenv("SDL_VIDEODRIVER");
    const char* display = getenv("DISPLAY");
    // A driver named by the user in SDL_VIDEODRIVER wins, and an empty DISPLAY counts as none.
    if (!drv && display && *display) {
        SDL_SetHint(SDL_HINT_VIDEODRIVER, "x11");
        if (SDL_Init(SDL_INIT_VIDEO) != 0) {
            logger::warn(std::string("X11 nicht erreichbar (") + SDL_GetError() + "), versuche die Vorgabe von SDL");
            SDL_ResetHint(SDL_HINT_VIDEODRIVER);  // SDL_Quit would drop every hint set above
        }
    } else {
        SDL_Init(SDL_INIT_VIDEO);
    }
    // Common success check for both branches above. If X11 failed, the hint has been reset by now
    // and the next SDL_Init tries SDL's own choice.
    if (SDL_WasInit(SDL_INIT_VIDEO)) return true;
    if (SDL_Init(SDL_INIT_VIDEO) != 0) {
        logger::error(std::string("SDL_Init: ") + SDL_GetError());
        return false;
    }
    return true;
}

Geometry initial_geometry() {
    // Stands in when the first display's usable area cannot be read, so window_geometry still has
    // an area to work with.
    Bounds first{0, 0, 1600, 900};
    SDL_Rect r;
    if (SDL_GetDisplayUsableBounds(0, &r) == 0) first = Bounds{r.x, r.y, r.w, r.h};
    std::vector<Bounds> displays;
    // A display whose bounds cannot be read is left out, so a saved position on it will not be
    // recognised.
    for (int i = 0; i < SDL_GetNumVideoDisplays(); ++i)
        if (SDL_GetDisplayUsableBounds(i, &r) == 0) displays.push_back(Bounds{r.x, r.y, r.w, r.h});
    return window_geometry(first, displays, *g_settings);
}

void set_icon() {
    cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 64, 64);
    cairo_t* cr = cairo_create(s);
    gfx::set_context(cr);
    ui::paint_logo(64);
    // Detached before the context is destroyed, so that gfx does not keep a pointer to freed
    // memory.
    gfx::set_context(nullptr);
    cairo_destroy(cr);
    // Cairo may hold back drawing; the flush must come before the pixel bytes are read directly.
    cairo_surface_flush(s);
    // Cairo keeps colour premultiplied by alpha; a window icon is read as straight alpha, and the
    // logo's antialiased edge would otherwise show a dark fringe.
    std::vector<uint32_t> px(64 * 64);
    const unsigned char* data = cairo_image_surface_get_data(s);
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 64; ++x) {
            // Rows are stepped by Cairo's stride in bytes, and pixels within a row by whole 32-bit
            // words.
            const uint32_t p = reinterpret_cast<const uint32_t*>(data + y * cairo_image_surface_get_stride(s))[x];
            const uint32_t a = p >> 24;
            // Undoes the premultiplication with rounding: alpha 128 and stored colour 64 give (64
            // * 255 + 64) / 128 = 128. Alpha 0 yields 0 instead of a division by zero, and the cap
            // keeps a result from spilling into the next channel.
            auto un = [a](uint32_t c) { return a ? std::min<uint32_t>(255, (c * 255 + a / 2) / a) : 0; };
            px[y * 64 + x] = (a << 24) | (un((p >> 16) & 0xFF) << 16) | (un((p >> 8) & 0xFF) << 8) | un(p & 0xFF);
        }
    // The surface borrows px instead of copying it, so the vector must outlive the surface.
    SDL_Surface* icon = SDL_CreateRGBSurfaceWithFormatFrom(px.data(), 64, 64, 32, 64 * 4, SDL_PIXELFORMAT_ARGB8888);
    if (icon) {
        SDL_SetWindowIcon(g_win, icon);
        SDL_FreeSurface(icon);
    }
    cairo_surface_destroy(s);
}

void publish_parent_window() {
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (!SDL_GetWindowWMInfo(g_win, &info) || info.subsystem != SDL_SYSWM_X11) return;
    char text[64];
    g_x_window = static_cast<unsigned long>(info.info.x11.window);
    snprintf(text, sizeof text, "x11:%lx", g_x_window);
    platform::setParentWindow(text);
}

// Also serves start-ups that failed halfway, which is why cursors, renderer and window are each
// checked for null. What was drawn with the renderer goes before it, the renderer before its
// window, and SDL_Quit comes last because the others still need SDL.
void close_down() {
    clear_cache();
    destroy_layers();
    for (SDL_Cursor*& c : g_cursors) {
        if (c) SDL_FreeCursor(c);
        c = nullptr;
    }
    gfx::shutdown();
    if (g_ren) SDL_DestroyRenderer(g_ren);
    if (g_win) SDL_DestroyWindow(g_win);
    g_ren = nullptr;
    g_win = nullptr;
    SDL_Quit();
}

void loop(uint64_t started) {
    Uint32 wait = 1;
    bool first_frame = true, anim = false;
    uint64_t last_present = 0;
    std::string title_set;
    bool title_known = false;
    std::string lang_drawn;
    while (true) {
        bool input = false;
        SDL_Event e;
        if (SDL_WaitEventTimeout(&e, static_cast<int>(wait))) {
            input = true;
            handle(e);
            while (SDL_PollEvent(&e)) handle(e);
        }
        if (g_sig_quit.load()) ui::request_quit();
        if (g_window_gone.exchange(false)) {
            logger::warn("Fenster vom X-Server entfernt, beende");
            ui::request_quit();
        }
        if (!g_running) break;
        if (!recover_device()) break;

        Uint32 flags = SDL_GetWindowFlags(g_win);
        if (flags & (SDL_WINDOW_HIDDEN | SDL_WINDOW_MINIMIZED)) {
            ui::on_frame();  // the test keeps going and its result is still stored
            wait = 30;
            continue;
        }
        const uint64_t interval = (flags & SDL_WINDOW_INPUT_FOCUS) ? 16 : 33;
        const uint64_t now = compat::ticks();
        if (anim && now - last_present < interval) SDL_Delay(static_cast<Uint32>(interval - (now - last_present)));

        anim = ui::on_frame();
        std::string title = ui::window_title();
        if (!title_known || title != title_set) {
            SDL_SetWindowTitle(g_win, title.c_str());
            title_set = title;
            title_known = true;
        }
        // Glyph textures carry the face and direction of the language they were drawn in.
        if (std::string lang = i18n::effective_language(); lang != lang_drawn) {
            if (!lang_drawn.empty()) clear_cache();
            lang_drawn = std::move(lang);
        }
        update_scale();
        if (render_frame(input, anim)) {
            last_present = compat::ticks();
            if (first_frame) {
                logger::info("Erstes Bild nach " + std::to_string(last_present - started) + " ms");
                first_frame = false;
            }
        }
        if (!g_running) break;
        wait = anim ? 1 : 30;
    }
}

}  // namespace

Geometry window_geometry(const Bounds& b, const std::vector<Bounds>& displays, const Settings& s) {
    int w = static_cast<int>(std::lround(b.w * 0.2833333333333333));
    w = std::min(std::max(w, 960), b.w - 20);
    int h = (w * 9) / 16;
    int top;
    if (b.w >= 1280 && b.h - 80 >= 720) {
        // The size the interface is drawn for: at scale 1 no text comes out smaller than meant.
        w = 1280;
        h = 720;
        top = (b.h - h) / 2;
    } else if (h >= b.h - 79) {
        // Too tall for the display: keep room for panels above and below.
        h = b.h - 80;
        w = ((b.h - 80) * 16) / 9;
        top = 40;
    } else {
        top = (b.h - h) / 2;
    }
    Geometry g{b.x + (b.w - w) / 2, b.y + top, w, h};
    if (s.win_w < 800 || s.win_h < 500) return g;
    g.w = std::min(s.win_w, b.w);
    g.h = std::min(s.win_h, b.h);
    const int cx = s.win_x + g.w / 2;
    bool on_display = false;
    for (const Bounds& d : displays)
        if (d.x <= cx && cx < d.x + d.w && s.win_y + 10 >= d.y && s.win_y < d.y + d.h) on_display = true;
    if (on_display && s.win_x != -1) {
        g.x = s.win_x;
        g.y = s.win_y;
    }
    return g;
}

// SDL's codes for these plain keys equal their ASCII values, so SDLK_a comes back as 97. Other
// keys are looked up in kKeys, and 0 means the interface has no use for the key.
int translate_key(SDL_Keycode key) {
    if ((key >= SDLK_a && key <= SDLK_z) || (key >= SDLK_0 && key <= SDLK_9) || key == SDLK_SPACE ||
        key == SDLK_EQUALS)
        return static_cast<int>(key);
    for (const KeyRow& row : kKeys)
        if (row.sdl == key) return row.code;
    return 0;
}

// Control and Shift count on either side, but Alt only on the left, so AltGr used to type a
// character is not taken for a shortcut.
int translate_mods(Uint16 m) {
    return ((m & KMOD_CTRL) ? ui::kModCtrl : 0) | ((m & KMOD_SHIFT) ? ui::kModShift : 0) |
           ((m & KMOD_LALT) ? ui::kModAlt : 0);
}

}  // namespace app

using namespace app;

int run_gui(Settings* settings) {
    g_settings = settings;
    g_running = true;
    const uint64_t started = compat::ticks();

    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    struct sigaction sa {};
    sa.sa_handler = on_signal;
    sigemptyset(&sa.sa_mask);
    for (int sig : kQuitSignals) sigaction(sig, &sa, nullptr);
    SDL_SetHint(SDL_HINT_VIDEO_X11_NET_WM_BYPASS_COMPOSITOR, "0");
    SDL_SetHint(SDL_HINT_MOUSE_FOCUS_CLICKTHROUGH, "1");
    // The software renderer presents straight to the window: SDL would otherwise copy each of
    // its frames through an OpenGL texture, which loads the whole GL driver (on a machine
    // without a GPU ~60 MB of llvmpipe) only to blit a picture already drawn.
    SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
    keep_x_errors_from_ending_the_program();
    if (!start_video()) return 1;

    Geometry g = initial_geometry();
    g_win = SDL_CreateWindow("Velmora", g.x, g.y, g.w, g.h,
                             SDL_WINDOW_HIDDEN | SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI);
    if (!g_win) {
        logger::error(std::string("SDL_CreateWindow: ") + SDL_GetError());
        SDL_Quit();
        return 1;
    }
    SDL_SetWindowMinimumSize(g_win, 960, 540);
    g_ren = create_renderer();
    if (!g_ren) {
        close_down();
        return 1;
    }
    report_gpu();
    if (!gfx::init(nullptr)) {
        logger::error("Cairo/Pango nicht verfuegbar");
        close_down();
        return 1;
    }
    g_cursors[0] = SDL_CreateSystemCursor(SDL_SYSTEM_CURSOR_ARROW);
    g_cursors[1] = SDL_CreateSystemCursor(SDL_SYSTEM_CURSOR_HAND);
    g_cursors[2] = SDL_CreateSystemCursor(SDL_SYSTEM_CURSOR_IBEAM);
    set_icon();
    SDL_StartTextInput();
    publish_parent_window();
    SDL_ShowWindow(g_win);
    if (g_settings->win_max) SDL_MaximizeWindow(g_win);
    update_scale();

    loop(started);

    store_geometry();
    ui::shutdown();
    close_down();
    return 0;
}

int run_window() {
    // Before any thread starts (the interface's workers, Pango's font thread): SDL reads the
    // window class from the environment.
    setenv("SDL_VIDEO_X11_WMCLASS", "velmora", 0);
    const uint64_t first_line = logger::mark();
    Settings settings = settings::load();
    i18n::set_language(settings.language);
    theme::set_dark(settings.theme != "light");
    logger::init(paths::config_dir(), "Velmora", first_line);
    crash_handler::set_log_path(logger::file_path());
    crash_handler::set_report_path(paths::config_dir() + "/crash_report.txt");
    logger::info(std::string("Velmora 1.0.0 (Build 1051, ") + paths::package_kind() + ")");
    ui::init(&settings);
    std::string report;
    if (crash_handler::pending_report(&report)) {
        logger::warn("Absturzbericht vom letzten Lauf gefunden: " + crash_handler::report_path());
        ui::set_crash_report(report);
    }
    int rc = run_gui(&settings);
    settings::save(settings);
    logger::info("Beendet");
    logger::shutdown();
    // A run left stuck on a drive must not meet the engine's state being torn down at exit.
    if (bench::running()) std::_Exit(rc);
    return rc;
}
