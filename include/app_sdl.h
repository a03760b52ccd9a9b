// The window front end: the start-up and shutdown around the window, and the window itself
// with its event loop (SDL events in, user-interface calls out).
#pragma once

#include "settings.h"

// What the program does when started without arguments: loads the settings, starts the log,
// runs the window and saves the settings when it closes. Returns the process status.
int run_window();

// Opens the window and runs its loop until it closes: 0 after a normal close, 1 when SDL, the
// window, the renderer or cairo/Pango cannot be started.
int run_gui(Settings* settings);
