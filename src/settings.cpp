#include "settings.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <fcntl.h>
#include <limits>
#include <locale.h>
#include <map>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

#include "bench_io.h"
#include "logger.h"
#include "paths.h"
#include "save_crypt.h"

namespace settings {

namespace {

constexpr size_t kMaxNumberBytes = 32;
constexpr size_t kMaxPathBytes = 4096;
constexpr size_t kMaxLanguageBytes = 8;
constexpr size_t kMaxEntryDriveBytes = 512;
constexpr double kMaxEntryField = 1e13;
constexpr long kMaxFileBytes = 1048576;

// The text form always uses a decimal point; the C locale's conversions keep it that way even
// when the program runs under a locale with a decimal comma.
locale_t c_locale() {
    static locale_t loc = newlocale(LC_NUMERIC_MASK, "C", static_cast<locale_t>(nullptr));
    return loc;
}

// 1 to 32 bytes, at least one character consumed, finite; trailing characters are ignored.
bool parse_number(const std::string& v, double* out) {
    if (v.empty() || v.size() > kMaxNumberBytes) return false;
    char* end = nullptr;
    double d = strtod_l(v.c_str(), &end, c_locale());
    if (end == v.c_str() || !std::isfinite(d)) return false;
    *out = d;
    return true;
}

bool has_control_byte(const std::string& v) {
    for (unsigned char c : v)
        if (c < 0x20 || c == 0x7F) return true;
    return false;
}

using Pairs = std::map<std::string, std::string>;

const std::string* find(const Pairs& kv, const std::string& key) {
    auto it = kv.find(key);
    return it == kv.end() ? nullptr : &it->second;
}

std::string value_or_empty(const Pairs& kv, const std::string& key) {
    const std::string* v = find(kv, key);
    return v ? *v : std::string();
}

// The number rule of the record's own fields: converted to single precision, range-checked,
// truncated toward zero; anything unusable leaves the field as it was.
void read_int(const Pairs& kv, const char* key, int32_t lo, int32_t hi, int32_t* field) {
    const std::string* v = find(kv, key);
    double d = 0;
    if (!v || !parse_number(*v, &d)) return;
    // A double beyond float's range has no single-precision value to compare.
    if (std::fabs(d) > std::numeric_limits<float>::max()) return;
    float f = static_cast<float>(d);
    if (f < static_cast<float>(lo) || f > static_cast<float>(hi)) return;
    *field = static_cast<int32_t>(f);
}

int32_t read_scale_max(const std::string& v) {
    double d = 0;
    int32_t n = 20000;
    if (parse_number(v, &d) && d >= 0 && d <= 1000000) n = static_cast<int32_t>(d);
    for (int allowed : kScaleMax)
        if (n == allowed) return n;
    return 20000;
}

// Appended rather than built with "h" + ...: g++ 12 at -O3 sees a false overlap in that
// operator+ (-Wrestrict).
std::string entry_key(size_t n) {
    std::string key = "h";
    key += std::to_string(n);
    return key;
}

// Up to `max` comma-separated numbers from 0 to `limit`; false (and nothing) for anything else.
bool read_numbers(const std::string& line, size_t max, double limit, std::vector<double>* out) {
    out->clear();
    if (line.empty()) return true;
    size_t start = 0;
    for (;;) {
        size_t comma = line.find(',', start);
        double d = 0;
        if (out->size() == max ||
            !parse_number(line.substr(start, comma == std::string::npos ? std::string::npos : comma - start), &d) ||
            d < 0 || d > limit) {
            out->clear();
            return false;
        }
        out->push_back(d);
        if (comma == std::string::npos) return true;
        start = comma + 1;
    }
}

// What later versions keep of an entry: "<key>_more" (write low, read low, cache drop 0/1, its
// place in bytes, the rates before and after, read from a cache 0/1) and the two curves
// "<key>_wcurve", "<key>_rcurve". A damaged value leaves its part at the defaults.
void read_entry_more(const Pairs& kv, const std::string& key, HistoryEntry* e) {
    std::vector<double> f;
    if (read_numbers(value_or_empty(kv, key + "_more"), 7, kMaxEntryField, &f) && f.size() == 7) {
        e->write_low = static_cast<float>(std::fmin(f[0], 1000000));
        e->read_low = static_cast<float>(std::fmin(f[1], 1000000));
        e->cache_drop = f[2] > 0.5;
        e->cache_at_bytes = f[3];
        e->cache_before = static_cast<float>(std::fmin(f[4], 1000000));
        e->cache_after = static_cast<float>(std::fmin(f[5], 1000000));
        e->read_cached = f[6] > 0.5;
    }
    for (auto [suffix, curve] : {std::pair{"_wcurve", &e->write_curve}, std::pair{"_rcurve", &e->read_curve}})
        if (read_numbers(value_or_empty(kv, key + suffix), kCurvePoints, 1000000, &f))
            curve->assign(f.begin(), f.end());
    // "<key>_check": the capacity a wrapping drive really keeps, the size it reported (bytes),
    // whether the test filled the drive (0/1).
    // Drives outgrow the entry's field limit; bytes stay exact in a double up to 2^53.
    if (read_numbers(value_or_empty(kv, key + "_check"), 3, 9007199254740992.0, &f) && f.size() == 3) {
        e->kept_bytes = static_cast<uint64_t>(f[0]);
        e->drive_bytes = static_cast<uint64_t>(f[1]);
        e->whole_drive = f[2] > 0.5;
    }
}

// Ten numbers; earlier versions wrote eight (no durations) or nine (minutes only). The fields
// stay in double precision: a time of day in seconds does not fit a float's 24 bits.
bool read_entry(const Pairs& kv, size_t n, HistoryEntry* e) {
    std::string key = entry_key(n);
    std::string line = value_or_empty(kv, key);
    double f[10] = {};
    size_t count = 0;
    size_t start = 0;
    for (;;) {
        size_t comma = line.find(',', start);
        std::string field = line.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        if (count == 10) return false;
        double d = 0;
        if (!parse_number(field, &d) || d < 0 || d > kMaxEntryField) return false;
        f[count++] = d;
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    if (count < 8) return false;

    e->time = static_cast<int64_t>(f[0]);
    e->size_mib = f[1] > 1000000 ? 1000000 : static_cast<int32_t>(f[1]);
    e->write_avg = static_cast<float>(std::fmin(f[2], 1000000));
    e->read_avg = static_cast<float>(std::fmin(f[3], 1000000));
    e->write_max = static_cast<float>(std::fmin(f[4], 1000000));
    e->read_max = static_cast<float>(std::fmin(f[5], 1000000));
    e->direct_io = f[6] > 0.5;
    e->bad_blocks = static_cast<int64_t>(f[7]);
    e->duration_min = count < 9 ? 0 : (f[8] > 1000 ? 1000 : static_cast<int32_t>(f[8]));
    e->duration_s = count < 10 ? 60 * e->duration_min
                               : (f[9] > 100000 ? 100000 : static_cast<int32_t>(f[9]));
    e->drive = plain_or(value_or_empty(kv, key + "_drive"), kMaxEntryDriveBytes, std::string());
    e->folder = path_or_empty(value_or_empty(kv, key + "_dir"));
    read_entry_more(kv, key, e);
    return true;
}

// A value is written raw. One holding a line feed would be read back cut short — as another,
// valid-looking folder — with the rest taken as a line of its own, and any other control byte
// would be rejected on reading anyway; so such a value is written as empty.
void put(std::string* out, const char* key, const std::string& value) {
    *out += key;
    *out += '=';
    if (!has_control_byte(value)) *out += value;
    *out += '\n';
}

void put(std::string* out, const char* key, long long value) {
    put(out, key, std::to_string(value));
}

// %g with 6 significant digits, always with a decimal point.
void put_float(std::string* out, float value) {
    char buf[32];
    auto r = std::to_chars(buf, buf + sizeof buf, static_cast<double>(value), std::chars_format::general, 6);
    out->append(buf, r.ptr);
}

bool write_all(int fd, const std::string& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t w = write(fd, bytes.data() + done, bytes.size() - done);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return false;
        done += static_cast<size_t>(w);
    }
    return true;
}

// Creates the temporary file afresh and puts the sealed bytes on the device. A leftover, or a
// link planted in its place, is removed first; O_EXCL and O_NOFOLLOW refuse whatever appears
// there in between, so no other file is ever written or changed through that name.
bool write_temp(const std::string& tmp, const std::string& sealed) {
    unlink(tmp.c_str());
    int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    // The umask may have taken bits from the mode given to open.
    bool ok = fchmod(fd, 0600) == 0;
    ok = ok && write_all(fd, sealed);
    bool synced = fsync(fd) == 0;
    bool closed = close(fd) == 0;
    return ok && synced && closed;
}

// The bytes of a settings file: 0, else read_sealed's 1 (nothing there) or 2 (damaged).
int read_bytes(int fd, std::string* bytes) {
    struct stat st{};
    if (fstat(fd, &st) != 0) return 2;
    // Only a regular file holds settings. A FIFO, device or socket in its place holds none and
    // is never read, which could block; a folder there is damage that load moves out of the way.
    if (S_ISDIR(st.st_mode)) return 2;
    if (!S_ISREG(st.st_mode) || st.st_size <= 0) return 1;
    if (st.st_size > kMaxFileBytes) return 2;
    bytes->assign(static_cast<size_t>(st.st_size), '\0');
    size_t done = 0;
    while (done < bytes->size()) {
        ssize_t r = read(fd, bytes->data() + done, bytes->size() - done);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) break;
        done += static_cast<size_t>(r);
    }
    return done == bytes->size() ? 0 : 2;
}

// read_sealed without loading: the unsealed text goes into *text when given.
int unseal(const std::string& path, std::string* text) {
    // O_NONBLOCK: a FIFO in the file's place must not hang a load or a save.
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return 1;
    std::string bytes;
    int r = read_bytes(fd, &bytes);
    close(fd);
    if (r != 0) return r;
    return savecrypt::decrypt(bytes, text) == 0 ? 0 : 2;
}

}  // namespace

std::string plain_or(const std::string& value, size_t max_len, const std::string& fallback) {
    if (value.size() > max_len || has_control_byte(value)) return fallback;
    return value;
}

std::string path_or_empty(const std::string& value) { return plain_or(value, kMaxPathBytes, std::string()); }

void add_history(Settings* s, const HistoryEntry& e) {
    s->history.insert(s->history.begin(), e);
    if (s->history.size() > kMaxHistory) s->history.resize(kMaxHistory);
}

std::string serialize(const Settings& s) {
    std::string out;
    put(&out, "language", s.language);
    put(&out, "theme", s.theme);
    put(&out, "win_x", s.win_x);
    put(&out, "win_y", s.win_y);
    put(&out, "win_w", s.win_w);
    put(&out, "win_h", s.win_h);
    put(&out, "win_max", s.win_max ? 1 : 0);
    put(&out, "drive", s.drive);
    put(&out, "custom_dir", s.custom_dir);
    put(&out, "size_mult", s.size_mult);
    put(&out, "test_mode", s.test_mode);
    put(&out, "dur_sel", s.dur_sel);
    put(&out, "scale_max", s.scale_max);
    // A count above the limit would make the reader drop the whole history, so never write one.
    size_t count = std::min(s.history.size(), kMaxHistory);
    put(&out, "history", static_cast<long long>(count));
    for (size_t n = 0; n < count; ++n) {
        const HistoryEntry& e = s.history[n];
        std::string key = entry_key(n);
        out += key + "=" + std::to_string(e.time) + "," + std::to_string(e.size_mib) + ",";
        for (float rate : {e.write_avg, e.read_avg, e.write_max, e.read_max}) {
            put_float(&out, rate);
            out += ',';
        }
        out += std::string(e.direct_io ? "1" : "0") + "," + std::to_string(e.bad_blocks) + "," +
               std::to_string(e.duration_min) + "," + std::to_string(e.duration_s) + "\n";
        put(&out, (key + "_drive").c_str(), e.drive);
        put(&out, (key + "_dir").c_str(), e.folder);
        out += key + "_more=";
        for (float v : {e.write_low, e.read_low}) {
            put_float(&out, v);
            out += ',';
        }
        out += std::string(e.cache_drop ? "1" : "0") + "," + std::to_string(static_cast<long long>(e.cache_at_bytes)) + ",";
        for (float v : {e.cache_before, e.cache_after}) {
            put_float(&out, v);
            out += ',';
        }
        out += std::string(e.read_cached ? "1" : "0") + "\n";
        for (auto [suffix, curve] : {std::pair{"_wcurve", &e.write_curve}, std::pair{"_rcurve", &e.read_curve}}) {
            if (curve->empty()) continue;
            out += key + suffix + "=";
            for (size_t i = 0; i < curve->size() && i < kCurvePoints; ++i) {
                if (i) out += ',';
                put_float(&out, (*curve)[i]);
            }
            out += '\n';
        }
        if (e.kept_bytes != 0 || e.drive_bytes != 0 || e.whole_drive)
            out += key + "_check=" + std::to_string(e.kept_bytes) + "," + std::to_string(e.drive_bytes) + "," +
                   (e.whole_drive ? "1" : "0") + "\n";
    }
    return out;
}

void deserialize(const std::string& text, Settings* s) {
    Pairs kv;
    size_t start = 0;
    while (start < text.size()) {
        size_t nl = text.find('\n', start);
        size_t end = nl == std::string::npos ? text.size() : nl;
        // Only within the line: a search to the text's end would make many short lines quadratic.
        auto eq_it = std::find(text.begin() + static_cast<long>(start), text.begin() + static_cast<long>(end), '=');
        size_t eq = static_cast<size_t>(eq_it - text.begin());
        if (eq < end) kv[text.substr(start, eq - start)] = text.substr(eq + 1, end - eq - 1);
        start = end + 1;
    }

    // A missing key counts as empty: the language choice reads an empty code as "auto".
    s->language = plain_or(value_or_empty(kv, "language"), kMaxLanguageBytes, s->language);
    if (const std::string* v = find(kv, "theme"); v && (*v == "light" || *v == "dark")) s->theme = *v;
    read_int(kv, "win_x", -100000, 100000, &s->win_x);
    read_int(kv, "win_y", -100000, 100000, &s->win_y);
    read_int(kv, "win_w", -100000, 100000, &s->win_w);
    read_int(kv, "win_h", -100000, 100000, &s->win_h);
    if (const std::string* v = find(kv, "win_max")) {
        if (*v == "1") s->win_max = true;
        if (*v == "0") s->win_max = false;
    }
    s->drive = path_or_empty(value_or_empty(kv, "drive"));
    s->custom_dir = path_or_empty(value_or_empty(kv, "custom_dir"));
    read_int(kv, "size_mult", 1, kFillStep, &s->size_mult);
    read_int(kv, "test_mode", 0, 1, &s->test_mode);

    const std::string* sel = find(kv, "dur_sel");
    const std::string* mult = find(kv, "dur_mult");
    if (sel && !sel->empty()) {
        read_int(kv, "dur_sel", 1, 20, &s->dur_sel);
    } else if (mult && !mult->empty()) {
        // Earlier versions stored whole minutes; m minutes are the table entry of 60·m seconds.
        double m = 0;
        s->dur_sel = parse_number(*mult, &m) && m >= 1 && m <= 16 ? static_cast<int32_t>(m) + 4 : 5;
    }

    if (const std::string* v = find(kv, "scale_max"); v && !v->empty()) s->scale_max = read_scale_max(*v);

    if (const std::string* v = find(kv, "history"); v && !v->empty()) {
        double d = 0;
        size_t count = parse_number(*v, &d) && d >= 0 && d <= static_cast<double>(kMaxHistory)
                           ? static_cast<size_t>(d)
                           : 0;
        for (size_t n = 0; n < count; ++n) {
            HistoryEntry e;
            if (read_entry(kv, n, &e)) s->history.push_back(std::move(e));
        }
    }
}

std::string file_path() { return paths::config_dir() + "/settings.dat"; }

int read_sealed(const std::string& path, Settings* s) {
    std::string text;
    int r = unseal(path, &text);
    if (r != 0) return r;
    *s = Settings{};
    deserialize(text, s);
    return 0;
}

bool save(const Settings& s) {
    std::string sealed = savecrypt::encrypt(serialize(s));
    std::string dir = paths::config_dir();
    std::string dat = dir + "/settings.dat";
    std::string tmp = dat + ".tmp";
    if (!write_temp(tmp, sealed)) {
        logger::error("Einstellungen nicht schreibbar: " + tmp);
        unlink(tmp.c_str());
        return false;
    }
    // Only a file that loads correctly becomes the backup: an empty, damaged or foreign thing
    // in its place must not push a good backup out; the new file simply replaces it. Between
    // the two renames the complete previous file exists as the backup, which load falls back to.
    if (unseal(dat, nullptr) == 0) rename(dat.c_str(), (dat + ".bak").c_str());
    if (rename(tmp.c_str(), dat.c_str()) != 0) {
        logger::error("Einstellungen nicht ersetzbar");
        return false;
    }
    // The renames are durable only once the folder itself is on the device.
    int dfd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
        fsync(dfd);
        close(dfd);
    }
    return true;
}

Settings load() {
    Settings s;
    std::string dat = file_path();
    int r = read_sealed(dat, &s);
    if (r == 0) return s;
    if (r == 2) {
        std::string aside = dat + ".manipuliert";
        if (rename(dat.c_str(), aside.c_str()) == 0) {
            logger::warn("Einstellungen beschaedigt \u2014 beiseitegelegt als " + aside);
        } else {
            int e = errno;
            // The damaged file stays in place; save never makes it the backup.
            logger::error("Einstellungen beschaedigt \u2014 nicht beiseitegelegt als " + aside + ": " +
                          bench_io::errtext("rename", e));
        }
    }
    Settings b;
    if (read_sealed(dat + ".bak", &b) == 0) {
        logger::warn("Einstellungen aus der Sicherung geladen");
        return b;
    }
    return Settings{};
}

}  // namespace settings
