// On a fatal signal: delete the running test file, write a short plain-text report (version,
// signal, system, backtrace, log path) and let the signal take its normal course. Everything the
// handler touches is filled in advance into fixed buffers; it allocates nothing.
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

// The "Signal: " text of the report for a signal number ("unknown signal" for others).
const char* signal_name(int sig);

}  // namespace crash_handler
