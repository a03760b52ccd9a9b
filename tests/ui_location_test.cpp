// Choosing where to test from the interface: the folder dialog's answers (chosen, no portal,
// a dialog that is not ours), one dialog for two callers, a folder only the portal can reach,
// a test folder made with a stand-in pkexec, the selection rules on start-up, and the drive
// list popup's rows that are cut off.
#include <csignal>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>

#include "platform.h"
#include "ui_fixture.h"

namespace {

struct Location : tu::UiTest {
    void SetUp() override {
        tu::UiTest::SetUp();
        ui::g_folder_pending = ui::g_hist_save_pending = false;
        env.unset("VELM_NO_PORTAL");
        // A dialog result left over by another test of this process must not answer ours.
        while (platform::pollDialog(static_cast<std::string*>(nullptr)) != platform::idle) usleep(1000);
    }
    void TearDown() override {
        ui::shutdown();
        tu::UiTest::TearDown();
    }
    template <class Pred>
    bool pump(Pred done, int max_frames = 3000) {
        return tu::pump_frames(done, max_frames);
    }
    bool settled() { return pump([] { return !ui::g_folder_pending && !ui::loc_busy(); }); }
};

TEST_F(Location, FolderFromTheEnvironmentIsChosenWithoutADialog) {
    tu::TempDir picked("velmora-picked");
    env.set("VELM_FOLDER", picked.path);
    ui::act(ui::kPickFolder);
    EXPECT_TRUE(ui::g_folder_pending);
    ASSERT_TRUE(settled());
    EXPECT_EQ(ui::g_ov, ui::kNone);
    EXPECT_EQ(ui::g_sel.test_dir, picked.path);
    EXPECT_EQ(s.custom_dir, picked.path);
}

TEST_F(Location, WithoutAPortalThePathIsTyped) {
    env.set("VELM_NO_PORTAL", "1");
    tu::TempDir typed("velmora-typed");
    const std::string before = ui::g_sel.test_dir;
    ui::act(ui::kPickFolder);
    ASSERT_TRUE(pump([] { return ui::g_ov == ui::kPathEntry; }));
    EXPECT_FALSE(ui::g_folder_pending);
    EXPECT_EQ(ui::g_path_text, before);
    ui::g_path_text = typed.path + "//";
    ui::act(ui::kApplyTypedPath);
    ASSERT_TRUE(settled());
    EXPECT_EQ(ui::g_sel.test_dir, typed.path);
}

TEST_F(Location, OneDialogForTwoCallers) {
    // A history save waits for its answer: the folder choice does not start a dialog of its own.
    ui::g_hist_save_pending = true;
    ui::act(ui::kPickFolder);
    EXPECT_FALSE(ui::g_folder_pending);
    EXPECT_EQ(platform::pollDialog(static_cast<std::string*>(nullptr)), platform::idle);
    ui::g_hist_save_pending = false;

    // The other order: the save took the answer, so the folder's collector finds the dialog idle
    // and treats it as cancelled instead of waiting for ever.
    const drives::Drive before = ui::g_sel;
    ui::g_folder_pending = true;
    ui::on_frame();
    EXPECT_FALSE(ui::g_folder_pending);
    EXPECT_EQ(ui::g_ov, ui::kNone);
    EXPECT_TRUE(ui::same_location(ui::g_sel, before));
    EXPECT_FALSE(ui::on_frame()) << "nothing left to wait for";
}

TEST_F(Location, InASnapTheRealHomeFolderIsReplacedByTheSnapsOwn) {
    // snapd points HOME at the snap's folder; the home folder the user knows is the user
    // database's.
    const passwd* pw = getpwuid(getuid());
    if (!pw || !pw->pw_dir || !tu::exists(pw->pw_dir)) GTEST_SKIP() << "no home folder in the user database";
    tu::TempDir snap_home("velmora-snap-home"), common("velmora-snap-common");
    env.set("SNAP", "/snap/velmora/x1");
    env.set("SNAP_NAME", "velmora");
    env.set("HOME", snap_home.path);
    env.set("SNAP_USER_COMMON", common.path);
    ui::use_folder(pw->pw_dir);
    ASSERT_TRUE(settled());
    EXPECT_EQ(ui::g_ov, ui::kNone);
    EXPECT_EQ(ui::g_sel.test_dir, drives::real(common.path));
}

TEST_F(Location, AFolderOnlyThePortalReachesIsRefused) {
    const std::string doc = "/run/user/" + std::to_string(getuid()) + "/doc/abc123/Stick";
    const drives::Drive before = ui::g_sel;
    ui::use_folder(doc);
    ASSERT_TRUE(pump([] { return ui::g_ov == ui::kProblem; }));
    EXPECT_EQ(ui::g_problem, ui::kNotReachable);
    EXPECT_EQ(ui::g_problem_where, doc);
    EXPECT_TRUE(ui::same_location(ui::g_sel, before));
}

TEST_F(Location, ARefusedFolderOnAnotherDriveKeepsThatDrive) {
    if (!tu::is_root()) GTEST_SKIP() << "needs root to mount an ext4 image";
    tu::LoopExt4 fs(64, true);
    if (!fs.ok) GTEST_SKIP() << fs.why;
    const drives::Drive before = ui::g_sel;
    ui::use_folder(fs.dir);
    ASSERT_TRUE(pump([] { return ui::g_ov == ui::kProblem; }));
    EXPECT_EQ(ui::g_problem, ui::kReadOnly);
    EXPECT_EQ(ui::g_problem_mount, fs.dir) << "the problem is about the other drive";
    EXPECT_TRUE(ui::same_location(ui::g_sel, before)) << "a refused folder is not selected";
    paint();
    EXPECT_FALSE(tu::find_hit(ui::g_hits_over, ui::kMakeTestDir)) << "nothing can be made on a read-only drive";
}

// A stand-in pkexec first on PATH, on a drive the list knows (a loop-mounted ext4).
struct MakeDir : Location {
    tu::TempDir bin{"velmora-pkexec"};
    void tool(const std::string& body) {
        ASSERT_TRUE(tu::write_file(bin.path + "/pkexec", "#!/bin/sh\n" + body + "\n"));
        ASSERT_EQ(chmod((bin.path + "/pkexec").c_str(), 0755), 0);
        env.set("PATH", bin.path + ":/usr/bin:/bin");
        env.unset("FLATPAK_ID");
        env.unset("SNAP");
    }
};

TEST_F(MakeDir, CreatedCancelledOrFailed) {
    if (!tu::is_root()) GTEST_SKIP() << "needs root to mount an ext4 image";
    tu::LoopExt4 fs(64);
    if (!fs.ok) GTEST_SKIP() << fs.why;
    struct Case {
        const char* what;
        std::string body;
        int overlay;
        std::string text;  // the message, when one opens
    } cases[] = {
        {"dismissed password prompt", "exit 126", ui::kNone, ""},
        {"failed", "exit 3", ui::kMessage,
         ui::fmt("err.make_dir", drives::own_test_dir(fs.dir)) + "\n\npkexec install: Exit 3"},
        {"created", "\"$@\"", ui::kNone, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        tool(c.body);
        ui::g_ov = ui::kNone;
        ui::g_sel.mount_point = fs.dir;
        ui::g_sel.test_dir.clear();
        ui::act(ui::kMakeTestDir);
        EXPECT_EQ(ui::g_mk_state.load(), 99);
        EXPECT_TRUE(ui::on_frame()) << "frames keep coming while the prompt waits";
        ASSERT_TRUE(pump([] { return ui::g_mk_state.load() == -1 && !ui::loc_busy(); }));
        EXPECT_EQ(ui::g_ov, c.overlay);
        if (c.overlay == ui::kMessage) {
            EXPECT_EQ(ui::g_msg_title, i18n::T("err.title"));
            EXPECT_EQ(ui::g_msg_text, c.text);
            EXPECT_FALSE(ui::g_msg_offer_folder);
        }
    }
    // The new folder is the selection's test folder, on the drive it was made on.
    EXPECT_EQ(ui::g_sel.mount_point, fs.dir);
    EXPECT_EQ(ui::g_sel.test_dir, drives::own_test_dir(fs.dir));
    EXPECT_TRUE(s.custom_dir.empty());
}

TEST_F(Location, SelectionRulesOnStartUp) {
    tu::TempDir remembered("velmora-remembered");
    const std::vector<drives::Drive> list = drives::list();
    const drives::Drive* home = nullptr;
    for (const drives::Drive& d : list)
        if (d.is_home) home = &d;
    struct Case {
        const char* what;
        std::string custom, drive;
        std::string want_dir;  // "" : the home rule's choice
    } cases[] = {
        {"the remembered folder", remembered.path, "", remembered.path},
        {"a remembered folder deleted since, no drive", remembered.path + "/gone", "", ""},
        {"an unknown remembered drive", "", "/no/such/mount", ""},
    };
    auto pick = [&](const std::string& custom, const std::string& drive) {
        s.custom_dir = custom;
        s.drive = drive;
        ui::g_have_sel = false;
        ui::select_remembered_or_home();
        return pump([] { return !ui::picking(); });
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(pick(c.custom, c.drive)) << "start-up never settled on a selection";
        ASSERT_TRUE(ui::g_have_sel || list.empty());
        if (!ui::g_have_sel) continue;
        if (!c.want_dir.empty()) {
            EXPECT_EQ(ui::g_sel.test_dir, c.want_dir);
            EXPECT_EQ(s.custom_dir, c.custom);
        } else {
            EXPECT_TRUE(s.custom_dir.empty()) << "a folder that is gone is forgotten";
            if (home) {
                EXPECT_EQ(ui::g_sel.mount_point, home->mount_point);
            }
        }
    }
    // A remembered drive of the list wins over home once the folder is gone. The drive is a
    // disk of the test's own: other tests mount and unmount drives at the same time.
    tu::LoopExt4 own(64);
    if (!own.ok) GTEST_SKIP() << "the remembered-drive rule needs a drive of its own: " << own.why;
    ASSERT_TRUE(pick(remembered.path + "/gone", own.dir));
    EXPECT_EQ(ui::g_sel.mount_point, own.dir);
    EXPECT_TRUE(s.custom_dir.empty());
    EXPECT_EQ(s.drive, own.dir);
}

TEST_F(Location, ChoosingAListDriveForgetsTheChosenFolder) {
    ui::g_drives = {ui::g_sel};
    s.custom_dir = "/srv/picked";
    ui::act(ui::kOpenDriveList);
    ui::g_drives = {ui::g_sel};  // the rebuilt list may lag; the row is what counts
    paint();
    const ui::Hit* row = tu::find_hit(ui::g_hits_over, ui::kSelectDrive, 0);
    ASSERT_TRUE(row);
    tu::click(*row);
    EXPECT_TRUE(s.custom_dir.empty());
    EXPECT_EQ(s.drive, ui::g_sel.mount_point);
}

TEST_F(Location, CutOffRowsTakeNoClicksBelowThePopup) {
    ui::g_drives.clear();
    for (int i = 0; i < 30; ++i) {
        drives::Drive d = ui::g_sel;
        d.mount_point = "/mnt/d" + std::to_string(i);
        d.kind = static_cast<drives::Kind>(i % 8);
        ui::g_drives.push_back(d);
    }
    ui::g_ov = ui::kDriveList;
    auto c = paint(1280, 600);
    const gfx::Rect& box = ui::L.drive_box;
    const float pop_bottom = box.y + box.h + 4 + std::min(30 * 56.0f + 12, 600 - box.y - 80);
    int rows = 0;
    for (const ui::Hit& h : ui::g_hits_over)
        if (h.action == ui::kSelectDrive) {
            ++rows;
            EXPECT_LE(h.rect.y + h.rect.h, pop_bottom + 0.01f) << "row " << h.arg;
        }
    EXPECT_GT(rows, 0);
    EXPECT_LT(rows, 30) << "rows below the popup are not listed";
    const ui::Hit* below = ui::hit_at(box.x + 100, pop_bottom + 10);
    ASSERT_TRUE(below);
    EXPECT_EQ(below->action, ui::kBackdrop);
    if (const char* dir = std::getenv("VELM_SHOT_DIR"))
        cairo_surface_write_to_png(c->surface, (std::string(dir) + "/drive-list.png").c_str());
}

// Twenty-four drives at 1280 x 720: the popup shows some, and the wheel, the arrow keys, Page Up and
// Down, Home and End bring every other one into view, where a click chooses it.
struct DriveList : Location {
    static constexpr int kCount = 24;
    void SetUp() override {
        Location::SetUp();
        ui::act(ui::kOpenDriveList);
        fill();
    }
    // After the act: the rebuilt list the worker brings may lag, the rows set here are what count.
    void fill() {
        ui::g_drives.clear();
        for (int i = 0; i < kCount; ++i) {
            drives::Drive d = ui::g_sel;
            d.mount_point = std::string(i < 10 ? "/mnt/d0" : "/mnt/d") + std::to_string(i);
            d.kind = static_cast<drives::Kind>(i % 8);
            ui::g_drives.push_back(d);
        }
    }
    gfx::Rect popup() const {
        const gfx::Rect& box = ui::L.drive_box;
        return {box.x, box.y + box.h + 4, 0, std::min(kCount * 56.0f + 12, 720 - box.y - 80)};
    }
    // Rows whose whole height is inside the popup, in order.
    std::vector<int> whole_rows() {
        paint();
        const gfx::Rect pop = popup();
        std::vector<int> out;
        for (const ui::Hit& h : ui::g_hits_over)
            if (h.action == ui::kSelectDrive && h.rect.h >= 52 - 0.01f) {
                EXPECT_GE(h.rect.y, pop.y - 0.01f);
                EXPECT_LE(h.rect.y + h.rect.h, pop.y + pop.h + 0.01f);
                out.push_back(h.arg);
            }
        return out;
    }
};

TEST_F(DriveList, EveryRowCanBeReached) {
    std::vector<int> first = whole_rows();
    ASSERT_FALSE(first.empty());
    EXPECT_EQ(first.front(), 0);
    ASSERT_LT(first.back(), kCount - 1) << "the test needs more rows than the popup shows";
    const int shown = static_cast<int>(first.size());

    // The wheel, one notch at a time, down to the end and no further.
    int notches = 0;
    while (whole_rows().back() < kCount - 1 && notches < 100) {
        ui::on_wheel(ui::L.drive_box.x + 50, popup().y + 50, 0, -1, 0);
        ++notches;
    }
    EXPECT_EQ(whole_rows().back(), kCount - 1);
    ui::on_wheel(ui::L.drive_box.x + 50, popup().y + 50, 0, -5, 0);
    EXPECT_EQ(whole_rows().back(), kCount - 1) << "no scrolling past the last row";

    struct Step { int key; int first_row; };
    const Step kSteps[] = {
        {ui::kKeyHome, 0},
        {ui::kKeyDown, 1},
        {ui::kKeyDown, 2},
        {ui::kKeyUp,   1},
        {ui::kKeyEnd,  kCount - shown},
        {ui::kKeyDown, kCount - shown},
        {ui::kKeyHome, 0},
        {ui::kKeyUp,   0},
    };
    for (const Step& st : kSteps) {
        EXPECT_TRUE(ui::on_key(st.key, 0));
        EXPECT_EQ(whole_rows().front(), st.first_row) << "key " << st.key;
        EXPECT_EQ(ui::g_ov, ui::kDriveList);
    }
    // A page down brings the last whole row to the top, a page up the first to the bottom.
    ui::on_key(ui::kKeyDown, 0);
    std::vector<int> before = whole_rows();
    ui::on_key(ui::kKeyPageDown, 0);
    std::vector<int> after = whole_rows();
    EXPECT_EQ(after.front(), before.back());
    ui::on_key(ui::kKeyPageUp, 0);
    EXPECT_EQ(whole_rows(), before);
    for (int i = 0; i < 5; ++i) ui::on_key(ui::kKeyPageDown, 0);
    EXPECT_EQ(whole_rows().back(), kCount - 1);

    ui::on_key(ui::kKeyEnd, 0);
    paint();
    const ui::Hit* last = tu::find_hit(ui::g_hits_over, ui::kSelectDrive, kCount - 1);
    ASSERT_TRUE(last);
    tu::click(*last);
    EXPECT_EQ(ui::g_sel.mount_point, ui::g_drives[kCount - 1].mount_point);
    EXPECT_EQ(ui::g_ov, ui::kNone);
}

TEST_F(DriveList, OpensWithTheSelectedRowInView) {
    ui::g_ov = ui::kNone;
    ui::g_sel = ui::g_drives[11];
    s.custom_dir.clear();
    ui::act(ui::kOpenDriveList);
    fill();
    std::vector<int> rows = whole_rows();
    EXPECT_NE(std::find(rows.begin(), rows.end(), 11), rows.end());
    // A rebuilt list that moves the row: still in view until the user scrolls himself.
    std::rotate(ui::g_drives.begin(), ui::g_drives.begin() + 11, ui::g_drives.end());
    rows = whole_rows();
    EXPECT_EQ(rows.front(), 0);
    ui::on_key(ui::kKeyEnd, 0);
    std::rotate(ui::g_drives.begin(), ui::g_drives.begin() + 3, ui::g_drives.end());
    EXPECT_EQ(whole_rows().back(), kCount - 1) << "where the user scrolled to stays";
    // Opened again: from the selected row anew.
    ui::g_ov = ui::kNone;
    ui::act(ui::kOpenDriveList);
    fill();
    rows = whole_rows();
    EXPECT_NE(std::find(rows.begin(), rows.end(), 11), rows.end());
}

TEST_F(DriveList, LongTextsEndInAnEllipsisAfterAWord) {
    ui::g_drives[0].label = "Generic Mass Storage Device With A Really Long Volume Name";
    ui::g_drives[1].mount_point = "/media/alice/Photos and videos from the long summer holiday";
    ui::g_drives[2].label = "Supercalifragilisticexpialidociousvolumenamewithoutanyspaces";
    gfx::record_cut_texts(true);
    paint();
    EXPECT_TRUE(gfx::cut_texts().empty()) << gfx::cut_texts().front().text;
    gfx::record_cut_texts(false);

    const std::string kEllipsis = "\u2026";
    struct Case { std::string text; float width; bool bold; bool whole_words; };
    const Case kCases[] = {
        {ui::g_drives[0].label, 250, true, true},
        {ui::g_drives[1].mount_point + " \u00b7 USB drive \u00b7 vfat", 250, false, true},
        {"/tmp/velmora-shot-x1y2z3/media/Archive-2019 \u00b7 Drive \u00b7 ext4", 250, false, true},
        {"One \u00b7 two \u00b7 three \u00b7 four \u00b7 five \u00b7 six \u00b7 seven", 120, false, true},
        {ui::g_drives[2].label, 250, true, false},  // one word: cut inside it
    };
    for (const Case& c : kCases) {
        const std::string t = ui::fit_words(c.text, 14, c.width, c.bold);
        EXPECT_LE(gfx::text_width(t, 14, c.bold), c.width) << t;
        ASSERT_GT(t.size(), kEllipsis.size()) << c.text;
        ASSERT_EQ(t.compare(t.size() - kEllipsis.size(), kEllipsis.size(), kEllipsis), 0) << t;
        const std::string head = t.substr(0, t.size() - kEllipsis.size());
        ASSERT_EQ(c.text.compare(0, head.size(), head), 0) << t;
        if (c.whole_words) {
            EXPECT_TRUE(c.text[head.size()] == ' ' || head.back() == '/') << "cut after a whole word: " << t;
            EXPECT_NE(head.back(), ' ');
            EXPECT_EQ(head.find_last_of("\xB7") == head.size() - 1, false) << "no separator left dangling: " << t;
        }
    }
    EXPECT_EQ(ui::fit_words("Short", 14, 250, true), "Short");

    // In right-to-left text a path is isolated; a cut inside it closes the isolate, so the
    // ellipsis stands after the path and not inside it.
    i18n::set_language("ar");
    const std::string t = ui::fit_words(ui::iso(ui::g_drives[1].mount_point) + " \u00b7 ext4", 12, 150, false);
    auto count = [&](const char* mark) {
        int n = 0;
        for (size_t p = 0; (p = t.find(mark, p)) != std::string::npos; p += 3) ++n;
        return n;
    };
    EXPECT_EQ(count("\u2068"), 1) << t;
    EXPECT_EQ(count("\u2069"), 1) << t;
    EXPECT_EQ(t.compare(t.size() - 6, 6, "\u2069\u2026"), 0) << t;
}

TEST_F(Location, RowNameIsTheLabelThenTheModel) {
    struct Case { const char* label; const char* model; const char* device; drives::Kind kind; const char* want; };
    const Case kCases[] = {
        {"BACKUP", "Samsung SSD 870", "/dev/sdb1",   drives::Kind::ssd,     "BACKUP"},
        {"",       "Samsung SSD 870", "/dev/sdb1",   drives::Kind::ssd,     "Samsung SSD 870"},
        {"",       "",                "/dev/loop3",  drives::Kind::other,   "/dev/loop3"},
        {"",       "",                "nas:/export", drives::Kind::network, "nas:/export"},
        {"",       "",                "",            drives::Kind::other,   "/mnt/x"},
    };
    for (const Case& c : kCases) {
        drives::Drive d;
        d.mount_point = "/mnt/x";
        d.label = c.label;
        d.model = c.model;
        d.device = c.device;
        d.kind = c.kind;
        EXPECT_EQ(ui::drive_label(d), c.want);
    }
}

TEST_F(DriveList, ScreenshotInEnglishAndArabic) {
    const char* dir = std::getenv("VELM_SHOT_DIR");
    if (!dir) GTEST_SKIP() << "VELM_SHOT_DIR names the folder for the screenshots";
    ui::g_drives[0].label = "BACKUP";
    ui::g_drives[1].model = "Generic Mass Storage Device With A Really Long Model Name";
    ui::g_drives[2].mount_point = "/media/alice/Photos and videos from the long summer holiday";
    for (const char* lang : {"en", "ar"}) {
        i18n::set_language(lang);
        if (std::string(lang) == "ar") ui::on_key(ui::kKeyDown, 0);
        auto c = paint();
        cairo_surface_write_to_png(c->surface, (std::string(dir) + "/drive-list-" + lang + ".png").c_str());
    }
}

}  // namespace

// The program ignores SIGPIPE and SIGXFSZ for itself; the password tool must not inherit that.
TEST_F(MakeDir, TheToolStartsWithTheUsualSignalDefaults) {
    tu::TempDir out("velmora-sigign");
    const std::string file = out.path + "/sigign";
    tool("grep SigIgn /proc/$$/status > '" + file + "'; exit 126");
    struct sigaction ign {}, old_pipe {}, old_fsz {};
    ign.sa_handler = SIG_IGN;
    sigaction(SIGPIPE, &ign, &old_pipe);
    sigaction(SIGXFSZ, &ign, &old_fsz);
    std::string err;
    EXPECT_EQ(drives::create_test_dir(out.path, &err), drives::CreateResult::cancelled) << err;
    sigaction(SIGPIPE, &old_pipe, nullptr);
    sigaction(SIGXFSZ, &old_fsz, nullptr);
    const std::string line = tu::read_file(file);
    ASSERT_EQ(line.rfind("SigIgn:", 0), 0u) << line;
    const unsigned long long mask = std::stoull(line.substr(7), nullptr, 16);
    EXPECT_FALSE(mask & (1ull << (SIGPIPE - 1))) << line;
    EXPECT_FALSE(mask & (1ull << (SIGXFSZ - 1))) << line;
}
