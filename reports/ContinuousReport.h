// SPDX-License-Identifier: MIT
#pragma once

#include "AsnRecord.h"
#include "ContinuousTrace.h"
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
    TNoHostReason noHostReason = TNoHostReason::NotLookedUp; // None when hostName is set
};

// A hop as the engine has it, and what the report adds: its responders with what the lookups
// found, and the rate-limiting mark.
struct TContinuousHop : TContinuousHopState {
    bool rateLimiting = false; // loses probes while a later hop loses none
    std::vector<TContinuousResponder> responders;
};

struct TContinuousReport {
    TRunRecord run; // target, address, times, end, end hop, unreachable (its hops unused)
    int rounds = 0;
    std::vector<TContinuousHop> hops;
};

class TContinuousLookups;

// The report of a run whose hops stand as states: each hop's statistics, the "?" mark by
// ProbablyRateLimiting, its responders with the names and AS numbers lookups found so far
// (none: no lookups).
TContinuousReport ContinuousReportOf(const TRunRecord& run, int rounds,
                                     const std::vector<TContinuousHopState>& states,
                                     const TContinuousLookups* lookups);

// How the table is fitted to a terminal's width.
struct TTableFit {
    int width = 0;            // the most characters a line may hold; 0: no limit
    bool shortenNames = true; // names may be shortened in the middle ("ro...lab") to fit
    std::string status;       // said after the rounds in the title ("paused"), when not empty
    std::string keys;         // a line of keys under the title, when not empty
};

// The table in parts, so that a view shorter than the table can choose which hops it shows:
// the title (target and address, rounds; source and start time), the column header, the
// lines of each hop (its first responder; each further responder under it), and the legend
// where a hop is marked. The hop and its address come first, then the statistics. Where the
// width is short, host names are shortened in the middle and the least needed statistics
// (JITTER, STDEV, WORST, BEST, RECV, LAST) go, one after the other, before the address is
// ever cut. Text from the network is shown with its control characters as "?".
struct TContinuousTable {
    std::vector<std::string> head;
    std::vector<std::vector<std::string>> hops;
    std::vector<std::string> foot;
};
TContinuousTable ContinuousTable(const TReportOptions& options, const TContinuousReport& report,
                                 const TTableFit& fit);
// Its lines in order.
std::vector<std::string> ContinuousTableLines(const TReportOptions& options,
                                              const TContinuousReport& report,
                                              const TTableFit& fit = {});
// The table as one text, the line that names the hop that ended the path when it was
// unreachable, and the outcome line.
std::string ContinuousTextReport(const TReportOptions& options, const TContinuousReport& report,
                                 const TTableFit& fit = {});
std::string ContinuousJsonReport(const TReportOptions& options, const TContinuousReport& report);
// JSON lines (one object a line, each with its "type"): what one round saw at every TTL
// ("round": its number, its start, per TTL the responder, status and round trip).
std::string ContinuousJsonRoundLine(const TRoundRecord& round);

// A row per hop and responder (a hop without one has one row with empty responder fields).
std::string ContinuousCsvReport(const TReportOptions& options, const TContinuousReport& report);

// The outcome line of a continuous run.
std::string ContinuousOutcomeLine(const TContinuousReport& report);
// How many hops the run went: the last one shown (with a first hop beyond 1, the hops before
// it are not); 0 without hops.
int ContinuousHopsGone(const TContinuousReport& report);
