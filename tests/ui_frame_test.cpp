// The frame cycle against the real engine and real file systems: a run started from the
// interface ends as one history entry saved at once, failures open the right dialog, the
// settings are written once after a burst of changes, and a location whose server stopped
// answering never stalls a frame.

#include <signal.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <set>

#include "ui_fixture.h"

namespace {

// Tests set the interface's globals by hand or through ui::act, let ui::on_frame run, and then
// read the same globals, the history in s and the settings file. Where the location worker or the
// engine has to answer, pump runs the frames and the fake clock follows real time. Where a delay
// itself is tested, the test moves tu::g_fake_now, so seconds pass without waiting. Tests that
// mount a tmpfs or a FUSE share skip without root. TearDown shuts the interface down before the
// base fixture takes its settings and clock away.
struct Frame : tu::UiTest {
    template <class Pred>
    bool pump(Pred done, int max_frames = 3000) {
        // With the default limit false comes after 6 s at the earliest, as each of the 3000 frames
        // sleeps 2 ms. Some callers ignore the result and only want frames to pass.
        return tu::pump_frames(done, max_frames);
    }
    void TearDown() override {
        // This has to come first: the base TearDown shuts gfx down and sets ui::S and ui::g_clock
        // to null.
        ui::shutdown();
        tu::UiTest::TearDown();
    }
};

// Looks on the disk, not in s. The configuration folder is a fresh one for each test, so a file
// found there was written by the test itself.
bool saved_file_exists() { return tu::exists(settings::file_path()); }

TEST_F(Frame, ARunFromTheInterfaceBecomesOneHistoryEntrySavedAtOnce) {
    if (!tu::is_root()) GTEST_SKIP() << "needs root to mount a tmpfs";
    tu::Tmpfs fs(2048);  // room for the 1 GiB reserve kept free beside the 64 MiB test
    if (!fs.ok) GTEST_SKIP() << fs.why;
    env.set("VELM_DIR", fs.dir);
    env.set("VELM_SIZE_MIB", "64");
    // SetUp has already selected a drive. Without this line the wait below would end on the first
    // frame, before the worker had answered.
    ui::g_have_sel = false;
    ui::init(&s);
    ASSERT_TRUE(pump([] { return ui::g_have_sel; })) << "the location worker did not answer";
    EXPECT_EQ(ui::g_sel.test_dir, fs.dir);
    EXPECT_EQ(s.custom_dir, fs.dir);

    ui::act(ui::kStartOrCancel);
    std::set<int> phases;
    ASSERT_TRUE(pump([&] {
        // The predicate runs after each frame, so the set holds the phases a frame has seen in
        // g_snap, each of them once.
        phases.insert(ui::g_snap.phase);
        return ui::g_snap.phase >= bench::kDone;
    })) << "the run did not end; overlay " << ui::g_ov << ", problem " << ui::g_problem;
    // The wait ends on any phase from kDone upward, so only this check tells a finished run from
    // one that ended otherwise, and it prints the engine's error.
    ASSERT_EQ(ui::g_snap.phase, bench::kDone) << ui::g_snap.error_code << " " << ui::g_snap.error_detail;
    EXPECT_TRUE(phases.count(bench::kWrite) && phases.count(bench::kRead)) << "phase changes reach the interface";

    ASSERT_EQ(s.history.size(), 1u);
    const settings::HistoryEntry& e = s.history[0];
    EXPECT_EQ(e.folder, fs.dir);
    EXPECT_EQ(e.size_mib, 64);
    EXPECT_GT(e.write_avg, 0);
    EXPECT_GT(e.read_avg, 0);
    EXPECT_GE(e.write_max, e.write_avg);
    // Whether a tmpfs takes direct I/O depends on the kernel, so the entry is compared with what
    // the engine reported and not with a fixed value.
    EXPECT_EQ(e.direct_io, ui::g_snap.direct_io);
    EXPECT_EQ(e.bad_blocks, 0);
    // Zero in both durations marks a run by size; a run by time stores at least 1 in each.
    EXPECT_EQ(e.duration_min, 0);
    EXPECT_EQ(e.duration_s, 0);
    EXPECT_NE(e.drive.find(ui::drive_label(ui::g_run_sel)), std::string::npos);
    // The entry carries wall-clock seconds. The interface's fake clock, which starts at 1000,
    // would be far outside these 30 s.
    EXPECT_NEAR(static_cast<double>(e.time), static_cast<double>(time(nullptr)), 30);

    ASSERT_TRUE(saved_file_exists()) << "a finished result is saved at once";
    // Loaded into a second object, so these checks see what reached the disk. The rate may differ
    // by 1 %, which leaves room for rounding in the file.
    settings::Settings back = settings::load();
    ASSERT_EQ(back.history.size(), 1u);
    EXPECT_EQ(back.history[0].folder, e.folder);
    EXPECT_EQ(back.history[0].time, e.time);
    EXPECT_NEAR(back.history[0].read_avg, e.read_avg, 0.01 * e.read_avg);

    // Pages opened and closed while the phase stays done store nothing again.
    ui::act(ui::kOpenHistory);
    ui::act(ui::kClosePage);
    // The predicate never holds, so this runs exactly 20 frames, and the false it returns means
    // nothing here.
    pump([] { return false; }, 20);
    EXPECT_EQ(s.history.size(), 1u);
    EXPECT_TRUE(tu::list(fs.dir).empty()) << "no test file is left";
}

TEST_F(Frame, TheFillStepTestsTheWholeDriveButTheReserve) {
    if (!tu::is_root()) GTEST_SKIP() << "needs root to mount a tmpfs";
    tu::Tmpfs fs(440);  // 376 MiB above the 64 MiB a drive without the system keeps
    if (!fs.ok) GTEST_SKIP() << fs.why;
    env.set("VELM_DIR", fs.dir);
    env.unset("VELM_SIZE_MIB");
    s.size_mult = settings::kFillStep;
    ui::g_have_sel = false;
    ui::init(&s);
    ASSERT_TRUE(pump([] { return ui::g_have_sel; })) << "the location worker did not answer";
    ui::act(ui::kStartOrCancel);
    ASSERT_TRUE(pump([] { return ui::g_snap.phase >= bench::kDone; }))
        << "the run did not end; overlay " << ui::g_ov << ", problem " << ui::g_problem;
    ASSERT_EQ(ui::g_snap.phase, bench::kDone) << ui::g_snap.error_code << " " << ui::g_snap.error_detail;
    EXPECT_TRUE(ui::g_snap.fill);
    EXPECT_EQ(ui::g_snap.file_bytes, 376ull << 20);
    ASSERT_EQ(s.history.size(), 1u);
    EXPECT_EQ(s.history[0].size_mib, 376);
    EXPECT_TRUE(s.history[0].whole_drive);
    const std::vector<std::string> f = ui::findings(s.history[0]);
    EXPECT_NE(std::find(f.begin(), f.end(), std::string(i18n::T("result.whole"))), f.end());
    EXPECT_TRUE(settings::load().history.at(0).whole_drive) << "kept in the settings file";
    EXPECT_TRUE(tu::list(fs.dir).empty()) << "no test file is left";
}

TEST_F(Frame, TheResultBelongsToTheDriveThatWasMeasured) {
    if (!tu::is_root()) GTEST_SKIP() << "needs root to mount a tmpfs";
    tu::Tmpfs fs(2048);  // room for the 1 GiB reserve kept free beside the 64 MiB test
    if (!fs.ok) GTEST_SKIP() << fs.why;
    env.set("VELM_SIZE_MIB", "64");
    ui::g_sel.test_dir = fs.dir;
    ui::g_sel.mount_point = fs.dir;
    // The 1 TB and 500 GB from SetUp do not describe this tmpfs, so they are cleared before the
    // run starts.
    ui::g_sel.total_bytes = ui::g_sel.free_bytes = 0;
    ui::act(ui::kStartOrCancel);
    // Waiting for the write phase makes sure that the selection is exchanged after the run has
    // taken its own copy, ui::g_run_sel.
    ASSERT_TRUE(pump([] { return ui::g_snap.phase >= bench::kWrite; })) << "overlay " << ui::g_ov;
    // Something else becomes the selection while the run goes on.
    drives::Drive other;
    other.mount_point = "/media/stick";
    other.test_dir = "/media/stick";
    other.model = "USB stick";
    ui::g_sel = other;
    // A folder creation that fails meanwhile reports only once the run is over.
    ui::g_mk_mount = "/media/stick";
    // Puts the outcome straight into the state the frames read, in place of a real attempt. Once a
    // frame has taken it up, the state is back at -1.
    ui::g_mk_state = static_cast<int>(drives::CreateResult::failed);
    ASSERT_TRUE(pump([] {
        // Checked after every frame; it fails only if a message is open while the engine is still
        // running.
        EXPECT_TRUE(ui::g_ov != ui::kMessage || !bench::running()) << "a message during the run";
        return ui::g_snap.phase >= bench::kDone;
    }));
    // The message may come a few frames after the end of the run. The result is ignored because
    // the next line gives the verdict.
    pump([] { return ui::g_ov == ui::kMessage; }, 20);
    EXPECT_EQ(ui::g_ov, ui::kMessage) << "the failed creation is told after the run";
    EXPECT_EQ(ui::g_mk_state.load(), -1);
    ASSERT_EQ(s.history.size(), 1u);
    EXPECT_EQ(s.history[0].folder, fs.dir);
    EXPECT_EQ(s.history[0].drive.find("USB stick"), std::string::npos);
}

TEST_F(Frame, ATimedRunTakesItsSecondsFromTheEnvironmentAndStoresThem) {
    if (!tu::is_root()) GTEST_SKIP() << "needs root to mount a tmpfs";
    tu::Tmpfs fs(2048);
    if (!fs.ok) GTEST_SKIP() << fs.why;
    env.set("VELM_SECONDS", "1");
    s.test_mode = 1;
    s.dur_sel = 20;  // 16 minutes, were it not for VELM_SECONDS
    ui::g_sel.test_dir = ui::g_sel.mount_point = fs.dir;
    ui::act(ui::kStartOrCancel);
    // The limit of 5000 frames is at least 10 s, ample for one second per phase but far below 16
    // minutes, so a run that followed dur_sel would time out here.
    ASSERT_TRUE(pump([] { return ui::g_snap.phase >= bench::kDone; }, 5000)) << "overlay " << ui::g_ov;
    ASSERT_EQ(ui::g_snap.phase, bench::kDone) << ui::g_snap.error_code;
    ASSERT_EQ(s.history.size(), 1u);
    EXPECT_EQ(s.history[0].duration_s, 1);
    // One second is 0 when rounded to minutes, and 0 would make the entry look like a run by size,
    // so it is raised to 1.
    EXPECT_EQ(s.history[0].duration_min, 1) << "never 0 in time mode";
}

TEST_F(Frame, AStartWithoutASelectionLapses) {
    ui::g_have_sel = false;
    ui::start_test();
    ui::on_frame();
    EXPECT_FALSE(ui::g_start_pending) << "nothing is being picked, so nothing to wait for";
    // A drive chosen later does not start a test by itself.
    ui::g_have_sel = true;
    pump([] { return false; }, 20);
    EXPECT_FALSE(bench::running());
    EXPECT_EQ(ui::g_snap.phase, bench::kIdle);
}

// A finished snapshot handed to the frame cycle as the engine would publish it.
void finish_with(const bench::Snapshot& snap) {
    ui::g_snap = snap;
    // The frame acts on a change of phase. Without this reset the second of two snapshots with the
    // same phase would look like old news and be passed over.
    ui::g_last_phase = bench::kIdle;
    ui::on_frame();
}

TEST_F(Frame, StoredDurationFollowsTheRunsMode) {
    // Seconds are stored as they are, minutes are rounded, with 1 as the least for a timed run: 5
    // s is 0.08 minutes and gives 1, 150 s is 2.5 and gives 3, 960 s gives 16.
    const struct {
        double duration_s;
        int min, s;
    } cases[] = {{0, 0, 0}, {5, 1, 5}, {30, 1, 30}, {150, 3, 150}, {960, 16, 960}};
    for (const auto& c : cases) {
        s.history.clear();
        bench::Snapshot snap;
        snap.phase = bench::kDone;
        snap.duration_s = c.duration_s;
        snap.file_bytes = 3ull << 30;
        // Makes each case count as a new run, since the result of one run is stored only once.
        ui::g_result_saved = false;
        finish_with(snap);
        ASSERT_EQ(s.history.size(), 1u);
        EXPECT_EQ(s.history[0].duration_min, c.min) << c.duration_s;
        EXPECT_EQ(s.history[0].duration_s, c.s) << c.duration_s;
        EXPECT_EQ(s.history[0].size_mib, 3072);
    }
}

TEST_F(Frame, FailuresOpenTheProblemDialogOrAMessage) {
    const struct {
        const char* code;
        const char* detail;
        int overlay;
        int problem;
        bool offer_folder;
    } cases[] = {
        {"err.open", "open: Permission denied (errno 13)", ui::kProblem, ui::kNoWrite, false},
        {"err.open", "open: EACCES", ui::kProblem, ui::kNoWrite, false},
        {"err.space", "", ui::kProblem, ui::kNoSpace, false},
        {"err.open", "open: No such device (errno 19)", ui::kMessage, -1, true},
        {"err.verify", "", ui::kMessage, -1, false},
    };
    ui::g_run_sel = ui::g_sel;
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.code) + " " + c.detail);
        ui::g_ov = ui::kNone;
        bench::Snapshot snap;
        snap.phase = bench::kFailed;
        snap.error_code = c.code;
        snap.error_detail = c.detail;
        finish_with(snap);
        pump([&] { return ui::g_ov == c.overlay; }, 500);  // a space problem waits for new figures
        EXPECT_EQ(ui::g_ov, c.overlay);
        if (c.overlay == ui::kProblem) {
            EXPECT_EQ(ui::g_problem, c.problem);
            EXPECT_EQ(ui::g_problem_where, ui::g_sel.test_dir);
            EXPECT_EQ(ui::g_problem_detail, c.detail);
        } else {
            EXPECT_EQ(ui::g_msg_offer_folder, c.offer_folder);
            EXPECT_EQ(ui::g_msg_title, i18n::T("phase.failed"));
        }
    }
    EXPECT_TRUE(s.history.empty());
}

// Whatever the end of a run, the drive's figures are renewed; a space problem is shown with the
// new ones, not with those from before the run that still said there was room.
TEST_F(Frame, TheFreeSpaceIsRenewedAfterEveryEndAndBeforeASpaceProblem) {
    tu::TempDir dir("velmora-ui-space");
    struct statvfs sv {};
    ASSERT_EQ(statvfs(dir.path.c_str(), &sv), 0);
    const uint64_t real_free = static_cast<uint64_t>(sv.f_frsize) * sv.f_bavail;
    const uint64_t stale = 2100000000;  // "2.1 GB free" from before the run
    const struct {
        int phase;
        const char* code;
    } cases[] = {{bench::kDone, ""}, {bench::kFailed, "err.write"}, {bench::kCancelled, "err.write"},
                 {bench::kFailed, "err.space"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.phase) + " " + c.code);
        ui::g_ov = ui::kNone;
        ui::g_sel.mount_point = ui::g_sel.test_dir = dir.path;
        ui::g_sel.free_bytes = stale;
        ui::g_run_sel = ui::g_sel;
        bench::Snapshot snap;
        snap.phase = c.phase;
        snap.error_code = c.code;
        finish_with(snap);
        ASSERT_TRUE(pump([&] { return ui::g_sel.free_bytes != stale || ui::g_ov == ui::kProblem; }, 500));
        EXPECT_NEAR(static_cast<double>(ui::g_sel.free_bytes), static_cast<double>(real_free), 64e6);
        if (std::string(c.code) == "err.space") {
            EXPECT_EQ(ui::g_ov, ui::kProblem);
            EXPECT_EQ(ui::g_problem, ui::kNoSpace);
        }
    }
}

TEST_F(Frame, DeferredSaveFiresOnceAfterABurstOfActions) {
    ui::g_have_sel = false;  // no folder watch
    ASSERT_FALSE(saved_file_exists());
    for (int i = 0; i < 5; ++i) {
        ui::act(ui::kStepUp);
        tu::g_fake_now += 100;
        ui::on_frame();
        EXPECT_FALSE(saved_file_exists()) << "saved during the burst, after action " << i;
    }
    // The loop moves the clock once more after the fifth action. That action was at 1400 and the
    // clock now shows 1500, so the save is due at 2200: nothing at 2199, the file at 2200.
    const uint64_t last = tu::g_fake_now - 100;
    tu::g_fake_now = last + 799;
    ui::on_frame();
    EXPECT_FALSE(saved_file_exists());
    tu::g_fake_now = last + 800;
    ui::on_frame();
    ASSERT_TRUE(saved_file_exists());
    EXPECT_EQ(settings::load().size_mult, 6);
    // With the file gone, a second write would show by its return. The loop below covers 5000 ms,
    // several times the delay of 800.
    ASSERT_EQ(unlink(settings::file_path().c_str()), 0);
    for (int i = 0; i < 100; ++i) {
        tu::g_fake_now += 50;
        ui::on_frame();
    }
    EXPECT_FALSE(saved_file_exists()) << "one burst, one write";
}

// A save that cannot succeed fails at every change; the window says so once, and only when no
// page is open, and goes on working.
TEST_F(Frame, ASaveThatCannotSucceedIsToldOncePerSession) {
    ui::g_have_sel = false;  // no folder watch
    struct Case {
        const char* what;
        std::string config;
        std::function<void()> plant;
    } cases[] = {
        {"a folder at settings.dat.tmp", cfg.path, [&] { mkdir((cfg.path + "/settings.dat.tmp").c_str(), 0700); }},
        {"a file where the configuration folder should be", cfg.path + "/Velmora",
         [&] { tu::write_file(cfg.path + "/Velmora", "x"); }},
    };
    for (auto& c : cases) {
        c.plant();
        paths::set_config_dir_for_selftest(c.config);
        ui::g_save_failure_told = ui::g_save_failure_due = false;
        settings::HistoryEntry e;
        e.drive = "Stick";
        s.history = {e};

        // Clearing the history on its page saves at once; the message waits for the page to close.
        ui::g_ov = ui::kHistory;
        ui::act(ui::kClearHistory);
        ui::on_frame();
        EXPECT_EQ(ui::g_ov, ui::kHistory) << c.what;
        ui::act(ui::kClosePage);
        ui::on_frame();
        ASSERT_EQ(ui::g_ov, ui::kMessage) << c.what;
        EXPECT_EQ(ui::g_msg_title, i18n::T("err.title"));
        EXPECT_EQ(ui::g_msg_text, ui::fmt("err.settings_save", paths::display(c.config))) << c.what;
        ui::act(ui::kCloseOverlay);

        // The next failing save, 800 ms after a change, is not told again.
        ui::act(ui::kStepUp);
        tu::g_fake_now += 800;
        ui::on_frame();
        ui::on_frame();
        EXPECT_EQ(ui::g_ov, ui::kNone) << c.what;
        EXPECT_EQ(ui::g_save_at, 0u) << c.what;
        EXPECT_FALSE(tu::exists(c.config + "/settings.dat")) << c.what;
    }
    paths::set_config_dir_for_selftest(cfg.path);
}

TEST_F(Frame, AVanishedFolderReturnsToHomeWithAMessage) {
    tu::TempDir gone("velmora-ui-gone");
    ui::g_sel.test_dir = gone.path + "/sub";
    ASSERT_EQ(mkdir(ui::g_sel.test_dir.c_str(), 0755), 0);
    // Lets the frames run with the folder still in place until no check is out, so that the
    // removal is found by a later check.
    ASSERT_TRUE(pump([] { return !ui::loc_busy(); }, 50));
    rmdir(ui::g_sel.test_dir.c_str());
    ASSERT_TRUE(pump([] { return ui::g_ov == ui::kMessage; }, 2000)) << "no message within about 2 s";
    EXPECT_EQ(ui::g_msg_title, i18n::T("panel.drive"));
    EXPECT_NE(ui::g_msg_text.find(gone.path + "/sub"), std::string::npos);
}

TEST_F(Frame, GaugesSettleAndTheScaleRisesOneStep) {
    ui::g_gauge[0] = ui::Gauge{};
    ui::g_gauge[0].top = 20000;
    ui::g_gauge[0].shown = 500;
    ui::g_gauge[0].hold = 500;
    ui::g_gauge[0].hold_at = tu::g_fake_now;
    int frames = 0;
    bool last_hold_shown = true;  // the frame that clears the hold is still presented
    for (;;) {
        const double hold = ui::g_gauge[0].hold;
        const bool anim = ui::on_frame();
        if (hold > 0 && ui::g_gauge[0].hold == 0) last_hold_shown = anim;
        if (!anim || frames >= 2000) break;
        tu::g_fake_now += 16;
        ++frames;
    }
    EXPECT_TRUE(last_hold_shown) << "the frame without the hold cell must be drawn, or the last one stays";
    EXPECT_EQ(ui::g_gauge[0].shown, 0) << "a falling meter reaches exactly 0";
    EXPECT_EQ(ui::g_gauge[0].hold, 0) << "the hold sinks all the way once the meter is idle";
    EXPECT_GT(frames, 1500 / 16) << "the peak hold waits 1.5 s before it sinks";
    const ui::LiveView idle = ui::live_view();
    ASSERT_EQ(idle.meters.size(), 2u);
    EXPECT_EQ(idle.meters[0].hold, -1) << "an idle meter shows no lit peak-hold cell";
    EXPECT_EQ(idle.meters[0].level, 0);

    // A peak past 95 % of the 20000 scale moves it to 50000 in the next frame.
    ui::g_gauge[0].top = 20000;
    ui::g_gauge[0].peak = 19500;
    ui::on_frame();
    EXPECT_EQ(ui::g_gauge[0].top, 50000);
}

// The live peak follows the current rate; a curve sample (a windowed average) can lie above it.
// Past 95 % of the scale top such a sample still steps the scale up, or the curve runs off the
// graph's top.
TEST_F(Frame, ACurveSampleAboveTheLivePeakStepsTheScaleUp) {
    struct Case {
        float sample;
        double want_top;
    } cases[] = {
        {19000, 20000},  // exactly 95 %: stays
        {19100, 50000},  // 95.5 %
        {19999, 50000},
        {21000, 50000},
    };
    for (const Case& c : cases) {
        ui::g_snap = bench::Snapshot{};
        ui::g_snap.phase = ui::g_last_phase = bench::kDone;  // nothing copied, no phase change
        ui::g_snap.write_curve = {{0.2f, 8000, 1, 8e9}, {0.5f, c.sample, 2, 2e10}, {0.9f, 9000, 3, 3e10}};
        ui::g_gauge[0] = ui::Gauge{};
        ui::g_gauge[0].top = 20000;
        ui::g_gauge[0].peak = 15000;  // what the live rate reached, below 95 %
        ui::g_gauge[0].peak_valid = true;
        tu::g_fake_now += 16;
        ui::on_frame();
        EXPECT_EQ(ui::g_gauge[0].top, c.want_top) << "a curve sample of " << c.sample << " MB/s";
    }
    ui::g_snap = bench::Snapshot{};
    ui::g_last_phase = 0;
}

TEST_F(Frame, DemoRateGlidesBothMetersThere) {
    env.set("VELM_DEMO_MBPS", "1234");
    // 400 steps of 16 ms are 6.4 s on the fake clock, enough for the glide to come within 3 of the
    // target.
    for (int i = 0; i < 400; ++i) {
        tu::g_fake_now += 16;
        ui::on_frame();
    }
    for (const ui::Gauge& g : ui::g_gauge) {
        EXPECT_NEAR(g.shown, 1234, 3);
        EXPECT_TRUE(g.peak_valid);
    }
}

// A share whose server stops answering: the FUSE fixture mounted as a network file system
// (subtype sshfs) and its daemon stopped with SIGSTOP, so every call there blocks until it runs
// again. Frames are pumped in real time and each one is timed.
struct Share {
    tu::TempDir backing{"velmora-ui-share"};
    tu::FuseFs fs{backing.path, {"-o", "subtype=sshfs"}};
    std::string folder = fs.dir + "/keep";
    bool make_folder() { return mkdir((backing.path + "/keep").c_str(), 0755) == 0; }
    void go_on() {
        if (fs.stopped) kill(fs.pid, SIGCONT);
        fs.stopped = false;
    }
};

struct Stall : Frame {
    // A call on the stopped share made on the interface's thread would block until the end.
    tu::HangGuard guard{"a frame that waits for a stopped share", 60};
    double worst_ms = 0;
    // Frames until done() holds or ms have passed; false on the time-out.
    template <class Pred>
    bool frames_for(int ms, Pred done) {
        using clk = std::chrono::steady_clock;
        const auto end = clk::now() + std::chrono::milliseconds(ms);
        const uint64_t base = tu::g_fake_now;
        const auto t0 = clk::now();
        while (clk::now() < end) {
            usleep(2000);
            tu::g_fake_now = base + std::chrono::duration_cast<std::chrono::milliseconds>(clk::now() - t0).count();
            const auto f0 = clk::now();
            ui::on_frame();
            worst_ms = std::max(worst_ms, std::chrono::duration<double, std::milli>(clk::now() - f0).count());
            if (done()) return true;
        }
        return false;
    }
    void idle(int ms) { frames_for(ms, [] { return false; }); }
    const drives::Drive* entry(const std::string& mount) {
        for (const drives::Drive& d : ui::g_drives)
            if (d.mount_point == mount) return &d;
        return nullptr;
    }
    bool has_local_entry() {
        for (const drives::Drive& d : ui::g_drives)
            if (d.kind != drives::Kind::network) return true;
        return false;
    }
    // The warning row under the drive's figures, where "not answering" is written, in its colour.
    bool warn_row_lit() {
        auto c = paint();
        for (int x = 52; x < 200; ++x)
            for (int y = 220; y < 234; ++y)
                if (tu::color_near(c->at(x, y), theme::colors().warn, 40)) return true;
        return false;
    }
    void SetUp() override {
        Frame::SetUp();
        if (!tu::is_root() || tu::fusefs_bin().empty()) GTEST_SKIP() << "needs root and the FUSE fixture";
        s.custom_dir.clear();
        s.drive.clear();
    }
};

TEST_F(Stall, ARememberedFolderOnAStoppedShareIsKeptAndShownAsNotAnswering) {
    Share share;
    if (!share.fs.ok) GTEST_SKIP() << share.fs.why;
    ASSERT_TRUE(share.make_folder());
    ASSERT_TRUE(share.fs.stop());
    s.custom_dir = share.folder;
    ui::g_have_sel = false;
    ui::g_drives.clear();
    ui::select_remembered_or_home();
    EXPECT_TRUE(frames_for(1000, [&] { return has_local_entry(); })) << "the local drives wait for the share";
    ASSERT_TRUE(frames_for(3000, [] { return ui::sel_not_answering(); })) << "never shown as not answering";
    EXPECT_LT(worst_ms, 100) << "a frame waited for the share";
    EXPECT_EQ(ui::g_sel.test_dir, share.folder) << "the remembered folder stays the selection";
    EXPECT_EQ(s.custom_dir, share.folder) << "and stays remembered";
    EXPECT_EQ(ui::g_ov, ui::kNone) << "no message about a folder that may well be there";
    EXPECT_TRUE(warn_row_lit());

    // A start on it says so at once; nothing runs.
    ui::act(ui::kStartOrCancel);
    idle(50);
    EXPECT_FALSE(bench::running());
    ASSERT_EQ(ui::g_ov, ui::kMessage);
    EXPECT_EQ(ui::g_msg_text, ui::fmt("drive.not_answering_text", paths::display(share.folder)));
    ui::g_ov = ui::kNone;

    // A healthy folder chosen meanwhile is taken: its check does not queue behind the share's.
    tu::TempDir healthy("velmora-ui-healthy");
    ui::use_folder(healthy.path);
    EXPECT_TRUE(frames_for(1000, [&] { return ui::g_sel.test_dir == healthy.path; }))
        << "overlay " << ui::g_ov << ", problem " << ui::g_problem;
    EXPECT_EQ(ui::g_ov, ui::kNone);
    // The share's late answer does not take the choice back.
    share.go_on();
    idle(1000);
    EXPECT_EQ(ui::g_sel.test_dir, healthy.path);
    EXPECT_EQ(s.custom_dir, healthy.path);
    EXPECT_LT(worst_ms, 100);
}

TEST_F(Stall, ARememberedDriveOnAStoppedShareIsKeptAndShownAsNotAnswering) {
    Share share;
    if (!share.fs.ok) GTEST_SKIP() << share.fs.why;
    ASSERT_TRUE(share.make_folder());
    ASSERT_TRUE(share.fs.stop());
    s.drive = share.fs.dir;
    ui::g_have_sel = false;
    ui::g_drives.clear();
    ui::select_remembered_or_home();
    ASSERT_TRUE(frames_for(3000, [] { return ui::sel_not_answering(); })) << "never shown as not answering";
    EXPECT_EQ(ui::g_sel.mount_point, share.fs.dir) << "the remembered drive stays the selection";
    EXPECT_EQ(s.drive, share.fs.dir) << "and stays remembered";
    EXPECT_TRUE(has_local_entry());
    // Once it answers, its entry from the list is the selection.
    share.go_on();
    ASSERT_TRUE(frames_for(3000, [&] { return !ui::picking(); }));
    EXPECT_EQ(ui::g_sel.mount_point, share.fs.dir);
    EXPECT_FALSE(ui::g_sel.test_dir.empty()) << "not the list's entry";
    EXPECT_EQ(s.drive, share.fs.dir);
    EXPECT_LT(worst_ms, 100);
}

TEST_F(Stall, TwoSilentSharesCostTheLocalListNothingAndEachIsAddedWhenItAnswers) {
    Share a, b;
    if (!a.fs.ok || !b.fs.ok) GTEST_SKIP() << a.fs.why << b.fs.why;
    ASSERT_TRUE(a.make_folder() && b.make_folder());
    ASSERT_TRUE(a.fs.stop() && b.fs.stop());
    ui::g_drives.clear();
    ui::refresh_drives();
    EXPECT_TRUE(frames_for(1000, [&] { return has_local_entry(); })) << "the local drives wait for the shares";
    ASSERT_TRUE(frames_for(3000, [&] { return entry(a.fs.dir) && entry(b.fs.dir); }))
        << "silent shares are listed as what the mount table says";
    EXPECT_TRUE(ui::not_answering(a.fs.dir) && ui::not_answering(b.fs.dir));
    EXPECT_TRUE(has_local_entry());
    idle(2000);  // long past every limit
    EXPECT_LT(worst_ms, 100);

    // One answers, late: its real entry replaces the stand-in; the other stays as it was.
    a.go_on();
    ASSERT_TRUE(frames_for(3000, [&] { return !ui::not_answering(a.fs.dir); }));
    ASSERT_NE(entry(a.fs.dir), nullptr);
    EXPECT_FALSE(entry(a.fs.dir)->test_dir.empty()) << "the late answer was thrown away";
    EXPECT_EQ(entry(a.fs.dir)->test_dir.rfind(a.fs.dir, 0), 0u) << entry(a.fs.dir)->test_dir;
    EXPECT_GT(entry(a.fs.dir)->total_bytes, 0u);
    EXPECT_TRUE(ui::not_answering(b.fs.dir));
    EXPECT_TRUE(has_local_entry());
    EXPECT_LT(worst_ms, 100);
}

TEST_F(Stall, AShareThatStallsForAWhileAndAnswersAgainIsNeverTakenForGone) {
    Share share;
    if (!share.fs.ok) GTEST_SKIP() << share.fs.why;
    ASSERT_TRUE(share.make_folder());
    ui::use_folder(share.folder);
    ASSERT_TRUE(frames_for(2000, [&] { return ui::g_sel.test_dir == share.folder; }));
    ASSERT_EQ(s.custom_dir, share.folder);
    ASSERT_TRUE(share.fs.stop());
    // The watch looks every 2 s and gives its look 2 s.
    ASSERT_TRUE(frames_for(5000, [] { return ui::sel_not_answering(); }));
    EXPECT_EQ(ui::g_ov, ui::kNone);
    share.go_on();
    ASSERT_TRUE(frames_for(3000, [] { return !ui::sel_not_answering(); }));
    idle(2500);  // another look, which now answers
    EXPECT_EQ(ui::g_ov, ui::kNone) << ui::g_msg_text;
    EXPECT_EQ(ui::g_sel.test_dir, share.folder);
    EXPECT_EQ(s.custom_dir, share.folder) << "the remembered folder was erased";
    EXPECT_LT(worst_ms, 100);
}

// The history export and a result card are written alike, by a location worker with its limit.
TEST_F(Stall, SavingTheHistoryOrACardOnAStoppedShareFailsInTimeWithoutFreezing) {
    Share share;
    if (!share.fs.ok) GTEST_SKIP() << share.fs.why;
    ASSERT_TRUE(share.make_folder());
    ASSERT_TRUE(share.fs.stop());
    tu::one_history_entry(s, "Share");
    // The first file fails when its write is past the limit; the share is then known not to
    // answer, and the second fails at once.
    const struct {
        const char* what;
        std::string file;
        std::string failed;
        bool at_once;
    } cases[] = {
        {"card", share.folder + "/card.png", ui::fmt("card.save_failed", paths::display(share.folder + "/card.png")), false},
        {"history", share.folder + "/history.txt", ui::fmt("hist.save_failed", paths::display(share.folder + "/history.txt")), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ui::g_ov = ui::kHistory;
        worst_ms = 0;
        if (std::string(c.what) == "history") {
            ui::save_history_to(c.file);
        } else {
            env.set("VELM_SAVE_TO", c.file);
            ui::start_card_save(0);
            ui::on_frame();  // the dialog's answer
        }
        EXPECT_EQ(ui::g_ov == ui::kMessage, c.at_once);
        ASSERT_TRUE(frames_for(3000, [] { return ui::g_ov == ui::kMessage; }));
        EXPECT_EQ(ui::g_msg_title, i18n::T("err.title"));
        EXPECT_EQ(ui::g_msg_text.rfind(c.failed, 0), 0u) << ui::g_msg_text;
        EXPECT_LT(worst_ms, 100) << "a frame waited for the share";
    }
}

TEST_F(Stall, CancelShowsAtOnceWhileTheRunIsStuckOnTheShare) {
    Share share;
    if (!share.fs.ok) GTEST_SKIP() << share.fs.why;
    ASSERT_TRUE(share.make_folder());
    env.set("VELM_SIZE_MIB", "2048");
    ui::use_folder(share.folder);
    ASSERT_TRUE(frames_for(2000, [&] { return ui::g_sel.test_dir == share.folder; }));
    ui::act(ui::kStartOrCancel);
    const std::string backing_folder = share.backing.path + "/keep";
    ASSERT_TRUE(frames_for(5000, [&] { return bench::snapshot().written_bytes > 0; })) << "overlay " << ui::g_ov;
    ASSERT_TRUE(share.fs.stop());
    idle(300);  // the writers now wait for the server
    ui::act(ui::kStartOrCancel);
    EXPECT_TRUE(ui::g_cancelling);
    paint();
    EXPECT_EQ(tu::find_hit(ui::g_hits_base, ui::kStartOrCancel), nullptr) << "Cancel can still be pressed";
    idle(1000);
    EXPECT_TRUE(bench::running()) << "the run was not stuck: nothing shown here";
    EXPECT_TRUE(ui::g_cancelling) << "the cancelling state went before the run";
    share.go_on();
    ASSERT_TRUE(frames_for(20000, [] { return !bench::running(); }));
    idle(50);
    EXPECT_EQ(ui::g_snap.phase, bench::kCancelled);
    EXPECT_FALSE(ui::g_cancelling);
    EXPECT_FALSE(tu::has_test_file(backing_folder));
    EXPECT_LT(worst_ms, 100);
}

TEST_F(Stall, AtStartUpTheHomeDriveComesAtOnceWhileAShareIsSilent) {
    Share share;
    if (!share.fs.ok) GTEST_SKIP() << share.fs.why;
    ASSERT_TRUE(share.fs.stop());
    ui::g_have_sel = false;
    ui::g_drives.clear();
    const auto t0 = std::chrono::steady_clock::now();
    ui::select_remembered_or_home();
    ASSERT_TRUE(frames_for(3000, [] { return ui::g_have_sel; }));
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    EXPECT_LT(ms, 1000) << "the selection waited for the share";
    EXPECT_NE(ui::g_sel.kind, drives::Kind::network);
    EXPECT_LT(worst_ms, 100);
}

}  // namespace
