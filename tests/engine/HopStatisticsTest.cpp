// SPDX-License-Identifier: MIT
#include "HopStatistics.h"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

namespace {

// Feeds hand-made series of round trips, in microseconds, into the per-hop statistics and checks
// the figures that come out: loss, extremes, mean, deviation, jitter, the responders' counts and
// the rate-limiting marks. Most series go through one helper that turns a list of numbers into
// answers and losses in list order. The rate-limiting test builds a whole path that way, one list
// per hop, nearest hop first.
constexpr std::uint32_t kLost = 0; // in a case's round trips: a probe without an answer

// Zero is taken as a loss, so a series cannot hold an answer of 0 us. The answers share one
// address, which leaves a single responder.
THopStatistics Fed(const std::vector<std::uint32_t>& roundTripsUs) {
    THopStatistics statistics;
    for (const std::uint32_t roundTrip : roundTripsUs)
        if (roundTrip == kLost)
            statistics.AddLoss();
        else
            statistics.AddAnswer("10.0.1.1", roundTrip);
    return statistics;
}

TEST(HopStatisticsTest, FiguresOfKnownSeries) {
    const struct {
        const char* name;
        std::vector<std::uint32_t> roundTripsUs;
        int received;
        double lossPercent;
        std::uint32_t lastUs, bestUs, worstUs;
        // Each case needs at least one answer, because the checks below dereference these three
        // optionals. A single answer gives a deviation and jitter of 0, not an empty value.
        double averageUs, standardDeviationUs, jitterUs;
    } cases[] = {
        {"one answer", {1500}, 1, 0.0, 1500, 1500, 1500, 1500, 0, 0},
        // Sample deviation of 1000, 2000, 4000: mean 2333.3, sqrt(4666666.7 / 2) = 1527.5.
        {"three answers", {1000, 2000, 4000}, 3, 0.0, 4000, 1000, 4000, 7000.0 / 3, 1527.525, 1500},
        // Jitter over the answers in the order they came, the loss between them skipped:
        // |3000 - 1000| + |2000 - 3000| over 2.
        {"losses between",
         {1000, kLost, 3000, kLost, 2000},
         3,
         40.0,
         2000,
         1000,
         3000,
         2000,
         1000,
         1500},
        {"steady", {700, 700, 700, 700}, 4, 0.0, 700, 700, 700, 700, 0, 0},
    };
    for (const auto& c : cases) {
        const THopStatistics statistics = Fed(c.roundTripsUs);
        // Losses count as sent: "losses between" has 5 sent and 3 received, hence 2 / 5 = 40
        // percent.
        EXPECT_EQ(statistics.Sent(), static_cast<int>(c.roundTripsUs.size())) << c.name;
        EXPECT_EQ(statistics.Received(), c.received) << c.name;
        EXPECT_DOUBLE_EQ(statistics.LossPercent(), c.lossPercent) << c.name;
        EXPECT_EQ(statistics.LastUs(), c.lastUs) << c.name;
        EXPECT_EQ(statistics.BestUs(), c.bestUs) << c.name;
        EXPECT_EQ(statistics.WorstUs(), c.worstUs) << c.name;
        EXPECT_NEAR(*statistics.AverageUs(), c.averageUs, 0.001) << c.name;
        // The tolerance is needed as the table holds rounded values, such as 1527.525 for
        // 1527.5252...
        EXPECT_NEAR(*statistics.StandardDeviationUs(), c.standardDeviationUs, 0.001) << c.name;
        EXPECT_NEAR(*statistics.JitterUs(), c.jitterUs, 0.001) << c.name;
    }
}

TEST(HopStatisticsTest, AHopWithoutAnswersHasNoTimes) {
    const THopStatistics statistics = Fed({kLost, kLost});
    EXPECT_DOUBLE_EQ(statistics.LossPercent(), 100.0);
    EXPECT_EQ(statistics.LastUs(), std::nullopt);
    EXPECT_EQ(statistics.AverageUs(), std::nullopt);
    EXPECT_EQ(statistics.JitterUs(), std::nullopt);
    EXPECT_TRUE(statistics.Responders().empty());
    // With nothing sent the loss is 0 percent, not the result of 0 / 0.
    EXPECT_DOUBLE_EQ(THopStatistics().LossPercent(), 0.0);
}

TEST(HopStatisticsTest, EachResponderIsCountedInTheOrderItFirstAnswered) {
    THopStatistics statistics;
    // The two addresses alternate, so counts must be gathered by address and not by runs of equal
    // neighbours.
    for (const char* address : {"10.0.2.1", "10.0.22.1", "10.0.2.1", "10.0.2.1", "10.0.22.1"})
        statistics.AddAnswer(address, 100);
    // Stops the test here on a wrong size, since the lines below index both entries.
    ASSERT_EQ(statistics.Responders().size(), 2u);
    EXPECT_EQ(statistics.Responders()[0].address, "10.0.2.1");
    EXPECT_EQ(statistics.Responders()[0].received, 3);
    EXPECT_EQ(statistics.Responders()[1].address, "10.0.22.1");
    EXPECT_EQ(statistics.Responders()[1].received, 2);
}

// A hop is marked when it loses some probes but not all and a later hop, not necessarily the next,
// loses none.
TEST(HopStatisticsTest, RateLimitingIsPartialLossBeforeAHopThatLosesNone) {
    const std::vector<std::uint32_t> none = {100, 100}, some = {100, kLost}, all = {kLost, kLost};
    const struct {
        const char* name;
        std::vector<std::vector<std::uint32_t>> hops;
        std::vector<bool> marks;
    } cases[] = {
        {"loss before a clean hop", {none, some, none}, {false, true, false}},
        {"loss to the end", {none, some, some}, {false, false, false}},
        {"a silent hop is no limiter", {all, none}, {false, false}},
        {"a clean hop further on counts", {some, some, all, none}, {true, true, false, false}},
        {"nothing sent yet", {{}, {}}, {false, false}},
    };
    for (const auto& c : cases) {
        std::vector<THopStatistics> hops;
        for (const auto& roundTrips : c.hops)
            hops.push_back(Fed(roundTrips));
        // In {some, some, all, none} the last hop clears the path, so the first two are marked,
        // while the silent third is not.
        EXPECT_EQ(ProbablyRateLimiting(hops), c.marks) << c.name;
    }
}

} // namespace
