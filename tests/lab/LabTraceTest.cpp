// The trace worker, in this process, through lab networks: which hops it reports, with which
// addresses, texts and times, on both kinds of probe socket.

#include "LabTestSupport.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <ostream>

namespace {

using namespace std::chrono_literals;

constexpr const char* kTarget = "10.9.9.9";
constexpr const char* kTimedOut = "~IP REQ TIMED OUT";
constexpr const char* kHostUnreachable = "~IP DEST HOST UNREACHABLE";

// A hop as the window would show it, without its time.
struct TExpectedHop {
    int hop;
    std::string address;
    std::string hostName;
    bool operator==(const TExpectedHop&) const = default;
};

std::ostream& operator<<(std::ostream& out, const TExpectedHop& hop) {
    return out << hop.hop << " " << hop.address << " \"" << hop.hostName << "\"";
}

std::vector<TExpectedHop> HopsOf(const TLabTraceRecord& record) {
    std::vector<TExpectedHop> hops;
    for (const TLabHopRow& row : record.hops)
        hops.push_back({row.hop, row.address, row.hostName});
    return hops;
}

class LabTraceWorker : public ::testing::TestWithParam<TLabSocketKind> {
protected:
    TLabScenario Chain(int routers) const {
        return WithSocketKind(LabChain(routers), GetParam().kind);
    }
};

TEST_P(LabTraceWorker, GoesHopByHopAndEndsWhereTheTargetAnswers) {
    const struct {
        const char* what;
        int maxHops;
        std::vector<TExpectedHop> hops;
        long probesAtTarget;
    } cases[] = {
        {"the target answers at hop 4",
         30,
         {{1, "10.0.1.1", ""}, {2, "10.0.2.1", ""}, {3, "10.0.3.1", ""}, {4, kTarget, ""}},
         1},
        {"the hop limit comes first", 2, {{1, "10.0.1.1", ""}, {2, "10.0.2.1", ""}}, 0},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.what);
        TLabNetwork lab(Chain(3));
        const TLabTraceRecord record = LabTrace(lab, kTarget, test.maxHops, 300);
        ASSERT_TRUE(record.finished);
        EXPECT_FALSE(record.failed) << record.errorMessage;
        EXPECT_THAT(HopsOf(record), ::testing::ElementsAreArray(test.hops));
        // The run stops at the target's answer: no probe goes on beyond it.
        EXPECT_EQ(lab.IcmpCounter(lab.TargetNamespace(), "InEchos"), test.probesAtTarget);
    }
}

TEST_P(LabTraceWorker, RouterWithoutTimeExceededIsReportedAndTheRunGoesOn) {
    const struct {
        const char* what;
        TLabRouterMode mode;
        int maxHops;
        std::vector<TExpectedHop> hops;
    } cases[] = {
        // The status text stays the host text of later hops that bring none of their own.
        {"a silent router",
         TLabRouterMode::Silent,
         30,
         {{1, "10.0.1.1", ""},
          {2, "0.0.0.0", kTimedOut},
          {3, "10.0.3.1", kTimedOut},
          {4, kTarget, kTimedOut}}},
        {"a router without a route to the target",
         TLabRouterMode::Unreachable,
         4,
         {{1, "10.0.1.1", ""},
          {2, "10.0.2.1", kHostUnreachable},
          {3, "10.0.2.1", kHostUnreachable},
          {4, "10.0.2.1", kHostUnreachable}}},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.what);
        TLabScenario scenario = Chain(3);
        scenario.routers[1].mode = test.mode;
        TLabNetwork lab(scenario);
        const TLabTraceRecord record = LabTrace(lab, kTarget, test.maxHops, 200);
        ASSERT_TRUE(record.finished);
        EXPECT_FALSE(record.failed) << record.errorMessage;
        EXPECT_THAT(HopsOf(record), ::testing::ElementsAreArray(test.hops));
        for (const TLabHopRow& row : record.hops) {
            if (row.address == "0.0.0.0") {
                EXPECT_EQ(row.roundTrip, 0) << "hop " << row.hop;
            }
        }
    }
}

TEST_P(LabTraceWorker, LateAnswerIsNotTakenForTheNextHop) {
    // The answer to hop 2 comes 100 ms into hop 3's wait; hop 3's own answer 50 ms later.
    TLabScenario scenario = Chain(1);
    scenario.responder = TLabEchoResponder{};
    scenario.responder->delaysMs = {300, 150};
    TLabNetwork lab(scenario);
    const TLabTraceRecord record = LabTrace(lab, kTarget, 5, 200);
    ASSERT_TRUE(record.finished);
    const std::vector<TExpectedHop> expected{
        {1, "10.0.1.1", ""}, {2, "0.0.0.0", kTimedOut}, {3, kTarget, kTimedOut}};
    ASSERT_THAT(HopsOf(record), ::testing::ElementsAreArray(expected));
    EXPECT_GE(record.hops[2].roundTrip, 140) << "hop 3 took hop 2's answer";
    EXPECT_LT(record.hops[2].roundTrip, 200);
}

TEST_P(LabTraceWorker, RoundTripTimesMatchTheLinkDelays) {
    TLabScenario scenario = Chain(2);
    scenario.routers[0].linkDelay = 3ms;
    scenario.routers[1].linkDelay = 7ms;
    scenario.targetLinkDelay = 5ms;
    TLabNetwork lab(scenario);
    // A virtual machine stalls now and then for a few milliseconds, which only ever adds to
    // a round trip: the fastest of a few traces is the one that shows the measurement.
    constexpr int kTraces = 3;
    std::vector<int> fastest(3, INT_MAX);
    for (int trace = 0; trace < kTraces; ++trace) {
        const TLabTraceRecord record = LabTrace(lab, kTarget, 30, 1000);
        ASSERT_TRUE(record.finished);
        ASSERT_EQ(record.hops.size(), fastest.size());
        for (const TLabHopRow& row : record.hops)
            fastest[static_cast<std::size_t>(row.hop - 1)] =
                std::min(fastest[static_cast<std::size_t>(row.hop - 1)], row.roundTrip);
    }
    for (int hop = 1; hop <= static_cast<int>(fastest.size()); ++hop) {
        const auto expected =
            std::chrono::duration_cast<std::chrono::milliseconds>(lab.RoundTripTo(hop)).count();
        const int measured = fastest[static_cast<std::size_t>(hop - 1)];
        // No answer comes back faster than its links allow.
        EXPECT_GE(measured, expected) << "hop " << hop << " took less than its links";
        EXPECT_LE(measured, expected + 1)
            << "hop " << hop << ": " << measured << " ms, the links take " << expected << " ms";
    }
}

INSTANTIATE_TEST_SUITE_P(SocketKinds, LabTraceWorker, ::testing::ValuesIn(kLabSocketKinds),
                         SocketKindTestName);

} // namespace
