// Traces over IPv6 lab networks: the engine's worker in-process and hopwarden-trace as a user
// runs it, through ICMPv6 datagram and raw sockets, with the rules that pick a target's family.

#include "LabTestSupport.h"

#include "LabError.h"

#include <arpa/inet.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

namespace {

constexpr const char* kUnresolvable = "Unable to resolve target system name, Error: 10110";

struct HopSeen {
    int hop;
    std::string address;
    std::string hostName;
    bool operator==(const HopSeen&) const = default;
};

void PrintTo(const HopSeen& hop, std::ostream* out) {
    *out << hop.hop << " " << hop.address << " \"" << hop.hostName << "\"";
}

class LabIpv6Worker : public ::testing::TestWithParam<TLabSocketKind> {};

TEST_P(LabIpv6Worker, GoesHopByHopWithTheStatusOfEachAnswer) {
    const struct {
        const char* what;
        TLabRouterMode secondRouter;
        std::vector<HopSeen> hops;
    } cases[] = {
        {"routers that answer",
         TLabRouterMode::Answers,
         {{1, "fd00:1::1", ""}, {2, "fd00:2::1", ""}, {3, "fd00:3::1", ""}, {4, "fd00:9::9", ""}}},
        {"a silent router",
         TLabRouterMode::Silent,
         {{1, "fd00:1::1", ""},
          {2, "::", "~IP REQ TIMED OUT"},
          {3, "fd00:3::1", "~IP REQ TIMED OUT"}, // the host text carries on, as specified
          {4, "fd00:9::9", "~IP REQ TIMED OUT"}}},
        // No route: ICMPv6's code 0, which reads as the IPv4 net unreachable.
        {"a router without a route to the target",
         TLabRouterMode::Unreachable,
         {{1, "fd00:1::1", ""},
          {2, "fd00:2::1", "~IP DEST NET UNREACHABLE"},
          {3, "fd00:2::1", "~IP DEST NET UNREACHABLE"}}},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.what);
        TLabScenario scenario = WithSocketKind(LabChain6(3), GetParam().kind);
        scenario.routers[1].mode = test.secondRouter;
        TLabNetwork lab(scenario);
        const int maxHops = test.secondRouter == TLabRouterMode::Unreachable ? 3 : 6;
        const TLabTraceRecord record = LabTrace(lab, "fd00:9::9", maxHops, 200, TTargetFamily::Any);
        ASSERT_TRUE(record.finished);
        EXPECT_FALSE(record.failed) << record.errorMessage;
        std::vector<HopSeen> seen;
        for (const TLabHopRow& row : record.hops)
            seen.push_back({row.hop, row.address, row.hostName});
        EXPECT_THAT(seen, ::testing::ElementsAreArray(test.hops));
        for (const TLabHopRow& row : record.hops)
            if (row.address == "::") {
                EXPECT_EQ(row.roundTrip, 0);
            }
    }
}

TEST_P(LabIpv6Worker, RoundTripTimesMatchTheLinkDelays) {
    using namespace std::chrono_literals;
    TLabNetwork lab(WithSocketKind(LabChain6(2, 5ms), GetParam().kind));
    const TLabTraceRecord record = LabTrace(lab, "fd00:9::9", 5, 1000, TTargetFamily::Inet6);
    ASSERT_TRUE(record.finished);
    ASSERT_EQ(record.hops.size(), 3u);
    for (const TLabHopRow& row : record.hops) {
        const auto expected =
            std::chrono::duration_cast<std::chrono::milliseconds>(lab.RoundTripTo(row.hop));
        EXPECT_GE(row.roundTrip, expected.count() - 1) << row.hop;
        EXPECT_LE(row.roundTrip, expected.count() + 50) << row.hop; // only load delays it
    }
}

TEST_P(LabIpv6Worker, LateAnswerIsNotTakenForTheNextHop) {
    // The answer to hop 2 comes 100 ms into hop 3's wait; hop 3's own answer 50 ms later.
    TLabScenario scenario = WithSocketKind(LabChain6(1), GetParam().kind);
    scenario.responder = TLabEchoResponder{};
    scenario.responder->delaysMs = {300, 150};
    TLabNetwork lab(scenario);
    const TLabTraceRecord record = LabTrace(lab, "fd00:9::9", 5, 200, TTargetFamily::Inet6);
    ASSERT_TRUE(record.finished);
    std::vector<HopSeen> seen;
    for (const TLabHopRow& row : record.hops)
        seen.push_back({row.hop, row.address, row.hostName});
    ASSERT_THAT(seen, ::testing::ElementsAre(HopSeen{1, "fd00:1::1", ""},
                                             HopSeen{2, "::", "~IP REQ TIMED OUT"},
                                             HopSeen{3, "fd00:9::9", "~IP REQ TIMED OUT"}));
    EXPECT_GE(record.hops[2].roundTrip, 140) << "hop 3 took hop 2's answer";
    EXPECT_LT(record.hops[2].roundTrip, 200);
}

INSTANTIATE_TEST_SUITE_P(SocketKinds, LabIpv6Worker, ::testing::ValuesIn(kLabSocketKinds),
                         SocketKindTestName);

struct TProbe6Outcome {
    std::uint32_t status = 0;
    std::string address;
    std::uint32_t roundTrip = 0;
    std::chrono::milliseconds took{0}; // how long the call blocked
};

// An ICMPv6 channel opened inside the lab's source namespace.
class TLabChannel6 {
public:
    explicit TLabChannel6(const TLabNetwork& lab) {
        lab.InNamespace(lab.SourceNamespace(), [&] { FHandle = Icmp6CreateFile(); });
        if (FHandle == INVALID_HANDLE_VALUE)
            throw TLabError(LabSystemError("Icmp6CreateFile", errno));
    }
    ~TLabChannel6() { IcmpCloseHandle(FHandle); }
    TLabChannel6(const TLabChannel6&) = delete;
    TLabChannel6& operator=(const TLabChannel6&) = delete;

    // One echo request to the lab's target, as the trace worker sends it.
    TProbe6Outcome Probe(std::uint32_t timeoutMs) const {
        sockaddr_in6 target{};
        target.sin6_family = AF_INET6;
        ::inet_pton(AF_INET6, "fd00:9::9", &target.sin6_addr);
        std::vector<unsigned char> replyArea(3229, 0);
        IP_OPTION_INFORMATION options{};
        options.Ttl = 64;
        const auto start = std::chrono::steady_clock::now();
        Icmp6SendEcho2(FHandle, nullptr, &target, nullptr, 0, &options, replyArea.data(), 3228,
                       timeoutMs);
        TProbe6Outcome outcome;
        outcome.took = std::chrono::duration_cast<std::chrono::milliseconds>(
            std::chrono::steady_clock::now() - start);
        ICMPV6_ECHO_REPLY reply;
        std::memcpy(&reply, replyArea.data(), sizeof reply);
        char text[INET6_ADDRSTRLEN] = {};
        ::inet_ntop(AF_INET6, reply.Address.sin6_addr, text, sizeof text);
        outcome.status = reply.Status;
        outcome.address = text;
        outcome.roundTrip = reply.RoundTripTime;
        return outcome;
    }

private:
    HANDLE FHandle = INVALID_HANDLE_VALUE;
};

class LabIpv6Probe : public ::testing::TestWithParam<TLabSocketKind> {
protected:
    TLabScenario Scenario(const TLabEchoResponder& responder) const {
        TLabScenario scenario = WithSocketKind(LabChain6(1), GetParam().kind);
        scenario.responder = responder;
        return scenario;
    }
};

TEST_P(LabIpv6Probe, StrayRepliesAreNotTakenForTheAnswer) {
    TLabEchoResponder strays;
    strays.strays = true;
    strays.strayAddress = "fd00:9::10"; // a right reply, but not from the probed address
    const struct {
        const char* what;
        std::vector<int> delaysMs;
        std::uint32_t status;
        const char* address;
        std::uint32_t minRoundTrip, maxRoundTrip;
    } cases[] = {
        {"the answer comes after the strays", {150}, IP_SUCCESS, "fd00:9::9", 140, 1000},
        {"only strays come", {TLabEchoResponder::kNoAnswer}, IP_REQ_TIMED_OUT, "::", 0, 0},
    };
    const std::uint32_t timeoutMs = 400;
    for (const auto& test : cases) {
        SCOPED_TRACE(test.what);
        strays.delaysMs = test.delaysMs;
        TLabNetwork lab(Scenario(strays));
        const TLabChannel6 channel(lab);
        const TProbe6Outcome outcome = channel.Probe(timeoutMs);
        EXPECT_EQ(outcome.status, test.status);
        EXPECT_EQ(outcome.address, test.address);
        EXPECT_GE(outcome.roundTrip, test.minRoundTrip);
        EXPECT_LE(outcome.roundTrip, test.maxRoundTrip);
        if (test.status == IP_REQ_TIMED_OUT) {
            EXPECT_GE(outcome.took, std::chrono::milliseconds(timeoutMs));
            EXPECT_LT(outcome.took, std::chrono::milliseconds(timeoutMs) + std::chrono::seconds(5));
        }
    }
}

TEST_P(LabIpv6Probe, DuplicateOfAnEarlierAnswerIsNotTakenForTheNextProbe) {
    for (const int copyGapMs : {0, 100}) {
        SCOPED_TRACE(copyGapMs);
        TLabEchoResponder duplicates;
        duplicates.delaysMs = {0, 200}; // the second probe's own answer comes after 200 ms
        duplicates.copies = 2;
        duplicates.copyGapMs = copyGapMs;
        TLabNetwork lab(Scenario(duplicates));
        const TLabChannel6 channel(lab);
        const TProbe6Outcome first = channel.Probe(1000);
        EXPECT_EQ(first.status, IP_SUCCESS);
        EXPECT_LT(first.roundTrip, 100u);
        const TProbe6Outcome second = channel.Probe(1000);
        EXPECT_EQ(second.status, IP_SUCCESS);
        EXPECT_EQ(second.address, "fd00:9::9");
        EXPECT_GE(second.roundTrip, 190u) << "a copy of the first answer was taken";
        EXPECT_LT(second.roundTrip, 1000u);
    }
}

INSTANTIATE_TEST_SUITE_P(SocketKinds, LabIpv6Probe, ::testing::ValuesIn(kLabSocketKinds),
                         SocketKindTestName);

// Names of the IPv6 lab's hosts file: one with only an IPv6 address, one with only an IPv4
// address (which this lab cannot reach), one with both; the name server knows nothing.
TLabScenario NamedIpv6Chain(TIcmpSocketKind kind) {
    TLabScenario scenario = WithSocketKind(LabChain6(2), kind);
    scenario.hostsFile = {{"r1.lab", "fd00:1::1"},
                          {"target6.lab", "fd00:9::9"},
                          {"v4only.lab", "10.9.9.9"},
                          {"dual.lab", "10.9.9.9"},
                          {"dual.lab", "fd00:9::9"}};
    scenario.dns = true; // every other name and address: not found, at once
    return scenario;
}

class LabIpv6Command : public ::testing::TestWithParam<TLabSocketKind> {};

TEST_P(LabIpv6Command, TheTargetsFamilyFollowsTheOptionsAndTheNames) {
    TLabNetwork lab(NamedIpv6Chain(GetParam().kind));
    const std::vector<std::string> traced = {"1 fd00:1::1 r1.lab",
                                             "2 fd00:2::1 ~Authoritative "
                                             "Answer Host not found.",
                                             "3 fd00:9::9 target6.lab"};
    const struct {
        const char* what;
        std::vector<std::string> arguments;
        int exitCode;
        std::vector<std::string> rows;
        std::string outcome;
    } cases[] = {
        {"an IPv6 literal", {"fd00:9::9"}, 0, traced, "Target Reached (3 Hops)"},
        {"an IPv6 literal in another form",
         {"-6", "fd00:9:0::0:9"},
         0,
         traced,
         "Target Reached (3 Hops)"},
        {"a name with only IPv6 addresses", {"target6.lab"}, 0, traced, "Target Reached (3 Hops)"},
        {"-6 and a name", {"-6", "dual.lab"}, 0, traced, "Target Reached (3 Hops)"},
        // Without -6 a name goes to its first IPv4 address, which this lab has no route to.
        {"a name with both",
         {"-m", "1", "dual.lab"},
         3,
         {"1 * ~IP DEST NET UNREACHABLE"},
         "Target Not Reached (1 Hops)"},
        {"-4 and an IPv6 literal", {"-4", "fd00:9::9"}, 1, {}, kUnresolvable},
        {"-6 and an IPv4 literal", {"-6", "10.9.9.9"}, 1, {}, kUnresolvable},
        {"-6 and an IPv4 literal in short form", {"-6", "10.9.2313"}, 1, {}, kUnresolvable},
        {"-4 and a name with only IPv6 addresses", {"-4", "target6.lab"}, 1, {}, kUnresolvable},
        {"-6 and a name with only IPv4 addresses", {"-6", "v4only.lab"}, 1, {}, kUnresolvable},
        {"a zone index", {"fd00:9::9%prev"}, 1, {}, kUnresolvable},
        {"a link-local address with a zone index", {"-6", "fe80::1%next"}, 1, {}, kUnresolvable},
        {"a name longer than any host name", {std::string(255, 'a')}, 1, {}, kUnresolvable},
        {"a control character", {"target6.lab\n"}, 1, {}, kUnresolvable},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.what);
        std::vector<std::string> argv{TraceProgram(), "-r", "-w", "300"};
        argv.insert(argv.end(), test.arguments.begin(), test.arguments.end() - 1);
        argv.insert(argv.end(), {"--", test.arguments.back()});
        const TLabCommandResult result = lab.Run(lab.SourceNamespace(), argv);
        EXPECT_EQ(result.exitCode, test.exitCode) << result.errors;
        // An error is no report: it goes to standard error alone.
        const bool failed = test.outcome == kUnresolvable;
        EXPECT_EQ(result.errors, failed ? "hopwarden-trace: " + test.outcome + "\n" : "");
        const TLabTraceOutput trace = ParseTraceOutput(result.output);
        EXPECT_THAT(LabHopRows(trace), ::testing::ElementsAreArray(test.rows)) << result.output;
        EXPECT_EQ(trace.outcome, failed ? "" : test.outcome);
        EXPECT_EQ(trace.unparsed, "");
    }
}

INSTANTIATE_TEST_SUITE_P(SocketKinds, LabIpv6Command, ::testing::ValuesIn(kLabCommandSocketKinds),
                         SocketKindTestName);

} // namespace
