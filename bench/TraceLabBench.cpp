// SPDX-License-Identifier: MIT
// trace_lab_bench: how long hopwarden-trace takes over a long path, against the time the
// path itself takes, and how true its round-trip times are. Measures and prints; asserts
// nothing. See README.md.

#include "BenchFigures.h"
#include "LabBenchMain.h"
#include "LabNetwork.h"
#include "LabPrerequisites.h"
#include "LabTraceOutput.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;
using Clock = TBenchClock;

// The target sits one hop past the last router, so a full trace has kRouters + 1 = 31 hops, over
// as many links.
constexpr int kRouters = 30;
constexpr auto kLinkDelay = 1ms; // one way, every link
// Text, not a number, because it goes straight into the traced program's argument list, as
// kMaxHops does.
constexpr const char* kTimeout = "1000";
constexpr const char* kMaxHops = "64"; // beyond the target, which answers at hop 31

// What one trace gave. The figures are filled in even for a trace that fell short, so complete
// must be checked before they are used.
struct TRun {
    double wallMs = 0;
    int hops = 0;
    double meanErrorMs = 0;
    int worstErrorMs = 0;
    bool complete = false;
};

// The time `ip netns exec` and the start and end of hopwarden-trace take by themselves.
double ProcessStartMs(const TLabNetwork& lab, int samples) {
    std::vector<double> times;
    for (int i = 0; i < samples; ++i) {
        const Clock::time_point start = Clock::now();
        // Goes through the same lab.Run and namespace as TraceOnce, so that this cost is also
        // contained in a trace's wallMs and can be subtracted from it.
        lab.Run(lab.SourceNamespace(), {HOPWARDEN_TRACE_PROGRAM, "--help"});
        times.push_back(Milliseconds(Clock::now() - start));
    }
    return Median(times);
}

TRun TraceOnce(const TLabNetwork& lab) {
    TRun run;
    const Clock::time_point start = Clock::now();
    const TLabCommandResult result =
        lab.Run(lab.SourceNamespace(), {HOPWARDEN_TRACE_PROGRAM, "-m", kMaxHops, "-w", kTimeout,
                                        lab.Scenario().targetAddress});
    // Taken before the output is parsed, so that the bench's own work is not counted.
    run.wallMs = Milliseconds(Clock::now() - start);
    const TLabTraceOutput trace = ParseTraceOutput(result.output);
    run.hops = static_cast<int>(trace.hops.size());
    // The hop count is compared before back() is called, which must not happen on an empty list.
    run.complete = result.exitCode == 0 && run.hops == kRouters + 1 &&
                   trace.hops.back().address == lab.Scenario().targetAddress;
    long totalError = 0;
    for (const TLabHopRow& row : trace.hops) {
        // Cut to whole milliseconds to compare with the row's integer time: a true 2.9 ms counts
        // as 2.
        const auto trueMs =
            std::chrono::duration_cast<std::chrono::milliseconds>(lab.RoundTripTo(row.hop));
        const int error = std::abs(row.roundTrip - static_cast<int>(trueMs.count()));
        totalError += error;
        run.worstErrorMs = std::max(run.worstErrorMs, error);
    }
    // The cast keeps the fraction: a total error of 10 ms over 31 hops gives 0.323, not 0.
    run.meanErrorMs = run.hops > 0 ? double(totalError) / run.hops : 0;
    if (!run.complete)
        std::printf("  incomplete run (exit %d): %s%s\n", result.exitCode, result.output.c_str(),
                    result.errors.c_str());
    return run;
}

void Measure(bool ipv6, bool datagramSockets, int runs) {
    TLabScenario scenario = ipv6 ? LabChain6(kRouters, kLinkDelay) : LabChain(kRouters, kLinkDelay);
    // Must be set before the lab is built from the scenario on the next line.
    scenario.datagramSockets = datagramSockets;
    const TLabNetwork lab(scenario);

    // Adding up the round trips assumes hops probed one after another, once each. By link delay
    // alone hop n is 2n ms away, which makes 992 ms for 31 hops. Overlapping probes could bring
    // the overhead below zero.
    double idealMs = 0;
    for (int hop = 1; hop <= kRouters + 1; ++hop)
        idealMs += std::chrono::duration<double, std::milli>(lab.RoundTripTo(hop)).count();
    const double startMs = ProcessStartMs(lab, 5);
    std::printf(
        "\n%s, %s socket: %d routers, %d links of %.3f ms each way, hopwarden-trace -m %s -w %s\n",
        ipv6 ? "IPv6" : "IPv4", datagramSockets ? "datagram" : "raw", kRouters, kRouters + 1,
        std::chrono::duration<double, std::milli>(kLinkDelay).count(), kMaxHops, kTimeout);
    std::printf("  ideal (sum of the true round trips of %d hops): %.1f ms\n", kRouters + 1,
                idealMs);
    std::printf("  process start and end alone (ip netns exec, --help), median of 5: %.1f ms\n",
                startMs);
    std::printf("  %-4s %9s %12s %13s %19s %15s %14s\n", "run", "wall ms", "overhead ms",
                "per hop us", "per hop us, no start", "mean |err| ms", "max |err| ms");

    std::vector<double> walls, perHop, perHopNoStart, errors;
    for (int i = 1; i <= runs; ++i) {
        const TRun run = TraceOnce(lab);
        // A dropped run is not repeated: its number is missing from the table and the medians rest
        // on fewer runs.
        if (!run.complete)
            continue;
        const double overheadMs = run.wallMs - idealMs;
        walls.push_back(run.wallMs);
        // In microseconds: 62 ms of overhead over 31 hops is 2000 us per hop, and with 31 ms of
        // process start taken off, 1000 us.
        perHop.push_back(overheadMs * 1000 / run.hops);
        perHopNoStart.push_back((overheadMs - startMs) * 1000 / run.hops);
        errors.push_back(run.meanErrorMs);
        std::printf("  %-4d %9.1f %12.1f %13.0f %19.0f %15.3f %14d\n", i, run.wallMs, overheadMs,
                    perHop.back(), perHopNoStart.back(), run.meanErrorMs, run.worstErrorMs);
    }
    // The four lists grow together, so this one check keeps Median from getting an empty list.
    if (walls.empty())
        return;
    std::printf("  %-4s %9.1f %12.1f %13.0f %19.0f %15.3f\n", "med", Median(walls),
                Median(walls) - idealMs, Median(perHop), Median(perHopNoStart), Median(errors));
}

} // namespace

int main(int argc, char** argv) {
    return RunLabBench("trace_lab_bench", argc, argv, 5, [](int runs) {
        for (const bool ipv6 : {false, true}) {
            Measure(ipv6, true, runs);
            Measure(ipv6, false, runs);
        }
    });
}
