// SPDX-License-Identifier: MIT
#pragma once

#include <algorithm>

// The trace's defaults and limits, shared by the window, hopwarden-trace and the tests.

// The last hop probed: the default, and the range the window's field admits. The worker
// itself never goes past kLastPossibleHop, whatever count it is given.
inline constexpr int kDefaultMaxHops = 30;
inline constexpr int kMinMaxHops = 1;
inline constexpr int kMaxMaxHops = 255;
inline constexpr int kLastPossibleHop = 255;

// A hop count brought within kMinMaxHops..kMaxMaxHops, and a first hop within 1..maxHops: what
// a trace that is handed a count as typed probes.
constexpr int BoundedMaxHops(long long maxHops) {
    return static_cast<int>(std::clamp<long long>(maxHops, kMinMaxHops, kMaxMaxHops));
}
constexpr int BoundedFirstHop(long long firstHop, int maxHops) {
    return static_cast<int>(std::clamp<long long>(firstHop, kMinMaxHops, BoundedMaxHops(maxHops)));
}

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

// The continuous trace (hopwarden-trace -c/-i): rounds to run (0: until stopped), and the
// time between the starts of two rounds, in microseconds. The floor keeps a round's probes
// within kContinuousProbesPerSecond together with ContinuousIntervalUs below, which is the
// capability helper's rate too.
inline constexpr int kMinCycles = 0;
inline constexpr int kMaxCycles = 1'000'000;
inline constexpr long long kDefaultIntervalUs = 1'000'000;
inline constexpr long long kMinIntervalUs = 100'000;
inline constexpr long long kMaxIntervalUs = 3'600'000'000;
inline constexpr int kContinuousProbesPerSecond = 500;
// The gap between the sends of two TTLs in a round: a round's burst stays gentle on the
// first links and on routers' ICMP rate limits, and 255 TTLs still leave within 128 ms.
inline constexpr long long kContinuousSendGapUs = 500;

// The interval a run keeps: the one asked for, brought within kMinIntervalUs..kMaxIntervalUs
// and stretched where a round has so many TTLs that it would send more than
// kContinuousProbesPerSecond.
constexpr long long ContinuousIntervalUs(long long intervalUs, int maxHops) {
    return std::max(std::clamp(intervalUs, kMinIntervalUs, kMaxIntervalUs),
                    1'000'000LL * BoundedMaxHops(maxHops) / kContinuousProbesPerSecond);
}
