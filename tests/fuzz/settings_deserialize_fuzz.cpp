// libFuzzer target for the settings text reader. Whatever the text, the record that comes out
// must be valid: every string passes the reader's own character and length rules, every number
// lies in its field's range, and writing the record and reading it back is a fixed point.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "settings.h"

namespace {

void fail(const char* what, const std::string& text) {
    fprintf(stderr, "invariant broken: %s\ninput (%zu bytes) follows\n", what, text.size());
    fwrite(text.data(), 1, text.size(), stderr);
    fputc('\n', stderr);
    abort();
}

// The reader's string rules, restated here so that a fault in them cannot hide itself.
bool plain(const std::string& v, size_t max_len) {
    if (v.size() > max_len) return false;
    for (unsigned char c : v)
        if (c < 0x20 || c == 0x7F) return false;
    return true;
}

bool rate_ok(float r) { return std::isfinite(r) && r >= 0 && r <= 1000000; }

void check(const Settings& s, const std::string& text) {
    if (!plain(s.language, 8)) fail("language", text);
    if (s.theme != "light" && s.theme != "dark") fail("theme", text);
    for (int32_t w : {s.win_x, s.win_y, s.win_w, s.win_h})
        if (w < -100000 || w > 100000) fail("window geometry", text);
    if (!plain(s.drive, 4096)) fail("drive", text);
    if (!plain(s.custom_dir, 4096)) fail("custom_dir", text);
    if (s.size_mult < 1 || s.size_mult > 17) fail("size_mult", text);  // 17: fill the drive
    if (s.test_mode < 0 || s.test_mode > 1) fail("test_mode", text);
    if (s.dur_sel < 1 || s.dur_sel > 20) fail("dur_sel", text);
    bool scale_ok = false;
    for (int v : settings::kScaleMax) scale_ok = scale_ok || s.scale_max == v;
    if (!scale_ok) fail("scale_max", text);
    if (s.history.size() > settings::kMaxHistory) fail("history count", text);
    for (const HistoryEntry& e : s.history) {
        if (e.time < 0 || e.time > 10000000000000) fail("entry time", text);
        if (!plain(e.drive, 512)) fail("entry drive", text);
        if (!plain(e.folder, 4096)) fail("entry folder", text);
        if (e.size_mib < 0 || e.size_mib > 1000000) fail("entry size", text);
        for (float r : {e.write_avg, e.read_avg, e.write_max, e.read_max})
            if (!rate_ok(r)) fail("entry rate", text);
        if (e.bad_blocks < 0 || e.bad_blocks > 10000000000000) fail("entry bad blocks", text);
        if (e.duration_min < 0 || e.duration_min > 1000) fail("entry minutes", text);
        if (e.duration_s < 0 || e.duration_s > 100000) fail("entry seconds", text);
        for (float r : {e.write_low, e.read_low, e.cache_before, e.cache_after})
            if (!rate_ok(r)) fail("entry addition rate", text);
        if (!std::isfinite(e.cache_at_bytes) || e.cache_at_bytes < 0 || e.cache_at_bytes > 1e13) fail("entry cache place", text);
        for (const std::vector<float>* c : {&e.write_curve, &e.read_curve}) {
            if (c->size() > settings::kCurvePoints) fail("entry curve length", text);
            for (float r : *c)
                if (!rate_ok(r)) fail("entry curve rate", text);
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string text(reinterpret_cast<const char*>(data), size);
    Settings s;
    settings::deserialize(text, &s);
    check(s, text);

    // A record that was read once must come back unchanged from its own text.
    std::string once = settings::serialize(s);
    Settings again;
    settings::deserialize(once, &again);
    check(again, once);
    if (settings::serialize(again) != once) fail("text form is not a fixed point", text);
    return 0;
}
