// Console output for the command-line commands: unbuffered writes to standard output that
// repeat until every byte is out, so nothing is lost in a stdio buffer when the process dies.
#pragma once

#include <cstdarg>
#include <string>

namespace con {

void print(const std::string& text);
// The same to standard error, for what a person reads while standard output is for a program.
void eprint(const std::string& text);
void printf(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
std::string vformat(const char* fmt, va_list ap);

}  // namespace con
