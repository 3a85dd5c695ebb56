// SPDX-License-Identifier: MIT
#include "ContinuousReport.h"

#include "ContinuousFieldTable.h"
#include "ReportFields.h"
#include "TraceReport.h"

namespace {

// The continuous mode's run columns, after those both modes share.
constexpr const char* kContinuousRunHeader = "cycles,interval_ms,rounds";

} // namespace

std::string ContinuousCsvReport(const TReportOptions& options, const TContinuousReport& report) {
    const TRunRecord& run = report.run;
    const std::string trace = CsvRunFields(options, run) + "," + std::to_string(options.cycles) +
                              "," +
                              MillisecondsText(static_cast<std::uint64_t>(options.intervalUs)) +
                              "," + std::to_string(report.rounds);
    const std::string end = CsvRunEndFields(run, ContinuousOutcomeLine(report));
    const auto& fields = ContinuousHopFields();
    const auto line = [&](const TContinuousRow* row) {
        return trace + "," + CsvFields(fields, TCsvPlace::Hop, row) + "," + end + "," +
               CsvFields(fields, TCsvPlace::Appended, row) + "\r\n";
    };

    std::string csv = std::string(kCsvRunHeader) + "," + kContinuousRunHeader + "," +
                      CsvHeader(fields, TCsvPlace::Hop) + "," + kCsvRunEndHeader + "," +
                      CsvHeader(fields, TCsvPlace::Appended) + "\r\n";
    // Each hop's rows, a row per responder (one without any: one row); then, probed over
    // several flows, each flow's rows (the flow column set).
    for (const TContinuousHop& hop : report.hops) {
        for (std::size_t flow = 0; flow <= hop.flows.size(); ++flow) {
            TContinuousRow row{&hop, &hop.statistics, std::nullopt, nullptr};
            std::vector<TContinuousResponder> responders = hop.responders;
            if (flow > 0) {
                row.statistics = &hop.flows[flow - 1];
                row.flow = flow - 1;
                responders = FlowResponders(hop, *row.statistics);
            }
            if (responders.empty())
                csv += line(&row);
            for (const TContinuousResponder& responder : responders) {
                row.responder = &responder;
                csv += line(&row);
            }
        }
    }
    if (report.hops.empty())
        csv += line(nullptr); // the run's fields, the hop's empty
    return csv;
}
