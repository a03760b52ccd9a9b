// State and helpers shared by the window layer's sources (app_sdl.cpp: window and event loop;
// app_render.cpp: renderer, layers, texture cache and frame composition; app_platform.cpp:
// desktop services). Nothing outside the window layer and its tests includes this header.
#pragma once

#include <SDL.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "settings.h"

namespace ui {
struct LiveView;
}

namespace compat {

// SDL's 32-bit tick counter widened to 64 bits: a reading below the previous one adds 2^32.
uint64_t ticks();
// The same step for a given reading; ticks() feeds SDL's counter through it.
uint64_t ticks_from(uint32_t reading);
// Runs "xdg-open address" with SIGPIPE and SIGXFSZ at their defaults and waits up to limit_ms
// for its status: true when it exited 0, or is still running then (a handler in its foreground);
// false when it cannot be started or reports a failure.
bool start_xdg_open(const std::string& address, int limit_ms);
inline constexpr int kOpenLimitMs = 3000;

}  // namespace compat

namespace app {

// --- window and loop (app_sdl.cpp) --------------------------------------------------------

extern SDL_Window* g_win;
extern SDL_Renderer* g_ren;
extern bool g_running;

// A display's usable area, or the window's place and size, in window coordinates.
struct Bounds {
    int x = 0, y = 0, w = 0, h = 0;
};
using Geometry = Bounds;

// Where the window opens and how large: the default size on the first display's usable
// bounds, replaced by the remembered size when it is plausible, and placed at the remembered
// position only when that lies on one of the displays.
Geometry window_geometry(const Bounds& first, const std::vector<Bounds>& displays, const Settings& s);

// The user interface's key code for an SDL key, 0 for keys it does not know.
int translate_key(SDL_Keycode key);
// Modifier bits handed to the user interface: 1 either Ctrl, 2 either Shift, 4 left Alt.
int translate_mods(Uint16 sdl_mods);

// --- renderer, layers and composition (app_render.cpp) ------------------------------------

extern SDL_BlendMode g_premul;
extern double g_scale;
extern double g_k;

// Prefers an accelerated renderer, but not OpenGL on a CPU rasteriser: SDL's software renderer
// is far cheaper there.
SDL_Renderer* create_renderer();
void report_gpu();
// GL_RENDERER of the current OpenGL context, empty without one.
std::string gl_renderer_text();
// Whether dev_root (normally /dev) holds a device node a GPU driver would use (dri/renderD*,
// dri/card*, nvidiactl); without one OpenGL can only run on the CPU.
bool gpu_device_present(const std::string& dev_root);
// Whether a GL_RENDERER text names a rasteriser that runs on the CPU (llvmpipe, softpipe, swrast).
bool software_rasteriser(const std::string& gl);
void update_scale();
// The view scale of the last update_scale: window coordinates per logical unit.
float view_k();

// The texture cache key of a painted texture: name, variant, logical size, theme, pixel scale
// and one extra number.
std::string key(const std::string& name, float w, float h, int variant, unsigned extra);
// The cached texture under k, or a new one of w × h logical units painted by paint into a
// surface that is the current drawing context. Null when it cannot be made (then nothing is
// stored). A miss with more than 400 textures cached empties the cache first.
SDL_Texture* cached(const std::string& k, float w, float h, const std::function<void()>& paint);
void clear_cache();
size_t cache_size();
void copy_rotated(SDL_Texture* t, float cx, float cy, float w, float h, double angle);

// Marks the base layer stale (next pass repaints it); the loop calls it on size changes,
// exposure and render-target resets.
void invalidate_base();
void set_device_lost();
// Handles a lost render device; false when no renderer could be made again.
bool recover_device();
// Repaints the layers when needed and presents when something changed; returns whether a
// frame was presented.
bool render_frame(bool input, bool anim);
// Draws the moving parts of the frame between the two layers.
void draw_live(const ui::LiveView& v);
void destroy_layers();

}  // namespace app
