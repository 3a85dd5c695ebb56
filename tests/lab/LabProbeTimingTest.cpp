// SPDX-License-Identifier: MIT
// Round-trip times on a busy machine: a program preempted between reading the clock and
// sending its probe must not add the wait to the hop's time. The probe layer's seam holds
// every send back after that reading; the kernel's transmit stamp tells when the probe left.

#include "LabTestSupport.h"
#include "ProbeSendHook.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

constexpr auto kLinkDelay = 5ms; // one way: the first router is 10 ms away
constexpr auto kHeldBack = 50ms;

std::atomic<int> gSendsHeld{0};

void HoldBackTheSend() {
    ++gSendsHeld;
    std::this_thread::sleep_for(kHeldBack);
}

// The hook for one test, removed again however the test ends.
class THeldSends {
public:
    THeldSends() {
        gSendsHeld = 0;
        SetBeforeProbeSendForTests(HoldBackTheSend);
    }
    ~THeldSends() { SetBeforeProbeSendForTests(nullptr); }
    THeldSends(const THeldSends&) = delete;
    THeldSends& operator=(const THeldSends&) = delete;
};

struct TTimedAnswer {
    std::uint32_t status = 0;
    std::uint32_t roundTrip = 0; // ms
};

// One probe with TTL 1 towards the lab's target through a channel opened in its source: the
// first router answers with Time Exceeded.
TTimedAnswer ProbeFirstHop(const TLabNetwork& lab, bool ipv6) {
    HANDLE channel = INVALID_HANDLE_VALUE;
    lab.InNamespace(lab.SourceNamespace(),
                    [&] { channel = ipv6 ? Icmp6CreateFile() : IcmpCreateFile(); });
    if (channel == INVALID_HANDLE_VALUE)
        throw TLabError(LabSystemError("opening a probe channel", errno));
    std::vector<unsigned char> replyArea(3229, 0);
    IP_OPTION_INFORMATION options{};
    options.Ttl = 1;
    TTimedAnswer answer;
    if (ipv6) {
        sockaddr_in6 target{};
        target.sin6_family = AF_INET6;
        ::inet_pton(AF_INET6, lab.Scenario().targetAddress.c_str(), &target.sin6_addr);
        Icmp6SendEcho2(channel, nullptr, &target, nullptr, 0, &options, replyArea.data(), 3228,
                       2000);
        ICMPV6_ECHO_REPLY reply;
        std::memcpy(&reply, replyArea.data(), sizeof reply);
        answer = {reply.Status, reply.RoundTripTime};
    } else {
        IcmpSendEcho(channel, ::inet_addr(lab.Scenario().targetAddress.c_str()), nullptr, 0,
                     &options, replyArea.data(), 3228, 2000);
        ICMP_ECHO_REPLY reply;
        std::memcpy(&reply, replyArea.data(), sizeof reply);
        answer = {reply.Status, reply.RoundTripTime};
    }
    IcmpCloseHandle(channel);
    return answer;
}

TEST(LabProbeTiming, ASendHeldBackAfterTheClockIsReadDoesNotLengthenTheHop) {
    const struct {
        const char* name;
        bool ipv6;
        TIcmpSocketKind kind;
    } cases[] = {
        {"IPv4, datagram socket", false, TIcmpSocketKind::Datagram},
        {"IPv4, raw socket", false, TIcmpSocketKind::Raw},
        {"IPv6, datagram socket", true, TIcmpSocketKind::Datagram},
        {"IPv6, raw socket", true, TIcmpSocketKind::Raw},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TLabNetwork lab(
            WithSocketKind(c.ipv6 ? LabChain6(1, kLinkDelay) : LabChain(1, kLinkDelay), c.kind));
        const auto truth =
            std::chrono::duration_cast<std::chrono::milliseconds>(lab.RoundTripTo(1)).count();
        const THeldSends held;
        const TTimedAnswer answer = ProbeFirstHop(lab, c.ipv6);
        ASSERT_GE(gSendsHeld.load(), 1) << "the send was not held back";
        EXPECT_EQ(answer.status, IP_TTL_EXPIRED_TRANSIT);
        // Never shorter than the path; and the 50 ms the send was held back are not in it
        // (the margin is for a loaded machine: the lab's own links run late by a few ms).
        EXPECT_GE(answer.roundTrip, truth - 1);
        EXPECT_LT(answer.roundTrip, truth + 30) << "the held-back time was counted";
    }
}

} // namespace
