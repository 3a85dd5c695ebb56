// Names inside a lab: the engine's resolver and hopwarden-trace -r, run in the lab's source,
// against its hosts file and its name server.

#include "LabTestSupport.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sstream>

namespace {

constexpr const char* kNotFound = "~Authoritative Answer Host not found.";
constexpr const char* kUnresolvable = "Unable to resolve target system name, Error: 10110";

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
    std::vector<std::string> rows;
    for (const TLabHopRow& row : trace.hops)
        rows.push_back(std::to_string(row.hop) + " " + row.address + " " + row.hostName);
    EXPECT_THAT(rows, ::testing::ElementsAre("1 10.0.1.1 r1.lab", "2 10.0.2.1 r2.dns.lab",
                                             std::string("3 10.0.3.1 ") + kNotFound,
                                             "4 10.9.9.9 target.lab"));
    EXPECT_EQ(trace.outcome, "Target Reached (4 Hops)");
    EXPECT_EQ(trace.unparsed, "");
}

TEST(LabNames, TargetWithoutAnAddressStartsNoTrace) {
    TLabNetwork lab(NamedChain());
    const char* const targets[] = {"nosuch.lab", "255.255.255.255", "broadcast.lab"};
    for (const char* target : targets) {
        SCOPED_TRACE(target);
        const TLabCommandResult result =
            lab.Run(lab.SourceNamespace(), {TraceProgram(), "-w", "200", target});
        EXPECT_EQ(result.exitCode, 1) << result.errors;
        EXPECT_EQ(result.output, std::string(kUnresolvable) + "\n");
    }
    EXPECT_EQ(lab.IcmpCounter(lab.SourceNamespace(), "OutEchos"), 0) << "a probe was sent";
}

} // namespace
