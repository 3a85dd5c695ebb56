// SPDX-License-Identifier: MIT
#pragma once

#include <memory>
#include <string>

class TLabProcess;

// The desktop around a window, for the window's tests and benchmarks: programs of the
// caller's own that a desktop session would run. Each throws TLabError saying what is missing
// when a program cannot be started, and stops what it started when it goes away.

// Why a test program that needs the display below skips where it cannot be had.
inline constexpr const char* kNoLabDisplay =
    "no X server with a window manager of its own (Xvfb and openbox are needed)";

// An X server (Xvfb) with openbox managing it, for what shows only under a window manager:
// frames, placement, the window's class. DISPLAY points to it while it lives.
class TLabDisplay {
public:
    explicit TLabDisplay(const std::string& screen = "1280x1024x24");
    ~TLabDisplay();
    TLabDisplay(const TLabDisplay&) = delete;
    TLabDisplay& operator=(const TLabDisplay&) = delete;

    const std::string& Display() const { return FDisplay; }

private:
    std::unique_ptr<TLabProcess> FServer;
    std::unique_ptr<TLabProcess> FManager;
    std::string FDisplay;
};

// A session bus and the accessibility bus with accessibility on, as a desktop runs them while
// a screen reader or an accessibility setting is on (dbus-daemon, and at-spi-bus-launcher of
// at-spi2-core). DBUS_SESSION_BUS_ADDRESS and XDG_RUNTIME_DIR point to them while they live,
// for Qt programs started afterwards, this one's own application object among them.
class TLabAccessibilityBus {
public:
    TLabAccessibilityBus();
    ~TLabAccessibilityBus();
    TLabAccessibilityBus(const TLabAccessibilityBus&) = delete;
    TLabAccessibilityBus& operator=(const TLabAccessibilityBus&) = delete;

private:
    std::string FFolder;
    std::unique_ptr<TLabProcess> FSessionBus;
    std::unique_ptr<TLabProcess> FLauncher;
};
