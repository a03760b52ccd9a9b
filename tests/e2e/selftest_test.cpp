// `velmora --selftest` as a whole process, in temporary home, configuration, cache and
// temporary folders.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <sstream>

#include "desktop_session.h"
#include "test_util.h"

namespace {

// Section headers and check labels in the order they must appear; a label ending in "(" is
// followed by a measured value.
const char* const kLines[] = {
    "Einstellungen",
    "speichern",
    "kein Klartext in settings.dat",
    "Werte zurueckgelesen",
    "Verlauf zurueckgelesen",
    "gebrochenes Siegel beiseitegelegt",
    "Sicherung (.bak) geladen",
    "Testgroesse 3 gespeichert",
    "Rechnung",
    "Skalenenden 100/150/5000/15000/15/8000",
    "Cache-Einbruch",
    "Einbruch bei 6 s gefunden (",
    "geschrieben bis dahin ~42 GB (",
    "vorher/nachher 7000/1500",
    "frueher Einbruch nach 0,7 s gefunden (",
    "kurzes Loch zaehlt nicht als Einbruch",
    "Messung (64 MiB im Wegwerf-Ordner)",
    "Rest eines toten Laufs entfernt",
    "fremde Datei bleibt liegen",
    "Lauf fertig",
    "beide Phasen gemessen",
    "alle Seiten richtig gelesen",
    "Kurven aufgezeichnet",
    "Messdatei geloescht",
    "zu wenig Platz wird gemeldet",
    "Laufwerke",
    "mindestens ein Laufwerk gefunden",
    "Laufwerk eines Ordners",
    "Wegwerf-Ordner beschreibbar",
    "/proc nicht beschreibbar",
    "Sprachen",
    "alle Sprachen haben die Kernschluessel",
};

// The spelling must equal the entries in kLines, because failed_checks returns the text from that
// table and the labels are looked up by exact comparison.
const char* const kMeasurement[] = {"Lauf fertig", "beide Phasen gemessen", "alle Seiten richtig gelesen",
                                    "Kurven aufgezeichnet"};

// A newline at the very end adds no empty element, so back() is the last line printed and can be
// compared with the summary.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);) out.push_back(l);
    return out;
}

// "  ok    label" / "  FEHLER label" -> (passed, label); headers come back as (true, header).
std::pair<bool, std::string> parse(const std::string& line) {
    // The prefixes are 8 and 9 characters long, which are the offsets cut off here; rfind with
    // position 0 tests for "starts with".
    if (line.rfind("  ok    ", 0) == 0) return {true, line.substr(8)};
    if (line.rfind("  FEHLER ", 0) == 0) return {false, line.substr(9)};
    // A header counts as passed so that it can be matched against the table without ever landing
    // in the list of failures.
    return {true, line};
}

bool leftovers(const std::string& dir) {
    for (const std::string& n : tu::list(dir))
        if (n.rfind("vlor-selftest-", 0) == 0) return true;
    return false;
}

// Checks every expected line in order (ignoring the information line and the summary) and
// returns the labels that failed.
std::vector<std::string> failed_checks(const std::string& out) {
    std::vector<std::string> failed;
    size_t k = 0;
    for (const std::string& line : lines_of(out)) {
        // The information line is indented by nine spaces before its bracket, which no check line
        // is, so it takes no slot in the table.
        if (line.empty() || line.rfind("         (", 0) == 0) continue;
        // Once the table is used up the rest is left to the callers, which compare the summary
        // themselves.
        if (k == std::size(kLines)) break;
        auto [ok, label] = parse(line);
        // The index moves on even when the text differs, so one missing line shifts the rest and
        // shows up as a row of mismatches.
        std::string want = kLines[k++];
        if (want.back() == '(') {
            EXPECT_EQ(label.rfind(want, 0), 0u) << line;
        } else {
            EXPECT_EQ(label, want);
        }
        // The table's text is stored, not the printed label, so a measured value after "(" never
        // gets into the result.
        if (!ok) failed.push_back(want);
    }
    // Catches output that stops early, which the loop alone would accept. EXPECT is used since
    // ASSERT can't leave a function that returns a value.
    EXPECT_EQ(k, std::size(kLines)) << out;
    return failed;
}

}  // namespace

TEST(Selftest, PassesAndLeavesNothingBehind) {
    tu::TempDir home, config, cache;
    // The measurement needs 64 MiB above a reserve of at least 1 GiB; a tmpfs of its own makes
    // that independent of how full the machine's disk is.
    tu::Tmpfs room(1200);
    // If the tmpfs can't be mounted the test still runs, in an ordinary temporary folder, and then
    // depends on the free space there. With it, 1024 + 64 = 1088 MiB fits into the 1200.
    tu::TempDir fallback;
    const std::string tmp = room.ok ? room.dir : fallback.path;
    tu::Proc p = tu::run({tu::bin(), "--selftest"},
                         {"HOME=" + home.path, "XDG_CONFIG_HOME=" + config.path, "XDG_CACHE_HOME=" + cache.path,
                          "TMPDIR=" + tmp, "XDG_RUNTIME_DIR=" + tmp},
                         300);
    EXPECT_EQ(p.code, 0) << p.out << p.err;
    EXPECT_TRUE(failed_checks(p.out).empty()) << p.out;
    std::vector<std::string> lines = lines_of(p.out);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), "Selbsttest bestanden (0 Fehler)");
    // failed_checks skips this line, so its presence has to be checked separately.
    EXPECT_NE(p.out.find("\n         (schreiben "), std::string::npos);

    EXPECT_FALSE(leftovers(tmp)) << "the scratch folder is removed";
    // Wider than the check before: XDG_RUNTIME_DIR is the same folder, so anything left there
    // under another name fails too.
    EXPECT_TRUE(tu::list(tmp).empty());
    EXPECT_TRUE(tu::list(home.path).empty()) << "the real configuration folder is never made";
    EXPECT_TRUE(tu::list(config.path).empty());
    EXPECT_TRUE(tu::list(cache.path).empty());
}

TEST(Selftest, WithoutRoomTheMeasurementFailsAndTheRestRuns) {
    // Too small for the 64 MiB test file, yet with space for the small settings files, so the
    // failure is confined to what needs room.
    tu::Tmpfs tiny(32);
    if (!tiny.ok) GTEST_SKIP() << "needs a small tmpfs: " << tiny.why;
    tu::Proc p = tu::run({tu::bin(), "--selftest"},
                         {"HOME", "XDG_CACHE_HOME", "XDG_CONFIG_HOME", "TMPDIR=" + tiny.dir, "XDG_RUNTIME_DIR=" + tiny.dir},
                         300);
    EXPECT_EQ(p.code, 1) << p.out;
    std::vector<std::string> failed = failed_checks(p.out);
    // Only asks that these labels are among the failures; others may fail as well without breaking
    // this loop.
    for (const char* m : kMeasurement)
        EXPECT_NE(std::find(failed.begin(), failed.end(), m), failed.end()) << m << " should fail\n" << p.out;
    EXPECT_EQ(std::find(failed.begin(), failed.end(), std::string("speichern")), failed.end()) << "the rest still works";
    std::vector<std::string> lines = lines_of(p.out);
    ASSERT_FALSE(lines.empty());
    // The number comes from the parsed FEHLER lines, so the summary must agree with them: four
    // failed checks would need "(4 Fehler)".
    EXPECT_EQ(lines.back(), "SELBSTTEST FEHLGESCHLAGEN (" + std::to_string(failed.size()) + " Fehler)");
    EXPECT_FALSE(leftovers(tiny.dir));
}

// The temporary folder's drive holds the system and keeps its reserve; a cache folder on a drive
// of its own needs only 64 MiB above the 64 MiB measurement, so the self-test measures there.
TEST(Selftest, ChoosesTheCacheDriveWhereOnlyItsSmallReserveIsKept) {
    tu::Tmpfs tmp(512), cache(256);
    if (!tmp.ok || !cache.ok) GTEST_SKIP() << "needs two tmpfs: " << tmp.why << cache.why;
    tu::TempDir home;
    tu::Proc p = tu::run({tu::bin(), "--selftest"},
                         {"HOME=" + home.path, "XDG_CONFIG_HOME", "TMPDIR=" + tmp.dir, "XDG_CACHE_HOME=" + cache.dir,
                          "XDG_RUNTIME_DIR=" + home.path},
                         300);
    EXPECT_EQ(p.code, 0) << p.out;
    EXPECT_TRUE(failed_checks(p.out).empty()) << p.out;
    EXPECT_FALSE(leftovers(cache.dir));
    EXPECT_TRUE(tu::list(tmp.dir).empty());
}

// A temporary folder that is read-only or cannot be made sends the self-test on to the next
// base; and a folder it had to make for its scratch folder is gone again afterwards.
TEST(Selftest, FallsBackFromAnUnusableTmpdirAndLeavesNoFolderItMade) {
    tu::Tmpfs ro(1200), cache(1200);
    if (!ro.ok || !cache.ok) GTEST_SKIP() << "needs two tmpfs: " << ro.why << cache.why;
    // A read-only mount stops root as well, which permission bits wouldn't.
    ASSERT_EQ(tu::sh("mount -o remount,ro '" + ro.dir + "'"), 0);
    tu::TempDir scratch;
    // A regular file in the middle of a path makes it impossible to create a folder below it,
    // whoever runs the test.
    ASSERT_TRUE(tu::write_file(scratch.path + "/file", "x"));
    // The third path has two missing levels, "new" and "deeper". Both must be gone afterwards, as
    // the scratch folder may then hold nothing but "file".
    struct { const char* what; std::string tmpdir; bool cache_used; } cases[] = {
        {"read-only with room",       ro.dir,                       true},
        {"under a file",              scratch.path + "/file/tmp",   true},
        {"missing, nowhere has room", scratch.path + "/new/deeper", false},
    };
    for (const auto& c : cases) {
        // A new home for each row, so a leftover is charged to the row that made it.
        tu::TempDir home;
        std::vector<std::string> env = {"HOME=" + home.path, "XDG_CONFIG_HOME", "TMPDIR=" + c.tmpdir,
                                        "XDG_RUNTIME_DIR=" + home.path};
        env.push_back(c.cache_used ? "XDG_CACHE_HOME=" + cache.dir : "XDG_CACHE_HOME");
        tu::Proc p = tu::run({tu::bin(), "--selftest"}, env, 300);
        if (c.cache_used) {
            EXPECT_EQ(p.code, 0) << c.what << "\n" << p.out;
        } else {
            // The exit code is left open in this row, because the measurement may fail for lack of
            // space. What counts is that a scratch folder was found at all.
            EXPECT_EQ(p.out.find("FEHLER: kein Wegwerf-Ordner"), std::string::npos) << c.what << "\n" << p.out;
        }
        // Holds for all rows: where the cache was the fallback it must have been cleaned up, and
        // in the last row it wasn't offered.
        EXPECT_TRUE(tu::list(cache.dir).empty()) << c.what;
        EXPECT_EQ(tu::list(scratch.path), std::vector<std::string>{"file"}) << c.what << ": no folder left that it made";
        EXPECT_TRUE(tu::list(home.path).empty()) << c.what;
    }
}

// A self-test killed with SIGKILL leaves its scratch folder (and maybe its 64 MiB test file);
// the next self-test removes such a folder, and nothing else.
TEST(Selftest, NextRunRemovesTheScratchFolderOfAKilledOne) {
    tu::TempDir home, config, cache, io;
    tu::Tmpfs room(1200);
    if (!room.ok) GTEST_SKIP() << "needs a tmpfs of its own: " << room.why;
    const std::string tmp = room.dir;
    // Builds a candidate for the cleanup. Ageing has to come last, since creating a file inside
    // sets the folder's modification time back to now. A folder that gets more content later is
    // therefore made with old = false and aged by the caller.
    auto folder = [&](const std::string& name, const std::vector<std::string>& files, bool old) {
        const std::string d = tmp + "/" + name;
        EXPECT_EQ(mkdir(d.c_str(), 0700), 0) << d;
        for (const std::string& f : files) EXPECT_TRUE(tu::write_file(d + "/" + f, "x")) << f;
        if (old) {
            const timespec t[2] = {{time(nullptr) - 600, 0}, {time(nullptr) - 600, 0}};
            EXPECT_EQ(utimensat(AT_FDCWD, d.c_str(), t, 0), 0);
        }
        return d;
    };
    // A real SIGKILL in the middle of a run, for the folder it leaves.
    {
        const int pid = tu::spawn({tu::bin(), "--selftest"},
                                  {"HOME=" + home.path, "XDG_CONFIG_HOME=" + config.path,
                                   "XDG_CACHE_HOME=" + cache.path, "TMPDIR=" + tmp},
                                  io.path + "/killed-run");
        const bool made = tu::wait_for([&] { return leftovers(tmp); }, std::chrono::seconds(10));
        // Sent even if the folder never appeared, so the child is ended and collected before the
        // test skips.
        kill(pid, SIGKILL);
        tu::wait(pid, io.path + "/killed-run", 10);
        if (!made) GTEST_SKIP() << "the self-test ended before it could be killed";
    }
    std::string killed;
    // Just one self-test has run in this tmpfs so far, so there is one folder to find.
    for (const std::string& n : tu::list(tmp))
        if (n.rfind("vlor-selftest-", 0) == 0) killed = tmp + "/" + n;
    ASSERT_FALSE(killed.empty()) << "the killed run left no folder to clean";
    // Noted now for the failure message, because the next run is expected to delete the contents.
    std::string left_there;
    for (const std::string& n : tu::list(killed)) left_there += " " + n;
    // Ten minutes back. Left at its real age, the folder would be spared like vlor-selftest-333
    // below.
    const timespec old[2] = {{time(nullptr) - 600, 0}, {time(nullptr) - 600, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, killed.c_str(), old, 0), 0);

    // Killed while measuring: the test file of a run that is gone, beside the stand-in.
    const std::string dead = folder("vlor-selftest-111", {"settings.dat", "selftest.log"}, false);
    ASSERT_EQ(mkdir((dead + "/mess").c_str(), 0700), 0);
    // Linux process ids stay below 4194304, so 999999999 can't belong to a running process; the
    // other name holds no number at all. Neither may keep the folder from being removed.
    for (const char* f : {"/mess/.Velmora-999999999.tmp", "/mess/.Velmora-abc.tmp"})
        ASSERT_TRUE(tu::write_file(dead + f, "x"));
    // Done after the subfolder was added, which had just renewed the modification time.
    ASSERT_EQ(utimensat(AT_FDCWD, dead.c_str(), old, 0), 0);
    // From here on each folder differs from a removable one in a single point, so a failure names
    // the rule that broke. This one is old and holds just a known file; the lock taken below is
    // all that protects it.
    const std::string live = folder("vlor-selftest-222", {"settings.dat"}, true);
    const std::string young = folder("vlor-selftest-333", {"settings.dat"}, false);
    // Old and correctly named, but notes.txt is not a self-test's file, so the whole folder must
    // stay, settings.dat included.
    const std::string foreign = folder("vlor-selftest-444", {"settings.dat", "notes.txt"}, true);
    // The part after the prefix is not a plain number, unlike in the folders that may go.
    const std::string other_name = folder("vlor-selftest-x5", {"settings.dat"}, true);
    const std::string target = folder("victim", {"settings.dat"}, true);
    // The link's name fits the pattern and its target is old with known contents, so a cleanup
    // that followed links would empty "victim".
    ASSERT_EQ(symlink(target.c_str(), (tmp + "/vlor-selftest-666").c_str()), 0);
    // A run still going holds its folder.
    const int held = open(live.c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(held, 0);
    // A shared lock is enough to make an exclusive request from another process fail. It lasts as
    // long as the descriptor is open, so close(held) must come after the run.
    ASSERT_EQ(flock(held, LOCK_SH), 0);

    // Same TMPDIR as the killed run, otherwise this one would not come across the folders prepared
    // above.
    tu::Proc p = tu::run({tu::bin(), "--selftest"},
                         {"HOME=" + home.path, "XDG_CONFIG_HOME=" + config.path, "XDG_CACHE_HOME=" + cache.path,
                          "TMPDIR=" + tmp},
                         300);
    close(held);
    EXPECT_EQ(p.code, 0) << p.out << p.err;
    EXPECT_FALSE(tu::exists(killed)) << "the killed run's folder, which held" << left_there;
    EXPECT_FALSE(tu::exists(dead)) << "a dead run's folder with its test file";
    EXPECT_TRUE(tu::exists(live + "/settings.dat")) << "a running self-test's folder";
    EXPECT_TRUE(tu::exists(young + "/settings.dat")) << "a folder made a moment ago";
    EXPECT_TRUE(tu::exists(foreign + "/settings.dat") && tu::exists(foreign + "/notes.txt")) << "a folder not ours";
    EXPECT_TRUE(tu::exists(other_name + "/settings.dat"));
    EXPECT_TRUE(tu::exists(target + "/settings.dat")) << "the folder a planted link points to";
    EXPECT_TRUE(tu::exists(tmp + "/vlor-selftest-666"));
}
