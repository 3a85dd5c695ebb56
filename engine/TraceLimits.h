#pragma once

#include <algorithm>

// The trace's defaults and limits, shared by the window, hopwarden-trace and the tests.

// The last hop probed: the default, and the range the window's field admits. The worker
// itself never goes past kLastPossibleHop, whatever count it is given.
inline constexpr int kDefaultMaxHops = 30;
inline constexpr int kMinMaxHops = 1;
inline constexpr int kMaxMaxHops = 255;
inline constexpr int kLastPossibleHop = 255;

// How long each probe waits for its answer: the default, and the bounds every front end
// brings a timeout within, so that every probe waits a bounded time. The window's field
// steps by kTimeoutStepMs.
inline constexpr int kDefaultTimeoutMs = 2500;
inline constexpr int kMinTimeoutMs = 100;
inline constexpr int kMaxTimeoutMs = 10000;
inline constexpr int kTimeoutStepMs = 100;

constexpr int BoundedTimeout(long long milliseconds) {
    return static_cast<int>(std::clamp<long long>(milliseconds, kMinTimeoutMs, kMaxTimeoutMs));
}
