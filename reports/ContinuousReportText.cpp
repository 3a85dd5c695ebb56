// SPDX-License-Identifier: MIT
#include "ContinuousReport.h"

#include "TraceReport.h"

#include <cmath>
#include <cstdio>

namespace {

constexpr const char* kRateLimitMark = "?";
constexpr const char* kNoValue = "-";

std::string TimeText(std::optional<double> microseconds) {
    return microseconds ? MillisecondsText(static_cast<std::uint64_t>(std::llround(*microseconds)))
                        : kNoValue;
}

std::string TimeText(std::optional<std::uint32_t> microseconds) {
    return microseconds ? MillisecondsText(*microseconds) : kNoValue;
}

std::string ResponderText(const TReportOptions& options, const TContinuousResponder& responder) {
    std::string text = responder.address;
    if (options.resolve && responder.hostName)
        text += " (" + *responder.hostName + ")";
    if (options.asn && responder.asn)
        text += " AS" + responder.asn->asn + " " + responder.asn->prefix;
    return text;
}

std::string Row(int hop, const std::string& loss, const std::string& figures,
                const std::string& responder) {
    char start[32];
    std::snprintf(start, sizeof start, "%3d %7s", hop, loss.c_str());
    return start + figures + "  " + responder;
}

std::string Figures(const THopStatistics& statistics) {
    char text[128];
    std::snprintf(text, sizeof text, " %5d %5d %8s %8s %8s %8s %8s %8s", statistics.Sent(),
                  statistics.Received(), TimeText(statistics.LastUs()).c_str(),
                  TimeText(statistics.AverageUs()).c_str(), TimeText(statistics.BestUs()).c_str(),
                  TimeText(statistics.WorstUs()).c_str(),
                  TimeText(statistics.StandardDeviationUs()).c_str(),
                  TimeText(statistics.JitterUs()).c_str());
    return text;
}

std::string Cut(const std::string& line, int width) {
    return width > 0 && line.size() > static_cast<std::size_t>(width)
               ? line.substr(0, static_cast<std::size_t>(width))
               : line;
}

} // namespace

std::vector<std::string> ContinuousTableLines(const TReportOptions& options,
                                              const TContinuousReport& report, int width) {
    std::vector<std::string> lines;
    lines.push_back("hopwarden-trace to " + report.run.target +
                    (report.run.address ? " (" + *report.run.address + ")" : "") + ", " +
                    std::to_string(report.rounds) + (report.rounds == 1 ? " round" : " rounds"));
    lines.push_back("HOP   LOSS%  SENT  RECV     LAST      AVG     BEST    WORST    STDEV   "
                    "JITTER  ADDRESS" +
                    std::string(options.resolve ? " (HOST)" : "") +
                    (options.asn ? " AS PREFIX" : ""));
    bool marked = false;
    for (const TContinuousHop& hop : report.hops) {
        char loss[16];
        std::snprintf(loss, sizeof loss, "%.1f%%%s", hop.statistics.LossPercent(),
                      hop.rateLimiting ? kRateLimitMark : "");
        marked = marked || hop.rateLimiting;
        const std::string first =
            hop.responders.empty() ? "*" : ResponderText(options, hop.responders.front());
        lines.push_back(Row(hop.hop, loss, Figures(hop.statistics), first));
        for (std::size_t i = 1; i < hop.responders.size(); ++i)
            lines.push_back(std::string(77, ' ') + "  " +
                            ResponderText(options, hop.responders[i]));
    }
    if (marked)
        lines.push_back(std::string(kRateLimitMark) +
                        " probably rate-limiting its answers: a later hop loses none");
    for (std::string& line : lines)
        line = Cut(line, width);
    return lines;
}

std::string ContinuousOutcomeLine(const TContinuousReport& report) {
    return OutcomeLine(report.run, static_cast<int>(report.hops.size()));
}

std::string ContinuousTextReport(const TReportOptions& options, const TContinuousReport& report) {
    std::string text;
    for (const std::string& line : ContinuousTableLines(options, report, 0))
        text += line + "\n";
    if (report.run.end != TTraceEnd::Error)
        text += ContinuousOutcomeLine(report) + "\n";
    return text;
}
