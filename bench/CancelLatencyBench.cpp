// SPDX-License-Identifier: MIT
// cancel_latency_bench: how long hopwarden-trace takes to end after Ctrl-C while the trace
// waits: for a probe's answer (timeouts of 2500 and 10000 ms) and for a reverse lookup that
// a name server never answers. Measures and prints; asserts nothing. See README.md.

#include "BenchFigures.h"
#include "LabBenchMain.h"
#include "LabNetwork.h"
#include "LabPrerequisites.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

// How far into the wait the interrupt comes: well past the probe before it, well before
// any deadline.
constexpr auto kIntoTheWait = 300ms;

struct TCancelCase {
    const char* what;
    TLabScenario scenario;
    std::vector<std::string> arguments;
};

TLabScenario SilentSecondHop() {
    TLabScenario scenario = LabChain(3);
    scenario.routers[1].mode = TLabRouterMode::Silent;
    return scenario;
}

// Hop 1 is named in the hosts file at once; hop 2 only the name server could name, and it
// drops every query (the resolver keeps the system's time-outs).
TLabScenario DeadNameServer() {
    TLabScenario scenario = LabChain(3);
    scenario.hostsFile = {{"r1.lab", "10.0.1.1"}};
    scenario.dns = true;
    scenario.nameServerDropsQueries = true;
    scenario.resolverOptions = "";
    return scenario;
}

void Measure(const TCancelCase& test, int runs) {
    const TLabNetwork lab(test.scenario);
    std::vector<std::string> argv{HOPWARDEN_TRACE_PROGRAM};
    argv.insert(argv.end(), test.arguments.begin(), test.arguments.end());
    std::string command;
    for (const std::string& argument : argv)
        command += " " + argument;
    std::printf("\n%s:%s, Ctrl-C %lld ms into hop 2's wait\n", test.what, command.c_str(),
                static_cast<long long>(kIntoTheWait.count()));
    std::printf("  %-4s %18s  %s\n", "run", "to the end, ms", "what it printed then");
    std::vector<double> latencies;
    for (int i = 1; i <= runs; ++i) {
        TLabProcess trace = lab.Start(lab.SourceNamespace(), argv);
        trace.ReadLine(10s); // hop 1's row: hop 2's probe and wait have begun
        std::this_thread::sleep_for(kIntoTheWait);
        const TBenchClock::time_point interrupted = TBenchClock::now();
        ::kill(trace.Pid(), SIGINT);
        const TLabCommandResult result = trace.Wait();
        const double latencyMs = Milliseconds(TBenchClock::now() - interrupted);
        const bool asExpected = result.exitCode == 130 && result.output == "Trace Route Canceled\n";
        latencies.push_back(latencyMs);
        std::printf("  %-4d %18.1f  %s\n", i, latencyMs,
                    asExpected ? "\"Trace Route Canceled\", exit 130"
                               : ("unexpected (exit " + std::to_string(result.exitCode) +
                                  "): " + result.output + result.errors)
                                     .c_str());
    }
    const TSpread spread = SpreadOf(latencies);
    std::printf("  min %.1f ms, median %.1f ms, max %.1f ms\n", spread.min, spread.median,
                spread.max);
}

} // namespace

int main(int argc, char** argv) {
    return RunLabBench("cancel_latency_bench", argc, argv, 7, [](int runs) {
        const TCancelCase cases[] = {
            {"probe wait, timeout 2500 ms", SilentSecondHop(), {"-w", "2500", "10.9.9.9"}},
            {"probe wait, timeout 10000 ms", SilentSecondHop(), {"-w", "10000", "10.9.9.9"}},
            {"reverse lookup, name server drops every query",
             DeadNameServer(),
             {"-r", "-w", "1000", "10.9.9.9"}},
        };
        for (const TCancelCase& test : cases)
            Measure(test, runs);
    });
}
