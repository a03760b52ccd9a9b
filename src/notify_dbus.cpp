// Desktop notifications over the session bus (org.freedesktop.Notifications), sent from a
// detached thread of their own: a notification service that is slow or missing must never hold
// up the window, and the program never waits for an answer it does not need.

#include <gio/gio.h>

#include <string>
#include <thread>

#include "dbus_session.h"
#include "logger.h"
#include "platform.h"

namespace platform {

namespace {

constexpr int kCallLimitMs = 5000;

void send(const std::string& summary, const std::string& body) {
    GError* err = nullptr;
    GDBusConnection* c = connect_session(&err);
    GVariant* r = nullptr;
    if (c) {
        GVariantBuilder hints;
        g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
        // The desktop entry lets the shell show the program's name and icon with the message.
        g_variant_builder_add(&hints, "{sv}", "desktop-entry", g_variant_new_string("velmora"));
        r = g_dbus_connection_call_sync(
            c, "org.freedesktop.Notifications", "/org/freedesktop/Notifications", "org.freedesktop.Notifications",
            "Notify",
            g_variant_new("(susss@asa{sv}i)", "Velmora", 0u, "velmora", summary.c_str(), body.c_str(),
                          g_variant_new_strv(nullptr, 0), &hints, -1),
            G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, kCallLimitMs, nullptr, &err);
    }
    if (r) {
        logger::info("Benachrichtigung gezeigt: " + summary);
        g_variant_unref(r);
    } else {
        logger::warn(std::string("Benachrichtigung nicht moeglich: ") + (err ? err->message : "kein Sitzungsbus"));
    }
    if (err) g_error_free(err);
    if (c) {
        g_dbus_connection_close_sync(c, nullptr, nullptr);
        g_object_unref(c);
    }
}

}  // namespace

void notify(const std::string& summary, const std::string& body) {
    std::thread([summary, body] { send(summary, body); }).detach();
}

}  // namespace platform
