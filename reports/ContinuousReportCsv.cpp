// SPDX-License-Identifier: MIT
#include "ContinuousReport.h"

#include "ReportFields.h"
#include "TraceReport.h"

#include <cmath>
#include <cstdio>

namespace {

constexpr const char* kHeader =
    "target,address,family,started,ended,duration_ms,max_hops,timeout_ms,resolve,cycles,"
    "interval_ms,rounds,hop,sent,received,loss_pct,last_ms,avg_ms,best_ms,worst_ms,stdev_ms,"
    "jitter_ms,rate_limiting,responder,responder_received,host,asn,as_prefix,outcome,"
    "error_code,outcome_text,";
// Columns added later go after the path's end, so that readers by position keep working.
constexpr const char* kLaterHeader = ",no_host_reason,mpls,flow";

std::string MillisecondsOrEmpty(std::optional<double> microseconds) {
    return microseconds ? MillisecondsText(static_cast<std::uint64_t>(std::llround(*microseconds)))
                        : "";
}

std::string MillisecondsOrEmpty(std::optional<std::uint32_t> microseconds) {
    return microseconds ? MillisecondsText(*microseconds) : "";
}

std::string HopFields(const TContinuousHop& hop, const THopStatistics& statistics) {
    char loss[16];
    std::snprintf(loss, sizeof loss, "%.1f", statistics.LossPercent());
    return std::to_string(hop.hop) + "," + std::to_string(statistics.Sent()) + "," +
           std::to_string(statistics.Received()) + "," + loss + "," +
           MillisecondsOrEmpty(statistics.LastUs()) + "," +
           MillisecondsOrEmpty(statistics.AverageUs()) + "," +
           MillisecondsOrEmpty(statistics.BestUs()) + "," +
           MillisecondsOrEmpty(statistics.WorstUs()) + "," +
           MillisecondsOrEmpty(statistics.StandardDeviationUs()) + "," +
           MillisecondsOrEmpty(statistics.JitterUs()) + "," + (hop.rateLimiting ? "true" : "false");
}

std::string NoHostReasonField(const TContinuousResponder& responder) {
    return responder.hostName ? std::string() : CsvField(NoHostReasonText(responder.noHostReason));
}

std::string ResponderFields(const TContinuousResponder& responder) {
    return CsvField(responder.address) + "," + std::to_string(responder.received) + "," +
           CsvFieldOrEmpty(responder.hostName) + "," + (responder.asn ? responder.asn->asn : "") +
           "," + (responder.asn ? CsvField(responder.asn->prefix) : "");
}

// A flow's responders, with what the lookups found of each for the whole hop.
std::vector<TContinuousResponder> FlowResponders(const TContinuousHop& hop,
                                                 const THopStatistics& flow) {
    std::vector<TContinuousResponder> responders;
    for (const THopResponder& node : flow.Responders()) {
        TContinuousResponder responder;
        for (const TContinuousResponder& known : hop.responders)
            if (known.address == node.address)
                responder = known;
        responder.address = node.address;
        responder.received = node.received;
        responders.push_back(std::move(responder));
    }
    return responders;
}

} // namespace

std::string ContinuousCsvReport(const TReportOptions& options, const TContinuousReport& report) {
    const TRunRecord& run = report.run;
    const std::string trace =
        CsvField(run.target) + "," + CsvFieldOrEmpty(run.address) + "," +
        TracedFamilyName(run.family) + "," + UtcTimeText(run.started) + "," +
        UtcTimeText(run.ended) + "," + MillisecondsText(RunDurationUs(run)) + "," +
        std::to_string(options.maxHops) + "," + std::to_string(options.timeout) + "," +
        (options.resolve ? "true" : "false") + "," + std::to_string(options.cycles) + "," +
        MillisecondsText(static_cast<std::uint64_t>(options.intervalUs)) + "," +
        std::to_string(report.rounds);
    const std::string outcome = std::string(TraceEndName(run.end)) + "," +
                                (run.end == TTraceEnd::Error ? std::to_string(run.errorCode) : "") +
                                "," + CsvField(ContinuousOutcomeLine(report));

    std::string csv = std::string(kHeader) + kCsvPathEndHeader + kLaterHeader + "\r\n";
    for (const TContinuousHop& hop : report.hops) {
        const std::string end = outcome + "," + CsvPathEndFields(run, hop.unreachable) + ",";
        const std::string mpls = MplsCsvField(hop.mpls);
        // The hop's rows, then, probed over several flows, each flow's (the flow column set).
        for (std::size_t flow = 0; flow <= hop.flows.size(); ++flow) {
            const bool whole = flow == 0;
            const THopStatistics& statistics = whole ? hop.statistics : hop.flows[flow - 1];
            const std::string fields = trace + "," + HopFields(hop, statistics) + ",";
            const std::string last = "," + mpls + "," + (whole ? "" : std::to_string(flow - 1));
            std::vector<TContinuousResponder> responders = hop.responders;
            if (!whole)
                responders = FlowResponders(hop, statistics);
            if (responders.empty())
                csv += fields + ",,,,," + end +
                       CsvField(NoHostReasonText(TNoHostReason::NoResponder)) + last + "\r\n";
            for (const TContinuousResponder& responder : responders)
                csv += fields + ResponderFields(responder) + "," + end +
                       NoHostReasonField(responder) + last + "\r\n";
        }
    }
    if (report.hops.empty())
        csv += trace + ",,,,,,,,,,,,,,,,," + outcome + "," + CsvPathEndFields(run, std::nullopt) +
               ",,,\r\n";
    return csv;
}
