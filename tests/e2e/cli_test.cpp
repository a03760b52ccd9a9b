// The program as a whole process: dispatch, help and version, argument parsing and --bench.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <regex>
#include <sys/stat.h>
#include <unistd.h>
#include <thread>

#include "canvas.h"
#include "test_util.h"

namespace {

const char* const kHelp =
    "Velmora — Laufwerks-Geschwindigkeit (Schreiben und Lesen)\n"
    "\n"
    "  velmora                                 Fenster starten\n"
    "  --drives                                Laufwerke auflisten\n"
    "  --bench <Ordner> [--size MiB] [--threads N]\n"
    "                                          Messung ohne Fenster (Vorgabe 1024 MiB)\n"
    "  --json [--curve]                        Ergebnis als JSON (--bench, --drives)\n"
    "  --png <datei.png>                       Ergebnis als Bild (--bench)\n"
    "  --render-icon <Pixel> <datei.png>       App-Zeichen als PNG\n"
    "  --selftest                              Selbsttest (ohne Fenster)\n"
    "  --version, --help\n";

// The arguments come by value, so putting the binary in front leaves the caller's list as it was:
// in the tables below, args[0] is still the first switch and can label a failure.
tu::Proc velmora(std::vector<std::string> args, std::vector<std::string> env = {}) {
    args.insert(args.begin(), tu::bin());
    return tu::run(args, env, 300);
}


// Starts --bench in the background and waits until its test file exists. The writer is slowed
// to ~300 MB/s, so the 2 GiB run lasts several seconds.
int start_bench_and_wait_for_file(const std::string& dir, const std::string& prefix,
                                  std::vector<std::string> env, const std::vector<std::string>& more = {}) {
    env.push_back("VELM_SIM_CACHE_MB=1");
    std::vector<std::string> argv = {tu::bin(), "--bench", dir, "--size", "2048", "--threads", "1"};
    argv.insert(argv.end(), more.begin(), more.end());
    int pid = tu::spawn(argv, env, prefix);
    for (int i = 0; i < 2000 && !tu::has_velmora_file(dir); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // well into the write phase
    return pid;
}

}  // namespace

TEST(Cli, HelpVersionAndUnknownSwitches) {
    struct { std::vector<std::string> args; int code; std::string out; } cases[] = {
        {{"--version"},                         0, "Velmora 1.0.0 (Build 1051)\n"},
        {{"--bench", "/nowhere", "--version"},  0, "Velmora 1.0.0 (Build 1051)\n"},
        {{"--help"},                            0, kHelp},
        {{"x", "-h"},                           0, kHelp},
        {{"--size", "10"},                      2, std::string("Unbekannter Schalter: --size\n\n") + kHelp},
        {{"--Bench"},                           2, std::string("Unbekannter Schalter: --Bench\n\n") + kHelp},
        {{"--bench"},                           2, kHelp},
        {{"--threads", "2", "--bench"},         2, kHelp},
        // Whatever follows --bench is one of its switches or a switch's value; a typo never runs a
        // test of the default size.
        {{"--bench", "/nowhere", "--sise", "64"},  2, std::string("Unbekannter Schalter: --sise\n\n") + kHelp},
        {{"--bench", "/nowhere", "extra"},         2, std::string("Unbekannter Schalter: extra\n\n") + kHelp},
        {{"--bench", "/nowhere", "--size", "1", "-j"}, 2, std::string("Unbekannter Schalter: -j\n\n") + kHelp},
    };
    for (const auto& c : cases) {
        tu::Proc p = velmora(c.args);
        EXPECT_EQ(p.code, c.code) << c.args[0];
        EXPECT_EQ(p.out, c.out) << c.args[0];
    }
}

TEST(Cli, BenchArgumentsAreParsedAndClamped) {
    // A run needs its own size plus a reserve of 1024 MiB, so a tmpfs of 1200 MiB leaves 176 MiB,
    // enough for the largest run here that has to succeed (64 MiB).
    tu::Tmpfs t(1200);
    if (!t.ok) GTEST_SKIP() << "needs a tmpfs: " << t.why;
    // Leading digits count and the rest is dropped: "64k" gives 64 and "2x" gives 2, while "abc"
    // has none and ends at the minimum of 1. Threads stay within 1 to 64. The last row is 2^32 + 1
    // and ends with code 1, because a run of 2147483647 MiB has no room on this tmpfs.
    struct { const char* size; const char* threads; const char* line; int code; } cases[] = {
        {"0",          "0",          ", 1 MiB, 1 Faeden\n",           0},
        {"-5",         "500",        ", 1 MiB, 64 Faeden\n",          0},
        {"abc",        "2x",         ", 1 MiB, 2 Faeden\n",           0},
        {"64k",        "-1",         ", 64 MiB, 1 Faeden\n",          0},
        {"4294967297", "4294967297", ", 2147483647 MiB, 64 Faeden\n", 1},  // saturates, no wrap to 1
    };
    for (const auto& c : cases) {
        tu::Proc p = velmora({"--bench", t.dir, "--size", c.size, "--threads", c.threads});
        EXPECT_EQ(p.code, c.code) << p.out;
        // rfind with position 0 can match only at the very start, so this is a prefix test: the
        // header must come first, whatever the run prints after it.
        EXPECT_EQ(p.out.rfind("Ordner " + t.dir + c.line, 0), 0u) << p.out;
    }
}

TEST(Cli, BenchRunPrintsResults) {
    tu::Tmpfs t(1200);
    if (!t.ok) GTEST_SKIP() << "needs a tmpfs: " << t.why;
    tu::Proc p = velmora({"--bench", t.dir, "--size", "64", "--threads", "2"}, {"VELM_DUMP_CURVE="});
    ASSERT_EQ(p.code, 0) << p.out << p.err;
    std::regex want(
        "Ordner " + t.dir + ", 64 MiB, 2 Faeden\n"
        "(  write  +[0-9]+\\.[0-9] %  +[0-9]+\\.[0-9] MB/s\n)+"
        "(  read   +[0-9]+\\.[0-9] %  +[0-9]+\\.[0-9] MB/s\n)+"
        "Schreiben: +[0-9]+\\.[0-9] MB/s  \\(Spitze [0-9]+\\.[0-9], Tief [0-9]+\\.[0-9], [0-9]+\\.[0-9]{2} s\\)\n"
        "Lesen:     +[0-9]+\\.[0-9] MB/s  \\(Spitze [0-9]+\\.[0-9], Tief [0-9]+\\.[0-9], [0-9]+\\.[0-9]{2} s\\)\n"
        "Kein Cache-Einbruch erkannt\n"
        "([0-9]+\\.[0-9]{2} [0-9]+ [0-9]+\\.[0-9]{2} -?[0-9]+\\.[0-9]{2}\n)+"  // the curve, even with an empty variable
        "Cache umgangen: (ja|NEIN), falsche Seiten: 0\n");
    EXPECT_TRUE(std::regex_match(p.out, want)) << p.out;
    EXPECT_NE(p.out.find("  write  100.0 %"), std::string::npos) << "the last tick reports the end";
    EXPECT_FALSE(tu::has_velmora_file(t.dir));

    tu::Proc q = velmora({"--bench", t.dir, "--size", "8"});
    EXPECT_EQ(q.out.find("Kein Cache-Einbruch erkannt\nCache umgangen"), q.out.find("Kein Cache")) << "no curve unless asked";
}

TEST(Cli, BenchWithoutRoomFails) {
    tu::Tmpfs t(512);
    if (!t.ok) GTEST_SKIP() << "needs a tmpfs: " << t.why;
    // With the temporary folder on it the drive holds the system and keeps its reserve free.
    struct { std::string tmpdir, detail; } cases[] = {
        {"/tmp", "512 MiB frei, 1088 MiB noetig (davon Reserve 64 MiB)"},
        {t.dir,  "512 MiB frei, 2048 MiB noetig (davon Reserve 1024 MiB)"},
    };
    for (const auto& c : cases) {
        tu::Proc p = velmora({"--bench", t.dir}, {"TMPDIR=" + c.tmpdir});
        EXPECT_EQ(p.code, 1);
        EXPECT_EQ(p.out, "Ordner " + t.dir + ", 1024 MiB, 4 Faeden\n"
                         "FEHLER: err.space " + c.detail + "\n");
    }
}

// A 1.5 GB disk that holds no system folder keeps only 64 MiB free: a 1 GiB test fits.
TEST(Cli, GibTestOnASmallDriveWithoutTheSystem) {
    tu::LoopExt4 img(1536);
    if (!img.ok) GTEST_SKIP() << img.why;
    tu::Proc p = velmora({"--bench", img.dir, "--size", "1024"});
    EXPECT_EQ(p.code, 0) << p.out << p.err;
    EXPECT_EQ(p.out.rfind("Ordner " + img.dir + ", 1024 MiB, 4 Faeden\n", 0), 0u) << p.out;
    EXPECT_NE(p.out.find("falsche Seiten: 0\n"), std::string::npos) << p.out;
    EXPECT_FALSE(tu::has_velmora_file(img.dir));
}

// The program takes only the character type from the environment: numbers, the German texts and
// the system's error texts come out byte for byte the same in a German locale as in "C". The
// German locale is built for the test, since few machines carry it.
TEST(Cli, ConsoleOutputIsTheSameInAGermanLocaleAsInC) {
    if (!tu::on_path("localedef") || !tu::exists("/usr/share/i18n/locales/de_DE"))
        GTEST_SKIP() << "localedef and the de_DE locale source (package locales) are needed to build de_DE.UTF-8";
    tu::TempDir loc;
    const std::string built = loc.path + "/de_DE.UTF-8";
    ASSERT_EQ(tu::run({"localedef", "-i", "de_DE", "-f", "UTF-8", built}, {}, 120).code, 0);
    tu::Tmpfs small(64);
    std::vector<std::vector<std::string>> commands = {
        {"--version"},
        {"--help"},
        {"--gr\xC3\xB6\xC3\x9F" "e"},
        {"--bench", "/does/not/exist/Pr\xC3\xBC" "fung", "--size", "1"},
        {"--drives"},
    };
    if (small.ok) commands.push_back({"--bench", small.dir, "--size", "3000"});
    const std::vector<std::string> unset = {"LC_ALL", "LC_CTYPE", "LC_NUMERIC", "LC_MESSAGES", "LANGUAGE",
                                            "LOCPATH=" + loc.path};
    auto in = [&](const std::string& lang) {
        std::vector<std::string> env = unset;
        env.push_back("LANG=" + lang);
        return env;
    };
    for (const auto& args : commands) {
        // The drive list shows free space, which other programs may change between two runs.
        tu::Proc c, de;
        // Other tests mount and unmount beside this one, so only the home drive's block (always
        // the first) is compared, its digits masked: what must agree is every other character (a
        // decimal comma would show as a separator of its own).
        auto masked = [&](std::string out) {
            if (args[0] != "--drives") return out;
            size_t second = out.find('\n', out.find('\n') + 1);
            if (second != std::string::npos) out.resize(second + 1);
            for (char& ch : out)
                if (ch >= '0' && ch <= '9') ch = '#';
            return out;
        };
        for (int attempt = 0; attempt < 3; ++attempt) {
            c = velmora(args, in("C"));
            de = velmora(args, in("de_DE.UTF-8"));
            c.out = masked(c.out);
            de.out = masked(de.out);
            if (c.out == de.out) break;
        }
        EXPECT_EQ(de.code, c.code) << args[0];
        EXPECT_EQ(de.out, c.out) << args[0];
        EXPECT_EQ(de.err, c.err) << args[0];
    }
}

// A folder that cannot be opened as a folder is named as such, before any space is weighed.
TEST(Cli, BenchInAFolderThatIsNoneFailsToOpen) {
    tu::TempDir d;
    ASSERT_TRUE(tu::write_file(d.path + "/file", "x"));
    // The link's relative target is its own name, so resolving it never ends and the kernel gives
    // up with ELOOP (errno 40).
    ASSERT_EQ(symlink("loop", (d.path + "/loop").c_str()), 0);
    struct { std::string folder, detail; } cases[] = {
        {"/does/not/exist",            "open: No such file or directory (errno 2)"},
        {d.path + "/file",             "open: Not a directory (errno 20)"},
        {d.path + "/loop",             "open: Too many levels of symbolic links (errno 40)"},
        {d.path + "/" + std::string(5000, 'a'), "open: File name too long (errno 36)"},
        // Pseudo file systems have no blocks: "0 MiB frei" would call them full.
        {"/proc",                      "open: No such file or directory (errno 2)"},
    };
    for (const auto& c : cases) {
        tu::Proc p = velmora({"--bench", c.folder, "--size", "1"});
        EXPECT_EQ(p.code, 1) << c.folder;
        EXPECT_EQ(p.out, "Ordner " + c.folder + ", 1 MiB, 4 Faeden\nFEHLER: err.open " + c.detail + "\n");
    }
}

// "bs\\" is a folder of its own, not "bs" with a separator after it.
TEST(Cli, BackslashIsPartOfTheFolderName) {
    tu::Tmpfs t(1200);
    if (!t.ok) GTEST_SKIP() << "needs a tmpfs: " << t.why;
    const std::string folder = t.dir + "/bs\\";
    ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
    tu::Proc p = velmora({"--bench", folder, "--size", "8"});
    EXPECT_EQ(p.code, 0) << p.out;
    // The list must hold this one entry. If the backslash were dropped or taken for a separator, a
    // folder "bs" or a file starting with "bs\\" would turn up next to it.
    EXPECT_EQ(tu::list(t.dir), std::vector<std::string>{"bs\\"}) << "nothing made beside it";
    EXPECT_TRUE(tu::list(folder).empty());
}

// --png: the result card after a finished run; a card that cannot be written fails the command.
TEST(Cli, BenchWritesTheResultCardWhenAsked) {
    tu::Tmpfs t(1200);
    if (!t.ok) GTEST_SKIP() << "needs a tmpfs: " << t.why;
    tu::TempDir out("velmora-card-cli");
    const std::string card = out.path + "/result.png";
    tu::Proc p = velmora({"--bench", t.dir, "--size", "16", "--png", card});
    ASSERT_EQ(p.code, 0) << p.out;
    EXPECT_NE(p.out.find("\nBild: " + card + "\n"), std::string::npos) << p.out;
    tu::Png png(card);
    ASSERT_TRUE(png.ok());
    EXPECT_EQ(png.w, 1600);
    EXPECT_EQ(png.h, 1000);

    tu::Proc bad = velmora({"--bench", t.dir, "--size", "16", "--png", out.path + "/no/such/folder.png"});
    EXPECT_EQ(bad.code, 1);
    EXPECT_NE(bad.out.find("FEHLER: Bild nicht gespeichert: " + out.path + "/no/such/folder.png"), std::string::npos)
        << bad.out;
    EXPECT_FALSE(tu::has_velmora_file(t.dir));
}

TEST(Cli, CtrlCStopsTheRunAndDeletesTheFile) {
    // The 2048 MiB run and the 1024 MiB reserve need 3072 MiB, so 3100 is just enough. A smaller
    // tmpfs would end the run with err.space before there is a file to delete.
    tu::Tmpfs t(3100);
    if (!t.ok) GTEST_SKIP() << "needs a tmpfs: " << t.why;
    tu::TempDir io;
    // Both rounds share the tmpfs, so the first has to leave it empty: a file left behind would
    // end the wait of the second round before its own process had written anything.
    for (int sig : {SIGINT, SIGTERM}) {
        int pid = start_bench_and_wait_for_file(t.dir, io.path + "/p", {});
        ASSERT_TRUE(tu::has_velmora_file(t.dir));
        kill(pid, sig);
        // The prefix must be the one given to spawn, because the output of the process is
        // collected under it. It lies in a folder of its own, outside the one being measured.
        tu::Proc p = tu::wait(pid, io.path + "/p", 60);
        EXPECT_EQ(p.sig, 0) << "ends by itself, not by the signal";
        EXPECT_EQ(p.code, 1) << p.out;
        // Nothing follows the error code but a blank, so a stopped run shows as err.write with an
        // empty detail.
        EXPECT_NE(p.out.find("\nFEHLER: err.write \n"), std::string::npos) << p.out;
        EXPECT_FALSE(tu::has_velmora_file(t.dir)) << sig;
    }
}

TEST(Cli, CrashMidRunDeletesFileAndReports) {
    tu::Tmpfs t(3100);
    if (!t.ok) GTEST_SKIP() << "needs a tmpfs: " << t.why;
    tu::TempDir runtime, io;
    // The crash report is expected in XDG_RUNTIME_DIR, so a private folder keeps this test from
    // reading the report of another process.
    int pid = start_bench_and_wait_for_file(t.dir, io.path + "/p", {"XDG_RUNTIME_DIR=" + runtime.path});
    ASSERT_TRUE(tu::has_velmora_file(t.dir));
    kill(pid, SIGSEGV);
    tu::Proc p = tu::wait(pid, io.path + "/p", 60);
    // The process has to end by the signal itself even though it deletes the file and writes a
    // report first. An ordinary exit would hide the crash from whoever started it.
    EXPECT_EQ(p.sig, SIGSEGV);
    EXPECT_FALSE(tu::has_velmora_file(t.dir));
    std::string report = tu::read_file(runtime.path + "/Velmora_crash.txt");
    EXPECT_NE(report.find("Signal: SIGSEGV (Segmentation fault)\n"), std::string::npos) << report;
    EXPECT_NE(report.find("  (unknown)\n"), std::string::npos);
}
