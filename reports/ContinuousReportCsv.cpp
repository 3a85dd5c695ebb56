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
constexpr const char* kLaterHeader = ",no_host_reason";

std::string MillisecondsOrEmpty(std::optional<double> microseconds) {
    return microseconds ? MillisecondsText(static_cast<std::uint64_t>(std::llround(*microseconds)))
                        : "";
}

std::string MillisecondsOrEmpty(std::optional<std::uint32_t> microseconds) {
    return microseconds ? MillisecondsText(*microseconds) : "";
}

std::string HopFields(const TContinuousHop& hop) {
    const THopStatistics& statistics = hop.statistics;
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
        if (hop.responders.empty())
            csv += trace + "," + HopFields(hop) + ",,,,,," + end +
                   CsvField(NoHostReasonText(TNoHostReason::NoResponder)) + "\r\n";
        for (const TContinuousResponder& responder : hop.responders)
            csv += trace + "," + HopFields(hop) + "," + ResponderFields(responder) + "," + end +
                   NoHostReasonField(responder) + "\r\n";
    }
    if (report.hops.empty())
        csv += trace + ",,,,,,,,,,,,,,,,," + outcome + "," + CsvPathEndFields(run, std::nullopt) +
               ",\r\n";
    return csv;
}
