#pragma once

#include <string>

// The texts a trace shows its user, shared by the window and hopwarden-trace so that both
// report a run in the same words. Status-bar texts begin with one blank.

std::string HopNumberText(int hop);          // "%0.3d": "001", "042", "255"
std::string RoundTripText(int milliseconds); // "%d ms"

std::string TracingRouteText(const std::string& target);          // " Tracing Route to %s ..."
std::string ResolvingText(int hop, const std::string& address);   // " Hop %d -> Resolving %s ..."
std::string TraceErrorText(const std::string& message, int code); // " %s, Error: %d"
std::string TargetReachedText(int hops);                          // " Target Reached (%d Hops)"

inline constexpr const char* kReadyText = " Ready";
inline constexpr const char* kStoppingText = " Stopping ... Please Wait!";
inline constexpr const char* kTraceCanceledText = " Trace Route Canceled";

// The probe timeouts a front end hands to the worker: every probe waits a bounded time.
inline constexpr int kMinTimeoutMs = 100;
inline constexpr int kMaxTimeoutMs = 10000;
int BoundedTimeout(long long milliseconds);
