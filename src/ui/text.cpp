#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <iterator>
#include <vector>

#include "i18n.h"
#include "ui.h"
#include "ui_private.h"

namespace ui {

std::string iso(const std::string& text) {
    if (!i18n::rtl()) return text;
    return "\u2068" + text + "\u2069";
}

std::string ltr(const std::string& text) {
    if (!i18n::rtl()) return text;
    return "\u2066" + text + "\u2069";
}

std::string fmt(const char* key, const std::string& a1, const std::string& a2, const std::string& a3) {
    const std::string text = i18n::T(key);
    const std::string* args[3] = {&a1, &a2, &a3};
    // Where the first of each placeholder sits in the catalogue text. The values are put in
    // afterwards in one pass, so a value that itself holds "{2}" (a folder name may) is never
    // mistaken for a placeholder.
    struct Slot {
        size_t at;
        int n;
    };
    std::vector<Slot> slots;
    for (int n = 0; n < 3; ++n) {
        const char ph[4] = {'{', static_cast<char>('1' + n), '}', 0};
        size_t at = text.find(ph);
        if (at != std::string::npos) slots.push_back({at, n});
    }
    std::sort(slots.begin(), slots.end(), [](const Slot& a, const Slot& b) { return a.at < b.at; });
    std::string out;
    size_t from = 0;
    for (const Slot& s : slots) {
        out.append(text, from, s.at - from);
        out += iso(*args[s.n]);
        from = s.at + 3;
    }
    out.append(text, from, std::string::npos);
    return out;
}

char decimal_sep() {
    static constexpr const char* kComma[] = {
        "de", "fr", "es", "it", "pt", "nl", "ru", "uk", "pl", "cs", "sk", "sl", "hr", "sr",
        "bg", "ro", "tr", "da", "nb", "sv", "fi", "lt", "lv", "hu", "el", "ca", "id", "vi",
    };
    static_assert(std::size(kComma) == 28);
    const std::string lang = i18n::effective_language();
    for (const char* code : kComma)
        if (lang == code) return ',';
    return '.';
}

std::string num(double x, int decimals) {
    decimals = std::clamp(decimals, 0, 20);
    // Sized from the value: "%.*f" of a large double runs to hundreds of digits.
    int n = snprintf(nullptr, 0, "%.*f", decimals, x);
    std::string s(n > 0 ? static_cast<size_t>(n) : 0, '\0');
    snprintf(s.data(), s.size() + 1, "%.*f", decimals, x);
    if (decimal_sep() == ',') std::replace(s.begin(), s.end(), '.', ',');
    return s;
}

std::string speed_num(double mbps) {
    // The number of decimals follows the value before rounding: 99.96 shows as 100.0.
    return num(mbps, mbps >= 100 ? 0 : mbps >= 10 ? 1 : 2);
}

std::string scale_label(double mbps) {
    if (mbps < 10000) return num(mbps, 0);
    double v = mbps / 1000;
    return num(v, std::fabs(v - std::round(v)) <= 0.01 ? 0 : 1) + "k";
}

std::string bytes_text(double bytes) {
    double g = bytes / 1e9;
    if (g >= 1000) return fmt("unit.tb", num(g / 1000, 2));
    if (g >= 10) return fmt("unit.gb", num(g, 0));
    if (g >= 1) return fmt("unit.gb", num(g, 1));
    return fmt("unit.mb", num(bytes / 1e6, 0));
}

std::string test_size_text(long long mib) {
    if (mib > 0 && mib % 1024 == 0) return fmt("unit.gib", std::to_string(mib / 1024));
    return fmt("unit.mib", std::to_string(mib));
}

std::string secs_text(long long seconds) {
    if (seconds > 59) return fmt("unit.min", std::to_string(seconds / 60));
    return fmt("unit.s", std::to_string(seconds));
}

std::string mult_text(int choice) {
    if (S && S->test_mode == 1) {
        int i = std::clamp(choice, 1, static_cast<int>(std::size(settings::kDurations))) - 1;
        return secs_text(settings::kDurations[i]);
    }
    if (choice == settings::kFillStep) return i18n::T("size.fill");
    return test_size_text(static_cast<long long>(choice) * 1024);
}

std::string clock_text(double seconds) {
    // Negative or not-a-number times (a clock that went backwards) show as 0:00 rather than
    // as "0:-5"; the upper bound keeps the conversion to an integer defined.
    long s = (seconds >= 0 && seconds < 1e12) ? static_cast<long>(seconds) : (seconds >= 1e12 ? 999999999999L : 0);
    char buf[48];
    if (s < 3600)
        snprintf(buf, sizeof buf, "%ld:%02ld", s / 60, s % 60);
    else
        snprintf(buf, sizeof buf, "%ld:%02ld:%02ld", s / 3600, s / 60 % 60, s % 60);
    return buf;
}

std::string date_text(long long unix_time) {
    time_t t = static_cast<time_t>(unix_time);
    struct tm lt {};
    if (!localtime_r(&t, &lt)) return "";
    char buf[64];
    strftime(buf, sizeof buf, "%Y-%m-%d %H:%M", &lt);
    return buf;
}

}  // namespace ui
