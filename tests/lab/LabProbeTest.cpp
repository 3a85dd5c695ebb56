// SPDX-License-Identifier: MIT
// The ICMP probe layer against a lab network: which socket a channel gets, and that a probe
// takes its own answer and nothing else, on every kind of socket, in both families.

#include "LabTestSupport.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cstring>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sched.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// The IPv4 target of the labs built here; LabProbeAnswers::Target has its IPv6 counterpart.
constexpr const char* kTarget = "10.9.9.9";

// The result is in network byte order, as the echo call and its reply have it. Text that is no
// address gives all ones.
std::uint32_t AddressOf(const char* dotted) { return ::inet_addr(dotted); }

// `inet_ntoa` writes into a buffer that a later call overwrites, so the text is copied into a
// string on return.
std::string DottedText(std::uint32_t address) {
    in_addr value{};
    value.s_addr = address;
    return ::inet_ntoa(value);
}

struct TProbeOutcome {
    std::uint32_t status = 0;
    std::string address;
    std::uint32_t roundTrip = 0;
    std::chrono::milliseconds took{0}; // how long the call blocked
};

// One echo request through an open channel of the family, as the trace worker sends it.
TProbeOutcome Probe(HANDLE channel, bool ipv6, const std::string& destination, int ttl,
                    std::uint32_t timeoutMs) {
    // Zero-filled, so a call that writes no reply leaves zeros to read and not leftovers. The
    // call's own return value is not used: the outcome comes from the reply alone.
    std::vector<unsigned char> replyArea(3229, 0);
    IP_OPTION_INFORMATION options{};
    options.Ttl = static_cast<std::uint8_t>(ttl);
    TProbeOutcome outcome;
    const Clock::time_point start = Clock::now();
    if (ipv6) {
        sockaddr_in6 target{};
        target.sin6_family = AF_INET6;
        ::inet_pton(AF_INET6, destination.c_str(), &target.sin6_addr);
        Icmp6SendEcho2(channel, nullptr, &target, nullptr, 0, &options, replyArea.data(), 3228,
                       timeoutMs);
        ICMPV6_ECHO_REPLY reply;
        // Copied out because a byte buffer need not be aligned for the reply's type and is no
        // object of that type.
        std::memcpy(&reply, replyArea.data(), sizeof reply);
        char text[INET6_ADDRSTRLEN] = {};
        ::inet_ntop(AF_INET6, reply.Address.sin6_addr, text, sizeof text);
        // This replaces the whole struct, `took` included, so the time can only be stored after
        // the branches.
        outcome = {reply.Status, text, reply.RoundTripTime, {}};
    } else {
        IcmpSendEcho(channel, AddressOf(destination.c_str()), nullptr, 0, &options,
                     replyArea.data(), 3228, timeoutMs);
        ICMP_ECHO_REPLY reply;
        std::memcpy(&reply, replyArea.data(), sizeof reply);
        outcome = {reply.Status, DottedText(reply.Address), reply.RoundTripTime, {}};
    }
    // Cut down to whole milliseconds, so a wait of 399.9 ms counts as 399 and fails a lower bound
    // of 400.
    outcome.took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
    return outcome;
}

// A channel of the family, opened inside the lab's source namespace.
class TLabChannel {
public:
    TLabChannel(const TLabNetwork& lab, bool ipv6) {
        // A socket stays in the network namespace it was created in. Only the open has to happen
        // inside; probes later sent from the test's own namespace, or from another thread, still
        // travel through the lab.
        lab.InNamespace(lab.SourceNamespace(),
                        [&] { FHandle = ipv6 ? Icmp6CreateFile() : IcmpCreateFile(); });
        // When the constructor throws, the destructor does not run, so an invalid handle is not
        // passed on to be closed.
        if (FHandle == INVALID_HANDLE_VALUE)
            throw TLabError(LabSystemError("IcmpCreateFile", errno));
    }
    ~TLabChannel() { IcmpCloseHandle(FHandle); }
    // A copy would close the same handle a second time.
    TLabChannel(const TLabChannel&) = delete;
    TLabChannel& operator=(const TLabChannel&) = delete;
    HANDLE Handle() const { return FHandle; }

private:
    HANDLE FHandle = INVALID_HANDLE_VALUE;
};

// What a child process, inside namespace ns and as user (empty: root), got from opening a
// channel and probing kTarget with it.
struct TOpenOutcome {
    bool opened = false;
    TIcmpSocketKind kind = TIcmpSocketKind::Datagram;
    int error = 0; // errno of a failed open
    std::uint32_t probeStatus = 0;
    // A number and not text: the struct is filled in a child process, where a string's memory
    // would be out of the parent's reach.
    std::uint32_t probeAddress = 0;
};

TOpenOutcome OpenChannelAs(const std::string& ns, const std::string& user) {
    return LabInChildAs<TOpenOutcome>(ns, user, [](TOpenOutcome& outcome) {
        const HANDLE handle = IcmpCreateFile();
        // Read straight after the open, before another call can change it. It means something only
        // when `opened` is false.
        outcome.error = errno;
        outcome.opened = handle != INVALID_HANDLE_VALUE;
        if (outcome.opened) {
            outcome.kind = IcmpSocketKind(handle);
            const TProbeOutcome probe = Probe(handle, false, kTarget, 64, 2000);
            outcome.probeStatus = probe.status;
            outcome.probeAddress = AddressOf(probe.address.c_str());
            IcmpCloseHandle(handle);
        }
    });
}

TEST(LabProbeChannel, SocketKindFollowsTheNamespacesPingGroupRange) {
    // The remaining combination, an ordinary user with datagram sockets refused, gets no socket at
    // all and has the next test to itself.
    const struct {
        const char* what;
        bool datagramAllowed;
        const char* user;
        TIcmpSocketKind expected;
    } cases[] = {
        {"root, datagram sockets admitted", true, "", TIcmpSocketKind::Datagram},
        {"root, datagram sockets refused", false, "", TIcmpSocketKind::Raw},
        {"an ordinary user, datagram sockets admitted", true, "nobody", TIcmpSocketKind::Datagram},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.what);
        TLabScenario scenario = LabChain(1);
        scenario.datagramSockets = test.datagramAllowed;
        TLabNetwork lab(scenario);
        const TOpenOutcome outcome = OpenChannelAs(lab.SourceNamespace(), test.user);
        ASSERT_TRUE(outcome.opened) << "errno " << outcome.error;
        EXPECT_EQ(outcome.kind, test.expected);
        // The channel works: the target answers through it.
        EXPECT_EQ(outcome.probeStatus, IP_SUCCESS);
        EXPECT_EQ(DottedText(outcome.probeAddress), kTarget);
    }
}

TEST(LabProbeChannel, NoSocketForAnOrdinaryUserFailsWithTheSystemsError) {
    // Asking for the raw kind shuts datagram sockets out, and a raw one needs a privilege that
    // nobody lacks here.
    TLabNetwork lab(WithSocketKind(LabChain(1), TIcmpSocketKind::Raw));
    const TOpenOutcome outcome = OpenChannelAs(lab.SourceNamespace(), "nobody");
    ASSERT_FALSE(outcome.opened);
    // Linux refuses a ping socket with EACCES and a raw one with EPERM. Either will do here, but
    // the program's message below must carry the same number.
    EXPECT_THAT(outcome.error, ::testing::AnyOf(EACCES, EPERM));

    // The worker hands exactly that code on, and the program says it could not start.
    const TLabCommandResult trace =
        lab.Run(lab.SourceNamespace(), {TraceProgram(), "-w", "200", kTarget}, "nobody");
    EXPECT_EQ(trace.exitCode, 1) << trace.errors;
    EXPECT_EQ(trace.output, "");
    EXPECT_EQ(trace.errors,
              "hopwarden-trace: ICMP CreateFile, Error: " + std::to_string(outcome.error) +
                  "\n"
                  "hopwarden-trace: ICMP probes need net.ipv4.ping_group_range to admit your "
                  "group, CAP_NET_RAW or the installed capability helper; -P udp and -P tcp need "
                  "none\n");
    // The target counted no echo request, so the failed start sent nothing that arrived.
    EXPECT_EQ(lab.IcmpCounter(lab.TargetNamespace(), "InEchos"), 0);
}

// The parameter pairs a socket kind with a family, and each test runs for every pair that LabPaths
// gives.
class LabProbeAnswers : public ::testing::TestWithParam<TLabPath> {
protected:
    bool Ipv6() const { return std::get<1>(GetParam()).ipv6; }
    TIcmpSocketKind Kind() const { return std::get<0>(GetParam()).kind; }
    TLabScenario Scenario(const TLabEchoResponder& responder) const {
        TLabScenario scenario = WithSocketKind(LabFamilyChain(std::get<1>(GetParam()), 1), Kind());
        scenario.responder = responder;
        return scenario;
    }
    std::string Target() const { return Ipv6() ? "fd00:9::9" : kTarget; }
    // The lab has a single router, so a TTL of 64 is ample, and an unanswered probe is due to the
    // responder and not to the path.
    TProbeOutcome ProbeTarget(const TLabChannel& channel, std::uint32_t timeoutMs) const {
        return Probe(channel.Handle(), Ipv6(), Target(), 64, timeoutMs);
    }
};

TEST_P(LabProbeAnswers, StrayRepliesAreNotTakenForTheAnswer) {
    TLabEchoResponder strays;
    strays.strays = true;
    // A right reply, but not from the probed address.
    strays.strayAddress = Ipv6() ? "fd00:9::10" : "10.9.9.10";
    // A true answer at 150 ms must be timed at 140 or more; a stray taken in its place would show
    // by its time or its address. With strays alone the probe has to report a timeout, no address
    // and a zero time.
    const struct {
        const char* what;
        std::vector<int> delaysMs;
        std::uint32_t status;
        std::string address;
        std::uint32_t minRoundTrip, maxRoundTrip;
    } cases[] = {
        {"the answer comes after the strays", {150}, IP_SUCCESS, Target(), 140, 1000},
        {"only strays come",
         {TLabEchoResponder::kNoAnswer},
         IP_REQ_TIMED_OUT,
         NoAnswerAddress(std::get<1>(GetParam())),
         0,
         0},
    };
    // Well above the 150 ms of the true answer, so the first case cannot run into the timeout.
    const std::uint32_t timeoutMs = 400;
    for (const auto& test : cases) {
        SCOPED_TRACE(test.what);
        strays.delaysMs = test.delaysMs;
        TLabNetwork lab(Scenario(strays));
        TLabChannel channel(lab, Ipv6());
        // Without this the test could pass on the other kind of socket and prove nothing about the
        // one it names.
        ASSERT_EQ(IcmpSocketKind(channel.Handle()), Kind()) << "probed another way";
        const TProbeOutcome outcome = ProbeTarget(channel, timeoutMs);
        EXPECT_EQ(outcome.status, test.status);
        EXPECT_EQ(outcome.address, test.address);
        EXPECT_GE(outcome.roundTrip, test.minRoundTrip);
        EXPECT_LE(outcome.roundTrip, test.maxRoundTrip);
        if (test.status == IP_REQ_TIMED_OUT) {
            // Strays neither end the wait early nor stretch it.
            EXPECT_GE(outcome.took, std::chrono::milliseconds(timeoutMs));
            // The upper bound is loose to allow for a busy machine; it only catches a wait that
            // strays keep renewing.
            EXPECT_LT(outcome.took, std::chrono::milliseconds(timeoutMs) + 5s);
        }
    }
}

TEST_P(LabProbeAnswers, DuplicateOfAnEarlierAnswerIsNotTakenForTheNextProbe) {
    // With no gap the copy is already queued on the socket when the second probe starts. With 100
    // ms it comes in midway, before the 200 ms at which the second probe's own answer is due.
    const struct {
        const char* what;
        int copyGapMs;
    } cases[] = {
        {"the duplicate waits when the next probe starts", 0},
        {"the duplicate arrives while the next probe waits", 100},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.what);
        TLabEchoResponder duplicates;
        duplicates.delaysMs = {0, 200}; // the second probe's own answer comes after 200 ms
        duplicates.copies = 2;
        duplicates.copyGapMs = test.copyGapMs;
        TLabNetwork lab(Scenario(duplicates));
        // Both probes must share this channel: the copy of the first answer arrives on its socket.
        TLabChannel channel(lab, Ipv6());

        const TProbeOutcome first = ProbeTarget(channel, 1000);
        EXPECT_EQ(first.status, IP_SUCCESS);
        EXPECT_LT(first.roundTrip, 100u);

        const TProbeOutcome second = ProbeTarget(channel, 1000);
        EXPECT_EQ(second.status, IP_SUCCESS);
        EXPECT_EQ(second.address, Target());
        // A copy taken by mistake would give about 0 or 100 ms, well under the 190 asked for.
        EXPECT_GE(second.roundTrip, 190u) << "a copy of the first answer was taken";
        EXPECT_LT(second.roundTrip, 1000u);
    }
}

TEST_P(LabProbeAnswers, ChannelsOpenAtOnceTakeOnlyTheirOwnAnswers) {
    // Both probes wait at once; the target answers the first request after 100 ms and the
    // second after 300 ms, so each channel must get a different time.
    TLabEchoResponder responder;
    responder.delaysMs = {100, 300};
    TLabNetwork lab(Scenario(responder));
    TLabChannel first(lab, Ipv6()), second(lab, Ipv6());
    TProbeOutcome outcomes[2];
    // Each thread writes its own element, so no lock is needed; the join below makes the other's
    // result readable.
    std::thread other([&] { outcomes[1] = ProbeTarget(second, 1000); });
    outcomes[0] = ProbeTarget(first, 1000);
    other.join();
    for (const TProbeOutcome& outcome : outcomes) {
        EXPECT_EQ(outcome.status, IP_SUCCESS);
        EXPECT_EQ(outcome.address, Target());
    }
    // Either request may reach the target first, so the results are ordered by time and not by
    // channel.
    const std::uint32_t sooner = std::min(outcomes[0].roundTrip, outcomes[1].roundTrip);
    const std::uint32_t later = std::max(outcomes[0].roundTrip, outcomes[1].roundTrip);
    EXPECT_GE(sooner, 90u);
    EXPECT_LT(sooner, 250u);
    // The bound lies between the two answers, at 100 and 300 ms: two channels sharing the first
    // one would both stay below it.
    EXPECT_GE(later, 190u) << "both channels took the first answer";
}

INSTANTIATE_TEST_SUITE_P(Paths, LabProbeAnswers, LabPaths(), LabPathTestName);

} // namespace
