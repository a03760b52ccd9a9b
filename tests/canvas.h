// A cairo ARGB32 image surface made the current gfx context for one test, with pixel read-back,
// so drawing tests check colours at points the geometry fixes instead of comparing golden files.
#pragma once

#include <cairo.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "gfx.h"

namespace tu {

// Straight-alpha 0xAARRGGBB of a pixel of an ARGB32 surface (cairo stores it premultiplied).
inline uint32_t pixel_at(cairo_surface_t* s, int x, int y) {
    cairo_surface_flush(s);
    const unsigned char* row = cairo_image_surface_get_data(s) + y * cairo_image_surface_get_stride(s);
    uint32_t p = reinterpret_cast<const uint32_t*>(row)[x];
    uint32_t a = p >> 24;
    if (a == 0) return 0;
    auto un = [a](uint32_t c) { return (c * 255 + a / 2) / a; };
    return (a << 24) | (un((p >> 16) & 0xFF) << 16) | (un((p >> 8) & 0xFF) << 8) | un(p & 0xFF);
}

// Every channel within tol of the expected value.
inline ::testing::AssertionResult color_near(uint32_t actual, uint32_t expected, int tol) {
    for (int shift = 0; shift < 32; shift += 8) {
        int d = static_cast<int>((actual >> shift) & 0xFF) - static_cast<int>((expected >> shift) & 0xFF);
        if (std::abs(d) > tol) {
            char buf[96];
            snprintf(buf, sizeof buf, "0x%08X is not within %d of 0x%08X", actual, tol, expected);
            return ::testing::AssertionFailure() << buf;
        }
    }
    return ::testing::AssertionSuccess();
}

struct Canvas {
    cairo_surface_t* surface;
    cairo_t* cr;
    int w, h;
    Canvas(int width, int height) : w(width), h(height) {
        surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
        cr = cairo_create(surface);
        gfx::set_context(cr);
    }
    ~Canvas() {
        gfx::set_context(nullptr);
        cairo_destroy(cr);
        cairo_surface_destroy(surface);
    }
    Canvas(const Canvas&) = delete;
    Canvas& operator=(const Canvas&) = delete;

    uint32_t at(int x, int y) const { return pixel_at(surface, x, y); }
    int alpha(int x, int y) const { return static_cast<int>(at(x, y) >> 24); }
    bool blank() const {
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                if (at(x, y) != 0) return false;
        return true;
    }
    // Bounding box of every pixel with some alpha; false when there is none.
    bool ink_box(int* x0, int* y0, int* x1, int* y1) const {
        *x0 = w, *y0 = h, *x1 = -1, *y1 = -1;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                if (alpha(x, y) > 0) {
                    if (x < *x0) *x0 = x;
                    if (x > *x1) *x1 = x;
                    if (y < *y0) *y0 = y;
                    if (y > *y1) *y1 = y;
                }
        return *x1 >= 0;
    }
};

// A PNG read back (a screenshot, an exported icon); w and h are 0 when it does not load.
struct Png {
    cairo_surface_t* s;
    int w = 0, h = 0;
    cairo_format_t format = CAIRO_FORMAT_INVALID;
    explicit Png(const std::string& path) : s(cairo_image_surface_create_from_png(path.c_str())) {
        if (!ok()) return;
        w = cairo_image_surface_get_width(s);
        h = cairo_image_surface_get_height(s);
        format = cairo_image_surface_get_format(s);
    }
    ~Png() { cairo_surface_destroy(s); }
    Png(const Png&) = delete;
    Png& operator=(const Png&) = delete;
    bool ok() const { return cairo_surface_status(s) == CAIRO_STATUS_SUCCESS; }
    uint32_t at(int x, int y) const { return pixel_at(s, x, y); }
    int alpha(int x, int y) const { return static_cast<int>(at(x, y) >> 24); }
};

}  // namespace tu
