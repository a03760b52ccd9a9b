// What a long run costs the window per frame, away from the drawing (which depends on the plot
// width, not on the run's length): copying the engine's snapshot and building the live view,
// with both curves as long as a run of 10 minutes per phase makes them (20 samples a second),
// next to a run of a few seconds.
//
//   velmora_frame_speed [samples per curve ...]     (default 100 12000)
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <vector>

#include "bench.h"
#include "gfx.h"
#include "ui/ui_private.h"

namespace {

using Clock = std::chrono::steady_clock;
volatile size_t g_sink = 0;  // keeps the copies from being optimised away

// A write phase done and a read phase half-way, each curve with n samples of a wavy rate.
bench::Snapshot long_run(int n) {
    bench::Snapshot s;
    s.phase = bench::kRead;
    s.total_frac = 0.75;
    s.mbps_now = 480;
    s.elapsed_s = 0.1 * n;
    for (int c = 0; c < 2; ++c) {
        std::vector<bench::Sample>& curve = c == 0 ? s.write_curve : s.read_curve;
        const int len = c == 0 ? n : n / 2;
        double bytes = 0;
        for (int i = 0; i < len; ++i) {
            bench::Sample p;
            p.t = 0.05f * static_cast<float>(i + 1);
            p.mbps = static_cast<float>(500 + 120 * std::sin(i * 0.01) + 30 * std::sin(i * 0.37));
            bytes += p.mbps * 1e6 * 0.05;
            p.bytes = bytes;
            p.frac = static_cast<float>(i + 1) / static_cast<float>(n);
            curve.push_back(p);
        }
    }
    s.write.ok = true;
    s.write.avg_mbps = 500;
    s.write.low_mbps = 350;
    s.write.peak_mbps = 650;
    s.written_bytes = static_cast<uint64_t>(s.write_curve.back().bytes);
    s.read_bytes = static_cast<uint64_t>(s.read_curve.back().bytes);
    return s;
}

template <typename F>
double micros_per_call(F f) {
    const int rounds = 2000;
    const Clock::time_point t0 = Clock::now();
    for (int i = 0; i < rounds; ++i) f();
    return std::chrono::duration<double, std::micro>(Clock::now() - t0).count() / rounds;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<int> lengths;
    for (int i = 1; i < argc; ++i) lengths.push_back(std::max(2, std::atoi(argv[i])));
    if (lengths.empty()) lengths = {100, 12000};
    if (!gfx::init(nullptr)) {
        fprintf(stderr, "velmora_frame_speed: Cairo/Pango nicht verfuegbar\n");
        return 1;
    }
    ui::L = ui::layout_for(1280, 720);
    for (ui::Gauge& g : ui::g_gauge) g.top = 20000, g.shown = 480, g.hold = 520, g.peak_valid = true;

    printf("%10s  %14s  %14s  %8s\n", "samples", "copy (us)", "live view (us)", "items");
    for (int n : lengths) {
        const bench::Snapshot source = long_run(n);
        std::mutex m;  // the engine's snapshot is copied under its lock
        const double copy = micros_per_call([&] {
            std::lock_guard<std::mutex> g(m);
            bench::Snapshot s = source;
            g_sink = g_sink + s.read_curve.size();
        });
        ui::g_snap = source;
        size_t items = 0;
        const double view = micros_per_call([&] {
            ui::LiveView v = ui::live_view();
            items = v.areas.size() + v.fills.size() + v.texts.size();
        });
        printf("%10d  %14.1f  %14.1f  %8zu\n", n, copy, view, items);
    }
    gfx::shutdown();
    return 0;
}
