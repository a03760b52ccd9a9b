// File dialogs through xdg-desktop-portal's FileChooser. One job per process: a worker thread
// runs the D-Bus exchange on a GLib main context of its own, so signal delivery never touches
// the process's default context and the window never waits for the dialog.
#include <gio/gio.h>

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "dbus_session.h"
#include "filedialog_portal_parse.h"
#include "logger.h"
#include "platform.h"

namespace platform {

namespace {

// Opens the desktop's file, folder or save dialog over D-Bus and hands the result to a caller that
// polls for it. The start functions fill a DialogRequest and launch exchange() on the worker,
// which sends the request, waits for the Response signal and ends through finish(). pollDialog()
// then reads the outcome once and puts the state back to idle. Both sides share the single Job:
// its mutex guards the path list and the forced result, while its atomics carry the progress. A
// second start while a dialog is running is ignored.
constexpr const char* kPortalName = "org.freedesktop.portal.Desktop";
constexpr const char* kPortalPath = "/org/freedesktop/portal/desktop";
// Bounds a single bus call, not the user's choice: the portal's method reply only carries a
// request handle, and the choice arrives later as a signal that kDialogLimitS bounds.
constexpr int kCallLimitMs = 10000;
constexpr unsigned kDialogLimitS = 180;

struct Job {
    std::thread worker;
    std::atomic<bool> running{false};
    std::atomic<bool> done{false};
    std::atomic<bool> failed{false};
    std::vector<std::string> paths;
    std::mutex lock;
    ~Job() {
        // A dialog still open at exit must not end the process from a destructor.
        if (worker.joinable()) worker.detach();
    }
};

Job& job() {
    static Job j;
    return j;
}

// Guarded by Job::lock, not by a mutex of its own.
std::vector<std::string> g_forced;
std::mutex g_parent_lock;
std::string g_parent;
std::atomic<bool> g_usedPortal{false};
std::atomic<int> g_serial{0};

// A parent set through setParentWindow() wins over the environment variable. An empty result means
// the dialog has no parent. The string is copied under the lock because the worker calls this
// while another thread may set a new value.
std::string parent_window() {
    {
        std::lock_guard<std::mutex> g(g_parent_lock);
        if (!g_parent.empty()) return g_parent;
    }
    const char* env = std::getenv("VELM_PARENT_WINDOW");
    return env ? env : "";
}

std::string error_text(GError* e) { return e && e->message ? e->message : "?"; }

// The order matters: paths and failed are stored before done, and running is cleared last.
// pollDialog() tests running first, so it cannot see a half-written result.
void finish(std::vector<std::string> paths, bool failed) {
    Job& j = job();
    {
        std::lock_guard<std::mutex> g(j.lock);
        j.paths = std::move(paths);
    }
    j.failed.store(failed);
    j.done.store(true);
    j.running.store(false);
}

// The Response handler's view of one exchange.
struct Exchange {
    // Null except while the loop exists, so the handler has nothing to quit before or after the
    // wait.
    GMainLoop* loop = nullptr;
    std::string portal_owner;  // unique name that owns the portal's name when the request went out
    std::vector<std::string> paths;
};

void on_response(GDBusConnection*, const gchar* sender, const gchar*, const gchar*, const gchar*,
                 GVariant* body, gpointer data) {
    // A rejected signal leaves the loop running, so a stray or malformed message does not end the
    // wait for the real answer.
    auto* ex = static_cast<Exchange*>(data);
    if (take_response(ex->portal_owner, sender, body, &ex->paths) && ex->loop) g_main_loop_quit(ex->loop);
}

gboolean on_timeout(gpointer data) {
    g_main_loop_quit(static_cast<GMainLoop*>(data));
    return G_SOURCE_REMOVE;
}

// Returns an empty string when the call fails. take_response() rejects every sender when the owner
// is empty, so the wait then lasts until the time limit.
std::string owner_of(GDBusConnection* bus, const char* name) {
    GVariant* r = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                              "org.freedesktop.DBus", "GetNameOwner", g_variant_new("(s)", name),
                                              G_VARIANT_TYPE("(s)"), G_DBUS_CALL_FLAGS_NONE, kCallLimitMs,
                                              nullptr, nullptr);
    if (!r) return "";
    const gchar* s = nullptr;
    // "&s" borrows the text from the reply, so it is copied into out before the reply is released.
    g_variant_get(r, "(&s)", &s);
    std::string out = s ? s : "";
    g_variant_unref(r);
    return out;
}

guint subscribe(GDBusConnection* bus, const std::string& path, Exchange* ex) {
    return g_dbus_connection_signal_subscribe(bus, kPortalName, "org.freedesktop.portal.Request", "Response",
                                              path.c_str(), nullptr, G_DBUS_SIGNAL_FLAGS_NONE, on_response, ex,
                                              nullptr);
}

void exchange(DialogRequest req) {
    // Only the variable's presence counts, so an empty value also disables the dialog. The poll
    // then reports failed rather than cancelled.
    if (std::getenv("VELM_NO_PORTAL")) {
        logger::info("Dateidialog: VELM_NO_PORTAL gesetzt — kein Dialog");
        finish({}, true);
        return;
    }
    GError* err = nullptr;
    GDBusConnection* bus = connect_session(&err);
    if (!bus) {
        logger::warn("Dateidialog: kein Sitzungsbus: " + error_text(err));
        g_clear_error(&err);
        finish({}, true);
        return;
    }
    char token[64];
    // The counter gives each request in this process its own token: velmora1, then velmora2. The
    // request path therefore differs each time.
    g_snprintf(token, sizeof token, "velmora%d", ++g_serial);
    GVariant* options = dialog_options(req, token);
    const std::string expected = request_path(g_dbus_connection_get_unique_name(bus), token);

    GMainContext* ctx = g_main_context_new();
    // GDBus delivers a signal in the context that was thread-default when it was subscribed, so
    // this push has to come before subscribe().
    g_main_context_push_thread_default(ctx);
    Exchange ex;
    // Subscribed before the request is sent, so a quick answer on the computed path is not lost. A
    // zero marks an unused slot, which release() skips.
    guint subs[2] = {subscribe(bus, expected, &ex), 0};

    const std::string parent = parent_window();
    logger::info("Dateidialog: " + req.method + ", Elternfenster " + (parent.empty() ? "(keines)" : parent));

    // The call consumes the floating options, so they are not released here. It does not dispatch
    // ctx, so a Response that arrives early stays queued until the loop below runs.
    GVariant* reply = g_dbus_connection_call_sync(
        bus, kPortalName, kPortalPath, "org.freedesktop.portal.FileChooser", req.method.c_str(),
        g_variant_new("(ss@a{sv})", parent.c_str(), req.title.c_str(), options), G_VARIANT_TYPE("(o)"),
        G_DBUS_CALL_FLAGS_NONE, kCallLimitMs, nullptr, &err);
    // Captures subs by reference and so also covers a second subscription added later.
    // Unsubscribing comes first because the handlers hold a raw pointer to ex on this stack. The
    // connection is private to this exchange, so closing it affects no other user of the bus.
    auto release = [&] {
        for (guint s : subs)
            if (s) g_dbus_connection_signal_unsubscribe(bus, s);
        g_main_context_pop_thread_default(ctx);
        g_main_context_unref(ctx);
        g_dbus_connection_close_sync(bus, nullptr, nullptr);
        g_object_unref(bus);
    };
    if (!reply) {
        logger::warn("Dateidialog: Portal antwortet nicht: " + error_text(err));
        g_clear_error(&err);
        release();
        finish({}, true);
        return;
    }
    const gchar* handle = nullptr;
    g_variant_get(reply, "(&o)", &handle);
    // The portal may choose another path than the computed one, and the signal then comes on that
    // path. The handle borrows from reply, so it must be used before the unref.
    if (handle && expected != handle) {
        logger::info(std::string("Dateidialog: Antwortpfad des Portals: ") + handle + " (berechnet war " + expected +
                     ")");
        subs[1] = subscribe(bus, handle, &ex);
    }
    g_variant_unref(reply);
    // Must be set before the loop runs, because the handler compares each sender with it.
    ex.portal_owner = owner_of(bus, kPortalName);
    g_usedPortal.store(true);

    ex.loop = g_main_loop_new(ctx, FALSE);
    GSource* limit = g_timeout_source_new_seconds(kDialogLimitS);
    g_source_set_callback(limit, on_timeout, ex.loop, nullptr);
    g_source_attach(limit, ctx);
    // Blocks until an accepted Response or the time limit quits the loop. A timeout leaves paths
    // empty and is reported like a cancelled dialog, not as a failure.
    g_main_loop_run(ex.loop);
    g_source_destroy(limit);
    g_source_unref(limit);
    g_main_loop_unref(ex.loop);
    ex.loop = nullptr;
    release();

    if (ex.paths.empty()) {
        logger::info("Dateidialog: abgebrochen");
    } else {
        std::string joined;
        for (const auto& p : ex.paths) joined += (joined.empty() ? "" : " · ") + p;
        logger::info("Dateidialog: gewaehlt: " + joined);
    }
    finish(std::move(ex.paths), false);
}

// The test and the later store of running are separate steps, so calls must come from one thread.
void start(DialogRequest req) {
    Job& j = job();
    if (j.running.load()) return;
    // A finished worker stays joinable when its result was never polled, and assigning a new
    // thread over a joinable one would terminate the process.
    if (j.worker.joinable()) j.worker.join();
    j.done.store(false);
    j.failed.store(false);
    j.running.store(true);
    {
        std::lock_guard<std::mutex> g(j.lock);
        j.paths.clear();
    }
    j.worker = std::thread(exchange, std::move(req));
}

}  // namespace

// Opens a connection of its own instead of GLib's shared one, so that exchange() can close it when
// done. The caller owns the result; on null, err holds the reason.
GDBusConnection* connect_session(GError** err) {
    gchar* addr = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, err);
    if (!addr) return nullptr;
    GDBusConnection* c = g_dbus_connection_new_for_address_sync(
        addr,
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, err);
    g_free(addr);
    if (c) g_dbus_connection_set_exit_on_close(c, FALSE);
    return c;
}


GVariant* dialog_options(const DialogRequest& req, const std::string& token) {
    GVariantBuilder b;
    g_variant_builder_init(&b, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&b, "{sv}", "handle_token", g_variant_new_string(token.c_str()));
    g_variant_builder_add(&b, "{sv}", "modal", g_variant_new_boolean(TRUE));
    if (req.multiple) g_variant_builder_add(&b, "{sv}", "multiple", g_variant_new_boolean(TRUE));
    if (req.directory) g_variant_builder_add(&b, "{sv}", "directory", g_variant_new_boolean(TRUE));
    if (!req.filters.empty()) {
        GVariantBuilder fb;
        // Each filter is a name with a list of (kind, pattern) pairs, so one filter with two globs
        // becomes one outer entry holding two inner ones.
        g_variant_builder_init(&fb, G_VARIANT_TYPE("a(sa(us))"));
        for (const auto& f : req.filters) {
            GVariantBuilder pb;
            g_variant_builder_init(&pb, G_VARIANT_TYPE("a(us)"));
            for (const auto& p : f.patterns) g_variant_builder_add(&pb, "(us)", 0u, p.c_str());  // 0: a glob
            g_variant_builder_add(&fb, "(s@a(us))", f.name.c_str(), g_variant_builder_end(&pb));
        }
        g_variant_builder_add(&b, "{sv}", "filters", g_variant_builder_end(&fb));
    }
    if (!req.current_name.empty())
        g_variant_builder_add(&b, "{sv}", "current_name", g_variant_new_string(req.current_name.c_str()));
    if (!req.current_folder.empty())  // a byte string: the path need not be UTF-8; the zero ends it
        g_variant_builder_add(&b, "{sv}", "current_folder", g_variant_new_bytestring(req.current_folder.c_str()));
    return g_variant_builder_end(&b);
}

// With ":1.42" and "velmora1" the colon is dropped and the dot becomes an underscore, giving
// ".../request/1_42/velmora1". D-Bus object paths allow neither character.
std::string request_path(const std::string& unique_name, const std::string& token) {
    std::string sender = unique_name.starts_with(':') ? unique_name.substr(1) : unique_name;
    for (char& c : sender)
        if (c == '.') c = '_';
    return "/org/freedesktop/portal/desktop/request/" + sender + "/" + token;
}

bool take_response(const std::string& portal_owner, const char* sender, GVariant* body,
                   std::vector<std::string>* paths) {
    // Any client can emit a signal on the predictable request path, and not every GLib filters
    // by sender: only the portal may answer, checked here whatever the subscription let through.
    if (portal_owner.empty() || !sender || portal_owner != sender) {
        logger::warn(std::string("Dateidialog: Antwort von fremdem Absender ignoriert: ") + (sender ? sender : "?"));
        return false;
    }
    if (!parse_response(body, paths)) {
        logger::warn(std::string("Dateidialog: Antwort falschen Typs ignoriert: ") +
                     (body ? g_variant_get_type_string(body) : "?"));
        return false;
    }
    return true;
}

bool parse_response(GVariant* body, std::vector<std::string>* paths) {
    if (!body || !g_variant_is_of_type(body, G_VARIANT_TYPE("(ua{sv})"))) return false;
    guint32 code = 0;
    GVariant* results = nullptr;
    g_variant_get(body, "(u@a{sv})", &code, &results);
    // A non-zero code adds no paths but still returns true, so the exchange ends and the poll
    // reports cancelled.
    if (code == 0 && results) {
        const gchar** uris = nullptr;
        // "^a&s" allocates only the array; the strings belong to results. Hence one g_free for the
        // array, and results must outlive the loop.
        if (g_variant_lookup(results, "uris", "^a&s", &uris)) {
            for (const gchar** u = uris; *u; ++u) {
                gchar* file = g_filename_from_uri(*u, nullptr, nullptr);
                if (file) paths->push_back(file);  // other schemes are not local files
                g_free(file);
            }
            g_free(uris);
        }
    }
    if (results) g_variant_unref(results);
    return true;
}

void startOpenDialog(const std::string& title, const std::vector<FileFilter>& filters,
                     const std::string& current_folder, bool multiple) {
    start({"OpenFile", title, filters, current_folder, "", multiple, false});
}

void startFolderDialog(const std::string& title, const std::string& current_folder) {
    // Choosing a folder uses the same portal method as opening files; the last flag adds the
    // "directory" option.
    start({"OpenFile", title, {}, current_folder, "", false, true});
}

void startSaveDialog(const std::string& title, const std::vector<FileFilter>& filters,
                     const std::string& current_folder, const std::string& current_name) {
    start({"SaveFile", title, filters, current_folder, current_name, false, false});
}

DialogState pollDialog(std::vector<std::string>* paths) {
    Job& j = job();
    {
        std::lock_guard<std::mutex> g(j.lock);
        // A forced result is delivered ahead of the job's own state, and clearing it makes it
        // count once.
        if (!g_forced.empty()) {
            if (paths) *paths = g_forced;
            g_forced.clear();
            j.done.store(false);
            return chosen;
        }
    }
    if (j.running.load()) return running;
    if (!j.done.load()) return idle;
    // running is cleared as the worker's last step in finish(), so this join waits only for the
    // thread to wind down.
    if (j.worker.joinable()) j.worker.join();
    j.done.store(false);
    std::vector<std::string> got;
    {
        std::lock_guard<std::mutex> g(j.lock);
        got = j.paths;
    }
    // An empty list covers two outcomes, and the failed flag tells them apart.
    if (got.empty()) return j.failed.load() ? failed : cancelled;
    if (paths) *paths = std::move(got);
    return chosen;
}

DialogState pollDialog(std::string* path) {
    std::vector<std::string> all;
    const DialogState s = pollDialog(&all);
    // The caller's string is left untouched unless a path was chosen; of several paths only the
    // first is passed on.
    if (s == chosen && path && !all.empty()) *path = all.front();
    return s;
}

void setForcedDialogResult(const std::vector<std::string>& paths) {
    Job& j = job();
    {
        std::lock_guard<std::mutex> g(j.lock);
        g_forced = paths;
    }
    j.done.store(true);
    j.running.store(false);
}

void setForcedDialogResult(const std::string& path) { setForcedDialogResult(std::vector<std::string>{path}); }

// Turns true once the portal has answered a request and stays so, even if a later dialog fails.
bool fileDialogUsesPortal() { return g_usedPortal.load(); }

void setParentWindow(const std::string& parent) {
    std::lock_guard<std::mutex> g(g_parent_lock);
    g_parent = parent;
}

}  // namespace platform
