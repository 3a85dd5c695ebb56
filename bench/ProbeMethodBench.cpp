// SPDX-License-Identifier: MIT
// probe_method_bench: hopwarden-trace's UDP and TCP traces of a 31-hop path beside
// traceroute's (-U, -T) in the same lab and the same run. Measures and prints; asserts
// nothing. See README.md.

#include "BenchFigures.h"
#include "LabBenchMain.h"
#include "LabNetwork.h"
#include "LabPrerequisites.h"
#include "LabTraceOutput.h"

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;
using Clock = TBenchClock;

// Runs four tracers in turn over one lab path and sets each one's median against the least time
// that path needs when hops are probed one after another. A run's time counts whether or not it
// got to the target. ReachedTarget only decides how the run is tallied, so the timing columns are
// to be read together with the last one.
constexpr int kRouters = 30;
constexpr auto kLinkDelay = 1ms; // one way, every link

struct TTracer {
    const char* name;
    std::vector<std::string> argv; // the target follows
    bool ours;
};

// Whether one run's output shows the whole path: the target's answer at hop 31.
bool ReachedTarget(const TTracer& tracer, const TLabCommandResult& result,
                   const std::string& target) {
    if (tracer.ours) {
        // The row count is tested before back(), which an empty list would not allow.
        const TLabTraceOutput trace = ParseTraceOutput(result.output);
        return result.exitCode == 0 && static_cast<int>(trace.hops.size()) == kRouters + 1 &&
               trace.hops.back().address == target;
    }
    // A new line, 31, two spaces and the address: traceroute pads hop numbers to two columns, so
    // this form fits paths of ten hops or more.
    const std::string last = "\n" + std::to_string(kRouters + 1) + "  " + target;
    return result.output.find(last) != std::string::npos;
}

void Measure(int runs) {
    TLabScenario scenario = LabChain(kRouters, kLinkDelay);
    scenario.targetTcpPorts = {80};
    const TLabNetwork lab(scenario);
    const std::string target = scenario.targetAddress;
    // One probe at a time costs the sum of the round trips, not just the farthest one: at 2 ms
    // more per hop, 2 x (1 + ... + 31) = 992 ms.
    double idealMs = 0;
    for (int hop = 1; hop <= kRouters + 1; ++hop)
        idealMs += std::chrono::duration<double, std::milli>(lab.RoundTripTo(hop)).count();
    // -q 1 -N 1 holds traceroute to one probe per hop and one in flight. Its -w 1 is in seconds,
    // the same wait as -w 1000 in milliseconds.
    const std::vector<TTracer> tracers = {
        {"hopwarden-trace -P udp",
         {HOPWARDEN_TRACE_PROGRAM, "-P", "udp", "-w", "1000", "-m", "64"},
         true},
        {"traceroute -U",
         {"traceroute", "-n", "-U", "-q", "1", "-N", "1", "-w", "1", "-m", "64"},
         false},
        {"hopwarden-trace -P tcp",
         {HOPWARDEN_TRACE_PROGRAM, "-P", "tcp", "-w", "1000", "-m", "64"},
         true},
        {"traceroute -T",
         {"traceroute", "-n", "-T", "-p", "80", "-q", "1", "-N", "1", "-w", "1", "-m", "64"},
         false},
    };
    std::printf(
        "\nIPv4: %d routers, %d links of 1 ms each way; ideal (sum of the true round trips): "
        "%.1f ms; %d runs each, one probe at a time\n",
        kRouters, kRouters + 1, idealMs, runs);
    std::printf("  %-24s %10s %10s %10s %14s %9s\n", "tracer", "median ms", "best ms", "worst ms",
                "overhead ms", "complete");
    for (const TTracer& tracer : tracers) {
        std::vector<double> walls;
        int complete = 0;
        for (int i = 0; i < runs; ++i) {
            std::vector<std::string> argv = tracer.argv;
            argv.push_back(target);
            const Clock::time_point start = Clock::now();
            const TLabCommandResult result = lab.Run(lab.SourceNamespace(), argv);
            walls.push_back(Milliseconds(Clock::now() - start));
            if (ReachedTarget(tracer, result, target))
                ++complete;
            else
                std::printf("  %s: incomplete run (exit %d): %s%s\n", tracer.name, result.exitCode,
                            result.output.c_str(), result.errors.c_str());
        }
        const TSpread spread = SpreadOf(walls);
        // A median of 1040.0 ms against an ideal of 992.0 is an overhead of 48.0 ms, process start
        // included.
        std::printf("  %-24s %10.1f %10.1f %10.1f %14.1f %6d/%d\n", tracer.name, spread.median,
                    spread.min, spread.max, spread.median - idealMs, complete, runs);
    }
}

} // namespace

int main(int argc, char** argv) {
    return RunLabBench("probe_method_bench", argc, argv, 5, [](int runs) { Measure(runs); });
}
