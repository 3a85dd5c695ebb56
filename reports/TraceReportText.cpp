// SPDX-License-Identifier: MIT
#include "TraceReport.h"

#include "ReportFields.h"
#include "RunEnd.h"
#include "TraceTexts.h"

#include <algorithm>

namespace {

// Writes the text report piece by piece: a title, a tab-separated row for each hop, and the
// closing lines. A row needs nothing but its own hop, so it can be written before the run is over,
// while TextReportEnd looks through the finished run for the hop that ended it. MplsText also
// serves the CSV field, which drops its leading blank.
constexpr const char* kNoAnswer = "*";

} // namespace

std::string MplsText(const std::vector<TMplsLabel>& labels) {
    std::string text;
    for (const TMplsLabel& label : labels)
        text += " [MPLS: Lbl " + std::to_string(label.Label) + " TC " +
                std::to_string(label.TrafficClass) + " S " +
                std::to_string(label.BottomOfStack ? 1 : 0) + " TTL " + std::to_string(label.Ttl) +
                "]";
    return text;
}

std::string MplsCsvField(const std::vector<TMplsLabel>& labels) {
    const std::string text = MplsText(labels);
    // The empty case must be kept apart, since substr(1) on an empty string throws. Only the first
    // blank goes; the one between two entries stays.
    return CsvField(text.empty() ? text : text.substr(1));
}

std::string TextReportRow(const THopRecord& hop, bool resolve, TNoNameShown noName) {
    const std::string address = hop.address.value_or(kNoAnswer);
    std::string host = address;
    // Here address is already "*" for a hop without an answer, so a missing host name shows as "*"
    // too.
    if (resolve)
        host = noName == TNoNameShown::HostText ? hop.hostText : hop.hostName.value_or(address);
    std::string time =
        hop.roundTripUs ? MillisecondsText(*hop.roundTripUs) + " ms" : std::string(kNoAnswer);
    // The mark comes before the label stack: "1.000 ms !H [MPLS: ...]".
    if (hop.unreachable)
        time += " " + UnreachableMark(*hop.unreachable);
    time += MplsText(hop.mpls);
    return HopNumberText(hop.hop) + '\t' + address + '\t' + host + '\t' + time + '\n';
}

std::string TextReportTitle(const TReportOptions& options, const TRunRecord& run) {
    return "hopwarden-trace to " + run.target + " (" + run.address.value_or("?") + "), " +
           std::to_string(options.maxHops) + " hops max\n";
}

std::string UnreachableText(const TUnreachable& unreachable) {
    switch (unreachable.kind) {
    case TUnreachableKind::Net:
        return "net unreachable";
    case TUnreachableKind::Host:
        return "host unreachable";
    case TUnreachableKind::Protocol:
        return "protocol unreachable";
    case TUnreachableKind::Port:
        return "port unreachable";
    case TUnreachableKind::Prohibited:
        return "administratively prohibited";
    case TUnreachableKind::FragmentationNeeded:
        return "fragmentation needed";
    case TUnreachableKind::SourceRouteFailed:
        return "source route failed";
    case TUnreachableKind::Other:
        // Leaves the switch for the numbered text below, the only one that shows the code.
        break;
    }
    return "unreachable, code " + std::to_string(unreachable.code);
}

std::optional<std::string> UnreachableEndLine(const TRunRecord& run,
                                              const std::optional<std::string>& address) {
    // All three are needed: the end says that the line applies, and the other two are dereferenced
    // below.
    if (run.end != TTraceEnd::Unreachable || !run.endHop || !run.unreachable)
        return std::nullopt;
    // Without an address no node answered: this host refused the send.
    return "hop " + std::to_string(*run.endHop) + (address ? " (" + *address + ") answered" : "") +
           ": " + UnreachableText(*run.unreachable);
}

std::string TextReportEnd(const TRunRecord& run) {
    if (run.end == TTraceEnd::Error)
        return {};
    std::optional<std::string> address;
    // Looks for the hop by its number, not by its place in the list. Without an end hop nothing
    // matches and the address stays empty.
    const auto endHop = std::find_if(run.hops.begin(), run.hops.end(), [&](const THopRecord& hop) {
        return run.endHop && hop.hop == *run.endHop;
    });
    if (endHop != run.hops.end())
        address = endHop->address;
    std::string text;
    // An unreachable run gets two lines, the hop's and then the outcome; any other end that
    // reaches this point gets the outcome alone.
    if (const auto line = UnreachableEndLine(run, address))
        text = *line + '\n';
    return text + OutcomeLine(run) + '\n';
}
