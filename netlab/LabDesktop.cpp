// SPDX-License-Identifier: MIT
#include "LabDesktop.h"

#include "LabError.h"
#include "LabProcess.h"

#include <stdlib.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>
#include <vector>

using namespace std::chrono_literals;

TLabDisplay::TLabDisplay(const std::string& screen) {
    // Xvfb tells its display number on its standard output; openbox says "ready" once it
    // manages the screen.
    FServer = std::make_unique<TLabProcess>(std::vector<std::string>{
        "Xvfb", "-displayfd", "1", "-screen", "0", screen, "-nolisten", "tcp"});
    FDisplay = ":" + FServer->ReadLine(20s);
    ::setenv("DISPLAY", FDisplay.c_str(), 1);
    FManager = std::make_unique<TLabProcess>(
        std::vector<std::string>{"openbox", "--sm-disable", "--startup", "/bin/echo ready"});
    while (FManager->ReadLine(20s) != "ready") {
        // its notices come first
    }
}

TLabDisplay::~TLabDisplay() {
    if (FManager)
        FManager->Stop();
    if (FServer)
        FServer->Stop();
}

TLabAccessibilityBus::TLabAccessibilityBus() {
    char folder[] = "/tmp/hopwarden-a11y.XXXXXX";
    if (::mkdtemp(folder) == nullptr)
        throw TLabError("no folder for the session's buses");
    FFolder = folder;
    ::setenv("XDG_RUNTIME_DIR", FFolder.c_str(), 1);
    const std::string address = "unix:path=" + FFolder + "/bus";
    FSessionBus = std::make_unique<TLabProcess>(std::vector<std::string>{
        "dbus-daemon", "--session", "--nofork", "--print-address", "--address=" + address});
    FSessionBus->ReadLine(10s); // its address: it listens now
    ::setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
    FLauncher = std::make_unique<TLabProcess>(std::vector<std::string>{
        "/usr/libexec/at-spi-bus-launcher", "--launch-immediately", "--a11y=1"});
    // It takes its name on the session bus and starts the accessibility bus meanwhile; a Qt
    // program asks the session bus for it when it starts.
    std::this_thread::sleep_for(1s);
}

TLabAccessibilityBus::~TLabAccessibilityBus() {
    if (FLauncher)
        FLauncher->Stop();
    if (FSessionBus)
        FSessionBus->Stop();
    std::error_code ignored;
    std::filesystem::remove_all(FFolder, ignored);
}
