// SPDX-License-Identifier: MIT
// hopwarden-trace as scripts and Linux users drive it, inside lab networks: the forms of its
// options, refused values, standard error, times to the microsecond, an IPv4-mapped target,
// a full disk and a reader that goes away.

#include "LabTestSupport.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace {

using ::testing::ElementsAreArray;

// Runs the trace program in small lab networks and checks what a calling script can see: exit
// code, standard output and standard error. Each test builds its own lab and runs its commands in
// the source namespace; the report of a trace goes through ParseTraceOutput before its rows and
// outcome are compared. The expected exit codes are 0 for a target reached, 1 for a target without
// a usable address or a failed write, 2 for a refused option value and 3 for a hop limit that ends
// the trace early.
TEST(LabCommandLine, EveryFormOfTheOptionsTraces) {
    TLabScenario scenario = LabChain(2);
    scenario.hostsFile = {{"r1.lab", "10.0.1.1"}, {"r2.lab", "10.0.2.1"}};
    TLabNetwork lab(scenario);
    const std::vector<std::string> named{"1 10.0.1.1 r1.lab", "2 10.0.2.1 r2.lab"};
    // Without -r the name column repeats the address, even though the hosts file has the names.
    const std::vector<std::string> plain{"1 10.0.1.1 10.0.1.1", "2 10.0.2.1 10.0.2.1"};
    const struct {
        const char* what;
        std::vector<std::string> arguments;
        std::vector<std::string> rows;
    } cases[] = {
        {"combined short flags", {"-4r", "-m2", "-w200"}, named},
        {"a value in the next word", {"-r", "-m", "2", "-w", "200"}, named},
        {"long forms with =", {"--resolve", "--max-hops=2", "--timeout=200", "--ipv4"}, named},
        {"long forms with the value next", {"--max-hops", "2", "--timeout", "200"}, plain},
        {"options after the target", {"-m", "2"}, plain},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.what);
        std::vector<std::string> argv{TraceProgram()};
        argv.insert(argv.end(), test.arguments.begin(), test.arguments.end());
        if (std::string(test.what) == "options after the target")
            argv.insert(argv.begin() + 1, "10.9.9.9");
        else
            argv.push_back("10.9.9.9");
        const TLabCommandResult result = lab.Run(lab.SourceNamespace(), argv);
        EXPECT_EQ(result.exitCode, 3) << result.errors; // the limit comes before the target
        EXPECT_EQ(result.errors, "");
        const TLabTraceOutput trace = ParseTraceOutput(result.output);
        EXPECT_THAT(LabHopRows(trace), ElementsAreArray(test.rows)) << result.output;
        EXPECT_EQ(trace.outcome, "Target Not Reached (2 Hops)");
    }
}

TEST(LabCommandLine, ValuesOutOfRangeAreRefusedBeforeAnyProbe) {
    TLabNetwork lab(LabChain(1));
    const std::string hops = "give a number from 1 to 255";
    const std::string timeout = "give a number from 100 to 10000";
    // 0 and 256 lie just outside the hop range and 10001 just above the timeout range. For -m and
    // -w the reason names both spellings, whichever one was typed.
    const struct {
        std::vector<std::string> arguments;
        std::string reason;
    } cases[] = {
        {{"-m", "0"}, "invalid value \"0\" for -m/--max-hops: " + hops},
        {{"-m", "-1"}, "invalid value \"-1\" for -m/--max-hops: " + hops},
        {{"-m", "256"}, "invalid value \"256\" for -m/--max-hops: " + hops},
        {{"--max-hops=1000"}, "invalid value \"1000\" for -m/--max-hops: " + hops},
        {{"-w", "5"}, "invalid value \"5\" for -w/--timeout: " + timeout},
        {{"-w", "0"}, "invalid value \"0\" for -w/--timeout: " + timeout},
        {{"-w", "-5"}, "invalid value \"-5\" for -w/--timeout: " + timeout},
        {{"--timeout=10001"}, "invalid value \"10001\" for -w/--timeout: " + timeout},
        {{"--format=xml"}, "invalid value \"xml\" for --format: give text, json, jsonl or csv"},
    };
    for (const auto& test : cases) {
        std::vector<std::string> argv{TraceProgram()};
        argv.insert(argv.end(), test.arguments.begin(), test.arguments.end());
        argv.push_back("10.9.9.9");
        const TLabCommandResult result = lab.Run(lab.SourceNamespace(), argv);
        EXPECT_EQ(result.exitCode, 2) << test.reason;
        EXPECT_EQ(result.output, "") << test.reason;
        // The reason on one line, then where to read more.
        EXPECT_EQ(result.errors, "hopwarden-trace: " + test.reason +
                                     "\nTry 'hopwarden-trace --help' for more information.\n");
    }
    // One check after the loop covers all the cases, since the counter adds up over the runs in
    // this lab.
    EXPECT_EQ(lab.IcmpCounter(lab.SourceNamespace(), "OutEchos"), 0) << "a probe was sent";
}

TEST(LabCommandLine, TimesCarryMicroseconds) {
    using namespace std::chrono_literals;
    // 0.75 ms each way per link: 1.5 ms round trip to the first router, 3 ms to the target.
    TLabNetwork lab(LabChain(1, 750us));
    const TLabCommandResult result =
        lab.Run(lab.SourceNamespace(), {TraceProgram(), "-w", "1000", "10.9.9.9"});
    EXPECT_EQ(result.exitCode, 0) << result.errors;
    const TLabTraceOutput trace = ParseTraceOutput(result.output);
    ASSERT_EQ(trace.hops.size(), 2u) << result.output;
    for (const TLabHopRow& row : trace.hops) {
        // Hop 1 may take from 1,400 to just under 51,500 microseconds, hop 2 from 2,900 to just
        // under 53,000.
        const int expectedUs = 1500 * row.hop;
        EXPECT_GE(row.roundTripUs, expectedUs - 100) << result.output;
        EXPECT_LT(row.roundTripUs, expectedUs + 50'000) << result.output; // only load delays it
    }

    // Loopback answers within microseconds: a time, not a zero.
    const TLabCommandResult loopback =
        lab.Run(lab.SourceNamespace(), {TraceProgram(), "-w", "1000", "127.0.0.1"});
    EXPECT_EQ(loopback.exitCode, 0) << loopback.errors;
    const TLabTraceOutput local = ParseTraceOutput(loopback.output);
    // Ends the test on a wrong count, as the next lines index the first row.
    ASSERT_EQ(local.hops.size(), 1u) << loopback.output;
    EXPECT_GT(local.hops[0].roundTripUs, 0) << loopback.output;
    EXPECT_LT(local.hops[0].roundTripUs, 100'000) << loopback.output;
}

// Reads how many ICMPv6 echo requests the source namespace has sent, from a file of name and
// number pairs. The path goes through thread-self so that it shows the namespace of the thread
// that runs the lambda, not that of the main thread. The result stays -1 if the name is not found.
long Icmp6OutEchos(const TLabNetwork& lab) {
    long value = -1;
    lab.InNamespace(lab.SourceNamespace(), [&] {
        std::ifstream snmp6("/proc/thread-self/net/snmp6");
        std::string name;
        long number = 0;
        while (snmp6 >> name >> number)
            if (name == "Icmp6OutEchos")
                value = number;
    });
    return value;
}

TEST(LabCommandLine, AnIpv4MappedAddressIsTracedOverIpv4OrRefused) {
    TLabNetwork lab(LabChain(1));
    // The count at the end is compared with this one, not with zero, and so covers both runs
    // below.
    const long ipv6EchosBefore = Icmp6OutEchos(lab);
    const TLabCommandResult mapped =
        lab.Run(lab.SourceNamespace(), {TraceProgram(), "-w", "300", "::ffff:10.9.9.9"});
    EXPECT_EQ(mapped.exitCode, 0) << mapped.errors;
    const TLabTraceOutput trace = ParseTraceOutput(mapped.output);
    EXPECT_THAT(LabHopRows(trace), ElementsAreArray(std::vector<std::string>{
                                       "1 10.0.1.1 10.0.1.1", "2 10.9.9.9 10.9.9.9"}));
    EXPECT_EQ(trace.outcome, "Target Reached (2 Hops)");

    // With -6 the same text is refused instead of falling back to IPv4: exit code 1, the reason on
    // standard error and no report.
    const TLabCommandResult refused =
        lab.Run(lab.SourceNamespace(), {TraceProgram(), "-6", "-w", "300", "::ffff:10.9.9.9"});
    EXPECT_EQ(refused.exitCode, 1);
    EXPECT_EQ(refused.output, "");
    EXPECT_EQ(refused.errors, "hopwarden-trace: ::ffff:10.9.9.9: no IPv6 address\n");
    EXPECT_EQ(Icmp6OutEchos(lab), ipv6EchosBefore) << "an IPv6 probe was sent";
}

TEST(LabCommandLine, AFullDiskIsAnErrorAndAClosedPipeEndsQuietly) {
    TLabNetwork lab(LabChain(1));
    const std::string trace = std::string(TraceProgram()) + " -w 300 10.9.9.9";
    for (const char* format : {"text", "json"}) {
        SCOPED_TRACE(format);
        const std::string command = trace + " --format=" + format;
        // Opening /dev/full succeeds and writing to it fails with ENOSPC, as on a full disk. The
        // shell is there for the redirection and passes on the program's exit code.
        const TLabCommandResult full =
            lab.Run(lab.SourceNamespace(), {"sh", "-c", command + " > /dev/full"});
        EXPECT_EQ(full.exitCode, 1);
        EXPECT_EQ(full.errors,
                  "hopwarden-trace: cannot write the report: No space left on device\n");

        // The reader is gone before the first row: the program ends at it, without a word.
        const TLabCommandResult closed =
            lab.Run(lab.SourceNamespace(),
                    {"bash", "-c", command + " | true; echo \"status ${PIPESTATUS[0]}\""});
        // 141 is 128 + 13, the way bash reports a process ended by SIGPIPE. The pipeline's own
        // status would be that of true, so the command prints the first entry of PIPESTATUS, a
        // bash array that a plain sh need not have. The report itself goes into the pipe, which
        // leaves this line as the whole output.
        EXPECT_EQ(closed.output, "status 141\n");
        EXPECT_EQ(closed.errors, "");
    }
}

} // namespace
