// Traces over IPv6 lab networks: the engine's worker in-process and hopwarden-trace as a user
// runs it, through ICMPv6 datagram and raw sockets, with the rules that pick a target's family.

#include "LabTestSupport.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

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
        const TLabTraceRecord record =
            LabTrace(lab, "fd00:9::9", maxHops, 200, TTargetFamily::Any);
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

INSTANTIATE_TEST_SUITE_P(SocketKinds, LabIpv6Worker, ::testing::ValuesIn(kLabSocketKinds),
                         [](const auto& info) { return SocketKindTestName(info.param); });

// Names of the IPv6 lab's hosts file: one with only an IPv6 address, one with only an IPv4
// address (which this lab cannot reach), one with both; the name server knows nothing.
TLabScenario NamedIpv6Chain(TIcmpSocketKind kind) {
    TLabScenario scenario = WithSocketKind(LabChain6(2), kind);
    scenario.hostsFile = {{"r1.lab", "fd00:1::1"},  {"target6.lab", "fd00:9::9"},
                          {"v4only.lab", "10.9.9.9"}, {"dual.lab", "10.9.9.9"},
                          {"dual.lab", "fd00:9::9"}};
    scenario.dns = true; // every other name and address: not found, at once
    return scenario;
}

class LabIpv6Command : public ::testing::TestWithParam<TLabSocketKind> {};

TEST_P(LabIpv6Command, TheTargetsFamilyFollowsTheOptionsAndTheNames) {
    TLabNetwork lab(NamedIpv6Chain(GetParam().kind));
    const std::vector<std::string> traced = {"1 fd00:1::1 r1.lab", "2 fd00:2::1 ~Authoritative "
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
        {"an IPv6 literal in another form", {"-6", "fd00:9:0::0:9"}, 0, traced,
         "Target Reached (3 Hops)"},
        {"a name with only IPv6 addresses", {"target6.lab"}, 0, traced,
         "Target Reached (3 Hops)"},
        {"-6 and a name", {"-6", "dual.lab"}, 0, traced, "Target Reached (3 Hops)"},
        // Without -6 a name goes to its first IPv4 address, which this lab has no route to.
        {"a name with both", {"-m", "1", "dual.lab"}, 0,
         {"1 0.0.0.0 ~IP DEST NET UNREACHABLE"}, "Target Reached (1 Hops)"},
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
        EXPECT_EQ(result.errors, "");
        const TLabTraceOutput trace = ParseTraceOutput(result.output);
        std::vector<std::string> rows;
        for (const TLabHopRow& row : trace.hops)
            rows.push_back(std::to_string(row.hop) + " " + row.address + " " + row.hostName);
        EXPECT_THAT(rows, ::testing::ElementsAreArray(test.rows)) << result.output;
        EXPECT_EQ(trace.outcome, test.outcome);
        EXPECT_EQ(trace.unparsed, "");
    }
}

INSTANTIATE_TEST_SUITE_P(SocketKinds, LabIpv6Command, ::testing::ValuesIn(kLabSocketKinds),
                         [](const auto& info) { return SocketKindTestName(info.param); });

} // namespace
