// SPDX-License-Identifier: MIT
#include "TraceReport.h"

#include "ReportFields.h"
#include "RunEnd.h"
#include "TraceFieldTable.h"

// Builds the CSV report by joining groups of columns: the run's fields, the hop's, the run's end
// and the hop's appended ones. CsvReport makes the run's two groups once and repeats them in every
// row, while the field table supplies both the names and the values of the hop's groups.
std::string CsvUnreachableFields(const std::optional<TUnreachable>& unreachable) {
    // Two commas make three empty fields, so the later columns keep their places.
    if (!unreachable)
        return ",,";
    return std::string(UnreachableKindName(unreachable->kind)) + "," +
           std::to_string(unreachable->code) + "," + CsvField(UnreachableMark(*unreachable));
}

std::string CsvRunFields(const TReportOptions& options, const TRunRecord& run) {
    return CsvField(run.target) + "," + CsvFieldOrEmpty(run.address) + "," +
           TracedFamilyName(run.family) + "," + UtcTimeText(run.started) + "," +
           UtcTimeText(run.ended) + "," + MillisecondsText(RunDurationUs(run)) + "," +
           std::to_string(options.maxHops) + "," + std::to_string(options.timeout) + "," +
           (options.resolve ? "true" : "false");
}

std::string CsvRunEndFields(const TRunRecord& run, const std::string& outcomeText) {
    // The error code is filled in for an error only; for any other end its field stays empty, but
    // its comma remains.
    return std::string(TraceEndName(run.end)) + "," +
           (run.end == TTraceEnd::Error ? std::to_string(run.errorCode) : "") + "," +
           CsvField(outcomeText) + "," + (run.endHop ? std::to_string(*run.endHop) : "") + "," +
           CsvUnreachableFields(run.unreachable);
}

std::string CsvReport(const TReportOptions& options, const TRunRecord& run) {
    const std::string trace = CsvRunFields(options, run);
    const std::string end = CsvRunEndFields(run, OutcomeLine(run));
    const auto& fields = TraceHopFields();
    const auto row = [&](const THopRecord* hop) {
        return trace + "," + CsvFields(fields, TCsvPlace::Hop, hop) + "," + end + "," +
               CsvFields(fields, TCsvPlace::Appended, hop) + "\r\n";
    };
    // The header must name the groups in the order in which the row lambda joins them, or values
    // land under the wrong names.
    std::string csv = std::string(kCsvRunHeader) + "," + CsvHeader(fields, TCsvPlace::Hop) + "," +
                      kCsvRunEndHeader + "," + CsvHeader(fields, TCsvPlace::Appended) + "\r\n";
    for (const THopRecord& hop : run.hops)
        csv += row(&hop);
    if (run.hops.empty())
        csv += row(nullptr); // the run's fields, the hop's empty
    return csv;
}
