// SPDX-License-Identifier: MIT
#pragma once

// Small helpers the benchmarks share: durations in milliseconds and the spread of a set of
// measurements.

#include <algorithm>
#include <chrono>
#include <vector>

using TBenchClock = std::chrono::steady_clock;

inline double Milliseconds(TBenchClock::duration duration) {
    return std::chrono::duration<double, std::milli>(duration).count();
}

inline double Median(std::vector<double> values) {
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const std::size_t middle = values.size() / 2;
    return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

struct TSpread {
    double min = 0;
    double median = 0;
    double max = 0;
};

inline TSpread SpreadOf(const std::vector<double>& values) {
    if (values.empty())
        return {};
    const auto [least, most] = std::minmax_element(values.begin(), values.end());
    return {*least, Median(values), *most};
}
