// SPDX-License-Identifier: MIT
// The continuous mode over a simulated network whose clock the test moves: rounds on their
// own schedule, each probe's outcome counted as it comes, the path's end found and kept, a
// stop that counts only what is known. Driven as the command line drives it.
#include "ContinuousTrace.h"

#include "SimulatedNetwork.h"

#include "ScriptedTraceServices.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;
using THop = TSimulatedNetwork::THop;
using TTime = TSimulatedNetwork::TTime;

// Drives TContinuousTrace over a simulated network and compares what it reports with what the
// network sent and delivered. ContinuousRun ties the parts together: a test sets hops and
// settings, the trace is opened, the clock is advanced to each round's start before that round is
// started, and Close or Finish ends the run before the results are read. Because the clock moves
// only when the test moves it, each send and answer falls at a time that can be worked out
// beforehand. Most expectations rest on such sums of gap, round trip and timeout.
const std::string kTarget = "192.0.2.9";
// Round 0 lies an hour past the clock's zero, which leaves room for moments before it, such as a
// stop 1 ms early.
const TTime kStart = TTime{} + 1h;
constexpr auto kInterval = 1s;
// A probe lost in round 0 is known to be lost only after 2500 ms, when rounds 1 and 2 have already
// started, so up to three rounds are open at once.
constexpr int kTimeoutMs = 2500; // longer than the interval: rounds overlap
// Within a round, TTL n is sent n - 1 gaps after the start: TTL 1 at once, TTL 3 after 1 ms.
constexpr auto kGap = 500us;

// The round trip in milliseconds equals the TTL, so a test can derive the expected time from the
// TTL alone: hop 3 takes 3000 microseconds. The status stays at the default of THop, which the
// round records show as IP_TTL_EXPIRED_TRANSIT.
THop Router(int ttl) {
    THop hop;
    hop.responder = "10.0.0." + std::to_string(ttl);
    hop.roundTripMs = ttl;
    return hop;
}
// The success status and ICMP type 0, an echo reply, are what set the target apart from a router
// at the same TTL.
THop Target(int ttl) {
    THop hop;
    hop.responder = kTarget;
    hop.roundTripMs = ttl;
    hop.status = IP_SUCCESS;
    hop.icmpType = 0;
    return hop;
}
// ICMP type 3 is destination unreachable, and its code gives the reason. The status is the same
// for each code, so the different kinds expected for codes 1 and 13 can only come from the code.
THop Unreachable(int ttl, std::uint8_t code) {
    THop hop = Router(ttl);
    hop.status = IP_DEST_HOST_UNREACHABLE;
    hop.icmpType = 3;
    hop.icmpCode = code;
    return hop;
}

// Routers at TTL 1 to targetHop - 1 and the target at targetHop (0: none), up to hops.
std::map<int, THop> Path(int hops, int targetHop) {
    // TTLs start at 1, so a targetHop of 0 matches none of them and the path holds routers only.
    std::map<int, THop> path;
    for (int ttl = 1; ttl <= hops; ++ttl)
        path[ttl] = ttl == targetHop ? Target(ttl) : Router(ttl);
    return path;
}

TTime RoundStart(int round) { return kStart + round * kInterval; }

// One continuous run on the simulated network.
struct ContinuousRun {
    TScriptedTraceServices services;
    TSimulatedNetwork network{kStart};
    TEvent stop;
    TContinuousSettings settings;
    // Built late, so that a test can change hops and settings first. It is declared after the
    // services, network, stop and settings it is built from, and is therefore destroyed before
    // them.
    std::optional<TContinuousTrace> trace;
    // Every counted outcome, as the trace told its observer.
    struct TSamples final : TContinuousObserver {
        std::vector<TProbeOutcome> samples;
        void ProbeCounted(const TProbeOutcome& outcome) override { samples.push_back(outcome); }
        void RoundEnded(const TRoundOutcome&) override {}
    } observed;
    TRunRecord soFar; // RunSoFar just before Close

    ContinuousRun() {
        // The settings point into this object, so a ContinuousRun must stay where it was
        // constructed; a copy would report to the original's observer.
        settings.observer = &observed;
        services.addresses[kTarget] = kTarget;
        settings.target = kTarget;
        settings.maxHops = 30;
        settings.timeoutMs = kTimeoutMs;
        settings.sendGap = kGap;
    }

    // Opens the trace and starts rounds every interval, as the command line does; then lets
    // every outcome come, or with stopAt, stops the run then (no round starts after it).
    // Closes the run.
    void Drive(int rounds, std::optional<TTime> stopAt = std::nullopt) {
        trace.emplace(services, network, settings, stop);
        // A failed ASSERT returns from Drive only, not from the test that called it, and it
        // compiles only because Drive returns void.
        ASSERT_TRUE(trace->Open());
        for (int round = 0; round < rounds; ++round) {
            // A round due exactly at the stop still starts; only later ones are left out.
            if (stopAt && RoundStart(round) > *stopAt)
                break;
            // The clock moves first, so that outcomes due by this moment come in before the new
            // round is sent.
            network.AdvanceTo(RoundStart(round));
            trace->StartRound(RoundStart(round));
        }
        if (stopAt) {
            // Outcomes due up to and including the stop are let in before the event is set. What
            // is still out after that is left for Close to withdraw.
            network.AdvanceTo(*stopAt);
            stop.Set();
        } else {
            // Ten timeouts are 25 seconds, far more than the last probe needs: even at 255 hops it
            // leaves 127 ms into its round. The stop event stays unset here, so the run ends by
            // its path and not as canceled.
            network.AdvanceTo(RoundStart(rounds) + 10 * std::chrono::milliseconds(kTimeoutMs));
        }
        soFar = trace->RunSoFar();
        trace->Close();
    }

    // The highest TTL sent after time.
    int HighestTtlSentAfter(TTime time) const {
        // Stays 0 when nothing was sent after the given time, and a probe sent at exactly that
        // time is left out.
        int highest = 0;
        for (const auto& sent : network.Sent())
            if (sent.at > time)
                highest = std::max(highest, sent.ttl);
        return highest;
    }
    // When the first outcome of ttl with status came.
    std::optional<TTime> FirstOutcome(int ttl, std::uint32_t status) const {
        for (const auto& delivered : network.Delivered())
            if (delivered.ttl == ttl && delivered.result.Status == status)
                return delivered.at;
        return std::nullopt;
    }
};

// Each case gives a path and what four rounds over it must show: how and where the run ends, how
// many hops are listed and what each of them loses. The run is checked from several sides, namely
// the final record, the record taken before Close, the hop statistics, the observer's samples and
// the network's own list of sends.
TEST(ContinuousTraceTest, HowEachPathIsMeasuredAndWhereItEnds) {
    const auto withSilentHop3 = [] {
        auto path = Path(5, 5);
        // A TTL without an entry in the network does not answer, so its probes come back as
        // timeouts and the hop loses 100 percent.
        path.erase(3);
        return path;
    }();
    const auto withLateHop2 = [] {
        auto path = Path(5, 5);
        // 2600 ms against a timeout of 2500 ms: the answer exists but has to count as a loss in
        // each round.
        path[2].roundTripMs = kTimeoutMs + 100; // answers after its timeout
        return path;
    }();
    const auto withLossyHop2 = [] {
        auto path = Path(5, 5);
        // The network counts rounds from 0, so 1 and 3 are two of the four rounds, which gives the
        // 50 percent expected below.
        path[2].lostInRounds = {1, 3};
        return path;
    }();
    const auto unreachableAt4 = [](std::uint8_t code) {
        auto path = Path(6, 6);
        // Hops 5 and 6 would still answer, and hop 6 is the target, so the path must end at hop 4
        // because of its unreachable answer and not for want of later hops.
        path[4] = Unreachable(4, code);
        return path;
    };
    struct Case {
        const char* name;
        std::map<int, THop> hops;
        int maxHops;
        TTraceEnd end;
        std::optional<int> endHop;
        std::optional<TUnreachable> unreachable;
        int shownHops;
        std::map<int, double> lossPercent; // by TTL; every other hop shown loses none
    };
    const Case cases[] = {
        {"clean path", Path(5, 5), 30, TTraceEnd::TargetReached, 5, std::nullopt, 5, {}},
        {"a silent hop",
         withSilentHop3,
         30,
         TTraceEnd::TargetReached,
         5,
         std::nullopt,
         5,
         {{3, 100.0}}},
        {"a hop whose answers come too late",
         withLateHop2,
         30,
         TTraceEnd::TargetReached,
         5,
         std::nullopt,
         5,
         {{2, 100.0}}},
        {"a hop lost in two rounds of four",
         withLossyHop2,
         30,
         TTraceEnd::TargetReached,
         5,
         std::nullopt,
         5,
         {{2, 50.0}}},
        {"unreachable, host",
         unreachableAt4(1),
         30,
         TTraceEnd::Unreachable,
         4,
         TUnreachable{TUnreachableKind::Host, 1},
         4,
         {}},
        {"unreachable, prohibited",
         unreachableAt4(13),
         30,
         TTraceEnd::Unreachable,
         4,
         TUnreachable{TUnreachableKind::Prohibited, 13},
         4,
         {}},
        {"hop limit without the target",
         Path(10, 0),
         6,
         TTraceEnd::HopLimitReached,
         std::nullopt,
         std::nullopt,
         6,
         {}},
    };
    constexpr int kRounds = 4;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ContinuousRun run;
        run.network.hops = c.hops;
        run.settings.maxHops = c.maxHops;
        run.Drive(kRounds);
        const TRunRecord record = run.trace->Run();
        EXPECT_EQ(record.end, c.end) << TraceEndName(record.end);
        EXPECT_EQ(record.endHop, c.endHop);
        EXPECT_EQ(run.soFar.end, c.end) << "the outcome so far, by the same rule";
        EXPECT_EQ(run.soFar.endHop, c.endHop);
        EXPECT_EQ(record.unreachable, c.unreachable);
        EXPECT_EQ(run.trace->PathEndHop(), c.endHop);
        EXPECT_EQ(record.address, kTarget);
        EXPECT_EQ(run.trace->Rounds(), kRounds);
        // The target is an IPv4 address, so one opening for that family is expected and none for
        // IPv6.
        EXPECT_EQ(run.network.OpenedFamilies(), std::vector<int>{AF_INET});
        if (c.end != TTraceEnd::TargetReached) {
            // The count in the text is that of the hops shown, not the hop limit: unreachable at
            // hop 4 gives 4 hops although 30 were allowed.
            EXPECT_EQ(CompletionText(record.end, c.shownHops),
                      " Target Not Reached (" + std::to_string(c.shownHops) + " Hops)");
        }

        const std::vector<TContinuousHopState> hops = run.trace->Hops();
        // Hops past the end must not be listed, even though the first round has time to probe
        // them. Hop 5 is probed after 2 ms and answers 5 ms later, while TTL 14 is already due at
        // 6.5 ms.
        ASSERT_EQ(hops.size(), static_cast<std::size_t>(c.shownHops));
        for (int ttl = 1; ttl <= c.shownHops; ++ttl) {
            SCOPED_TRACE("hop " + std::to_string(ttl));
            const THopStatistics& statistics = hops[static_cast<std::size_t>(ttl - 1)].statistics;
            EXPECT_EQ(statistics.Sent(), kRounds) << "one probe per round";
            const auto loss = c.lossPercent.find(ttl);
            EXPECT_DOUBLE_EQ(statistics.LossPercent(),
                             loss == c.lossPercent.end() ? 0.0 : loss->second);
            // A hop that lost each probe has no best time to compare. For the others it is the TTL
            // in milliseconds, in microseconds here.
            if (statistics.Received() > 0) {
                EXPECT_EQ(statistics.BestUs(), static_cast<std::uint32_t>(ttl) * 1000u);
            }
            // The samples reported are the outcomes counted, one by one.
            THopStatistics fromSamples;
            // Replaying the samples into fresh statistics has to give the same figures. A sample
            // left out or reported twice would change the number sent, and a wrong time would
            // change the average or the worst.
            for (const TProbeOutcome& sample : run.observed.samples) {
                if (sample.ttl != ttl)
                    continue;
                // Sent at its round's start and its TTL's gaps after.
                EXPECT_EQ((sample.sentAt - kStart - (ttl - 1) * kGap) % kInterval,
                          TTime::duration::zero());
                if (sample.answered)
                    fromSamples.AddAnswer(sample.responder, sample.roundTripUs);
                else
                    fromSamples.AddLoss();
            }
            EXPECT_EQ(fromSamples.Sent(), statistics.Sent());
            EXPECT_EQ(fromSamples.Received(), statistics.Received());
            EXPECT_EQ(fromSamples.AverageUs(), statistics.AverageUs());
            EXPECT_EQ(fromSamples.WorstUs(), statistics.WorstUs());
        }
        if (c.endHop) {
            // Nothing beyond the end once it answered: not in that round, nor in any later.
            const std::optional<TTime> ended =
                run.FirstOutcome(*c.endHop, c.hops.at(*c.endHop).status);
            // The end's first answer is looked up by its own status, because hop and time together
            // decide from when on no higher TTL may be sent.
            ASSERT_TRUE(ended);
            EXPECT_LE(run.HighestTtlSentAfter(*ended), *c.endHop);
            const TContinuousHopState& end = hops[static_cast<std::size_t>(*c.endHop - 1)];
            EXPECT_EQ(end.verdict, c.end == TTraceEnd::TargetReached ? THopVerdict::Reached
                                                                     : THopVerdict::Unreachable);
            EXPECT_EQ(end.unreachable, c.unreachable);
        }
        EXPECT_EQ(run.network.Outstanding(), 0) << "probes left behind by Close";
    }
}

// Hop 3 is probed 1 ms into a round and given up at 2501 ms, long after the next round's start at
// 1000 ms. A trace that waited for a round to complete would send TTL 1 late, so the exact send
// time of TTL 1 is what shows that rounds keep their schedule.
TEST(ContinuousTraceTest, ASilentHopNeverHoldsBackTheNextRound) {
    ContinuousRun run;
    run.network.hops = Path(5, 5);
    run.network.hops.erase(3);
    constexpr int kRounds = 5;
    run.Drive(kRounds);
    const auto silentLossOf = [&run](int round) -> std::optional<TTime> {
        for (const auto& delivered : run.network.Delivered())
            if (delivered.round == round && delivered.ttl == 3)
                return delivered.at;
        return std::nullopt;
    };
    for (int round = 0; round < kRounds; ++round) {
        SCOPED_TRACE(round);
        int ttl1Sends = 0;
        for (const auto& sent : run.network.Sent())
            if (sent.round == round && sent.ttl == 1) {
                ++ttl1Sends;
                EXPECT_EQ(sent.at, RoundStart(round)) << "the round was held back";
            }
        // Checked apart from the send time, because a round that sent nothing at TTL 1 would
        // otherwise pass unnoticed.
        EXPECT_EQ(ttl1Sends, 1);
        // The silent hop's probe of this round is still out when the next round starts.
        const std::optional<TTime> lost = silentLossOf(round);
        ASSERT_TRUE(lost);
        EXPECT_EQ(*lost, RoundStart(round) + 2 * kGap + std::chrono::milliseconds(kTimeoutMs));
        EXPECT_GT(*lost, RoundStart(round + 1));
    }
    // The last outcome is the silent hop's loss in the last round.
    ASSERT_FALSE(run.network.Delivered().empty());
    // The target's last answer arrives 7 ms into the round, after 2 ms of gaps and 5 ms of round
    // trip, so the loss at 2501 ms has to be the final delivery.
    const auto& last = run.network.Delivered().back();
    EXPECT_EQ(last.ttl, 3);
    EXPECT_EQ(last.result.Status, IP_REQ_TIMED_OUT);
    EXPECT_EQ(last.at, RoundStart(kRounds - 1) + 2 * kGap + std::chrono::milliseconds(kTimeoutMs));
    EXPECT_EQ(run.trace->Rounds(), kRounds);
    EXPECT_DOUBLE_EQ(run.trace->Hops()[2].statistics.LossPercent(), 100.0);
    // Losses at a hop before the end do not change how the run ends.
    EXPECT_EQ(run.trace->Run().end, TTraceEnd::TargetReached);
}

// A round counts as soon as one of its outcomes has come. With the stop 3 ms into round 2, hop 1
// answered at 1 ms and hop 2 at 2.5 ms, but hop 3 is due only at 4 ms; round 2 counts all the
// same, which makes three. With the stop 1 ms into round 0, the first answer falls on the same
// instant and still counts.
TEST(ContinuousTraceTest, AStopCountsOnlyTheOutcomesThatCame) {
    const struct {
        const char* name;
        TTime stopAt;
        int rounds; // that have an outcome by then
    } cases[] = {
        {"between rounds, a silent hop's probes out", RoundStart(3) - 1ms, 3},
        {"amid a round, its first hops answered", RoundStart(2) + 3ms, 3},
        {"as the first answer came", RoundStart(0) + 1ms, 1},
        {"before the first round", RoundStart(0) - 1ms, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ContinuousRun run;
        run.network.hops = Path(6, 6);
        run.network.hops.erase(4);              // silent: its probes are out when the stop comes
        // This loss is known only at 2500.5 ms. The stop at 2999 ms comes after it, so it counts
        // there; the stop at 2003 ms comes before it, so the probe is withdrawn without counting
        // as a loss.
        run.network.hops[2].lostInRounds = {0}; // a loss among the counted rounds
        // Eight rounds is only an upper bound; Drive starts none that would begin after the stop.
        run.Drive(8, c.stopAt);
        EXPECT_EQ(run.trace->Run().end, TTraceEnd::Canceled);
        EXPECT_EQ(run.network.Outstanding(), 0) << "Close withdrew every probe still out";
        const int rounds = run.trace->Rounds();
        EXPECT_EQ(rounds, c.rounds);
        const std::vector<TContinuousHopState> hops = run.trace->Hops();
        for (std::size_t i = 0; i < hops.size(); ++i) {
            const int ttl = static_cast<int>(i) + 1;
            SCOPED_TRACE("hop " + std::to_string(ttl));
            const THopStatistics& statistics = hops[i].statistics;
            int answers = 0;
            int losses = 0;
            // The network's deliveries serve as the measure: a withdrawn probe that was counted as
            // lost would make Sent larger than this sum.
            for (const auto& delivered : run.network.Delivered())
                if (delivered.ttl == ttl)
                    ++(delivered.result.Answered ? answers : losses);
            // Every outcome that came counts, and nothing else does.
            EXPECT_EQ(statistics.Received(), answers);
            EXPECT_EQ(statistics.Sent(), answers + losses);
            // A hop may have fewer outcomes than there are counted rounds, because its latest
            // probes can still be out at the stop.
            EXPECT_LE(statistics.Sent(), rounds);
        }
        // With the stop before round 0 nothing is sent, so no hop needs to be listed in that case.
        if (rounds > 0) {
            // Hop 1 answers within a millisecond: it was answered in every counted round.
            ASSERT_FALSE(hops.empty());
            EXPECT_EQ(hops[0].statistics.Sent(), rounds);
            EXPECT_EQ(hops[0].statistics.Received(), rounds);
        }
    }
}

// The end of a path is kept only as long as its hop goes on answering as the end. Hop 3 stops
// doing so in round 2, and the test follows the highest TTL of each round to see the probing open
// up and then settle on the new end.
TEST(ContinuousTraceTest, APathThatGrowsIsProbedBeyondItsOldEnd) {
    ContinuousRun run;
    run.network.hops = Path(3, 0);
    run.network.hops[3] = Unreachable(3, 13); // the path ends at hop 3 ...
    // The key holds the round from which the change applies, then the TTL.
    run.network.changes[{2, 3}] = Router(3);  // ... until, from round 2, hop 3 passes it on
    run.network.changes[{2, 4}] = Target(4);  // silent before
    constexpr int kRounds = 5;
    run.Drive(kRounds);

    const auto highestTtlOfRound = [&run](int round) {
        int highest = 0;
        for (const auto& sent : run.network.Sent())
            if (sent.round == round)
                highest = std::max(highest, sent.ttl);
        return highest;
    };
    EXPECT_EQ(highestTtlOfRound(1), 3) << "the path ended at hop 3";
    // Round 2 was sent before hop 3 passed its probe on; the round after probes beyond it.
    EXPECT_EQ(highestTtlOfRound(2), 3);
    // Only a lower bound can be asked of round 3. TTL 4 is probed at 1.5 ms and the target answers
    // 4 ms later, so higher TTLs have time to go out before the new end is known.
    EXPECT_GT(highestTtlOfRound(3), 3);
    EXPECT_EQ(highestTtlOfRound(4), 4) << "the target's answer is the new end";

    const TRunRecord record = run.trace->Run();
    EXPECT_EQ(record.end, TTraceEnd::TargetReached);
    EXPECT_EQ(record.endHop, 4);
    EXPECT_EQ(record.unreachable, std::nullopt);
    const std::vector<TContinuousHopState> hops = run.trace->Hops();
    ASSERT_EQ(hops.size(), 4u);
    // The verdict follows the hop's latest behavior: the unreachable answers of rounds 0 and 1 no
    // longer mark it as the end.
    EXPECT_EQ(hops[2].verdict, THopVerdict::PassedOn);
    EXPECT_EQ(hops[2].statistics.Sent(), kRounds);
    EXPECT_EQ(hops[3].verdict, THopVerdict::Reached);
    // In round 0, TTL 4 is due at 1.5 ms, before hop 3 first answers at 4 ms. A probe beyond the
    // end of that time must not add to the count of hop 4.
    EXPECT_EQ(hops[3].statistics.Sent(), 2) << "rounds 3 and 4";
}

} // namespace

namespace {

// After a stop, Finish gives the outcome the path has reached so far, while Close gives Canceled
// even for a path whose target answered. The rounds are driven by hand because Drive ends with
// Close in each case.
TEST(ContinuousTraceTest, AStopIsANormalEndWhenTheRunHasNoCount) {
    const struct {
        const char* name;
        int targetHop; // 0: the target never answers
        bool finish;   // Finish (a run without a count) rather than Close
        TTraceEnd end;
    } cases[] = {
        {"reached, finished", 4, true, TTraceEnd::TargetReached},
        {"not reached, finished", 0, true, TTraceEnd::HopLimitReached},
        {"reached, closed", 4, false, TTraceEnd::Canceled},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ContinuousRun run;
        run.settings.maxHops = 6;
        run.network.hops = Path(6, c.targetHop);
        run.trace.emplace(run.services, run.network, run.settings, run.stop);
        ASSERT_TRUE(run.trace->Open());
        for (int round = 0; round < 3; ++round) {
            run.network.AdvanceTo(RoundStart(round));
            run.trace->StartRound(RoundStart(round));
        }
        // Hop 6 is probed 2.5 ms into the round and answers 6 ms later, so 10 ms covers the
        // longest path used here.
        run.network.AdvanceTo(RoundStart(2) + 10ms); // the last round's answers are in
        run.stop.Set();
        if (c.finish)
            run.trace->Finish();
        else
            run.trace->Close();
        EXPECT_EQ(run.trace->Run().end, c.end);
        EXPECT_EQ(run.network.Outstanding(), 0);
    }
}

// Values out of range are moved to the nearest bound instead of making Open fail: 0 and -1 hops
// become 1, 256 becomes 255, and a first hop of 9 with a limit of 5 becomes 5. The bounds are read
// back from Settings and then confirmed by the hops listed and the probes sent.
TEST(ContinuousTraceTest, SettingsOutOfRangeAreBroughtWithinTheTracesBounds) {
    const struct {
        const char* name;
        int maxHops;
        int firstHop;
        int timeoutMs;
        std::chrono::microseconds sendGap;
        int boundedMaxHops;
        int boundedFirstHop;
        int boundedTimeoutMs;
    } cases[] = {
        {"no hops", 0, 1, kTimeoutMs, kGap, 1, 1, kTimeoutMs},
        {"negative hops", -1, 1, kTimeoutMs, kGap, 1, 1, kTimeoutMs},
        {"beyond the last hop", 256, 1, kTimeoutMs, kGap, 255, 1, kTimeoutMs},
        {"first hop beyond the last", 5, 9, kTimeoutMs, kGap, 5, 5, kTimeoutMs},
        {"first hop 0", 5, 0, kTimeoutMs, kGap, 5, 1, kTimeoutMs},
        {"zero timeout", 5, 1, 0, kGap, 5, 1, kMinTimeoutMs},
        {"timeout too long", 5, 1, 1'000'000, kGap, 5, 1, kMaxTimeoutMs},
        {"negative send gap", 5, 1, kTimeoutMs, -kGap, 5, 1, kTimeoutMs},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ContinuousRun run;
        // The path is longer than the highest limit of 255, so a probe past that limit would find
        // a hop that answers.
        run.network.hops = Path(300, 0); // no target: every TTL up to the limit is probed
        // Answers after 50 ms: within any bounded timeout, lost to one of zero.
        for (auto& [ttl, hop] : run.network.hops)
            hop.roundTripMs = 50;
        run.settings.maxHops = c.maxHops;
        run.settings.firstHop = c.firstHop;
        run.settings.timeoutMs = c.timeoutMs;
        run.settings.sendGap = c.sendGap;
        run.Drive(2);
        const TContinuousSettings& kept = run.trace->Settings();
        EXPECT_EQ(kept.maxHops, c.boundedMaxHops);
        EXPECT_EQ(kept.firstHop, c.boundedFirstHop);
        EXPECT_EQ(kept.timeoutMs, c.boundedTimeoutMs);
        // Only the sign is checked: a gap of -500 microseconds must not be kept, but the table
        // names no value to replace it.
        EXPECT_GE(kept.sendGap, std::chrono::microseconds::zero());

        const std::vector<TContinuousHopState> hops = run.trace->Hops();
        // Both bounds are included in the list, so first hop 5 with limit 5 leaves a single entry.
        ASSERT_EQ(hops.size(), static_cast<std::size_t>(c.boundedMaxHops - c.boundedFirstHop + 1));
        EXPECT_EQ(hops.front().hop, c.boundedFirstHop);
        EXPECT_EQ(hops.back().hop, c.boundedMaxHops);
        for (const TContinuousHopState& hop : hops) {
            EXPECT_EQ(hop.statistics.Sent(), 2) << hop.hop;
            EXPECT_EQ(hop.statistics.Received(), 2) << hop.hop;
        }
        // The list of hops could be right while probes went out beyond it, so the sends are
        // checked on their own.
        for (const auto& sent : run.network.Sent()) {
            EXPECT_GE(sent.ttl, c.boundedFirstHop);
            EXPECT_LE(sent.ttl, c.boundedMaxHops);
        }
        EXPECT_EQ(run.trace->Run().end, TTraceEnd::HopLimitReached);
    }
}

// Three of the six rounds start after the reset, and only those may count, including for a hop
// whose older probes are still out at that moment.
TEST(ContinuousTraceTest, ResetCountsOnlyTheRoundsStartedAfterIt) {
    ContinuousRun run;
    run.network.hops = Path(5, 5);
    run.network.hops.erase(3); // silent: its probes of before the reset come in as losses after
    run.trace.emplace(run.services, run.network, run.settings, run.stop);
    ASSERT_TRUE(run.trace->Open());
    for (int round = 0; round < 6; ++round) {
        run.network.AdvanceTo(RoundStart(round));
        // The reset falls between the clock's move and the start of round 3, so round 3 itself
        // counts. The silent hop's probe of round 1 left at 1001 ms and is given up at 3501 ms,
        // after the reset at 3000 ms; its loss belongs to the old statistics and must be dropped.
        if (round == 3)
            run.trace->ResetStatistics();
        run.trace->StartRound(RoundStart(round));
    }
    run.network.AdvanceTo(RoundStart(6) + 10 * std::chrono::milliseconds(kTimeoutMs));
    run.trace->Close();
    EXPECT_EQ(run.trace->Rounds(), 3);
    const std::vector<TContinuousHopState> hops = run.trace->Hops();
    ASSERT_EQ(hops.size(), 5U);
    for (std::size_t i = 0; i < hops.size(); ++i) {
        SCOPED_TRACE("hop " + std::to_string(i + 1));
        EXPECT_EQ(hops[i].statistics.Sent(), 3);
        // Index 2 is hop 3, the silent one: its three new probes are counted as sent but not as
        // received.
        EXPECT_EQ(hops[i].statistics.Received(), i == 2 ? 0 : 3);
    }
    EXPECT_EQ(run.trace->PathEndHop(), 5) << "the path's end stays known";
}

// A round can be taken only once each of its probes has an outcome, and rounds are handed out in
// the order they started. The records are gathered during the run and once more after Close, then
// compared probe by probe.
TEST(ContinuousTraceTest, FinishedRoundsComeInOrderWithWhatEachProbeSaw) {
    ContinuousRun run;
    run.settings.recordRounds = true;
    run.network.hops = Path(4, 4);
    run.network.hops.erase(2);              // silent: each round waits for its timeout
    run.network.hops[3].lostInRounds = {1}; // one loss
    run.trace.emplace(run.services, run.network, run.settings, run.stop);
    ASSERT_TRUE(run.trace->Open());
    std::vector<TRoundRecord> rounds;
    // Hop 2's probe of round 0 is given up at 2500.5 ms, but the last pass of this loop stands at
    // 2000 ms. No round is complete by then, so the three records come from the call after Close.
    for (int round = 0; round < 3; ++round) {
        run.network.AdvanceTo(RoundStart(round));
        run.trace->StartRound(RoundStart(round));
        // Later rounds answered at once wait for the earlier ones' timeouts.
        for (const TRoundRecord& finished : run.trace->TakeFinishedRounds())
            rounds.push_back(finished);
    }
    run.network.AdvanceTo(RoundStart(3) + 10 * std::chrono::milliseconds(kTimeoutMs));
    run.trace->Close();
    for (const TRoundRecord& finished : run.trace->TakeFinishedRounds())
        rounds.push_back(finished);
    EXPECT_TRUE(run.trace->TakeFinishedRounds().empty()) << "each round is taken once";
    ASSERT_EQ(rounds.size(), 3U);
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        const TRoundRecord& record = rounds[static_cast<std::size_t>(round)];
        // Records number the rounds from 1, while the network and this loop count from 0.
        EXPECT_EQ(record.round, round + 1);
        // Probes beyond the target do not belong in the record, although TTL 5 is due at 2 ms in
        // round 0 and the target answers only at 5.5 ms.
        ASSERT_EQ(record.probes.size(), 4U);
        for (int ttl = 1; ttl <= 4; ++ttl) {
            const TRoundProbe& probe = record.probes[static_cast<std::size_t>(ttl - 1)];
            EXPECT_EQ(probe.ttl, ttl);
            // Hop 2 loses its probe in each round, hop 3 only in the network's round 1, which is
            // the second record.
            const bool lost = ttl == 2 || (ttl == 3 && round == 1);
            EXPECT_EQ(probe.responder.has_value(), !lost);
            EXPECT_EQ(probe.status,
                      lost ? IP_REQ_TIMED_OUT : (ttl == 4 ? IP_SUCCESS : IP_TTL_EXPIRED_TRANSIT));
            if (!lost) {
                EXPECT_EQ(*probe.responder, ttl == 4 ? kTarget : Router(ttl).responder);
                EXPECT_EQ(probe.roundTripUs, static_cast<std::uint32_t>(ttl) * 1000U);
            }
        }
    }
}

} // namespace
