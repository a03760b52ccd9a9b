/*
 * Runs the program's --render-icon switch as a separate process and judges it from outside, by
 * exit code, output and the PNG left on disk. The size table covers status 0 for a written icon
 * and status 2 for bad arguments, where no output and no file may appear. Later tests read alpha
 * values out of a large icon and expect status 1 when the arguments are good but the target can't
 * be written. Each test has its own scratch folder, so a stray file can be put down to the run
 * under test.
 */
#include <cairo.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "canvas.h"
#include "test_util.h"

namespace {

tu::Proc render(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {tu::bin()};
    argv.insert(argv.end(), args.begin(), args.end());
    return tu::run(argv, {}, 120);
}


}  // namespace

TEST(RenderIcon, SizesAndArguments) {
    tu::TempDir d;
    const std::string f = d.path + "/icon.png";
    // The sizes 7 and 4097 lie one step outside the accepted ends 8 and 4096. 4294967360 is 2^32 +
    // 64, so a parser that cut it to 32 bits would see 64, a valid size, and write a file.
    struct Case {
        const char* what;
        std::vector<std::string> args;  // "@" stands for the target file
        int code;
        int size;                       // of the written PNG; 0 when none may be written
    } cases[] = {
        {"smallest size",            {"--render-icon", "8", "@"},          0, 8},
        {"largest size",             {"--render-icon", "4096", "@"},       0, 4096},
        {"unit after the number",    {"--render-icon", "64px", "@"},       0, 64},
        {"too small",                {"--render-icon", "7", "@"},          2, 0},
        {"too large",                {"--render-icon", "4097", "@"},       2, 0},
        {"no digits",                {"--render-icon", "px64", "@"},       2, 0},
        {"negative",                 {"--render-icon", "-64", "@"},        2, 0},
        {"wraps round as an int",    {"--render-icon", "4294967360", "@"}, 2, 0},
        {"empty size",               {"--render-icon", "", "@"},           2, 0},
        {"no file name",             {"--render-icon", "64"},              2, 0},
        {"empty file name",          {"--render-icon", "64", ""},          2, 0},
        {"nothing after the switch", {"--render-icon"},                    2, 0},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        // Without this the PNG of the row before would still be there: "too small" follows the
        // 64px row and would be blamed for that file.
        unlink(f.c_str());
        std::vector<std::string> args = k.args;
        for (std::string& a : args)
            if (a == "@") a = f;
        tu::Proc p = render(args);
        EXPECT_EQ(p.code, k.code) << p.out << p.err;
        if (k.code == 2) {
            EXPECT_EQ(p.out, "") << "argument errors print nothing";
            EXPECT_EQ(p.err, "");
        }
        // The whole folder is listed, not just the target, so a file under another name counts
        // too.
        if (k.size == 0) {
            EXPECT_TRUE(tu::list(d.path).empty()) << "wrote a file";
            continue;
        }
        tu::Png png(f);
        EXPECT_EQ(png.w, k.size);
        EXPECT_EQ(png.h, k.size);
        EXPECT_EQ(png.format, CAIRO_FORMAT_ARGB32) << "no alpha channel";
    }
}

TEST(RenderIcon, LargeIconHasTransparentCornersAndOpaqueCentre) {
    tu::TempDir d;
    const std::string f = d.path + "/velmora.png";
    tu::Proc p = render({"--render-icon", "1024", f});
    ASSERT_EQ(p.code, 0) << p.out << p.err;
    tu::Png png(f);
    // Asserted, not expected: the samples below reach column 1023, which a narrower image doesn't
    // have.
    ASSERT_EQ(png.w, 1024);
    ASSERT_EQ(png.format, CAIRO_FORMAT_ARGB32);
    // The samples mirror each other, 1023 - 19 = 1004. With column 19 clear here and column 24
    // opaque below, the left edge of the shape on the middle row must lie between them.
    for (int v : {0, 19, 1004, 1023}) {
        EXPECT_EQ(png.alpha(v, 512), 0) << v;
        EXPECT_EQ(png.alpha(512, v), 0) << v;
    }
    EXPECT_EQ(png.alpha(0, 0), 0);
    EXPECT_EQ(png.alpha(1023, 1023), 0);
    EXPECT_EQ(png.alpha(512, 512), 255);
    EXPECT_EQ(png.alpha(24, 512), 255);
}

TEST(RenderIcon, UnwritableTargetExitsWithOne) {
    tu::TempDir d;
    tu::Proc missing = render({"--render-icon", "64", d.path + "/no/such/folder/icon.png"});
    EXPECT_EQ(missing.code, 1);

    // Root writes through permission bits, so as root the folder is a read-only mount instead.
    std::string folder;
    tu::Tmpfs fs(1);
    if (tu::is_root()) {
        if (!fs.ok) GTEST_SKIP() << "read-only folder needs a tmpfs: " << fs.why;
        // A remount only changes the flags of the existing mount, so the source "none" and the
        // null type are ignored by the kernel.
        if (mount("none", fs.dir.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) != 0)
            GTEST_SKIP() << "cannot remount the tmpfs read-only";
        folder = fs.dir;
    } else {
        folder = d.path + "/locked";
        ASSERT_EQ(mkdir(folder.c_str(), 0555), 0);
    }
    tu::Proc p = render({"--render-icon", "64", folder + "/icon.png"});
    EXPECT_EQ(p.code, 1) << p.out << p.err;
    EXPECT_FALSE(tu::exists(folder + "/icon.png"));
    if (!tu::is_root()) chmod(folder.c_str(), 0755);  // so the scratch folder can be removed
}
