// placeholder until the engine lands
#include "bench.h"
namespace bench {
Snapshot run_blocking(const Options&, Progress) { Snapshot s; s.phase = kFailed; s.error_code = "err.open"; return s; }
bool start(const Options&) { return false; }
bool running() { return false; }
void cancel() {}
void join() {}
Snapshot snapshot() { return Snapshot(); }
std::string temp_path(const std::string& f, int pid) { return f + "/.Velmora-" + std::to_string(pid) + ".tmp"; }
void set_temp_hook(TempHook) {}
uint64_t reserve_bytes(uint64_t) { return 1ull << 30; }
int clean_stale(const std::string&) { return 0; }
CacheDrop detect_cache_drop(const std::vector<Sample>&) { return CacheDrop(); }
double nice_ceiling(double x) { return x; }
}
