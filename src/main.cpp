// Velmora's entry: one console command and exit, or the window.
#include <algorithm>
#include <climits>
#include <clocale>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <random>
#include <string>
#include <dirent.h>
#include <fcntl.h>
#include <langinfo.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include <cairo.h>

#include "app_sdl.h"
#include "bench.h"
#include "bench_io.h"
#include "con.h"
#include "crash_handler.h"
#include "drives.h"
#include "gfx.h"
#include "i18n.h"
#include "json.h"
#include "logger.h"
#include "paths.h"
#include "settings.h"
#include "ui.h"

namespace {

constexpr const char* kName = "Velmora";
constexpr const char* kVersion = "1.0.0";
constexpr const char* kBuild = "1051";

std::string help_text() {
    // Left part padded to 42 characters: the description column.
    static const char* const kRows[][2] = {
        {"  velmora",                                     "Fenster starten"},
        {"  --drives",                                    "Laufwerke auflisten"},
        {"  --bench <Ordner> [--size MiB] [--threads N]", nullptr},
        {"",                                              "Messung ohne Fenster (Vorgabe 1024 MiB)"},
        {"  --json [--curve]",                            "Ergebnis als JSON (--bench, --drives)"},
        {"  --png <datei.png>",                           "Ergebnis als Bild (--bench)"},
        {"  --render-icon <Pixel> <datei.png>",           "App-Zeichen als PNG"},
        {"  --selftest",                                  "Selbsttest (ohne Fenster)"},
        {"  --version, --help",                           nullptr},
    };
    std::string out = "Velmora — Laufwerks-Geschwindigkeit (Schreiben und Lesen)\n\n";
    char line[256];
    for (const auto& row : kRows) {
        if (row[1])
            snprintf(line, sizeof line, "%-42s%s\n", row[0], row[1]);
        else
            snprintf(line, sizeof line, "%s\n", row[0]);
        out += line;
    }
    return out;
}

void usage() { con::print(help_text()); }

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

volatile sig_atomic_t g_stopped = 0;

// Ctrl+C, a closed terminal or a polite kill only asks the run to stop; it then deletes its
// test file itself instead of leaving gigabytes behind. A request that comes before the run
// has started is kept for it.
void on_stop_signal(int) {
    g_stopped = 1;
    bench::cancel();
}

// With --json standard output carries the one JSON object and nothing else; what a person
// reads during the run goes to standard error.
bool g_json = false;

void say(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void say(const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    std::string text = con::vformat(fmt, ap);
    va_end(ap);
    if (g_json)
        con::eprint(text);
    else
        con::print(text);
}

void print_progress(const bench::Snapshot& s) {
    say("  %-6s %5.1f %%  %9.1f MB/s\n", s.phase == bench::kWrite ? "write" : "read", 100.0 * s.phase_frac,
        s.mbps_now);
}

json::Program program() { return {kName, kVersion, kBuild}; }

// A switch that has no place here: named, with the help text, status 2. With --json the
// status and the name also come as the JSON object, the help goes to standard error.
int unknown_switch(const std::string& arg) {
    if (g_json) {
        con::eprint("Unbekannter Schalter: " + arg + "\n\n" + help_text());
        con::print(json::error(program(), "usage", "Unbekannter Schalter: " + arg, 2));
        return 2;
    }
    con::printf("Unbekannter Schalter: %s\n\n", arg.c_str());
    usage();
    return 2;
}

// The switches --bench takes; one that is not among them is refused rather than ignored, so a
// typo such as "--sise 64" never runs a test of another size.
struct BenchSwitch {
    const char* name;
    bool takes_value;
};
constexpr BenchSwitch kBenchSwitches[] = {
    {"--bench",   true},
    {"--size",    true},
    {"--threads", true},
    {"--json",    false},
    {"--curve",   false},
    {"--png",     true},
};

// The first argument that is neither one of `known` nor the value of one; empty when none.
template <size_t N>
std::string first_unknown(const std::vector<std::string>& args, const BenchSwitch (&known)[N]) {
    for (size_t i = 0; i < args.size(); ++i) {
        const BenchSwitch* sw = nullptr;
        for (const BenchSwitch& k : known)
            if (args[i] == k.name) sw = &k;
        if (!sw) return args[i];
        if (sw->takes_value) ++i;
    }
    return std::string();
}

// An amount as the window shows it: decimal MB below 1 GB, else GB with one decimal.
std::string amount(uint64_t bytes) {
    char buf[32];
    const double b = static_cast<double>(bytes);
    if (b < 1e9)
        snprintf(buf, sizeof buf, "%.0f MB", b / 1e6);
    else
        snprintf(buf, sizeof buf, "%.1f GB", b / 1e9);
    return buf;
}

int cmd_bench(const std::vector<std::string>& args) {
    g_json = has(args, "--json");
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
    std::string unknown = first_unknown(args, kBenchSwitches);
    if (!unknown.empty()) return unknown_switch(unknown);
    if (o.folder.empty()) {
        if (g_json) {
            con::eprint(help_text());
            con::print(json::error(program(), "usage", "--bench ohne Ordner", 2));
            return 2;
        }
        usage();
        return 2;
    }
    bench::set_temp_hook(crash_handler::set_temp_file);
    crash_handler::catch_stop_signals(on_stop_signal);
    say("Ordner %s, %llu MiB, %d Faeden\n", o.folder.c_str(), static_cast<unsigned long long>(o.size_bytes >> 20),
        o.threads);
    bench::Snapshot r = bench::run_blocking(o, print_progress);
    int status = r.phase != bench::kDone ? 1 : r.bad_pages != 0 ? 3 : 0;
    const std::string png = arg_after(args, "--png");
    const bool want_card = has(args, "--png") && r.phase == bench::kDone;
    drives::Drive drive;
    if (g_json || want_card) drive = drives::for_dir(o.folder);
    json::Card card;
    if (want_card) {
        // The card speaks the system's language, as a window started now would.
        card.file = png;
        std::string err;
        gfx::init();
        card.written = !png.empty() && ui::write_card_png(ui::result_entry(r, drive, time(nullptr)), png, &err);
        gfx::shutdown();
        if (!card.written) {
            say("FEHLER: Bild nicht gespeichert: %s %s\n", png.c_str(), png.empty() ? "(kein Dateiname)" : err.c_str());
            if (status == 0) status = 1;
        }
    }
    if (g_json) {
        if (r.phase != bench::kDone) say("FEHLER: %s %s\n", r.error_code.c_str(), r.error_detail.c_str());
        con::print(json::bench_result(program(), o, r, drive.mount_point.empty() ? nullptr : &drive, has(args, "--curve"),
                                      status, want_card ? &card : nullptr));
        return status;
    }
    if (r.phase != bench::kDone) {
        con::printf("FEHLER: %s %s\n", r.error_code.c_str(), r.error_detail.c_str());
        return status;
    }
    // What wrong pages mean comes before any rate.
    if (const uint64_t kept = bench::kept_bytes(r))
        con::printf("FALSCHE KAPAZITAET: Das Laufwerk behaelt nur etwa %s der angegebenen %s — Daten dahinter gehen "
                    "verloren\n",
                    amount(kept).c_str(), amount(r.drive_bytes).c_str());
    else if (r.bad_pages != 0)
        con::printf("DATENVERLUST: %llu Seiten kamen falsch zurueck — das Laufwerk verliert Daten\n",
                    static_cast<unsigned long long>(r.bad_pages));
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
            con::printf("%.2f %.0f %.2f %.2f\n", static_cast<double>(s.t), static_cast<double>(s.mbps),
                        s.bytes / 1e9, static_cast<double>(s.from));
    }
    con::printf("Cache umgangen: %s, falsche Seiten: %llu%s%s\n", r.direct_io ? "ja" : "NEIN",
                static_cast<unsigned long long>(r.bad_pages),
                r.write_buffered ? ", Schreiben gepuffert (Zwischenschicht)" : "",
                r.read_cached ? ", LESEWERT AUS DEM ZWISCHENSPEICHER" : "");
    if (card.written) con::printf("Bild: %s\n", png.c_str());
    return status;
}

int cmd_drives(const std::vector<std::string>& args) {
    if (has(args, "--json")) {
        con::print(json::drive_list(program(), drives::list()));
        return 0;
    }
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
// --- self-test ----------------------------------------------------------------------------

int g_fail = 0;

void check(bool ok, const std::string& label) {
    con::printf("%s %s\n", ok ? "  ok   " : "  FEHLER", label.c_str());
    if (!ok) ++g_fail;
}

std::string slurp(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    if (!f) return std::string();
    return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

bool file_exists(const std::string& path) {
    struct stat st {};
    return lstat(path.c_str(), &st) == 0;
}

bool is_dir(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string fmt_f(double v) {
    char buf[64];
    snprintf(buf, sizeof buf, "%f", v);
    return buf;
}

// The synthetic write curves of the cache-drop checks: samples every 0.05 s, bytes growing by
// rate × 10^6 × 0.05.
std::vector<bench::Sample> synthetic_curve(int n, double span, bool accumulate,
                                           double (*rate)(int i, double t)) {
    std::vector<bench::Sample> c;
    double bytes = 0;
    for (int i = 0; i < n; ++i) {
        double t = i * 0.05;
        double r = rate(i, t);
        if (accumulate) bytes += r * 1e6 * 0.05;
        c.push_back(bench::Sample{static_cast<float>(t / span), static_cast<float>(r), static_cast<float>(t), bytes});
    }
    return c;
}

// The bases for the scratch folder: the temporary area, the cache folder and ~/.cache, those
// with room for 64 MiB above the reserve first, each group in this order.
std::vector<std::string> scratch_bases() {
    std::vector<std::string> bases;
    const char* tmp = getenv("TMPDIR");
    bases.push_back(tmp && *tmp ? tmp : "/tmp");
    if (const char* c = getenv("XDG_CACHE_HOME"); c && *c) bases.push_back(c);
    if (const char* h = getenv("HOME"); h && *h) bases.push_back(std::string(h) + "/.cache");
    std::stable_partition(bases.begin(), bases.end(), [](const std::string& b) {
        return is_dir(b) &&
               bench_io::free_bytes(b) >=
                   bench::reserve_bytes(bench_io::total_bytes(b), drives::holds_system(b)) + 64 * 1048576ull;
    });
    return bases;
}

// What a self-test leaves in its scratch folder: these files, and the measurement's folder with
// test files (".Velmora-…") in it, one of them a stand-in for somebody else's.
constexpr const char* kScratchFiles[] = {"settings.dat", "settings.dat.bak", "settings.dat.tmp",
                                         "settings.dat.manipuliert", "selftest.log"};
constexpr const char* kScratchPrefix = "vlor-selftest-";
constexpr const char* kScratchMeasure = "mess";
constexpr const char* kScratchForeign = ".Velmora-abc.tmp";
// Younger folders are left alone: a new run makes its folder a moment before it locks it.
constexpr time_t kScratchStaleS = 60;

bool is_scratch_name(const char* name) {
    const size_t n = strlen(kScratchPrefix);
    if (strncmp(name, kScratchPrefix, n) != 0 || name[n] == '\0') return false;
    for (const char* c = name + n; *c; ++c)
        if (*c < '0' || *c > '9') return false;
    return true;
}

// Whether every entry of the open folder passes `ours`.
template <typename F>
bool only_entries(int fd, F ours) {
    DIR* d = fdopendir(dup(fd));
    if (!d) return false;
    bool all = true;
    while (dirent* e = readdir(d)) {
        const std::string name = e->d_name;
        if (name != "." && name != ".." && !ours(name)) all = false;
    }
    closedir(d);
    return all;
}

bool is_test_file_name(const std::string& name) { return name.rfind(".Velmora-", 0) == 0; }

bool is_scratch_file(const std::string& name) {
    return is_test_file_name(name) || name == kScratchMeasure ||
           std::any_of(std::begin(kScratchFiles), std::end(kScratchFiles), [&](const char* f) { return name == f; });
}

// Empties and removes one scratch folder whose run was killed, if it holds only what a
// self-test makes; a test file whose run still holds it stays, and so does the folder.
void remove_scratch(int base_fd, const std::string& base, const char* name) {
    const int fd = openat(base_fd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return;
    struct stat st {};
    const bool stale = fstat(fd, &st) == 0 && st.st_uid == geteuid() && time(nullptr) - st.st_mtime >= kScratchStaleS &&
                       flock(fd, LOCK_EX | LOCK_NB) == 0;
    const int mess = stale ? openat(fd, kScratchMeasure, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC) : -1;
    if (stale && only_entries(fd, is_scratch_file) && (mess < 0 || only_entries(mess, is_test_file_name))) {
        const std::string dir = base + "/" + name;
        bench::clean_stale(dir);
        if (mess >= 0) {
            bench::clean_stale(dir + "/" + kScratchMeasure);
            unlinkat(mess, kScratchForeign, 0);
            unlinkat(fd, kScratchMeasure, AT_REMOVEDIR);
        }
        for (const char* f : kScratchFiles) unlinkat(fd, f, 0);
        unlinkat(base_fd, name, AT_REMOVEDIR);
    }
    if (mess >= 0) close(mess);
    close(fd);
}

// A running self-test holds a lock on its scratch folder. A scratch folder of this user that
// nobody holds is left over from a run that was killed (SIGKILL, a power cut); it goes, with
// the 64 MiB test file the run may have left in it.
void clean_stale_scratch() {
    for (const std::string& base : scratch_bases()) {
        DIR* d = opendir(base.c_str());
        if (!d) continue;
        while (dirent* e = readdir(d))
            if (is_scratch_name(e->d_name)) remove_scratch(dirfd(d), base, e->d_name);
        closedir(d);
    }
}

void remove_dirs(const std::vector<std::string>& made) {
    for (auto it = made.rbegin(); it != made.rend(); ++it) rmdir(it->c_str());
}

// The scratch folder in the first base where it can be made (a temporary folder may be
// read-only or impossible to create); "" when none. It must be new, so that the clean-up never
// empties a folder of someone else's. `made` gets every folder created for it, itself last.
std::string make_scratch(std::vector<std::string>* made) {
    std::random_device rd;
    for (const std::string& base : scratch_bases()) {
        std::string dir = base + "/" + kScratchPrefix + std::to_string(rd());
        std::vector<std::string> m;
        paths::make_dirs(dir, &m);
        if (!m.empty() && m.back() == dir) {
            *made = m;
            return dir;
        }
        remove_dirs(m);
    }
    return std::string();
}

int cmd_selftest() {
    // Before the scratch folder exists, so that no stop signal can leave it behind.
    crash_handler::catch_stop_signals(on_stop_signal);
    clean_stale_scratch();
    std::vector<std::string> made;
    const std::string dir = make_scratch(&made);
    if (dir.empty()) {
        con::print("FEHLER: kein Wegwerf-Ordner\n");
        return 1;
    }
    // Held until the folder is gone: a later run that finds the folder unlocked cleans it.
    const int scratch_lock = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (scratch_lock >= 0) flock(scratch_lock, LOCK_SH);
    paths::set_config_dir_for_selftest(dir);
    logger::init(dir, "selftest");
    bench::set_temp_hook(crash_handler::set_temp_file);
    const std::string file = settings::file_path();

    con::print("Einstellungen\n");
    {
        Settings s;
        s.language = "de";
        s.size_mult = 7;
        s.custom_dir = "/media/Prüfstand mit Leerzeichen";
        HistoryEntry e;
        e.time = 1760000000;
        e.drive = "TESTLAUFWERK-SELBSTTEST";
        e.folder = "/tmp";
        e.size_mib = 2048;
        e.write_avg = 1234.5f;
        e.read_avg = 2345.5f;
        e.write_max = 1500;
        e.read_max = 2500;
        e.bad_blocks = 3;
        settings::add_history(&s, e);
        check(settings::save(s), "speichern");
        std::string raw = slurp(file);
        check(!raw.empty() && raw.find("TESTLAUFWERK") == std::string::npos &&
                  raw.find("size_mult") == std::string::npos,
              "kein Klartext in settings.dat");
        Settings l = settings::load();
        check(l.size_mult == 7 && l.custom_dir == s.custom_dir && l.language == "de", "Werte zurueckgelesen");
        check(l.history.size() == 1 && l.history[0].drive == e.drive && l.history[0].size_mib == 2048 &&
                  l.history[0].bad_blocks == 3 && std::fabs(l.history[0].read_avg - 2345.5) < 0.01,
              "Verlauf zurueckgelesen");

        s.size_mult = 9;
        settings::save(s);
        raw = slurp(file);
        if (!raw.empty()) {
            raw[raw.size() / 2] = static_cast<char>(raw[raw.size() / 2] ^ 1);
            std::ofstream(file, std::ios::binary | std::ios::trunc) << raw;
        }
        l = settings::load();
        check(file_exists(file + ".manipuliert"), "gebrochenes Siegel beiseitegelegt");
        check(l.size_mult == 7, "Sicherung (.bak) geladen");

        Settings fresh;
        fresh.size_mult = 3;
        settings::save(fresh);
        check(settings::load().size_mult == 3, "Testgroesse 3 gespeichert");
    }

    con::print("Rechnung\n");
    check(bench::nice_ceiling(87) == 100 && bench::nice_ceiling(101) == 150 && bench::nice_ceiling(4200) == 5000 &&
              bench::nice_ceiling(14000) == 15000 && bench::nice_ceiling(12) == 15 && bench::nice_ceiling(7100) == 8000,
          "Skalenenden 100/150/5000/15000/15/8000");

    con::print("Cache-Einbruch\n");
    {
        auto drop = synthetic_curve(401, 20, true, [](int i, double t) {
            return (t < 6 ? 7000.0 : 1500.0) + ((37 * i) % 11 - 5) * 40.0;
        });
        bench::CacheDrop d = bench::detect_cache_drop(drop);
        check(d.found && std::fabs(d.at_s - 6.0) <= 0.7, "Einbruch bei 6 s gefunden (" + fmt_f(d.at_s) + " s)");
        check(d.found && std::fabs(d.at_bytes / 1e9 - 42) <= 5,
              "geschrieben bis dahin ~42 GB (" + fmt_f(d.at_bytes / 1e9) + ")");
        check(d.found && d.before_mbps > 6500 && d.after_mbps < 2000, "vorher/nachher 7000/1500");

        auto early = synthetic_curve(131, 6.5, true, [](int i, double t) {
            if (i < 3) return i * 2000.0;
            return t < 0.7 ? 7000.0 : 1140.0;
        });
        bench::CacheDrop e = bench::detect_cache_drop(early);
        check(e.found && std::fabs(e.at_s - 0.7) <= 0.2, "frueher Einbruch nach 0,7 s gefunden (" + fmt_f(e.at_s) + " s)");

        auto hole = synthetic_curve(401, 20, false, [](int, double t) { return t >= 8 && t < 8.4 ? 900.0 : 7000.0; });
        check(!bench::detect_cache_drop(hole).found, "kurzes Loch zaehlt nicht als Einbruch");
    }

    con::print("Messung (64 MiB im Wegwerf-Ordner)\n");
    {
        const std::string mess = dir + "/" + kScratchMeasure;
        paths::make_dirs(mess);
        const std::string dead = bench::temp_path(mess, 999999999);
        const std::string foreign = mess + "/" + kScratchForeign;
        std::ofstream(dead) << "x";
        std::ofstream(foreign) << "x";
        int removed = bench::clean_stale(mess);
        check(removed == 1 && !file_exists(dead), "Rest eines toten Laufs entfernt");
        check(file_exists(foreign), "fremde Datei bleibt liegen");

        bench::Options o;
        o.folder = mess;
        o.size_bytes = 64 * 1048576ull;
        o.threads = 4;
        o.block_bytes = 4 * 1048576ull;
        bench::Snapshot r = bench::run_blocking(o, nullptr);
        check(r.phase == bench::kDone, "Lauf fertig");
        check(r.write.ok && r.read.ok && r.write.avg_mbps > 0 && r.read.avg_mbps > 0, "beide Phasen gemessen");
        check(r.verified && r.bad_pages == 0, "alle Seiten richtig gelesen");
        check(!r.write_curve.empty() && !r.read_curve.empty(), "Kurven aufgezeichnet");
        check(!file_exists(bench::temp_path(mess, bench_io::pid())), "Messdatei geloescht");
        con::printf("         (schreiben %.0f MB/s, lesen %.0f MB/s, %s)\n", r.write.avg_mbps, r.read.avg_mbps,
                    r.direct_io ? "am Cache vorbei" : "MIT Cache");

        o.size_bytes = 1ull << 60;
        r = bench::run_blocking(o, nullptr);
        check(r.phase == bench::kFailed && r.error_code == "err.space", "zu wenig Platz wird gemeldet");
        unlink(foreign.c_str());
        rmdir(mess.c_str());
    }

    con::print("Laufwerke\n");
    {
        std::vector<drives::Drive> all = drives::list();
        check(!all.empty(), "mindestens ein Laufwerk gefunden");
        check(drives::for_dir(dir).test_dir.find("vlor-selftest") != std::string::npos, "Laufwerk eines Ordners");
        check(drives::probe(dir) == drives::ProbeResult::ok, "Wegwerf-Ordner beschreibbar");
        check(drives::probe("/proc") != drives::ProbeResult::ok, "/proc nicht beschreibbar");
    }

    con::print("Sprachen\n");
    {
        // Every compiled table complete and true to the English placeholders, and the texts the
        // window cannot do without really found in every language.
        bool ok = i18n::check_builtin_catalogue().empty();
        for (const i18n::Language& l : i18n::languages()) {
            i18n::set_language(l.code);
            for (const char* key : {"gauge.write", "gauge.read", "btn.start", "err.nowrite", "unit.mbps_v"})
                if (strcmp(i18n::T(key), key) == 0) ok = false;
        }
        i18n::set_language("en");
        check(ok, "alle Sprachen haben die Kernschluessel");
    }

    logger::shutdown();
    for (const char* name : kScratchFiles) unlink((dir + "/" + name).c_str());
    remove_dirs(made);
    if (scratch_lock >= 0) close(scratch_lock);

    if (g_stopped) {
        con::printf("\nSelbsttest abgebrochen (%d Fehler)\n", g_fail);
        return 1;
    }
    con::printf("\n%s (%d Fehler)\n", g_fail == 0 ? "Selbsttest bestanden" : "SELBSTTEST FEHLGESCHLAGEN", g_fail);
    return g_fail == 0 ? 0 : 1;
}

// The C library converts text for others by the character type: SDL hands the window title to
// the older X11 title property that way, and in the "C" locale "—" comes out as "â€”". Only the
// character type follows the environment, so numbers, console texts and parsing stay as they are.
void set_character_type() {
    const char* got = setlocale(LC_CTYPE, "");
    if (got && !strcmp(nl_langinfo(CODESET), "UTF-8")) return;
    setlocale(LC_CTYPE, "C.UTF-8");  // where it is missing too, the locale stays as it was
}

}  // namespace

int main(int argc, char** argv) {
    set_character_type();
    crash_handler::open_std_fds();
    crash_handler::install();
    crash_handler::ignore_write_signals();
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
    if (has(args, "--drives")) return cmd_drives(args);
    if (has(args, "--bench")) return cmd_bench(args);
    if (has(args, "--render-icon")) return cmd_render_icon(args);
    if (args.empty()) return run_window();
    con::printf("Unbekannter Schalter: %s\n\n", args[0].c_str());
    usage();
    return 2;
}
