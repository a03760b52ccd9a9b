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
// The clipboard's text; empty when it holds none.
std::string clipboard_text();
// A desktop notification, sent in the background; the outcome is only logged.
void notify(const std::string& summary, const std::string& body);
// Opens a web page or mail link without a shell; false when nothing could be started (the
// failure is logged too).
bool open_uri(const std::string& uri);

}  // namespace platform

// --- Portal file dialogs ----------------------------------------------------------------
// The desktop's own file chooser, reached through xdg-desktop-portal on a worker thread with a
// private GLib main context: starts return at once, the interface polls once per frame.

#include <vector>

namespace platform {

struct FileFilter {
    std::string name;
    std::vector<std::string> patterns;  // glob patterns such as "*.txt"
};

enum DialogState : int { idle = 0, running = 1, chosen = 2, cancelled = 3, failed = 4 };

// A start while a dialog is open is ignored: the first dialog stays the only one.
void startOpenDialog(const std::string& title, const std::vector<FileFilter>& filters,
                     const std::string& current_folder, bool multiple);
void startFolderDialog(const std::string& title, const std::string& current_folder);
void startSaveDialog(const std::string& title, const std::vector<FileFilter>& filters,
                     const std::string& current_folder, const std::string& current_name);
DialogState pollDialog(std::vector<std::string>* paths);
DialogState pollDialog(std::string* path);  // the first chosen path
// The next poll reports chosen with these paths, without any dialog (automated runs).
void setForcedDialogResult(const std::vector<std::string>& paths);
void setForcedDialogResult(const std::string& path);
bool fileDialogUsesPortal();
// The window the dialogs are parented to ("x11:" and the window id in hex). Set by the window
// layer once its window exists; VELM_PARENT_WINDOW is used while nothing is set. The
// environment itself is never written once threads run: a setenv beside a getenv on another
// thread can read freed memory.
void setParentWindow(const std::string& parent);

}  // namespace platform
