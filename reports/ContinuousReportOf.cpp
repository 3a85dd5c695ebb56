// SPDX-License-Identifier: MIT
#include "ContinuousLookups.h"
#include "ContinuousReport.h"

// Turns the per-hop states of a continuous run into the report that the writers take, keeping the
// order of the hops and of each hop's responders. Without lookups, names, reasons and AS numbers
// stay at their defaults.
TContinuousReport ContinuousReportOf(const TRunRecord& run, int rounds,
                                     const std::vector<TContinuousHopState>& states,
                                     const TContinuousLookups* lookups) {
    TContinuousReport report;
    report.run = run;
    report.rounds = rounds;
    std::vector<THopStatistics> hops;
    for (const TContinuousHopState& state : states)
        hops.push_back(state.statistics);
    // The marks are worked out over all hops at once, because a hop is judged against later ones;
    // marks[i] belongs to states[i], so both lists must keep the same order.
    const std::vector<bool> marks = ProbablyRateLimiting(hops);
    for (std::size_t i = 0; i < hops.size(); ++i) {
        TContinuousHop hop{states[i], marks[i], {}};
        for (const THopResponder& node : hops[i].Responders()) {
            TContinuousResponder responder;
            responder.address = node.address;
            responder.received = node.received;
            if (lookups != nullptr) {
                responder.hostName = lookups->HostName(node.address);
                responder.noHostReason = lookups->NoHostReason(node.address);
                responder.asn = lookups->Asn(node.address);
            }
            hop.responders.push_back(std::move(responder));
        }
        report.hops.push_back(std::move(hop));
    }
    return report;
}
