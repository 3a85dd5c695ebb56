// SPDX-License-Identifier: MIT
#include "TraceTexts.h"

#include <cstdio>

std::string HopNumberText(int hop) {
    char text[16];
    std::snprintf(text, sizeof text, "%03d", hop);
    return text;
}

std::string RoundTripText(int milliseconds) { return std::to_string(milliseconds) + " ms"; }

THopRowTexts HopRowTexts(int hop, int roundTrip, const std::string& address,
                         const std::string& hostName, bool resolve) {
    return {HopNumberText(hop), address, resolve ? hostName : address, RoundTripText(roundTrip)};
}

std::string TracingRouteText(const std::string& target) {
    return " Tracing Route to " + target + " ...";
}

std::string ResolvingText(int hop, const std::string& address) {
    return " Hop " + std::to_string(hop) + " -> Resolving " + address + " ...";
}

std::string TraceErrorText(const std::string& message, int code) {
    return " " + message + ", Error: " + std::to_string(code);
}

std::string TargetReachedText(int hops) {
    return " Target Reached (" + std::to_string(hops) + " Hops)";
}

std::string TargetNotReachedText(int hops) {
    return " Target Not Reached (" + std::to_string(hops) + " Hops)";
}
