// SPDX-License-Identifier: MIT
#include "ContinuousReport.h"

#include "ReportFields.h"
#include "TraceReport.h"

#include <cmath>
#include <cstdio>

// Implementation notes: the run's fields (format version, target, address, family, times,
// options, outcome) are those of the classic JSON report, so one reader takes both; "mode"
// tells them apart.

namespace {

std::string MillisecondsOrNull(std::optional<double> microseconds) {
    return microseconds ? MillisecondsText(static_cast<std::uint64_t>(std::llround(*microseconds)))
                        : "null";
}

std::string MillisecondsOrNull(std::optional<std::uint32_t> microseconds) {
    return microseconds ? MillisecondsText(*microseconds) : "null";
}

std::string PercentText(double percent) {
    char text[16];
    std::snprintf(text, sizeof text, "%.1f", percent);
    return text;
}

std::string JsonResponder(const TContinuousResponder& responder) {
    return "{\"address\":" + JsonString(responder.address) +
           ",\"received\":" + std::to_string(responder.received) +
           ",\"host\":" + JsonStringOrNull(responder.hostName) + ",\"no_host_reason\":" +
           (responder.hostName ? "null" : JsonString(NoHostReasonText(responder.noHostReason))) +
           ",\"asn\":" + (responder.asn ? responder.asn->asn : "null") +
           ",\"as_prefix\":" + (responder.asn ? JsonString(responder.asn->prefix) : "null") + "}";
}

// The counts and times of statistics, each field with a leading comma.
std::string JsonStatistics(const THopStatistics& statistics) {
    return ",\"sent\":" + std::to_string(statistics.Sent()) +
           ",\"received\":" + std::to_string(statistics.Received()) +
           ",\"loss_pct\":" + PercentText(statistics.LossPercent()) +
           ",\"last_ms\":" + MillisecondsOrNull(statistics.LastUs()) +
           ",\"avg_ms\":" + MillisecondsOrNull(statistics.AverageUs()) +
           ",\"best_ms\":" + MillisecondsOrNull(statistics.BestUs()) +
           ",\"worst_ms\":" + MillisecondsOrNull(statistics.WorstUs()) +
           ",\"stdev_ms\":" + MillisecondsOrNull(statistics.StandardDeviationUs()) +
           ",\"jitter_ms\":" + MillisecondsOrNull(statistics.JitterUs());
}

// ",\"flows\":[...]" for a hop probed over more than one flow: each flow's responders (by
// address) and statistics; nothing otherwise.
std::string JsonFlows(const std::vector<THopStatistics>& flows) {
    if (flows.empty())
        return "";
    std::string json = ",\"flows\":[";
    for (std::size_t flow = 0; flow < flows.size(); ++flow) {
        json += std::string(flow == 0 ? "" : ",") + "{\"flow\":" + std::to_string(flow) +
                ",\"responders\":[";
        const std::vector<THopResponder>& responders = flows[flow].Responders();
        for (std::size_t i = 0; i < responders.size(); ++i)
            json += std::string(i == 0 ? "" : ",") +
                    "{\"address\":" + JsonString(responders[i].address) +
                    ",\"received\":" + std::to_string(responders[i].received) + "}";
        json += "]" + JsonStatistics(flows[flow]) + "}";
    }
    return json + "]";
}

std::string JsonHop(const TContinuousHop& hop) {
    std::string json = "{\"hop\":" + std::to_string(hop.hop) + ",\"responders\":[";
    for (std::size_t i = 0; i < hop.responders.size(); ++i)
        json += (i == 0 ? "" : ",") + JsonResponder(hop.responders[i]);
    return json + "]" + JsonStatistics(hop.statistics) +
           ",\"rate_limiting\":" + JsonBool(hop.rateLimiting) +
           ",\"unreachable\":" + JsonUnreachable(hop.unreachable) + JsonMpls(hop.mpls) +
           JsonFlows(hop.flows) + "}";
}

} // namespace

std::string ContinuousJsonReport(const TReportOptions& options, const TContinuousReport& report) {
    std::string json =
        "{" + JsonRunFields(options, report.run) + ",\"cycles\":" + std::to_string(options.cycles) +
        ",\"interval_ms\":" + MillisecondsText(static_cast<std::uint64_t>(options.intervalUs)) +
        ",\"asn\":" + JsonBool(options.asn) +
        "},\"mode\":\"continuous\",\"rounds\":" + std::to_string(report.rounds) + ",\"hops\":[";
    for (std::size_t i = 0; i < report.hops.size(); ++i)
        json += (i == 0 ? "" : ",") + JsonHop(report.hops[i]);
    return json + "]," +
           JsonOutcome(report.run, static_cast<std::size_t>(ContinuousHopsGone(report)),
                       ContinuousOutcomeLine(report)) +
           "}\n";
}

std::string ContinuousJsonRoundLine(const TRoundRecord& round) {
    std::string json = "{\"type\":\"round\",\"round\":" + std::to_string(round.round) +
                       ",\"started\":" + JsonString(UtcTimeText(round.started)) +
                       (round.flow ? ",\"flow\":" + std::to_string(*round.flow) : "") +
                       ",\"hops\":[";
    for (std::size_t i = 0; i < round.probes.size(); ++i) {
        const TRoundProbe& probe = round.probes[i];
        json += std::string(i == 0 ? "" : ",") + "{\"hop\":" + std::to_string(probe.ttl) +
                ",\"address\":" + JsonStringOrNull(probe.responder) +
                ",\"status\":" + JsonString(IcmpStatusName(probe.status)) +
                ",\"rtt_ms\":" + MillisecondsOrNull(probe.roundTripUs) +
                ",\"unreachable\":" + JsonUnreachable(probe.unreachable) + "}";
    }
    return json + "]}\n";
}
