// SPDX-License-Identifier: MIT
#pragma once

#include "AsnRecord.h"
#include "HopStatistics.h"
#include "ReportOptions.h"
#include "TraceRecord.h"

#include <optional>
#include <string>
#include <vector>

// The reports of hopwarden-trace's continuous mode: per-hop statistics after some rounds, as
// a text table (drawn again after each round on a terminal, else printed once at the end), a
// JSON object or CSV rows. Times are milliseconds with three decimals (microseconds).

struct TContinuousResponder {
    std::string address;
    int received = 0;
    std::optional<std::string> hostName; // with -r, once its lookup found a name
    std::optional<TAsnRecord> asn;       // with -z, once its lookup found the record
};

struct TContinuousHop {
    int hop = 0;
    THopStatistics statistics;
    bool rateLimiting = false; // loses probes while a later hop loses none
    std::vector<TContinuousResponder> responders;
    // Set when the hop answered with a Destination Unreachable: the path ends here.
    std::optional<TUnreachable> unreachable;
};

struct TContinuousReport {
    TRunRecord run; // target, address, times, end, end hop, unreachable (its hops unused)
    int rounds = 0;
    std::vector<TContinuousHop> hops;
};

// The table: a title line, a header, a row per hop (a further line for each further
// responder; traceroute's mark after the first address of a hop that answered with a
// Destination Unreachable), and a legend where a hop is marked; lines cut at width (0: no
// limit).
std::vector<std::string> ContinuousTableLines(const TReportOptions& options,
                                              const TContinuousReport& report, int width);
// The table as one text, the line that names the hop that ended the path when it was
// unreachable, and the outcome line.
std::string ContinuousTextReport(const TReportOptions& options, const TContinuousReport& report);
std::string ContinuousJsonReport(const TReportOptions& options, const TContinuousReport& report);
// A row per hop and responder (a hop without one has one row with empty responder fields).
std::string ContinuousCsvReport(const TReportOptions& options, const TContinuousReport& report);

// The outcome line of a continuous run.
std::string ContinuousOutcomeLine(const TContinuousReport& report);
