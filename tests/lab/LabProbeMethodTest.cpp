// SPDX-License-Identifier: MIT
// hopwarden-trace with UDP and TCP probes, run by an ordinary user where no ICMP socket can
// be had (the ping range closed, no usable helper), through a router that drops ICMP echo.

#include "LabCapture.h"
#include "LabTestSupport.h"
#include "PythonRun.h"

#include <netinet/in.h>

#include <algorithm>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace {

// The parameter is the address family, so each test here runs once for every entry of
// kLabFamilies.
class LabProbeMethod : public ::testing::TestWithParam<TLabFamily> {};

// Two routers, the first dropping echo requests on their way through; a target listening on
// TCP port 80; ICMP datagram sockets refused to everyone.
TLabScenario EchoBlindChain(const TLabFamily& family) {
    TLabScenario scenario = LabFamilyChain(family, 2);
    scenario.datagramSockets = false;
    // The router still answers for probes whose TTL ends at it; only echo requests it would pass
    // on are lost. IcmpEchoCannotShowThePath relies on that difference.
    scenario.routers[0].dropsEcho = true;
    // Port 80 alone listens, which leaves port 81 closed for the row of kReachingMethods that
    // wants a reset.
    scenario.targetTcpPorts = {80};
    return scenario;
}

std::vector<std::string> ExpectedRows(const TLabScenario& scenario) {
    std::vector<std::string> rows;
    int hop = 1;
    for (const TLabRouter& router : scenario.routers)
        rows.push_back(std::to_string(hop++) + " " + router.address + " " + router.address);
    // After the loop `hop` is one more than the number of routers, which is the target's hop.
    rows.push_back(std::to_string(hop) + " " + scenario.targetAddress + " " +
                   scenario.targetAddress);
    return rows;
}

// The rows also vary how options are spelled: separate, long with an equals sign, and joined as in
// "-Ptcp". The plain tcp row names no port, so it depends on the default being the one
// EchoBlindChain listens on.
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
        // The options go in before the target address, which stays the last argument.
        argv.insert(argv.end(), test.arguments.begin(), test.arguments.end());
        argv.push_back(scenario.targetAddress);
        const TLabCommandResult result = lab.Run(lab.SourceNamespace(), argv, "nobody");
        EXPECT_EQ(result.exitCode, 0) << result.errors;
        // A successful exit is not enough: a warning about the refused ICMP socket or the helper
        // would fail the test here.
        EXPECT_EQ(result.errors, "");
        const TLabTraceOutput trace = ParseTraceOutput(result.output);
        EXPECT_THAT(LabHopRows(trace), ::testing::ElementsAreArray(ExpectedRows(scenario)))
            << result.output;
        // Two routers and the target make three hops, whichever method was used.
        EXPECT_EQ(trace.outcome, "Target Reached (3 Hops)");
        // Times differ from run to run, so a row is only asked for a value that is not negative.
        for (const TLabHopRow& row : trace.hops)
            EXPECT_GE(row.roundTripUs, 0) << "hop " << row.hop;
    }
}

TEST_P(LabProbeMethod, AnOrdinaryUserTracesContinuouslyWithUdpAndTcp) {
    const TLabScenario scenario = EchoBlindChain(GetParam());
    TLabNetwork lab(scenario);
    // Prints one line a hop: its number, probes sent and received, and the addresses that
    // answered. A second responder at a hop would add a word to the line and so break the
    // comparison.
    const char* const hopsScript = "import json, sys\n"
                                   "for hop in json.load(sys.stdin)['hops']:\n"
                                   "    print(hop['hop'], hop['sent'], hop['received'],\n"
                                   "          ' '.join(r['address'] for r in hop['responders']))\n";
    // Three rounds with nothing lost give "3 3" at each hop. Only the addresses depend on the
    // family, so one text serves all the methods.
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
        // Fatal, because without a successful run there may be no JSON for the script to load.
        ASSERT_EQ(result.exitCode, 0) << result.errors;
        EXPECT_EQ(RunPython(hopsScript, result.output), expected);
    }
    // From the first hop asked for: the hops before it are neither probed nor shown.
    const TLabCommandResult fromSecond =
        lab.Run(lab.SourceNamespace(),
                {TraceProgram(), "-c", "3", "-i", "0.1", "-w", "1000", "--format=json", "-P", "udp",
                 "-f", "2", scenario.targetAddress},
                "nobody");
    ASSERT_EQ(fromSecond.exitCode, 0) << fromSecond.errors;
    // Cutting the expected text after its first newline drops hop 1 and leaves the lines for 2 and
    // 3 as they were: starting later must not renumber the hops.
    EXPECT_EQ(RunPython(hopsScript, fromSecond.output), expected.substr(expected.find('\n') + 1));
}

// ICMP shows what the UDP and TCP probes go around: as root, echo stops at the first router;
// as the ordinary user, no ICMP socket at all, and the error says what would help.
TEST_P(LabProbeMethod, IcmpEchoCannotShowThePath) {
    const TLabScenario scenario = EchoBlindChain(GetParam());
    TLabNetwork lab(scenario);
    // Both runs below share these arguments, so the user is all that differs between them. The
    // limit of three hops stops the trace at the target's distance, though nothing answers there.
    const std::vector<std::string> argv{TraceProgram(), "-w", "300",
                                        "-m",           "3",  scenario.targetAddress};
    const TLabCommandResult asRoot = lab.Run(lab.SourceNamespace(), argv);
    // Status 3 stands for a trace that ran but did not reach its target, unlike the 1 of a trace
    // that could not start.
    EXPECT_EQ(asRoot.exitCode, 3) << asRoot.errors;
    // Hop 1 answers because the TTL runs out at the first router, before there is anything to
    // forward. The later echo requests are dropped there, so hops 2 and 3 show stars.
    EXPECT_THAT(LabHopRows(ParseTraceOutput(asRoot.output)),
                ::testing::ElementsAre(ExpectedRows(scenario)[0], "2 * *", "3 * *"));

    const TLabCommandResult asUser = lab.Run(lab.SourceNamespace(), argv, "nobody");
    EXPECT_EQ(asUser.exitCode, 1);
    // No title and no rows may appear before the failure: the standard output stays empty.
    EXPECT_EQ(asUser.output, "");
    // Error 13 is EACCES on Linux. The text is the same for both families, as Linux applies the
    // ipv4 setting to ICMPv6 datagram sockets too.
    EXPECT_EQ(asUser.errors,
              "hopwarden-trace: ICMP CreateFile, Error: 13\n"
              "hopwarden-trace: ICMP probes need net.ipv4.ping_group_range to admit your group, "
              "CAP_NET_RAW or the installed capability helper; -P udp and -P tcp need none\n");
}

// -f, -s, -Q, -a and -I as the next node sees the probes arrive: the first one's TTL, their
// size, type of service byte and source address; and an interface that leads nowhere.
TEST_P(LabProbeMethod, TheProbeControlsShowOnTheWire) {
    const bool ipv6 = GetParam().ipv6;
    const TLabScenario scenario = LabFamilyChain(GetParam(), 2);
    TLabNetwork lab(scenario);
    // A second address of the source's, which no other node routes back to: its probes show
    // on the wire only.
    const std::string source = ipv6 ? "fd00::3" : "10.0.0.3";
    // The full-length prefix adds the address alone, with no route to a subnet that could change
    // the path of the probes.
    LabRunChecked({"ip", "-n", lab.SourceNamespace(), "addr", "add",
                   source + (ipv6 ? "/128" : "/32"), "dev", "next"});
    const struct {
        const char* what;
        std::vector<std::string> arguments;
        // Picks the probes out of the capture. ICMP has a protocol number for each family, so that
        // row chooses by `ipv6`.
        std::uint8_t protocol;
        std::size_t length; // 0: the least, as tcp has it
    } cases[] = {
        {"icmp",
         {},
         static_cast<std::uint8_t>(ipv6 ? int{IPPROTO_ICMPV6} : int{IPPROTO_ICMP}),
         100},
        {"udp", {"-P", "udp"}, IPPROTO_UDP, 100},
        {"tcp", {"-P", "tcp"}, IPPROTO_TCP, 0},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.what);
        // With -f 2 and -m 3 only hops 2 and 3 are probed, which is why two rows are expected at
        // the end of the loop and the lowest TTL is 2.
        std::vector<std::string> argv{TraceProgram(), "-w",  "200", "-m",   "3",  "-f",  "2",
                                      "-Q",           "184", "-a",  source, "-I", "next"};
        // The tcp row gets no -s, and the length check below is left out for it as well.
        if (test.length != 0)
            argv.insert(argv.end(), {"-s", std::to_string(test.length)});
        argv.insert(argv.end(), test.arguments.begin(), test.arguments.end());
        argv.push_back(scenario.targetAddress);
        // The capture must be running before the trace starts and be stopped after it ends;
        // otherwise probes could be missing from the list.
        TLabCapture capture(lab, lab.RouterNamespace(1));
        const TLabCommandResult result = lab.Run(lab.SourceNamespace(), argv);
        const std::vector<TCapturedPacket> packets = capture.Stop();
        EXPECT_EQ(result.errors, "");
        std::vector<TPacketSummary> probes;
        // Keeps packets of the probe's protocol bound for the target. Answers travel towards the
        // source and fall out by their destination, which matters for icmp, where they share the
        // protocol number.
        for (const TCapturedPacket& packet : packets)
            if (const auto summary = SummarizePacket(packet);
                summary && summary->protocol == test.protocol &&
                summary->destination == scenario.targetAddress)
                probes.push_back(*summary);
        // Fatal, since `min_element` on an empty list returns the end, which must not be
        // dereferenced below.
        ASSERT_FALSE(probes.empty()) << result.output;
        // Looks for the lowest TTL rather than the earliest packet, so the order in which the
        // probes were captured does not matter.
        const auto first = std::min_element(
            probes.begin(), probes.end(),
            [](const TPacketSummary& a, const TPacketSummary& b) { return a.ttl < b.ttl; });
        EXPECT_EQ(first->ttl, 2) << "the first probe's TTL";
        // The settings have to hold for each captured probe, not just for the one that starts the
        // trace.
        for (const TPacketSummary& probe : probes) {
            EXPECT_EQ(probe.source, source);
            EXPECT_EQ(probe.tos, 184);
            if (test.length != 0) {
                EXPECT_EQ(probe.length, test.length);
            }
        }
        // The first hop is not shown, and the answers to the second address go nowhere.
        EXPECT_THAT(LabHopRows(ParseTraceOutput(result.output)),
                    ::testing::ElementsAre("2 * *", "3 * *"))
            << result.output;
    }

    // By the loopback interface, no probe reaches the next node.
    TLabCapture capture(lab, lab.RouterNamespace(1));
    // The loopback device has no path to the target, so the trace runs through its two hops
    // unanswered and ends with status 3.
    const TLabCommandResult result =
        lab.Run(lab.SourceNamespace(), {TraceProgram(), "-w", "200", "-m", "2", "-P", "udp", "-I",
                                        "lo", scenario.targetAddress});
    const std::vector<TCapturedPacket> packets = capture.Stop();
    EXPECT_EQ(result.exitCode, 3) << result.errors;
    // Any UDP packet counts here, whatever its destination, which is stricter than the filter in
    // the loop above.
    EXPECT_FALSE(std::any_of(packets.begin(), packets.end(), [&](const TCapturedPacket& packet) {
        const auto summary = SummarizePacket(packet);
        return summary && summary->protocol == IPPROTO_UDP;
    }));
}

// Several probes a hop, each its row.
TEST_P(LabProbeMethod, QueriesGiveEachHopSeveralRows) {
    const TLabScenario scenario = LabFamilyChain(GetParam(), 1);
    TLabNetwork lab(scenario);
    // The part of a row after the hop number, so the same text can be repeated for each of the
    // three queries.
    const std::string router = scenario.routers[0].address + " " + scenario.routers[0].address;
    const std::string target = scenario.targetAddress + " " + scenario.targetAddress;
    for (const char* protocol : {"icmp", "udp", "tcp"}) {
        SCOPED_TRACE(protocol);
        const TLabCommandResult result =
            lab.Run(lab.SourceNamespace(), {TraceProgram(), "-w", "500", "-q", "3", "-P", protocol,
                                            scenario.targetAddress});
        EXPECT_EQ(result.exitCode, 0) << result.errors;
        const TLabTraceOutput trace = ParseTraceOutput(result.output);
        // Rows of one hop stand together: all three for the router, then all three for the target.
        // Reaching the target with the first query must not cut off the other two.
        EXPECT_THAT(LabHopRows(trace),
                    ::testing::ElementsAre("1 " + router, "1 " + router, "1 " + router,
                                           "2 " + target, "2 " + target, "2 " + target))
            << result.output;
        // The outcome counts hops and not rows: six rows are still two hops.
        EXPECT_EQ(trace.outcome, "Target Reached (2 Hops)");
    }
}

// A label-switching router's stack, as its Time Exceeded carries it, for every socket kind
// and protocol that gets its answers in whole: text and JSON.
TEST(LabMpls, TheLabelStackShowsOnTheRoutersHop) {
    TLabScenario scenario = LabChain(3);
    // Index 1 is the second router, so the labels belong on hop 2 and on no other.
    scenario.routers[1].mplsLabels = {16004, 24001};
    // The S bit marks the bottom of the stack: 0 on 16004, which has another label under it, and 1
    // on 24001, the last.
    const std::string stack = " [MPLS: Lbl 16004 TC 0 S 0 TTL 1] [MPLS: Lbl 24001 TC 0 S 1 TTL 1]";
    // The lab is rebuilt for each kind, because the socket a program gets is decided by the
    // settings of its namespace.
    for (const TIcmpSocketKind kind : {TIcmpSocketKind::Datagram, TIcmpSocketKind::Raw}) {
        TLabNetwork lab(WithSocketKind(scenario, kind));
        for (const char* protocol : {"icmp", "udp", "tcp"}) {
            SCOPED_TRACE(std::string(protocol) + (kind == TIcmpSocketKind::Raw ? " raw" : ""));
            const TLabCommandResult text =
                lab.Run(lab.SourceNamespace(),
                        {TraceProgram(), "-w", "500", "-P", protocol, scenario.targetAddress});
            EXPECT_EQ(text.exitCode, 0) << text.errors;
            std::vector<std::string> lines;
            // Walks the output line by line. When the last line has no newline, `end` is npos:
            // `substr` then takes what is left, and `at` moves to the size, which ends the loop.
            for (std::size_t at = 0; at < text.output.size();) {
                const std::size_t end = text.output.find('\n', at);
                // The hop rows alone, after the title line.
                if (text.output.compare(at, 2, "00") == 0)
                    lines.push_back(text.output.substr(at, end - at));
                at = end == std::string::npos ? text.output.size() : end + 1;
            }
            // The checks below index the first three rows, so fewer must stop the test.
            ASSERT_GE(lines.size(), 3u) << text.output;
            EXPECT_EQ(lines[0].find("[MPLS"), std::string::npos) << lines[0];
            // The round-trip time in the middle changes from run to run, so only the start of the
            // row and the stack at its end are compared.
            EXPECT_TRUE(lines[1].starts_with("002\t10.0.2.1\t10.0.2.1\t")) << lines[1];
            EXPECT_TRUE(lines[1].ends_with(stack)) << lines[1];
            // The next router's row must not inherit the labels of the one before it.
            EXPECT_EQ(lines[2].find("[MPLS"), std::string::npos) << lines[2];

            const TLabCommandResult json =
                lab.Run(lab.SourceNamespace(), {TraceProgram(), "-w", "500", "-P", protocol,
                                                "--format=json", scenario.targetAddress});
            // The script reads a missing 'mpls' key as an empty list, so hops without labels print
            // "[]" whether or not the key is there.
            EXPECT_EQ(RunPython("import json, sys\n"
                                "for hop in json.load(sys.stdin)['hops']:\n"
                                "    print(hop['hop'], [(l['label'], l['s']) for l in "
                                "hop.get('mpls', [])])\n",
                                json.output),
                      "1 []\n2 [(16004, 0), (24001, 1)]\n3 []\n4 []\n");

            // Over two rounds the router sends its stack twice, yet the hop must list each label
            // once.
            const TLabCommandResult rounds = lab.Run(
                lab.SourceNamespace(), {TraceProgram(), "-c", "2", "-i", "0.1", "-w", "500", "-P",
                                        protocol, "--format=json", scenario.targetAddress});
            EXPECT_EQ(
                RunPython("import json, sys\n"
                          "for hop in json.load(sys.stdin)['hops']:\n"
                          "    print(hop['hop'], [l['label'] for l in hop.get('mpls', [])])\n",
                          rounds.output),
                "1 []\n2 [16004, 24001]\n3 []\n4 []\n");
        }
    }
}

TEST(LabMpls, TheLabelStackHasACsvColumn) {
    TLabScenario scenario = LabChain(2);
    scenario.routers[1].mplsLabels = {24001};
    TLabNetwork lab(scenario);
    // The classic and the continuous CSV: each hop's mpls field, by the header's name.
    const std::string script = "import csv, sys\n"
                               "for row in csv.DictReader(sys.stdin):\n"
                               "    print(row['hop'], row['mpls'] or '-')\n";
    // A single label is also the bottom of its stack, hence S 1.
    const std::string expected = "1 -\n2 [MPLS: Lbl 24001 TC 0 S 1 TTL 1]\n3 -\n";
    // The empty list is the classic trace; -c turns it into the continuous one.
    for (const std::vector<std::string>& mode :
         {std::vector<std::string>{}, std::vector<std::string>{"-c", "2", "-i", "0.1"}}) {
        std::vector<std::string> argv{TraceProgram(), "-w", "500", "--format=csv"};
        argv.insert(argv.end(), mode.begin(), mode.end());
        argv.push_back(scenario.targetAddress);
        const TLabCommandResult result = lab.Run(lab.SourceNamespace(), argv);
        EXPECT_EQ(result.exitCode, 0) << result.errors;
        EXPECT_EQ(RunPython(script, result.output), expected) << result.output;
    }
}

// A hop behind a load balancer that splits by flow (10.0.2.1 or 10.0.22.1).
TEST(LabFlows, OneFlowKeepsToOnePathAndSeveralShowEachPath) {
    TLabScenario scenario = LabChain(3);
    scenario.split = TLabSplit{1, "10.0.22.1", true};
    TLabNetwork lab(scenario);
    // The round check near the end groups flows by parity. Its "[1, 1] 2" means that the even
    // flows met one router, the odd flows one router, and that these two differ. Round n carries
    // flow n mod 4 there.
    for (const char* protocol : {"icmp", "udp"}) {
        SCOPED_TRACE(protocol);
        const std::vector<std::string> common{TraceProgram(), "-i", "0.1",   "-w",
                                              "500",          "-P", protocol};
        // Runs one trace with the shared options, the extra ones and the target, in that order,
        // and returns its standard output. A failed exit is recorded but does not stop the test.
        const auto run = [&](const std::vector<std::string>& more) {
            std::vector<std::string> argv = common;
            argv.insert(argv.end(), more.begin(), more.end());
            argv.push_back(scenario.targetAddress);
            const TLabCommandResult result = lab.Run(lab.SourceNamespace(), argv);
            EXPECT_EQ(result.exitCode, 0) << result.errors;
            return result.output;
        };
        // One flow, the default: every round's probe meets the same router.
        EXPECT_EQ(RunPython("import json, sys\n"
                            "hop = json.load(sys.stdin)['hops'][1]\n"
                            "print(len(hop['responders']), hop['responders'][0]['received'],\n"
                            "      'flows' in hop)\n",
                            run({"-c", "6", "--format=json"})),
                  "1 6 False\n");
        // Four flows over eight rounds: each flow keeps to one router, and between them
        // they meet both; the hops before and after are the same for all.
        const std::string flows = run({"-c", "8", "--flows=4", "--format=json"});
        EXPECT_EQ(RunPython("import json, sys\n"
                            "for hop in json.load(sys.stdin)['hops']:\n"
                            "    flows = hop['flows']\n"
                            "    seen = sorted({r['address'] for f in flows for r in "
                            "f['responders']})\n"
                            "    kept = all(len(f['responders']) == 1 and f['sent'] == 2 and\n"
                            "               f['received'] == 2 for f in flows)\n"
                            "    print(hop['hop'], len(flows), ' '.join(seen), kept)\n",
                            flows),
                  "1 4 10.0.1.1 True\n"
                  "2 4 10.0.2.1 10.0.22.1 True\n"
                  "3 4 10.0.3.1 True\n"
                  "4 4 10.9.9.9 True\n")
            << flows;
        // The report says how the probes went.
        EXPECT_EQ(RunPython("import json, sys\n"
                            "o = json.load(sys.stdin)['options']\n"
                            "print(o['protocol'], o['port'], o['flows'])\n",
                            flows),
                  std::string(protocol) + (protocol == std::string("udp") ? " 33434" : " None") +
                      " 4\n");
        // The table says which flows meet which router, under that hop alone.
        const std::string text = run({"-c", "4", "--flows=4"});
        EXPECT_THAT(text,
                    ::testing::ContainsRegex("flows? [0-3,]+ -> 10\\.0\\.2\\.1: 0\\.0% loss"));
        EXPECT_THAT(text,
                    ::testing::ContainsRegex("flows? [0-3,]+ -> 10\\.0\\.22\\.1: 0\\.0% loss"));
        // A hop where all flows meet the same router gets no breakdown by flow.
        EXPECT_THAT(text, ::testing::Not(::testing::HasSubstr("-> 10.0.3.1"))) << text;
        // JSON lines: each round names its flow, and hop 2 answers by that flow's router.
        EXPECT_EQ(RunPython("import json, sys\n"
                            "lines = [json.loads(l) for l in sys.stdin]\n"
                            "rounds = [l for l in lines if l['type'] == 'round']\n"
                            "print([r['flow'] for r in rounds])\n"
                            "by = {}\n"
                            "for r in rounds:\n"
                            "    by.setdefault(r['flow'] % 2, set()).add(r['hops'][1]['address'])\n"
                            "print(sorted(len(a) for a in by.values()),\n"
                            "      len(set.union(*by.values())))\n",
                            run({"-c", "8", "--flows=4", "--format=jsonl"})),
                  "[0, 1, 2, 3, 0, 1, 2, 3]\n[1, 1] 2\n");
        // CSV: the hop's rows, then a row per flow with its number.
        EXPECT_EQ(RunPython("import csv, sys\n"
                            "rows = [r for r in csv.DictReader(sys.stdin) if r['hop'] == '2']\n"
                            "print(sorted(r['flow'] for r in rows if r['flow']))\n",
                            run({"-c", "4", "--flows=4", "--format=csv"})),
                  "['0', '1', '2', '3']\n");
    }
}

// Names each instance after its family. The test framework wants these names unique and made of
// letters and digits, which binds the names in kLabFamilies.
INSTANTIATE_TEST_SUITE_P(Families, LabProbeMethod, ::testing::ValuesIn(kLabFamilies),
                         [](const ::testing::TestParamInfo<TLabFamily>& family) {
                             return std::string(family.param.name);
                         });

} // namespace
