#include "crash_handler.h"
namespace crash_handler {
void install() {}
void set_temp_file(const std::string&) {}
void set_log_path(const std::string&) {}
void set_report_path(const std::string&) {}
std::string report_path() { return ""; }
bool pending_report(std::string*) { return false; }
void clear_report() {}
const char* signal_name(int) { return "unknown signal"; }
}
