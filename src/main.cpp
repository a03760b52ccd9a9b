// Velmora's entry: one console command and exit, or the window.
#include <algorithm>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <string>
#include <vector>

#include <cairo.h>

#include "bench.h"
#include "con.h"
#include "crash_handler.h"
#include "drives.h"
#include "gfx.h"
#include "ui.h"

namespace {

constexpr const char* kName = "Velmora";
constexpr const char* kVersion = "1.0.0";
constexpr const char* kBuild = "1051";

void usage() {
    // Left part padded to 42 characters: the description column.
    static const char* const kRows[][2] = {
        {"  velmora",                                     "Fenster starten"},
        {"  --drives",                                    "Laufwerke auflisten"},
        {"  --bench <Ordner> [--size MiB] [--threads N]", nullptr},
        {"",                                              "Messung ohne Fenster (Vorgabe 1024 MiB)"},
        {"  --render-icon <Pixel> <datei.png>",           "App-Zeichen als PNG"},
        {"  --selftest",                                  "Selbsttest (ohne Fenster)"},
        {"  --version, --help",                           nullptr},
    };
    con::print("Velmora — Laufwerks-Geschwindigkeit (Schreiben und Lesen)\n\n");
    for (const auto& row : kRows) {
        if (row[1])
            con::printf("%-42s%s\n", row[0], row[1]);
        else
            con::printf("%s\n", row[0]);
    }
}

bool has(const std::vector<std::string>& args, const char* key) {
    for (const std::string& a : args)
        if (a == key) return true;
    return false;
}

std::string arg_after(const std::vector<std::string>& args, const char* key) {
    for (size_t i = 0; i < args.size(); ++i)
        if (args[i] == key) return i + 1 < args.size() ? args[i + 1] : std::string();
    return std::string();
}

// Leading decimal number, anything after it ignored; no number gives 0. Saturates at the
// ends of int instead of wrapping, so a huge --size never turns into a tiny one.
int parse_int(const std::string& s) {
    long long v = strtoll(s.c_str(), nullptr, 10);
    return static_cast<int>(std::clamp<long long>(v, INT_MIN, INT_MAX));
}

// Ctrl+C or a polite kill only asks the run to stop; it then deletes its test file itself
// instead of leaving gigabytes behind.
void on_stop_signal(int) { bench::cancel(); }

void print_progress(const bench::Snapshot& s) {
    con::printf("  %-6s %5.1f %%  %9.1f MB/s\n", s.phase == bench::kWrite ? "write" : "read",
                100.0 * s.phase_frac, s.mbps_now);
}

int cmd_bench(const std::vector<std::string>& args) {
    bench::Options o;
    o.size_bytes = 1073741824ull;
    o.threads = 4;
    o.block_bytes = 4194304ull;
    o.folder = arg_after(args, "--bench");
    std::string size = arg_after(args, "--size");
    if (!size.empty()) {
        int mib = parse_int(size);
        if (mib < 1) mib = 1;
        o.size_bytes = static_cast<uint64_t>(mib) * 1048576ull;
    }
    std::string threads = arg_after(args, "--threads");
    if (!threads.empty()) {
        int n = parse_int(threads);
        o.threads = n < 1 ? 1 : (n > 64 ? 64 : n);
    }
    if (o.folder.empty()) {
        usage();
        return 2;
    }
    bench::set_temp_hook(crash_handler::set_temp_file);
    con::printf("Ordner %s, %llu MiB, %d Faeden\n", o.folder.c_str(),
                static_cast<unsigned long long>(o.size_bytes >> 20), o.threads);
    struct sigaction sa {};
    sa.sa_handler = on_stop_signal;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
    bench::Snapshot r = bench::run_blocking(o, print_progress);
    if (r.phase != bench::kDone) {
        con::printf("FEHLER: %s %s\n", r.error_code.c_str(), r.error_detail.c_str());
        return 1;
    }
    con::printf("Schreiben: %9.1f MB/s  (Spitze %.1f, Tief %.1f, %.2f s)\n", r.write.avg_mbps,
                r.write.peak_mbps, r.write.low_mbps, r.write.seconds);
    con::printf("Lesen:     %9.1f MB/s  (Spitze %.1f, Tief %.1f, %.2f s)\n", r.read.avg_mbps,
                r.read.peak_mbps, r.read.low_mbps, r.read.seconds);
    bench::CacheDrop d = bench::detect_cache_drop(r.write_curve);
    if (d.found)
        con::printf("Cache voll nach %.1f GB (%.1f s): %.0f -> %.0f MB/s\n", d.at_bytes / 1e9,
                    static_cast<double>(d.at_s), d.before_mbps, d.after_mbps);
    else
        con::print("Kein Cache-Einbruch erkannt\n");
    if (getenv("VELM_DUMP_CURVE")) {
        for (const bench::Sample& s : r.write_curve)
            con::printf("%.2f %.0f %.2f\n", static_cast<double>(s.t), static_cast<double>(s.mbps),
                        s.bytes / 1e9);
    }
    con::printf("Cache umgangen: %s, falsche Seiten: %llu%s%s\n", r.direct_io ? "ja" : "NEIN",
                static_cast<unsigned long long>(r.bad_pages),
                r.write_buffered ? ", Schreiben gepuffert (Zwischenschicht)" : "",
                r.read_cached ? ", LESEWERT AUS DEM ZWISCHENSPEICHER" : "");
    return r.bad_pages != 0 ? 3 : 0;
}

int not_yet(const char* what) {
    con::printf("%s: noch nicht verfuegbar\n", what);
    return 2;
}

int cmd_selftest() { return not_yet("--selftest"); }
int cmd_drives() {
    // Short kind names for a terminal, indexed by drives::Kind; `other` prints "?".
    static constexpr const char* kKindNames[] = {
        "NVMe",   // Kind::nvme
        "SSD",    // Kind::ssd
        "HDD",    // Kind::hdd
        "USB",    // Kind::usb
        "Karte",  // Kind::card
        "Netz",   // Kind::network
        "RAM",    // Kind::ram
    };
    static_assert(sizeof(kKindNames) / sizeof(kKindNames[0]) == static_cast<size_t>(drives::Kind::ram) + 1);
    for (const drives::Drive& d : drives::list()) {
        int k = static_cast<int>(d.kind);
        const char* kind = (k >= 0 && k <= static_cast<int>(drives::Kind::ram)) ? kKindNames[k] : "?";
        con::printf("%-28s %-6s %-8s %8.1f / %8.1f GB frei  %s%s\n    Testordner: %s\n",
                    d.mount_point.c_str(), kind, d.fs_type.c_str(), d.free_bytes / 1e9,
                    d.total_bytes / 1e9, (d.model.empty() ? d.device : d.model).c_str(),
                    d.is_home ? "  [Home]" : "",
                    d.test_dir.empty() ? "(keiner beschreibbar)" : d.test_dir.c_str());
    }
    return 0;
}
// --render-icon <Pixel> <datei.png>: 2 for bad arguments (silently), 1 when the PNG cannot be
// written, 0 otherwise.
int cmd_render_icon(const std::vector<std::string>& args) {
    size_t first = args.size(), last = args.size();
    for (size_t i = 0; i < args.size(); ++i) {
        if (args[i] != "--render-icon") continue;
        if (first == args.size()) first = i;
        last = i;
    }
    std::string pixels = first + 1 < args.size() ? args[first + 1] : std::string();
    std::string file = last + 2 < args.size() ? args[last + 2] : std::string();
    if (pixels.empty() || file.empty()) return 2;
    // Range-checked as a long: strtol saturates on overflow, where a cast to int could wrap
    // 4294967360 round to 64.
    long size = strtol(pixels.c_str(), nullptr, 10);
    if (size < 8 || size > 4096) return 2;

    int px = static_cast<int>(size);
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, px, px);
    cairo_t* cr = cairo_create(surface);
    bool ok = cairo_status(cr) == CAIRO_STATUS_SUCCESS;
    if (ok) {
        gfx::set_context(cr);
        ui::paint_logo(static_cast<float>(px));
        gfx::set_context(nullptr);
    }
    cairo_destroy(cr);
    ok = ok && cairo_surface_write_to_png(surface, file.c_str()) == CAIRO_STATUS_SUCCESS;
    cairo_surface_destroy(surface);
    return ok ? 0 : 1;
}
int run_window() { return not_yet("Fenster"); }

}  // namespace

int main(int argc, char** argv) {
    crash_handler::install();
    std::vector<std::string> args(argv + 1, argv + argc);
    if (has(args, "--version")) {
        con::printf("%s %s (Build %s)\n", kName, kVersion, kBuild);
        return 0;
    }
    if (has(args, "--help") || has(args, "-h")) {
        usage();
        return 0;
    }
    if (has(args, "--selftest")) return cmd_selftest();
    if (has(args, "--drives")) return cmd_drives();
    if (has(args, "--bench")) return cmd_bench(args);
    if (has(args, "--render-icon")) return cmd_render_icon(args);
    if (args.empty()) return run_window();
    con::printf("Unbekannter Schalter: %s\n\n", args[0].c_str());
    usage();
    return 2;
}
