// Results a script can read: the JSON texts of `--bench … --json` and `--drives --json`. The key
// names are an interface (documented in the man page); add keys, never rename or drop one.
#pragma once

#include <string>
#include <vector>

#include "bench.h"
#include "drives.h"

namespace json {

// A JSON string literal. Bytes that are not UTF-8 (a path may hold any) become U+FFFD, so the
// output stays valid JSON.
std::string quote(const std::string& text);
// A JSON number; NaN and infinities, which JSON lacks, are null.
std::string number(double v);

struct Program {
    std::string name, version, build;
};

// The picture of a result asked for with --png.
struct Card {
    std::string file;
    bool written = false;
};

// One finished, failed or cancelled run. `drive` may be null (the folder's drive not found);
// `curves` adds both speed curves; `exit_status` is the status the command returns; `card`, when
// given, is told as "png".
std::string bench_result(const Program& program, const bench::Options& options, const bench::Snapshot& result,
                         const drives::Drive* drive, bool curves, int exit_status, const Card* card = nullptr);
// An error before any run (a usage error): {"status":"error", "error":{…}, "exit_status":n}.
std::string error(const Program& program, const std::string& code, const std::string& detail, int exit_status);
std::string drive_list(const Program& program, const std::vector<drives::Drive>& drives);

}  // namespace json
