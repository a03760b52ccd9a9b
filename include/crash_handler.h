// On a fatal signal: delete the running test file, write a short plain-text report (version,
// signal, system, backtrace, log path) and let the signal take its normal course. Everything the
// handler touches is filled in advance into fixed buffers; it allocates nothing. Also the
// process's other defences against being ended from outside: the signals that would end it
// politely, and standard descriptors that were not open.
#pragma once

#include <string>

namespace crash_handler {

void install();
void set_temp_file(const std::string& path);
void set_log_path(const std::string& path);
void set_report_path(const std::string& path);
std::string report_path();
bool pending_report(std::string* out);
void clear_report();

// Opens /dev/null on each of descriptors 0, 1 and 2 that is not open, so that no file the
// program opens later (a test file) can become standard output.
void open_std_fds();
// SIGPIPE and SIGXFSZ ignored: a write to a closed pipe or past the file-size limit then fails
// with EPIPE or EFBIG where the program can clean up, instead of ending it on the spot.
void ignore_write_signals();
// Installs on_stop for every signal whose default ends the process and that a desktop sends
// (hang-up, Ctrl+C, Ctrl+\, kill, timers, CPU limit), except those ignored when it is called
// (nohup, a background job of a script): they stay ignored. on_stop must be async-signal-safe.
void catch_stop_signals(void (*on_stop)(int));

// The "Signal: " text of the report for a signal number ("unknown signal" for others).
const char* signal_name(int sig);

}  // namespace crash_handler
