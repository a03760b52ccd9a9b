// The Debian package: built by cpack from the install rules, read back with dpkg-deb and
// lintian, and installed into a clean Debian root (tests/e2e/deb_root.sh), where a dependency
// missing from the package or dragged in from the build is the first thing to show.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <regex>
#include <set>
#include <sstream>

#include "test_util.h"

namespace fs = std::filesystem;

namespace {

// A package made from a sanitizer build would depend on its runtimes; users get the plain build.
constexpr bool kSanitized =
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
    // Reached on compilers that answer __has_feature, such as Clang. The query sits in an #if of
    // its own because a compiler without __has_feature could not parse it in the same line as the
    // defined() test.
    true;
#else
    false;
#endif
#else
    // Neither the macros nor __has_feature exist here, so nothing points to a sanitizer and the
    // package tests run.
    false;
#endif


// Empty lines are dropped, so the callers can count lines or take the last one without minding a
// trailing newline. A last line without a newline is kept.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);)
        if (!l.empty()) out.push_back(l);
    return out;
}

// Cuts newlines and blanks at the end only; the leading blank of a continuation line inside a
// field stays.
std::string trimmed(std::string s) {
    while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
    return s;
}

// Builds the package in its constructor and owns the folder it lies in, so the path in deb is good
// only as long as this object lives. Check ok before using deb; why holds the output of cpack
// either way.
struct Package {
    tu::TempDir dir{"velmora-deb"};
    std::string deb, why;
    bool ok = false;
    Package() {
        // cpack first brings the build tree up to date: one cpack at a time in a tree.
        tu::Proc p = tu::run({"flock", VELMORA_BUILD_DIR "/.cpack.lock", "cpack", "-G", "DEB", "--config",
                              VELMORA_BUILD_DIR "/CPackConfig.cmake", "-B", dir.path});
        // cpack may leave its working folder beside the package, so the name has to end in ".deb".
        // The output folder is fresh, so no package of an earlier run can be picked up.
        for (const std::string& n : tu::list(dir.path))
            if (n.size() > 4 && n.compare(n.size() - 4, 4, ".deb") == 0) deb = dir.path + "/" + n;
        ok = p.code == 0 && !deb.empty();
        why = p.out + p.err;
    }
    std::string field(const char* name) const { return trimmed(tu::run({"dpkg-deb", "-f", deb, name}).out); }
};

// From "Velmora 1.0.0 (Build 1051)" this takes "1.0.0". Output of another shape gives an empty
// string, which then fails the comparison with the package's file name.
std::string version_of_binary() {
    tu::Proc p = tu::run({tu::bin(), "--version"});
    std::smatch m;
    return std::regex_search(p.out, m, std::regex("^Velmora (\\S+) ")) ? m[1].str() : "";
}

// The packages of this machine that hold the shared libraries the binary was linked with (of
// its own architecture: a multiarch system has 32-bit libraries of the same name).
std::set<std::string> packages_of_needed_libraries() {
    std::set<std::string> out;
    const std::string multiarch = trimmed(tu::run({"dpkg-architecture", "-qDEB_HOST_MULTIARCH"}).out);
    tu::Proc d = tu::run({"readelf", "-d", tu::bin()});
    // Captures the name in the brackets: a line with "(NEEDED) Shared library: [libc.so.6]" gives
    // "libc.so.6". Other entries of the dynamic section do not match and are passed over.
    std::regex needed("\\(NEEDED\\).*\\[(.+)\\]");
    for (const std::string& l : lines_of(d.out)) {
        std::smatch m;
        if (!std::regex_search(l, m, needed)) continue;
        const std::string tail = "/" + multiarch + "/" + m[1].str();
        for (const std::string& hit : lines_of(tu::run({"dpkg", "-S", "*" + tail}).out)) {
            // A hit reads "libc6:amd64: /usr/lib/x86_64-linux-gnu/libc.so.6". The first colon is
            // at 5 and the first ": " at 11, so the smaller one cuts out "libc6". Without an
            // architecture both are the same place. The line must also end in the tail, or it is
            // not counted.
            size_t colon = hit.find(':'), sep = hit.find(": ");
            if (sep != std::string::npos && hit.size() > tail.size() &&
                hit.compare(hit.size() - tail.size(), std::string::npos, tail) == 0)
                out.insert(hit.substr(0, std::min(colon, sep)));
        }
    }
    return out;
}

}  // namespace

TEST(Deb, FieldsContentsAndLintian) {
    if (kSanitized) GTEST_SKIP() << "sanitizer build: the package is made from the normal build";
    if (!tu::on_path("dpkg-deb") || !tu::on_path("dpkg-shlibdeps") || !tu::on_path("readelf"))
        GTEST_SKIP() << "needs dpkg-deb, dpkg-shlibdeps (dpkg-dev) and readelf (binutils)";
    Package pkg;
    ASSERT_TRUE(pkg.ok) << pkg.why;
    const std::string arch = trimmed(tu::run({"dpkg", "--print-architecture"}).out);
    const std::string version = version_of_binary();
    // The version in the file name comes from the build configuration and the expected one from
    // the running binary, so this ties the two together, as in velmora_1.0.0_amd64.deb.
    EXPECT_EQ(fs::path(pkg.deb).filename().string(), "velmora_" + version + "_" + arch + ".deb");
    EXPECT_LT(fs::file_size(pkg.deb), 3u * 1000 * 1000) << "the package should stay small";

    struct { const char* field; std::string value; } fields[] = {
        {"Package",      "velmora"},
        {"Version",      version},
        {"Architecture", arch},
        {"Section",      "utils"},
        {"Priority",     "optional"},
    };
    for (const auto& f : fields) EXPECT_EQ(pkg.field(f.field), f.value) << f.field;
    EXPECT_TRUE(std::regex_match(pkg.field("Maintainer"), std::regex(".+ <[^ ]+@[^ ]+>"))) << pkg.field("Maintainer");
    EXPECT_EQ(pkg.field("Homepage").rfind("https://", 0), 0u) << pkg.field("Homepage");
    const std::vector<std::string> description = lines_of(pkg.field("Description"));
    ASSERT_GE(description.size(), 2u) << "a synopsis and a long description";
    // Continuation lines still have their leading blank here, and it counts towards the 80.
    for (const std::string& l : description) EXPECT_LE(l.size(), 80u) << l;

    // Depends: the libraries' runtime packages, each with the lowest version the binary needs.
    std::set<std::string> depends;
    std::string deps = pkg.field("Depends");
    std::regex entry("([a-z0-9][a-z0-9.+-]*) \\(>= [^)]+\\)");
    // The iterator keeps a pointer to its regex, so the regex has to be a named object that
    // outlives the loop.
    const std::regex item("[^,]+");
    for (std::sregex_iterator i(deps.begin(), deps.end(), item), end; i != end; ++i) {
        std::string d = i->str();
        // Splitting "libc6 (>= 2.34), libfoo (>= 1.0)" at the comma leaves a blank before the
        // second entry, which the full match below would refuse. That match also refuses an entry
        // without a lowest version and one with alternatives.
        d.erase(0, d.find_first_not_of(' '));
        std::smatch m;
        ASSERT_TRUE(std::regex_match(d, m, entry)) << "unexpected dependency: " << d;
        EXPECT_FALSE(m[1].str().size() > 4 && m[1].str().compare(m[1].str().size() - 4, 4, "-dev") == 0) << d;
        depends.insert(m[1]);
    }
    const std::set<std::string> linked = packages_of_needed_libraries();
    // With an empty set the loop below would check nothing and pass.
    ASSERT_FALSE(linked.empty()) << "readelf or dpkg -S found no linked library";
    // Checked in one direction only: the package may depend on more than the libraries the binary
    // names, but not on less.
    for (const std::string& p : linked) EXPECT_TRUE(depends.count(p)) << "linked but not a dependency: " << p;

    // The same files as an install with the prefix /usr, and the binary stripped.
    tu::TempDir dest("velmora-destdir");
    // DESTDIR goes in front of the prefix, so /usr/bin/velmora lands in usr/bin/velmora below the
    // temporary folder. The unpacked package has the same layout, and the relative paths can be
    // compared directly.
    ASSERT_EQ(tu::run({"cmake", "--install", VELMORA_BUILD_DIR, "--prefix", "/usr"}, {"DESTDIR=" + dest.path}).code, 0);
    std::vector<std::string> installed, packaged;
    for (const auto& e : fs::recursive_directory_iterator(dest.path))
        if (!e.is_directory()) installed.push_back(fs::relative(e.path(), dest.path).string());
    tu::TempDir x("velmora-deb-x");
    ASSERT_EQ(tu::run({"dpkg-deb", "-x", pkg.deb, x.path}).code, 0);
    for (const auto& e : fs::recursive_directory_iterator(x.path))
        if (!e.is_directory()) packaged.push_back(fs::relative(e.path(), x.path).string());
    // Directory iteration has no fixed order, so both lists are sorted first. They hold paths
    // only; the contents of the files are not compared.
    std::sort(installed.begin(), installed.end());
    std::sort(packaged.begin(), packaged.end());
    EXPECT_EQ(packaged, installed);
    // Reads the copy out of the package, since that is the one that must be stripped. Stripping
    // takes .symtab away but leaves .dynsym, which the loader needs as well.
    tu::Proc sections = tu::run({"readelf", "-S", "-W", x.path + "/usr/bin/velmora"});
    ASSERT_EQ(sections.code, 0) << sections.err;
    EXPECT_EQ(sections.out.find(".symtab"), std::string::npos) << "not stripped";
    EXPECT_EQ(sections.out.find(".debug_info"), std::string::npos) << "debug information in the package";
    EXPECT_NE(sections.out.find(".dynsym"), std::string::npos) << "the crash report's backtrace needs the dynamic symbols";

    if (!tu::on_path("lintian")) {
        std::cout << "lintian step skipped: lintian is not installed (tools/install-deps --test)\n";
        // A plain return, not GTEST_SKIP: the checks above have already run, and their result
        // should not be shown as a skipped test.
        return;
    }
    tu::Proc lint = tu::run({"lintian", "--no-tag-display-limit", pkg.deb});
    EXPECT_EQ(lint.code, 0) << lint.out << lint.err;
    // Warnings need not change lintian's exit code, so the lines are looked at too: one starting
    // with "E: " or "W: " fails the test.
    for (const std::string& l : lines_of(lint.out))
        EXPECT_TRUE(l.rfind("E: ", 0) != 0 && l.rfind("W: ", 0) != 0) << l;
}

TEST(Deb, InstallsRunsAndLeavesNothingInACleanDebianRoot) {
    if (!tu::is_root()) GTEST_SKIP() << "needs root for debootstrap, chroot and the mounts in the root";
    if (kSanitized) GTEST_SKIP() << "sanitizer build: the package is made from the normal build";
    if (!tu::on_path("dpkg-deb")) GTEST_SKIP() << "not a Debian system: no dpkg-deb";
    // Built only after the cheap conditions above hold, because making the package is the slow
    // part of the setup.
    Package pkg;
    ASSERT_TRUE(pkg.ok) << pkg.why;
    tu::Proc p = tu::run({"bash", VELMORA_SOURCE_DIR "/tests/e2e/deb_root.sh", pkg.deb}, {}, 560);
    std::cout << p.out;
    // The script ends with 77 when it cannot do its work here, and its last line of output becomes
    // the reason. It has to print at least one line in that case, because back() needs an element.
    if (p.code == 77) GTEST_SKIP() << lines_of(p.out).back();
    EXPECT_EQ(p.code, 0) << p.err;
}
