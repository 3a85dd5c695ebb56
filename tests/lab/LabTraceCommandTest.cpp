// SPDX-License-Identifier: MIT
// hopwarden-trace as a user runs it, inside lab networks: the rows it prints, its outcome
// line and its exit status.

#include "LabTestSupport.h"
#include "PythonRun.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <thread>

namespace {

using namespace std::chrono_literals;

class LabTraceCommand : public ::testing::TestWithParam<TLabSocketKind> {};

TEST_P(LabTraceCommand, PrintsARowPerHopThenTheOutcome) {
    TLabScenario scenario = WithSocketKind(LabChain(3), GetParam().kind);
    scenario.routers[1].mode = TLabRouterMode::Silent;
    TLabNetwork lab(scenario);
    const struct {
        const char* what;
        std::vector<std::string> arguments;
        std::vector<std::string> rows;
        const char* outcome;
        int exitCode;
    } cases[] = {
        {"to the target",
         {"-w", "200", "10.9.9.9"},
         {"1 10.0.1.1 10.0.1.1", "2 * *", "3 10.0.3.1 10.0.3.1", "4 10.9.9.9 10.9.9.9"},
         "Target Reached (4 Hops)",
         0},
        {"to a router on the way",
         {"-w", "200", "10.0.3.1"},
         {"1 10.0.1.1 10.0.1.1", "2 * *", "3 10.0.3.1 10.0.3.1"},
         "Target Reached (3 Hops)",
         0},
        // A run that ends without the target's answer is no success.
        {"up to the hop limit",
         {"-m", "3", "-w", "200", "10.9.9.9"},
         {"1 10.0.1.1 10.0.1.1", "2 * *", "3 10.0.3.1 10.0.3.1"},
         "Target Not Reached (3 Hops)",
         3},
        {"up to a hop limit on a silent hop",
         {"-m", "2", "-w", "200", "10.9.9.9"},
         {"1 10.0.1.1 10.0.1.1", "2 * *"},
         "Target Not Reached (2 Hops)",
         3},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.what);
        std::vector<std::string> argv{TraceProgram()};
        argv.insert(argv.end(), test.arguments.begin(), test.arguments.end());
        const TLabCommandResult result = lab.Run(lab.SourceNamespace(), argv);
        EXPECT_EQ(result.exitCode, test.exitCode) << result.errors;
        EXPECT_EQ(result.errors, "");
        const TLabTraceOutput trace = ParseTraceOutput(result.output);
        EXPECT_THAT(LabHopRows(trace), ::testing::ElementsAreArray(test.rows)) << result.output;
        EXPECT_EQ(trace.outcome, test.outcome);
        EXPECT_EQ(trace.unparsed, "");
        for (const TLabHopRow& row : trace.hops)
            EXPECT_EQ(row.address == "*", row.roundTripUs < 0) << "hop " << row.hop;
        EXPECT_THAT(result.output, ::testing::Not(::testing::HasSubstr("0.0.0.0")));
    }
}

// The same hop limit in JSON, read back by Python: the result and the text agree.
const char* const kOutcomeScript =
    "import json, sys\n"
    "report = json.loads(sys.stdin.buffer.read().decode('utf-8'))\n"
    "for hop in report['hops']:\n"
    "    print(hop['hop'], hop['address'], hop['rtt_ms'], hop['status_name'],\n"
    "          hop['host'], hop['no_host_reason'])\n"
    "print(report['outcome']['result'], '|', report['outcome']['text'], '|',\n"
    "      report['family'], report['address'])\n";

TEST_P(LabTraceCommand, AHopLimitIsNoSuccessInJsonEither) {
    TLabScenario scenario = WithSocketKind(LabChain(3), GetParam().kind);
    scenario.routers[1].mode = TLabRouterMode::Silent;
    TLabNetwork lab(scenario);
    const TLabCommandResult result =
        lab.Run(lab.SourceNamespace(),
                {TraceProgram(), "--format=json", "-m", "2", "-w", "200", "10.9.9.9"});
    EXPECT_EQ(result.exitCode, 3) << result.errors;
    EXPECT_EQ(result.errors, "");
    const std::string read = RunPython(kOutcomeScript, result.output);
    EXPECT_THAT(read, ::testing::MatchesRegex("1 10\\.0\\.1\\.1 [0-9]+\\.[0-9]+ ttl_expired None "
                                              "not looked up\n"
                                              "2 None None timed_out None no answer\n"
                                              "hop_limit_reached \\| Target Not Reached \\(2 "
                                              "Hops\\) \\| ipv4 10\\.9\\.9\\.9\n"));
}

// A router that has no route to the target ends the run at its hop, as traceroute does: no
// success in any report, and the refusing hop marked.
TEST_P(LabTraceCommand, AnUnreachableEndsTheRunAtTheRefusingHop) {
    TLabScenario scenario = WithSocketKind(LabChain(5), GetParam().kind);
    scenario.routers[3].mode = TLabRouterMode::Unreachable;
    TLabNetwork lab(scenario);
    const TLabCommandResult text =
        lab.Run(lab.SourceNamespace(), {TraceProgram(), "-w", "500", "10.9.9.9"});
    EXPECT_EQ(text.exitCode, 3) << text.errors;
    const TLabTraceOutput trace = ParseTraceOutput(text.output);
    ASSERT_EQ(trace.hops.size(), 4u) << text.output;
    EXPECT_EQ(trace.hops[3].address, "10.0.4.1");
    EXPECT_EQ(trace.hops[3].mark, "!H");
    EXPECT_EQ(trace.hops[2].mark, "");
    EXPECT_EQ(trace.ending, "hop 4 (10.0.4.1) answered: host unreachable");
    EXPECT_EQ(trace.outcome, "Target Not Reached (4 Hops)");
    EXPECT_EQ(trace.unparsed, "");

    const TLabCommandResult json =
        lab.Run(lab.SourceNamespace(), {TraceProgram(), "--format=json", "-w", "500", "10.9.9.9"});
    EXPECT_EQ(json.exitCode, 3) << json.errors;
    const std::string read = RunPython(kOutcomeScript, json.output);
    EXPECT_THAT(read, ::testing::HasSubstr("\n4 10.0.4.1 "));
    EXPECT_THAT(read, ::testing::HasSubstr("dest_host_unreachable"));
    EXPECT_THAT(read, ::testing::Not(::testing::HasSubstr("\n5 ")));
    EXPECT_THAT(read, ::testing::HasSubstr("unreachable | Target Not Reached (4 Hops)"));

    const TLabCommandResult csv =
        lab.Run(lab.SourceNamespace(), {TraceProgram(), "--format=csv", "-w", "500", "10.9.9.9"});
    EXPECT_EQ(csv.exitCode, 3) << csv.errors;
    EXPECT_THAT(csv.output, ::testing::Not(::testing::HasSubstr("target_reached")));
    EXPECT_THAT(csv.output, ::testing::HasSubstr("unreachable"));
}

TEST_P(LabTraceCommand, EachSignalStopsTheRunWithItsStatusAfterThePartialReport) {
    TLabScenario scenario = WithSocketKind(LabChain(3), GetParam().kind);
    scenario.routers[1].mode = TLabRouterMode::Silent; // hop 2 waits its whole timeout
    TLabNetwork lab(scenario);
    const struct {
        const char* what;
        int signal;
        int exitCode;
    } cases[] = {{"Ctrl-C", SIGINT, 130}, {"kill", SIGTERM, 143}, {"hang-up", SIGHUP, 129}};
    for (const auto& test : cases) {
        for (const char* format : {"text", "json"}) {
            SCOPED_TRACE(std::string(test.what) + " " + format);
            // The largest timeout: the signal has to end the probe's wait, not outlast it.
            TLabProcess trace = lab.Start(lab.SourceNamespace(), {TraceProgram(), "-w", "10000",
                                                                  "--format", format, "10.9.9.9"});
            // The first probe's answer is in when the second one waits out its time: the
            // text row shows it; JSON has to wait a moment for it.
            if (std::string(format) == "text") {
                EXPECT_EQ(trace.ReadLine(10s),
                          "hopwarden-trace to 10.9.9.9 (10.9.9.9), 30 hops max");
                EXPECT_THAT(trace.ReadLine(10s), ::testing::StartsWith("001\t10.0.1.1\t"));
            } else {
                std::this_thread::sleep_for(1s);
            }
            const auto signalled = std::chrono::steady_clock::now();
            ::kill(trace.Pid(), test.signal);
            const TLabCommandResult result = trace.Wait();
            // Only waiting the 10 s probe out, or a hang, breaks this bound.
            EXPECT_LT(std::chrono::steady_clock::now() - signalled, 5s);
            EXPECT_EQ(result.exitCode, test.exitCode);
            EXPECT_EQ(result.errors, "");
            if (std::string(format) == "text") {
                EXPECT_EQ(result.output, "Trace Route Canceled\n")
                    << "the rest after the first row";
            } else {
                EXPECT_THAT(
                    RunPython(kOutcomeScript, result.output),
                    ::testing::EndsWith("canceled | Trace Route Canceled | ipv4 10.9.9.9\n"));
            }
        }
    }
}

TEST_P(LabTraceCommand, TwoTracesAtOnceKeepTheirOwnAnswers) {
    // The target answers the first echo request that reaches it after 100 ms and the second
    // after 400 ms. Both traces wait for the target at once, so a trace that took the other's
    // answer would show the same time as the other.
    TLabScenario scenario = WithSocketKind(LabChain(2), GetParam().kind);
    scenario.responder = TLabEchoResponder{};
    scenario.responder->delaysMs = {100, 400};
    TLabNetwork lab(scenario);
    const std::vector<std::string> argv{TraceProgram(), "-w", "1000", "10.9.9.9"};
    TLabProcess first = lab.Start(lab.SourceNamespace(), argv);
    TLabProcess second = lab.Start(lab.SourceNamespace(), argv);
    std::vector<int> targetTimes;
    for (TLabProcess* process : {&first, &second}) {
        const TLabCommandResult result = process->Wait();
        EXPECT_EQ(result.exitCode, 0) << result.errors;
        const TLabTraceOutput trace = ParseTraceOutput(result.output);
        EXPECT_THAT(LabHopRows(trace),
                    ::testing::ElementsAre("1 10.0.1.1 10.0.1.1", "2 10.0.2.1 10.0.2.1",
                                           "3 10.9.9.9 10.9.9.9"))
            << result.output;
        EXPECT_EQ(trace.outcome, "Target Reached (3 Hops)");
        if (trace.hops.size() == 3)
            targetTimes.push_back(trace.hops[2].roundTrip);
    }
    ASSERT_EQ(targetTimes.size(), 2u);
    std::sort(targetTimes.begin(), targetTimes.end());
    EXPECT_GE(targetTimes[0], 90);
    EXPECT_LT(targetTimes[0], 300);
    EXPECT_GE(targetTimes[1], 300) << "both traces took the first answer";
}

INSTANTIATE_TEST_SUITE_P(SocketKinds, LabTraceCommand, ::testing::ValuesIn(kLabCommandSocketKinds),
                         SocketKindTestName);

} // namespace
