/*
 * Writes text straight to descriptors 1 and 2, past stdio's buffers; formatted output is built as
 * a whole string first.
 */
#include "con.h"

#include <cstdarg>
#include <cstdio>
#include <unistd.h>

namespace con {

namespace {

void write_all(int fd, const std::string& text) {
    const char* p = text.data();
    size_t left = text.size();
    while (left > 0) {
        ssize_t n = ::write(fd, p, left);
        // On an error the rest of the text is dropped and the caller is not told.
        if (n <= 0) return;
        p += n;
        left -= static_cast<size_t>(n);
    }
}

}  // namespace

void print(const std::string& text) { write_all(1, text); }
void eprint(const std::string& text) { write_all(2, text); }

std::string vformat(const char* fmt, va_list ap) {
    va_list ap2;
    // The measuring pass uses up ap, so the second pass needs its own copy.
    va_copy(ap2, ap);
    int len = vsnprintf(nullptr, 0, fmt, ap);
    std::string out;
    if (len > 0) {
        out.resize(static_cast<size_t>(len));
        // For "abc" len is 3 and the limit 4: the NUL lands on the string's own terminator.
        vsnprintf(out.data(), out.size() + 1, fmt, ap2);
    }
    va_end(ap2);
    return out;
}

void printf(const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    std::string out = vformat(fmt, ap);
    va_end(ap);
    print(out);
}

}  // namespace con
