// SPDX-License-Identifier: MIT
#pragma once

#include <functional>
#include <string>

struct xcb_connection_t;

// Whether the window has a display to open on, asked before Qt is: Qt's platform plugins end
// the process with abort() (a core dump) when their display cannot be reached, and say so
// in several lines that do not tell a newcomer what to do.

// Reads one environment variable: its value, or an empty string when it is not set.
using TEnvironmentReader = std::function<std::string(const char* name)>;

// The process's own environment.
std::string ProcessEnvironment(const char* name);

// Whether the window can be shown, found out on construction. The platform Qt will use
// (-platform, else QT_QPA_PLATFORM, else the session's) may need no display (offscreen,
// vnc, ...); of a list of platforms ("wayland;xcb") the first that works is enough, as for
// Qt. The X display is connected to as Qt's xcb plugin connects (libxcb, with its
// authorisation); a Wayland display's socket is connected to where libwayland looks for it.
class TDisplayCheck {
public:
    explicit TDisplayCheck(int argc, char** argv,
                           const TEnvironmentReader& environment = ProcessEnvironment);
    ~TDisplayCheck();
    TDisplayCheck(const TDisplayCheck&) = delete;
    TDisplayCheck& operator=(const TDisplayCheck&) = delete;

    // Why the window cannot be shown, in words: which variable is missing or which display
    // refused the connection. Empty when it can.
    const std::string& Problem() const { return FProblem; }

    // Closes the connection to the X display that proved it, once the window's own is open.
    // An X server whose last client leaves resets itself and refuses connections for that
    // moment (a bare Xvfb does): held until then, ours keeps Qt's from meeting it.
    void Release();

private:
    std::string FProblem;
    xcb_connection_t* FConnection = nullptr;
};

// The one line that says so, on standard error, and points to the program that needs none.
std::string NoDisplayMessage(const std::string& problem);
