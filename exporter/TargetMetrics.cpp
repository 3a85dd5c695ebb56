// SPDX-License-Identifier: MIT
#include "TargetMetrics.h"

#include <algorithm>

namespace {

// Gathers one target's figures from probe and round outcomes and hands out copies of them.
// ProbeCounted fills the per-hop entries, RoundEnded derives the path's end and id from them, and
// Figures puts both together. A round's probes therefore have to be counted before its RoundEnded.
// The recording methods and Figures hold FLock, so a copy cannot show half an update; HopAt does
// not take it and relies on its caller.
double Seconds(std::uint32_t microseconds) { return microseconds / 1e6; }

} // namespace

// The timeout is divided by 1000 to compare with bounds in seconds: at 1000, a bound of 1 stays
// and 2.5 goes. It is read from FTarget because target has been moved from, so FTarget must be
// initialized before FBounds.
TTargetMetrics::TTargetMetrics(TExporterTarget target, const std::vector<double>& buckets,
                               bool hopHistograms)
    : FTarget(std::move(target)),
      FBounds(BoundsWithin(buckets, static_cast<double>(FTarget.timeout.count()) / 1000)),
      FHopHistograms(hopHistograms) {
    FFigures.name = FTarget.name;
    FFigures.host = FTarget.host;
    FFigures.roundTrip = THistogram(FBounds);
}

// ttl must be at least 1, as the index is ttl - 1. Hops skipped so far are filled in: ttl 3 on an
// empty list creates three entries.
TTargetMetrics::THop& TTargetMetrics::HopAt(int ttl) {
    const auto index = static_cast<std::size_t>(ttl - 1);
    while (FHops.size() <= index) {
        FHops.emplace_back();
        if (FHopHistograms)
            FHops.back().roundTrip.emplace(FBounds);
    }
    return FHops[index];
}

void TTargetMetrics::ProbeCounted(const TProbeOutcome& outcome) {
    const std::lock_guard lock(FLock);
    THop& hop = HopAt(outcome.ttl);
    ++hop.sent;
    if (outcome.localFailure)
        ++FFigures.localFailures;
    if (!outcome.answered)
        return;
    ++hop.received;
    if (hop.roundTrip)
        hop.roundTrip->Observe(Seconds(outcome.roundTripUs));
    hop.responders.Add(outcome.responder);
}

void TTargetMetrics::RoundEnded(const TRoundOutcome& round) {
    const std::lock_guard lock(FLock);
    ++FFigures.sent;
    if (round.reached) {
        ++FFigures.received;
        FFigures.roundTrip.Observe(Seconds(round.reachedRoundTripUs));
        FRoundsSinceReached = 0;
    } else if (FRoundsSinceReached < kReachedRounds) {
        // Stops at kReachedRounds, which is enough for Figures to tell reached from not.
        ++FRoundsSinceReached;
    }
    // A round without an end hop keeps the earlier end.
    if (round.endHop) {
        FPathEnd = round.endHop;
        FPathEndReached = round.reached;
    }
    std::vector<std::string> responders;
    const int shown = FPathEnd.value_or(static_cast<int>(FHops.size()));
    // Hops beyond the path's end are left out, so their answers cannot change the path id; a
    // silent hop keeps its place as an empty string.
    for (int ttl = 1; ttl <= shown && ttl <= static_cast<int>(FHops.size()); ++ttl)
        responders.push_back(FHops[static_cast<std::size_t>(ttl - 1)].responders.Usual());
    FPath.RoundEnded(responders);
}

void TTargetMetrics::Resolved(const std::string& address) {
    const std::lock_guard lock(FLock);
    FFigures.address = address;
}

void TTargetMetrics::ResolveFailed() {
    const std::lock_guard lock(FLock);
    ++FFigures.resolveErrors;
}

void TTargetMetrics::ChannelFailed() {
    const std::lock_guard lock(FLock);
    ++FFigures.localFailures;
}

TTargetFigures TTargetMetrics::Figures() const {
    const std::lock_guard lock(FLock);
    TTargetFigures figures = FFigures;
    figures.reached = FRoundsSinceReached < kReachedRounds;
    // 0 unless the round that last set the end also reached the target.
    figures.distance = FPathEndReached ? FPathEnd.value_or(0) : 0;
    figures.pathId = FPath.PathId();
    figures.pathChanges = FPath.Changes();
    const int shown =
        std::min(FPathEnd.value_or(static_cast<int>(FHops.size())), static_cast<int>(FHops.size()));
    for (int ttl = 1; ttl <= shown; ++ttl) {
        const THop& hop = FHops[static_cast<std::size_t>(ttl - 1)];
        figures.hops.push_back({ttl,
                                hop.sent,
                                hop.received,
                                hop.roundTrip,
                                hop.responders.Usual(),
                                hop.responders.Distinct(),
                                {}});
    }
    return figures;
}
