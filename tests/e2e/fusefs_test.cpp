// Storage that returns wrong data, through a FUSE file system of our own (velmora_fusefs): a
// pass-through that refuses O_DIRECT, damages chosen pages on reading or writing, or behaves
// like a counterfeit stick whose writes past its real capacity wrap around.
#include <gtest/gtest.h>

#include <regex>
#include <unistd.h>

#include "bench.h"
#include "bench_io.h"
#include "logger.h"
#include "test_util.h"

namespace {

constexpr uint64_t kMiB = 1048576;

// A FUSE mount over a fresh tmpfs: statfs passes the tmpfs through, so a run of `tmpfs_mib`
// minus the 1 GiB reserve fits.
struct FuseOnTmpfs {
    tu::Tmpfs backing;
    tu::FuseFs fs;
    FuseOnTmpfs(unsigned tmpfs_mib, const std::vector<std::string>& args)
        : backing(tmpfs_mib), fs(backing.ok ? backing.dir : "/nonexistent", args) {}
    bool ok() const { return backing.ok && fs.ok; }
    std::string why() const { return backing.ok ? fs.why : backing.why; }
};

#define NEED_FUSE(var, mib, ...)                                  \
    FuseOnTmpfs var(mib, __VA_ARGS__);                            \
    if (!var.ok()) GTEST_SKIP() << "needs the FUSE fixture: " << var.why()

bool log_has(const std::string& needle) {
    for (const std::string& l : logger::tail(500))
        if (l.find(needle) != std::string::npos) return true;
    return false;
}

tu::Proc bench_cmd(const std::string& dir, const char* mib, const char* threads = "4") {
    return tu::run({tu::bin(), "--bench", dir, "--size", mib, "--threads", threads}, {}, 120);
}


// The line that says what wrong pages mean, which comes before the rates; empty when none.
std::string verdict_of(const std::string& out) {
    const size_t rates = out.find("\nSchreiben: ");
    for (const char* head : {"\nFALSCHE KAPAZITAET: ", "\nDATENVERLUST: "}) {
        const size_t at = out.find(head);
        if (at != std::string::npos && at < rates) return out.substr(at + 1, out.find('\n', at + 1) - at - 1);
    }
    return std::string();
}

long long bad_pages_of(const std::string& out) {
    std::smatch m;
    if (!std::regex_search(out, m, std::regex("\nCache umgangen: (ja|NEIN), falsche Seiten: ([0-9]+)"))) return -1;
    return std::stoll(m[2]);
}

}  // namespace

// Serial: whether the 8 MiB flushes look like a buffering layer depends on the FUSE daemon
// getting the CPU, which other tests running beside it take away.
TEST(SerialFuseFixture, RefusedDirectIoFallsBackToBufferedWithNetworkRules) {
    NEED_FUSE(f, 1200, {"--refuse-direct"});
    bench::Options o;
    o.folder = f.fs.dir;
    o.size_bytes = 64 * kMiB;
    o.threads = 4;
    o.block_bytes = 4 * kMiB;
    bench::Snapshot s = bench::run_blocking(o, nullptr);
    ASSERT_EQ(s.phase, bench::kDone) << s.error_code << " " << s.error_detail;
    const std::string path = bench::temp_path(f.fs.dir, bench_io::pid());
    EXPECT_TRUE(log_has("INFO  Messung: " + path + ", 64 MiB, 4 Faeden, Block 4096 KiB, OHNE O_DIRECT, "
                        "Netz/FUSE: Sync alle 8 MiB"));
    EXPECT_FALSE(s.direct_io);
    EXPECT_EQ(s.bad_pages, 0u);
    // The layer underneath is memory: a flush has nothing left to write, so the writes are not
    // found buffered, and then the read is not judged to come from the layer's cache either.
    printf("FUSE without O_DIRECT over tmpfs: write %.1f MB/s, read %.1f MB/s, write_buffered %d, read_cached %d\n",
           s.write.avg_mbps, s.read.avg_mbps, s.write_buffered, s.read_cached);
    EXPECT_FALSE(s.write_buffered);
    EXPECT_FALSE(s.read_cached);
    // The run unlinks its file while its lock descriptor is still open, so the FUSE layer first
    // hides it and removes it when that descriptor's release reaches the daemon, which the
    // kernel sends without waiting: give it a moment.
    for (int i = 0; i < 100 && !tu::list(f.backing.dir).empty(); ++i) usleep(20000);
    EXPECT_TRUE(tu::list(f.backing.dir).empty()) << "the test file is gone from the backing folder too";

    tu::Proc p = bench_cmd(f.fs.dir, "64");
    EXPECT_EQ(p.code, 0) << p.out << p.err;
    EXPECT_NE(p.out.find("\nCache umgangen: NEIN, falsche Seiten: 0\n"), std::string::npos) << p.out;
}

TEST(FuseFixture, DamagedPagesAreCountedExactly) {
    // A byte flipped in the stamp, the middle or the very last byte of a page; the first page,
    // its neighbour, both sides of the first block boundary, the very last page; one page hit in
    // three places, and two pages returned as zeros: 8 wrong pages.
    const std::string flips = "--flip=0,1:2048,1023:4095,1024:16,5:3,5:2048,5:4095,16383:4095";
    const std::string zeros = "--zero=7,16382";
    struct Case {
        const char* what;
        std::vector<std::string> args;
    } cases[] = {
        {"O_DIRECT accepted", {flips, zeros}},
        // The kernel keeps the written pages cached across opens: only the reader's dropping of
        // the cached pages lets the read reach the storage at all.
        {"O_DIRECT refused, kernel cache kept", {flips, zeros, "--refuse-direct", "--keep-cache"}},
    };
    for (const Case& c : cases) {
        NEED_FUSE(f, 1200, c.args);
        tu::Proc p = bench_cmd(f.fs.dir, "64");
        EXPECT_EQ(p.code, 3) << c.what << "\n" << p.out << p.err;
        EXPECT_NE(p.out.find("\nLesen: "), std::string::npos) << c.what << ": the run ends in phase 4";
        EXPECT_EQ(bad_pages_of(p.out), 8) << c.what << "\n" << p.out;
        // Flipped stamps name other offsets, but no page of this run is found at another
        // place: data is lost, the capacity is not in question.
        EXPECT_EQ(verdict_of(p.out), "DATENVERLUST: 8 Seiten kamen falsch zurueck — das Laufwerk verliert Daten")
            << c.what << "\n" << p.out;
        EXPECT_FALSE(tu::has_velmora_file(f.fs.dir)) << c.what;
    }
}

TEST(FuseFixture, DroppedAndTornWritesAreCounted) {
    // The storage keeps the first contents of pages 3 and 1500 (later writes are dropped) and of
    // pages 9 and 2000 all but the first sector (a torn write: the new stamp over the old data).
    // The first run writes them for real; the second reads back the first run's data there.
    NEED_FUSE(f, 1200, {"--stale=3,1500", "--torn=9,2000"});
    tu::Proc first = bench_cmd(f.fs.dir, "64");
    EXPECT_EQ(first.code, 0) << first.out << first.err;
    EXPECT_EQ(bad_pages_of(first.out), 0) << first.out;
    tu::Proc second = bench_cmd(f.fs.dir, "64");
    EXPECT_EQ(second.code, 3) << second.out << second.err;
    EXPECT_EQ(bad_pages_of(second.out), 4) << second.out;
    EXPECT_EQ(verdict_of(second.out), "DATENVERLUST: 4 Seiten kamen falsch zurueck — das Laufwerk verliert Daten");
    EXPECT_FALSE(tu::has_velmora_file(f.fs.dir));
}

TEST(FuseFixture, CounterfeitCapacityOverwritesTheFirstHalf) {
    // Really 256 MiB, claims 4 GiB. Pages past 256 MiB land on the first 256 MiB; reading the
    // second half returns those same places, whose stamps are the second half's, so only the
    // first half reads wrong: 65536 pages.
    const long long kFirstHalf = 256 * kMiB / 4096;
    struct Case {
        const char* threads;
        long long min, max;
    } cases[] = {
        {"1", kFirstHalf, kFirstHalf},  // one writer: strictly in order, the count is exact
        // Four writers: a block of the first half still under way when its twin 256 MiB later
        // is written would end up correct; that costs a stall of 63 other blocks and has not
        // been seen, but could take off 1024 pages each.
        {"4", kFirstHalf - 3 * 1024, kFirstHalf},
    };
    for (const auto& c : cases) {
        NEED_FUSE(f, 300, {"--capacity=256", "--claim=4096"});
        EXPECT_EQ(bench_io::total_bytes(f.fs.dir), 4096 * kMiB) << "the stick claims what it does not have";
        tu::Proc p = bench_cmd(f.fs.dir, "512", c.threads);
        long long bad = bad_pages_of(p.out);
        printf("counterfeit 256 MiB stick, 512 MiB run, %s writer(s): %lld wrong pages (%+lld against 65536)\n",
               c.threads, bad, bad - kFirstHalf);
        EXPECT_EQ(p.code, 3) << p.out << p.err;
        EXPECT_GE(bad, c.min) << p.out;
        EXPECT_LE(bad, c.max) << p.out;
        EXPECT_EQ(verdict_of(p.out), "FALSCHE KAPAZITAET: Das Laufwerk behaelt nur etwa 268 MB der angegebenen 4.3 GB "
                                     "— Daten dahinter gehen verloren")
            << p.out;
    }
}

TEST(FuseFixture, FillingACounterfeitStickFindsWhereItsCapacityEnds) {
    // Sticks that claim 1088 MiB and keep less; a run that fills them (all but the 64 MiB a drive
    // without the system keeps), as the window's last size step does. The capacity need not be a
    // whole number of blocks.
    const uint64_t kClaim = 1088 * kMiB, kReserve = 64 * kMiB, kBlock = 4 * kMiB;
    for (unsigned capacity_mib : {96u, 250u, 700u}) {
        SCOPED_TRACE(capacity_mib);
        const uint64_t capacity = capacity_mib * kMiB;
        NEED_FUSE(f, capacity_mib + 100, {"--capacity=" + std::to_string(capacity_mib), "--claim=1088"});
        bench::Options o;
        o.folder = f.fs.dir;
        o.threads = 4;
        o.block_bytes = kBlock;
        o.fill = true;
        bench::Snapshot s = bench::run_blocking(o, nullptr);
        ASSERT_EQ(s.phase, bench::kDone) << s.error_code << " " << s.error_detail;
        EXPECT_TRUE(s.fill);
        EXPECT_EQ(s.drive_bytes, kClaim);
        EXPECT_GE(s.file_bytes, kClaim - kReserve - capacity - kBlock) << "all the stick claims free but the reserve";
        EXPECT_LE(s.file_bytes, kClaim - kReserve);
        EXPECT_GE(static_cast<double>(s.bad_pages), 0.9 * static_cast<double>(std::min(capacity, s.file_bytes - capacity)) / 4096);
        const uint64_t kept = bench::kept_bytes(s);
        printf("counterfeit %u MiB stick claiming 1088 MiB, filled with %llu MiB: %llu wrong pages, keeps %.1f MiB\n",
               capacity_mib, static_cast<unsigned long long>(s.file_bytes / kMiB),
               static_cast<unsigned long long>(s.bad_pages), static_cast<double>(kept) / kMiB);
        EXPECT_GE(kept + kBlock, capacity) << "within one block of the truth";
        EXPECT_LE(kept, capacity + kBlock) << "within one block of the truth";
    }
}

TEST(FuseFixture, CounterfeitVerdictInTheJson) {
    NEED_FUSE(f, 300, {"--capacity=250", "--claim=4096"});
    tu::Proc p = tu::run({tu::bin(), "--bench", f.fs.dir, "--size", "400", "--json"}, {}, 120);
    EXPECT_EQ(p.code, 3) << p.out << p.err;
    EXPECT_NE(p.out.find("\"verdict\":\"short_capacity\",\"capacity\":{\"reported_bytes\":" +
                         std::to_string(4096 * kMiB) + ",\"kept_bytes\":" + std::to_string(250 * kMiB) +
                         "},\"whole_drive\":false"),
              std::string::npos)
        << p.out;
    EXPECT_EQ(p.out.find("FALSCHE KAPAZITAET"), std::string::npos) << "standard output holds the JSON alone";
}
