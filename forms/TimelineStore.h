// SPDX-License-Identifier: MIT
#pragma once

#include "HopStatistics.h"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <vector>

// What a watch window's timelines are drawn from: every probe's outcome of each hop, by the
// wall-clock time it left (milliseconds since the epoch). Memory is bounded however long the
// watch runs: each hop keeps its latest kRawSamples probes one by one, and every probe also
// in a row of at most kBuckets time buckets (min, sum, max, answers, losses) whose width
// doubles whenever the row is full. A pixel column of a timeline is drawn from the probes
// themselves where they are still kept, else from the buckets; either way a spike stays the
// column's maximum and is never averaged away.

struct TTimelineSample {
    std::int64_t timeMs = 0;
    std::uint32_t roundTripUs = 0;
    std::uint16_t responder = 0; // index into the hop's Responders(); meaningless for a loss
    bool lost = false;
};

// The probes of one time span of one hop, summed up.
struct TTimelineColumn {
    int answered = 0;
    int lost = 0;
    std::uint32_t minUs = 0;
    std::uint32_t maxUs = 0;
    double sumUs = 0;

    bool Empty() const { return answered == 0 && lost == 0; }
    double AverageUs() const { return answered > 0 ? sumUs / answered : 0; }
    void Add(const TTimelineColumn& other);
};

// A point on the time axis where the path changed.
struct TPathChange {
    std::int64_t timeMs = 0;
    std::string what; // "hop 3: new responder 10.0.3.2", "target at hop 5", ...
};

class TTimelineStore {
public:
    static constexpr std::size_t kRawSamples = 16384; // 4.5 h at 1 s
    static constexpr std::size_t kBuckets = 4096;
    static constexpr std::int64_t kFirstBucketMs = 1000;
    static constexpr std::size_t kChanges = 4096;

    // A probe's outcome at ttl. reached/unreachable: what the answer said of the path.
    void Add(int ttl, std::int64_t timeMs, bool answered, const std::string& responder,
             std::uint32_t roundTripUs, bool reached, bool unreachable);
    void Clear();

    int Hops() const { return static_cast<int>(FHops.size()); }
    // The first and last probe's time; none before any came.
    std::optional<std::int64_t> FirstMs() const;
    std::optional<std::int64_t> LastMs() const;
    const std::vector<std::string>& Responders(int ttl) const;

    // The probes of ttl kept one by one with fromMs <= time < toMs, in time order.
    std::vector<TTimelineSample> Samples(int ttl, std::int64_t fromMs, std::int64_t toMs) const;
    // columns equal spans of fromMs..toMs, each summing the probes of ttl in it.
    std::vector<TTimelineColumn> Columns(int ttl, std::int64_t fromMs, std::int64_t toMs,
                                         int columns) const;
    // The statistics of ttl over fromMs..toMs, from the probes kept one by one.
    THopStatistics Statistics(int ttl, std::int64_t fromMs, std::int64_t toMs) const;
    const std::deque<TPathChange>& Changes() const { return FChanges; }

    // About how many bytes the store holds.
    std::size_t MemoryBytes() const;

private:
    struct THop {
        std::deque<TTimelineSample> raw;
        bool rawTrimmed = false; // older probes than raw.front() were dropped
        std::vector<TTimelineColumn> buckets;
        std::int64_t bucketStartMs = 0;
        std::int64_t bucketMs = kFirstBucketMs;
        std::vector<std::string> responders;
    };
    THop& HopAt(int ttl);
    static void AddToBuckets(THop& hop, const TTimelineSample& sample);
    void NotePathChange(int ttl, std::int64_t timeMs, bool newResponder, const std::string& address,
                        bool reached, bool unreachable);

    std::vector<THop> FHops; // by TTL - 1
    std::deque<TPathChange> FChanges;
    std::optional<int> FTargetHop;
    bool FUnreachable = false;
};
