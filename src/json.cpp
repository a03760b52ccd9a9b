/*
 * Builds JSON text for a benchmark result, an error and a drive list by appending to strings, with
 * no document tree in between. Small helpers return fragments such as a drive or a phase object,
 * and the outer builders join them, write the commas themselves and end the object with a newline.
 * Strings from outside pass through quote(), which repairs broken UTF-8, and doubles through
 * number(), which turns non-finite values into null. Integer counts use std::to_string, so 64-bit
 * values keep every digit. The code holds no state between calls.
 */
#include "json.h"

#include <cmath>
#include <cstdint>
#include <cstdio>

namespace json {

namespace {

// Length of the UTF-8 sequence at p (at most `left` bytes), 0 when it is not one: overlong
// forms, surrogates and values above U+10FFFF count as broken.
size_t utf8_length(const unsigned char* p, size_t left) {
    unsigned char c = p[0];
    // The top bits of the lead byte give the length: 0xC3 >> 5 is 0x6, so 2 bytes. A stray
    // continuation byte such as 0x82 matches no pattern and gives 0.
    size_t n = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
    // Comparing with left before the loop keeps p[i] inside the string when a sequence is cut off
    // at its end.
    if (n == 0 || n > left) return 0;
    uint32_t cp = n == 1 ? c : n == 2 ? (c & 0x1Fu) : n == 3 ? (c & 0x0Fu) : (c & 0x07u);
    for (size_t i = 1; i < n; ++i) {
        if ((p[i] & 0xC0) != 0x80) return 0;
        // Each continuation byte adds six bits: E2 82 AC goes 0x2, 0x82, 0x20AC.
        cp = (cp << 6) | (p[i] & 0x3Fu);
    }
    // Smallest code point that needs n bytes, indexed by n. C0 AF decodes to 0x2F, below 0x80, and
    // is rejected as overlong.
    static const uint32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < kMin[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
    return n;
}

// The speed curve as rows of [t, mbps, bytes].
std::string curve(const std::vector<bench::Sample>& samples) {
    std::string out = "[";
    for (size_t i = 0; i < samples.size(); ++i) {
        const bench::Sample& s = samples[i];
        // The comma goes before every row but the first, so an empty curve gives [].
        if (i) out += ',';
        out += '[' + number(s.t) + ',' + number(s.mbps) + ',' + number(s.bytes) + ']';
    }
    return out + ']';
}

std::string phase(const bench::PhaseStats& p, uint64_t bytes) {
    return "{\"ok\":" + std::string(p.ok ? "true" : "false") + ",\"avg_mbps\":" + number(p.avg_mbps) +
           ",\"peak_mbps\":" + number(p.peak_mbps) + ",\"low_mbps\":" + number(p.low_mbps) +
           ",\"seconds\":" + number(p.seconds) + ",\"bytes\":" + std::to_string(bytes) + '}';
}

const char* kind_name(drives::Kind k) {
    // Indexed by drives::Kind; the names are the kinds' own, in lower case.
    static constexpr const char* kKinds[] = {"nvme", "ssd", "hdd", "usb", "card", "network", "ram", "other"};
    // Stops the build when a kind is added without a name. It checks the count, not the order, so
    // reordering the enum means reordering the names too.
    static_assert(sizeof(kKinds) / sizeof(kKinds[0]) == static_cast<size_t>(drives::Kind::other) + 1);
    size_t i = static_cast<size_t>(k);
    return i < sizeof(kKinds) / sizeof(kKinds[0]) ? kKinds[i] : "other";
}

// An empty test_dir becomes null instead of an empty string, so a reader can tell that there is no
// folder to test in.
std::string drive(const drives::Drive& d) {
    return "{\"mount_point\":" + quote(d.mount_point) + ",\"device\":" + quote(d.device) +
           ",\"fs_type\":" + quote(d.fs_type) + ",\"label\":" + quote(d.label) + ",\"model\":" + quote(d.model) + ",\"kind\":" +
           quote(kind_name(d.kind)) + ",\"total_bytes\":" + std::to_string(d.total_bytes) +
           ",\"free_bytes\":" + std::to_string(d.free_bytes) + ",\"is_home\":" + (d.is_home ? "true" : "false") +
           ",\"test_dir\":" + (d.test_dir.empty() ? std::string("null") : quote(d.test_dir)) + '}';
}

std::string program_object(const Program& p) {
    return "{\"name\":" + quote(p.name) + ",\"version\":" + quote(p.version) + ",\"build\":" + quote(p.build) + '}';
}

// Meant for a run that has ended: a phase still in progress would also read "failed".
const char* status_name(int32_t phase) {
    switch (phase) {
    case bench::kDone:      return "done";
    case bench::kCancelled: return "cancelled";
    default:                return "failed";
    }
}

}  // namespace

std::string quote(const std::string& text) {
    std::string out = "\"";
    const unsigned char* p = reinterpret_cast<const unsigned char*>(text.data());
    size_t left = text.size();
    while (left > 0) {
        size_t n = utf8_length(p, left);
        if (n == 0) {
            // Only one byte is skipped, so valid text right after a broken byte survives. A
            // three-byte sequence cut to E2 82 gives two replacement characters.
            out += "\\ufffd";
            ++p;
            --left;
            continue;
        }
        unsigned char c = p[0];
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\t') {
            out += "\\t";
        } else if (c < 0x20 || c == 0x7F) {
            char buf[8];
            snprintf(buf, sizeof buf, "\\u%04x", c);
            out += buf;
        } else {
            out.append(reinterpret_cast<const char*>(p), n);
        }
        p += n;
        left -= n;
    }
    return out + '"';
}

std::string number(double v) {
    // JSON has no notation for NaN or infinity.
    if (!std::isfinite(v)) return "null";
    // Whole numbers (byte counts, sizes) exactly; the rest with the precision the measurement has.
    char buf[40];
    // Below 2^53 a double holds every whole number exactly: 1073741824 keeps all its digits, where
    // %.6g would give 1.07374e+09. The %.6g branch takes its decimal point from LC_NUMERIC, which
    // must stay "C" for valid JSON; main.cpp sets only LC_CTYPE.
    if (std::fabs(v) < 9007199254740992.0 && v == std::floor(v))
        snprintf(buf, sizeof buf, "%.0f", v);
    else
        snprintf(buf, sizeof buf, "%.6g", v);
    return buf;
}

// A null d gives "drive":null, while a null card leaves the png key out altogether, as curves ==
// false does with both curves.
std::string bench_result(const Program& program, const bench::Options& o, const bench::Snapshot& r,
                         const drives::Drive* d, bool curves, int exit_status, const Card* card) {
    // Computed from the full write curve here, so the drop is reported even when the curves
    // themselves are left out.
    bench::CacheDrop drop = bench::detect_cache_drop(r.write_curve);
    std::string out = "{\"program\":" + program_object(program);
    out += ",\"status\":" + quote(status_name(r.phase));
    out += ",\"exit_status\":" + std::to_string(exit_status);
    out += ",\"parameters\":{\"folder\":" + quote(o.folder) + ",\"size_bytes\":" + std::to_string(o.size_bytes) +
           ",\"threads\":" + std::to_string(o.threads) + ",\"block_bytes\":" + std::to_string(o.block_bytes) +
           ",\"duration_s\":" + number(o.duration_s) + '}';
    out += ",\"folder\":" + quote(o.folder);
    out += ",\"drive\":" + (d ? drive(*d) : std::string("null"));
    out += ",\"error\":";
    if (r.phase == bench::kDone)
        out += "null";
    else
        out += "{\"code\":" + quote(r.error_code) + ",\"detail\":" + quote(r.error_detail) + '}';
    out += ",\"file_bytes\":" + std::to_string(r.file_bytes);
    out += ",\"write\":" + phase(r.write, r.written_bytes);
    out += ",\"read\":" + phase(r.read, r.read_bytes);
    out += ",\"cache_drop\":{\"found\":" + std::string(drop.found ? "true" : "false");
    // Without a drop the object holds just "found":false, so readers must test found before using
    // the other keys.
    if (drop.found)
        out += ",\"at_bytes\":" + number(drop.at_bytes) + ",\"at_s\":" + number(drop.at_s) + ",\"at_frac\":" +
               number(drop.at_frac) + ",\"before_mbps\":" + number(drop.before_mbps) + ",\"after_mbps\":" +
               number(drop.after_mbps);
    out += '}';
    out += ",\"cache_bypassed\":" + std::string(r.direct_io ? "true" : "false");
    out += ",\"write_buffered\":" + std::string(r.write_buffered ? "true" : "false");
    out += ",\"read_cached\":" + std::string(r.read_cached ? "true" : "false");
    out += ",\"verified\":" + std::string(r.verified ? "true" : "false");
    out += ",\"bad_pages\":" + std::to_string(r.bad_pages);
    // What the wrong pages mean: "loses_data", or "short_capacity" when the drive wraps around and
    // keeps only kept_bytes of the reported_bytes its file system claims; null before a finished run.
    const uint64_t kept = bench::kept_bytes(r);
    out += ",\"verdict\":";
    // The order of the tests matters: a nonzero kept wins over bad_pages, and "verified" needs
    // both to be zero.
    if (r.phase != bench::kDone)
        out += "null";
    else
        out += quote(kept ? "short_capacity" : r.bad_pages ? "loses_data" : "verified");
    out += ",\"capacity\":{\"reported_bytes\":" + std::to_string(r.drive_bytes) +
           ",\"kept_bytes\":" + (kept ? std::to_string(kept) : std::string("null")) + '}';
    // A fill run that was cancelled or failed reports false, since it did not get through the
    // drive.
    out += ",\"whole_drive\":" + std::string(r.fill && r.phase == bench::kDone ? "true" : "false");
    if (card) out += ",\"png\":{\"file\":" + quote(card->file) + ",\"written\":" + (card->written ? "true" : "false") + '}';
    if (curves) out += ",\"write_curve\":" + curve(r.write_curve) + ",\"read_curve\":" + curve(r.read_curve);
    return out + "}\n";
}

// The status "error" is none of the values status_name() gives, so a refused command differs from
// a run that failed.
std::string error(const Program& program, const std::string& code, const std::string& detail, int exit_status) {
    return "{\"program\":" + program_object(program) + ",\"status\":\"error\",\"exit_status\":" +
           std::to_string(exit_status) + ",\"error\":{\"code\":" + quote(code) + ",\"detail\":" + quote(detail) +
           "}}\n";
}

std::string drive_list(const Program& program, const std::vector<drives::Drive>& list) {
    std::string out = "{\"program\":" + program_object(program) + ",\"drives\":[";
    for (size_t i = 0; i < list.size(); ++i) {
        if (i) out += ',';
        out += drive(list[i]);
    }
    return out + "]}\n";
}

}  // namespace json
