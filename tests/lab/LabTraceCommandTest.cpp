// hopwarden-trace as a user runs it, inside lab networks: the rows it prints, its outcome
// line and its exit status.

#include "LabTestSupport.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>

namespace {

using namespace std::chrono_literals;

// A row as printed, without its time: "HOP ADDRESS HOST".
std::vector<std::string> RowsOf(const TLabTraceOutput& trace) {
    std::vector<std::string> rows;
    for (const TLabHopRow& row : trace.hops)
        rows.push_back(std::to_string(row.hop) + " " + row.address + " " + row.hostName);
    return rows;
}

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
    } cases[] = {
        {"to the target",
         {"-w", "200", "10.9.9.9"},
         {"1 10.0.1.1 10.0.1.1", "2 0.0.0.0 0.0.0.0", "3 10.0.3.1 10.0.3.1", "4 10.9.9.9 10.9.9.9"},
         "Target Reached (4 Hops)"},
        {"to a router on the way",
         {"-w", "200", "10.0.3.1"},
         {"1 10.0.1.1 10.0.1.1", "2 0.0.0.0 0.0.0.0", "3 10.0.3.1 10.0.3.1"},
         "Target Reached (3 Hops)"},
        // The window counts the rows it shows, whether or not the target answered.
        {"up to the hop limit",
         {"-m", "2", "-w", "200", "10.9.9.9"},
         {"1 10.0.1.1 10.0.1.1", "2 0.0.0.0 0.0.0.0"},
         "Target Reached (2 Hops)"},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.what);
        std::vector<std::string> argv{TraceProgram()};
        argv.insert(argv.end(), test.arguments.begin(), test.arguments.end());
        const TLabCommandResult result = lab.Run(lab.SourceNamespace(), argv);
        EXPECT_EQ(result.exitCode, 0) << result.errors;
        EXPECT_EQ(result.errors, "");
        const TLabTraceOutput trace = ParseTraceOutput(result.output);
        EXPECT_THAT(RowsOf(trace), ::testing::ElementsAreArray(test.rows)) << result.output;
        EXPECT_EQ(trace.outcome, test.outcome);
        EXPECT_EQ(trace.unparsed, "");
        for (const TLabHopRow& row : trace.hops) {
            if (row.address == "0.0.0.0") {
                EXPECT_EQ(row.roundTrip, 0);
            }
        }
    }
}

TEST_P(LabTraceCommand, InterruptedTraceSaysSoAndPrintsNoMoreRows) {
    TLabScenario scenario = WithSocketKind(LabChain(3), GetParam().kind);
    scenario.routers[1].mode = TLabRouterMode::Silent; // hop 2 waits its whole timeout
    TLabNetwork lab(scenario);
    const struct {
        const char* what;
        int signal;
    } cases[] = {{"Ctrl-C", SIGINT}, {"kill", SIGTERM}};
    for (const auto& test : cases) {
        SCOPED_TRACE(test.what);
        // The largest timeout: the signal has to end the probe's wait, not outlast it.
        TLabProcess trace =
            lab.Start(lab.SourceNamespace(), {TraceProgram(), "-w", "10000", "10.9.9.9"});
        EXPECT_THAT(trace.ReadLine(10s), ::testing::StartsWith("001\t10.0.1.1\t"));
        const auto signalled = std::chrono::steady_clock::now();
        ::kill(trace.Pid(), test.signal);
        const TLabCommandResult result = trace.Wait();
        // Only waiting the 10 s probe out, or a hang, breaks this bound.
        EXPECT_LT(std::chrono::steady_clock::now() - signalled, 5s);
        EXPECT_EQ(result.exitCode, 130);
        EXPECT_EQ(result.output, "Trace Route Canceled\n") << "the rest after the first row";
        EXPECT_EQ(result.errors, "");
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
        EXPECT_THAT(RowsOf(trace),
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
