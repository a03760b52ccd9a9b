// The session bus as the window's D-Bus exchanges use it (portal dialogs, notifications).
#pragma once

#include <gio/gio.h>

namespace platform {

// A connection of its own, to be closed after the exchange: losing the bus then ends that one
// exchange, not the program (the shared connection would exit the process when the bus goes away).
GDBusConnection* connect_session(GError** err);

}  // namespace platform
