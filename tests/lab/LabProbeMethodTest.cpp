// SPDX-License-Identifier: MIT
// hopwarden-trace with UDP and TCP probes, run by an ordinary user where no ICMP socket can
// be had (the ping range closed, no usable helper), through a router that drops ICMP echo.

#include "LabTestSupport.h"
#include "PythonRun.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace {

class LabProbeMethod : public ::testing::TestWithParam<TLabFamily> {};

// Two routers, the first dropping echo requests on their way through; a target listening on
// TCP port 80; ICMP datagram sockets refused to everyone.
TLabScenario EchoBlindChain(const TLabFamily& family) {
    TLabScenario scenario = LabFamilyChain(family, 2);
    scenario.datagramSockets = false;
    scenario.routers[0].dropsEcho = true;
    scenario.targetTcpPorts = {80};
    return scenario;
}

std::vector<std::string> ExpectedRows(const TLabScenario& scenario) {
    std::vector<std::string> rows;
    int hop = 1;
    for (const TLabRouter& router : scenario.routers)
        rows.push_back(std::to_string(hop++) + " " + router.address + " " + router.address);
    rows.push_back(std::to_string(hop) + " " + scenario.targetAddress + " " +
                   scenario.targetAddress);
    return rows;
}

const struct {
    const char* what;
    std::vector<std::string> arguments;
} kReachingMethods[] = {
    {"udp to the default port", {"-P", "udp"}},
    {"udp to a port of choice", {"--protocol=udp", "--port=40000"}},
    {"tcp to a listening port (SYN-ACK)", {"-P", "tcp"}},
    {"tcp to a closed port (reset)", {"-Ptcp", "-p", "81"}},
};

TEST_P(LabProbeMethod, AnOrdinaryUserReachesTheTargetWithUdpAndTcp) {
    const TLabScenario scenario = EchoBlindChain(GetParam());
    TLabNetwork lab(scenario);
    for (const auto& test : kReachingMethods) {
        SCOPED_TRACE(test.what);
        std::vector<std::string> argv{TraceProgram(), "-w", "1000"};
        argv.insert(argv.end(), test.arguments.begin(), test.arguments.end());
        argv.push_back(scenario.targetAddress);
        const TLabCommandResult result = lab.Run(lab.SourceNamespace(), argv, "nobody");
        EXPECT_EQ(result.exitCode, 0) << result.errors;
        EXPECT_EQ(result.errors, "");
        const TLabTraceOutput trace = ParseTraceOutput(result.output);
        EXPECT_THAT(LabHopRows(trace), ::testing::ElementsAreArray(ExpectedRows(scenario)))
            << result.output;
        EXPECT_EQ(trace.outcome, "Target Reached (3 Hops)");
        for (const TLabHopRow& row : trace.hops)
            EXPECT_GE(row.roundTripUs, 0) << "hop " << row.hop;
    }
}

TEST_P(LabProbeMethod, AnOrdinaryUserTracesContinuouslyWithUdpAndTcp) {
    const TLabScenario scenario = EchoBlindChain(GetParam());
    TLabNetwork lab(scenario);
    const char* const hopsScript = "import json, sys\n"
                                   "for hop in json.load(sys.stdin)['hops']:\n"
                                   "    print(hop['hop'], hop['sent'], hop['received'],\n"
                                   "          ' '.join(r['address'] for r in hop['responders']))\n";
    const std::string expected = "1 3 3 " + scenario.routers[0].address + "\n2 3 3 " +
                                 scenario.routers[1].address + "\n3 3 3 " + scenario.targetAddress +
                                 "\n";
    for (const auto& test : kReachingMethods) {
        SCOPED_TRACE(test.what);
        std::vector<std::string> argv{TraceProgram(), "-c", "3",    "-i",
                                      "0.1",          "-w", "1000", "--format=json"};
        argv.insert(argv.end(), test.arguments.begin(), test.arguments.end());
        argv.push_back(scenario.targetAddress);
        const TLabCommandResult result = lab.Run(lab.SourceNamespace(), argv, "nobody");
        ASSERT_EQ(result.exitCode, 0) << result.errors;
        EXPECT_EQ(RunPython(hopsScript, result.output), expected);
    }
}

// ICMP shows what the UDP and TCP probes go around: as root, echo stops at the first router;
// as the ordinary user, no ICMP socket at all, and the error says what would help.
TEST_P(LabProbeMethod, IcmpEchoCannotShowThePath) {
    const TLabScenario scenario = EchoBlindChain(GetParam());
    TLabNetwork lab(scenario);
    const std::vector<std::string> argv{TraceProgram(), "-w", "300",
                                        "-m",           "3",  scenario.targetAddress};
    const TLabCommandResult asRoot = lab.Run(lab.SourceNamespace(), argv);
    EXPECT_EQ(asRoot.exitCode, 3) << asRoot.errors;
    EXPECT_THAT(LabHopRows(ParseTraceOutput(asRoot.output)),
                ::testing::ElementsAre(ExpectedRows(scenario)[0], "2 * *", "3 * *"));

    const TLabCommandResult asUser = lab.Run(lab.SourceNamespace(), argv, "nobody");
    EXPECT_EQ(asUser.exitCode, 1);
    EXPECT_EQ(asUser.output, "");
    EXPECT_EQ(asUser.errors,
              "hopwarden-trace: ICMP CreateFile, Error: 13\n"
              "hopwarden-trace: ICMP probes need net.ipv4.ping_group_range to admit your group, "
              "CAP_NET_RAW or the installed capability helper; -P udp and -P tcp need none\n");
}

INSTANTIATE_TEST_SUITE_P(Families, LabProbeMethod, ::testing::ValuesIn(kLabFamilies),
                         [](const ::testing::TestParamInfo<TLabFamily>& family) {
                             return std::string(family.param.name);
                         });

} // namespace
