// SPDX-License-Identifier: MIT
#include "TraceReport.h"

#include "ReportFields.h"
#include "RunEnd.h"
#include "TraceTexts.h"

namespace {

constexpr const char* kHeader =
    "target,address,family,started,ended,duration_ms,max_hops,timeout_ms,resolve,hop,"
    "hop_address,host,no_host_reason,rtt_ms,status,status_name,status_text,outcome,"
    "error_code,outcome_text,";

std::string HopFields(const THopRecord& hop) {
    return std::to_string(hop.hop) + "," + CsvFieldOrEmpty(hop.address) + "," +
           CsvFieldOrEmpty(hop.hostName) + "," +
           (hop.hostName ? "" : CsvField(NoHostReasonText(hop.noHostReason))) + "," +
           (hop.roundTripUs ? MillisecondsText(*hop.roundTripUs) : std::string()) + "," +
           std::to_string(hop.status) + "," + IcmpStatusName(hop.status) + "," +
           CsvField(IcmpStatusText(static_cast<std::int32_t>(hop.status)));
}

std::string UnreachableFields(const std::optional<TUnreachable>& unreachable) {
    if (!unreachable)
        return ",,";
    return std::string(UnreachableKindName(unreachable->kind)) + "," +
           std::to_string(unreachable->code) + "," + CsvField(UnreachableMark(*unreachable));
}

} // namespace

std::string CsvPathEndFields(const TRunRecord& run,
                             const std::optional<TUnreachable>& hopUnreachable) {
    return (run.endHop ? std::to_string(*run.endHop) : std::string()) + "," +
           UnreachableFields(run.unreachable) + "," + UnreachableFields(hopUnreachable);
}

std::string CsvReport(const TReportOptions& options, const TRunRecord& run) {
    const std::string trace = CsvField(run.target) + "," + CsvFieldOrEmpty(run.address) + "," +
                              TracedFamilyName(run.family) + "," + UtcTimeText(run.started) + "," +
                              UtcTimeText(run.ended) + "," + MillisecondsText(RunDurationUs(run)) +
                              "," + std::to_string(options.maxHops) + "," +
                              std::to_string(options.timeout) + "," +
                              (options.resolve ? "true" : "false");
    const std::string outcome = std::string(TraceEndName(run.end)) + "," +
                                (run.end == TTraceEnd::Error ? std::to_string(run.errorCode) : "") +
                                "," + CsvField(OutcomeLine(run));

    // The label stack came later: after the path's end, for readers by position.
    std::string csv = std::string(kHeader) + kCsvPathEndHeader + ",mpls\r\n";
    for (const THopRecord& hop : run.hops)
        csv += trace + "," + HopFields(hop) + "," + outcome + "," +
               CsvPathEndFields(run, hop.unreachable) + "," + MplsCsvField(hop.mpls) + "\r\n";
    if (run.hops.empty())
        csv += trace + ",,,,,,,,," + outcome + "," + CsvPathEndFields(run, std::nullopt) + ",\r\n";
    return csv;
}
