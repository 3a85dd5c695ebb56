// SPDX-License-Identifier: MIT
// hopwarden-trace in an IPv6 lab, as a user runs it: the rules that pick a target's family
// from the options and the names. (The worker and the probe layer meet IPv6 in the trace and
// probe tests, which run every case in both families.)

#include "LabTestSupport.h"

#include "LabError.h"

#include <arpa/inet.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

namespace {

// Stands for the one line that says why the target has no address.
constexpr const char* kUnresolvable = "no address";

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
                                             "2 fd00:2::1 fd00:2::1", // no name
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
        {"a name with both", {"-m", "1", "dual.lab"}, 3, {"1 * *"}, "Target Not Reached (1 Hops)"},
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
        if (failed)
            EXPECT_TRUE(IsResolveFailureLine(result.errors, test.arguments.back()))
                << result.errors;
        else
            EXPECT_EQ(result.errors, "");
        const TLabTraceOutput trace = ParseTraceOutput(result.output);
        EXPECT_THAT(LabHopRows(trace), ::testing::ElementsAreArray(test.rows)) << result.output;
        EXPECT_EQ(trace.outcome, failed ? "" : test.outcome);
        EXPECT_EQ(trace.unparsed, "");
        // A send that this host refused for want of a route ends the run at once.
        if (test.exitCode == 3) {
            EXPECT_EQ(trace.ending, "hop 1: net unreachable");
        }
    }
}

INSTANTIATE_TEST_SUITE_P(SocketKinds, LabIpv6Command, ::testing::ValuesIn(kLabCommandSocketKinds),
                         SocketKindTestName);

} // namespace
