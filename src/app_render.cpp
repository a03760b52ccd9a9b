// The window's renderer and how a frame is put together: two cairo layers uploaded only when
// the interface changed, and between them the moving parts (meters, bars, changing numbers)
// drawn every frame from small cached textures.
#include <SDL.h>
#include <cairo.h>
#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstring>
#include <cstdio>
#include <cstdlib>
#include <map>

#include "app_private.h"
#include "gfx.h"
#include "logger.h"
#include "theme.h"
#include "ui.h"

namespace app {

SDL_BlendMode g_premul = SDL_BLENDMODE_BLEND;
double g_scale = 1;
double g_k = 1;

namespace {

ui::View g_view;
// SDL's software renderer was taken because OpenGL would run on the CPU; g_soft_gl is then the
// rasteriser's GL_RENDERER, or empty when no GPU device made trying OpenGL pointless.
bool g_cpu_gl = false;
std::string g_soft_gl;

std::string renderer_name(SDL_Renderer* r) {
    SDL_RendererInfo info{};
    if (SDL_GetRendererInfo(r, &info) != 0 || !info.name) return "?";
    return info.name;
}

struct Layer {
    cairo_surface_t* surface = nullptr;
    SDL_Texture* texture = nullptr;
    int width = 0, height = 0;
    bool ready = false;
};
Layer g_base;  // opaque
Layer g_over;  // blended

std::map<std::string, SDL_Texture*> g_cache;
constexpr size_t kCacheBound = 400;

bool g_device_lost = false;

// Frame timing per class: 0 frames that only composed ("nur GPU"), 1 frames that repainted
// the layers ("mit Cairo").
constexpr const char* kPerfClass[] = {"nur GPU", "mit Cairo"};
uint64_t g_perf_n[2] = {0, 0};
double g_perf_sum[2] = {0, 0};
double g_perf_max[2] = {0, 0};

bool perf_on() {
    static const bool on = getenv("VELM_PERF") != nullptr;
    return on;
}

void perf_record(int cls, uint64_t start) {
    double ms = static_cast<double>(SDL_GetPerformanceCounter() - start) * 1000.0 /
                static_cast<double>(SDL_GetPerformanceFrequency());
    ++g_perf_n[cls];
    g_perf_sum[cls] += ms;
    g_perf_max[cls] = std::max(g_perf_max[cls], ms);
    if (g_perf_n[cls] % 120 != 0) return;
    char line[160];
    snprintf(line, sizeof line, "Bildzeit %s: Mittel %f ms, hoechstens %f ms (%llu Bilder)", kPerfClass[cls],
             g_perf_sum[cls] / static_cast<double>(g_perf_n[cls]), g_perf_max[cls],
             static_cast<unsigned long long>(g_perf_n[cls]));
    logger::info(line);
}

SDL_Rect device_rect(float x, float y, float w, float h) {
    return SDL_Rect{static_cast<int>(std::lround(x * g_k)), static_cast<int>(std::lround(y * g_k)),
                    std::max(1, static_cast<int>(std::lround(w * g_k))),
                    std::max(1, static_cast<int>(std::lround(h * g_k)))};
}

void color_mod(SDL_Texture* t, uint32_t c) {
    SDL_SetTextureColorMod(t, (c >> 16) & 0xFF, (c >> 8) & 0xFF, c & 0xFF);
}

void free_layer(Layer& l) {
    if (l.texture) SDL_DestroyTexture(l.texture);
    if (l.surface) cairo_surface_destroy(l.surface);
    l = Layer{};
}

void layer_size(Layer& l, int w, int h, bool opaque) {
    if (l.surface && l.width == w && l.height == h) return;
    free_layer(l);
    l.surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
    if (cairo_surface_status(l.surface) != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(l.surface);
        l.surface = nullptr;
        return;
    }
    cairo_surface_set_device_scale(l.surface, g_k, g_k);
    // Cairo's ARGB32 is ARGB8888 in memory on a little-endian machine: uploads need no copy.
    // The opaque base layer is declared without alpha (same bytes, the alpha byte unused), so
    // the software renderer copies it to the window as plain memory instead of pixel by pixel.
    l.texture = SDL_CreateTexture(g_ren, opaque ? SDL_PIXELFORMAT_RGB888 : SDL_PIXELFORMAT_ARGB8888,
                                  SDL_TEXTUREACCESS_STREAMING, w, h);
    if (l.texture) SDL_SetTextureBlendMode(l.texture, opaque ? SDL_BLENDMODE_NONE : g_premul);
    l.width = w;
    l.height = h;
}

// Paints one layer through the interface and uploads it; returns what the draw call said
// (always true for the base layer).
bool paint_layer(Layer& l, bool base) {
    int pw = 0, ph = 0;
    SDL_GetRendererOutputSize(g_ren, &pw, &ph);
    layer_size(l, std::max(1, pw), std::max(1, ph), base);
    if (!l.surface) return false;
    cairo_surface_set_device_scale(l.surface, g_k, g_k);
    cairo_t* cr = cairo_create(l.surface);
    cairo_set_operator(cr, CAIRO_OPERATOR_CLEAR);
    cairo_paint(cr);
    cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
    gfx::set_context(cr);
    int w = static_cast<int>(std::ceil(g_view.view_w)), h = static_cast<int>(std::ceil(g_view.view_h));
    bool content = true;
    if (base)
        ui::draw_base(w, h);
    else
        content = ui::draw_overlay(w, h);
    gfx::set_context(nullptr);
    cairo_destroy(cr);
    cairo_surface_flush(l.surface);
    if (l.texture && content)
        SDL_UpdateTexture(l.texture, nullptr, cairo_image_surface_get_data(l.surface),
                          cairo_image_surface_get_stride(l.surface));
    return content;
}

// Paints the parts of a layer that a hover change touched: the damaged rectangles, grown to
// whole device pixels, are cleared and drawn again through the interface clipped to them, and
// only they are uploaded. Pixel-aligned clips leave every pixel as a full repaint makes it.
void repaint_region(Layer& l, bool base, const std::vector<gfx::Rect>& damage) {
    if (!l.surface || damage.empty()) return;
    std::vector<SDL_Rect> px;
    for (const gfx::Rect& r : damage) {
        const int x0 = std::max(0, static_cast<int>(std::floor(r.x * g_k)));
        const int y0 = std::max(0, static_cast<int>(std::floor(r.y * g_k)));
        const int x1 = std::min(l.width, static_cast<int>(std::ceil((r.x + r.w) * g_k)));
        const int y1 = std::min(l.height, static_cast<int>(std::ceil((r.y + r.h) * g_k)));
        if (x1 > x0 && y1 > y0) px.push_back({x0, y0, x1 - x0, y1 - y0});
    }
    if (px.empty()) return;
    cairo_surface_set_device_scale(l.surface, g_k, g_k);
    cairo_t* cr = cairo_create(l.surface);
    for (const SDL_Rect& p : px)
        cairo_rectangle(cr, p.x / g_k, p.y / g_k, p.w / g_k, p.h / g_k);
    cairo_clip(cr);
    cairo_set_operator(cr, CAIRO_OPERATOR_CLEAR);
    cairo_paint(cr);
    cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
    gfx::set_context(cr);
    int w = static_cast<int>(std::ceil(g_view.view_w)), h = static_cast<int>(std::ceil(g_view.view_h));
    if (base)
        ui::draw_base(w, h);
    else
        ui::draw_overlay(w, h);
    gfx::set_context(nullptr);
    cairo_destroy(cr);
    cairo_surface_flush(l.surface);
    if (!l.texture) return;
    const unsigned char* data = cairo_image_surface_get_data(l.surface);
    const int stride = cairo_image_surface_get_stride(l.surface);
    for (const SDL_Rect& p : px)
        SDL_UpdateTexture(l.texture, &p, data + static_cast<ptrdiff_t>(p.y) * stride + p.x * 4, stride);
}

void draw_meter(const ui::MeterLive& m) {
    if (m.cells < 1) return;
    const float gw = 1.15f * m.bar.w, gh = 3.2f * m.cell_h;
    const std::string cell_key = key("cell", m.bar.w, m.cell_h, 0, 0), glow_key = key("cglow", gw, gh, 0, 0);
    auto get_cell = [&] { return cached(cell_key, m.bar.w, m.cell_h, [&] { ui::paint_cell(m.bar.w, m.cell_h); }); };
    auto get_glow = [&] { return cached(glow_key, gw, gh, [&] { ui::paint_glow(gw, gh); }); };
    // A miss of the second texture can empty a full cache and destroy the first; asking for
    // the first once more makes it again then, and that miss finds the cache nearly empty.
    SDL_Texture* cell = get_cell();
    SDL_Texture* glow = get_glow();
    cell = get_cell();
    if (!cell) return;
    const int n = static_cast<int>(m.level);
    const float f = m.level - static_cast<float>(n);
    const float cx = m.bar.x + m.bar.w / 2;
    auto cell_cy = [&](int k) {
        return m.bar.y + m.bar.h - static_cast<float>(k + 1) * m.pitch + (m.pitch - m.cell_h) / 2 + m.cell_h / 2;
    };
    auto cell_color = [&](int k) {
        return theme::mix(m.color, m.color_hi, m.cells > 1 ? static_cast<float>(k) / static_cast<float>(m.cells - 1) : 0.f);
    };
    for (int pass = 0; pass < 2; ++pass) {
        SDL_Texture* t = pass == 0 ? glow : cell;
        if (!t) continue;
        for (int k = 0; k <= n && k < m.cells; ++k) {
            float a = k < n ? 1.f : f;
            if (a <= 0.02f) continue;
            color_mod(t, cell_color(k));
            SDL_SetTextureAlphaMod(t, static_cast<Uint8>(std::lround(a * (pass == 0 ? 0.35f : 1.f) * 255)));
            if (pass == 0)
                copy_rotated(t, cx, cell_cy(k), gw, gh, 0);
            else
                copy_rotated(t, cx, cell_cy(k), m.bar.w, m.cell_h, 0);
        }
        SDL_SetTextureColorMod(t, 255, 255, 255);
        SDL_SetTextureAlphaMod(t, 255);
    }
    if (m.hold >= std::max(n, 0)) {
        color_mod(cell, theme::mix(cell_color(m.hold), 0xFFFFFFFF, 0.35f));
        copy_rotated(cell, cx, cell_cy(m.hold), m.bar.w, m.cell_h, 0);
        SDL_SetTextureColorMod(cell, 255, 255, 255);
    }
}

// One gradient texture fixed to the plot: each column copies the slice of it that lies at its
// height, so a low curve shows only the faint lower part.
void draw_areas(const std::vector<ui::Area>& areas, const gfx::Rect& clip) {
    if (areas.empty()) return;
    const float plot_h = areas.front().plot_h;
    SDL_Texture* t = cached(key("areagrad", 4, plot_h, 0, 0), 4, plot_h, [&] { ui::paint_area_grad(4, plot_h); });
    if (!t) return;
    int tw = 0, th = 0;
    SDL_QueryTexture(t, nullptr, nullptr, &tw, &th);
    SDL_Rect c = device_rect(clip.x, clip.y, clip.w, clip.h);
    SDL_RenderSetClipRect(g_ren, &c);
    // Neighbouring columns of one colour that come out at the same height are copied as one
    // wider piece: the gradient does not change across, so the pixels are the same, and a flat
    // stretch of a curve costs one copy instead of one per column.
    uint32_t color = 0;
    SDL_Rect run_src{}, run_dst{};
    bool have_run = false;
    auto flush = [&] {
        if (have_run) SDL_RenderCopy(g_ren, t, &run_src, &run_dst);
        have_run = false;
    };
    for (const ui::Area& a : areas) {
        if (a.plot_h <= 0) continue;
        const int row = std::clamp(static_cast<int>(static_cast<float>(th) * (a.rect.y - a.plot_y) / a.plot_h), 0, th - 1);
        const int rows = std::max(1, static_cast<int>(static_cast<float>(th) * a.rect.h / a.plot_h));
        const SDL_Rect src{0, row, tw, rows};
        const SDL_Rect dst = device_rect(a.rect.x, a.rect.y, a.rect.w, a.rect.h);
        if (have_run && a.color == color && src.y == run_src.y && src.h == run_src.h && dst.y == run_dst.y &&
            dst.h == run_dst.h && dst.x == run_dst.x + run_dst.w) {
            run_dst.w += dst.w;
            continue;
        }
        flush();
        if (a.color != color || color == 0) color_mod(t, a.color);
        color = a.color;
        run_src = src;
        run_dst = dst;
        have_run = true;
    }
    flush();
    SDL_SetTextureColorMod(t, 255, 255, 255);
    SDL_RenderSetClipRect(g_ren, nullptr);
}

void draw_fills(const std::vector<ui::Fill>& fills, const gfx::Rect* clip) {
    if (fills.empty()) return;
    if (clip) {
        SDL_Rect c = device_rect(clip->x, clip->y, clip->w, clip->h);
        SDL_RenderSetClipRect(g_ren, &c);
    }
    SDL_SetRenderDrawBlendMode(g_ren, SDL_BLENDMODE_BLEND);
    for (const ui::Fill& f : fills) {
        SDL_SetRenderDrawColor(g_ren, (f.color >> 16) & 0xFF, (f.color >> 8) & 0xFF, f.color & 0xFF, f.color >> 24);
        SDL_Rect r = device_rect(f.rect.x, f.rect.y, f.rect.w, f.rect.h);
        SDL_RenderFillRect(g_ren, &r);
    }
    if (clip) SDL_RenderSetClipRect(g_ren, nullptr);
}

void draw_texts(const std::vector<ui::TextRun>& runs) {
    for (const ui::TextRun& run : runs) {
        size_t n = std::min({run.glyphs.size(), run.offsets.size(), run.advances.size()});
        for (size_t i = 0; i < n; ++i) {
            const std::string& g = run.glyphs[i];
            if (g == " ") continue;
            const float bw = run.advances[i] + 6, bh = run.h;
            SDL_Texture* t = cached(key("g-" + g, bw, bh, run.bold ? 1 : 0, static_cast<unsigned>(run.size * 10)), bw, bh,
                                    [&] { ui::paint_glyph(g, run.size, bw - 6, bh, run.bold); });
            if (!t) continue;
            color_mod(t, run.color);
            SDL_Rect dst = device_rect(run.x + run.offsets[i], run.y, bw, bh);
            SDL_RenderCopy(g_ren, t, nullptr, &dst);
        }
    }
}

}  // namespace

// --- renderer -----------------------------------------------------------------------------

SDL_Renderer* create_renderer() {
    std::string list;
    for (int i = 0; i < SDL_GetNumRenderDrivers(); ++i) {
        SDL_RendererInfo info;
        if (SDL_GetRenderDriverInfo(i, &info) != 0) continue;
        if (!list.empty()) list += ", ";
        list += info.name ? info.name : "?";
    }
    logger::info("Renderer zur Wahl: " + list);
    // SDL's own choice honours SDL_RENDER_DRIVER, so a user can force a driver by name.
    const char* forced = SDL_GetHint(SDL_HINT_RENDER_DRIVER);
    const bool free_choice = !(forced && *forced);
    g_cpu_gl = false;
    g_soft_gl.clear();
    SDL_Renderer* r = nullptr;
    // VELM_DEV_DIR stands in for /dev, so tests reach the OpenGL probe on machines without a GPU.
    const char* dev = getenv("VELM_DEV_DIR");
    if (free_choice && !gpu_device_present(dev && *dev ? dev : "/dev")) {
        // Without a DRM or NVIDIA device node OpenGL can only run on the CPU; not even trying
        // it keeps Mesa's rasteriser (some 60 MiB and 40 ms) out of the process.
        SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
        r = SDL_CreateRenderer(g_win, -1, SDL_RENDERER_SOFTWARE);
        if (r) {
            g_cpu_gl = true;
            logger::info("Kein Grafikgeraet unter /dev, nehme den Software-Renderer von SDL");
        }
    }
    if (!r) r = SDL_CreateRenderer(g_win, -1, SDL_RENDERER_ACCELERATED | SDL_RENDERER_PRESENTVSYNC);
    if (r && free_choice && !g_cpu_gl && renderer_name(r).rfind("opengl", 0) == 0) {
        // Without a GPU driver Mesa rasterises OpenGL on the CPU and still counts as accelerated;
        // composing through it costs several times what SDL's own software renderer needs.
        const std::string gl = gl_renderer_text();
        if (software_rasteriser(gl)) {
            SDL_DestroyRenderer(r);
            // Or SDL backs the window's surface with another OpenGL renderer on the same rasteriser.
            SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
            r = SDL_CreateRenderer(g_win, -1, SDL_RENDERER_SOFTWARE);
            if (r) {
                g_cpu_gl = true;
                g_soft_gl = gl;
                logger::info("OpenGL rechnet in Software (" + gl + "), nehme den Software-Renderer von SDL");
            } else {
                r = SDL_CreateRenderer(g_win, -1, SDL_RENDERER_ACCELERATED | SDL_RENDERER_PRESENTVSYNC);
            }
        }
    }
    if (!r) r = SDL_CreateRenderer(g_win, -1, SDL_RENDERER_SOFTWARE);
    if (!r) {
        logger::error(std::string("SDL_CreateRenderer: ") + SDL_GetError());
        return nullptr;
    }
    SDL_RendererInfo info{};
    SDL_GetRendererInfo(r, &info);
    const char* video = SDL_GetCurrentVideoDriver();
    logger::info(std::string("Video: ") + (video ? video : "?") + ", Renderer " + (info.name ? info.name : "?") +
                 ((info.flags & SDL_RENDERER_ACCELERATED) ? " (beschleunigt)" : " (Software!)"));

    // Textures hold premultiplied colour (cairo's format): source × 1 + destination × (1 − αs).
    g_premul = SDL_ComposeCustomBlendMode(SDL_BLENDFACTOR_ONE, SDL_BLENDFACTOR_ONE_MINUS_SRC_ALPHA, SDL_BLENDOPERATION_ADD,
                                          SDL_BLENDFACTOR_ONE, SDL_BLENDFACTOR_ONE_MINUS_SRC_ALPHA, SDL_BLENDOPERATION_ADD);
    if (SDL_Texture* probe = SDL_CreateTexture(r, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STATIC, 1, 1)) {
        if (SDL_SetTextureBlendMode(probe, g_premul) != 0) g_premul = SDL_BLENDMODE_BLEND;
        SDL_DestroyTexture(probe);
    }
    return r;
}

void report_gpu() {
    SDL_RendererInfo info{};
    std::string name = "?";
    bool accelerated = false;
    if (SDL_GetRendererInfo(g_ren, &info) == 0) {
        if (info.name) name = info.name;
        accelerated = (info.flags & SDL_RENDERER_ACCELERATED) != 0;
    }
    if (!accelerated) name += " (software)";
    std::string gl;
    // Also true for SDL's OpenGL ES renderers ("opengles2").
    if (name.rfind("opengl", 0) == 0) gl = gl_renderer_text();
    if (g_cpu_gl) {
        // The graphics line says why a machine with OpenGL draws in software.
        logger::info("Grafik: Renderer " + name + ", OpenGL nur auf dem Prozessor" +
                     (g_soft_gl.empty() ? "" : " (GL_RENDERER " + g_soft_gl + ")"));
        ui::set_gpu_info(info.name ? info.name : "?", "", true);
        return;
    }
    logger::info("Grafik: Renderer " + name + (gl.empty() ? "" : ", GL_RENDERER " + gl));
    ui::set_gpu_info(name, gl);
}

std::string gl_renderer_text() {
    using GetString = const unsigned char* (*)(unsigned int);
    if (auto get = reinterpret_cast<GetString>(SDL_GL_GetProcAddress("glGetString")))
        if (const unsigned char* s = get(0x1F01))  // GL_RENDERER
            return reinterpret_cast<const char*>(s);
    return "";
}

bool gpu_device_present(const std::string& dev_root) {
    // Mesa's hardware drivers open a DRM node; NVIDIA's own driver opens its control node.
    if (DIR* d = opendir((dev_root + "/dri").c_str())) {
        bool found = false;
        while (const dirent* e = readdir(d))
            if (strncmp(e->d_name, "renderD", 7) == 0 || strncmp(e->d_name, "card", 4) == 0) found = true;
        closedir(d);
        if (found) return true;
    }
    return access((dev_root + "/nvidiactl").c_str(), F_OK) == 0;
}

bool software_rasteriser(const std::string& gl) {
    // Mesa's CPU rasterisers by the names their GL_RENDERER strings carry.
    static constexpr const char* kSoftware[] = {"llvmpipe", "softpipe", "swrast"};
    std::string lower = gl;
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    for (const char* word : kSoftware)
        if (lower.find(word) != std::string::npos) return true;
    return false;
}

// --- pixel scale and texture cache --------------------------------------------------------

void update_scale() {
    int wp = 0, hp = 0, px = 0, py = 0;
    SDL_GetWindowSize(g_win, &wp, &hp);
    SDL_GetRendererOutputSize(g_ren, &px, &py);
    g_scale = wp > 0 ? static_cast<double>(px) / wp : 1.0;
    g_view = ui::view_for(wp, hp);
    double n = g_view.k * g_scale;
    if (std::fabs(n - g_k) > 0.0001) {
        g_k = n;
        clear_cache();  // every cached texture was rendered for the old scale
    }
    ui::set_pixel_scale(static_cast<float>(g_k));
}

float view_k() { return g_view.k; }

std::string key(const std::string& name, float w, float h, int variant, unsigned extra) {
    // Put together by hand: every character of every text run asks for its key each frame,
    // and formatting them with snprintf was a tenth of a composed frame.
    char buf[96];
    char* const end = buf + sizeof buf;
    char* p = buf;
    auto put = [&](char c) { *p++ = c; };
    put('-');
    p = std::to_chars(p, end, variant).ptr;
    put('-');
    p = std::to_chars(p, end, static_cast<double>(w), std::chars_format::fixed, 1).ptr;
    put('x');
    p = std::to_chars(p, end, static_cast<double>(h), std::chars_format::fixed, 1).ptr;
    put('-');
    put(theme::dark() ? '1' : '0');
    put('-');
    p = std::to_chars(p, end, static_cast<double>(g_k), std::chars_format::fixed, 4).ptr;
    put('-');
    p = std::to_chars(p, end, extra).ptr;
    std::string k;
    k.reserve(name.size() + static_cast<size_t>(p - buf));
    k += name;
    k.append(buf, p);
    if (k.size() > 199) k.resize(199);  // the bound of the key format
    return k;
}

SDL_Texture* cached(const std::string& k, float w, float h, const std::function<void()>& paint) {
    if (auto it = g_cache.find(k); it != g_cache.end()) return it->second;
    // Bounded by starting over rather than by eviction: a full cache means the scale, theme or
    // numbers moved on, and what it holds is mostly stale.
    if (g_cache.size() > kCacheBound) clear_cache();
    const int pw = std::max(1, static_cast<int>(std::lround(g_k * w)));
    const int ph = std::max(1, static_cast<int>(std::lround(g_k * h)));
    cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, pw, ph);
    if (cairo_surface_status(s) != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(s);
        return nullptr;
    }
    cairo_surface_set_device_scale(s, g_k, g_k);
    cairo_t* cr = cairo_create(s);
    gfx::set_context(cr);
    paint();
    gfx::set_context(nullptr);
    cairo_destroy(cr);
    cairo_surface_flush(s);
    SDL_Texture* t = SDL_CreateTexture(g_ren, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STATIC, pw, ph);
    if (t) {
        SDL_UpdateTexture(t, nullptr, cairo_image_surface_get_data(s), cairo_image_surface_get_stride(s));
        SDL_SetTextureBlendMode(t, g_premul);
        g_cache.emplace(k, t);
    }
    cairo_surface_destroy(s);
    return t;
}

void clear_cache() {
    for (auto& [k, t] : g_cache) SDL_DestroyTexture(t);
    g_cache.clear();
}

size_t cache_size() { return g_cache.size(); }

void copy_rotated(SDL_Texture* t, float cx, float cy, float w, float h, double angle) {
    SDL_Rect dst = device_rect(cx - w / 2, cy - h / 2, w, h);
    // SDL's software renderer rotates through a scratch surface even by 0 degrees; the plain
    // copy gives the same pixels for a third of the meters' time.
    if (angle == 0)
        SDL_RenderCopy(g_ren, t, nullptr, &dst);
    else
        SDL_RenderCopyEx(g_ren, t, nullptr, &dst, angle, nullptr, SDL_FLIP_NONE);
}

// --- frames -------------------------------------------------------------------------------

void invalidate_base() { g_base.ready = false; }

void set_device_lost() { g_device_lost = true; }

void destroy_layers() {
    free_layer(g_base);
    free_layer(g_over);
}

bool recover_device() {
    if (!g_device_lost) return true;
    g_device_lost = false;
    logger::warn("Grafikgeraet zurueckgesetzt — Renderer wird neu angelegt");
    clear_cache();
    destroy_layers();
    SDL_DestroyRenderer(g_ren);
    g_ren = create_renderer();
    if (!g_ren) return false;
    report_gpu();
    g_k = 0;  // forces update_scale to recompute and to empty the cache again
    update_scale();
    return true;
}

void draw_live(const ui::LiveView& v) {
    for (const ui::MeterLive& m : v.meters) draw_meter(m);
    draw_areas(v.areas, v.clip);
    draw_fills(v.fills, &v.clip);
    draw_fills(v.marks, nullptr);
    draw_texts(v.texts);
}

bool render_frame(bool input, bool anim) {
    const uint64_t start = perf_on() ? SDL_GetPerformanceCounter() : 0;
    bool partial = false;
    bool dirty = ui::take_dirty();
    if (!dirty) dirty = !g_base.ready;
    ui::Damage damage;
    if (ui::take_damage(&damage) && !dirty) {
        int pw = 0, ph = 0;
        SDL_GetRendererOutputSize(g_ren, &pw, &ph);
        // A layer of another size (or an overlay that had nothing to show) is painted whole.
        if (pw != g_base.width || ph != g_base.height || (!damage.over.empty() && !g_over.ready)) {
            dirty = true;
        } else {
            repaint_region(g_base, true, damage.base);
            repaint_region(g_over, false, damage.over);
            partial = true;
        }
    }
    if (dirty) {
        paint_layer(g_base, true);
        g_base.ready = true;
        g_over.ready = paint_layer(g_over, false);
    }
    dirty = dirty || partial;
    if (!dirty && !input && !anim) return false;
    const uint64_t compose_start = perf_on() ? SDL_GetPerformanceCounter() : 0;

    // The opaque base layer covers the whole target; clearing first would only cost time.
    if (g_base.texture) {
        SDL_RenderCopy(g_ren, g_base.texture, nullptr, nullptr);
    } else {
        SDL_SetRenderDrawColor(g_ren, 0, 0, 0, 255);
        SDL_RenderClear(g_ren);
    }
    draw_live(ui::live_view());
    if (g_over.ready && g_over.texture) SDL_RenderCopy(g_ren, g_over.texture, nullptr, nullptr);
    SDL_RenderPresent(g_ren);

    if (perf_on()) perf_record(dirty ? 1 : 0, dirty ? start : compose_start);
    return true;
}

}  // namespace app
