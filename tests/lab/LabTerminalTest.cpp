// SPDX-License-Identifier: MIT
// hopwarden-trace as an administrator uses it: the continuous mode's live table on terminals
// of 80x24 and 200x50 (every frame fits, every hop in the table left behind), its keys,
// Ctrl-C as the normal end of a run without a count, the resolver's failures in plain words,
// the classic text's first line, and JSON lines that a script reads while the run goes on.

#include "LabTerminal.h"
#include "LabTestSupport.h"
#include "PythonRun.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <regex>
#include <thread>

namespace {

using namespace std::chrono_literals;

std::vector<std::string> Command(std::initializer_list<std::string> options) {
    std::vector<std::string> argv{TraceProgram()};
    argv.insert(argv.end(), options);
    return argv;
}

// The lines of the table left below the live view: from the last title on.
std::vector<std::string> FinalTable(const std::string& output) {
    const std::vector<std::string> lines = VisibleLines(output);
    std::size_t title = lines.size();
    for (std::size_t i = 0; i < lines.size(); ++i)
        if (lines[i].rfind("hopwarden-trace to ", 0) == 0)
            title = i;
    return {lines.begin() + static_cast<std::ptrdiff_t>(std::min(title, lines.size())),
            lines.end()};
}

// The round count of the last title drawn from offset from on.
int LastRounds(const std::string& output, std::size_t from = 0) {
    static const std::regex title(", ([0-9]+) rounds?");
    int rounds = -1;
    const std::string tail = output.substr(std::min(from, output.size()));
    for (auto match = std::sregex_iterator(tail.begin(), tail.end(), title);
         match != std::sregex_iterator(); ++match)
        rounds = std::stoi((*match)[1]);
    return rounds;
}

// Waits until a title drawn from offset from on counts at least rounds rounds (a redraw may
// skip a count); whether one did.
bool WaitForRounds(TLabTerminal& terminal, int rounds, std::size_t from) {
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (LastRounds(terminal.Output(), from) < rounds)
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        else
            terminal.WaitFor("never shown", 50ms);
    return true;
}

TEST(LabTerminal, EveryFrameFitsAndTheTableLeftBehindHasEveryHop) {
    TLabNetwork lab(LabChain(30));
    for (const auto& [columns, rows] : {std::pair{80, 24}, std::pair{200, 50}}) {
        SCOPED_TRACE(std::to_string(columns) + "x" + std::to_string(rows));
        TLabTerminal terminal(lab.SourceNamespace(),
                              Command({"-c", "3", "-i", "0.2", "-m", "40", "10.9.9.9"}), columns,
                              rows);
        ASSERT_EQ(terminal.Wait(30s), 0) << terminal.Output();
        for (const std::string& line : VisibleLines(terminal.Output()))
            EXPECT_LE(line.size(), static_cast<std::size_t>(columns)) << line;
        // 31 hops and the title, header and keys do not fit 24 rows: the view said so.
        EXPECT_EQ(terminal.Output().find(" hops hidden") != std::string::npos, rows < 40);
        const std::vector<std::string> table = FinalTable(terminal.Output());
        std::string joined;
        for (const std::string& line : table)
            joined += line + "\n";
        for (int hop = 1; hop <= 31; ++hop) {
            const std::string address =
                hop == 31 ? "10.9.9.9" : "10.0." + std::to_string(hop) + ".1";
            EXPECT_THAT(joined,
                        ::testing::ContainsRegex(
                            "\n *" + std::to_string(hop) + "  " +
                            std::regex_replace(address, std::regex("\\."), "\\.") + " +0\\.0% "))
                << "hop " << hop;
        }
        EXPECT_THAT(joined, ::testing::HasSubstr("\nTarget Reached (31 Hops)\n"));
        EXPECT_THAT(joined, ::testing::Not(::testing::HasSubstr("hidden")));
    }
}

// Under a hop that a load balancer splits by flow, the live table says which flows meet which
// router; under a label-switching router, its label stack. Those lines fit the terminal too.
TEST(LabTerminal, FlowsAndLabelStacksShowUnderTheirHop) {
    TLabScenario scenario = LabChain(3);
    scenario.split = TLabSplit{1, "10.0.22.1", true};
    scenario.routers[0].mplsLabels = {16004, 24001, 30001};
    TLabNetwork lab(scenario);
    const int columns = 60;
    TLabTerminal terminal(lab.SourceNamespace(),
                          Command({"-c", "8", "-i", "0.1", "--flows=4", "10.9.9.9"}), columns, 24);
    ASSERT_EQ(terminal.Wait(30s), 0) << terminal.Output();
    for (const std::string& line : VisibleLines(terminal.Output()))
        EXPECT_LE(line.size(), static_cast<std::size_t>(columns)) << line;
    std::string joined;
    for (const std::string& line : FinalTable(terminal.Output()))
        joined += line + "\n";
    // Hop 2's row, then a line for each of its routers with the flows that meet it.
    EXPECT_THAT(joined, ::testing::ContainsRegex("\n  2  10\\.0\\.(2|22)\\.1 [^\n]*\n"
                                                 "     10\\.0\\.(2|22)\\.1\n"
                                                 "     flows [0-3],[0-3] -> 10\\.0\\.(2|22)\\.1: "
                                                 "0\\.0% loss of 4, avg [0-9.]+\n"
                                                 "     flows [0-3],[0-3] -> 10\\.0\\.(2|22)\\.1: "))
        << joined;
    // Hop 1's stack under its row, cut at the terminal's width rather than wrapped.
    EXPECT_THAT(joined, ::testing::ContainsRegex("\n  1  10\\.0\\.1\\.1 [^\n]*\n"
                                                 "     \\[MPLS: Lbl 16004 TC 0 S 0 TTL 1\\] "
                                                 "\\[MPLS: Lbl 24001 TC 0"))
        << joined;
    // Where every flow meets the same router, no flow lines.
    EXPECT_EQ(joined.find("-> 10.0.1.1"), std::string::npos) << joined;
    EXPECT_EQ(joined.find("-> 10.0.3.1"), std::string::npos) << joined;
}

TEST(LabTerminal, KeysPauseResetAndQuit) {
    TLabNetwork lab(LabChain(2));
    TLabTerminal terminal(lab.SourceNamespace(), Command({"-c", "0", "-i", "0.1", "10.9.9.9"}), 80,
                          24);
    ASSERT_TRUE(WaitForRounds(terminal, 5, 0)) << terminal.Output();
    EXPECT_THAT(terminal.Output(), ::testing::HasSubstr("keys: q quit"));

    terminal.Type("p");
    const std::size_t paused = terminal.WaitFor("rounds, paused", 5s);
    ASSERT_NE(paused, std::string::npos) << terminal.Output();
    const int atPause = LastRounds(terminal.Output());
    std::this_thread::sleep_for(1s); // ten intervals
    terminal.WaitFor("never shown", 100ms);
    EXPECT_LE(LastRounds(terminal.Output(), paused), atPause + 1) << "no round starts paused";
    EXPECT_GE(atPause, 5);

    terminal.Type("p");
    const std::size_t resumed = terminal.Output().size();
    ASSERT_TRUE(WaitForRounds(terminal, atPause + 4, resumed)) << "rounds go on after a second p";

    terminal.Type("r");
    const std::size_t reset = terminal.Output().size();
    // The frame drawn at once for the key shows the count started over.
    ASSERT_NE(terminal.WaitFor(" rounds", 5s, reset), std::string::npos);
    const std::size_t title = terminal.Output().find("hopwarden-trace to", reset);
    ASSERT_NE(title, std::string::npos);
    const int afterReset =
        LastRounds(terminal.Output().substr(0, terminal.Output().find('\n', title)), title);
    EXPECT_LE(afterReset, 1) << "r starts the count over";
    EXPECT_GE(afterReset, 0);

    terminal.Type("q");
    EXPECT_EQ(terminal.Wait(10s), 0) << "q is a normal end: the target answered";
    const std::vector<std::string> table = FinalTable(terminal.Output());
    ASSERT_FALSE(table.empty());
    EXPECT_THAT(table, ::testing::Contains("Target Reached (3 Hops)"));
}

TEST(LabTerminal, CtrlCEndsARunWithoutACountByWhatThePathSaid) {
    for (const bool answers : {true, false}) {
        SCOPED_TRACE(answers ? "the target answers" : "the target is silent");
        TLabScenario scenario = LabChain(2);
        scenario.targetAnswers = answers;
        TLabNetwork lab(scenario);
        TLabTerminal terminal(lab.SourceNamespace(),
                              Command({"-c", "0", "-i", "0.2", "-w", "300", "-m", "3", "10.9.9.9"}),
                              80, 24);
        ASSERT_TRUE(WaitForRounds(terminal, 3, 0)) << terminal.Output();
        terminal.Type("\x03");
        EXPECT_EQ(terminal.Wait(10s), answers ? 0 : 3) << terminal.Output();
        EXPECT_THAT(FinalTable(terminal.Output()),
                    ::testing::Contains(answers ? "Target Reached (3 Hops)"
                                                : "Target Not Reached (3 Hops)"));
    }
}

TEST(LabTerminal, ResolverFailuresInPlainWords) {
    TLabScenario scenario = LabChain(1);
    scenario.dns = true;
    scenario.dnsNames = {{"only4.lab", "10.9.9.9"}};
    scenario.failingDomains = {"fail.lab"};
    TLabNetwork lab(scenario);
    const struct {
        std::vector<std::string> options;
        const char* line;
    } cases[] = {
        {{"www.example.invalid"}, "hopwarden-trace: www.example.invalid: name not found\n"},
        {{"-6", "only4.lab"}, "hopwarden-trace: only4.lab: no IPv6 address\n"},
        {{"host.fail.lab"}, "hopwarden-trace: host.fail.lab: the name server did not answer\n"},
    };
    for (const auto& c : cases)
        for (const bool continuous : {false, true}) {
            std::vector<std::string> argv{TraceProgram()};
            if (continuous)
                argv.insert(argv.end(), {"-c", "1"});
            argv.insert(argv.end(), c.options.begin(), c.options.end());
            SCOPED_TRACE(c.line + std::string(continuous ? " (continuous)" : ""));
            const TLabCommandResult result = lab.Run(lab.SourceNamespace(), argv);
            EXPECT_EQ(result.exitCode, 1);
            EXPECT_EQ(result.errors, c.line);
            EXPECT_EQ(result.output, "") << "no table for a target without an address";
        }
}

TEST(LabTerminal, TheClassicTextStartsWithTheAddressANameResolvedTo) {
    TLabScenario scenario = LabChain(1);
    scenario.dns = true;
    scenario.dnsNames = {{"target.lab", "10.9.9.9"}};
    TLabNetwork lab(scenario);
    const TLabCommandResult result =
        lab.Run(lab.SourceNamespace(), Command({"-r", "-m", "5", "target.lab"}));
    EXPECT_EQ(result.exitCode, 0) << result.errors;
    EXPECT_THAT(result.output, ::testing::StartsWith(
                                   "hopwarden-trace to target.lab (10.9.9.9), 5 hops max\n001\t"));
    // A hop without a name shows its address, never a "~" text.
    EXPECT_THAT(result.output, ::testing::HasSubstr("\n001\t10.0.1.1\t10.0.1.1\t"));
    EXPECT_THAT(result.output, ::testing::Not(::testing::HasSubstr("~")));
}

// Each JSON line's type, round number and per hop "hop:address:status".
const char* const kJsonLineScript =
    "import json, sys\n"
    "line = json.loads(sys.stdin.buffer.read().decode('utf-8'))\n"
    "hops = ' '.join('%d:%s:%s' % (h['hop'], h['address'], h['status'])\n"
    "                for h in line['hops'] if 'status' in h and isinstance(h['status'], str))\n"
    "print(line['type'], line.get('round', '-'), hops)\n";

TEST(LabTerminal, JsonLinesArriveOneByOneWhileTheRunGoesOn) {
    TLabScenario scenario = LabChain(2);
    TLabNetwork lab(scenario);
    TLabProcess trace = lab.Start(lab.SourceNamespace(),
                                  Command({"-c", "0", "-i", "0.3", "--format=jsonl", "10.9.9.9"}));
    for (int round = 1; round <= 3; ++round) {
        const std::string line = trace.ReadLine(5s);
        EXPECT_FALSE(trace.HasEnded()) << "each line comes while the run goes on";
        EXPECT_EQ(RunPython(kJsonLineScript, line),
                  "round " + std::to_string(round) +
                      " 1:10.0.1.1:ttl_expired 2:10.0.2.1:ttl_expired 3:10.9.9.9:echo_reply\n");
    }
    ::kill(trace.Pid(), SIGINT);
    const TLabCommandResult result = trace.Wait(10s);
    EXPECT_EQ(result.exitCode, 0) << result.errors;
    std::vector<std::string> lines;
    std::istringstream rest(result.output);
    for (std::string line; std::getline(rest, line);)
        lines.push_back(line);
    ASSERT_FALSE(lines.empty());
    EXPECT_THAT(RunPython("import json, sys\n"
                          "report = json.loads(sys.stdin.buffer.read().decode('utf-8'))\n"
                          "print(report['type'], report['mode'], report['outcome']['result'])\n",
                          lines.back()),
                "report continuous target_reached\n");
}

} // namespace
