// SPDX-License-Identifier: MIT
// The one round schedule of every continuous front end, on the test's own clock: rounds on
// time, a stall that skips what it missed rather than sending a burst, a pause that moves the
// schedule, a new interval that applies at once, a reset.

#include "RoundSchedule.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using namespace std::chrono_literals;
using TClock = TRoundSchedule::TClock;

const TClock::time_point kStart = TClock::time_point{} + 1h;

// The rounds a caller that looks every step from..to starts, as offsets from kStart.
std::vector<TClock::duration> RoundsTaken(TRoundSchedule& schedule, TClock::duration from,
                                          TClock::duration to, TClock::duration step = 1ms) {
    std::vector<TClock::duration> starts;
    for (TClock::duration at = from; at <= to; at += step)
        if (const auto start = schedule.TakeDue(kStart + at))
            starts.push_back(*start - kStart);
    return starts;
}

TEST(RoundScheduleTest, RoundsComeEveryIntervalOnTheirTimes) {
    TRoundSchedule schedule(100ms, kStart);
    EXPECT_EQ(schedule.Due(), kStart);
    const std::vector<TClock::duration> starts = RoundsTaken(schedule, 0ms, 450ms);
    EXPECT_EQ(starts, (std::vector<TClock::duration>{0ms, 100ms, 200ms, 300ms, 400ms}));
    EXPECT_EQ(schedule.Due(), kStart + 500ms);
    // Nothing is due before its time, however often the caller looks.
    EXPECT_FALSE(schedule.TakeDue(kStart + 499ms));
}

TEST(RoundScheduleTest, AStallOfFiveIntervalsSendsOneRoundAndNoBurst) {
    const struct {
        const char* name;
        TClock::duration wakesAt; // the first look after the stall
        TClock::duration start;   // the round it starts
    } cases[] = {
        // A wake-up a little late keeps the round's time, so rounds stay evenly spaced.
        {"a little late", 102ms, 100ms},
        // Later than that, the round starts as it is sent; the missed ones are skipped.
        {"five intervals late", 100ms + 5 * 100ms, 600ms},
        {"in the middle of an interval", 100ms + 5 * 100ms + 50ms, 650ms},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TRoundSchedule schedule(100ms, kStart);
        ASSERT_TRUE(schedule.TakeDue(kStart));
        // The caller stalls: it looks again only at wakesAt, then every millisecond.
        const std::vector<TClock::duration> starts =
            RoundsTaken(schedule, c.wakesAt, c.wakesAt + 250ms);
        ASSERT_GE(starts.size(), 2U);
        EXPECT_EQ(starts[0], c.start);
        // The rest come an interval apart from there: no round made up for.
        for (std::size_t i = 1; i < starts.size(); ++i)
            EXPECT_EQ(starts[i] - starts[i - 1], 100ms) << i;
    }
}

TEST(RoundScheduleTest, APauseMovesTheScheduleByItsLength) {
    TRoundSchedule schedule(100ms, kStart);
    ASSERT_TRUE(schedule.TakeDue(kStart));
    schedule.Pause(kStart + 30ms);
    EXPECT_TRUE(schedule.Paused());
    EXPECT_EQ(schedule.Due(), TClock::time_point::max());
    // Nothing starts while paused, however long.
    EXPECT_TRUE(RoundsTaken(schedule, 30ms, 2s, 10ms).empty());
    schedule.Resume(kStart + 2s + 30ms);
    EXPECT_FALSE(schedule.Paused());
    // The round due 70 ms after the pause began comes 70 ms after it ended.
    EXPECT_EQ(schedule.Due(), kStart + 2s + 100ms);
    EXPECT_EQ(RoundsTaken(schedule, 2s + 30ms, 2s + 250ms),
              (std::vector<TClock::duration>{2s + 100ms, 2s + 200ms}));
}

TEST(RoundScheduleTest, AScheduleStartedPausedStartsItsFirstRoundOnResume) {
    TRoundSchedule schedule(1s, kStart);
    schedule.Pause(kStart);
    schedule.Resume(kStart + 5s);
    const auto start = schedule.TakeDue(kStart + 5s);
    ASSERT_TRUE(start);
    EXPECT_EQ(*start, kStart + 5s);
}

TEST(RoundScheduleTest, ANewIntervalCountsFromTheLastRound) {
    const struct {
        const char* name;
        TClock::duration interval;
        TClock::duration due; // after the round at 0, the interval set at 10 s
    } cases[] = {
        // A long interval shortened applies at once rather than after the old one.
        {"shorter", 1s, 1s},
        {"longer", 2000s, 2000s},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TRoundSchedule schedule(999s, kStart);
        ASSERT_TRUE(schedule.TakeDue(kStart));
        schedule.SetInterval(c.interval);
        EXPECT_EQ(schedule.Interval(), c.interval);
        EXPECT_EQ(schedule.Due(), kStart + c.due);
    }
    // The shortened one, seen 10 s after the round: one round at once, then a second apart.
    TRoundSchedule schedule(999s, kStart);
    ASSERT_TRUE(schedule.TakeDue(kStart));
    schedule.SetInterval(1s);
    EXPECT_EQ(RoundsTaken(schedule, 10s, 12s + 500ms, 100ms),
              (std::vector<TClock::duration>{10s, 11s, 12s}));
}

TEST(RoundScheduleTest, ResetStartsOverAndAZeroIntervalSendsNoFlood) {
    TRoundSchedule schedule(100ms, kStart);
    ASSERT_TRUE(schedule.TakeDue(kStart));
    schedule.Reset(kStart + 5s);
    EXPECT_EQ(schedule.Due(), kStart + 5s);
    EXPECT_FALSE(schedule.TakeDue(kStart + 4s));
    EXPECT_TRUE(schedule.TakeDue(kStart + 5s));

    // A zero interval still starts one round per look at most, never several at once.
    TRoundSchedule zero(0s, kStart);
    EXPECT_GT(zero.Interval(), TClock::duration::zero());
    ASSERT_TRUE(zero.TakeDue(kStart));
    EXPECT_FALSE(zero.TakeDue(kStart));
}

} // namespace
