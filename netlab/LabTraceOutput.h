// SPDX-License-Identifier: MIT
#pragma once

#include <string>
#include <vector>

// What hopwarden-trace prints: one row per hop ("HOP\tADDRESS\tHOST\tN.NNN ms", or "*" for
// the time of a probe without answer; a hop that said the target is unreachable ends in its
// mark, " !H"), then, for a run an unreachable ended, the line that says so ("hop 4 (ADDRESS)
// answered: host unreachable"), then the outcome line.

struct TLabHopRow {
    int hop;
    int roundTrip; // whole ms; -1 for "*"
    std::string address;
    std::string hostName;
    int roundTripUs = -1; // the printed time in microseconds; -1 for "*"
    std::string mark;     // "!N", "!H", ...; empty for none
};

struct TLabTraceOutput {
    std::string title; // hopwarden-trace's first line ("hopwarden-trace to ..."); empty for none
    std::vector<TLabHopRow> hops;
    std::string ending;   // the line that says which hop ended the path; empty for none
    std::string outcome;  // the first line that is neither a row nor that line
    std::string unparsed; // any lines after it, for failure messages
};

TLabTraceOutput ParseTraceOutput(const std::string& output);
