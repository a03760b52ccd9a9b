/*
 * Drives the process-wide logger through its in-memory tail, its log file and its fallback to
 * standard error, and the console output through a redirected stdout. The logger's state outlives
 * a single test, so the checks look at the newest lines of the tail or at files in a fresh
 * temporary folder. A test that calls init also calls shutdown before it reads the log file, which
 * leaves the next init free to open another one.
 */
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>

#include "con.h"
#include "logger.h"
#include "test_util.h"

TEST(Logger, TailKeepsLast500) {
    for (int i = 0; i < 501; ++i) logger::info("line " + std::to_string(i));
    std::vector<std::string> t = logger::tail(1000);
    ASSERT_EQ(t.size(), 500u);
    EXPECT_NE(t.front().find("INFO  line 1"), std::string::npos) << t.front();
    EXPECT_NE(t.back().find("INFO  line 500"), std::string::npos);
    EXPECT_TRUE(logger::tail(0).empty());
    ASSERT_EQ(logger::tail(2).size(), 2u);
    EXPECT_NE(logger::tail(1)[0].find("line 500"), std::string::npos);
}

TEST(Logger, LineFormatAndFile) {
    tu::TempDir a, b;
    // Logged before init and without a mark, so this line shows up in the tail but must be missing
    // from the file.
    logger::warn("vor init");
    logger::init(a.path, "Velmora");
    EXPECT_EQ(logger::file_path(), a.path + "/Velmora.log");
    logger::init(b.path, "Velmora");  // a second init keeps the first file
    logger::info("eins");
    logger::error("zwei");
    logger::shutdown();
    logger::warn("nach shutdown");
    EXPECT_EQ(logger::file_path(), a.path + "/Velmora.log");
    EXPECT_FALSE(tu::exists(b.path + "/Velmora.log"));

    std::string file = tu::read_file(a.path + "/Velmora.log");
    std::vector<std::string> t = logger::tail(4);
    ASSERT_EQ(t.size(), 4u);
    // "HH:MM:SS TAG message", messages in one column
    for (const std::string& line : t) {
        // Eight characters of time, a space, six for "WARN  " and at least one of message make 16;
        // asserting it first keeps the indexing below in range.
        ASSERT_GE(line.size(), 16u);
        EXPECT_EQ(line[2], ':');
        EXPECT_EQ(line[5], ':');
        EXPECT_EQ(line[8], ' ');
    }
    EXPECT_EQ(t[0].substr(9), "WARN  vor init");
    EXPECT_EQ(t[1].substr(9), "INFO  eins");
    EXPECT_EQ(t[2].substr(9), "FEHLER zwei");
    EXPECT_EQ(t[3].substr(9), "WARN  nach shutdown");
    // Only the lines between init and shutdown are in the file, each exactly as in the tail plus a
    // newline.
    EXPECT_EQ(file, t[1] + "\n" + t[2] + "\n");
}

// Standard error redirected into a file for as long as the object lives.
struct StderrCapture {
    std::string path;
    int saved = -1;
    explicit StderrCapture(const std::string& file) : path(file) {
        // Text still buffered belongs to the old target, so it has to leave before descriptor 2 is
        // switched; the destructor flushes for the same reason.
        fflush(stderr);
        saved = dup(2);
        // O_TRUNC empties the file for each capture, so a message from an earlier case cannot
        // satisfy a later check.
        int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(fd, 2);
        close(fd);
    }
    ~StderrCapture() {
        fflush(stderr);
        dup2(saved, 2);
        close(saved);
    }
};

TEST(Logger, OnlyARegularFileOfItsOwnBecomesTheLog) {
    tu::TempDir d;
    const std::string log = d.path + "/Velmora.log", target = d.path + "/precious";
    const std::string kept = "nicht ueberschreiben\n";
    int reader = -1;
    struct Case {
        const char* what;
        std::function<void()> plant;
    } cases[] = {
        {"a FIFO nobody reads", [&] { mkfifo(log.c_str(), 0600); }},
        // With a reader the open itself would succeed; the kind of file still rules it out.
        {"a FIFO with a reader", [&] {
             mkfifo(log.c_str(), 0600);
             // O_NONBLOCK lets the reading end open at once although no writer exists yet.
             reader = open(log.c_str(), O_RDONLY | O_NONBLOCK);
         }},
        {"a link to another file", [&] { symlink(target.c_str(), log.c_str()); }},
        {"a dangling link", [&] { symlink((d.path + "/nowhere").c_str(), log.c_str()); }},
        {"a second name of another file", [&] { link(target.c_str(), log.c_str()); }},
        {"a folder", [&] { mkdir(log.c_str(), 0700); }},
    };
    for (auto& c : cases) {
        // Written anew per case, because the hard link needs an existing target and the later
        // comparison needs known content.
        tu::write_file(target, kept);
        c.plant();
        std::string err = d.path + "/stderr";
        {
            // The inner scope ends the capture, and with it flushes standard error, before the
            // file is read below.
            StderrCapture cap(err);
            tu::HangGuard guard(c.what, 10);
            logger::init(d.path, "Velmora");
            logger::info("nach dem Start");
            logger::shutdown();
        }
        if (reader >= 0) close(reader);
        // Without the reset the next case would close the same descriptor number again.
        reader = -1;
        EXPECT_EQ(tu::read_file(target), kept) << c.what;
        EXPECT_FALSE(tu::exists(d.path + "/nowhere")) << c.what;
        const std::string said = tu::read_file(err);
        EXPECT_NE(said.find("WARN  Protokolldatei nicht benutzbar, Protokoll nur auf stderr: " + log), std::string::npos)
            << c.what << ": " << said;
        EXPECT_NE(said.find("INFO  nach dem Start"), std::string::npos) << c.what << ": " << said;
        // Removes the planted name, folder included; for a link only the link goes, not its
        // target.
        tu::sh("rm -rf '" + log + "'");
    }

    // An ordinary file left by the last start is reused, and nothing goes to standard error.
    tu::write_file(log, "vom letzten Start\n");
    std::string err = d.path + "/stderr";
    {
        StderrCapture cap(err);
        logger::init(d.path, "Velmora");
        logger::info("neu");
        logger::shutdown();
    }
    EXPECT_EQ(tu::read_file(err), "");
    const std::string file = tu::read_file(log);
    EXPECT_EQ(file.find("vom letzten Start"), std::string::npos) << file;
    EXPECT_NE(file.find("INFO  neu"), std::string::npos) << file;
    struct stat st {};
    ASSERT_EQ(stat(log.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(Logger, LinesSinceTheMarkReachTheFileOpenedLater) {
    tu::TempDir d;
    logger::warn("frueher");
    // Taken after "frueher", so that line stays out of the file while the two logged next are
    // written to it by init.
    const uint64_t first = logger::mark();
    logger::warn("Einstellungen beschaedigt");
    logger::info("noch vor dem Oeffnen");
    logger::init(d.path, "Velmora", first);
    logger::info("danach");
    logger::shutdown();
    std::vector<std::string> t = logger::tail(3);
    EXPECT_EQ(tu::read_file(d.path + "/Velmora.log"), t[0] + "\n" + t[1] + "\n" + t[2] + "\n");
}

TEST(Console, PrintfWritesLongTextCompletely) {
    tu::TempDir d;
    std::string path = d.path + "/out";
    int saved = dup(1);
    FILE* f = fopen(path.c_str(), "w");
    dup2(fileno(f), 1);
    std::string big(10000, 'x');
    con::printf("%s|%d\n", big.c_str(), 42);
    con::printf("%s", "");
    con::print("ende");
    // The text may still sit in stdout's buffer; flushing after descriptor 1 is restored would
    // send it to the wrong place.
    fflush(stdout);
    dup2(saved, 1);
    close(saved);
    fclose(f);
    EXPECT_EQ(tu::read_file(path), big + "|42\nende");
}
