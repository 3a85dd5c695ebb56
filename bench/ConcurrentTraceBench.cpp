// SPDX-License-Identifier: MIT
// concurrent_trace_bench: how true the round-trip times of hopwarden-trace stay while several
// traces run at once on a small machine, against the links' true delays and the lab's own
// lateness, beside traceroute -I under the same load. Measures and prints; asserts nothing.
// See README.md.

#include "BenchFigures.h"
#include "BenchScratchInstall.h"
#include "LabBenchMain.h"
#include "LabNetwork.h"
#include "LabTraceOutput.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;

constexpr int kRouters = 3;      // and the target: 4 hops
constexpr auto kLinkDelay = 5ms; // one way: hop k is 10·k ms away
constexpr int kLoads[] = {1, 4, 8, 16};
constexpr const char* kTimeout = "1000";

enum class TPath { Datagram, Raw, Helper };

const char* PathName(TPath path) {
    switch (path) {
    case TPath::Datagram:
        return "datagram socket";
    case TPath::Raw:
        return "raw socket";
    default:
        return "capability helper";
    }
}

double Ms(std::chrono::nanoseconds duration) {
    return std::chrono::duration<double, std::milli>(duration).count();
}

double Percentile(std::vector<double> values, double share) {
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    return values[static_cast<std::size_t>(std::lround(share * double(values.size() - 1)))];
}

// One reading of a hop: what was printed against the truth, and how late the lab itself was
// for the probes of that hop (the most any of them met, summed over their frames).
struct TReading {
    int hop;
    double errorMs;
    double labMs;
};

// The lateness the lab's links added to the probes with each sequence number (each trace
// sends one probe per hop, numbered from 1, so the sequence is the hop): the most any probe
// of that number met.
std::map<int, double> LatenessBySequence(const TLabLateness& lateness) {
    std::map<int, double> bySequence;
    for (const auto& [echo, total] : lateness.probes)
        bySequence[echo.second] = std::max(bySequence[echo.second], Ms(total));
    return bySequence;
}

// Rows "HOP  ADDRESS  N.NNN ms" of traceroute -n -q1: (hop, ms).
std::vector<std::pair<int, double>> ParseTraceroute(const std::string& output) {
    std::vector<std::pair<int, double>> rows;
    std::istringstream lines(output);
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream words(line);
        int hop = 0;
        std::string address;
        double ms = 0;
        std::string unit;
        if (words >> hop >> address >> ms >> unit && unit == "ms")
            rows.emplace_back(hop, ms);
    }
    return rows;
}

struct TRound {
    std::vector<TReading> readings;
    int incomplete = 0; // runs that did not reach the target
    TLabLateness lateness;
};

// n runs of argv at once in the lab's source, as user; their rows through parse.
template <class Parse>
TRound RunAtOnce(const TLabNetwork& lab, int n, const std::vector<std::string>& argv,
                 const std::string& user, Parse parse) {
    lab.DelayLinkLateness(); // counted from here
    std::vector<std::unique_ptr<TLabProcess>> runs;
    for (int i = 0; i < n; ++i)
        runs.push_back(std::make_unique<TLabProcess>(lab.Start(lab.SourceNamespace(), argv, user)));
    std::vector<TLabCommandResult> results;
    for (auto& run : runs)
        results.push_back(run->Wait(60s));
    TRound round;
    round.lateness = lab.DelayLinkLateness();
    const std::map<int, double> labBySequence = LatenessBySequence(round.lateness);
    for (const TLabCommandResult& result : results) {
        const std::vector<std::pair<int, double>> rows = parse(result.output);
        if (rows.size() != kRouters + 1)
            ++round.incomplete;
        for (const auto& [hop, ms] : rows) {
            const auto found = labBySequence.find(hop);
            round.readings.push_back({hop, ms - Ms(lab.RoundTripTo(hop)),
                                      found != labBySequence.end() ? found->second : 0.0});
        }
    }
    return round;
}

// Rows of hopwarden-trace with a time: (hop, ms), to the microsecond where it prints them
// (older versions print whole milliseconds).
std::vector<std::pair<int, double>> HopwardenRows(const std::string& output) {
    std::vector<std::pair<int, double>> rows;
    for (const TLabHopRow& row : ParseTraceOutput(output).hops) {
        if (row.roundTripUs >= 0)
            rows.emplace_back(row.hop, row.roundTripUs / 1000.0);
        else if (row.roundTrip >= 0)
            rows.emplace_back(row.hop, row.roundTrip);
    }
    return rows;
}

struct TSummary {
    std::vector<double> errors;
    std::vector<double> beyondLab; // error less the lab's lateness
    double frameP95 = 0;
    double frameMax = 0;
    double probeMax = 0;
    int incomplete = 0;
    std::vector<TReading> outliers; // beyond 1 ms more than the lab's lateness
};

void Add(TSummary& summary, const TRound& round) {
    for (const TReading& reading : round.readings) {
        summary.errors.push_back(reading.errorMs);
        summary.beyondLab.push_back(reading.errorMs - reading.labMs);
        if (reading.errorMs - reading.labMs > 1.0)
            summary.outliers.push_back(reading);
    }
    summary.frameP95 = std::max(summary.frameP95, Ms(round.lateness.p95));
    summary.frameMax = std::max(summary.frameMax, Ms(round.lateness.max));
    for (const auto& [echo, total] : round.lateness.probes)
        summary.probeMax = std::max(summary.probeMax, Ms(total));
    summary.incomplete += round.incomplete;
}

std::string ErrorColumns(const std::vector<double>& errors) {
    if (errors.empty())
        return "      -      -      -";
    char text[64];
    std::snprintf(text, sizeof text, "%7.2f %6.2f %6.2f", Percentile(errors, 0.5),
                  Percentile(errors, 0.95), *std::max_element(errors.begin(), errors.end()));
    return text;
}

void Measure(bool ipv6, TPath path, int rounds, const TPrograms& programs,
             const TScratchInstall& install, bool haveTraceroute) {
    std::printf(
        "\n%s, %s: %d routers and the target, links of %lld ms each way (hop k: %lld·k ms)\n",
        ipv6 ? "IPv6" : "IPv4", PathName(path), kRouters,
        static_cast<long long>(kLinkDelay.count()), 2 * static_cast<long long>(kLinkDelay.count()));
    if (path == TPath::Helper && install.Trace().empty()) {
        std::printf("  not run: no helper with its capability (%s)\n", install.Refusal().c_str());
        return;
    }
    TLabScenario scenario = ipv6 ? LabChain6(kRouters, kLinkDelay) : LabChain(kRouters, kLinkDelay);
    scenario.datagramSockets = path == TPath::Datagram;
    const TLabNetwork lab(scenario);
    const std::string& target = scenario.targetAddress;
    const std::string trace = path == TPath::Helper ? install.Trace() : programs.trace;
    const std::string user = path == TPath::Helper ? "nobody" : "";
    std::vector<std::string> traceroute{"traceroute", "-I", "-n", "-q", "1", "-N",
                                        "1",          "-w", "1",  "-m", "8"};
    if (ipv6)
        traceroute.insert(traceroute.begin() + 1, "-6");
    traceroute.push_back(target);

    std::printf("  %3s %5s | %-29s | %-22s | %-20s | %s\n", "N", "reads",
                "error ms: median p95 max", "beyond 1 ms + lab late",
                "lab late ms: frame p95 max, probe max",
                haveTraceroute ? "traceroute -I error ms: median p95 max" : "");
    for (const int n : kLoads) {
        TSummary ours, theirs;
        for (int round = 0; round < rounds; ++round) {
            Add(ours, RunAtOnce(lab, n, {trace, "-w", kTimeout, target}, user, HopwardenRows));
            if (haveTraceroute)
                Add(theirs, RunAtOnce(lab, n, traceroute, "", ParseTraceroute));
        }
        const auto beyond = std::count_if(ours.beyondLab.begin(), ours.beyondLab.end(),
                                          [](double excess) { return excess > 1.0; });
        std::printf(
            "  %3d %5zu | %s        | %4ld of %-4zu %9s | %5.2f %6.2f %7.2f          | %s\n", n,
            ours.errors.size(), ErrorColumns(ours.errors).c_str(), static_cast<long>(beyond),
            ours.errors.size(),
            ours.incomplete ? (std::to_string(ours.incomplete) + " short").c_str() : "",
            ours.frameP95, ours.frameMax, ours.probeMax,
            haveTraceroute ? ErrorColumns(theirs.errors).c_str() : "");
        for (const TReading& outlier : ours.outliers)
            std::printf("        beyond: hop %d read %+.2f ms off the truth, lab late %.2f ms\n",
                        outlier.hop, outlier.errorMs, outlier.labMs);
    }
}

bool HaveTraceroute() { return LabRun({"sh", "-c", "command -v traceroute"}).exitCode == 0; }

} // namespace

// concurrent_trace_bench [ROUNDS [TRACE_PROGRAM HELPER_PROGRAM]]
int main(int argc, char** argv) {
    TPrograms programs;
    if (argc == 4) {
        programs.trace = argv[2];
        programs.helper = argv[3];
    }
    return RunLabBench("concurrent_trace_bench", argc, argv, 3, [&](int rounds) {
        std::printf("hopwarden-trace: %s\n", programs.trace.c_str());
        const bool haveTraceroute = HaveTraceroute();
        if (!haveTraceroute)
            std::printf("traceroute is not installed: its column is left out (Debian package "
                        "traceroute)\n");
        const TScratchInstall install(programs);
        for (const bool ipv6 : {false, true})
            for (const TPath path : {TPath::Datagram, TPath::Raw, TPath::Helper})
                Measure(ipv6, path, rounds, programs, install, haveTraceroute);
    });
}
