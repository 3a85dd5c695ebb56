// SPDX-License-Identifier: MIT
#pragma once

#include "ProbeProtocol.h"
#include "TraceLimits.h"

// What the report views repeat of what a run was asked: the options of hopwarden-trace's
// command line, or the window's fields. Each front end fills it from its own input.

// The forms a report is written in: tab-separated rows (the window: a header, then the rows),
// one JSON object, CSV rows, or JSON lines (an object a line as the run goes on, the report
// last).
enum class TTraceFormat { Text, Json, Csv, JsonLines };

struct TReportOptions {
    int maxHops = kDefaultMaxHops;   // kMinMaxHops..kMaxMaxHops
    int timeout = kDefaultTimeoutMs; // milliseconds a probe waits
    bool resolve = false;            // whether host names were looked up
    // The continuous mode's.
    int cycles = kMinCycles;                   // rounds asked for; 0: until stopped
    long long intervalUs = kDefaultIntervalUs; // between rounds
    bool asn = false;                          // whether origin AS numbers were looked up
    // How the probes went: protocol, port, flows (the window's trace: bare echo requests).
    TProbeMethod method;
};
