// SPDX-License-Identifier: MIT
#include "ContinuousReport.h"

#include "ContinuousFieldTable.h"
#include "ReportFields.h"
#include "TraceReport.h"

// Implementation notes: the run's fields (format version, target, address, family, times,
// options, outcome) are those of the classic JSON report, so one reader takes both; "mode"
// tells them apart.

namespace {

// Writes a continuous run as JSON in two forms: one object for the whole report, and one object a
// line for a single round. The report's hops are built from the shared field table, while a
// round's probes are spelled out by hand, so a field added to the table reaches the report but not
// the round lines. Both forms end in a newline.
std::string MillisecondsOrNull(std::optional<std::uint32_t> microseconds) {
    return microseconds ? MillisecondsText(*microseconds) : "null";
}

std::string JsonHop(const TContinuousHop& hop) {
    // The row carries the hop's own overall statistics, and the object kind picks which table
    // fields become members.
    const TContinuousRow row{&hop, &hop.statistics, std::nullopt, nullptr};
    return "{" + JsonMembers(ContinuousHopFields(), kContinuousHopObject, row) + "}";
}

} // namespace

std::string ContinuousJsonReport(const TReportOptions& options, const TContinuousReport& report) {
    // The run fields end inside a still open object: cycles, interval and asn join it, and the
    // brace before "mode" closes it.
    std::string json =
        "{" + JsonRunFields(options, report.run) + ",\"cycles\":" + std::to_string(options.cycles) +
        ",\"interval_ms\":" + MillisecondsText(static_cast<std::uint64_t>(options.intervalUs)) +
        ",\"asn\":" + JsonBool(options.asn) +
        "},\"mode\":\"continuous\",\"rounds\":" + std::to_string(report.rounds) + ",\"hops\":[";
    for (std::size_t i = 0; i < report.hops.size(); ++i)
        json += (i == 0 ? "" : ",") + JsonHop(report.hops[i]);
    // The hop count passed on is the last hop's number, or 0 without hops, not the size of the
    // list.
    return json + "]," +
           JsonOutcome(report.run, static_cast<std::size_t>(ContinuousHopsGone(report)),
                       ContinuousOutcomeLine(report)) +
           "}\n";
}

std::string ContinuousJsonRoundLine(const TRoundRecord& round) {
    // "flow" is left out when the round has none, whereas a probe's missing address or time stays
    // as null.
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
