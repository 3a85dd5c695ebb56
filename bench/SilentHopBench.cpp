// SPDX-License-Identifier: MIT
// silent_hop_bench: what silent hops cost a classic hopwarden-trace beside traceroute -I
// sending one probe at a time over the same path. A probe that times out should cost its
// timeout and no more. Measures and prints; asserts nothing. See README.md.

#include "BenchFigures.h"
#include "BenchScratchInstall.h"
#include "LabBenchMain.h"
#include "LabNetwork.h"
#include "LabPrerequisites.h"

#include <chrono>
#include <cstdio>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using namespace std::chrono_literals;
using Clock = TBenchClock;

constexpr int kRouters = 4;
constexpr std::size_t kFirstSilent = 1; // routers 2 and 3 (hops 2 and 3) never answer
constexpr int kSilentHops = 2;
constexpr auto kLinkDelay = 1ms; // one way, every link
constexpr const char* kTraceroute = "/usr/sbin/traceroute";

struct TContender {
    std::string name;
    std::vector<std::string> argv; // the target follows
    std::string user;              // empty: root
};

// The socket kinds hopwarden-trace can probe by: the lab admits datagram sockets or not, and
// an ordinary user without them goes through the capability helper.
struct TPath {
    const char* name;
    bool datagramSockets;
    bool throughHelper;
};

TSpread WallTimes(const TLabNetwork& lab, const TContender& contender, int runs) {
    std::vector<double> walls;
    for (int i = 0; i < runs; ++i) {
        const Clock::time_point start = Clock::now();
        lab.Run(lab.SourceNamespace(), contender.argv, contender.user);
        walls.push_back(Milliseconds(Clock::now() - start));
    }
    return SpreadOf(walls);
}

void Measure(const TPath& path, const TScratchInstall& install, int runs) {
    if (path.throughHelper && install.Trace().empty()) {
        std::printf("\n%s: left out: %s\n", path.name, install.Refusal().c_str());
        return;
    }
    TLabScenario scenario = LabChain(kRouters, kLinkDelay);
    scenario.datagramSockets = path.datagramSockets;
    for (std::size_t router = kFirstSilent; router < kFirstSilent + kSilentHops; ++router)
        scenario.routers[router].mode = TLabRouterMode::Silent;
    const TLabNetwork lab(scenario);
    const std::string target = scenario.targetAddress;
    const std::string program = path.throughHelper ? install.Trace() : HOPWARDEN_TRACE_PROGRAM;
    std::vector<TContender> contenders = {
        {std::string("hopwarden-trace -w 1000") + (path.throughHelper ? " (nobody)" : ""),
         {program, "-w", "1000"},
         path.throughHelper ? "nobody" : ""},
        {"traceroute -I -n -q 1 -N 1 -w 1",
         {kTraceroute, "-I", "-n", "-q", "1", "-N", "1", "-w", "1"},
         ""},
    };
    std::printf("\nIPv4, %s: %d routers, hops 2 and 3 silent, links of 1 ms each way; %d runs "
                "each, one probe at a time\n",
                path.name, kRouters, runs);
    const bool haveTraceroute = ::access(kTraceroute, X_OK) == 0;
    if (!haveTraceroute) {
        std::printf("  traceroute is not installed (Debian package traceroute): left out\n");
        contenders.pop_back();
    }
    std::printf("  %-34s %10s %10s %10s %18s\n", "tracer", "median ms", "best ms", "worst ms",
                "beyond 2 timeouts");
    std::vector<double> medians;
    for (TContender& contender : contenders) {
        contender.argv.push_back(target);
        const TSpread spread = WallTimes(lab, contender, runs);
        medians.push_back(spread.median);
        std::printf("  %-34s %10.1f %10.1f %10.1f %18.1f\n", contender.name.c_str(), spread.median,
                    spread.min, spread.max, spread.median - kSilentHops * 1000.0);
    }
    if (medians.size() == 2)
        std::printf("  hopwarden-trace less traceroute, medians: %.1f ms\n",
                    medians[0] - medians[1]);
}

} // namespace

int main(int argc, char** argv) {
    return RunLabBench("silent_hop_bench", argc, argv, 7, [](int runs) {
        const TScratchInstall install{TPrograms{}};
        for (const TPath& path :
             {TPath{"datagram socket", true, false}, TPath{"raw socket", false, false},
              TPath{"capability helper", false, true}})
            Measure(path, install, runs);
    });
}
