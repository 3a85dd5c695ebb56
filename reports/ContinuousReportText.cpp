// SPDX-License-Identifier: MIT
#include "ContinuousReport.h"

#include "ContinuousFieldTable.h"
#include "RunEnd.h"
#include "TraceReport.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>

namespace {

constexpr const char* kShortened = "...";
// Where extra responders of a hop start: under the first one's address.
constexpr const char* kResponderIndent = "     ";
// As the width gets shorter, names are held to fewer characters and, between those steps,
// statistics go: a pair of columns for each step, then names go, then AS numbers.
constexpr std::size_t kNameLimits[] = {32, 24, 16, 8};

std::string TimeText(std::optional<double> microseconds) {
    return microseconds ? MillisecondsText(static_cast<std::uint64_t>(std::llround(*microseconds)))
                        : kNoTextValue;
}

// Text from the network as a terminal may show it: no control sequence gets through, and
// every byte is one column.
std::string Printable(const std::string& text) {
    std::string shown = text;
    for (char& c : shown)
        if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) >= 0x7F)
            c = '?';
    return shown;
}

// text held to limit characters, shortened in the middle.
std::string ShortenedInTheMiddle(const std::string& text, std::size_t limit) {
    const std::size_t marker = std::char_traits<char>::length(kShortened);
    if (text.size() <= limit || limit <= marker)
        return text.size() <= limit ? text : text.substr(0, limit);
    const std::size_t kept = limit - marker;
    const std::size_t front = (kept + 1) / 2;
    return text.substr(0, front) + kShortened + text.substr(text.size() - (kept - front));
}

// A statistics column: a field of the table with a text form.
using TStatisticsColumn = TReportField<TContinuousRow>;

// The fields with a text form, the one that leads first.
std::vector<const TStatisticsColumn*> StatisticsColumns() {
    std::vector<const TStatisticsColumn*> columns;
    for (const TStatisticsColumn& field : ContinuousHopFields())
        if (field.text)
            columns.insert(field.textLeads ? columns.begin() : columns.end(), &field);
    return columns;
}

// A column's value for a hop.
std::string ColumnText(const TStatisticsColumn& column, const TContinuousHop& hop) {
    return column.text(TContinuousRow{&hop, &hop.statistics, std::nullopt, nullptr});
}

// The columns that go when the width is short, least needed first, a pair a step; LOSS%, SENT
// and AVG always stay.
constexpr const char* kDropOrder[][2] = {{"JITTER", "STDEV"}, {"WORST", "BEST"}, {"RECV", "LAST"}};

// One way to lay the table out: which columns, and how much of the names and AS numbers.
struct TLayout {
    std::vector<const TStatisticsColumn*> columns;
    std::optional<std::size_t> nameLimit; // none: names whole
    bool names = true;
    bool asn = true;
};

// The layouts to try, widest first.
std::vector<TLayout> Layouts(const TTableFit& fit) {
    std::vector<TLayout> layouts;
    TLayout layout;
    layout.columns = StatisticsColumns();
    layouts.push_back(layout);
    for (std::size_t step = 0; step < std::size(kNameLimits); ++step) {
        if (fit.shortenNames) {
            layout.nameLimit = kNameLimits[step];
            layouts.push_back(layout);
        }
        if (step < std::size(kDropOrder)) {
            std::erase_if(layout.columns, [&](const TStatisticsColumn* column) {
                return std::string(column->textTitle) == kDropOrder[step][0] ||
                       std::string(column->textTitle) == kDropOrder[step][1];
            });
            layouts.push_back(layout);
        }
    }
    if (fit.shortenNames) {
        layout.names = false;
        layouts.push_back(layout);
        layout.asn = false;
        layouts.push_back(layout);
    }
    return layouts;
}

// mark: what follows the address, traceroute's mark of a Destination Unreachable or nothing.
std::string ResponderText(const TReportOptions& options, const TLayout& layout,
                          const TContinuousResponder& responder, const std::string& mark) {
    std::string text = Printable(responder.address) + mark;
    if (options.resolve && layout.names && responder.hostName) {
        const std::string name = Printable(*responder.hostName);
        text +=
            " (" + (layout.nameLimit ? ShortenedInTheMiddle(name, *layout.nameLimit) : name) + ")";
    }
    if (options.asn && layout.asn && responder.asn)
        text += " AS" + Printable(responder.asn->asn) + " " + Printable(responder.asn->prefix);
    return text;
}

std::string AddressTitle(const TReportOptions& options, const TLayout& layout) {
    return std::string("ADDRESS") + (options.resolve && layout.names ? " (HOST)" : "") +
           (options.asn && layout.asn ? " AS PREFIX" : "");
}

std::string Padded(const std::string& text, std::size_t width, bool right) {
    if (text.size() >= width)
        return text;
    const std::string pad(width - text.size(), ' ');
    return right ? pad + text : text + pad;
}

// The flows that reached one responder most often (none: "*"), and their probes together.
struct TFlowGroup {
    std::string responder;
    std::vector<std::size_t> flows;
    int sent = 0;
    int received = 0;
    double totalUs = 0; // of the answered probes
};

// The hop's flows grouped by the responder each reached most often.
std::vector<TFlowGroup> FlowGroups(const TContinuousHop& hop) {
    std::vector<TFlowGroup> groups;
    for (std::size_t flow = 0; flow < hop.flows.size(); ++flow) {
        const THopStatistics& statistics = hop.flows[flow];
        std::string responder = "*";
        int most = 0;
        for (const THopResponder& node : statistics.Responders())
            if (node.received > most) {
                most = node.received;
                responder = node.address;
            }
        auto group = std::find_if(groups.begin(), groups.end(),
                                  [&](const TFlowGroup& g) { return g.responder == responder; });
        if (group == groups.end())
            group = groups.insert(groups.end(), TFlowGroup{responder, {}, 0, 0, 0});
        group->flows.push_back(flow);
        group->sent += statistics.Sent();
        group->received += statistics.Received();
        group->totalUs += statistics.AverageUs().value_or(0) * statistics.Received();
    }
    return groups;
}

// Where the hop's flows reach different responders (a load balancer before it), a line per
// responder: which flows reach it, and their loss and average time together.
std::vector<std::string> FlowLines(const TContinuousHop& hop) {
    const std::vector<TFlowGroup> groups = FlowGroups(hop);
    std::vector<std::string> lines;
    if (groups.size() < 2)
        return lines;
    for (const TFlowGroup& group : groups) {
        std::string flows;
        for (const std::size_t flow : group.flows)
            flows += (flows.empty() ? "" : ",") + std::to_string(flow);
        char figures[96];
        const double loss =
            group.sent == 0 ? 0.0 : 100.0 * (group.sent - group.received) / group.sent;
        std::snprintf(figures, sizeof figures, ": %.1f%% loss of %d", loss, group.sent);
        std::string line = std::string(kResponderIndent) + "flow" +
                           (group.flows.size() > 1 ? "s " : " ") + flows + " -> " +
                           Printable(group.responder) + figures;
        if (group.received > 0)
            line += ", avg " + TimeText(std::optional<double>(group.totalUs / group.received));
        lines.push_back(line);
    }
    return lines;
}

// The hop's lines under a layout, with the address column width wide.
std::vector<std::string> HopLines(const TReportOptions& options, const TLayout& layout,
                                  const TContinuousHop& hop, std::size_t wide) {
    const std::string mark = hop.unreachable ? " " + UnreachableMark(*hop.unreachable) : "";
    const std::string first = hop.responders.empty()
                                  ? "*" + mark
                                  : ResponderText(options, layout, hop.responders.front(), mark);
    std::string row = Padded(std::to_string(hop.hop), 3, true) + "  " + Padded(first, wide, false);
    for (const TStatisticsColumn* column : layout.columns)
        row += " " +
               Padded(ColumnText(*column, hop), static_cast<std::size_t>(column->textWidth), true);
    std::vector<std::string> lines{row};
    for (std::size_t i = 1; i < hop.responders.size(); ++i)
        lines.push_back(kResponderIndent + ResponderText(options, layout, hop.responders[i], ""));
    if (!hop.mpls.empty())
        lines.push_back(kResponderIndent + MplsText(hop.mpls).substr(1));
    for (std::string& line : FlowLines(hop))
        lines.push_back(std::move(line));
    return lines;
}

// The address column's width under a layout: its widest entry, or its title.
std::size_t AddressWidth(const TReportOptions& options, const TLayout& layout,
                         const TContinuousReport& report) {
    std::size_t wide = AddressTitle(options, layout).size();
    for (const TContinuousHop& hop : report.hops) {
        const std::string mark = hop.unreachable ? " " + UnreachableMark(*hop.unreachable) : "";
        wide = std::max(wide,
                        hop.responders.empty()
                            ? 1 + mark.size()
                            : ResponderText(options, layout, hop.responders.front(), mark).size());
        for (std::size_t i = 1; i < hop.responders.size(); ++i)
            wide = std::max(wide, ResponderText(options, layout, hop.responders[i], "").size());
    }
    return wide;
}

std::size_t LineWidth(const TLayout& layout, std::size_t wide) {
    std::size_t width = 3 + 2 + wide;
    for (const TStatisticsColumn* column : layout.columns)
        width += 1 + static_cast<std::size_t>(column->textWidth);
    return width;
}

// "2026-12-18 01:23:45 +0000", local time.
std::string LocalTimeText(std::chrono::system_clock::time_point time) {
    const std::time_t seconds = std::chrono::system_clock::to_time_t(time);
    std::tm local{};
    ::localtime_r(&seconds, &local);
    char text[64] = {};
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S %z", &local);
    return text;
}

std::vector<std::string> TitleLines(const TContinuousReport& report, const TTableFit& fit) {
    const TRunRecord& run = report.run;
    std::string first = "hopwarden-trace to " + Printable(run.target) +
                        (run.address ? " (" + *run.address + ")" : "") + ", " +
                        std::to_string(report.rounds) + (report.rounds == 1 ? " round" : " rounds");
    if (!fit.status.empty())
        first += ", " + fit.status;
    std::vector<std::string> lines{first, "from " + run.source.value_or("an unknown source") +
                                              ", started " + LocalTimeText(run.started)};
    if (!fit.keys.empty())
        lines.push_back(fit.keys);
    return lines;
}

} // namespace

TContinuousTable ContinuousTable(const TReportOptions& options, const TContinuousReport& report,
                                 const TTableFit& fit) {
    const std::vector<TLayout> layouts = Layouts(fit);
    const TLayout* chosen = &layouts.back();
    std::size_t wide = 0;
    for (const TLayout& layout : layouts) {
        wide = AddressWidth(options, layout, report);
        chosen = &layout;
        if (fit.width <= 0 || LineWidth(layout, wide) <= static_cast<std::size_t>(fit.width))
            break;
    }
    TContinuousTable table;
    table.head = TitleLines(report, fit);
    std::string header = "HOP  " + Padded(AddressTitle(options, *chosen), wide, false);
    for (const TStatisticsColumn* column : chosen->columns)
        header +=
            " " + Padded(column->textTitle, static_cast<std::size_t>(column->textWidth), true);
    table.head.push_back(header);
    bool marked = false;
    for (const TContinuousHop& hop : report.hops) {
        marked = marked || hop.rateLimiting;
        std::vector<std::string> lines = HopLines(options, *chosen, hop, wide);
        // The lines under the hop's row (labels, flows) are cut rather than wrapped.
        for (std::size_t i = 1; i < lines.size(); ++i)
            if (fit.width > 0 && lines[i].size() > static_cast<std::size_t>(fit.width))
                lines[i].resize(static_cast<std::size_t>(fit.width));
        table.hops.push_back(std::move(lines));
    }
    if (marked)
        table.foot.push_back(std::string(kRateLimitMark) +
                             " probably rate-limiting its answers: a later hop loses none");
    return table;
}

std::vector<std::string> ContinuousTableLines(const TReportOptions& options,
                                              const TContinuousReport& report,
                                              const TTableFit& fit) {
    const TContinuousTable table = ContinuousTable(options, report, fit);
    std::vector<std::string> lines = table.head;
    for (const std::vector<std::string>& hop : table.hops)
        lines.insert(lines.end(), hop.begin(), hop.end());
    lines.insert(lines.end(), table.foot.begin(), table.foot.end());
    return lines;
}

int ContinuousHopsGone(const TContinuousReport& report) {
    return report.hops.empty() ? 0 : report.hops.back().hop;
}

std::string ContinuousOutcomeLine(const TContinuousReport& report) {
    return OutcomeLine(report.run, ContinuousHopsGone(report));
}

std::string ContinuousTextReport(const TReportOptions& options, const TContinuousReport& report,
                                 const TTableFit& fit) {
    std::string text;
    for (const std::string& line : ContinuousTableLines(options, report, fit))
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
