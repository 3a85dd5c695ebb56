// SPDX-License-Identifier: MIT
// name_server_bench: how long a trace with reverse lookups takes over 6 and 30 hops when the
// name server never answers and when it answers slowly (800 ms), and whether the names are
// shown. Runs hopwarden-trace -r in the network lab with the resolver's system defaults
// (5 s per try, 2 tries). Measures and prints; asserts nothing. See README.md.

#include "BenchFigures.h"
#include "LabBenchMain.h"
#include "LabNetwork.h"
#include "LabPrerequisites.h"
#include "LabTraceOutput.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;

std::string RouterAddress(int router) { return "10.0." + std::to_string(router) + ".1"; }

// The first router and the target are in the hosts file; the name server, which drops every
// query, is all the others have.
TLabScenario DeadNameServer(int routers) {
    TLabScenario scenario = LabChain(routers);
    scenario.hostsFile = {{"r1.lab", RouterAddress(1)}, {"target.lab", scenario.targetAddress}};
    scenario.dns = true;
    scenario.nameServerDropsQueries = true;
    scenario.resolverOptions = "";
    return scenario;
}

// The name server knows every hop but runs in the target behind a link that holds each
// packet 400 ms each way: every answer takes 800 ms.
TLabScenario SlowNameServer(int routers) {
    TLabScenario scenario = LabChain(routers);
    scenario.targetLinkDelay = 400ms;
    scenario.dns = true;
    scenario.nameServerInTarget = true;
    scenario.resolverOptions = "";
    for (int router = 1; router <= routers; ++router)
        scenario.dnsNames.push_back(
            {"r" + std::to_string(router) + ".slow.lab", RouterAddress(router)});
    scenario.dnsNames.push_back({"target.slow.lab", scenario.targetAddress});
    return scenario;
}

// A host text that names the hop: neither an error text nor the address again.
bool IsName(const TLabHopRow& row) {
    return !row.hostName.empty() && row.hostName[0] != '~' && row.hostName != row.address;
}

void Measure(const char* what, const TLabScenario& scenario, int runs) {
    const TLabNetwork lab(scenario);
    const int hops = static_cast<int>(scenario.routers.size()) + 1;
    std::printf("\n%s, %d hops: hopwarden-trace -r -w 3000 %s\n", what, hops,
                scenario.targetAddress.c_str());
    std::printf("  %-4s %9s %6s %13s  %s\n", "run", "wall ms", "rows", "names shown",
                "host texts of hops 2, 3 and the last");
    std::vector<double> walls;
    for (int i = 1; i <= runs; ++i) {
        const TBenchClock::time_point start = TBenchClock::now();
        const TLabCommandResult result =
            lab.Start(lab.SourceNamespace(),
                      {HOPWARDEN_TRACE_PROGRAM, "-r", "-w", "3000", scenario.targetAddress})
                .Wait(10min);
        walls.push_back(Milliseconds(TBenchClock::now() - start));
        const TLabTraceOutput trace = ParseTraceOutput(result.output);
        int names = 0;
        for (const TLabHopRow& row : trace.hops)
            names += IsName(row) ? 1 : 0;
        std::string sample;
        for (std::size_t row = 1; row < trace.hops.size() && row < 3; ++row)
            sample += "\"" + trace.hops[row].hostName + "\" ";
        if (!trace.hops.empty())
            sample += "... \"" + trace.hops.back().hostName + "\" ";
        std::printf("  %-4d %9.1f %6zu %7d of %-3zu  %s%s\n", i, walls.back(), trace.hops.size(),
                    names, trace.hops.size(), sample.c_str(),
                    result.exitCode == 0 ? ""
                                         : ("exit " + std::to_string(result.exitCode)).c_str());
    }
    const TSpread spread = SpreadOf(walls);
    std::printf("  wall: min %.1f ms, median %.1f ms, max %.1f ms\n", spread.min, spread.median,
                spread.max);
}

} // namespace

int main(int argc, char** argv) {
    return RunLabBench("name_server_bench", argc, argv, 3, [](int runs) {
        for (const int routers : {5, 29}) {
            Measure("name server drops every query", DeadNameServer(routers), runs);
            Measure("name server answers after 800 ms", SlowNameServer(routers), runs);
        }
    });
}
