/*
 * Sends text unbuffered to descriptor 1, looping over partial writes; formatted text is built
 * whole first.
 */
#include "con.h"

#include <cstdarg>
#include <cstdio>
#include <unistd.h>

namespace con {

void print(const std::string& text) {
    const char* p = text.data();
    size_t left = text.size();
    while (left > 0) {
        ssize_t n = ::write(1, p, left);
        if (n <= 0) return;
        p += n;
        left -= static_cast<size_t>(n);
    }
}

void printf(const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    va_list ap2;
    // Measuring consumes ap, so the formatting pass needs its own copy.
    va_copy(ap2, ap);
    int len = vsnprintf(nullptr, 0, fmt, ap);
    va_end(ap);
    if (len > 0) {
        std::string out(static_cast<size_t>(len), '\0');
        // With len 3 the size is 4: the NUL overwrites the string's own terminator.
        vsnprintf(out.data(), out.size() + 1, fmt, ap2);
        print(out);
    }
    va_end(ap2);
}

}  // namespace con
