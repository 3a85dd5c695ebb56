// SPDX-License-Identifier: MIT
// What the watch window's timelines are drawn from: every probe kept as it came while it is
// recent, per-pixel minimum, average and maximum over any span, a bound on memory however
// long the watch, and the path's changes.
#include "TimelineStore.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>

namespace {

constexpr std::int64_t kStartMs = 1'700'000'000'000;
constexpr std::int64_t kSecond = 1000;

TEST(TimelineStoreTest, RecentProbesAreKeptExactlyAsTheyCame) {
    TTimelineStore store;
    std::mt19937 random(7);
    std::vector<TTimelineSample> added;
    for (int i = 0; i < 600; ++i) {
        const bool lost = random() % 10 == 0;
        const std::uint32_t roundTripUs = 1000 + random() % 5000;
        const std::string responder = i % 3 == 0 ? "10.0.3.2" : "10.0.3.1";
        store.Add(3, kStartMs + i * kSecond, !lost, responder, roundTripUs, false, false);
        added.push_back({kStartMs + i * kSecond, lost ? 0 : roundTripUs, 0, lost});
    }
    const std::vector<TTimelineSample> kept = store.Samples(3, kStartMs, kStartMs + 600 * kSecond);
    ASSERT_EQ(kept.size(), added.size());
    THopStatistics fromAdded;
    for (std::size_t i = 0; i < kept.size(); ++i) {
        EXPECT_EQ(kept[i].timeMs, added[i].timeMs) << i;
        EXPECT_EQ(kept[i].lost, added[i].lost) << i;
        if (!added[i].lost) {
            EXPECT_EQ(kept[i].roundTripUs, added[i].roundTripUs) << i;
            EXPECT_EQ(store.Responders(3)[kept[i].responder], i % 3 == 0 ? "10.0.3.2" : "10.0.3.1");
        }
    }
    // A loss that comes after later answers (its timeout passed) still sits in time order.
    store.Add(3, kStartMs + 599 * kSecond + 500, false, {}, 0, false, false);
    const auto late = store.Samples(3, kStartMs + 599 * kSecond, kStartMs + 601 * kSecond);
    ASSERT_EQ(late.size(), 2u);
    EXPECT_TRUE(late[1].lost);
    // The statistics of a span count its probes only.
    const THopStatistics minute = store.Statistics(3, kStartMs, kStartMs + 60 * kSecond);
    EXPECT_EQ(minute.Sent(), 60);
}

TEST(TimelineStoreTest, ASpikeSurvivesEveryZoomAndEveryAge) {
    // 48 hours at one probe a second, 1 ms each but one of 900 ms: far older than the probes
    // kept one by one, drawn at a few hundred columns.
    TTimelineStore store;
    constexpr std::int64_t kProbes = 48 * 3600;
    constexpr std::int64_t kSpikeAt = 3600; // in the first hour
    for (std::int64_t i = 0; i < kProbes; ++i)
        store.Add(1, kStartMs + i * kSecond, true, "10.0.1.1", i == kSpikeAt ? 900'000 : 1000,
                  false, false);
    const struct {
        const char* name;
        std::int64_t fromMs, toMs;
        int columns;
    } views[] = {
        {"the whole watch", kStartMs, kStartMs + kProbes * kSecond, 400},
        {"six hours", kStartMs, kStartMs + 6 * 3600 * kSecond, 1000},
        {"ten minutes around it", kStartMs + (kSpikeAt - 300) * kSecond,
         kStartMs + (kSpikeAt + 300) * kSecond, 300},
    };
    for (const auto& view : views) {
        const auto columns = store.Columns(1, view.fromMs, view.toMs, view.columns);
        std::uint32_t highest = 0;
        int answered = 0;
        for (const TTimelineColumn& column : columns) {
            highest = std::max(highest, column.maxUs);
            answered += column.answered;
            if (column.answered > 0) {
                EXPECT_EQ(column.minUs, 1000u) << view.name;
            }
        }
        EXPECT_EQ(highest, 900'000u) << view.name;
        EXPECT_GT(answered, 0) << view.name;
    }
    // The latest probes are still kept one by one.
    EXPECT_EQ(
        store.Samples(1, kStartMs + (kProbes - 60) * kSecond, kStartMs + kProbes * kSecond).size(),
        60u);
}

TEST(TimelineStoreTest, FortyEightHoursOverThirtyHopsStayWithinABoundedMemory) {
    TTimelineStore store;
    constexpr std::int64_t kProbes = 48 * 3600;
    std::size_t afterOneHour = 0;
    for (std::int64_t i = 0; i < kProbes; ++i) {
        for (int ttl = 1; ttl <= 30; ++ttl)
            store.Add(ttl, kStartMs + i * kSecond, ttl % 7 != 0, "10.0.0." + std::to_string(ttl),
                      static_cast<std::uint32_t>(1000 * ttl + i % 100), ttl == 30, false);
        if (i == 3600)
            afterOneHour = store.MemoryBytes();
    }
    const std::size_t bound = 30 * (TTimelineStore::kRawSamples * sizeof(TTimelineSample) +
                                    TTimelineStore::kBuckets * sizeof(TTimelineColumn)) +
                              64 * 1024;
    EXPECT_LE(store.MemoryBytes(), bound);
    EXPECT_LT(store.MemoryBytes(), 20u * 1024 * 1024);
    EXPECT_GT(store.MemoryBytes(), afterOneHour) << "the first hours fill it";
    // Every probe still counts in the columns, however old.
    int counted = 0;
    for (const TTimelineColumn& column :
         store.Columns(7, kStartMs, kStartMs + kProbes * kSecond, 500))
        counted += column.answered + column.lost;
    EXPECT_EQ(counted, kProbes);
}

TEST(TimelineStoreTest, PathChangesAreMarkedWhereTheyHappen) {
    TTimelineStore store;
    std::int64_t time = kStartMs;
    const auto round = [&](const std::string& hop2, int targetHop, bool unreachable) {
        store.Add(1, time, true, "10.0.1.1", 1000, false, false);
        store.Add(2, time, true, hop2, 2000, false, false);
        if (unreachable)
            store.Add(3, time, true, "10.0.3.1", 3000, false, true);
        else
            store.Add(targetHop, time, true, "192.0.2.9", 3000, true, false);
        time += kSecond;
    };
    round("10.0.2.1", 3, false);
    round("10.0.2.1", 3, false);
    round("10.0.2.2", 3, false); // a new responder at hop 2
    round("10.0.2.2", 4, false); // the target one hop further
    round("10.0.2.2", 4, true);  // unreachable, said by a new node at hop 3
    round("10.0.2.2", 4, false); // and back
    const std::vector<std::pair<std::int64_t, std::string>> expected{
        {kStartMs + 2 * kSecond, "hop 2: new responder 10.0.2.2"},
        {kStartMs + 3 * kSecond, "target now at hop 4"},
        {kStartMs + 4 * kSecond, "hop 3: new responder 10.0.3.1"},
        {kStartMs + 4 * kSecond, "target unreachable at hop 3"},
        {kStartMs + 5 * kSecond, "target reachable again at hop 4"},
    };
    std::vector<std::pair<std::int64_t, std::string>> marked;
    for (const TPathChange& change : store.Changes())
        marked.emplace_back(change.timeMs, change.what);
    EXPECT_EQ(marked, expected);
}

} // namespace
