// SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>
#include <string>

// The texts a trace shows its user, shared by the window and hopwarden-trace so that both
// report a run in the same words. Status-bar texts begin with one blank.

std::string HopNumberText(int hop);          // "%0.3d": "001", "042", "255"
std::string RoundTripText(int milliseconds); // "%d ms"

// The four cells of one hop's row: number, address, host text, round-trip time. The host
// text is the host name when names are looked up, else the address again.
struct THopRowTexts {
    std::string hop;
    std::string address;
    std::string host;
    std::string roundTrip;
};
THopRowTexts HopRowTexts(int hop, int roundTrip, const std::string& address,
                         const std::string& hostName, bool resolve);

std::string TracingRouteText(const std::string& target);          // " Tracing Route to %s ..."
std::string ResolvingText(int hop, const std::string& address);   // " Hop %d -> Resolving %s ..."
std::string TraceErrorText(const std::string& message, int code); // " %s, Error: %d"
std::string TargetReachedText(int hops);                          // " Target Reached (%d Hops)"
std::string TargetNotReachedText(int hops);                       // " Target Not Reached (%d Hops)"

inline constexpr const char* kReadyText = " Ready";
inline constexpr const char* kStoppingText = " Stopping ... Please Wait!";
inline constexpr const char* kTraceCanceledText = " Trace Route Canceled";

// The failures that end a run before its first probe, as every mode reports them: a target
// without an address (with kUnresolvedTargetCode), and a probe channel that would not open
// (with errno).
inline constexpr const char* kUnresolvedTargetMessage = "Unable to resolve target system name";
inline constexpr std::int32_t kUnresolvedTargetCode = 10110;
inline constexpr const char* kIcmpOpenFailedMessage = "ICMP CreateFile";

// The host text of a probe outcome: the status's name in capitals, marked with "~", or
// "UNKNOWN ERROR" for a code outside the table. (The same table names each status for the
// reports: IcmpStatusName of TraceRecord.h.)
std::string IcmpStatusText(std::int32_t code);
