// SPDX-License-Identifier: MIT
// hopwarden-trace's continuous mode (-c, -i) through real paths: every hop after one round,
// loss and round trips after several, late, duplicate and stray answers, a split hop, AS
// numbers from the lab's name server, Ctrl-C, a process stopped and continued, and both
// machine-readable reports read back by Python.

#include "LabTestSupport.h"
#include "PythonRun.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <csignal>
#include <sstream>
#include <thread>

namespace {

using namespace std::chrono_literals;

// Each hop of a JSON report: "hop sent received loss_pct" and each responder as
// "address:received", then its AS number and prefix ("-" for none); last the rounds and the
// outcome.
const char* const kJsonHopsScript =
    "import json, sys\n"
    "report = json.loads(sys.stdin.buffer.read().decode('utf-8'))\n"
    "assert report['mode'] == 'continuous'\n"
    "for hop in report['hops']:\n"
    "    nodes = ' '.join('%s:%d:%s:%s' % (r['address'], r['received'], r['asn'] or '-',\n"
    "                     r['as_prefix'] or '-') for r in hop['responders'])\n"
    "    print(hop['hop'], hop['sent'], hop['received'], hop['loss_pct'], nodes)\n"
    "print(report['rounds'], report['outcome']['result'])\n";

// Each hop of a CSV report by name: "hop loss_pct avg_ms best_ms worst_ms host asn as_prefix
// responder:received", "-" for an empty field (one row per responder).
const char* const kCsvTimesScript =
    "import csv, io, sys\n"
    "text = sys.stdin.buffer.read().decode('utf-8')\n"
    "for row in csv.DictReader(io.StringIO(text, newline=''), strict=True):\n"
    "    print(row['hop'], row['loss_pct'], row['avg_ms'] or '-', row['best_ms'] or '-',\n"
    "          row['worst_ms'] or '-', row['host'] or '-', row['asn'] or '-',\n"
    "          row['as_prefix'] or '-', row['responder'] + ':' + row['responder_received'])\n";

struct TCsvHop {
    int hop = 0;
    double lossPct = 0;
    std::string avgMs, bestMs, worstMs, host, asn, prefix, responder;
};

std::vector<TCsvHop> CsvHops(const std::string& report) {
    std::istringstream lines(RunPython(kCsvTimesScript, report));
    std::vector<TCsvHop> hops;
    TCsvHop hop;
    while (lines >> hop.hop >> hop.lossPct >> hop.avgMs >> hop.bestMs >> hop.worstMs >> hop.host >>
           hop.asn >> hop.prefix >> hop.responder)
        hops.push_back(hop);
    return hops;
}

// The start of each round of a JSON lines report, in milliseconds since the epoch.
const char* const kRoundStartsScript =
    "import datetime, json, sys\n"
    "for line in sys.stdin.buffer.read().decode('utf-8').splitlines():\n"
    "    line = json.loads(line)\n"
    "    if line.get('type') == 'round':\n"
    "        started = datetime.datetime.strptime(line['started'], '%Y-%m-%dT%H:%M:%S.%fZ')\n"
    "        started = started.replace(tzinfo=datetime.timezone.utc)\n"
    "        print(round(started.timestamp() * 1000))\n";

std::vector<long long> RoundStartsMs(const std::string& report) {
    std::istringstream lines(RunPython(kRoundStartsScript, report));
    std::vector<long long> starts;
    for (long long start = 0; lines >> start;)
        starts.push_back(start);
    return starts;
}

long long NowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

std::vector<std::string> Command(std::initializer_list<std::string> options) {
    std::vector<std::string> argv{TraceProgram()};
    argv.insert(argv.end(), options);
    return argv;
}

TEST(LabContinuous, ThirtyOneHopsAfterOneRoundAndTrueAveragesAfterSeveral) {
    TLabNetwork lab(LabChain(30, 1ms));
    const TLabCommandResult one = lab.Run(
        lab.SourceNamespace(), Command({"-c", "1", "-m", "64", "--format=json", "10.9.9.9"}));
    EXPECT_EQ(one.exitCode, 0) << one.errors;
    std::string expected;
    for (int hop = 1; hop <= 30; ++hop)
        expected += std::to_string(hop) + " 1 1 0.0 10.0." + std::to_string(hop) + ".1:1:-:-\n";
    expected += "31 1 1 0.0 10.9.9.9:1:-:-\n1 target_reached\n";
    EXPECT_EQ(RunPython(kJsonHopsScript, one.output), expected);

    lab.DelayLinkLateness(); // counted afresh from here
    const TLabCommandResult several =
        lab.Run(lab.SourceNamespace(),
                Command({"-c", "8", "-i", "0.2", "-m", "40", "--format=csv", "10.9.9.9"}));
    EXPECT_EQ(several.exitCode, 0) << several.errors;
    // What the lab's forwarder itself added to a probe is the path's truth, not the tracer's
    // error: with 31 probes in flight at once it is late more often than for one.
    std::chrono::nanoseconds labLate{0};
    for (const auto& [probe, late] : lab.DelayLinkLateness().probes)
        labLate = std::max(labLate, late);
    const double labLateMs = static_cast<double>(labLate.count()) / 1e6;
    const std::vector<TCsvHop> hops = CsvHops(several.output);
    ASSERT_EQ(hops.size(), 31u) << several.output;
    for (const TCsvHop& hop : hops) {
        const double truthMs = static_cast<double>(lab.RoundTripTo(hop.hop).count()) / 1000;
        EXPECT_EQ(hop.lossPct, 0.0) << "hop " << hop.hop;
        EXPECT_NEAR(std::stod(hop.avgMs), truthMs, 1.0 + labLateMs)
            << "hop " << hop.hop << ", the lab late by up to " << labLateMs << " ms";
        // The links hold every frame for their delay: no answer can come sooner.
        EXPECT_GE(std::stod(hop.bestMs), truthMs - 0.01) << "hop " << hop.hop;
    }
}

TEST(LabContinuous, SilentHopsLoseEverythingAndTheOthersNothing) {
    TLabScenario scenario = LabChain(4);
    scenario.routers[1].mode = TLabRouterMode::Silent;
    scenario.routers[2].mode = TLabRouterMode::Silent;
    TLabNetwork lab(scenario);
    const TLabCommandResult result =
        lab.Run(lab.SourceNamespace(),
                Command({"-c", "4", "-i", "0.1", "-w", "300", "--format=json", "10.9.9.9"}));
    EXPECT_EQ(result.exitCode, 0) << result.errors;
    EXPECT_EQ(RunPython(kJsonHopsScript, result.output), "1 4 4 0.0 10.0.1.1:4:-:-\n"
                                                         "2 4 0 100.0 \n"
                                                         "3 4 0 100.0 \n"
                                                         "4 4 4 0.0 10.0.4.1:4:-:-\n"
                                                         "5 4 4 0.0 10.9.9.9:4:-:-\n"
                                                         "4 target_reached\n");
}

TEST(LabContinuous, LateDuplicateAndStrayAnswersAreNeverCounted) {
    TLabScenario scenario = LabChain(2);
    scenario.responder = TLabEchoResponder{};
    // The first round's answer comes 800 ms late, 100 ms into the second round's wait, whose
    // own answer comes after 150 ms; every answer twice, each with strays around it.
    scenario.responder->delaysMs = {800, 150, 0};
    scenario.responder->copies = 2;
    scenario.responder->copyGapMs = 1;
    scenario.responder->strays = true;
    scenario.responder->strayAddress = "10.7.7.7";
    TLabNetwork lab(scenario);
    const TLabCommandResult report = lab.Run(
        lab.SourceNamespace(),
        Command({"-c", "3", "-i", "0.7", "-w", "300", "-m", "3", "--format=csv", "10.9.9.9"}));
    EXPECT_EQ(report.exitCode, 0) << report.errors;
    const std::vector<TCsvHop> hops = CsvHops(report.output);
    ASSERT_EQ(hops.size(), 3u) << report.output; // one responder each: no stray one
    EXPECT_EQ(hops[0].responder, "10.0.1.1:3");
    EXPECT_EQ(hops[1].responder, "10.0.2.1:3");
    EXPECT_EQ(hops[2].responder, "10.9.9.9:2"); // neither the late answer nor any copy
    EXPECT_EQ(hops[2].lossPct, 33.3);
    // The second round took its own answer, not the first round's that came before it.
    EXPECT_GE(std::stod(hops[2].worstMs), 140.0);
    EXPECT_LT(std::stod(hops[2].bestMs), 50.0);
}

TEST(LabContinuous, ASplitHopShowsBothRouters) {
    TLabScenario scenario = LabChain(3);
    scenario.split = TLabSplit{1, "10.0.22.1"};
    TLabNetwork lab(scenario);
    const TLabCommandResult result = lab.Run(
        lab.SourceNamespace(), Command({"-c", "4", "-i", "0.1", "--format=json", "10.9.9.9"}));
    EXPECT_EQ(result.exitCode, 0) << result.errors;
    EXPECT_EQ(RunPython(kJsonHopsScript, result.output),
              "1 4 4 0.0 10.0.1.1:4:-:-\n"
              "2 4 4 0.0 10.0.2.1:2:-:- 10.0.22.1:2:-:-\n"
              "3 4 4 0.0 10.0.3.1:4:-:-\n"
              "4 4 4 0.0 10.9.9.9:4:-:-\n"
              "4 target_reached\n");
}

TEST(LabContinuous, AsNumbersAndNamesComeFromTheNameServer) {
    TLabScenario scenario = LabChain(2);
    scenario.dns = true;
    scenario.dnsNames = {{"r1.lab", "10.0.1.1"}, {"target.lab", "10.9.9.9"}};
    scenario.dnsTextRecords = {
        {"1.1.0.10.origin.asn.lab", "64501 | 10.0.1.0/24 | ZZ | lab | 2024-01-01"},
        {"9.9.9.10.origin.asn.lab", "64509 64510 | 10.9.0.0/16 | ZZ | lab | 2024-01-02"}};
    TLabNetwork lab(scenario);
    const std::vector<std::string> options = {
        "-c", "2", "-i", "0.1", "-r", "-z", "--asn-zone=origin.asn.lab"};
    std::vector<std::string> csv = Command({"--format=csv", "target.lab"});
    csv.insert(csv.begin() + 1, options.begin(), options.end());
    const TLabCommandResult rows = lab.Run(lab.SourceNamespace(), csv);
    EXPECT_EQ(rows.exitCode, 0) << rows.errors;
    const std::vector<TCsvHop> hops = CsvHops(rows.output);
    ASSERT_EQ(hops.size(), 3u) << rows.output;
    const struct {
        const char* host;
        const char* asn;
        const char* prefix;
    } expected[] = {{"r1.lab", "64501", "10.0.1.0/24"},
                    {"-", "-", "-"}, // no name, no record
                    {"target.lab", "64509", "10.9.0.0/16"}};
    for (std::size_t i = 0; i < hops.size(); ++i) {
        EXPECT_EQ(hops[i].host, expected[i].host) << "hop " << i + 1;
        EXPECT_EQ(hops[i].asn, expected[i].asn) << "hop " << i + 1;
        EXPECT_EQ(hops[i].prefix, expected[i].prefix) << "hop " << i + 1;
    }

    std::vector<std::string> text = Command({"target.lab"});
    text.insert(text.begin() + 1, options.begin(), options.end());
    const TLabCommandResult table = lab.Run(lab.SourceNamespace(), text);
    // Each hop's address, name and AS number, then its statistics.
    EXPECT_THAT(table.output, ::testing::HasSubstr("  1  10.0.1.1 (r1.lab) AS64501 10.0.1.0/24 "));
    EXPECT_THAT(table.output,
                ::testing::HasSubstr("  3  10.9.9.9 (target.lab) AS64509 10.9.0.0/16 "));
}

// A router without a route to the target ends the path at its hop: never "reached", nothing
// probed beyond it.
TEST(LabContinuous, AnUnreachableIsNoSuccessAndNothingBeyondItIsProbed) {
    TLabScenario scenario = LabChain(5);
    scenario.routers[3].mode = TLabRouterMode::Unreachable;
    TLabNetwork lab(scenario);
    // The router's kernel answers about one unreachable a second once its first few are
    // spent (the first round's probes beyond it spend them): the second round comes later.
    const TLabCommandResult json =
        lab.Run(lab.SourceNamespace(),
                Command({"-c", "2", "-i", "1.5", "-w", "500", "--format=json", "10.9.9.9"}));
    EXPECT_EQ(json.exitCode, 3) << json.errors;
    EXPECT_EQ(RunPython(kJsonHopsScript, json.output), "1 2 2 0.0 10.0.1.1:2:-:-\n"
                                                       "2 2 2 0.0 10.0.2.1:2:-:-\n"
                                                       "3 2 2 0.0 10.0.3.1:2:-:-\n"
                                                       "4 2 2 0.0 10.0.4.1:2:-:-\n"
                                                       "2 unreachable\n");
    const TLabCommandResult text =
        lab.Run(lab.SourceNamespace(), Command({"-c", "1", "-w", "500", "10.9.9.9"}));
    EXPECT_EQ(text.exitCode, 3) << text.errors;
    EXPECT_THAT(text.output, ::testing::Not(::testing::HasSubstr("Target Reached")));
    const TLabCommandResult csv = lab.Run(
        lab.SourceNamespace(), Command({"-c", "1", "-w", "500", "--format=csv", "10.9.9.9"}));
    EXPECT_EQ(csv.exitCode, 3) << csv.errors;
    EXPECT_THAT(csv.output, ::testing::Not(::testing::HasSubstr("target_reached")));
}

// Rounds start every interval whatever the path: a silent hop costs one timeout per run, not
// one per round.
TEST(LabContinuous, ASilentHopHoldsNoRoundBack) {
    TLabScenario scenario = LabChain(3);
    scenario.routers[1].mode = TLabRouterMode::Silent;
    TLabNetwork lab(scenario);
    const auto start = std::chrono::steady_clock::now();
    const TLabCommandResult result =
        lab.Run(lab.SourceNamespace(),
                Command({"-c", "10", "-i", "0.2", "-w", "1000", "--format=json", "10.9.9.9"}));
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(result.exitCode, 0) << result.errors;
    EXPECT_EQ(RunPython(kJsonHopsScript, result.output), "1 10 10 0.0 10.0.1.1:10:-:-\n"
                                                         "2 10 0 100.0 \n"
                                                         "3 10 10 0.0 10.0.3.1:10:-:-\n"
                                                         "4 10 10 0.0 10.9.9.9:10:-:-\n"
                                                         "10 target_reached\n");
    // 9 intervals and one timeout, with room for a loaded machine; a round that waited for
    // the silent hop would take 10 timeouts.
    EXPECT_LT(took, 9 * 200ms + 1000ms + 4s);
}

TEST(LabContinuous, CtrlCPrintsTheFinalTableOnce) {
    TLabNetwork lab(LabChain(2));
    const struct {
        const char* name;
        std::vector<std::string> options;
        int exitCode;
        const char* end;
    } cases[] = {
        // Without a count a stop is the run's normal end: the path says how it went.
        {"no count", {"-c", "0"}, 0, "\nTarget Reached (3 Hops)\n"},
        {"a count stopped early", {"-c", "100"}, 130, "\nTrace Route Canceled\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> argv = Command({"-i", "0.2", "10.9.9.9"});
        argv.insert(argv.begin() + 1, c.options.begin(), c.options.end());
        TLabProcess trace = lab.Start(lab.SourceNamespace(), argv);
        std::this_thread::sleep_for(1s);
        ::kill(trace.Pid(), SIGINT);
        const TLabCommandResult result = trace.Wait(10s);
        EXPECT_EQ(result.exitCode, c.exitCode) << result.errors;
        const std::string& out = result.output;
        // Title, source and start, header, 3 hops, end.
        EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 7) << out;
        EXPECT_THAT(out, ::testing::StartsWith("hopwarden-trace to 10.9.9.9 (10.9.9.9), "));
        EXPECT_THAT(out, ::testing::ContainsRegex("\nfrom 10\\.0\\.0\\.2, started 20"));
        EXPECT_THAT(out, ::testing::ContainsRegex("\n  3  10\\.9\\.9\\.9 +0\\.0% "));
        EXPECT_THAT(out, ::testing::EndsWith(c.end));
    }
}

TEST(LabContinuous, AProcessStoppedAndContinuedResumesAtItsIntervalWithoutABurst) {
    TLabNetwork lab(LabChain(2));
    TLabProcess trace =
        lab.Start(lab.SourceNamespace(),
                  Command({"-c", "0", "-i", "0.5", "-w", "300", "--format=jsonl", "10.9.9.9"}));
    std::this_thread::sleep_for(1200ms);
    const long long stoppedAt = NowMs();
    ::kill(trace.Pid(), SIGSTOP);
    std::this_thread::sleep_for(3s);
    const long long continuedAt = NowMs();
    ::kill(trace.Pid(), SIGCONT);
    std::this_thread::sleep_for(1600ms);
    ::kill(trace.Pid(), SIGINT);
    const TLabCommandResult result = trace.Wait(10s);
    ASSERT_EQ(result.exitCode, 0) << result.errors;

    const std::vector<long long> starts = RoundStartsMs(result.output);
    const auto within = [&](long long from, long long to) {
        return std::count_if(starts.begin(), starts.end(),
                             [&](long long start) { return start > from && start < to; });
    };
    EXPECT_GE(within(0, stoppedAt), 2) << result.output;
    // No round claims the time the process stood still: the rounds missed are skipped, not
    // sent late.
    EXPECT_EQ(within(stoppedAt + 100, continuedAt - 100), 0) << result.output;
    // One round when it goes on again, then the interval: no burst to catch up.
    EXPECT_LE(within(continuedAt - 100, continuedAt + 350), 1) << result.output;
    EXPECT_GE(within(continuedAt + 350, NowMs()), 1) << result.output;
    for (std::size_t i = 1; i < starts.size(); ++i)
        EXPECT_GE(starts[i] - starts[i - 1], 400) << "rounds " << i << " and " << i + 1;
}

} // namespace
