/*
 * Checks the logger's in-memory tail and its log file, then the console output functions with
 * stdout turned into a scratch file. The logger's state belongs to the process and outlives a
 * test, so lines logged by one test are still in the tail when the next one runs.
 */
#include <gtest/gtest.h>
#include <unistd.h>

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
    // The tail also has the lines logged before init and after shutdown; the file has just the two
    // in between.
    std::vector<std::string> t = logger::tail(4);
    ASSERT_EQ(t.size(), 4u);
    // "HH:MM:SS TAG message", messages in one column
    for (const std::string& line : t) {
        ASSERT_GE(line.size(), 16u);
        EXPECT_EQ(line[2], ':');
        EXPECT_EQ(line[5], ':');
        EXPECT_EQ(line[8], ' ');
    }
    EXPECT_EQ(t[0].substr(9), "WARN  vor init");
    EXPECT_EQ(t[1].substr(9), "INFO  eins");
    EXPECT_EQ(t[2].substr(9), "FEHLER zwei");
    EXPECT_EQ(t[3].substr(9), "WARN  nach shutdown");
    EXPECT_EQ(file, t[1] + "\n" + t[2] + "\n");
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
    // Text still buffered in stdout must reach the scratch file before descriptor 1 is turned
    // back.
    fflush(stdout);
    dup2(saved, 1);
    close(saved);
    fclose(f);
    EXPECT_EQ(tu::read_file(path), big + "|42\nende");
}
