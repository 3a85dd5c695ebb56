// SPDX-License-Identifier: MIT
// Reverse lookups with a deadline, against scripted lookups that answer, fail or hang.
#include "ReverseLookups.h"
#include "AbandonableLookup.h"
#include "DnsTools.h"
#include "Event.h"
#include "ScriptedTraceServices.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <set>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

const std::string kTryAgain = "~Non-Authoritative Host not found, or SERVERFAIL.";
const std::string kNotFound = "~Authoritative Answer Host not found.";
constexpr auto kHangBound = 20s;

// A scripted network whose lookups of some addresses hang until the test lets them go.
// Declared first in a test, so that it outlives everything that may wait on it.
struct HangingNames {
    std::set<std::string> hanging;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    bool releasedYet = false;
    // Last, so that it is destroyed first: it waits for the helpers while the rest still
    // exists.
    TScriptedTraceServices network;

    HangingNames() {
        network.duringLookup = [this](const std::string& address) {
            if (hanging.count(address) != 0)
                released.wait();
        };
    }
    void Release() {
        if (!releasedYet)
            release.set_value();
        releasedYet = true;
    }
    ~HangingNames() { Release(); }
};

TEST(ReverseLookupsTest, AnUnansweredLookupShortensTheNextDeadlinesUntilOneAnswers) {
    constexpr auto kFull = 400ms;
    constexpr auto kShort = 40ms;
    struct Step {
        const char* address;
        std::chrono::milliseconds deadline; // the one this lookup gets
        std::string text;
    };
    const Step steps[] = {
        {"10.0.0.1", kFull, "r1"},       // answers
        {"10.9.9.1", kFull, kTryAgain},  // hangs: past its deadline
        {"10.9.9.2", kShort, kTryAgain}, // hangs too
        {"10.0.0.4", kShort, kNotFound}, // an answer, if a negative one
        {"10.0.0.5", kFull, "r5"},       // full again
        {"10.0.0.6", kFull, kTryAgain},  // the server fails: no answer either
        {"10.0.0.7", kShort, "r7"},
    };
    HangingNames names;
    names.hanging = {"10.9.9.1", "10.9.9.2"};
    names.network.names = {
        {"10.0.0.1", "r1"}, {"10.0.0.5", "r5"}, {"10.0.0.6", kTryAgain}, {"10.0.0.7", "r7"}};
    TEvent stop;
    TReverseLookups lookups(names.network, stop, kFull, kShort);
    for (const Step& step : steps) {
        SCOPED_TRACE(step.address);
        EXPECT_EQ(lookups.NextDeadline(), step.deadline);
        const Clock::time_point start = Clock::now();
        EXPECT_EQ(lookups.IPToHost(step.address), step.text);
        EXPECT_LT(Clock::now() - start, kHangBound);
    }
}

TEST(ReverseLookupsTest, ALateAnswerRestoresTheFullDeadline) {
    constexpr auto kFull = 300ms;
    constexpr auto kShort = 30ms;
    HangingNames names;
    names.hanging = {"10.0.0.2"};
    names.network.names = {{"10.0.0.2", "slow.lab"}};
    TEvent stop;
    TReverseLookups lookups(names.network, stop, kFull, kShort);
    EXPECT_EQ(lookups.IPToHost("10.0.0.2"), kTryAgain);
    EXPECT_EQ(lookups.NextDeadline(), kShort);
    // The abandoned lookup answers after all: the server is slow, not dead.
    names.Release();
    ASSERT_TRUE(WaitForLookupHelpers(kHangBound));
    EXPECT_EQ(lookups.NextDeadline(), kFull);
}

TEST(ReverseLookupsTest, NothingCarriesOverToTheNextRun) {
    HangingNames names;
    names.hanging = {"10.0.0.2"};
    TEvent stop;
    {
        TReverseLookups firstRun(names.network, stop, 200ms, 20ms);
        EXPECT_EQ(firstRun.IPToHost("10.0.0.2"), kTryAgain);
        EXPECT_EQ(firstRun.NextDeadline(), 20ms);
    }
    TReverseLookups secondRun(names.network, stop, 200ms, 20ms);
    EXPECT_EQ(secondRun.NextDeadline(), 200ms);
}

TEST(ReverseLookupsTest, AStopEndsTheWaitForAHangingLookup) {
    HangingNames names;
    names.hanging = {"10.0.0.2"};
    TEvent stop;
    // A deadline of an hour: only the stop can end this wait.
    TReverseLookups lookups(names.network, stop, std::chrono::hours(1), std::chrono::hours(1));
    std::thread stopper([&] {
        std::this_thread::sleep_for(50ms);
        stop.Set();
    });
    const Clock::time_point start = Clock::now();
    lookups.IPToHost("10.0.0.2");
    EXPECT_LT(Clock::now() - start, kHangBound);
    stopper.join();
}

TEST(AbandonableLookupTest, HelpersAreBoundedAndAFullSetNeverHangsALookup) {
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    const auto hang = [released] {
        released.wait();
        return std::string("late");
    };
    std::vector<TLookupResult> abandoned;
    for (int i = 0; i < kMaxLookupHelpers + 3; ++i) {
        abandoned.push_back(RunAbandonableLookup(hang, 1ms, nullptr));
        EXPECT_EQ(abandoned.back().End, TLookupEnd::TimedOut);
        EXPECT_LE(RunningLookupHelpers(), kMaxLookupHelpers);
    }
    EXPECT_EQ(RunningLookupHelpers(), kMaxLookupHelpers);
    // With every helper busy: a lookup with a deadline gives up at it, one without a limit
    // runs on the caller's thread, one already stopped does not run at all.
    EXPECT_EQ(RunAbandonableLookup([] { return std::string("x"); }, 20ms, nullptr).End,
              TLookupEnd::TimedOut);
    const TLookupResult onCaller =
        RunAbandonableLookup([] { return std::string("inline"); }, -1ns, nullptr);
    EXPECT_EQ(onCaller.End, TLookupEnd::Answered);
    EXPECT_EQ(onCaller.Text, "inline");
    TEvent stop;
    stop.Set();
    bool ran = false;
    EXPECT_EQ(RunAbandonableLookup(
                  [&ran] {
                      ran = true;
                      return std::string();
                  },
                  -1ns, &stop)
                  .End,
              TLookupEnd::Stopped);
    EXPECT_FALSE(ran);

    release.set_value();
    ASSERT_TRUE(WaitForLookupHelpers(kHangBound));
    int finished = 0;
    for (const TLookupResult& result : abandoned) {
        std::string text;
        if (result.Task && LookupFinished(*result.Task, text)) {
            EXPECT_EQ(text, "late");
            ++finished;
        }
    }
    EXPECT_EQ(finished, kMaxLookupHelpers);
    // Free again: the next lookup gets a helper and its answer.
    const TLookupResult next = RunAbandonableLookup([] { return std::string("ok"); }, 10s, nullptr);
    EXPECT_EQ(next.End, TLookupEnd::Answered);
    EXPECT_EQ(next.Text, "ok");
}

} // namespace
