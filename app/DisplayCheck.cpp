// SPDX-License-Identifier: MIT
#include "DisplayCheck.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <thread>
#include <vector>

namespace {

// The value after a Qt option on the command line ("-platform xcb", "--display :1"), or an
// empty string. Qt reads its options so, with one dash or two.
std::string QtOption(int argc, char** argv, std::string_view option) {
    for (int i = 1; i + 1 < argc; ++i) {
        std::string_view argument = argv[i];
        if (argument.starts_with("--"))
            argument.remove_prefix(1);
        if (argument.starts_with('-') && argument.substr(1) == option)
            return argv[i + 1];
    }
    return {};
}

std::vector<std::string> SplitList(const std::string& list) {
    std::vector<std::string> items;
    std::size_t start = 0;
    while (start <= list.size()) {
        const std::size_t end = std::min(list.find(';', start), list.size());
        if (end > start)
            items.push_back(list.substr(start, end - start));
        start = end + 1;
    }
    return items;
}

// The platforms Qt will try, in order, as QGuiApplication chooses them: the -platform
// option, else QT_QPA_PLATFORM, else the session's own (Wayland first in a Wayland session,
// with X as the fallback), else X. A platform's arguments ("vnc:size=800x600") are dropped.
std::vector<std::string> PlatformCandidates(int argc, char** argv,
                                            const TEnvironmentReader& environment) {
    std::string list = QtOption(argc, argv, "platform");
    if (list.empty())
        list = environment("QT_QPA_PLATFORM");
    if (list.empty())
        list = environment("XDG_SESSION_TYPE") == "wayland" ? "wayland;xcb" : "xcb";
    std::vector<std::string> platforms;
    for (std::string platform : SplitList(list)) {
        platform = platform.substr(0, platform.find(':'));
        std::transform(platform.begin(), platform.end(), platform.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        platforms.push_back(platform);
    }
    return platforms;
}

std::string Quoted(const std::string& text) { return '"' + text + '"'; }

// A connection to an X display, tried again for a moment while the server refuses: it does
// so while it resets itself after its last client left, as a bare Xvfb does between one
// program and the next (scripts/run's check, then the window). A display that takes long to
// refuse (a host that does not answer) is not tried again.
xcb_connection_t* ConnectToX(const std::string& display, int& screen) {
    using namespace std::chrono_literals;
    const auto deadline = std::chrono::steady_clock::now() + 500ms;
    for (;;) {
        xcb_connection_t* connection = xcb_connect(display.c_str(), &screen);
        if (xcb_connection_has_error(connection) != XCB_CONN_ERROR ||
            std::chrono::steady_clock::now() >= deadline)
            return connection;
        xcb_disconnect(connection);
        std::this_thread::sleep_for(50ms);
    }
}

// Connects to the X display as Qt's xcb plugin will: libxcb, the same display name,
// the same authorisation. So "refused" here is what Qt would meet. The connection stays
// open in held when the display answers.
std::string XDisplayProblem(int argc, char** argv, const TEnvironmentReader& environment,
                            xcb_connection_t*& held) {
    std::string display = QtOption(argc, argv, "display");
    const char* source = "-display";
    if (display.empty()) {
        display = environment("DISPLAY");
        source = "DISPLAY";
    }
    if (display.empty())
        return "DISPLAY is not set";
    int screen = 0;
    xcb_connection_t* connection = ConnectToX(display, screen);
    const int error = xcb_connection_has_error(connection);
    if (error == 0) {
        held = connection;
        return {};
    }
    xcb_disconnect(connection);
    const std::string named = "the X display " + Quoted(display) + " (" + source + ")";
    switch (error) {
    case XCB_CONN_CLOSED_PARSE_ERR:
        return std::string(source) + " " + Quoted(display) + " is no X display name";
    case XCB_CONN_CLOSED_INVALID_SCREEN:
        return named + " has no screen " + std::to_string(screen);
    case XCB_CONN_ERROR:
        return named + " refused the connection or is not running";
    default:
        return named + " closed the connection (libxcb error " + std::to_string(error) + ")";
    }
}

// Looks for the compositor's socket where libwayland does: WAYLAND_SOCKET (a connection
// already open, handed down), else WAYLAND_DISPLAY (default "wayland-0") under
// XDG_RUNTIME_DIR, or itself when it is an absolute path.
std::string WaylandDisplayProblem(const TEnvironmentReader& environment) {
    if (!environment("WAYLAND_SOCKET").empty())
        return {};
    std::string name = environment("WAYLAND_DISPLAY");
    const bool named = !name.empty();
    if (!named)
        name = "wayland-0";
    std::string path = name;
    if (!name.starts_with('/')) {
        const std::string runtimeDir = environment("XDG_RUNTIME_DIR");
        if (runtimeDir.empty())
            return "XDG_RUNTIME_DIR is not set, so the Wayland display " + Quoted(name) +
                   " cannot be found";
        path = runtimeDir + "/" + name;
    }
    const std::string display =
        "the Wayland display " + Quoted(path) + (named ? " (WAYLAND_DISPLAY)" : "");
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof address.sun_path)
        return display + " has a path too long for a socket";
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return "no socket for the Wayland display: " + std::string(std::strerror(errno));
    const bool connected =
        ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    const int connectError = errno;
    ::close(fd);
    if (connected)
        return {};
    if (connectError == ENOENT)
        return display + " is not running (no socket there)";
    return display + " refused the connection (" + std::strerror(connectError) + ")";
}

bool IsWayland(const std::string& platform) {
    return platform == "wayland" || platform.starts_with("wayland-");
}

} // namespace

std::string ProcessEnvironment(const char* name) {
    const char* value = std::getenv(name);
    return value == nullptr ? std::string() : std::string(value);
}

TDisplayCheck::TDisplayCheck(int argc, char** argv, const TEnvironmentReader& environment) {
    for (const std::string& platform : PlatformCandidates(argc, argv, environment)) {
        std::string problem;
        if (platform == "xcb")
            problem = XDisplayProblem(argc, argv, environment, FConnection);
        else if (IsWayland(platform))
            problem = WaylandDisplayProblem(environment);
        // Any other platform draws without a display of ours to check (offscreen, vnc,
        // linuxfb, eglfs): Qt judges it.
        if (problem.empty()) {
            FProblem.clear();
            return;
        }
        FProblem += (FProblem.empty() ? "" : ", and ") + problem;
    }
}

TDisplayCheck::~TDisplayCheck() { Release(); }

void TDisplayCheck::Release() {
    if (FConnection != nullptr)
        xcb_disconnect(FConnection);
    FConnection = nullptr;
}

std::string NoDisplayMessage(const std::string& problem) {
    return "hopwarden: no display for the window: " + problem +
           "; hopwarden-trace traces without one";
}
