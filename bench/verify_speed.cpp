// Micro-benchmark of page verification: one core making and proving pages of data that sits in
// the cache, then the read phase of a real file (4 readers) against fio reading the same file
// without verification, in CPU time (user + system) per GiB. Best and median of alternating rounds.
//
//   velmora_verify_speed [FOLDER [MiB [rounds]]]     (default /dev/shm 4096 7)
//
// fio's CPU time includes its start-up (a fixed cost; the larger the file, the less it weighs).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <spawn.h>
#include <sstream>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <vector>

#include "bench_internal.h"
#include "bench_io.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
constexpr uint64_t kMiB = 1048576, kPage = 4096;

double cpu_s(int who) {
    rusage u{};
    getrusage(who, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// GB/s of one call of `block_fn` per 4 MiB, repeated for about a second.
template <class Fn>
double rate_gbs(Fn block_fn) {
    uint64_t bytes = 0;
    auto t0 = Clock::now();
    double s = 0;
    for (uint64_t k = 0; s < 1.0; ++k) {
        block_fn(k);
        bytes += 4 * kMiB;
        s = std::chrono::duration<double>(Clock::now() - t0).count();
    }
    return static_cast<double>(bytes) / 1e9 / s;
}

// One core, a 4 MiB block in the cache: making pages (the writer) and proving them (the reader).
void per_core() {
    const uint64_t block = 4 * kMiB, seed = 0x1234;
    std::vector<uint64_t> pattern = bench::internal::page_pattern(seed);
    auto* buf = static_cast<unsigned char*>(bench_io::alloc_aligned(block));
    double make = rate_gbs([&](uint64_t k) {
        for (uint64_t p = 0; p < block; p += kPage) bench::internal::fill_page(buf + p, pattern, k * block + p, seed);
    });
    for (uint64_t p = 0; p < block; p += kPage) bench::internal::fill_page(buf + p, pattern, p, seed);
    uint64_t bad = 0;
    double prove = rate_gbs([&](uint64_t) {
        for (uint64_t p = 0; p < block; p += kPage) bad += !bench::internal::page_ok(buf + p, pattern, p, seed);
    });
    bench_io::free_aligned(buf);
    printf("1 Kern, 4 MiB im Cache: Seiten erzeugen %.1f GB/s, pruefen %.1f GB/s%s\n", make, prove,
           bad ? " (FEHLER: falsche Seiten)" : "");
}

// CPU seconds of fio reading `path` as velmora does: 4 jobs, a quarter each, 4 MiB requests.
// Its rate is its own (group bandwidth), not the process's wall time with its start-up.
double fio_read_cpu(const std::string& path, uint64_t size, bool direct, double* mbps) {
    const std::string q = std::to_string(size / 4 / kMiB) + "M", out = path + ".fio";
    std::vector<std::string> args = {"fio", "--name=job", "--filename=" + path, "--rw=read", "--bs=4M",
                                     "--size=" + q, "--offset_increment=" + q, "--numjobs=4",
                                     std::string("--direct=") + (direct ? "1" : "0"), "--ioengine=psync",
                                     "--group_reporting", "--output-format=terse", "--terse-version=3",
                                     "--output=" + out};
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    double before = cpu_s(RUSAGE_CHILDREN);
    pid_t pid;
    if (posix_spawnp(&pid, "fio", nullptr, nullptr, argv.data(), environ) != 0) return -1;
    int status = 0;
    waitpid(pid, &status, 0);
    double cpu = cpu_s(RUSAGE_CHILDREN) - before;
    std::string terse;
    if (FILE* f = fopen(out.c_str(), "r")) {
        char line[8192];
        while (fgets(line, sizeof line, f)) terse += line;
        fclose(f);
    }
    bench_io::remove(out);
    std::vector<std::string> fields;
    std::istringstream in(terse);
    for (std::string field; std::getline(in, field, ';');) fields.push_back(field);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || fields.size() < 7) return -1;
    *mbps = strtod(fields[6].c_str(), nullptr) * 1024 / 1e6;  // read bandwidth, KiB/s
    return cpu;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string dir = argc > 1 ? argv[1] : "/dev/shm";
    const uint64_t size = (argc > 2 ? strtoull(argv[2], nullptr, 10) : 4096) * kMiB;
    const int rounds = std::max(1, argc > 3 ? atoi(argv[3]) : 7);
    per_core();

    const std::string path = dir + "/.velmora-verify-speed.tmp";
    bench::Options o;
    o.folder = dir;
    o.size_bytes = size;
    o.threads = 4;
    o.block_bytes = 4 * kMiB;
    std::string err;
    bool direct = false;
    bench_io::File* f = bench_io::open_write(path, &direct, &err);
    if (!f) {
        fprintf(stderr, "velmora_verify_speed: %s\n", err.c_str());
        return 1;
    }
    bench::Snapshot snap;
    const uint64_t seed = 77;
    bench::internal::PhaseOutcome w = bench::internal::run_phase(f, o, true, seed, snap, Clock::now(), nullptr);
    bench_io::close(f);
    if (!w.ok) {
        fprintf(stderr, "velmora_verify_speed: %s\n", w.error.c_str());
        bench_io::remove(path);
        return 1;
    }

    const double gib = static_cast<double>(size) / (1024.0 * kMiB);
    std::vector<double> v_cpu, v_mbps, f_cpu, f_mbps;
    for (int r = 0; r < rounds; ++r) {
        f = bench_io::open_read(path, nullptr, nullptr);
        if (!direct) bench_io::drop_cache(f);
        double before = cpu_s(RUSAGE_SELF);
        bench::internal::PhaseOutcome out = bench::internal::run_phase(f, o, false, seed, snap, Clock::now(), nullptr);
        v_cpu.push_back((cpu_s(RUSAGE_SELF) - before) / gib);
        v_mbps.push_back(snap.read.avg_mbps);
        bench_io::close(f);
        if (!out.ok || out.bad_pages) {
            fprintf(stderr, "velmora_verify_speed: read %s, %llu falsche Seiten\n", out.error.c_str(),
                    static_cast<unsigned long long>(out.bad_pages));
            bench_io::remove(path);
            return 1;
        }
        double mbps = 0, cpu = fio_read_cpu(path, size, direct, &mbps);
        if (cpu < 0) {
            fprintf(stderr, "velmora_verify_speed: fio fehlt oder scheiterte\n");
            bench_io::remove(path);
            return 1;
        }
        f_cpu.push_back(cpu / gib);
        f_mbps.push_back(mbps);
        printf("Runde %d: velmora %.0f MB/s %.3f s/GiB, fio %.0f MB/s %.3f s/GiB\n", r + 1, v_mbps.back(),
               v_cpu.back(), f_mbps.back(), f_cpu.back());
    }
    bench_io::remove(path);
    printf("Lesephase %s, %llu MiB, 4 Faeden, direct=%d, CPU je GiB (user+sys), bestes/Median von %d:\n",
           dir.c_str(), static_cast<unsigned long long>(size / kMiB), direct, rounds);
    printf("  velmora (prueft jedes Byte): %.3f / %.3f s, %.0f MB/s bestes\n",
           *std::min_element(v_cpu.begin(), v_cpu.end()), median(v_cpu), *std::max_element(v_mbps.begin(), v_mbps.end()));
    printf("  fio (ohne Pruefung):         %.3f / %.3f s, %.0f MB/s bestes\n",
           *std::min_element(f_cpu.begin(), f_cpu.end()), median(f_cpu), *std::max_element(f_mbps.begin(), f_mbps.end()));
    return 0;
}
