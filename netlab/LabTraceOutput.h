// SPDX-License-Identifier: MIT
#pragma once

#include <string>
#include <vector>

// What hopwarden-trace prints: one row per hop ("HOP\tADDRESS\tHOST\tN.NNN ms", or "*" for
// the time of a probe without answer), then the outcome line.

struct TLabHopRow {
    int hop;
    int roundTrip; // whole ms; -1 for "*"
    std::string address;
    std::string hostName;
    int roundTripUs = -1; // the printed time in microseconds; -1 for "*"
};

struct TLabTraceOutput {
    std::vector<TLabHopRow> hops;
    std::string outcome;  // the first line that is not a row
    std::string unparsed; // any lines after it, for failure messages
};

TLabTraceOutput ParseTraceOutput(const std::string& output);
