// SPDX-License-Identifier: MIT
#include "HopStatistics.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

// A loss raises only the sent count: lost probes are always derived as sent minus received, and
// the round-trip figures, including the last one that jitter compares with, stay as the latest
// answer left them.
void THopStatistics::AddLoss() { ++FSent; }

void THopStatistics::AddAnswer(const std::string& address, std::uint32_t roundTripUs) {
    ++FSent;
    ++FReceived;
    const auto known =
        std::find_if(FResponders.begin(), FResponders.end(),
                     [&](const THopResponder& node) { return node.address == address; });
    if (known != FResponders.end())
        ++known->received;
    else
        FResponders.push_back({address, 1});

    const double value = roundTripUs;
    // The first answer sets both extremes; compared with the initial 0, the best time would stay
    // 0.
    if (FReceived == 1) {
        FBestUs = FWorstUs = roundTripUs;
    } else {
        FBestUs = std::min(FBestUs, roundTripUs);
        FWorstUs = std::max(FWorstUs, roundTripUs);
        // Needs the previous answer's time, so FLastUs is updated only afterwards.
        FJitterSumUs += std::abs(value - static_cast<double>(FLastUs));
    }
    FLastUs = roundTripUs;
    const double difference = value - FMeanUs;
    FMeanUs += difference / FReceived;
    // One factor uses the mean before this answer, the other the mean after it. For 100 then 200,
    // the mean goes from 100 to 150 and the sum grows by 100 * 50 = 5000.
    FSquaredDifferences += difference * (value - FMeanUs);
}

double THopStatistics::LossPercent() const {
    return FSent == 0 ? 0.0 : 100.0 * (FSent - FReceived) / FSent;
}

std::optional<std::uint32_t> THopStatistics::LastUs() const {
    return FReceived > 0 ? std::optional(FLastUs) : std::nullopt;
}

std::optional<std::uint32_t> THopStatistics::BestUs() const {
    return FReceived > 0 ? std::optional(FBestUs) : std::nullopt;
}

std::optional<std::uint32_t> THopStatistics::WorstUs() const {
    return FReceived > 0 ? std::optional(FWorstUs) : std::nullopt;
}

std::optional<double> THopStatistics::AverageUs() const {
    return FReceived > 0 ? std::optional(FMeanUs) : std::nullopt;
}

std::optional<double> THopStatistics::StandardDeviationUs() const {
    if (FReceived == 0)
        return std::nullopt;
    // Divides by one less than the answers: 100 and 200 give sqrt(5000 / 1), about 70.7.
    return FReceived == 1 ? 0.0 : std::sqrt(FSquaredDifferences / (FReceived - 1));
}

std::optional<double> THopStatistics::JitterUs() const {
    if (FReceived == 0)
        return std::nullopt;
    // n answers have n - 1 gaps between them.
    return FReceived == 1 ? 0.0 : FJitterSumUs / (FReceived - 1);
}

std::vector<bool> ProbablyRateLimiting(const std::vector<THopStatistics>& hops) {
    std::vector<bool> marks(hops.size(), false);
    bool laterHopLosesNone = false;
    // Walks from the last hop back, so the flag already covers every later hop. With 10 sent to
    // each and 7, 0 and 10 received, only the first is marked.
    for (std::size_t i = hops.size(); i-- > 0;) {
        const THopStatistics& hop = hops[i];
        const bool losesSome = hop.Received() > 0 && hop.Received() < hop.Sent();
        marks[i] = losesSome && laterHopLosesNone;
        // Set after the hop's own mark; a hop with nothing sent proves nothing and is passed over.
        if (hop.Sent() > 0 && hop.Received() == hop.Sent())
            laterHopLosesNone = true;
    }
    return marks;
}
