// `--bench … --json` and `--drives --json` as a script sees them: standard output is one JSON
// object a real parser reads, with the same exit status as the text form, whatever the outcome.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <json-glib/json-glib.h>
#include <thread>

#include "test_util.h"

namespace {

// Runs the built program as a child process and checks its exit status, standard output and
// standard error together. Each test starts the program through velmora(), or through tu::spawn
// where it has to send a signal, and then parses the captured output into a Doc. Doc owns the
// parse tree and looks members up by dotted path; a missing member or one of the wrong type comes
// back as a marker value, so a wrong document ends in failed expectations and not in a crash. The
// benchmark tests mount a tmpfs of a chosen size and skip when that is not possible; the drive
// list test compares the JSON with the text form.
tu::Proc velmora(std::vector<std::string> args, std::vector<std::string> env = {}) {
    args.insert(args.begin(), tu::bin());
    return tu::run(args, env, 300);
}

// The parsed document; null (with a test failure) when standard output is not one JSON value.
struct Doc {
    // The parser owns the whole tree. root, and every node, object or array handed out below, is
    // borrowed and valid only while this Doc lives.
    JsonParser* parser = nullptr;
    JsonObject* root = nullptr;
    // Both failures here are non-fatal: the test goes on with root null, and at() then answers
    // null for every path.
    explicit Doc(const std::string& text) {
        parser = json_parser_new();
        GError* e = nullptr;
        if (!json_parser_load_from_data(parser, text.c_str(), static_cast<gssize>(text.size()), &e)) {
            ADD_FAILURE() << "not JSON: " << (e ? e->message : "?") << "\n" << text;
            if (e) g_error_free(e);
            return;
        }
        JsonNode* n = json_parser_get_root(parser);
        // The root node itself can be null, so it is tested before its type. An array or a bare
        // value as the root counts as a failure too.
        if (n && JSON_NODE_HOLDS_OBJECT(n)) root = json_node_get_object(n);
        else ADD_FAILURE() << "not an object: " << text;
    }
    ~Doc() { g_object_unref(parser); }
    // A copy would unref the same parser a second time.
    Doc(const Doc&) = delete;
    Doc& operator=(const Doc&) = delete;

    // A member by a dotted path, or null.
    JsonNode* at(const std::string& path) const {
        if (!root) return nullptr;
        JsonObject* o = root;
        size_t start = 0;
        // One member name per pass. For "capacity.kept_bytes" the first pass finds the dot at 8,
        // takes "capacity" and moves start to 9; the second finds no dot and returns the node of
        // "kept_bytes". A member whose value is JSON null still yields a node, so null from here
        // means absent.
        for (;;) {
            size_t dot = path.find('.', start);
            std::string name = path.substr(start, dot == std::string::npos ? std::string::npos : dot - start);
            if (!json_object_has_member(o, name.c_str())) return nullptr;
            JsonNode* n = json_object_get_member(o, name.c_str());
            if (dot == std::string::npos) return n;
            // Something other than an object in the middle of the path has no members to descend
            // into, so the path counts as absent.
            if (!JSON_NODE_HOLDS_OBJECT(n)) return nullptr;
            o = json_node_get_object(n);
            start = dot + 1;
        }
    }
    bool has(const std::string& path) const { return at(path) != nullptr; }
    std::string str(const std::string& path) const {
        JsonNode* n = at(path);
        // The fallback carries the path, so a failed comparison names the member that was missing
        // or not a string.
        return n && JSON_NODE_HOLDS_VALUE(n) && json_node_get_value_type(n) == G_TYPE_STRING ? json_node_get_string(n)
                                                                                              : "(no string " + path + ")";
    }
    // Integers and doubles are both accepted, since a JSON number may parse as either. Anything
    // else gives -1e300, which fails an equality or a lower bound.
    double num(const std::string& path) const {
        JsonNode* n = at(path);
        if (!n || !JSON_NODE_HOLDS_VALUE(n)) return -1e300;
        GType t = json_node_get_value_type(n);
        return t == G_TYPE_INT64 ? static_cast<double>(json_node_get_int(n)) : t == G_TYPE_DOUBLE ? json_node_get_double(n) : -1e300;
    }
    // Three outcomes keep a missing member apart from a false one: expecting 0 fails when the
    // member is not there.
    int truth(const std::string& path) const {  // 1, 0, or -1 when not a boolean
        JsonNode* n = at(path);
        return n && JSON_NODE_HOLDS_VALUE(n) && json_node_get_value_type(n) == G_TYPE_BOOLEAN ? json_node_get_boolean(n) : -1;
    }
    // True only when the member is present and holds null; an absent member gives false. The tests
    // use it to require that the key is written even without a value.
    bool null(const std::string& path) const {
        JsonNode* n = at(path);
        return n && JSON_NODE_HOLDS_NULL(n);
    }
    JsonArray* array(const std::string& path) const {
        JsonNode* n = at(path);
        return n && JSON_NODE_HOLDS_ARRAY(n) ? json_node_get_array(n) : nullptr;
    }
};

// These literals are compared exactly, so a change of the program's version or build number has to
// be made here as well.
void expect_program(const Doc& d) {
    EXPECT_EQ(d.str("program.name"), "Velmora");
    EXPECT_EQ(d.str("program.version"), "1.0.0");
    EXPECT_EQ(d.str("program.build"), "1051");
}

}  // namespace

TEST(JsonCli, FinishedRunHasEveryFieldAndTheCurvesOnlyWhenAsked) {
    tu::Tmpfs t(1200);
    if (!t.ok) GTEST_SKIP() << "needs a tmpfs: " << t.why;
    // Both rounds use the same mount, so the check at the end of the round also shows that the
    // second one starts without a leftover test file.
    for (bool curves : {false, true}) {
        std::vector<std::string> args = {"--bench", t.dir, "--json", "--size", "48", "--threads", "2"};
        if (curves) args.push_back("--curve");
        tu::Proc p = velmora(args);
        ASSERT_EQ(p.code, 0) << p.out << p.err;
        // What a person reads goes to standard error, in the usual words.
        EXPECT_EQ(p.err.rfind("Ordner " + t.dir + ", 48 MiB, 2 Faeden\n", 0), 0u) << p.err;
        EXPECT_NE(p.err.find("  read   100.0 %"), std::string::npos) << p.err;
        Doc d(p.out);
        expect_program(d);
        EXPECT_EQ(d.str("status"), "done");
        EXPECT_EQ(d.num("exit_status"), 0);
        EXPECT_TRUE(d.null("error"));
        EXPECT_EQ(d.str("folder"), t.dir);
        EXPECT_EQ(d.str("parameters.folder"), t.dir);
        EXPECT_EQ(d.num("parameters.size_bytes"), 48.0 * 1048576);
        EXPECT_EQ(d.num("parameters.threads"), 2);
        // Neither the block size (4 MiB) nor the duration is on the command line: the values in
        // effect are reported, not just the switches given.
        EXPECT_EQ(d.num("parameters.block_bytes"), 4194304);
        EXPECT_EQ(d.num("parameters.duration_s"), 0);
        EXPECT_EQ(d.str("drive.mount_point"), t.dir);
        EXPECT_EQ(d.str("drive.fs_type"), "tmpfs");
        EXPECT_EQ(d.num("drive.total_bytes"), 1200.0 * 1048576);
        EXPECT_EQ(d.num("file_bytes"), 48.0 * 1048576);
        for (const char* ph : {"write", "read"}) {
            std::string k = ph;
            EXPECT_EQ(d.truth(k + ".ok"), 1) << ph;
            EXPECT_GT(d.num(k + ".avg_mbps"), 0) << ph;
            EXPECT_GE(d.num(k + ".peak_mbps"), d.num(k + ".avg_mbps")) << ph;
            EXPECT_LE(d.num(k + ".low_mbps"), d.num(k + ".avg_mbps")) << ph;
            EXPECT_GT(d.num(k + ".seconds"), 0) << ph;
            EXPECT_EQ(d.num(k + ".bytes"), 48.0 * 1048576) << ph;
        }
        EXPECT_EQ(d.truth("cache_drop.found"), 0);
        // For these three only the presence of a boolean is required; either value passes.
        EXPECT_NE(d.truth("cache_bypassed"), -1);
        EXPECT_NE(d.truth("write_buffered"), -1);
        EXPECT_NE(d.truth("read_cached"), -1);
        EXPECT_EQ(d.truth("verified"), 1);
        EXPECT_EQ(d.num("bad_pages"), 0);
        EXPECT_EQ(d.str("verdict"), "verified");
        EXPECT_EQ(d.num("capacity.reported_bytes"), 1200.0 * 1048576);
        EXPECT_TRUE(d.null("capacity.kept_bytes"));
        EXPECT_EQ(d.truth("whole_drive"), 0);
        // Compared with the flag itself, so a curve that appears without --curve fails just as a
        // missing one does.
        EXPECT_EQ(d.has("write_curve"), curves);
        EXPECT_EQ(d.has("read_curve"), curves);
        if (curves) {
            JsonArray* w = d.array("write_curve");
            ASSERT_NE(w, nullptr);
            // The length is unsigned: with an empty array, length - 1 below would wrap round to a
            // huge index.
            ASSERT_GT(json_array_get_length(w), 0u);
            JsonArray* last = json_array_get_array_element(w, json_array_get_length(w) - 1);
            ASSERT_EQ(json_array_get_length(last), 3u) << "t, mbps, bytes";
            EXPECT_EQ(json_array_get_double_element(last, 2), 48.0 * 1048576) << "the last sample ends the file";
        }
        EXPECT_FALSE(tu::has_velmora_file(t.dir));
    }
}

TEST(JsonCli, TheResultCardIsTold) {
    tu::Tmpfs t(1200);
    if (!t.ok) GTEST_SKIP() << "needs a tmpfs: " << t.why;
    tu::TempDir out("velmora-card-json");
    // The second path lies in a folder that is never created, so the card cannot be written there.
    // The exit status must then be 1, and the JSON still names the file.
    for (const std::string& file : {out.path + "/card.png", out.path + "/missing/card.png"}) {
        const bool ok = file == out.path + "/card.png";
        tu::Proc p = velmora({"--bench", t.dir, "--size", "8", "--json", "--png", file});
        EXPECT_EQ(p.code, ok ? 0 : 1) << p.err;
        Doc d(p.out);
        EXPECT_EQ(d.num("exit_status"), ok ? 0 : 1);
        EXPECT_EQ(d.str("png.file"), file);
        EXPECT_EQ(d.truth("png.written"), ok ? 1 : 0);
        EXPECT_EQ(p.out.find("Bild:"), std::string::npos) << "standard output holds only the JSON";
    }
}

TEST(JsonCli, FailuresAndUsageErrorsAreJsonWithTheUsualStatus) {
    // The size is part of an expected message below ("512 MiB frei"), so the two change together.
    tu::Tmpfs t(512);
    if (!t.ok) GTEST_SKIP() << "needs a tmpfs: " << t.why;
    // Status 1 is a run that failed, 2 a command line that was not understood. In the first case
    // no --size is given: 1088 MiB less the 64 MiB reserve leaves 1024 MiB for the test file, more
    // than the mount holds. The details are compared in full, and --json stands both before and
    // after --bench.
    struct { std::vector<std::string> args; int code; const char* status; const char* error; const char* detail; } cases[] = {
        {{"--bench", t.dir, "--json"},                     1, "failed", "err.space",
         "512 MiB frei, 1088 MiB noetig (davon Reserve 64 MiB)"},  // a drive without the system
        {{"--json", "--bench", "/does/not/exist", "--size", "1"}, 1, "failed", "err.open",
         "open: No such file or directory (errno 2)"},
        {{"--bench", t.dir, "--json", "--sise", "64"},     2, "error",  "usage", "Unbekannter Schalter: --sise"},
        {{"--json", "--bench"},                            2, "error",  "usage", "--bench ohne Ordner"},
    };
    for (const auto& c : cases) {
        tu::Proc p = velmora(c.args);
        EXPECT_EQ(p.code, c.code) << p.out;
        Doc d(p.out);
        expect_program(d);
        EXPECT_EQ(d.str("status"), c.status) << p.out;
        EXPECT_EQ(d.num("exit_status"), c.code) << p.out;
        EXPECT_EQ(d.str("error.code"), c.error) << p.out;
        EXPECT_EQ(d.str("error.detail"), c.detail) << p.out;
        if (c.code == 2) {
            EXPECT_NE(p.err.find("  --bench <Ordner>"), std::string::npos) << "the help, on standard error";
        }
        if (c.code == 1) {
            EXPECT_TRUE(d.null("verdict")) << "no verdict without a finished run";
        }
    }
}

TEST(JsonCli, CancelledRunIsJsonAndLeavesNoFile) {
    tu::Tmpfs t(3100);
    if (!t.ok) GTEST_SKIP() << "needs a tmpfs: " << t.why;
    tu::TempDir io;
    // Slowed to ~300 MB/s so that the signal lands in the write phase.
    int pid = tu::spawn({tu::bin(), "--bench", t.dir, "--size", "2048", "--threads", "1", "--json"},
                        {"VELM_SIM_CACHE_MB=1"}, io.path + "/p");
    // Polls for the test file for at least 10 s (2000 times 5 ms). At about 300 MB/s the 2048 MiB
    // take some 7 s, so a signal 300 ms after the file appears comes early in the write.
    for (int i = 0; i < 2000 && !tu::has_velmora_file(t.dir); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    // Shows both that the run has begun and that it has not yet ended and removed its file;
    // otherwise the signal would test nothing.
    ASSERT_TRUE(tu::has_velmora_file(t.dir));
    kill(pid, SIGINT);
    tu::Proc p = tu::wait(pid, io.path + "/p", 60);
    EXPECT_EQ(p.code, 1) << p.out << p.err;
    Doc d(p.out);
    EXPECT_EQ(d.str("status"), "cancelled");
    EXPECT_EQ(d.num("exit_status"), 1);
    // The status tells the cancellation; the error code names the phase it interrupted.
    EXPECT_EQ(d.str("error.code"), "err.write");
    EXPECT_EQ(d.truth("write.ok"), 0);
    EXPECT_LT(d.num("write.bytes"), 2048.0 * 1048576);
    EXPECT_NE(p.err.find("FEHLER: err.write"), std::string::npos) << p.err;
    EXPECT_FALSE(tu::has_velmora_file(t.dir));
}

TEST(JsonCli, DriveListHoldsWhatTheTextListShows) {
    // Other tests mount and unmount meanwhile: the two lists are compared once they agree on
    // how many drives there are.
    tu::Proc text, p;
    // The text list is taken before and after the JSON one, and a round counts only when both
    // texts are equal and have two lines per JSON entry, such as 6 lines for 3 drives. After ten
    // rounds without agreement the last pair goes on to the checks below.
    for (int attempt = 0; attempt < 10; ++attempt) {
        text = velmora({"--drives"});
        p = velmora({"--drives", "--json"});
        size_t lines = static_cast<size_t>(std::count(text.out.begin(), text.out.end(), '\n'));
        size_t entries = 0;
        // Counts the key in the raw text; ++at steps past the match just found, so it is not
        // counted again.
        for (size_t at = 0; (at = p.out.find("\"mount_point\":", at)) != std::string::npos; ++at) ++entries;
        if (lines == 2 * entries && velmora({"--drives"}).out == text.out) break;
    }
    ASSERT_EQ(p.code, 0);
    Doc d(p.out);
    expect_program(d);
    JsonArray* list = d.array("drives");
    ASSERT_NE(list, nullptr) << p.out;
    size_t lines = static_cast<size_t>(std::count(text.out.begin(), text.out.end(), '\n'));
    ASSERT_EQ(json_array_get_length(list) * 2, lines) << "two text lines a drive\n" << text.out;
    // Each entry says what its two text lines say, in the same order.
    size_t pos = 0;
    for (guint i = 0; i < json_array_get_length(list); ++i) {
        JsonObject* o = json_array_get_object_element(list, i);
        std::string mount = json_object_get_string_member(o, "mount_point");
        // Searching from pos enforces the same order in both lists. The added space keeps "/mnt/a"
        // from matching "/mnt/ab".
        size_t at = text.out.find(mount + " ", pos);
        ASSERT_NE(at, std::string::npos) << mount;
        // The first line of the entry ends here; the match includes the line break, so head holds
        // that line alone.
        size_t end = text.out.find("\n    Testordner: ", at);
        std::string head = text.out.substr(at, end - at);
        std::string fs = " ";  // appended: g++ 12 at -O3 sees a false overlap in operator+ here
        fs += json_object_get_string_member(o, "fs_type");
        fs += ' ';
        EXPECT_NE(head.find(fs), std::string::npos) << head;
        // Free space moves between the two calls; the total does not.
        char total[32];
        // Decimal gigabytes with one digit, padded to eight characters: 1258291200 bytes read as
        // 1.3 after five spaces.
        snprintf(total, sizeof total, " / %8.1f GB frei", static_cast<double>(json_object_get_int_member(o, "total_bytes")) / 1e9);
        EXPECT_NE(head.find(total), std::string::npos) << head << " vs " << total;
        EXPECT_LE(json_object_get_int_member(o, "free_bytes"), json_object_get_int_member(o, "total_bytes"));
        // Checked in both directions: the tag without the flag fails, and so does the flag without
        // the tag.
        EXPECT_EQ(head.find("[Home]") != std::string::npos, json_object_get_boolean_member(o, "is_home")) << head;
        JsonNode* dir = json_object_get_member(o, "test_dir");
        std::string want = JSON_NODE_HOLDS_NULL(dir) ? "(keiner beschreibbar)" : json_node_get_string(dir);
        // 17 is the length of the "\n    Testordner: " found above. The line break is compared as
        // well, so a longer path that merely begins with the wanted one fails.
        EXPECT_EQ(text.out.compare(end + 17, want.size() + 1, want + "\n"), 0) << want;
        // The next search starts at this entry's second line, behind the mount point just matched.
        pos = end + 1;
    }
}
