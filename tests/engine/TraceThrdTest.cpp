// SPDX-License-Identifier: MIT
#include "TraceThrd.h"
#include "AbandonableLookup.h"
#include "HandOverLoop.h"
#include "ScriptedTraceServices.h"
#include "TraceTexts.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <map>
#include <optional>
#include <stdexcept>
#include <thread>

namespace {

using ::testing::ElementsAre;
using Answer = TScriptedTraceServices::Answer;

// The tests run a real TTraceRTThread against a scripted network and compare what it leaves
// behind: the calls made to the network, the notifications in order, and the records of hops and
// run. Each test fills in the script and the hooks of a TraceRun first, since Start returns only
// when the run is over, and checks the results afterwards. Stops and exceptions come from hooks
// that fire at a chosen hop, probe or lookup. This address lies in a block reserved for
// documentation, and TraceRun makes it resolve to itself.
const std::string kTarget = "192.0.2.9";

// One run of the worker against a scripted network, its notifications logged in the order
// the window would see them. Handlers may stop the worker through `worker`.
struct TraceRun {
    // Answers, names and hooks have to be set before Start, which carries out the whole run.
    TScriptedTraceServices network;
    std::vector<std::string> notifications;
    // Set by Start before the run begins, so hooks that fire during the run can call Terminate
    // through it.
    TTraceRTThread* worker = nullptr;
    // Set by OnTerminate, the last notification; Start waits for it.
    bool finished = false;
    // This hook and onHop may stay empty. The handlers test them before the call, because calling
    // an empty std::function throws.
    std::function<void(int hop)> onResolving;
    std::function<void(int hop)> onHop;
    // When false, OnResolving, OnHop and OnError stay unset. The record handlers and OnTerminate
    // are bound regardless, so Start can still see the end.
    bool bindNotifications = true;
    std::vector<THopRecord> hopRecords;
    // Empty until OnRunEnd, so a test can tell a missing record from one with default values.
    std::optional<TRunRecord> runRecord;

    // Without this entry the numeric target would count as unknown too; the test of early errors
    // clears it for that reason.
    TraceRun() { network.addresses[kTarget] = kTarget; }

    TTargetFamily family = TTargetFamily::AsTyped;
    bool stopAtUnreachable = false; // hopwarden-trace's rule; the window's run goes on

    // Builds the worker, binds its handlers, lets it run and blocks until OnTerminate. The fields
    // family and stopAtUnreachable are read here, so setting them later has no effect.
    void Start(const std::string& target, int maxHops, bool resolve, int timeout = 300,
               bool stopBeforeStart = false) {
        worker = new TTraceRTThread(target, maxHops, timeout, resolve, network, family);
        worker->StopAtUnreachable = stopAtUnreachable;
        if (bindNotifications) {
            worker->OnResolving = [this](int hop, const std::string& address) {
                notifications.push_back("resolving " + std::to_string(hop) + " " + address);
                if (onResolving)
                    onResolving(hop);
            };
            worker->OnHop = [this](int hop, int roundTrip, const std::string& address,
                                   const std::string& host) {
                notifications.push_back("hop " + std::to_string(hop) + " " + address + " [" + host +
                                        "] " + std::to_string(roundTrip));
                // The hook runs after the line is logged, so a hop whose hook stops the run or
                // throws still counts as reported.
                if (onHop)
                    onHop(hop);
            };
            worker->OnError = [this](const std::string& message, int code) {
                notifications.push_back("error " + message + " " + std::to_string(code));
            };
        }
        // Bound outside the condition above: records arrive even when the window's notifications
        // are unbound.
        worker->OnHopRecord = [this](const THopRecord& hop) { hopRecords.push_back(hop); };
        worker->OnRunEnd = [this](const TRunRecord& run) {
            // finished is still false here as long as OnRunEnd comes before OnTerminate, so this
            // checks the order of the two.
            EXPECT_FALSE(finished) << "the run's record comes before OnTerminate";
            runRecord = run;
        };
        worker->OnTerminate = [this](TThread*) {
            notifications.push_back("terminate");
            finished = true;
        };
        // The stop is in place before the body gets to run, which makes this case independent of
        // timing.
        if (stopBeforeStart)
            worker->Terminate();
        // Resume comes after all handlers are bound, so no notification can slip by.
        worker->Resume();
        // Hand-overs are run here until finished is set. A fatal failure leaves only Start, not
        // the calling test, which is why some tests check runRecord again before they use it.
        ASSERT_TRUE(RunHandOversUntil([this] { return finished; })) << "the run never ended";
    }

    // The TTLs of the IPv4 probes in the order they were sent, as text. Calls named Icmp6SendEcho2
    // do not match the prefix and are left out.
    std::vector<std::string> ProbeTtls() const {
        std::vector<std::string> ttls;
        for (const std::string& call : network.Calls())
            if (call.rfind("IcmpSendEcho", 0) == 0) {
                // Skips the four characters of "ttl=" and cuts at the next blank: "IcmpSendEcho
                // ttl=12 to=..." yields "12".
                const std::size_t start = call.find("ttl=") + 4;
                ttls.push_back(call.substr(start, call.find(' ', start) - start));
            }
        return ttls;
    }
    int Count(const std::string& prefix) const { return CountPrefixed(notifications, prefix); }
    int CountCalls(const std::string& prefix) const {
        return CountPrefixed(network.Calls(), prefix);
    }
    // Counts the lines that start with the prefix. A reverse search from position 0 can match only
    // at the very start, so a prefix found later in a line does not count.
    static int CountPrefixed(const std::vector<std::string>& lines, const std::string& prefix) {
        int count = 0;
        for (const std::string& line : lines)
            count += line.rfind(prefix, 0) == 0;
        return count;
    }
};

// The numbers from..to, both ends included, as strings so that they compare directly with
// ProbeTtls: 1 to 3 gives "1", "2", "3".
std::vector<std::string> Numbers(int from, int to) {
    std::vector<std::string> numbers;
    for (int n = from; n <= to; ++n)
        numbers.push_back(std::to_string(n));
    return numbers;
}

// Every way a run can end, as its record says; the front ends take their outcome from it.
TEST(TraceRecordTest, EveryWayARunEnds) {
    // A path whose target never answers, with TTLs 3 to 8 all refused by the same router. The run
    // with a limit of 8 still probes all of them and reports 8 hops, while its end is Unreachable.
    const auto unreachableFrom3 = [] {
        auto path = RouterPath(8, 0, kTarget);
        for (int ttl = 3; ttl <= 8; ++ttl)
            path[ttl] = {"10.0.0.2", IP_DEST_HOST_UNREACHABLE, 2};
        return path;
    }();
    struct Case {
        const char* name;
        std::string target;
        std::map<int, Answer> answers;
        int maxHops;
        int openErrno = 0;
        bool stopBeforeStart = false;
        // Hops count from 1, so 0 matches none and the run is not stopped.
        int stopAtHop = 0; // a handler stops the run as this hop arrives
        TTraceEnd end;
        int hops;
        std::int32_t errorCode = 0;
        // False where the run ended before the target had an address: an unknown name, or a stop
        // before the start. A probe channel that fails to open comes later, so that row keeps the
        // address.
        bool traced = true; // the record names the traced address
    };
    const Case cases[] = {
        {"target answers", kTarget, RouterPath(8, 3, kTarget), 30, 0, false, 0,
         TTraceEnd::TargetReached, 3},
        {"target answers at the limit", kTarget, RouterPath(8, 3, kTarget), 3, 0, false, 0,
         TTraceEnd::TargetReached, 3},
        {"hop limit before the target", kTarget, RouterPath(8, 8, kTarget), 3, 0, false, 0,
         TTraceEnd::HopLimitReached, 3},
        {"every later hop silent", kTarget, RouterPath(2, 0, kTarget), 6, 0, false, 0,
         TTraceEnd::HopLimitReached, 6},
        // The window's run goes on past an unreachable, but the path ended there.
        {"every later hop unreachable", kTarget, unreachableFrom3, 8, 0, false, 0,
         TTraceEnd::Unreachable, 8},
        {"limit out of range: hop 255", kTarget, RouterPath(2, 0, kTarget), 0, 0, false, 0,
         TTraceEnd::HopLimitReached, 255},
        {"target not resolvable",
         "nowhere.lab",
         {},
         30,
         0,
         false,
         0,
         TTraceEnd::Error,
         0,
         kUnresolvedTargetCode,
         false},
        {"no probe channel", kTarget, {}, 30, EPERM, false, 0, TTraceEnd::Error, 0, EPERM},
        {"stopped before it started", kTarget, RouterPath(8, 3, kTarget), 30, 0, true, 0,
         TTraceEnd::Canceled, 0, 0, false},
        {"stopped on the way", kTarget, RouterPath(8, 5, kTarget), 30, 0, false, 2,
         TTraceEnd::Canceled, 2},
        {"stopped as the target's answer came", kTarget, RouterPath(8, 3, kTarget), 30, 0, false, 3,
         TTraceEnd::Canceled, 3},
        {"stopped as the last hop came", kTarget, RouterPath(8, 0, kTarget), 4, 0, false, 4,
         TTraceEnd::Canceled, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TraceRun run;
        run.network.answers = c.answers;
        run.network.openErrno = c.openErrno;
        // The stop comes from inside the hand-over of a hop, so that hop is already part of the
        // record: stopping at 2 leaves 2 hops. A stop also outranks the answer it coincides with:
        // stopping at hop 3, where the target answers, ends as Canceled and not as TargetReached.
        run.onHop = [&run, &c](int hop) {
            if (hop == c.stopAtHop)
                run.worker->Terminate();
        };
        run.Start(c.target, c.maxHops, false, 300, c.stopBeforeStart);
        // Guards the dereference on the next line.
        ASSERT_TRUE(run.runRecord) << "no record of the run";
        const TRunRecord& record = *run.runRecord;
        EXPECT_EQ(record.end, c.end) << TraceEndName(record.end);
        EXPECT_EQ(record.target, c.target);
        // The run's record, the hop records and the OnHop notifications must agree on the count;
        // the next two lines compare the other two.
        EXPECT_EQ(record.hops.size(), static_cast<std::size_t>(c.hops));
        EXPECT_EQ(run.hopRecords.size(), static_cast<std::size_t>(c.hops)) << "one per OnHop";
        EXPECT_EQ(run.Count("hop "), c.hops);
        EXPECT_EQ(record.errorCode, c.errorCode);
        // The traced address and its family go together: with an address the family is Ipv4,
        // without one it is None.
        EXPECT_EQ(record.address, c.traced ? std::optional<std::string>(kTarget) : std::nullopt);
        EXPECT_EQ(record.family, c.traced ? TTracedFamily::Ipv4 : TTracedFamily::None);
        // Not strictly less, since a short run may begin and end on the same clock reading.
        EXPECT_LE(record.started, record.ended);
    }
}

// What each hop's record holds: the responder or none, the status, the time to the
// microsecond, the host name or why there is none.
TEST(TraceRecordTest, EachHopsFacts) {
    // Four hops cover the four kinds of outcome: a router with a name, silence, a refusal, and the
    // target without a name.
    TraceRun run;
    run.network.answers = RouterPath(4, 4, kTarget);
    // The path gives hop n a time of n ms and the fraction is added to it: 1 ms and 48 µs are
    // recorded as 1048. Hop 3 below makes 3999 the same way.
    run.network.answers[1].fractionUs = 48; // 1.048 ms
    // The all-zero address stands for no responder. The record then leaves out both address and
    // time, so a missing answer cannot be mistaken for one that took 0 ms.
    run.network.answers[2] = {"0.0.0.0", IP_REQ_TIMED_OUT, 0};
    run.network.answers[3] = {"10.0.0.3", IP_DEST_NET_UNREACHABLE, 3, 999};
    // The target has no entry, so the lookup for hop 4 fails: its reason is NotFound and its host
    // text is the resolver's failure text.
    run.network.names = {{"10.0.0.1", "r1.lab"}, {"10.0.0.3", "r3.lab"}};
    run.Start(kTarget, 30, true);
    const struct {
        std::optional<std::string> address;
        std::uint32_t status;
        std::optional<std::uint32_t> roundTripUs;
        std::optional<std::string> hostName;
        TNoHostReason reason;
        std::string hostText;
    } expected[] = {
        {"10.0.0.1", IP_TTL_EXPIRED_TRANSIT, 1048, "r1.lab", TNoHostReason::None, "r1.lab"},
        {std::nullopt, IP_REQ_TIMED_OUT, std::nullopt, std::nullopt, TNoHostReason::NoResponder,
         "~IP REQ TIMED OUT"},
        // The name is a fact of its own; the window's host text is the status text.
        {"10.0.0.3", IP_DEST_NET_UNREACHABLE, 3999, "r3.lab", TNoHostReason::None,
         "~IP DEST NET UNREACHABLE"},
        {kTarget, IP_SUCCESS, 4000, std::nullopt, TNoHostReason::NotFound,
         "~Authoritative Answer Host not found."},
    };
    // Must be fatal, because the loop indexes hopRecords by the rows of expected.
    ASSERT_EQ(run.hopRecords.size(), std::size(expected));
    for (std::size_t i = 0; i < std::size(expected); ++i) {
        SCOPED_TRACE("hop " + std::to_string(i + 1));
        const THopRecord& hop = run.hopRecords[i];
        EXPECT_EQ(hop.hop, static_cast<int>(i + 1));
        EXPECT_EQ(hop.address, expected[i].address);
        EXPECT_EQ(hop.status, expected[i].status);
        EXPECT_EQ(hop.roundTripUs, expected[i].roundTripUs);
        EXPECT_EQ(hop.hostName, expected[i].hostName);
        EXPECT_EQ(hop.noHostReason, expected[i].reason);
        EXPECT_EQ(hop.hostText, expected[i].hostText);
    }

    // With lookups off the reason is NotLookedUp, which keeps a name nobody asked for apart from a
    // name that was not found.
    TraceRun withoutNames;
    withoutNames.network.answers = RouterPath(2, 2, kTarget);
    withoutNames.Start(kTarget, 30, false);
    ASSERT_EQ(withoutNames.hopRecords.size(), 2u);
    EXPECT_EQ(withoutNames.hopRecords[0].noHostReason, TNoHostReason::NotLookedUp);
    EXPECT_EQ(withoutNames.hopRecords[0].hostName, std::nullopt);
}

// A Destination Unreachable ends the path at its hop: hopwarden-trace stops there, the window
// goes on to its hop limit, and either way the run did not reach the target, unless the
// target itself answered after all.
TEST(TraceRecordTest, AnUnreachableHopEndsThePath) {
    // Takes the path by value and returns the changed copy, so a row can pass a fresh RouterPath
    // straight in.
    const auto withUnreachable = [](std::map<int, Answer> path, int hop, const std::string& from,
                                    std::uint8_t type, std::uint8_t code) {
        // The status is the same in every row, so the expected kind has to come from type and
        // code: type 3 with code 13 gives Prohibited, code 3 gives Port.
        path[hop] = {from, IP_DEST_HOST_UNREACHABLE, static_cast<std::uint32_t>(hop), 0, type,
                     code};
        return path;
    };
    // An address from the IPv6 block reserved for documentation.
    const std::string target6 = "2001:db8::9";
    struct Case {
        const char* name;
        bool stopAtUnreachable;
        TTargetFamily family;
        std::string target;
        std::map<int, Answer> answers;
        int maxHops;
        // The hop that refuses. It differs from endHop when the target answers later: refused at 3
        // and reached at 5 ends at hop 5.
        int unreachableHop;
        TUnreachable unreachable;
        int probed; // TTLs 1 to this are probed and reported
        TTraceEnd end;
        int endHop;
    };
    const Case cases[] = {
        {"hopwarden-trace stops at the unreachable", true, TTargetFamily::AsTyped, kTarget,
         withUnreachable(RouterPath(8, 8, kTarget), 3, "10.0.0.3", 3, 13), 30, 3,
         TUnreachable{TUnreachableKind::Prohibited, 13}, 3, TTraceEnd::Unreachable, 3},
        {"the window goes on to its hop limit", false, TTargetFamily::AsTyped, kTarget,
         withUnreachable(RouterPath(8, 0, kTarget), 3, "10.0.0.3", 3, 1), 6, 3,
         TUnreachable{TUnreachableKind::Host, 1}, 6, TTraceEnd::Unreachable, 3},
        {"the target's answer outweighs an earlier unreachable", false, TTargetFamily::AsTyped,
         kTarget, withUnreachable(RouterPath(8, 5, kTarget), 3, "10.0.0.3", 3, 1), 30, 3,
         TUnreachable{TUnreachableKind::Host, 1}, 5, TTraceEnd::TargetReached, 5},
        {"from the target's own address: port unreachable, no letter", true, TTargetFamily::AsTyped,
         kTarget, withUnreachable(RouterPath(8, 0, kTarget), 4, kTarget, 3, 3), 30, 4,
         TUnreachable{TUnreachableKind::Port, 3}, 4, TTraceEnd::Unreachable, 4},
        {"IPv6: address unreachable", true, TTargetFamily::Any, "v6.lab",
         withUnreachable({{1, {"2001:db8::1", IP_TTL_EXPIRED_TRANSIT, 1}}}, 2, "2001:db8::2", 1, 3),
         30, 2, TUnreachable{TUnreachableKind::Host, 3}, 2, TTraceEnd::Unreachable, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TraceRun run;
        // Entered for each row, but only the IPv6 row asks for this name.
        run.network.addresses["v6.lab"] = target6;
        run.network.answers = c.answers;
        run.stopAtUnreachable = c.stopAtUnreachable;
        run.family = c.family;
        run.Start(c.target, c.maxHops, false);
        ASSERT_TRUE(run.runRecord);
        const TRunRecord& record = *run.runRecord;
        EXPECT_EQ(record.end, c.end) << TraceEndName(record.end);
        EXPECT_EQ(record.endHop, c.endHop);
        // The run names an unreachable only if that is how it ended; when the target answers after
        // all, this must be empty.
        EXPECT_EQ(record.unreachable, c.end == TTraceEnd::Unreachable
                                          ? std::optional<TUnreachable>(c.unreachable)
                                          : std::nullopt);
        EXPECT_EQ(run.Count("hop "), c.probed);
        ASSERT_EQ(record.hops.size(), static_cast<std::size_t>(c.probed));
        for (const THopRecord& hop : record.hops) {
            SCOPED_TRACE("hop " + std::to_string(hop.hop));
            // The hop keeps its own unreachable however the run ended, and no other hop may carry
            // one.
            EXPECT_EQ(hop.unreachable, hop.hop == c.unreachableHop
                                           ? std::optional<TUnreachable>(c.unreachable)
                                           : std::nullopt);
        }
        // The status bar's words: reached only when the target answered.
        EXPECT_EQ(CompletionText(record.end, c.probed),
                  std::string(c.end == TTraceEnd::TargetReached ? " Target Reached ("
                                                                : " Target Not Reached (") +
                      std::to_string(c.probed) + " Hops)");
    }
}

// A run stops at the target's answer, at the hop that equals the limit, or after hop 255,
// whichever comes first. A limit outside 1 to 255 equals no hop, so the cap is what ends such a
// run. The TTL field has eight bits, which makes 255 the largest value a probe can carry.
TEST(TraceWorkerTest, StopRules) {
    struct Case {
        const char* name;
        int maxHops;
        int targetHop; // 0: the target never answers
        int lastHop;   // the last hop probed and reported
    };
    const Case cases[] = {
        {"target answers before the limit", 30, 3, 3},
        {"target answers at the limit", 3, 3, 3},
        {"one hop only", 1, 5, 1},
        {"limit reached without the target", 4, 0, 4},
        {"never answers, limit 255", 255, 0, 255},
        {"limit 0 never matches: cap after hop 255", 0, 0, 255},
        {"negative limit: cap after hop 255", -7, 0, 255},
        {"limit above 255: cap after hop 255", 300, 0, 255},
        {"target at hop 255 with a larger limit", 1000, 255, 255},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TraceRun run;
        // The script covers all 255 hops, so a run that goes too far meets further routers and
        // shows up as extra probes.
        run.network.answers = RouterPath(255, c.targetHop, kTarget);
        run.Start(kTarget, c.maxHops, false);
        // Compares the whole list and not just the last TTL, so a skipped or repeated probe fails
        // as well.
        EXPECT_EQ(run.ProbeTtls(), Numbers(1, c.lastHop));
        EXPECT_EQ(run.Count("hop "), c.lastHop);
        EXPECT_EQ(run.notifications.back(), "terminate");
        // The channel is closed last, after the final probe, however the run came to its end.
        EXPECT_EQ(run.network.Calls().back(), "IcmpCloseHandle");
    }
}

// The full list of calls in order shows one address lookup, one open and one close around both
// probes. The timeout of 1234 must reach each probe unchanged.
TEST(TraceWorkerTest, ProbesUseTheRunsParametersAndOneChannel) {
    TraceRun run;
    run.network.answers = RouterPath(2, 2, kTarget);
    run.Start(kTarget, 30, false, 1234);
    EXPECT_THAT(run.network.Calls(),
                ElementsAre("HostToIP " + kTarget, "IcmpCreateFile",
                            "IcmpSendEcho ttl=1 to=192.0.2.9 timeout=1234 size=3228",
                            "IcmpSendEcho ttl=2 to=192.0.2.9 timeout=1234 size=3228",
                            "IcmpCloseHandle"));
}

// With lookups on, each hop goes through probe, "resolving", lookup and "hop", and the next probe
// waits until that is done. Notifications and calls are two separate logs, so the order is checked
// in each.
TEST(TraceWorkerTest, WithLookupsEachHopIsAnnouncedLookedUpThenReported) {
    TraceRun run;
    run.network.answers = RouterPath(3, 3, kTarget);
    run.network.answers[2] = {"0.0.0.0", IP_REQ_TIMED_OUT, 0};
    run.network.names = {{"10.0.0.1", "r1.lab"}, {kTarget, "target.lab"}};
    run.Start(kTarget, 30, true);

    EXPECT_THAT(run.notifications,
                ElementsAre("resolving 1 10.0.0.1", "hop 1 10.0.0.1 [r1.lab] 1",
                            // a probe without an answer is looked up too; its status text wins
                            "resolving 2 0.0.0.0", "hop 2 0.0.0.0 [~IP REQ TIMED OUT] 0",
                            "resolving 3 192.0.2.9", "hop 3 192.0.2.9 [target.lab] 3",
                            "terminate"));
    // Drops the two calls before the first probe, HostToIP and IcmpCreateFile, and the closing one
    // at the end, which leaves probes and lookups only.
    const std::vector<std::string> calls = run.network.Calls();
    // Each lookup comes after its probe and before the next one.
    EXPECT_THAT(
        std::vector<std::string>(calls.begin() + 2, calls.end() - 1),
        ElementsAre("IcmpSendEcho ttl=1 to=192.0.2.9 timeout=300 size=3228", "IPToHost 10.0.0.1",
                    "IcmpSendEcho ttl=2 to=192.0.2.9 timeout=300 size=3228", "IPToHost 0.0.0.0",
                    "IcmpSendEcho ttl=3 to=192.0.2.9 timeout=300 size=3228", "IPToHost 192.0.2.9"));
}

// The host text changes only when a hop's status brings a new one, and otherwise stays from the
// hop before. It starts empty, the timeout at hop 2 sets it and hop 3 still shows it; the refusal
// at hop 4 replaces it, and hops 5 and 6 keep that, even though hop 6 is the target.
TEST(TraceWorkerTest, WithoutLookupsTheHostTextIsCarriedFromHopToHop) {
    TraceRun run;
    run.network.answers = RouterPath(6, 6, kTarget);
    run.network.answers[2] = {"0.0.0.0", IP_REQ_TIMED_OUT, 0};
    run.network.answers[4] = {"10.0.0.4", IP_DEST_HOST_UNREACHABLE, 4};
    run.Start(kTarget, 30, false);

    EXPECT_THAT(run.notifications,
                ElementsAre("hop 1 10.0.0.1 [] 1", "hop 2 0.0.0.0 [~IP REQ TIMED OUT] 0",
                            "hop 3 10.0.0.3 [~IP REQ TIMED OUT] 3",
                            "hop 4 10.0.0.4 [~IP DEST HOST UNREACHABLE] 4",
                            "hop 5 10.0.0.5 [~IP DEST HOST UNREACHABLE] 5",
                            "hop 6 192.0.2.9 [~IP DEST HOST UNREACHABLE] 6", "terminate"));
    for (const std::string& call : run.network.Calls())
        EXPECT_EQ(call.rfind("IPToHost", 0), std::string::npos) << call;
}

// Status 4242 has no row in the table and gets the catch-all without the ~ mark. It does not end
// the run, and with lookups off its text carries over to the target's hop.
TEST(TraceWorkerTest, UnknownStatusGivesTheUnmarkedTextAndTheRunGoesOn) {
    TraceRun run;
    run.network.answers = RouterPath(2, 2, kTarget);
    run.network.answers[1] = {"10.0.0.1", 4242, 1};
    run.Start(kTarget, 30, false);
    EXPECT_THAT(run.notifications, ElementsAre("hop 1 10.0.0.1 [UNKNOWN ERROR] 1",
                                               "hop 2 192.0.2.9 [UNKNOWN ERROR] 2", "terminate"));
}

// Each error ends the run where it happens. An unresolved target never gets as far as opening a
// channel, and a channel that failed to open is not closed, so no IcmpCloseHandle follows
// IcmpCreateFile.
TEST(TraceWorkerTest, ErrorsBeforeAnyProbe) {
    struct Case {
        const char* name;
        std::string target;
        // The broadcast row does resolve, yet is refused like an unknown name, because that
        // address doubles as the failure value of the conversion.
        std::string resolvesTo; // empty: the name is unknown
        int openErrno;
        std::vector<std::string> notifications;
        std::vector<std::string> calls;
    };
    const Case cases[] = {
        {"unknown name",
         "nowhere.invalid",
         "",
         0,
         {"error Unable to resolve target system name 10110", "terminate"},
         {"HostToIP nowhere.invalid"}},
        {"the broadcast address is the conversion's failure value",
         "255.255.255.255",
         "255.255.255.255",
         0,
         {"error Unable to resolve target system name 10110", "terminate"},
         {"HostToIP 255.255.255.255"}},
        {"empty target",
         "",
         "",
         0,
         {"error Unable to resolve target system name 10110", "terminate"},
         {"HostToIP "}},
        {"no probe channel",
         kTarget,
         kTarget,
         EACCES,
         {"error ICMP CreateFile " + std::to_string(EACCES), "terminate"},
         {"HostToIP " + kTarget, "IcmpCreateFile"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TraceRun run;
        // Removes the entry TraceRun made for kTarget, so that the row alone decides what
        // resolves.
        run.network.addresses.clear();
        if (!c.resolvesTo.empty())
            run.network.addresses[c.target] = c.resolvesTo;
        run.network.openErrno = c.openErrno;
        run.Start(c.target, 30, true);
        EXPECT_EQ(run.notifications, c.notifications);
        EXPECT_EQ(run.network.Calls(), c.calls);
    }
}

// Not even the target is resolved: the list of calls stays empty, and OnTerminate still comes.
TEST(TraceWorkerTest, StopBeforeTheBodyStartsSendsNothing) {
    TraceRun run;
    run.network.answers = RouterPath(3, 3, kTarget);
    run.Start(kTarget, 30, true, 300, /*stopBeforeStart=*/true);
    EXPECT_THAT(run.notifications, ElementsAre("terminate"));
    EXPECT_TRUE(run.network.Calls().empty());
}

// The stop falls inside the second probe. That probe is on record as sent, but its hop is neither
// announced, looked up nor reported, and there is no third probe. Hop 1 shows a failure text
// because no names are scripted.
TEST(TraceWorkerTest, StopDuringAProbeSkipsTheLookupAndThatHopsNotification) {
    TraceRun run;
    run.network.answers = RouterPath(5, 5, kTarget);
    run.network.duringProbe = [&run](int ttl) {
        if (ttl == 2)
            run.worker->Terminate();
    };
    run.Start(kTarget, 30, true);
    EXPECT_THAT(run.notifications, ElementsAre("resolving 1 10.0.0.1",
                                               "hop 1 10.0.0.1 [~Authoritative Answer Host "
                                               "not found.] 1",
                                               "terminate"));
    EXPECT_EQ(run.ProbeTtls(), Numbers(1, 2));
    EXPECT_EQ(run.CountCalls("IPToHost 10.0.0.2"), 0);
}

TEST(TraceWorkerTest, StopEndsTheWaitOfTheProbeInFlight) {
    // The third probe would wait an hour for its answer; a stop from another thread ends it.
    TraceRun run;
    run.network.answers = RouterPath(5, 5, kTarget);
    // Marks the third probe as one that waits, so the run can end in good time only if the stop
    // breaks that wait.
    run.network.waitingTtls = {3};
    // Declared out here because the hook starts the thread while the join has to come after the
    // run.
    std::thread canceler;
    run.network.duringProbe = [&run, &canceler](int ttl) {
        // Captures the worker pointer by value, so the thread does not read the TraceRun while the
        // run is still changing it.
        if (ttl == 3)
            canceler = std::thread([worker = run.worker] {
                // The thread starts before the probe waits; the pause gives the probe time to get
                // there, so the stop meets a wait in progress.
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
                worker->Terminate();
            });
    };
    // 3,600,000 ms is one hour.
    run.Start(kTarget, 30, false, 3'600'000);
    // Needed before canceler goes out of scope: destroying a std::thread that is still joinable
    // ends the program.
    canceler.join();
    EXPECT_THAT(run.notifications,
                ElementsAre("hop 1 10.0.0.1 [] 1", "hop 2 10.0.0.2 [] 2", "terminate"));
    // The third probe was sent, although only two hops were reported.
    EXPECT_EQ(run.ProbeTtls(), Numbers(1, 3));
    EXPECT_EQ(run.network.Calls().back(), "IcmpCloseHandle");
}

// A stop inside OnResolving comes too late to prevent the lookup, which is still started. It does
// withhold the hop's own notification, and no further probe follows.
TEST(TraceWorkerTest, StopInsideTheResolvingHandOverStillLooksUpButReportsNoMore) {
    TraceRun run;
    run.network.answers = RouterPath(5, 5, kTarget);
    run.onResolving = [&run](int hop) {
        if (hop == 2)
            run.worker->Terminate();
    };
    run.Start(kTarget, 30, true);
    EXPECT_THAT(run.notifications,
                ElementsAre("resolving 1 10.0.0.1",
                            "hop 1 10.0.0.1 [~Authoritative Answer Host not found.] 1",
                            "resolving 2 10.0.0.2", "terminate"));
    // The stop cut the wait short; the lookup itself goes on on its helper thread.
    ASSERT_TRUE(WaitForLookupHelpers(std::chrono::seconds(20)));
    // Counted only after the helper threads are done; before that the call might not have been
    // logged yet.
    EXPECT_EQ(run.CountCalls("IPToHost 10.0.0.2"), 1);
    EXPECT_EQ(run.ProbeTtls(), Numbers(1, 2));
}

// Here the stop arrives during the lookup for hop 3. That hop has been probed but is not reported,
// so two hops remain against three probes.
TEST(TraceWorkerTest, StopWhileALookupRunsWithholdsTheWaitingNotification) {
    TraceRun run;
    run.network.answers = RouterPath(5, 5, kTarget);
    run.network.duringLookup = [&run](const std::string& address) {
        if (address == "10.0.0.3")
            run.worker->Terminate();
    };
    run.Start(kTarget, 30, true);
    EXPECT_EQ(run.Count("hop "), 2);
    EXPECT_EQ(run.notifications.back(), "terminate");
    EXPECT_EQ(run.ProbeTtls(), Numbers(1, 3));
}

// Hop 2 has been handed over when the stop comes, so it counts, and the run ends before a third
// probe. With a stop during the probe or the lookup the same hop would go unreported.
TEST(TraceWorkerTest, StopInsideTheHopHandOverEndsTheRunAtTheEndOfThatHop) {
    TraceRun run;
    run.network.answers = RouterPath(5, 5, kTarget);
    run.onHop = [&run](int hop) {
        if (hop == 2)
            run.worker->Terminate();
    };
    run.Start(kTarget, 30, false);
    EXPECT_EQ(run.Count("hop "), 2);
    EXPECT_EQ(run.ProbeTtls(), Numbers(1, 2));
    EXPECT_EQ(run.network.Calls().back(), "IcmpCloseHandle");
}

// An exception from a handler ends the run like a stop, without a third probe. The channel must
// still be closed and OnTerminate must still come, otherwise Start would go on waiting. Hop 2 is
// counted because the handler logs the line before its hook throws.
TEST(TraceWorkerTest, HandlerExceptionEndsTheRunClosesTheChannelAndStillTerminates) {
    TraceRun run;
    run.network.answers = RouterPath(5, 5, kTarget);
    run.onHop = [](int hop) {
        if (hop == 2)
            throw std::runtime_error("handler failed");
    };
    run.Start(kTarget, 30, false);
    EXPECT_EQ(run.Count("hop "), 2);
    EXPECT_EQ(run.notifications.back(), "terminate");
    EXPECT_EQ(run.ProbeTtls(), Numbers(1, 2));
    EXPECT_EQ(run.network.Calls().back(), "IcmpCloseHandle");
}

// Missing handlers change only what is reported: all four hops are still probed and looked up.
TEST(TraceWorkerTest, UnboundNotificationsAreSkippedAndTheRunProceeds) {
    TraceRun run;
    run.bindNotifications = false;
    run.network.answers = RouterPath(4, 4, kTarget);
    run.Start(kTarget, 30, true);
    EXPECT_THAT(run.notifications, ElementsAre("terminate"));
    EXPECT_EQ(run.ProbeTtls(), Numbers(1, 4));
    EXPECT_EQ(run.CountCalls("IPToHost"), 4);
}

TEST(TraceWorkerTest, TheTargetFamilyPicksTheProbeChannel) {
    const struct {
        const char* what;
        TTargetFamily family;
        std::string target;
        std::string resolvesTo;
        std::vector<std::string> calls;
        std::vector<std::string> notifications;
    } cases[] = {
        {"an IPv6 target",
         TTargetFamily::Any,
         "v6.lab",
         "2001:db8::9",
         {"ResolveTarget v6.lab any", "Icmp6CreateFile",
          "Icmp6SendEcho2 ttl=1 to=2001:db8::9 timeout=300 size=3228",
          "Icmp6SendEcho2 ttl=2 to=2001:db8::9 timeout=300 size=3228", "IcmpCloseHandle"},
         {"hop 1 2001:db8::1 [] 1", "hop 2 :: [~IP REQ TIMED OUT] 0", "terminate"}},
        {"an IPv4 target of a name",
         TTargetFamily::Any,
         "v4.lab",
         "192.0.2.9",
         {"ResolveTarget v4.lab any", "IcmpCreateFile",
          "IcmpSendEcho ttl=1 to=192.0.2.9 timeout=300 size=3228",
          "IcmpSendEcho ttl=2 to=192.0.2.9 timeout=300 size=3228", "IcmpCloseHandle"},
         {"hop 1 0.0.0.0 [~IP REQ TIMED OUT] 0", "hop 2 0.0.0.0 [~IP REQ TIMED OUT] 0",
          "terminate"}},
        {"IPv6 only",
         TTargetFamily::Inet6,
         "v6.lab",
         "2001:db8::9",
         {"ResolveTarget v6.lab inet6", "Icmp6CreateFile",
          "Icmp6SendEcho2 ttl=1 to=2001:db8::9 timeout=300 size=3228",
          "Icmp6SendEcho2 ttl=2 to=2001:db8::9 timeout=300 size=3228", "IcmpCloseHandle"},
         {"hop 1 2001:db8::1 [] 1", "hop 2 :: [~IP REQ TIMED OUT] 0", "terminate"}},
        // A resolver that answers in the other family is not trusted: nothing is sent.
        {"IPv4 only, an IPv6 answer",
         TTargetFamily::Inet,
         "v6.lab",
         "2001:db8::9",
         {"ResolveTarget v6.lab inet"},
         {"error Unable to resolve target system name 10110", "terminate"}},
        {"IPv6 only, an IPv4 answer",
         TTargetFamily::Inet6,
         "v4.lab",
         "192.0.2.9",
         {"ResolveTarget v4.lab inet6"},
         {"error Unable to resolve target system name 10110", "terminate"}},
        {"IPv4 only, the broadcast address",
         TTargetFamily::Inet,
         "b.lab",
         "255.255.255.255",
         {"ResolveTarget b.lab inet"},
         {"error Unable to resolve target system name 10110", "terminate"}},
        {"the window's rule asks HostToIP",
         TTargetFamily::AsTyped,
         "v6.lab",
         "2001:db8::9",
         {"HostToIP v6.lab"},
         {"error Unable to resolve target system name 10110", "terminate"}},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.what);
        TraceRun run;
        run.family = test.family;
        run.network.addresses[test.target] = test.resolvesTo;
        // Only hop 1 has an answer. Hop 2 is left out of the script and therefore reads as a
        // timeout.
        run.network.answers[1] = {"2001:db8::1", IP_TTL_EXPIRED_TRANSIT, 1};
        // A colon occurs in written IPv6 addresses but not in dotted IPv4 ones. For IPv4 targets
        // the IPv6 router is taken out again, so both of their hops time out.
        if (test.resolvesTo.find(':') == std::string::npos)
            run.network.answers.clear();
        // The limit of 2 ends the runs that send probes, as the target itself never answers.
        run.Start(test.target, 2, false);
        EXPECT_THAT(run.network.Calls(), ::testing::ElementsAreArray(test.calls));
        EXPECT_THAT(run.notifications, ::testing::ElementsAreArray(test.notifications));
    }
}

} // namespace
