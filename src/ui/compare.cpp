// A result against the ones before it on the same drive and folder: the change of each rate
// since the previous test there, and whether it is larger than the drive's own run-to-run spread.

#include <cmath>
#include <cstdlib>

#include "settings.h"
#include "ui_private.h"

namespace ui {

namespace {

bool same_place(const settings::HistoryEntry& a, const settings::HistoryEntry& b) {
    return a.drive == b.drive && a.folder == b.folder;
}

float rate_of(const settings::HistoryEntry& e, int phase) { return phase == 0 ? e.write_avg : e.read_avg; }

}  // namespace

Change change_since_last(const std::vector<settings::HistoryEntry>& history, size_t index, int phase) {
    Change c;
    if (index >= history.size()) return c;
    const settings::HistoryEntry& cur = history[index];
    std::vector<float> earlier;  // the rates of the earlier tests there, newest first
    for (size_t i = index + 1; i < history.size(); ++i)
        if (same_place(history[i], cur)) {
            if (earlier.empty()) c.since = history[i].time;
            earlier.push_back(rate_of(history[i], phase));
        }
    if (earlier.empty() || !(earlier[0] > 0) || !(rate_of(cur, phase) > 0)) return c;
    c.known = true;
    c.percent = 100.0 * (rate_of(cur, phase) - earlier[0]) / earlier[0];
    // The largest change between two tests in a row that came before: a change within it is
    // what this drive does anyway.
    if (earlier.size() >= 3) {
        double spread = 0;
        for (size_t i = 0; i + 1 < earlier.size(); ++i)
            if (earlier[i + 1] > 0) spread = std::max(spread, std::fabs(100.0 * (earlier[i] - earlier[i + 1]) / earlier[i + 1]));
        c.notable = std::fabs(c.percent) > spread;
    }
    return c;
}

std::string change_text(const Change& c, bool with_date) {
    if (!c.known) return "";
    const long pct = std::lround(c.percent);
    // U+2212 for the minus, as a typeset number has it; no sign for no change.
    const std::string num = (pct > 0 ? "+" : pct < 0 ? "\xE2\x88\x92" : "") + std::to_string(std::labs(pct)) + " %";
    if (!with_date) return iso(num);
    return fmt("cmp.since", num, date_text(c.since).substr(0, 10));
}

}  // namespace ui
