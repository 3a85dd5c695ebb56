// SPDX-License-Identifier: MIT
#pragma once

#include "AsnRecord.h"
#include "DnsTools.h"
#include "ProbeProtocol.h"
#include "ReportOptions.h"
#include "TraceLimits.h"

#include <cstddef>
#include <string>
#include <vector>

// The command line of hopwarden-trace, parsed the GNU way (getopt_long): short options that
// combine (-4r), a long name for each (--max-hops=N or --max-hops N), options and the target
// in any order, "--" before a target that starts with "-".

// The bounds of the probe controls.
inline constexpr int kMaxQueries = 10;
inline constexpr int kMaxPacketSize = 65000;

struct TTraceCommand {
    std::string target;
    int maxHops = kDefaultMaxHops;   // kMinMaxHops..kMaxMaxHops
    int timeout = kDefaultTimeoutMs; // kMinTimeoutMs..kMaxTimeoutMs
    bool resolve = false;
    // How the report is written: tab-separated rows as they come, or one JSON or CSV report.
    TTraceFormat format = TTraceFormat::Text;
    TTargetFamily family = TTargetFamily::Any; // -4: Inet, -6: Inet6
    // -P, -p: ICMP echo, or UDP or TCP to a port (the protocol's default port unless given);
    // -Q, -s, -a, -I: the probes' type of service, size, source address and interface.
    TProbeMethod method{.Flows = 1};
    int firstHop = 1; // -f: the first TTL probed, up to maxHops
    int queries = 1;  // -q: probes per hop, classic mode
    bool help = false;
    bool version = false;
    // The continuous mode (-c, -i): rounds of probes at every TTL with per-hop statistics.
    bool continuous = false;
    int cycles = kMinCycles;                   // kMinCycles..kMaxCycles; 0: until stopped
    long long intervalUs = kDefaultIntervalUs; // kMinIntervalUs..kMaxIntervalUs
    bool asn = false;                          // -z: origin AS numbers (continuous mode)
    std::string asnZone = kDefaultAsnZone;
    std::string asnZone6 = kDefaultAsnZone6;
};

struct TTraceCommandParse {
    TTraceCommand command;
    std::string error; // one line; empty when the command line is good
};

TTraceCommandParse ParseTraceCommandLine(const std::vector<std::string>& arguments);

// What the reports repeat of the command.
TReportOptions ReportOptionsOf(const TTraceCommand& command);
