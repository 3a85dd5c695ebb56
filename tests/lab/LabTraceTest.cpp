// SPDX-License-Identifier: MIT
// The trace worker, in this process, through lab networks: which hops it reports, with which
// addresses, texts and times, on every kind of probe socket, in both families.

#include "LabTestSupport.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <ostream>

namespace {

using namespace std::chrono_literals;

constexpr const char* kTimedOut = "~IP REQ TIMED OUT";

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

class LabTraceWorker : public ::testing::TestWithParam<TLabPath> {
protected:
    const TLabFamily& Family() const { return std::get<1>(GetParam()); }
    TLabScenario Chain(int routers) const {
        return WithSocketKind(LabFamilyChain(Family(), routers), std::get<0>(GetParam()).kind);
    }
    std::string Router(int router) const {
        const std::string number = std::to_string(router);
        return Family().ipv6 ? "fd00:" + number + "::1" : "10.0." + number + ".1";
    }
    std::string Target() const { return Family().ipv6 ? "fd00:9::9" : "10.9.9.9"; }
    std::string NoAnswer() const { return NoAnswerAddress(Family()); }
    // A router without a route: host unreachable in IPv4; in IPv6 "no route", which reads
    // as net unreachable.
    std::string Unreachable() const {
        return Family().ipv6 ? "~IP DEST NET UNREACHABLE" : "~IP DEST HOST UNREACHABLE";
    }
    std::string EchosCounter() const { return Family().ipv6 ? "Icmp6InEchos" : "InEchos"; }
    TLabTraceRecord Trace(const TLabNetwork& lab, int maxHops, int timeoutMs) const {
        return LabTrace(lab, Target(), maxHops, timeoutMs, TraceFamily(Family()));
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
         {{1, Router(1), ""}, {2, Router(2), ""}, {3, Router(3), ""}, {4, Target(), ""}},
         1},
        {"the hop limit comes first", 2, {{1, Router(1), ""}, {2, Router(2), ""}}, 0},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.what);
        TLabNetwork lab(Chain(3));
        const TLabTraceRecord record = Trace(lab, test.maxHops, 300);
        ASSERT_TRUE(record.finished);
        EXPECT_FALSE(record.failed) << record.errorMessage;
        EXPECT_THAT(HopsOf(record), ::testing::ElementsAreArray(test.hops));
        // The run stops at the target's answer: no probe goes on beyond it.
        EXPECT_EQ(lab.IcmpCounter(lab.TargetNamespace(), EchosCounter()), test.probesAtTarget);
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
         {{1, Router(1), ""},
          {2, NoAnswer(), kTimedOut},
          {3, Router(3), kTimedOut},
          {4, Target(), kTimedOut}}},
        {"a router without a route to the target",
         TLabRouterMode::Unreachable,
         4,
         {{1, Router(1), ""},
          {2, Router(2), Unreachable()},
          {3, Router(2), Unreachable()},
          {4, Router(2), Unreachable()}}},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.what);
        TLabScenario scenario = Chain(3);
        scenario.routers[1].mode = test.mode;
        TLabNetwork lab(scenario);
        const TLabTraceRecord record = Trace(lab, test.maxHops, 200);
        ASSERT_TRUE(record.finished);
        EXPECT_FALSE(record.failed) << record.errorMessage;
        EXPECT_THAT(HopsOf(record), ::testing::ElementsAreArray(test.hops));
        for (const TLabHopRow& row : record.hops) {
            if (row.address == NoAnswer()) {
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
    const TLabTraceRecord record = Trace(lab, 5, 200);
    ASSERT_TRUE(record.finished);
    const std::vector<TExpectedHop> expected{
        {1, Router(1), ""}, {2, NoAnswer(), kTimedOut}, {3, Target(), kTimedOut}};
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
        const TLabTraceRecord record = Trace(lab, 30, 1000);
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

INSTANTIATE_TEST_SUITE_P(Paths, LabTraceWorker, LabPaths(), LabPathTestName);

} // namespace
