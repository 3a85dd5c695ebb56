// SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>
#include <vector>

// A Prometheus histogram's state: how many observations fell at or below each bound, their
// sum and their count.
class THistogram {
public:
    THistogram() = default;
    explicit THistogram(std::vector<double> bounds);

    void Observe(double value);

    const std::vector<double>& Bounds() const { return FBounds; }
    // Observations at or below each bound, cumulative as the format has them.
    std::vector<std::uint64_t> CumulativeCounts() const;
    double Sum() const { return FSum; }
    std::uint64_t Count() const { return FCount; }

private:
    std::vector<double> FBounds;
    std::vector<std::uint64_t> FCounts; // per bucket, not cumulative
    double FSum = 0;
    std::uint64_t FCount = 0;
};

// The bounds of bounds that a probe with timeoutSeconds can fill: none above its timeout.
std::vector<double> BoundsWithin(const std::vector<double>& bounds, double timeoutSeconds);
