// SPDX-License-Identifier: MIT
#include "ContinuousReport.h"

#include "RunEnd.h"
#include "TraceReport.h"

#include <algorithm>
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

// mark: what follows the address, traceroute's mark of a Destination Unreachable or nothing.
std::string ResponderText(const TReportOptions& options, const TContinuousResponder& responder,
                          const std::string& mark) {
    std::string text = responder.address + mark;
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
        const std::string mark = hop.unreachable ? " " + UnreachableMark(*hop.unreachable) : "";
        const std::string first = hop.responders.empty()
                                      ? "*" + mark
                                      : ResponderText(options, hop.responders.front(), mark);
        lines.push_back(Row(hop.hop, loss, Figures(hop.statistics), first));
        for (std::size_t i = 1; i < hop.responders.size(); ++i)
            lines.push_back(std::string(77, ' ') + "  " +
                            ResponderText(options, hop.responders[i], ""));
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
    if (report.run.end == TTraceEnd::Error)
        return text;
    std::optional<std::string> address;
    const auto endHop =
        std::find_if(report.hops.begin(), report.hops.end(), [&](const TContinuousHop& hop) {
            return report.run.endHop && hop.hop == *report.run.endHop && !hop.responders.empty();
        });
    if (endHop != report.hops.end())
        address = endHop->responders.front().address;
    if (const auto line = UnreachableEndLine(report.run, address))
        text += *line + "\n";
    return text + ContinuousOutcomeLine(report) + "\n";
}
