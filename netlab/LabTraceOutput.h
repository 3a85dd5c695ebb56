#pragma once

#include <string>
#include <vector>

// What hopwarden-trace prints: one row per hop ("HOP\tADDRESS\tHOST\tN ms"), then the
// outcome line.

struct TLabHopRow {
    int hop;
    int roundTrip; // ms
    std::string address;
    std::string hostName;
};

struct TLabTraceOutput {
    std::vector<TLabHopRow> hops;
    std::string outcome;  // the first line that is not a row
    std::string unparsed; // any lines after it, for failure messages
};

TLabTraceOutput ParseTraceOutput(const std::string& output);
