// SPDX-License-Identifier: MIT
// The probe engine over a stand-in capability helper that answers by a script (the "script"
// mode of FakeIcmpHelper.cpp): replies late, out of order, twice, after their timeout, mixed
// with strays. Every probe must get exactly its own outcome, once; withdrawn probes none; a
// helper that dies must fail what it held rather than leave it hanging. No root is needed.
#include "ProbeEngine.h"

#include "HelperProbeKind.h"
#include "IcmpHelper.h"
#include "IcmpStatus.h"
#include "ProbeChannel.h"

#include "ProbeOutcomes.h"
#include "ScratchFiles.h"

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <arpa/inet.h>
#include <netinet/in.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <latch>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using Clock = TProbeClock;

// Far beyond anything the script waits for, so that only a hang breaks it.
constexpr auto kHangBound = TOutcomes::kHangBound;
// A timeout no probe of these tests lives to see: its outcome must come some other way.
constexpr std::uint32_t kNeverMs = 60000;
// For probes the script answers within milliseconds: long enough that the engine's own
// deadline never comes first on a loaded machine.
constexpr std::uint32_t kAnsweredMs = 5000;
const std::vector<std::uint8_t> kPayload = {'h', 'w', '1'};

TProbeAddress AddressOf(int family, const std::string& text) {
    TProbeAddress address{};
    EXPECT_EQ(::inet_pton(family, text.c_str(), address.data()), 1) << text;
    return address;
}

sockaddr_storage TargetOf(int family, const std::string& text) {
    sockaddr_storage target{};
    target.ss_family = static_cast<sa_family_t>(family);
    if (family == AF_INET6)
        ::inet_pton(AF_INET6, text.c_str(), &reinterpret_cast<sockaddr_in6&>(target).sin6_addr);
    else
        ::inet_pton(AF_INET, text.c_str(), &reinterpret_cast<sockaddr_in&>(target).sin_addr);
    return target;
}

TProbeRequest Request(int family, const std::string& target, int ttl, std::uint32_t timeoutMs,
                      Clock::time_point sendAt = {}) {
    TProbeRequest request;
    request.Family = family;
    request.Target = TargetOf(family, target);
    request.Ttl = ttl;
    request.TimeoutMs = timeoutMs;
    request.SendAt = sendAt;
    request.Payload = kPayload;
    return request;
}

// A request as the stand-in read it.
struct TLoggedRequest {
    std::uint32_t sequence = 0;
    int ttl = 0;
    std::uint32_t timeoutMs = 0;
    std::int64_t receivedNs = 0; // CLOCK_MONOTONIC, as steady_clock
    unsigned flags = 0;          // THelperRequest's
    unsigned flow = 0;
};

std::int64_t SinceEpochNs(Clock::time_point time) {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(time.time_since_epoch()).count();
}

// What the script answers at a TTL (see FakeIcmpHelper.cpp).
struct TScriptedAnswer {
    const char* what;
    int ttl;
    std::uint32_t timeoutMs;
    std::uint32_t status;
    bool fromRouter; // else none, or the destination for an echo reply
    bool answered;
    std::uint8_t ipv4Type, ipv4Code;
    std::uint8_t ipv6Type, ipv6Code;
};

const TScriptedAnswer kScript[] = {
    {"TTL expired after 7 ms", 1, kAnsweredMs, IP_TTL_EXPIRED_TRANSIT, true, true, 11, 0, 3, 0},
    {"silent until its timeout", 2, 200, IP_REQ_TIMED_OUT, false, false, 0, 0, 0, 0},
    {"answered twice", 3, kAnsweredMs, IP_TTL_EXPIRED_TRANSIT, true, true, 11, 0, 3, 0},
    {"a stray record first", 4, kAnsweredMs, IP_TTL_EXPIRED_TRANSIT, true, true, 11, 0, 3, 0},
    {"answered after its timeout", 5, 200, IP_REQ_TIMED_OUT, false, false, 0, 0, 0, 0},
    {"unreachable", 6, kAnsweredMs, IP_DEST_HOST_UNREACHABLE, true, true, 3, 13, 1, 1},
    {"the destination's echo reply", 7, kAnsweredMs, IP_SUCCESS, false, true, 0, 0, 129, 0},
};

class ProbeEngineOverScriptedHelper : public ::testing::Test {
protected:
    void SetUp() override {
        FHelper = FScratch / "helper-script";
        std::filesystem::create_symlink(FAKE_ICMP_HELPER, FHelper);
        SetIcmpHelperPathForTests(FHelper.string());
    }
    void TearDown() override { SetIcmpHelperPathForTests({}); }

    // The engine's channel opener, with the stand-in in the real helper's place.
    static std::unique_ptr<TProbeChannel> OpenStandIn(int family) {
        TIcmpHelperSession session;
        if (!StartIcmpHelper(family, session))
            return nullptr; // errno says why
        return HelperProbeChannel(family, session);
    }

    // Every request the stand-in read so far, in order.
    std::vector<TLoggedRequest> Requests() const {
        std::istringstream lines(ReadWholeFile(FHelper.string() + ".requests"));
        std::vector<TLoggedRequest> requests;
        TLoggedRequest request;
        long long received = 0;
        while (lines >> request.sequence >> request.ttl >> request.timeoutMs >> received >>
               request.flags >> request.flow) {
            request.receivedNs = received;
            requests.push_back(request);
        }
        return requests;
    }

    ScratchDir FScratch;
    std::filesystem::path FHelper;
};

TEST_F(ProbeEngineOverScriptedHelper, EveryProbeInFlightGetsExactlyItsOwnOutcomeOnce) {
    const struct {
        int family;
        const char* destination;
        const char* routerPrefix;
    } families[] = {{AF_INET, "192.0.2.7", "10.0.0."}, {AF_INET6, "2001:db8::7", "fd00::"}};
    for (const auto& family : families) {
        SCOPED_TRACE(family.destination);
        TProbeEngine engine(OpenStandIn);
        ASSERT_EQ(engine.Open(family.family), 0);
        EXPECT_EQ(engine.Kind(family.family), TIcmpSocketKind::Helper);
        const std::uint64_t owner = engine.NewOwner();
        TOutcomes outcomes;

        // The script three times over, interleaved, and a crowd of plain echo probes besides:
        // all in flight at once on the one channel.
        constexpr int kCopies = 3;
        constexpr int kEchoFrom = 10;
        constexpr int kEchoTo = 70;
        std::vector<int> probes;
        std::map<int, const TScriptedAnswer*> scripted;
        std::map<int, int> echoTtl;
        for (int copy = 0; copy < kCopies; ++copy)
            for (const TScriptedAnswer& row : kScript) {
                const int probe = static_cast<int>(probes.size());
                probes.push_back(probe);
                scripted[probe] = &row;
                engine.Send(owner,
                            Request(family.family, family.destination, row.ttl, row.timeoutMs),
                            outcomes.For(probe));
            }
        for (int ttl = kEchoFrom; ttl <= kEchoTo; ++ttl) {
            const int probe = static_cast<int>(probes.size());
            probes.push_back(probe);
            echoTtl[probe] = ttl;
            engine.Send(owner, Request(family.family, family.destination, ttl, kAnsweredMs),
                        outcomes.For(probe));
        }
        ASSERT_TRUE(outcomes.AwaitEach(probes)) << "a probe never got its outcome";

        // The duplicate and the late answer were sent before the record of any probe sent
        // from here on: once this one has its outcome, they have been read and dropped.
        const int barrier = static_cast<int>(probes.size());
        engine.Send(owner, Request(family.family, family.destination, 7, kAnsweredMs),
                    outcomes.For(barrier));
        ASSERT_TRUE(outcomes.AwaitEach({barrier}));

        for (const auto& [probe, row] : scripted) {
            SCOPED_TRACE(std::string(row->what) + ", probe " + std::to_string(probe));
            const std::vector<TOutcome> got = outcomes.Of(probe);
            ASSERT_EQ(got.size(), 1u) << "one outcome per probe";
            const TProbeResult& result = got[0].result;
            EXPECT_EQ(result.Status, row->status);
            EXPECT_EQ(result.Answered, row->answered);
            const std::string responder =
                row->fromRouter ? family.routerPrefix + std::to_string(row->ttl)
                : row->answered ? std::string(family.destination)
                                : std::string(family.family == AF_INET6 ? "::" : "0.0.0.0");
            EXPECT_EQ(result.Responder, AddressOf(family.family, responder)) << responder;
            // The script says TTL ms for the answer to TTL: any other time is another's.
            EXPECT_EQ(result.RoundTripUs, row->answered ? row->ttl * 1000u : 0u);
            const bool ipv6 = family.family == AF_INET6;
            EXPECT_EQ(result.IcmpType, ipv6 ? row->ipv6Type : row->ipv4Type);
            EXPECT_EQ(result.IcmpCode, ipv6 ? row->ipv6Code : row->ipv4Code);
            EXPECT_EQ(result.Data,
                      row->status == IP_SUCCESS ? kPayload : std::vector<std::uint8_t>{});
        }
        for (const auto& [probe, ttl] : echoTtl) {
            SCOPED_TRACE("echo probe at TTL " + std::to_string(ttl));
            const std::vector<TOutcome> got = outcomes.Of(probe);
            ASSERT_EQ(got.size(), 1u);
            EXPECT_EQ(got[0].result.Status, IP_SUCCESS);
            EXPECT_EQ(got[0].result.Responder, AddressOf(family.family, family.destination));
            EXPECT_EQ(got[0].result.RoundTripUs, static_cast<std::uint32_t>(ttl) * 1000u);
        }
        EXPECT_EQ(outcomes.Count(), probes.size() + 1);
        // Each probe reached the helper once: the engine neither repeats nor drops a send.
        EXPECT_EQ(Requests().size(), probes.size() + 1);
    }
}

TEST_F(ProbeEngineOverScriptedHelper, TwoRunsSendingAtOnceNeverGetEachOthersOutcomes) {
    TProbeEngine engine(OpenStandIn);
    ASSERT_EQ(engine.Open(AF_INET), 0);
    const struct {
        const char* destination;
        std::uint64_t owner;
    } runs[] = {{"192.0.2.1", engine.NewOwner()}, {"198.51.100.2", engine.NewOwner()}};
    ASSERT_NE(runs[0].owner, runs[1].owner);
    constexpr int kFirstTtl = 3; // the duplicated and the stray-preceded answers among them
    constexpr int kLastTtl = 100;
    TOutcomes outcomes[2];
    std::latch start(2);
    std::vector<std::thread> senders;
    for (int run = 0; run < 2; ++run)
        senders.emplace_back([&, run] {
            start.arrive_and_wait();
            for (int ttl = kFirstTtl; ttl <= kLastTtl; ++ttl)
                if (ttl != 5 && ttl != 9) // neither the late answer's wait nor the helper's end
                    engine.Send(runs[run].owner,
                                Request(AF_INET, runs[run].destination, ttl, kAnsweredMs),
                                outcomes[run].For(ttl));
        });
    for (std::thread& sender : senders)
        sender.join();
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(runs[run].destination);
        std::vector<int> ttls;
        for (int ttl = kFirstTtl; ttl <= kLastTtl; ++ttl)
            if (ttl != 5 && ttl != 9)
                ttls.push_back(ttl);
        ASSERT_TRUE(outcomes[run].AwaitEach(ttls));
        for (int ttl : ttls) {
            SCOPED_TRACE(ttl);
            const std::vector<TOutcome> got = outcomes[run].Of(ttl);
            ASSERT_EQ(got.size(), 1u);
            EXPECT_EQ(got[0].result.RoundTripUs, static_cast<std::uint32_t>(ttl) * 1000u);
            if (ttl >= 7) {
                EXPECT_EQ(got[0].result.Responder, AddressOf(AF_INET, runs[run].destination))
                    << "an answer to the other run's probe";
            }
        }
        EXPECT_EQ(outcomes[run].Count(), ttls.size());
    }
}

TEST_F(ProbeEngineOverScriptedHelper, CancelWithdrawsThatOwnersProbesAndLeavesTheOthersAlone) {
    TProbeEngine engine(OpenStandIn);
    ASSERT_EQ(engine.Open(AF_INET), 0);
    const std::uint64_t withdrawn = engine.NewOwner();
    const std::uint64_t kept = engine.NewOwner();
    const Clock::time_point start = Clock::now();
    const Clock::time_point later = start + 1s;

    std::atomic<bool> canceled{false};
    std::atomic<int> reportedAfterCancel{0};
    std::atomic<int> reported{0};
    const auto watch = [&](const TProbeResult&) {
        ++reported;
        if (canceled)
            ++reportedAfterCancel;
    };
    TOutcomes outcomes;
    for (int copy = 0; copy < 3; ++copy) {
        // In flight at the helper, silent for a minute; and not yet due to be sent.
        engine.Send(withdrawn, Request(AF_INET, "192.0.2.1", 2, kNeverMs), watch);
        engine.Send(withdrawn, Request(AF_INET, "192.0.2.1", 7, kAnsweredMs, later), watch);
        engine.Send(kept, Request(AF_INET, "198.51.100.2", 2, 300), outcomes.For(copy));
        engine.Send(kept, Request(AF_INET, "198.51.100.2", 7, kAnsweredMs, later),
                    outcomes.For(10 + copy));
    }
    engine.Cancel(withdrawn);
    canceled = true;
    const bool canceledBeforeDue = Clock::now() < later;

    ASSERT_TRUE(outcomes.AwaitEach({0, 1, 2, 10, 11, 12}));
    for (int probe : {0, 1, 2}) {
        ASSERT_EQ(outcomes.Of(probe).size(), 1u);
        EXPECT_EQ(outcomes.Of(probe)[0].result.Status, IP_REQ_TIMED_OUT);
    }
    for (int probe : {10, 11, 12}) {
        ASSERT_EQ(outcomes.Of(probe).size(), 1u);
        EXPECT_EQ(outcomes.Of(probe)[0].result.Status, IP_SUCCESS);
        EXPECT_GE(outcomes.Of(probe)[0].at, later);
    }
    // Sent after the withdrawn probes were due: had any been sent, its answer came first.
    engine.Send(kept, Request(AF_INET, "198.51.100.2", 7, kAnsweredMs, later + 200ms),
                outcomes.For(20));
    ASSERT_TRUE(outcomes.AwaitEach({20}));
    EXPECT_EQ(reportedAfterCancel, 0) << "a withdrawn probe was reported";
    if (canceledBeforeDue) {
        EXPECT_EQ(reported, 0);
        int echoRequests = 0;
        for (const TLoggedRequest& request : Requests())
            echoRequests += request.ttl == 7;
        EXPECT_EQ(echoRequests, 4) << "a withdrawn probe was still sent";
    }
}

TEST_F(ProbeEngineOverScriptedHelper, CancelWaitsForTheOwnersDoneThatRunsNow) {
    TProbeEngine engine(OpenStandIn);
    ASSERT_EQ(engine.Open(AF_INET), 0);
    const std::uint64_t owner = engine.NewOwner();
    std::mutex lock;
    std::condition_variable changed;
    bool inside = false;
    std::atomic<bool> finished{false};
    std::atomic<int> calls{0};
    const auto slowDone = [&](const TProbeResult&) {
        ++calls;
        {
            const std::lock_guard guard(lock);
            inside = true;
        }
        changed.notify_all();
        std::this_thread::sleep_for(300ms);
        finished = true;
    };
    engine.Send(owner, Request(AF_INET, "192.0.2.1", 7, kAnsweredMs), slowDone);
    engine.Send(owner, Request(AF_INET, "192.0.2.1", 2, kNeverMs), slowDone);
    {
        std::unique_lock guard(lock);
        ASSERT_TRUE(changed.wait_for(guard, kHangBound, [&] { return inside; }));
    }
    engine.Cancel(owner);
    EXPECT_TRUE(finished) << "Cancel returned while the owner's done still ran";
    EXPECT_EQ(calls, 1);
}

// The last holder may let the engine go from within a done: the engine ends once that done
// has returned, and its helper with it (a sanitizer build sees any use of it after that).
TEST_F(ProbeEngineOverScriptedHelper, TheLastHolderMayLetGoFromWithinADone) {
    auto engine = std::make_shared<TProbeEngine>(OpenStandIn);
    ASSERT_EQ(engine->Open(AF_INET), 0);
    std::mutex lock;
    std::condition_variable changed;
    bool released = false;
    std::shared_ptr<TProbeEngine> holder = engine;
    engine.reset();
    const std::uint64_t owner = holder->NewOwner();
    holder->Send(owner, Request(AF_INET, "192.0.2.1", 7, kAnsweredMs), [&](const TProbeResult&) {
        holder.reset(); // the engine's last holder, on the engine's thread
        const std::lock_guard guard(lock);
        released = true;
        changed.notify_all();
    });
    std::unique_lock guard(lock);
    ASSERT_TRUE(changed.wait_for(guard, kHangBound, [&] { return released; }));
    // The helper goes with the engine: none of this process's children is left.
    const auto deadline = std::chrono::steady_clock::now() + kHangBound;
    while (::waitpid(-1, nullptr, WNOHANG) >= 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(10ms);
    errno = 0;
    EXPECT_LT(::waitpid(-1, nullptr, WNOHANG), 0);
    EXPECT_EQ(errno, ECHILD);
}

TEST_F(ProbeEngineOverScriptedHelper, AProbeIsNotSentBeforeItsTime) {
    TProbeEngine engine(OpenStandIn);
    ASSERT_EQ(engine.Open(AF_INET), 0);
    const std::uint64_t owner = engine.NewOwner();
    const Clock::time_point start = Clock::now();
    const struct {
        int ttl;
        std::chrono::milliseconds delay;
    } cases[] = {{7, 0ms}, {1, 150ms}, {11, 400ms}, {10, 250ms}}; // a TTL each
    TOutcomes outcomes;
    std::vector<int> probes;
    for (int i = 0; i < static_cast<int>(std::size(cases)); ++i) {
        engine.Send(
            owner, Request(AF_INET, "192.0.2.1", cases[i].ttl, kAnsweredMs, start + cases[i].delay),
            outcomes.For(i));
        probes.push_back(i);
    }
    ASSERT_TRUE(outcomes.AwaitEach(probes));
    std::map<int, std::int64_t> receivedAt; // by TTL: the stand-in took each TTL once
    for (const TLoggedRequest& request : Requests())
        receivedAt[request.ttl] = request.receivedNs;
    for (int i = 0; i < static_cast<int>(std::size(cases)); ++i) {
        SCOPED_TRACE(cases[i].delay.count());
        const Clock::time_point due = start + cases[i].delay;
        ASSERT_EQ(outcomes.Of(i).size(), 1u);
        EXPECT_GE(outcomes.Of(i)[0].at, due);
        ASSERT_TRUE(receivedAt.contains(cases[i].ttl));
        EXPECT_GE(receivedAt[cases[i].ttl], SinceEpochNs(due)) << "sent before its time";
    }
}

TEST_F(ProbeEngineOverScriptedHelper, AHelperThatDiesFailsTheProbesInFlight) {
    TProbeEngine engine(OpenStandIn);
    ASSERT_EQ(engine.Open(AF_INET), 0);
    const std::uint64_t owner = engine.NewOwner();
    TOutcomes outcomes;
    const Clock::time_point start = Clock::now();
    for (int probe = 0; probe < 3; ++probe) // silent for a minute
        engine.Send(owner, Request(AF_INET, "192.0.2.1", 2, kNeverMs), outcomes.For(probe));
    engine.Send(owner, Request(AF_INET, "192.0.2.1", 9, kNeverMs), outcomes.For(3)); // it ends
    ASSERT_TRUE(outcomes.AwaitEach({0, 1, 2, 3})) << "the probes in flight hang";
    EXPECT_LT(Clock::now() - start, kHangBound);
    for (int probe = 0; probe < 4; ++probe) {
        SCOPED_TRACE(probe);
        ASSERT_EQ(outcomes.Of(probe).size(), 1u);
        EXPECT_EQ(outcomes.Of(probe)[0].result.Status, IP_GENERAL_FAILURE);
        EXPECT_FALSE(outcomes.Of(probe)[0].result.Answered);
    }

    // Later probes fail too, until the channel is opened again: a new helper.
    engine.Send(owner, Request(AF_INET, "192.0.2.1", 7, kAnsweredMs), outcomes.For(4));
    ASSERT_TRUE(outcomes.AwaitEach({4}));
    EXPECT_EQ(outcomes.Of(4)[0].result.Status, IP_GENERAL_FAILURE);
    ASSERT_EQ(engine.Open(AF_INET), 0);
    engine.Send(owner, Request(AF_INET, "192.0.2.1", 7, kAnsweredMs), outcomes.For(5));
    ASSERT_TRUE(outcomes.AwaitEach({5}));
    EXPECT_EQ(outcomes.Of(5)[0].result.Status, IP_SUCCESS);
}

// Through the helper, a probe asks it to hold its flow (the helper alone knows the wire
// sequence the word depends on), and an answer's label stack reaches the probe's outcome.
TEST_F(ProbeEngineOverScriptedHelper, AProbeAsksTheHelperToHoldItsFlowAndGetsTheRoutersLabels) {
    TProbeEngine engine(OpenStandIn);
    ASSERT_EQ(engine.Open(AF_INET), 0);
    const std::uint64_t owner = engine.NewOwner();
    const std::vector<TMplsLabel> stack = {{16004, 5, false, 254}, {24001, 0, true, 1}};
    const struct {
        int ttl; // a TTL each, to find its request in the stand-in's log
        std::optional<std::uint16_t> flow;
        std::vector<TMplsLabel> labels;
    } cases[] = {
        {200, 7, stack},        // a label-switching router, one flow
        {10, 0xffff, {}},       // the destination, the highest flow
        {11, std::nullopt, {}}, // the destination, no flow held
        {12, 0, {}},            // flow 0 is a flow too
    };
    TOutcomes outcomes;
    std::vector<int> probes;
    for (int i = 0; i < static_cast<int>(std::size(cases)); ++i) {
        TProbeRequest request = Request(AF_INET, "192.0.2.1", cases[i].ttl, kAnsweredMs);
        request.Flow = cases[i].flow;
        engine.Send(owner, request, outcomes.For(i));
        probes.push_back(i);
    }
    ASSERT_TRUE(outcomes.AwaitEach(probes));
    std::map<int, TLoggedRequest> logged; // by TTL
    for (const TLoggedRequest& request : Requests())
        logged[request.ttl] = request;
    for (int i = 0; i < static_cast<int>(std::size(cases)); ++i) {
        SCOPED_TRACE(cases[i].ttl);
        ASSERT_EQ(outcomes.Of(i).size(), 1U);
        const TProbeResult result = outcomes.Of(i)[0].result;
        EXPECT_TRUE(result.Answered);
        EXPECT_EQ(result.Mpls, cases[i].labels);
        ASSERT_TRUE(logged.contains(cases[i].ttl));
        EXPECT_EQ(logged[cases[i].ttl].flags, cases[i].flow ? kHelperHoldFlow : 0U);
        EXPECT_EQ(logged[cases[i].ttl].flow, cases[i].flow.value_or(0));
        EXPECT_EQ(result.Status, cases[i].labels.empty() ? IP_SUCCESS : IP_TTL_EXPIRED_TRANSIT);
    }
}

} // namespace
