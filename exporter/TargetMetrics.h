// SPDX-License-Identifier: MIT
#pragma once

#include "ContinuousObserver.h"
#include "ExporterConfig.h"
#include "Histogram.h"
#include "PathTracker.h"

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

// One hop's figures as a scrape shows them.
struct THopFigures {
    int hop = 0;
    std::uint64_t sent = 0;
    std::uint64_t received = 0;
    std::optional<THistogram> roundTrip; // none when per-hop histograms are off
    std::string responder;               // the usual one; empty before any answer
    int responders = 0;                  // distinct nodes among the recent answers
    std::string asn;                     // the responder's origin AS, once looked up
};

// One target's figures as a scrape shows them.
struct TTargetFigures {
    std::string name;
    std::string host;
    std::string address; // empty until resolved
    std::uint64_t sent = 0;
    std::uint64_t received = 0;
    THistogram roundTrip;
    bool reached = false;
    int distance = 0; // the target's hop, once it answered
    std::uint32_t pathId = 0;
    std::uint64_t pathChanges = 0;
    std::uint64_t resolveErrors = 0;
    std::uint64_t localFailures = 0; // probes that could not be sent or read
    std::vector<THopFigures> hops;   // 1 to the path's end as last known
};

// The counters, histograms and path of one target, fed by its continuous trace (on the
// probe engine's thread) and by its resolver, and read by scrapes: all under one lock, and a
// scrape copies them out. Every series starts at 0 when the target does.
//
// End to end, a round is one probe to the target: received when the target answered any of
// its TTLs (the round trip that of the nearest answer). "Reached" says the target answered
// in one of the last kReachedRounds rounds, so that one lost answer does not flip it.
class TTargetMetrics final : public TContinuousObserver {
public:
    static constexpr int kReachedRounds = 3;

    TTargetMetrics(TExporterTarget target, const std::vector<double>& buckets, bool hopHistograms);

    void ProbeCounted(const TProbeOutcome& outcome) override;
    void RoundEnded(const TRoundOutcome& round) override;
    void Resolved(const std::string& address);
    void ResolveFailed();
    // The probe channel would not open: counted with the probes that failed locally.
    void ChannelFailed();

    const TExporterTarget& Target() const { return FTarget; }
    TTargetFigures Figures() const;

private:
    struct THop {
        std::uint64_t sent = 0;
        std::uint64_t received = 0;
        std::optional<THistogram> roundTrip;
        TResponderWindow responders;
    };
    THop& HopAt(int ttl);

    const TExporterTarget FTarget;
    const std::vector<double> FBounds;
    const bool FHopHistograms;

    mutable std::mutex FLock;
    TTargetFigures FFigures; // hops aside
    std::vector<THop> FHops; // by TTL - 1
    std::optional<int> FPathEnd;
    bool FPathEndReached = false;
    int FRoundsSinceReached = kReachedRounds;
    TPathTracker FPath;
};
