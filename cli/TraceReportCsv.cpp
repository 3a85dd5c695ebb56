/*
 * Builds a finished trace's CSV text in memory, then sends it to the stream in one write and
 * flush. The trace's own fields and its outcome are formatted once, and each hop's fields go
 * between them, so every row has the header's 15 columns. Free text passes through CsvField;
 * numbers and fixed names need no quoting.
 */
#include "TraceReport.h"

#include <string_view>

namespace {

constexpr const char* kHeader = "target,address,started,max_hops,timeout_ms,resolve,hop,"
                                "hop_address,host,rtt_ms,status,status_text,outcome,"
                                "error_code,outcome_text";

// A field such as a"b comes out as "a""b"; one without special characters is returned unchanged.
std::string CsvField(std::string_view text) {
    if (text.find_first_of(",\"\r\n") == std::string_view::npos)
        return std::string(text);
    std::string quoted = "\"";
    for (char c : text) {
        if (c == '"')
            quoted += '"';
        quoted += c;
    }
    return quoted + "\"";
}

std::string CsvFieldOrEmpty(const std::optional<std::string>& text) {
    return text ? CsvField(*text) : std::string();
}

} // namespace

void WriteCsvReport(const TTraceReport& report, std::ostream& out) {
    const std::string trace =
        CsvField(report.target) + "," + CsvFieldOrEmpty(report.address) + "," +
        CsvField(report.startedUtc) + "," + std::to_string(report.maxHops) + "," +
        std::to_string(report.timeoutMs) + "," + (report.resolve ? "true" : "false");
    const std::string outcome =
        std::string(OutcomeName(report.outcome)) + "," +
        (report.outcome == TTraceOutcome::Error ? std::to_string(report.errorCode) : "") + "," +
        CsvField(report.outcomeText);

    std::string csv = std::string(kHeader) + "\r\n";
    for (const TTraceReportHop& hop : report.hops)
        csv += trace + "," + std::to_string(hop.hop) + "," + CsvFieldOrEmpty(hop.address) + "," +
               CsvFieldOrEmpty(hop.host) + "," +
               (hop.roundTripMs ? std::to_string(*hop.roundTripMs) : std::string()) + "," +
               std::to_string(hop.status) + "," + CsvField(hop.statusText) + "," + outcome + "\r\n";
    // The seven commas enclose the six empty hop fields, hop to status_text, which keeps outcome
    // in column 13.
    if (report.hops.empty())
        csv += trace + ",,,,,,," + outcome + "\r\n";
    out << csv << std::flush;
}
