// SPDX-License-Identifier: MIT
#pragma once

#include <functional>
#include <string>

// A network namespace of a test's own with only its loopback, up. The body runs on a
// thread that lives in it (a thread's network namespace is its own), so every socket the
// body opens belongs to it and nothing it sends can leave it.
struct TPrivateNetworkSetup {
    const char* PingGroupRange = "0 2147483647"; // the groups that may open ICMP datagram sockets
    bool IgnoreEchoRequests = false;             // nobody answers a ping
    bool WithoutRawCapability = false;           // the body's thread may not open raw sockets
};

// Runs body in a fresh private network and returns true; returns false with why, without
// running it, when this process may not create one (no privilege). Any other set-up
// failure is reported as a test failure.
bool RunInPrivateNetwork(const TPrivateNetworkSetup& setup, const std::function<void()>& body,
                         std::string& why);
