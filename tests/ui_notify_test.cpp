// A long test that ends while the window is in the background is announced on the desktop:
// checked against a notification service of our own on a private session bus.

#include <gio/gio.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "desktop_session.h"
#include "logger.h"
#include "ui_fixture.h"

namespace {

using namespace std::chrono_literals;

// GDBus checks incoming calls against this description before on_call sees them, so the argument
// types here must agree with the format string of g_variant_get there, and the one u going out
// with the reply.
constexpr const char* kNotificationsXml =
    "<node><interface name='org.freedesktop.Notifications'>"
    "<method name='Notify'><arg type='s' direction='in'/><arg type='u' direction='in'/>"
    "<arg type='s' direction='in'/><arg type='s' direction='in'/><arg type='s' direction='in'/>"
    "<arg type='as' direction='in'/><arg type='a{sv}' direction='in'/><arg type='i' direction='in'/>"
    "<arg type='u' direction='out'/></method>"
    "</interface></node>";

// The service's side on its own thread and main context; records what it was asked to show.
struct FakeNotifications {
    // Guards shown, which the service's thread fills and the test's thread reads. ctx and loop
    // need no lock: they are written before state is set, and the test's thread uses them after it
    // has seen state change.
    std::mutex m;
    std::vector<std::string> shown;  // "app|summary|body|desktop-entry"
    GMainContext* ctx = nullptr;
    GMainLoop* loop = nullptr;
    std::thread t;
    std::atomic<int> state{0};  // 1 serving, -1 failed

    static void on_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* params,
                        GDBusMethodInvocation* inv, gpointer data) {
        auto* f = static_cast<FakeNotifications*>(data);
        const gchar *app = nullptr, *icon = nullptr, *summary = nullptr, *body = nullptr;
        guint32 replaces = 0;
        gint32 timeout = 0;
        GVariant *actions = nullptr, *hints = nullptr;
        // Strings taken with & are borrowed from params and must not be freed; values taken with @
        // are new references, hence the two unrefs below.
        g_variant_get(params, "(&su&s&s&s@as@a{sv}i)", &app, &replaces, &icon, &summary, &body, &actions, &hints,
                      &timeout);
        const gchar* entry = "";
        g_variant_lookup(hints, "desktop-entry", "&s", &entry);
        {
            std::lock_guard<std::mutex> g(f->m);
            // entry points into hints, so the texts are copied before hints is released.
            f->shown.push_back(std::string(app) + "|" + summary + "|" + body + "|" + entry);
        }
        g_variant_unref(actions);
        g_variant_unref(hints);
        g_dbus_method_invocation_return_value(inv, g_variant_new("(u)", 7u));
    }

    bool start(const std::string& address) {
        t = std::thread([this, address] {
            ctx = g_main_context_new();
            // GDBus delivers calls in the context that is the thread default when the object is
            // registered. Pushing ctx first makes on_call run in this thread's loop.
            g_main_context_push_thread_default(ctx);
            GDBusConnection* conn = g_dbus_connection_new_for_address_sync(
                address.c_str(),
                static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                  G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                nullptr, nullptr, nullptr);
            GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(kNotificationsXml, nullptr);
            static const GDBusInterfaceVTable vt = {on_call, nullptr, nullptr, {}};
            GVariant* r = nullptr;
            if (conn && info) {
                // The object is exported before the name is asked for, so a client that finds the
                // name also finds the object.
                g_dbus_connection_register_object(conn, "/org/freedesktop/Notifications", info->interfaces[0], &vt,
                                                  this, nullptr, nullptr);
                r = g_dbus_connection_call_sync(conn, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                "org.freedesktop.DBus", "RequestName",
                                                g_variant_new("(su)", "org.freedesktop.Notifications", 4u),
                                                G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
            }
            if (info) g_dbus_node_info_unref(info);
            loop = g_main_loop_new(ctx, FALSE);
            // Set once loop exists, because the destructor uses loop as soon as state is 1. On
            // failure the loop is not run; the thread cleans up and ends by itself.
            state = r ? 1 : -1;
            if (r) {
                g_variant_unref(r);
                g_main_loop_run(loop);
            }
            g_main_loop_unref(loop);
            if (conn) g_object_unref(conn);
            g_main_context_pop_thread_default(ctx);
        });
        tu::wait_for([&] { return state.load() != 0; }, 5s);
        return state == 1;
    }
    std::vector<std::string> seen() {
        std::lock_guard<std::mutex> g(m);
        return shown;
    }
    ~FakeNotifications() {
        // There is no thread if start() was not called, as in a skipped test. Otherwise the
        // outcome is awaited again, since start() may have given up waiting before the thread was
        // done connecting.
        if (!t.joinable()) return;
        tu::wait_for([&] { return state.load() != 0; }, 5s);
        // The quit is queued in the service's own context and runs from inside its loop, so it is
        // not lost when state is already 1 but the loop has not begun to run.
        if (state == 1)
            g_main_context_invoke(ctx, [](gpointer l) { g_main_loop_quit(static_cast<GMainLoop*>(l)); return G_SOURCE_REMOVE; },
                                  loop);
        t.join();
        if (ctx) g_main_context_unref(ctx);
    }
};

struct Notify : tu::UiTest {
    tu::PrivateBus bus;
    // Declared after bus and so destroyed before it: the service stops while its bus is still
    // there.
    FakeNotifications service;
    void SetUp() override {
        tu::UiTest::SetUp();
        if (tu::sh("command -v dbus-daemon >/dev/null 2>&1") != 0) GTEST_SKIP() << "dbus-daemon is not installed";
        ASSERT_TRUE(bus.up()) << bus.why;
        // The session bus is found through this variable, so the interface's notifications reach
        // the fake service and not the real desktop.
        env.set("DBUS_SESSION_BUS_ADDRESS", bus.address);
        ASSERT_TRUE(service.start(bus.address)) << "the fake service could not take its name";
    }
    void TearDown() override {
        ui::g_window_focused = true;
        tu::UiTest::TearDown();
    }
};

// A real small run, started as the start button would, its end seen after `minutes` of the
// interface's clock.
void run_to_the_end(const std::string& folder, uint64_t run_ms, bool focused) {
    ui::g_window_focused = focused;
    bench::Options o;
    o.folder = folder;
    o.size_bytes = 8ull << 20;
    o.threads = 1;
    o.block_bytes = 4u << 20;
    ui::g_run_sel = ui::g_sel;
    ui::g_run_sel.test_dir = folder;
    ASSERT_TRUE(bench::start(o));
    // Stands in for the start button's bookkeeping: phase and start time are set as for a run
    // under way, so on_frame() can see it end.
    ui::g_snap.phase = ui::g_last_phase = bench::kPrepare;
    ui::g_run_started_ms = tu::g_fake_now;
    // The engine is waited for first, and then the fake clock jumps. on_frame() so sees a run of
    // exactly run_ms, however fast the 8 MiB were written and read.
    bench::join();
    tu::g_fake_now += run_ms;
    ui::on_frame();
    ASSERT_EQ(ui::g_snap.phase, bench::kDone);
}

}  // namespace

TEST_F(Notify, ALongRunEndingInTheBackgroundIsAnnounced) {
    tu::TempDir dir("velmora-notify");
    const struct {
        const char* what;
        uint64_t run_ms;
        bool focused;
        bool announced;
    } cases[] = {
        {"31 s in the background", 31000, false, true},
        {"31 s with the window in front", 31000, true, false},
        {"29 s in the background", 29000, false, false},
    };
    size_t before = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        run_to_the_end(dir.path, c.run_ms, c.focused);
        const size_t want = before + (c.announced ? 1 : 0);
        // The service keeps its list over the cases, so the totals wanted are 1, 1 and 1. Where no
        // notice is due the total is already reached and this returns at once, which is why the
        // pause after it is needed.
        tu::wait_for([&] { return service.seen().size() >= want; }, 5s);
        std::this_thread::sleep_for(200ms);  // time for one that should not come
        const std::vector<std::string> seen = service.seen();
        ASSERT_EQ(seen.size(), want);
        if (c.announced) {
            const std::string& n = seen.back();
            // rfind from position 0 is a test for the start of the text. The measured rates differ
            // from run to run, so the fixed parts around them are looked for one by one.
            EXPECT_EQ(n.rfind("Velmora|Test finished: " + ui::drive_label(ui::g_run_sel) + "|Write ", 0), 0u) << n;
            EXPECT_NE(n.find(" MB/s · Read "), std::string::npos) << n;
            EXPECT_NE(n.find(" MB/s\nData verified: no errors|velmora"), std::string::npos) << n;
        }
        before = seen.size();
    }
}

TEST_F(Notify, TheTextsSayWhatTheRunFound) {
    // run_notification() builds the texts from a snapshot and a label, so no run is needed. The
    // rates are told with three figures: 123.4 becomes 123 and 5.678 becomes 5.68.
    bench::Snapshot r;
    r.phase = bench::kDone;
    r.write.avg_mbps = 123.4;
    r.read.avg_mbps = 5.678;
    r.bad_pages = 65536;
    std::string summary, body;
    ASSERT_TRUE(ui::run_notification(r, "STICK", &summary, &body));
    EXPECT_EQ(summary, "Test finished: STICK");
    EXPECT_EQ(body, "Write 123 MB/s · Read 5.68 MB/s\n65536 pages came back wrong: this drive loses data");
    // bad_pages stays set, so this also shows that a known wrap takes the place of the page count.
    r.wrap_bytes = 256ull << 20;  // a stick that keeps 268 MB of the 4.3 GB it reports
    r.drive_bytes = 4096ull << 20;
    ASSERT_TRUE(ui::run_notification(r, "STICK", &summary, &body));
    EXPECT_EQ(body, "Write 123 MB/s · Read 5.68 MB/s\nThis drive keeps only about 268 MB of the 4.3 GB it reports — data "
                    "beyond that is lost");
    // Rates, bad pages and wrap are still in r, but a failed run tells just the drive and the
    // error.
    r.phase = bench::kFailed;
    r.error_code = "err.write";
    ASSERT_TRUE(ui::run_notification(r, "STICK", &summary, &body));
    EXPECT_EQ(summary, "Test failed");
    EXPECT_EQ(body, std::string("STICK\n") + i18n::T("err.write"));
    r.phase = bench::kCancelled;
    EXPECT_FALSE(ui::run_notification(r, "STICK", &summary, &body)) << "the user who cancelled is there";
}
