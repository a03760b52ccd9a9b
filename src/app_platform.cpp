// Desktop services of the window layer: the never-wrapping clock, quitting, the clipboard and
// opening addresses.
#include <SDL.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "app_private.h"
#include "bench.h"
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

bool start_xdg_open(const std::string& address, int limit_ms) {
    // The program ignores these for itself; what it starts gets the usual defaults.
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t defaults, none;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    sigaddset(&defaults, SIGXFSZ);
    sigemptyset(&none);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
    const char* argv[] = {"xdg-open", address.c_str(), nullptr};
    pid_t pid = -1;
    const int err = posix_spawnp(&pid, argv[0], nullptr, &attr, const_cast<char* const*>(argv), environ);
    posix_spawnattr_destroy(&attr);
    if (err != 0) return false;  // no xdg-open at all
    // xdg-open's status says whether a handler was found and started. Some handlers run in its
    // foreground (a mail program until it is closed): one still running after the limit has
    // started, and is reaped in the background.
    for (int waited = 0;; waited += 10) {
        int status = 0;
        const pid_t r = waitpid(pid, &status, WNOHANG);
        if (r == pid) return WIFEXITED(status) && WEXITSTATUS(status) == 0;
        if (r < 0 && errno != EINTR) return false;
        if (waited >= limit_ms) break;
        usleep(10000);
    }
    std::thread([pid] {
        while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
        }
    }).detach();
    return true;
}

}  // namespace compat

namespace platform {

uint64_t ticks_ms() { return compat::ticks(); }

void quit() {
    // With a test running the window goes at once; ui::shutdown then gives the run a bounded time.
    if (app::g_win && bench::running()) SDL_HideWindow(app::g_win);
    app::g_running = false;
}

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
    // Not SDL_OpenURL: it reports success as soon as its fork succeeds, even without any
    // program to open the address, and a report "sent" that way would be deleted unsent.
    const bool ok = compat::start_xdg_open(address, compat::kOpenLimitMs);
    if (!ok) logger::warn("Adresse nicht zu oeffnen: " + address);
    return ok;
}

}  // namespace platform
