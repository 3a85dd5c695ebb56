// SPDX-License-Identifier: MIT
#include "Histogram.h"

#include <algorithm>

// Keeps one count per bound and turns these into running totals only when they are read. FCounts
// matches FBounds by index, and lower_bound needs the bounds in ascending order. A value above the
// last bound enters only FSum and FCount.
THistogram::THistogram(std::vector<double> bounds)
    : FBounds(std::move(bounds)), FCounts(FBounds.size(), 0) {}

void THistogram::Observe(double value) {
    // The first bound not below value: with bounds 0.1 and 0.5, 0.1 falls in bucket 0 and 0.2 in
    // bucket 1.
    const auto bucket = std::lower_bound(FBounds.begin(), FBounds.end(), value);
    if (bucket != FBounds.end())
        ++FCounts[static_cast<std::size_t>(bucket - FBounds.begin())];
    FSum += value;
    ++FCount;
}

std::vector<std::uint64_t> THistogram::CumulativeCounts() const {
    std::vector<std::uint64_t> cumulative;
    std::uint64_t total = 0;
    for (const std::uint64_t count : FCounts)
        cumulative.push_back(total += count);
    return cumulative;
}

std::vector<double> BoundsWithin(const std::vector<double>& bounds, double timeoutSeconds) {
    std::vector<double> within;
    for (const double bound : bounds)
        if (bound <= timeoutSeconds)
            within.push_back(bound);
    return within;
}
