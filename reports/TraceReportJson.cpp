// SPDX-License-Identifier: MIT
#include "TraceReport.h"

#include "HopwardenVersion.h"
#include "ReportFields.h"
#include "RunEnd.h"
#include "TraceFieldTable.h"

namespace {

// Builds the JSON report and the JSON lines by joining strings, with no document tree in between.
// Both take a hop's members from the same field table, so a hop reads alike in either. Some
// helpers return pieces with a brace still open or without the enclosing object, so the braces and
// commas that their callers add are part of the format.
std::string JsonHopFields(const THopRecord& hop) {
    return JsonMembers(TraceHopFields(), kTraceHopObject, hop);
}

} // namespace

std::string JsonLinesHop(const THopRecord& hop) {
    return "{\"type\":\"hop\"," + JsonHopFields(hop) + "}\n";
}

std::string JsonLinesReport(const std::string& report) {
    // Drops the report's opening brace and puts the type member in front: {"format_version":2,...
    // becomes {"type":"report","format_version":2,.... The report keeps its own newline, so none
    // is added. A text of fewer than two characters comes back unchanged.
    return report.size() > 1 ? "{\"type\":\"report\"," + report.substr(1) : report;
}

std::string JsonRunFields(const TReportOptions& options, const TRunRecord& run) {
    // The caller must close the options object. Times are quoted strings, but duration_ms is a
    // bare number such as 2.048. ICMP has no ports, so its port is null.
    return "\"format_version\":" + std::to_string(kJsonReportFormatVersion) +
           ",\"program\":\"hopwarden-trace\",\"version\":" + JsonString(kHopwardenVersion) +
           ",\"target\":" + JsonString(run.target) +
           ",\"address\":" + JsonStringOrNull(run.address) +
           ",\"source\":" + JsonStringOrNull(run.source) + ",\"family\":" +
           (run.family == TTracedFamily::None ? "null" : JsonString(TracedFamilyName(run.family))) +
           ",\"started\":" + JsonString(UtcTimeText(run.started)) +
           ",\"ended\":" + JsonString(UtcTimeText(run.ended)) +
           ",\"duration_ms\":" + MillisecondsText(RunDurationUs(run)) +
           ",\"options\":{\"max_hops\":" + std::to_string(options.maxHops) +
           ",\"timeout_ms\":" + std::to_string(options.timeout) +
           ",\"resolve\":" + JsonBool(options.resolve) +
           ",\"protocol\":" + JsonString(ProbeProtocolName(options.method.Protocol)) +
           ",\"port\":" +
           (options.method.Protocol == TProbeProtocol::Icmp ? "null"
                                                            : std::to_string(options.method.Port)) +
           ",\"flows\":" + std::to_string(options.method.Flows);
}

std::string JsonOutcome(const TRunRecord& run, std::size_t hops, const std::string& text) {
    std::string json = "\"outcome\":{\"result\":" + JsonString(TraceEndName(run.end));
    // The error member exists only for a run that ended in an error; for other ends it is left
    // out, not set to null.
    if (run.end == TTraceEnd::Error)
        json += ",\"error\":{\"code\":" + std::to_string(run.errorCode) +
                ",\"message\":" + JsonString(run.errorMessage) + "}";
    return json + ",\"hops\":" + std::to_string(hops) +
           ",\"end_hop\":" + (run.endHop ? std::to_string(*run.endHop) : "null") +
           ",\"unreachable\":" + JsonUnreachable(run.unreachable) +
           ",\"text\":" + JsonString(text) + "}";
}

std::optional<std::string> JsonMpls(const std::vector<TMplsLabel>& labels) {
    if (labels.empty())
        return std::nullopt;
    std::string json = "[";
    // The first label is recognized by its address, which works only because the loop takes
    // references; with copies, every entry would get a comma.
    for (const TMplsLabel& label : labels)
        json += std::string(&label == labels.data() ? "" : ",") +
                "{\"label\":" + std::to_string(label.Label) +
                ",\"tc\":" + std::to_string(label.TrafficClass) +
                ",\"s\":" + std::to_string(label.BottomOfStack ? 1 : 0) +
                ",\"ttl\":" + std::to_string(label.Ttl) + "}";
    return json + "]";
}

std::string JsonUnreachable(const std::optional<TUnreachable>& unreachable) {
    // The JSON literal without quotes, so a caller can put the result after a member's name in
    // either case.
    if (!unreachable)
        return "null";
    return "{\"kind\":" + JsonString(UnreachableKindName(unreachable->kind)) +
           ",\"code\":" + std::to_string(unreachable->code) +
           ",\"mark\":" + JsonString(UnreachableMark(*unreachable)) + "}";
}

std::string JsonReport(const TReportOptions& options, const TRunRecord& run) {
    // The first brace here closes the options object that JsonRunFields left open.
    std::string json = "{" + JsonRunFields(options, run) + "},\"hops\":[";
    for (std::size_t i = 0; i < run.hops.size(); ++i)
        json += (i == 0 ? "{" : ",{") + JsonHopFields(run.hops[i]) + "}";
    // The count comes from HopsGone, not from the length of the hops array. The last brace closes
    // the whole report, as JsonOutcome closes only its own object.
    return json + "]," +
           JsonOutcome(run, static_cast<std::size_t>(HopsGone(run)), OutcomeLine(run)) + "}\n";
}
