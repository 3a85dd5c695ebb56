// SPDX-License-Identifier: MIT
// Names inside a lab: the engine's resolver and hopwarden-trace -r, run in the lab's source,
// against its hosts file and its name server.

#include "LabTestSupport.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <sstream>

namespace {

constexpr const char* kNotFound = "~Authoritative Answer Host not found.";

// Router 1 and the target are named in the hosts file, router 2 by the name server, router 3
// nowhere; the name server cannot answer for fail.lab.
TLabScenario NamedChain() {
    TLabScenario scenario = LabChain(3);
    scenario.hostsFile = {
        {"r1.lab", "10.0.1.1"}, {"target.lab", "10.9.9.9"}, {"broadcast.lab", "255.255.255.255"}};
    scenario.dns = true;
    scenario.dnsNames = {{"r2.dns.lab", "10.0.2.1"}};
    scenario.failingDomains = {"fail.lab"};
    return scenario;
}

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream stream(text);
    for (std::string line; std::getline(stream, line);)
        lines.push_back(line);
    return lines;
}

TEST(LabNames, ResolverAnswersFromTheHostsFileAndTheNameServer) {
    TLabNetwork lab(NamedChain());
    const struct {
        std::string query;
        std::string expected;
    } cases[] = {
        {"forward:target.lab", "10.9.9.9"},
        {"reverse:10.0.1.1", "r1.lab"},
        {"forward:r2.dns.lab", "10.0.2.1"},
        {"reverse:10.0.2.1", "r2.dns.lab"},
        {"forward:10.0.3.1", "10.0.3.1"},
        {"forward:nosuch.lab", kNotFound},
        {"reverse:10.0.3.1", kNotFound},
        {"forward:down.fail.lab", "~Non-Authoritative Host not found, or SERVERFAIL."},
    };
    std::vector<std::string> argv{HOPWARDEN_LAB_RESOLVE};
    std::vector<std::string> expected;
    for (const auto& test : cases) {
        argv.push_back(test.query);
        expected.push_back(test.query + " -> " + test.expected);
    }
    const TLabCommandResult result = lab.Run(lab.SourceNamespace(), argv);
    ASSERT_EQ(result.exitCode, 0) << result.errors;
    std::vector<std::string> answered = Lines(result.output);
    for (std::size_t i = 0; i < answered.size() && i < argv.size() - 1; ++i)
        answered[i] = argv[i + 1] + " -> " + answered[i];
    EXPECT_THAT(answered, ::testing::ElementsAreArray(expected));
}

TEST(LabNames, TraceShowsEveryHopsName) {
    TLabNetwork lab(NamedChain());
    const TLabCommandResult result =
        lab.Run(lab.SourceNamespace(), {TraceProgram(), "-r", "-w", "300", "target.lab"});
    EXPECT_EQ(result.exitCode, 0) << result.errors;
    const TLabTraceOutput trace = ParseTraceOutput(result.output);
    EXPECT_THAT(LabHopRows(trace),
                ::testing::ElementsAre("1 10.0.1.1 r1.lab", "2 10.0.2.1 r2.dns.lab",
                                       "3 10.0.3.1 10.0.3.1", // no name: its address
                                       "4 10.9.9.9 target.lab"));
    EXPECT_EQ(trace.outcome, "Target Reached (4 Hops)");
    EXPECT_EQ(trace.unparsed, "");
}

TEST(LabNames, ANameServerThatNeverAnswersCostsSecondsNotMinutes) {
    // The first router and the target are in the hosts file, the others only the name server
    // could name, and it drops every query. The resolver keeps the system's defaults: 10 s per
    // lookup before it gives up. On the long path, the lookups abandoned on the way must not
    // keep the hosts file from naming the target (30 hops, the default limit).
    for (const int routers : {6, 29}) {
        SCOPED_TRACE(std::to_string(routers) + " routers");
        TLabScenario scenario = LabChain(routers);
        scenario.hostsFile = {{"r1.lab", "10.0.1.1"}, {"target.lab", "10.9.9.9"}};
        scenario.dns = true;
        scenario.nameServerDropsQueries = true;
        scenario.resolverOptions = "";
        TLabNetwork lab(scenario);
        const auto start = std::chrono::steady_clock::now();
        const TLabCommandResult result =
            lab.Run(lab.SourceNamespace(), {TraceProgram(), "-r", "-w", "1000", "target.lab"});
        const auto elapsed = std::chrono::steady_clock::now() - start;
        EXPECT_EQ(result.exitCode, 0) << result.errors;
        const TLabTraceOutput trace = ParseTraceOutput(result.output);
        std::vector<std::string> expected{"1 10.0.1.1 r1.lab"};
        for (int router = 2; router <= routers; ++router)
            expected.push_back(std::to_string(router) + " 10.0." + std::to_string(router) +
                               ".1 10.0." + std::to_string(router) + ".1"); // no name
        expected.push_back(std::to_string(routers + 1) + " 10.9.9.9 target.lab");
        EXPECT_THAT(LabHopRows(trace), ::testing::ElementsAreArray(expected));
        EXPECT_EQ(trace.outcome, "Target Reached (" + std::to_string(routers + 1) + " Hops)");
        // Waiting out the resolver would take 10 s a hop; the run needs a few seconds in all.
        // Only a hang, or lookups that wait out the resolver, break this bound.
        EXPECT_LT(elapsed, std::chrono::seconds(5 * routers));
    }
}

TEST(LabNames, ASlowNameServerKeepsItsNames) {
    // The name server runs in the target, behind a link that holds every packet 400 ms each
    // way: every answer takes 800 ms.
    TLabScenario scenario = LabChain(3);
    scenario.targetLinkDelay = std::chrono::milliseconds(400);
    scenario.dns = true;
    scenario.nameServerInTarget = true;
    scenario.resolverOptions = "";
    scenario.dnsNames = {{"r1.slow.lab", "10.0.1.1"},
                         {"r2.slow.lab", "10.0.2.1"},
                         {"r3.slow.lab", "10.0.3.1"},
                         {"target.slow.lab", "10.9.9.9"}};
    TLabNetwork lab(scenario);
    const TLabCommandResult result =
        lab.Run(lab.SourceNamespace(), {TraceProgram(), "-r", "-w", "3000", "10.9.9.9"});
    EXPECT_EQ(result.exitCode, 0) << result.errors;
    const TLabTraceOutput trace = ParseTraceOutput(result.output);
    EXPECT_THAT(LabHopRows(trace),
                ::testing::ElementsAre("1 10.0.1.1 r1.slow.lab", "2 10.0.2.1 r2.slow.lab",
                                       "3 10.0.3.1 r3.slow.lab", "4 10.9.9.9 target.slow.lab"));
    EXPECT_EQ(trace.outcome, "Target Reached (4 Hops)");
}

TEST(LabNames, TargetWithoutAnAddressStartsNoTrace) {
    TLabNetwork lab(NamedChain());
    const std::pair<const char*, const char*> targets[] = {{"nosuch.lab", "name not found"},
                                                           {"255.255.255.255", "no usable address"},
                                                           {"broadcast.lab", "no usable address"}};
    for (const auto& [target, reason] : targets) {
        SCOPED_TRACE(target);
        const TLabCommandResult result =
            lab.Run(lab.SourceNamespace(), {TraceProgram(), "-w", "200", target});
        EXPECT_EQ(result.exitCode, 1) << result.errors;
        EXPECT_EQ(result.output, "");
        EXPECT_EQ(result.errors, "hopwarden-trace: " + std::string(target) + ": " + reason + "\n");
    }
    EXPECT_EQ(lab.IcmpCounter(lab.SourceNamespace(), "OutEchos"), 0) << "a probe was sent";
}

} // namespace
