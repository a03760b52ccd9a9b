// The portal file dialogs: the reading of Response bodies, the job's states and hooks, and the
// exchange against a fake portal of our own on a private bus (what it is sent, odd handle paths,
// forged and mistyped answers, silence), and one exchange with the real portal under Xvfb.
#include <gtest/gtest.h>
#include <gio/gio.h>
#include <signal.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include "env_scope.h"
#include "filedialog_portal_parse.h"
#include "logger.h"
#include "platform.h"
#include "desktop_session.h"
#include "test_util.h"

namespace {

using namespace std::chrono_literals;
using tu::wait_for;
using tu::PrivateBus;
using tu::DesktopSession;

// Polls until the job has an outcome (or the limit passes: then running).
platform::DialogState outcome(std::vector<std::string>* paths, std::chrono::milliseconds limit = 15s) {
    platform::DialogState s = platform::running;
    // The predicate stores each polled state, so s holds the last one when the wait ends. An
    // outcome is handed out once and the next poll gives idle, so the state must be kept here and
    // not polled again.
    wait_for([&] { return (s = platform::pollDialog(paths)) != platform::running; }, limit);
    return s;
}

bool logged(const std::string& text) {
    // 500 lines are the whole of what the logger keeps, so the search covers lines from before the
    // current dialog too.
    for (const auto& l : logger::tail(500))
        if (l.find(text) != std::string::npos) return true;
    return false;
}

// Builds a Response body of type (ua{sv}) and returns a full reference that the caller must unref.
// The uris are put in whatever the code is, so a cancelled answer also carries paths that the
// reader has to ignore.
GVariant* response(guint32 code, const std::vector<const char*>& uris) {
    GVariantBuilder b;
    g_variant_builder_init(&b, G_VARIANT_TYPE("a{sv}"));
    // The copy gets a closing null pointer, because the length -1 makes g_variant_new_strv count
    // up to one.
    std::vector<const char*> v = uris;
    v.push_back(nullptr);
    g_variant_builder_add(&b, "{sv}", "uris", g_variant_new_strv(v.data(), -1));
    // The floating dictionary from g_variant_builder_end is taken over by the tuple; ref_sink then
    // turns the tuple's own floating reference into one that is owned.
    return g_variant_ref_sink(g_variant_new("(u@a{sv})", code, g_variant_builder_end(&b)));
}

// The return value only says whether the body has the right type; the paths come separately. A
// cancelled answer is therefore accepted and yields an empty list, while a body whose second part
// is a plain string is refused.
TEST(PortalParse, ResponseBodies) {
    struct Case {
        const char* what;
        GVariant* body;
        bool accepted;
        std::vector<std::string> paths;
    } cases[] = {
        {"success keeps local files in order, drops other schemes",
         response(0, {"file:///tmp/a%20b", "https://example.org/x", "file:///srv/c"}), true, {"/tmp/a b", "/srv/c"}},
        {"only non-file URIs leave nothing", response(0, {"sftp://host/x"}), true, {}},
        {"cancelled by the user", response(1, {"file:///tmp/a"}), true, {}},
        {"ended by the portal", response(2, {"file:///tmp/a"}), true, {}},
        {"success without uris", g_variant_ref_sink(g_variant_new_parsed("(@u 0, @a{sv} {})")), true, {}},
        {"another type is not an answer", g_variant_ref_sink(g_variant_new_parsed("(@u 0, 'file:///etc/passwd')")),
         false, {}},
        {"uris of another type are ignored",
         g_variant_ref_sink(g_variant_new_parsed("(@u 0, @a{sv} {'uris': <'file:///etc/passwd'>})")), true, {}},
    };
    for (auto& c : cases) {
        std::vector<std::string> got;
        EXPECT_EQ(platform::parse_response(c.body, &got), c.accepted) << c.what;
        EXPECT_EQ(got, c.paths) << c.what;
        // The table owns one reference per body, and each is released after its own case.
        g_variant_unref(c.body);
    }
    std::vector<std::string> got;
    EXPECT_FALSE(platform::parse_response(nullptr, &got));
}

// Handed to the handler directly, so the check holds on every GLib, also one whose subscription
// lets a foreign sender's signal through.
TEST(PortalParse, OnlyThePortalsOwnerMayAnswer) {
    struct Case {
        const char* what;
        std::string owner;
        const char* sender;
        bool taken;
        const char* log;
    } cases[] = {
        {"the portal", ":1.7", ":1.7", true, nullptr},
        {"another client on the bus", ":1.7", ":1.99", false, "Dateidialog: Antwort von fremdem Absender ignoriert: :1.99"},
        {"a well-known name, not the unique one", ":1.7", "org.freedesktop.portal.Desktop", false,
         "Dateidialog: Antwort von fremdem Absender ignoriert: org.freedesktop.portal.Desktop"},
        {"no sender", ":1.7", nullptr, false, "Dateidialog: Antwort von fremdem Absender ignoriert: ?"},
        {"owner unknown", "", ":1.7", false, "Dateidialog: Antwort von fremdem Absender ignoriert: :1.7"},
    };
    for (const Case& c : cases) {
        // A known line goes in first, so tail(1) shows whether take_response logged anything:
        // after a taken answer this marker is still the newest line, after a refused one the
        // warning is.
        logger::info("vor der Antwort");
        GVariant* body = response(0, {"file:///tmp/forged"});
        std::vector<std::string> paths;
        EXPECT_EQ(platform::take_response(c.owner, c.sender, body, &paths), c.taken) << c.what;
        // A refused answer must leave the list empty, not just return false.
        EXPECT_EQ(paths, c.taken ? std::vector<std::string>{"/tmp/forged"} : std::vector<std::string>{}) << c.what;
        const std::string last = logger::tail(1).at(0);
        if (c.log) {
            EXPECT_NE(last.find(std::string("WARN  ") + c.log), std::string::npos) << c.what << ": " << last;
        } else {
            EXPECT_NE(last.find("vor der Antwort"), std::string::npos) << c.what << ": " << last;
        }
        g_variant_unref(body);
    }
    // The right sender with a body of the wrong type is ignored as well.
    GVariant* wrong = g_variant_ref_sink(g_variant_new("(us)", 0u, "file:///tmp/x"));
    // Owner and sender match here, so only the type check can turn this body away, and the log
    // names the type it found.
    std::vector<std::string> paths;
    EXPECT_FALSE(platform::take_response(":1.7", ":1.7", wrong, &paths));
    EXPECT_TRUE(paths.empty());
    EXPECT_NE(logger::tail(1).at(0).find("Dateidialog: Antwort falschen Typs ignoriert: (us)"), std::string::npos);
    g_variant_unref(wrong);
}

TEST(PortalParse, RequestPathFromUniqueName) {
    // The leading colon is dropped and each dot becomes an underscore, so ":1.42" turns into
    // "1_42"; the token follows as the last path element.
    EXPECT_EQ(platform::request_path(":1.42", "velmora7"), "/org/freedesktop/portal/desktop/request/1_42/velmora7");
    EXPECT_EQ(platform::request_path(":1.2.3", "t"), "/org/freedesktop/portal/desktop/request/1_2_3/t");
}

TEST(PortalJob, NoPortalFailsWithLogLine) {
    EnvScope env;
    env.set("VELM_NO_PORTAL", "1");
    platform::startFolderDialog("Pick", "/tmp");
    std::vector<std::string> paths;
    // The refusal arrives through the same polling as a real outcome, and it too is handed out
    // once: the poll at the end finds idle.
    EXPECT_EQ(outcome(&paths), platform::failed);
    EXPECT_TRUE(paths.empty());
    EXPECT_TRUE(logged("Dateidialog: VELM_NO_PORTAL gesetzt — kein Dialog"));
    EXPECT_EQ(platform::pollDialog(&paths), platform::idle);
}

TEST(PortalJob, ForcedResultWithoutDialog) {
    // No dialog is started; the stored result is returned by the next poll and used up by it. The
    // string and the vector form are checked one after the other, so the second also shows that
    // nothing is left of the first.
    platform::setForcedDialogResult(std::string("/tmp/forced"));
    std::string path;
    EXPECT_EQ(platform::pollDialog(&path), platform::chosen);
    EXPECT_EQ(path, "/tmp/forced");
    EXPECT_EQ(platform::pollDialog(&path), platform::idle);

    platform::setForcedDialogResult(std::vector<std::string>{"/a", "/b"});
    std::vector<std::string> all;
    EXPECT_EQ(platform::pollDialog(&all), platform::chosen);
    EXPECT_EQ(all, (std::vector<std::string>{"/a", "/b"}));
    EXPECT_EQ(platform::pollDialog(&all), platform::idle);
}

// --- a private bus and a fake portal on it ----------------------------------------------

GDBusConnection* connect(const std::string& address) {
    // Each call opens a connection of its own instead of the shared session one, so the portal and
    // the forger get different unique names. The message-bus flag makes GLib do the Hello
    // handshake that assigns such a name. Errors are not collected; a failure shows as null.
    return g_dbus_connection_new_for_address_sync(
        address.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
}

// Both methods take two strings and a dictionary and return an object path. on_call unpacks and
// answers with just these types, so a change here has to be made there as well.
constexpr const char* kChooserXml =
    "<node><interface name='org.freedesktop.portal.FileChooser'>"
    "<method name='OpenFile'><arg type='s' direction='in'/><arg type='s' direction='in'/>"
    "<arg type='a{sv}' direction='in'/><arg type='o' direction='out'/></method>"
    "<method name='SaveFile'><arg type='s' direction='in'/><arg type='s' direction='in'/>"
    "<arg type='a{sv}' direction='in'/><arg type='o' direction='out'/></method>"
    "</interface></node>";

// The portal's side of the FileChooser on its own thread and main context.
struct FakePortal {
    // kAnswer replies with the handle path derived from the caller's token, kOtherHandle with an
    // unrelated one, and kSilent withholds the reply. kForged puts two bad answers before the good
    // one, and kCancel answers with code 1.
    enum Mode { kAnswer, kOtherHandle, kSilent, kForged, kCancel };
    Mode mode = kAnswer;
    std::vector<const char*> uris = {"file:///tmp/picked"};
    std::string address;

    // Guards the record of calls below, which the fake's thread writes and the test's thread
    // reads. The tests set mode and uris before they start the dialog these are meant for.
    std::mutex m;
    int calls = 0;
    std::string method, parent, title;
    // An owned reference to the newest call's dictionary, replaced by the next call and released
    // in the destructor.
    GVariant* options = nullptr;

    GMainContext* ctx = nullptr;
    GMainLoop* loop = nullptr;
    GDBusConnection* conn = nullptr;
    GDBusConnection* forger = nullptr;  // another client on the bus that tries to answer
    GDBusMethodInvocation* held = nullptr;
    std::thread t;
    // Turns true once the RequestName call has returned a reply, which is what start waits for.
    std::atomic<bool> ready{false};

    // What emit needs after on_call has returned; created there with new and deleted by emit.
    struct Pending {
        FakePortal* self;
        std::string dest, path;
    };

    // Runs once on the fake's own thread, from the timer that on_call sets.
    static gboolean emit(gpointer data) {
        auto* p = static_cast<Pending*>(data);
        FakePortal* f = p->self;
        const char* iface = "org.freedesktop.portal.Request";
        // The client first sees a well-formed answer from a foreign sender, then a mistyped one
        // from the right sender, and at last the genuine one sent below. Only the third may end
        // the dialog.
        if (f->mode == kForged) {
            GVariant* forged = response(0, {"file:///forged"});
            g_dbus_connection_emit_signal(f->forger, p->dest.c_str(), p->path.c_str(), iface, "Response", forged, nullptr);
            g_variant_unref(forged);
            // Messages on two connections have no order between them, so the forged one is pushed
            // out before the portal's connection sends anything.
            g_dbus_connection_flush_sync(f->forger, nullptr, nullptr);
            // This body is floating and is taken over by the emit call, so it needs no unref,
            // unlike the bodies from response().
            g_dbus_connection_emit_signal(f->conn, p->dest.c_str(), p->path.c_str(), iface, "Response",
                                          g_variant_new("(us)", 0u, "file:///mistyped"), nullptr);
        }
        GVariant* body = response(f->mode == kCancel ? 1 : 0, f->uris);
        g_dbus_connection_emit_signal(f->conn, p->dest.c_str(), p->path.c_str(), iface, "Response", body, nullptr);
        g_variant_unref(body);
        delete p;
        // The source must not fire again, since its data has just been deleted.
        return G_SOURCE_REMOVE;
    }

    static void on_call(GDBusConnection*, const gchar* sender, const gchar*, const gchar*, const gchar* name,
                        GVariant* params, GDBusMethodInvocation* inv, gpointer data) {
        auto* f = static_cast<FakePortal*>(data);
        const gchar *parent = nullptr, *title = nullptr;
        GVariant* opts = nullptr;
        // The two strings are borrowed from params and are copied below; "@a{sv}" gives a new
        // reference, which f->options takes over.
        g_variant_get(params, "(&s&s@a{sv})", &parent, &title, &opts);
        const gchar* token = "";
        g_variant_lookup(opts, "handle_token", "&s", &token);
        // Builds the same path as platform::request_path: past the colon, ":1.42" becomes "1_42".
        // A client that listens on its computed path before it calls will find the answer there.
        std::string s = sender + 1;
        for (char& c : s)
            if (c == '.') c = '_';
        std::string path = "/org/freedesktop/portal/desktop/request/" + s + "/" + token;
        {
            // The record is complete before the reply goes out, so a test that has seen the
            // outcome finds the data of this very call. The lock ends with the block and is not
            // held while replying.
            std::lock_guard<std::mutex> g(f->m);
            ++f->calls;
            f->method = name;
            f->parent = parent;
            f->title = title;
            if (f->options) g_variant_unref(f->options);
            f->options = opts;
        }
        if (f->mode == kSilent) {
            f->held = inv;  // answered with an error only when the fake stops
            return;
        }
        // The answer will come on this path and not on the computed one, so the client has to go
        // by the handle in the reply.
        if (f->mode == kOtherHandle) path = "/org/freedesktop/portal/desktop/request/elsewhere/r1";
        g_dbus_method_invocation_return_value(inv, g_variant_new("(o)", path.c_str()));
        // Like a real dialog the answer comes later, after the caller has read its handle.
        GSource* later = g_timeout_source_new(150);
        // Sender and path are copied into strings, because the arguments of this callback are not
        // valid once it has returned.
        g_source_set_callback(later, emit, new Pending{f, sender, path}, nullptr);
        // Attached to the fake's own context, the one its loop runs; the default context is not
        // served by this thread. The context keeps its own reference, so ours can be dropped.
        g_source_attach(later, f->ctx);
        g_source_unref(later);
    }

    // Connects, registers and serves on a new thread, and returns true once the bus has answered
    // the request for the name, or false if that takes longer than five seconds.
    bool start(const std::string& addr) {
        address = addr;
        t = std::thread([this] {
            ctx = g_main_context_new();
            // Has to come before the object is registered: GLib delivers the method calls to the
            // context that is the thread's default at that moment.
            g_main_context_push_thread_default(ctx);
            conn = connect(address);
            forger = connect(address);
            GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(kChooserXml, nullptr);
            static const GDBusInterfaceVTable vt = {on_call, nullptr, nullptr, {}};
            if (conn && forger && info) {
                // The object is in place before the name is requested, so a call that reaches the
                // name finds something to answer it.
                g_dbus_connection_register_object(conn, "/org/freedesktop/portal/desktop", info->interfaces[0], &vt,
                                                  this, nullptr, nullptr);
                GVariant* r = g_dbus_connection_call_sync(
                    conn, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
                    g_variant_new("(su)", "org.freedesktop.portal.Desktop", 4u), G_VARIANT_TYPE("(u)"),
                    G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
                if (r) g_variant_unref(r);
                ready = r != nullptr;
            }
            if (info) g_dbus_node_info_unref(info);
            loop = g_main_loop_new(ctx, FALSE);
            // If the setup failed the loop is not entered, and the thread goes straight to its
            // cleanup.
            if (ready) g_main_loop_run(loop);
            // A silent call still gets its one reply, which ends the invocation; the flush after
            // it sends the error out before the connection is released.
            if (held)
                g_dbus_method_invocation_return_dbus_error(held, "org.freedesktop.DBus.Error.Failed", "stopped");
            if (conn) g_dbus_connection_flush_sync(conn, nullptr, nullptr);
            g_main_loop_unref(loop);
            if (conn) g_object_unref(conn);
            if (forger) g_object_unref(forger);
            g_main_context_pop_thread_default(ctx);
        });
        wait_for([&] { return ready.load(); }, 5s);
        return ready;
    }
    ~FakePortal() {
        if (t.joinable()) {
            wait_for([&] { return loop != nullptr || !ready; }, 5s);
            if (loop) {
                // The quit is handed to the context so that it is run where the loop runs. The
                // context itself is released only after the join, because the thread uses it to
                // its very end.
                g_main_context_invoke(ctx, [](gpointer l) { g_main_loop_quit(static_cast<GMainLoop*>(l)); return G_SOURCE_REMOVE; }, loop);
            }
            t.join();
        }
        if (ctx) g_main_context_unref(ctx);
        if (options) g_variant_unref(options);
    }
    // Lists the option names in the order they were sent, and the tests compare that order too.
    // The keys are borrowed from the dictionary, while each value is a new reference to release.
    std::vector<std::string> keys() {
        std::lock_guard<std::mutex> g(m);
        std::vector<std::string> out;
        if (!options) return out;
        GVariantIter it;
        g_variant_iter_init(&it, options);
        const gchar* k;
        GVariant* v;
        while (g_variant_iter_next(&it, "{&sv}", &k, &v)) {
            out.push_back(k);
            g_variant_unref(v);
        }
        return out;
    }
    std::string option(const char* key) {  // printed with types, "" when absent
        std::lock_guard<std::mutex> g(m);
        GVariant* v = options ? g_variant_lookup_value(options, key, nullptr) : nullptr;
        if (!v) return "";
        // Strings come out with their quotes, so a file name reads 'velmora.txt' in the expected
        // values while a boolean is plain true.
        gchar* s = g_variant_print(v, TRUE);
        std::string out = s;
        g_free(s);
        g_variant_unref(v);
        return out;
    }
    std::string folder_bytes() {
        std::lock_guard<std::mutex> g(m);
        // Asking for "ay" means that a folder sent as an ordinary string counts as absent.
        GVariant* v = options ? g_variant_lookup_value(options, "current_folder", G_VARIANT_TYPE("ay")) : nullptr;
        if (!v) return "";
        gsize n = 0;
        const char* d = static_cast<const char*>(g_variant_get_fixed_array(v, &n, 1));
        // Built with the length, so the terminating zero stays part of the result and can be
        // checked.
        std::string out(d, n);
        g_variant_unref(v);
        return out;
    }
};

struct PortalExchange : ::testing::Test {
    // Members are destroyed in reverse order, so the fake leaves the bus before the bus itself
    // goes away.
    PrivateBus bus;
    FakePortal fake;
    EnvScope env;
    void SetUp() override {
        if (tu::sh("command -v dbus-daemon >/dev/null 2>&1") != 0) {
            GTEST_SKIP() << "dbus-daemon is not installed";
        }
        ASSERT_TRUE(bus.up()) << bus.why;
        // The dialog code is pointed at the private bus before a test starts a dialog. The fake is
        // not started here, because one test needs a bus without a portal.
        env.set("DBUS_SESSION_BUS_ADDRESS", bus.address);
        env.unset("VELM_NO_PORTAL");
        env.set("VELM_PARENT_WINDOW", "x11:1a2b");
    }
    void serve(FakePortal::Mode mode) {
        fake.mode = mode;
        ASSERT_TRUE(fake.start(bus.address)) << "the fake portal could not take its name";
    }
};

TEST_F(PortalExchange, OptionsSentPerDialog) {
    serve(FakePortal::kAnswer);
    const std::vector<platform::FileFilter> filters = {{"Text", {"*.txt", "*.TXT"}}, {"All", {"*"}}};
    struct Case {
        const char* what;
        std::function<void()> start;
        const char* method;
        std::vector<std::string> keys;
        std::string multiple, directory, filters, current_name;
        std::string folder;
    } cases[] = {
        {"folder", [] { platform::startFolderDialog("Choose", "/tmp/start"); }, "OpenFile",
         {"handle_token", "modal", "directory", "current_folder"}, "", "true", "", "", "/tmp/start"},
        {"folder without start folder", [] { platform::startFolderDialog("Choose", ""); }, "OpenFile",
         {"handle_token", "modal", "directory"}, "", "true", "", "", ""},
        {"open several files", [&] { platform::startOpenDialog("Choose", filters, "/srv", true); }, "OpenFile",
         {"handle_token", "modal", "multiple", "filters", "current_folder"}, "true", "",
         "[('Text', [(uint32 0, '*.txt'), (0, '*.TXT')]), ('All', [(0, '*')])]", "", "/srv"},
        {"save", [&] { platform::startSaveDialog("Save", filters, "/home/u", "velmora.txt"); }, "SaveFile",
         {"handle_token", "modal", "filters", "current_name", "current_folder"}, "", "",
         "[('Text', [(uint32 0, '*.txt'), (0, '*.TXT')]), ('All', [(0, '*')])]", "'velmora.txt'", "/home/u"},
    };
    // Earlier tests in the same process may have used up numbers, so the first serial is only
    // noted and the following ones must each be one higher.
    int last_serial = -1;
    for (auto& c : cases) {
        c.start();
        std::vector<std::string> paths;
        ASSERT_EQ(outcome(&paths), platform::chosen) << c.what;
        EXPECT_EQ(fake.method, c.method) << c.what;
        EXPECT_EQ(fake.keys(), c.keys) << c.what;
        EXPECT_EQ(fake.option("modal"), "true") << c.what;
        EXPECT_EQ(fake.option("multiple"), c.multiple) << c.what;
        EXPECT_EQ(fake.option("directory"), c.directory) << c.what;
        EXPECT_EQ(fake.option("filters"), c.filters) << c.what;
        EXPECT_EQ(fake.option("current_name"), c.current_name) << c.what;
        // A byte string with its terminating zero, as the portal expects a file name.
        EXPECT_EQ(fake.folder_bytes(), c.folder.empty() ? "" : c.folder + std::string(1, '\0')) << c.what;
        EXPECT_EQ(fake.parent, "x11:1a2b");
        // Tokens number the requests of the process: "velmora" and the next number.
        const std::string token = fake.option("handle_token");
        // rfind with position 0 only looks at the start, so it is a prefix test.
        ASSERT_EQ(token.rfind("'velmora", 0), 0u) << token;
        // The printed token begins with a quote and the seven letters of "velmora", eight
        // characters in all. For 'velmora7' stoi starts at the 7 and stops at the closing quote.
        const int serial = std::stoi(token.substr(8));
        if (last_serial >= 0) {
            EXPECT_EQ(serial, last_serial + 1) << c.what;
        }
        last_serial = serial;
    }
    EXPECT_EQ(fake.title, "Save");
    EXPECT_TRUE(platform::fileDialogUsesPortal());
}

TEST_F(PortalExchange, AnswersAndTheirStates) {
    struct Case {
        const char* what;
        FakePortal::Mode mode;
        std::vector<const char*> uris;
        platform::DialogState state;
        std::vector<std::string> paths;
        const char* log;
    } cases[] = {
        {"chosen", FakePortal::kAnswer, {"file:///tmp/x", "file:///tmp/y"}, platform::chosen, {"/tmp/x", "/tmp/y"},
         "Dateidialog: gewaehlt: /tmp/x · /tmp/y"},
        {"a non-file URI dropped", FakePortal::kAnswer, {"https://example.org/a", "file:///tmp/z"}, platform::chosen,
         {"/tmp/z"}, "Dateidialog: gewaehlt: /tmp/z"},
        {"only non-file URIs", FakePortal::kAnswer, {"smb://host/share"}, platform::cancelled, {},
         "Dateidialog: abgebrochen"},
        {"cancelled", FakePortal::kCancel, {"file:///tmp/x"}, platform::cancelled, {}, "Dateidialog: abgebrochen"},
        {"older portal with its own handle path", FakePortal::kOtherHandle, {"file:///tmp/h"}, platform::chosen,
         {"/tmp/h"}, "Dateidialog: Antwortpfad des Portals: /org/freedesktop/portal/desktop/request/elsewhere/r1"},
        {"forged and mistyped answers ignored", FakePortal::kForged, {"file:///tmp/real"}, platform::chosen,
         {"/tmp/real"}, "Dateidialog: Antwort falschen Typs ignoriert: (us)"},
    };
    // One fake serves all the cases, so they also show that a new dialog can start after a chosen
    // or a cancelled one.
    serve(FakePortal::kAnswer);
    for (auto& c : cases) {
        fake.mode = c.mode;
        fake.uris = c.uris;
        platform::startFolderDialog("Choose", "");
        std::vector<std::string> paths;
        EXPECT_EQ(outcome(&paths), c.state) << c.what;
        EXPECT_EQ(paths, c.paths) << c.what;
        EXPECT_TRUE(logged(c.log)) << c.what;
        // The outcome was already taken above, so the job must be back at idle before the next
        // case begins.
        EXPECT_EQ(platform::pollDialog(&paths), platform::idle) << c.what;
    }
}

TEST_F(PortalExchange, TwoQuickStartsOpenOneDialog) {
    serve(FakePortal::kAnswer);
    platform::startFolderDialog("First", "");
    platform::startFolderDialog("Second", "");
    std::string path;
    ASSERT_EQ(outcome(nullptr), platform::chosen);
    std::this_thread::sleep_for(300ms);  // a second request would have reached the fake by now
    // calls and title are read directly here, so the test takes the lock itself.
    std::lock_guard<std::mutex> g(fake.m);
    EXPECT_EQ(fake.calls, 1);
    EXPECT_EQ(fake.title, "First");
}

TEST_F(PortalExchange, NoPortalOnTheBusFails) {
    platform::startFolderDialog("Choose", "");  // the name has no owner and nothing is started for it
    // Five seconds is less than the ten that a silent portal is given, so the failure has to come
    // from the bus's error and not from a timeout.
    EXPECT_EQ(outcome(nullptr, 5s), platform::failed);
    EXPECT_TRUE(logged("Dateidialog: Portal antwortet nicht: "));
}

TEST_F(PortalExchange, SilentPortalFailsAfterTenSeconds) {
    serve(FakePortal::kSilent);
    const auto t0 = std::chrono::steady_clock::now();
    platform::startFolderDialog("Choose", "");
    std::this_thread::sleep_for(500ms);
    // The cast picks one of the two overloads; a bare nullptr would fit both the string and the
    // vector pointer.
    EXPECT_EQ(platform::pollDialog(static_cast<std::string*>(nullptr)), platform::running);
    EXPECT_EQ(outcome(nullptr, 20s), platform::failed);
    const auto waited = std::chrono::steady_clock::now() - t0;
    // The clock started before the dialog did, so the half second of sleep is included. The lower
    // bound leaves 500 ms of tolerance below ten seconds, the upper one five seconds for a slow
    // machine.
    EXPECT_GE(waited, 9500ms);
    EXPECT_LT(waited, 15s);
    EXPECT_TRUE(logged("Dateidialog: Portal antwortet nicht: "));
}

}  // namespace

// --- the real portal --------------------------------------------------------------------

TEST(RealPortal, FolderChosenInTheGtkDialogAndEscapeCancels) {
    DesktopSession s;
    if (!s.up()) GTEST_SKIP() << s.why;
    EnvScope env;
    env.set("DBUS_SESSION_BUS_ADDRESS", s.bus.address);
    env.unset("VELM_NO_PORTAL");
    env.unset("VELM_PARENT_WINDOW");
    const std::string target = s.home + "/pick-me";
    // The folder must exist before the dialog opens, since the test picks it by typing its path.
    ASSERT_EQ(mkdir(target.c_str(), 0700), 0);

    platform::startFolderDialog("Velmora portal test", s.home);
    std::string win = s.dialog_window("Velmora portal test");
    ASSERT_FALSE(win.empty()) << "no dialog window appeared";
    // An open window alone is no outcome, so the job has to report running until the user decides.
    EXPECT_EQ(platform::pollDialog(static_cast<std::string*>(nullptr)), platform::running);
    std::this_thread::sleep_for(500ms);
    s.xdo("windowfocus --sync " + win);
    // The dialog opens on "Recent": go home, open the location field, replace it with the path.
    for (const std::string& step : std::vector<std::string>{"key alt+Home", "key ctrl+l", "type --delay 20 '" + target + "'", "key Delete",
                                     "key Return"}) {
        s.xdo(step);
        // The keys go to another process that handles them in its own time; the pause lets one
        // step take effect before the next arrives.
        std::this_thread::sleep_for(300ms);
    }
    std::vector<std::string> paths;
    platform::DialogState st = outcome(&paths, 20s);
    if (st == platform::running) s.xdo("key Return");  // some versions want the folder confirmed once more
    // Waits again only while the job is still running. After an outcome a second wait would find
    // idle and overwrite the result.
    if (st == platform::running) st = outcome(&paths, 10s);
    ASSERT_EQ(st, platform::chosen);
    ASSERT_EQ(paths.size(), 1u);
    EXPECT_EQ(paths[0], target);
    EXPECT_TRUE(platform::fileDialogUsesPortal());

    // A second dialog in the same process shows that the job can be used again after a choice, and
    // that Escape is reported as cancelled and not as failed.
    platform::startFolderDialog("Velmora portal again", "");
    win = s.dialog_window("Velmora portal again");
    ASSERT_FALSE(win.empty()) << "no second dialog window appeared";
    std::this_thread::sleep_for(500ms);
    s.xdo("windowfocus --sync " + win);
    s.xdo("key Escape");
    EXPECT_EQ(outcome(&paths, 20s), platform::cancelled);
    EXPECT_TRUE(logged("Dateidialog: abgebrochen"));
}
