// Desktop services of the window layer: the never-wrapping clock, quitting, the clipboard and
// opening addresses.
#include <SDL.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>

#include "app_private.h"
#include "logger.h"
#include "platform.h"

namespace compat {

namespace {
// Shared by the window loop and the user interface, so both see one time line.
uint64_t g_last = 0;
uint64_t g_high = 0;
}  // namespace

uint64_t ticks_from(uint32_t reading) {
    if (reading < g_last) g_high += 1ull << 32;
    g_last = reading;
    return g_high | reading;
}

uint64_t ticks() { return ticks_from(SDL_GetTicks()); }

OpenUrlFn open_url() {
    // Looked up at run time so the program still starts against an SDL without it.
    static OpenUrlFn fn = [] {
        void* lib = SDL_LoadObject("libSDL2-2.0.so.0");
        return lib ? reinterpret_cast<OpenUrlFn>(SDL_LoadFunction(lib, "SDL_OpenURL")) : nullptr;
    }();
    return fn;
}

bool spawn_xdg_open(const std::string& address) {
    // Everything the children need is ready before fork: after it only exec and _exit.
    const char* argv[] = {"xdg-open", address.c_str(), nullptr};
    pid_t child = fork();
    if (child < 0) return false;
    if (child == 0) {
        if (fork() == 0) {
            // The program ignores these for itself; what it starts gets the usual defaults.
            signal(SIGPIPE, SIG_DFL);
            signal(SIGXFSZ, SIG_DFL);
            execvp(argv[0], const_cast<char* const*>(argv));
            _exit(127);
        }
        _exit(0);
    }
    while (waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
    }
    return true;
}

}  // namespace compat

namespace platform {

uint64_t ticks_ms() { return compat::ticks(); }

void quit() { app::g_running = false; }

void set_clipboard(const std::string& text) { SDL_SetClipboardText(text.c_str()); }

std::string clipboard_text() {
    char* t = SDL_GetClipboardText();  // "" (never null) on failure, to be freed either way
    std::string out = t ? t : "";
    SDL_free(t);
    return out;
}

bool open_uri(const std::string& address) {
    const char* off = getenv("VELM_NO_BROWSER");
    if (off && off[0] == '1') {
        logger::info("Testlauf: nicht geoeffnet: " + address);
        return true;
    }
    bool ok;
    if (compat::OpenUrlFn fn = compat::open_url())
        ok = fn(address.c_str()) == 0;
    else
        ok = compat::spawn_xdg_open(address);
    if (!ok) logger::warn("Adresse nicht zu oeffnen: " + address);
    return ok;
}

}  // namespace platform
