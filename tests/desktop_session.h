// A private desktop for tests: a session bus of its own (with or without on-demand services),
// and Xvfb with a bus whose services (the file-chooser portal and its GTK backend) see that
// display and private home, cache and runtime folders. Everything is stopped by pid, the bus
// before the X server, even when the test fails.
#pragma once

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "test_util.h"

namespace tu {

using namespace std::chrono_literals;

template <typename F>
inline bool wait_for(F done, std::chrono::milliseconds limit) {
    auto until = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

// A dbus-daemon of its own: without service folders, so nothing is started on demand, or with
// session_config the standard session configuration, whose services do start on demand.
struct PrivateBus {
    tu::TempDir dir{"velmora-bus"};
    int pid = -1;
    std::string address, why;
    bool up(const std::vector<std::string>& env = {}, bool session_config = false) {
        const std::string conf = dir.path + "/bus.conf", addr_file = dir.path + "/address";
        tu::write_file(conf,
                       "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\" "
                       "\"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                       "<busconfig><type>session</type><listen>unix:dir=" + dir.path + "</listen>"
                       "<auth>EXTERNAL</auth><policy context=\"default\"><allow send_destination=\"*\" "
                       "eavesdrop=\"true\"/><allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n");
        const std::string cfg = session_config ? "--session" : "--config-file='" + conf + "'";
        pid = tu::spawn({"/bin/sh", "-c", "exec dbus-daemon " + cfg + " --nofork --print-address=3 3>'" + addr_file + "'"},
                        env, dir.path + "/daemon");
        wait_for([&] {
            address = tu::read_file(addr_file);
            return !address.empty() && address.back() == '\n';
        }, 10s);
        if (address.empty() || address.back() != '\n') {
            why = "dbus-daemon did not announce an address";
            return false;
        }
        address.pop_back();
        return true;
    }
    ~PrivateBus() {
        if (pid > 0) {
            kill(pid, SIGTERM);
            tu::wait(pid, dir.path + "/daemon", 10);
        }
    }
};


// Starts cmd through the shell; what it writes to fd 3 lands in file.
inline int spawn_announcing(const std::string& cmd, const std::string& file, const std::string& prefix,
                     const std::vector<std::string>& env, std::string* text) {
    const int pid = tu::spawn({"/bin/sh", "-c", "exec " + cmd + " 3>'" + file + "'"}, env, prefix);
    wait_for([&] {
        *text = tu::read_file(file);
        return !text->empty() && text->back() == '\n';
    }, 10s);
    if (!text->empty() && text->back() == '\n') text->pop_back();
    return pid;
}

// Xvfb and a session bus whose on-demand services (the portal and its GTK backend) see that
// display and private home, cache and runtime folders.
struct DesktopSession {
    tu::TempDir root{"velmora-portal"};
    std::string home = root.path + "/home", why, display;
    int x_pid = -1;
    PrivateBus bus;
    bool up() {
        for (const char* tool : {"Xvfb", "xdotool", "dbus-daemon"})
            if (!tu::on_path(tool)) {
                why = std::string(tool) + " is not installed";
                return false;
            }
        for (const char* exe : {"/usr/libexec/xdg-desktop-portal", "/usr/libexec/xdg-desktop-portal-gtk"})
            if (access(exe, X_OK) != 0) {
                why = std::string(exe) + " is missing (packages xdg-desktop-portal, xdg-desktop-portal-gtk)";
                return false;
            }
        for (const char* d : {"/home", "/config", "/cache", "/run", "/data"})
            mkdir((root.path + d).c_str(), 0700);
        x_pid = spawn_announcing("Xvfb -displayfd 3 -screen 0 1600x900x24 -nolisten tcp", root.path + "/display",
                                 root.path + "/x", {}, &display);
        if (display.empty()) {
            why = "Xvfb did not announce a display";
            return false;
        }
        display = ":" + display;
        if (!bus.up({"DISPLAY=" + display, "HOME=" + home, "XDG_CONFIG_HOME=" + root.path + "/config",
                     "XDG_CACHE_HOME=" + root.path + "/cache", "XDG_RUNTIME_DIR=" + root.path + "/run",
                     "XDG_DATA_HOME=" + root.path + "/data", "XDG_CURRENT_DESKTOP=GNOME", "GTK_USE_PORTAL",
                     "GDK_BACKEND=x11", "NO_AT_BRIDGE=1"},
                    true)) {
            why = bus.why;
            return false;
        }
        return true;
    }
    int xdo(const std::string& args, std::string* out = nullptr) {
        const std::string file = root.path + "/xdo.out";
        const int rc = tu::sh("DISPLAY=" + display + " xdotool " + args + " >'" + file + "' 2>/dev/null");
        if (out) *out = tu::read_file(file);
        return rc;
    }
    std::string dialog_window(const std::string& title) {
        std::string out;
        wait_for([&] { return xdo("search --onlyvisible --name '" + title + "'", &out) == 0 && !out.empty(); }, 40s);
        return out.substr(0, out.find('\n'));
    }
    ~DesktopSession() {
        // The bus first: the portal and its backend end with their bus.
        if (bus.pid > 0) {
            kill(bus.pid, SIGTERM);
            tu::wait(bus.pid, bus.dir.path + "/daemon", 10);
            bus.pid = -1;
        }
        if (x_pid > 0) {
            kill(x_pid, SIGTERM);
            tu::wait(x_pid, root.path + "/x", 10);
        }
    }
};


}  // namespace tu
