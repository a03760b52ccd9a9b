// Desktop services the user interface uses without knowing about SDL: a monotonic clock, the
// request to close the window, the clipboard and opening an address in the desktop's default
// application. They act on the window front end's state.
#pragma once

#include <cstdint>
#include <string>

namespace platform {

// Milliseconds since the front end's clock started; never wraps.
uint64_t ticks_ms();
// Ends the event loop after the current pass.
void quit();
void set_clipboard(const std::string& text);
// Opens a web page or mail link without a shell; false when nothing could be started (the
// failure is logged too).
bool open_uri(const std::string& uri);

}  // namespace platform
