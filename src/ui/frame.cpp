// The frame cycle: once per pass of the window loop the interface collects background answers,
// writes the settings after changes, follows the engine, turns a finished run into a history
// entry or an error display, and animates the two level meters.

#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "bench.h"
#include "i18n.h"
#include "logger.h"
#include "platform.h"
#include "settings.h"
#include "ui_private.h"

namespace ui {

namespace {

// Must stay in ascending order: next_top takes the first value above the current one.
constexpr double kLadder[] = {20000, 50000, 100000, 200000, 500000, 1000000};

// Strictly above, so 20000 gives 50000. From the last step on the result stays 1000000, which is
// why callers stop there instead of looping until the value fits.
double next_top(double top) {
    for (double v : kLadder)
        if (v > top) return v;
    return 1000000;
}

// A number from the environment, read once; NAN when unset.
double env_number(const char* name) {
    // An empty variable counts as unset, while text that is no number gives 0 from atof.
    const char* v = std::getenv(name);
    return v && *v ? std::atof(v) : NAN;
}

void folder_created() {
    // The exchange takes the result and resets the state in one step, so it is handled once. The
    // join comes before the mount and error strings are read, so the thread held there has ended
    // by then.
    const int r = g_mk_state.exchange(-1);
    if (g_mk_holder.t.joinable()) g_mk_holder.t.join();
    logger::info("Testordner anlegen auf " + g_mk_mount + ": " + std::to_string(r) + " " + g_mk_err);
    if (r == static_cast<int>(drives::CreateResult::created)) {
        select_made_folder(g_mk_mount);
    } else if (r == static_cast<int>(drives::CreateResult::failed)) {
        open_message(i18n::T("err.title"), fmt("err.make_dir", drives::own_test_dir(g_mk_mount)) + "\n\n" + g_mk_err,
                     false);
    }
    g_dirty = true;
}

// Needs S to be set; phase_changed checks that before the call.
void store_result() {
    g_last_result = result_entry(g_snap, g_run_sel, std::time(nullptr));
    g_have_last_result = true;
    settings::add_history(*S, g_last_result);
    save_settings();
}

void run_failed() {
    const std::string& code = g_snap.error_code;
    const std::string& detail = g_snap.error_detail;
    // The refusal is recognised by the wording of the detail text, so these spellings must follow
    // whatever writes it. The closing bracket keeps "Fehler 5)" from matching a longer number such
    // as 53.
    const bool denied = code == "err.open" && (detail.find("EACCES") != std::string::npos ||
                                               detail.find("errno 13") != std::string::npos ||
                                               detail.find("Fehler 5)") != std::string::npos);
    if (code == "err.space") {
        // The figures from before the run would say there is room: the dialog waits for new ones.
        renew_space(g_run_sel, kNoSpace, detail);
        return;
    }
    if (denied) {
        raise_problem(kNoWrite, g_run_sel.test_dir, detail, g_run_sel.mount_point);
        return;
    }
    std::string text = code.empty() ? "" : i18n::T(code.c_str());
    if (!detail.empty()) text += "\n\n" + detail;
    open_message(i18n::T("phase.failed"), text, code == "err.open" || code == "err.space");
}

void phase_changed() {
    // Recorded first, so that on_frame calls this once per change of phase.
    g_last_phase = g_snap.phase;
    g_dirty = true;
    const int ph = g_snap.phase;
    // Relies on the order of the phase values: those below kDone belong to a run still under way
    // and need only the redraw.
    if (ph < bench::kDone) return;
    g_cancelling = false;
    g_last_end[g_run_sel.test_dir] = std::time(nullptr);
    std::string summary, body;
    // A message goes out only for a run longer than kNotifyAfterMs that ended while the window was
    // out of focus. run_notification has the last word and declines an end that is neither done
    // nor failed.
    if (!g_window_focused && g_run_started_ms != 0 && now_ms() - g_run_started_ms > kNotifyAfterMs &&
        run_notification(g_snap, drive_label(g_run_sel), &summary, &body))
        platform::notify(summary, body);
    // Cleared only after the test above, which still needs the start time.
    g_run_started_ms = 0;
    // Whatever the end, the run has used space (or filled the drive): the figures are renewed.
    if (ph == bench::kDone) {
        // The flag keeps one run from entering the history twice; without settings it stays unset
        // and nothing is stored.
        if (!g_result_saved && S) {
            g_result_saved = true;
            store_result();
        }
        renew_space(g_run_sel);
    } else if (ph == bench::kFailed) {
        // For err.space run_failed asks for the new figures itself, together with the dialog that
        // waits for them.
        if (g_snap.error_code != "err.space") renew_space(g_run_sel);
        run_failed();
    } else {
        renew_space(g_run_sel);
    }
}

// Moves both meters one step towards their targets and returns true while another frame is needed.
// It also widens the scales and looks for the cache drop, setting g_dirty when either changes.
bool update_gauges(double dt, uint64_t now) {
    static const double demo = env_number("VELM_DEMO_MBPS");
    const bool busy = running();
    bool animating = busy;
    const bench::PhaseStats* stats[2] = {&g_snap.write, &g_snap.read};
    const int phases[2] = {bench::kWrite, bench::kRead};
    for (int i = 0; i < 2; ++i) {
        Gauge& g = g_gauge[i];
        const bool runs = g_snap.phase == phases[i];
        double target = runs ? g_snap.mbps_now : 0;
        if (!busy && !std::isnan(demo)) {
            target = demo;
            g.peak_valid = true;
        }
        if (runs) {
            g.peak = std::max(g.peak, g_snap.mbps_now);
            g.peak_valid = true;
        }
        // Once the phase has its final statistics, their peak replaces the one gathered frame by
        // frame, even if it is lower.
        if (stats[i]->ok) {
            g.peak = stats[i]->peak_mbps;
            g.peak_valid = true;
        }
        // The scale grows before the needle reaches its end: with a top of 20000, anything over
        // 19000 moves it to 50000. It never shrinks here.
        if (std::max(g.peak, target) > 0.95 * g.top && g.top < 1000000) {
            g.top = next_top(g.top);
            g_dirty = true;
        }
        // Exponential approach, so the speed does not depend on the frame rate. Rising is quicker
        // than falling: a frame of 0.05 s closes about 16 % of the gap upwards and 10 % downwards.
        const double rate = target > g.shown ? -3.5 : -2.2;
        g.shown += (target - g.shown) * (1 - std::exp(rate * dt));
        // The approach never quite arrives, so the last half unit is cut to a true zero.
        if (g.shown < 0.5 && target == 0) g.shown = 0;
        if (g.shown < g.hold) {
            // The held maximum stands still for 1.5 s, then loses 80 % of itself per second, but
            // never drops below the shown value: 1000 becomes 960 after a frame of 0.05 s.
            if (now - g.hold_at > 1500) g.hold = std::max(g.shown, g.hold - g.hold * 0.8 * dt);
            // The decay never reaches zero by itself; an idle meter must not keep a lit cell.
            if (g.hold < 0.5 && target == 0 && g.hold > g.shown) {
                g.hold = g.shown;
                animating = true;  // one more frame, to show the cell gone
            }
        } else {
            g.hold = g.shown;
            g.hold_at = now;
        }
        // Close enough to stop animating: 0.2 % of the target, so 2 at 1000, and 0.1 from 50
        // downwards. Without this margin the frames would go on long after any visible movement.
        const double eps = target > 50 ? target * 0.002 : 0.1;
        if (std::fabs(g.shown - target) > eps || g.hold - g.shown > eps) animating = true;
    }

    const size_t n = g_snap.write_curve.size();
    // A shorter curve belongs to a new run, so the count starts over.
    if (n < g_cache_checked) g_cache_checked = 0;
    // While writing, the search runs once per 20 new samples. Outside that phase any new sample is
    // enough, so the rest is still looked at: after a check at 40 samples, 47 are skipped during
    // the write but examined once it has ended.
    const bool skip = n < g_cache_checked + 20 && (g_snap.phase == bench::kWrite || n == g_cache_checked);
    if (!skip) {
        g_cache_checked = n;
        const bench::CacheDrop r = bench::detect_cache_drop(g_snap.write_curve);
        // A mark that moved by no more than 0.002 of the phase is left where it is, which spares a
        // redraw and another log line.
        if (!(r.found == g_cache.found && std::fabs(r.at_frac - g_cache.at_frac) <= 0.002f)) {
            g_cache = r;
            g_dirty = true;
            if (r.found) {
                char at_s[64];
                snprintf(at_s, sizeof at_s, "%f", r.at_s);
                logger::info("Cache voll nach " + std::to_string(static_cast<long long>(r.at_bytes / 1e6)) + " MB (" +
                             at_s + " s): " + std::to_string(static_cast<int>(r.before_mbps)) + " -> " +
                             std::to_string(static_cast<int>(r.after_mbps)) + " MB/s");
            }
        }
    }

    const std::vector<bench::Sample>* curves[2] = {&g_snap.write_curve, &g_snap.read_curve};
    for (int i = 0; i < 2; ++i) {
        float hi = 0;
        for (const bench::Sample& s : *curves[i]) hi = std::max(hi, s.mbps);
        // A loop, because one sample may lie several steps up: with a top of 20000, a rate of
        // 300000 leads to 500000 at once.
        while (hi > 0.95 * g_gauge[i].top && g_gauge[i].top < 1000000) {
            g_gauge[i].top = next_top(g_gauge[i].top);
            g_dirty = true;
        }
    }
    return animating;
}

}  // namespace

namespace {

// The curve's rate at even steps of the phase, as far as the curve goes.
std::vector<float> curve_steps(const std::vector<bench::Sample>& curve) {
    std::vector<float> out;
    if (curve.empty()) return out;
    size_t j = 0;
    // Takes the rate at the middle of each step. A curve that ends early gives fewer than
    // kCurvePoints values; nothing is extended past its last sample.
    for (size_t k = 0; k < settings::kCurvePoints; ++k) {
        const float m = (static_cast<float>(k) + 0.5f) / static_cast<float>(settings::kCurvePoints);
        if (m > curve.back().frac) break;
        while (j + 1 < curve.size() && curve[j + 1].frac < m) ++j;
        float r = curve[j].mbps;
        // Two samples at the same position would divide by zero, so the earlier rate stands. The
        // clamp gives steps before the first sample its rate. Between 100 at 0.2 and 300 at 0.4,
        // position 0.25 gives 150.
        if (j + 1 < curve.size() && curve[j + 1].frac > curve[j].frac)
            r += (curve[j + 1].mbps - r) * std::clamp((m - curve[j].frac) / (curve[j + 1].frac - curve[j].frac), 0.0f, 1.0f);
        out.push_back(r);
    }
    return out;
}

}  // namespace

settings::HistoryEntry result_entry(const bench::Snapshot& r, const drives::Drive& d, long long when) {
    settings::HistoryEntry e;
    e.time = when;
    e.drive = drive_label(d);
    // The mount point is added only where the label is not already the mount point.
    if (!d.mount_point.empty() && d.mount_point != e.drive) e.drive += " (" + d.mount_point + ")";
    e.folder = d.test_dir;
    e.size_mib = static_cast<int32_t>(r.file_bytes >> 20);
    e.write_avg = static_cast<float>(r.write.avg_mbps);
    e.read_avg = static_cast<float>(r.read.avg_mbps);
    e.write_max = static_cast<float>(r.write.peak_mbps);
    e.read_max = static_cast<float>(r.read.peak_mbps);
    e.direct_io = r.direct_io;
    e.bad_blocks = static_cast<int64_t>(r.bad_pages);
    // A run with any duration counts as at least one minute, so 20 s gives 1; 0 is left for runs
    // without a measured duration.
    e.duration_min = r.duration_s <= 0 ? 0 : static_cast<int32_t>(std::max(1L, std::lround(r.duration_s / 60)));
    e.duration_s = static_cast<int32_t>(std::lround(r.duration_s));
    e.write_low = static_cast<float>(r.write.low_mbps);
    e.read_low = static_cast<float>(r.read.low_mbps);
    // Searched again on the whole curve, since g_cache may lag behind by a few samples. The three
    // cache fields keep their defaults when nothing is found.
    const bench::CacheDrop drop = bench::detect_cache_drop(r.write_curve);
    e.cache_drop = drop.found;
    if (drop.found) {
        e.cache_at_bytes = drop.at_bytes;
        e.cache_before = static_cast<float>(drop.before_mbps);
        e.cache_after = static_cast<float>(drop.after_mbps);
    }
    e.read_cached = r.read_cached;
    e.kept_bytes = bench::kept_bytes(r);
    // A snapshot without a drive size falls back on the size known for the selected drive.
    e.drive_bytes = r.drive_bytes ? r.drive_bytes : d.total_bytes;
    e.whole_drive = r.fill;
    e.write_curve = curve_steps(r.write_curve);
    e.read_curve = curve_steps(r.read_curve);
    return e;
}

bool run_notification(const bench::Snapshot& r, const std::string& drive, std::string* summary, std::string* body) {
    if (r.phase == bench::kFailed) {
        *summary = i18n::T("phase.failed");
        // Appended rather than joined with operator+: g++ 12 at -O3 sees a false overlap there.
        *body = drive;
        if (!r.error_code.empty()) {
            *body += '\n';
            *body += i18n::T(r.error_code.c_str());
        }
        return true;
    }
    // Any other phase returns false and leaves both strings untouched.
    if (r.phase != bench::kDone) return false;
    *summary = fmt("notify.done", drive);
    *body = i18n::T("gauge.write");
    *body += ' ';
    *body += fmt("unit.mbps_v", speed_num(r.write.avg_mbps));
    *body += " · ";
    *body += i18n::T("gauge.read");
    *body += ' ';
    *body += fmt("unit.mbps_v", speed_num(r.read.avg_mbps));
    *body += '\n';
    *body += r.bad_pages ? verdict_text(r.bad_pages, bench::kept_bytes(r), r.drive_bytes)
                         : std::string(i18n::T("result.verified"));
    return true;
}

bool on_frame() {
    const uint64_t now = now_ms();
    // The cap keeps the meters from jumping after a pause: a gap of 2 s counts as 0.05 s.
    const double dt = std::min((now - g_last_ms) / 1000.0, 0.05);
    g_last_ms = now;

    // A folder made during a run changes the selection only once the run is over.
    const int mk = g_mk_state.load();
    // Negative values and 99 are left alone. At 99 the return value below asks for more frames, so
    // a later result is picked up without any input.
    if (mk >= 0 && mk != 99 && !running()) folder_created();

    if (g_save_at != 0 && now >= g_save_at) {
        g_save_at = 0;
        save_settings();
    }
    settle_history_clear(now);
    tell_save_failure();

    static const double crash_at = env_number("VELM_CRASH_AT");
    if (running() && !std::isnan(crash_at) && crash_at <= g_snap.total_frac) {
        logger::warn("VELM_CRASH_AT: absichtlicher Absturz");
        std::raise(SIGSEGV);
    }

    track_dialog(now);
    collect_folder();
    loc_poll();
    loc_tick();
    poll_history_save();
    poll_card_save();

    // The snapshot is also taken while the last phase seen was an active one. Otherwise a run that
    // stopped between two frames would never show its final phase, and phase_changed would not
    // store or report it.
    if (bench::running() || (g_last_phase >= bench::kPrepare && g_last_phase <= bench::kRead))
        g_snap = bench::snapshot();
    // Before the meters, so that they and the redraw already work from the new phase.
    if (g_snap.phase != g_last_phase) phase_changed();

    bool animating = update_gauges(dt, now);
    return animating || dialog_pending() || g_mk_state.load() == 99;
}

}  // namespace ui
