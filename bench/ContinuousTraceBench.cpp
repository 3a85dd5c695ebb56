// SPDX-License-Identifier: MIT
// continuous_trace_bench: hopwarden-trace's continuous mode in the network lab. One round
// (-c 1) over 31 hops of 1 ms links beside traceroute -I and the classic sequential trace;
// the cost of a round with no, one and two silent hops; CPU time and resident memory over
// 100 rounds at -i 0.1; threads and helper processes of a run over 30 hops; ten rounds past a
// silent hop beside mtr. Measures and prints; asserts nothing. See README.md.

#include "BenchFigures.h"
#include "BenchProcess.h"
#include "BenchScratchInstall.h"
#include "LabBenchMain.h"
#include "LabNetwork.h"

#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

// Runs five experiments one after another, each building its own lab networks and printing its own
// table. Three of them time whole commands through WallMs, repeat them and reduce the times to
// medians or a spread. The other two start hopwarden-trace in the background and read its figures
// from outside, so their sampling has to come before the process ends or is interrupted. The small
// /proc readers support the count of helper processes. No state passes from one experiment to the
// next.
constexpr const char* kTraceroute = "/usr/sbin/traceroute";
constexpr const char* kMtr = "/usr/bin/mtr";
constexpr const char* kTarget = "10.9.9.9";

std::string CommandText(const std::vector<std::string>& argv) {
    std::string text;
    for (const std::string& argument : argv)
        text += (text.empty() ? "" : " ") + argument;
    return text;
}

// The wall time of one run, from starting `ip netns exec` to the program's exit.
double WallMs(const TLabNetwork& lab, const std::vector<std::string>& argv, int& exitCode) {
    const auto start = TBenchClock::now();
    const TLabCommandResult result = lab.Run(lab.SourceNamespace(), argv);
    exitCode = result.exitCode;
    return Milliseconds(TBenchClock::now() - start);
}

void OneRoundOverThirtyOneHops(int runs) {
    const TLabNetwork lab(LabChain(30, 1ms));
    // Dividing the count by 1000 takes it as microseconds: 62000 becomes 62.0 ms. One round cannot
    // hear from the last hop in less time than this.
    const double farthestMs = static_cast<double>(lab.RoundTripTo(31).count()) / 1000;
    struct TContender {
        const char* name;
        std::vector<std::string> argv;
        std::vector<double> wallMs;
    };
    // The positions matter further down: the continuous trace is read as the front, traceroute as
    // index 1 and classic as the last but one. A contender added or moved here changes which
    // medians the summary compares.
    std::vector<TContender> contenders = {
        {"continuous -c 1", {HOPWARDEN_TRACE_PROGRAM, "-c", "1", "-m", "64", kTarget}, {}},
        {"traceroute -I -n", {kTraceroute, "-I", "-n", "-m", "64", kTarget}, {}},
        {"classic", {HOPWARDEN_TRACE_PROGRAM, "-m", "64", "-w", "1000", kTarget}, {}},
        {"start only", {HOPWARDEN_TRACE_PROGRAM, "--help"}, {}},
    };
    if (!std::filesystem::exists(kTraceroute)) {
        std::printf("(%s is not installed: its column is left out)\n", kTraceroute);
        // After the erase three contenders are left and classic moves from index 2 to index 1.
        // size() - 2 finds it in both cases (4 - 2 = 2, 3 - 2 = 1), and a size of 4 is the sign
        // that index 1 is still traceroute.
        contenders.erase(contenders.begin() + 1);
    }
    std::printf("\nOne round over 31 hops of 1 ms links (farthest round trip %.0f ms), process "
                "start included:\n",
                farthestMs);
    for (const TContender& contender : contenders)
        std::printf("  %-18s %s\n", contender.name, CommandText(contender.argv).c_str());
    std::printf("  %-4s", "run");
    for (const TContender& contender : contenders)
        std::printf(" %18s", (std::string(contender.name) + " ms").c_str());
    std::printf("\n");
    for (int run = 1; run <= runs; ++run) {
        std::printf("  %-4d", run);
        // Every contender runs once per row, so a slow spell of the machine touches neighbouring
        // columns instead of one contender's whole series.
        for (TContender& contender : contenders) {
            int exitCode = 0;
            contender.wallMs.push_back(WallMs(lab, contender.argv, exitCode));
            // 15 columns of figure and 3 of mark fill the 18 of the header. A failed run is
            // marked, but its time stays in the median.
            std::printf(" %15.1f%s", contender.wallMs.back(), exitCode == 0 ? "   " : " !!");
        }
        std::printf("\n");
    }
    std::printf("  %-4s", "med");
    for (const TContender& contender : contenders)
        std::printf(" %15.1f   ", Median(contender.wallMs));
    std::printf("\n");
    const double continuous = Median(contenders.front().wallMs);
    std::printf("  continuous: %.1f ms = farthest round trip + %.1f ms", continuous,
                continuous - farthestMs);
    if (contenders.size() == 4)
        std::printf("; %.2f x traceroute", continuous / Median(contenders[1].wallMs));
    std::printf("; %.2f x classic\n",
                continuous / Median(contenders[contenders.size() - 2].wallMs));
    std::printf("  (!! marks a run that did not exit with 0)\n");
}

void SilentHops(int runs) {
    constexpr int kRounds = 3;
    constexpr int kTimeoutMs = 500;
    std::printf("\nA round with silent hops: 4 routers, -c %d -i 0.1 -w %d, per round:\n", kRounds,
                kTimeoutMs);
    std::printf("  %-14s %10s %10s %10s\n", "silent hops", "min ms", "median ms", "max ms");
    for (const int silent : {0, 1, 2}) {
        TLabScenario scenario = LabChain(4);
        // The first silent router is index 1, hop 2, so hop 1 answers in each case. With silent =
        // 2 the indexes are 1 and 2, that is hops 2 and 3; with 0 the loop does nothing.
        for (int router = 0; router < silent; ++router)
            scenario.routers[static_cast<std::size_t>(router) + 1].mode = TLabRouterMode::Silent;
        const TLabNetwork lab(scenario);
        std::vector<double> perRound;
        for (int run = 0; run < runs; ++run) {
            int exitCode = 0;
            // The whole run is divided by its 3 rounds: 1800 ms of wall time is entered as 600 ms
            // per round.
            perRound.push_back(WallMs(lab,
                                      {HOPWARDEN_TRACE_PROGRAM, "-c", std::to_string(kRounds), "-i",
                                       "0.1", "-w", std::to_string(kTimeoutMs), kTarget},
                                      exitCode) /
                               kRounds);
        }
        const TSpread spread = SpreadOf(perRound);
        std::printf("  %-14d %10.1f %10.1f %10.1f\n", silent, spread.min, spread.median,
                    spread.max);
    }
    std::printf("  (one timeout is %d ms; process start is spread over the rounds)\n", kTimeoutMs);
}

void HundredRounds() {
    const TLabNetwork lab(LabChain(30, 1ms));
    const std::vector<std::string> argv = {
        HOPWARDEN_TRACE_PROGRAM, "-c", "100", "-i", "0.1", "-m", "64", kTarget};
    std::printf("\n100 rounds at -i 0.1 over 31 hops: %s\n", CommandText(argv).c_str());
    std::printf("  %-8s %10s %10s %12s\n", "round", "cpu ms", "rss KB", "cpu ms/round");
    TLabProcess trace = lab.Start(lab.SourceNamespace(), argv);
    const auto start = TBenchClock::now();
    double lastCpu = 0;
    for (int round = 10; round <= 100; round += 10) {
        // The deadlines are counted from one start, so time spent reading figures does not add up
        // over the rows. Each is 50 ms before the round's nominal end: 950 ms for round 10 and
        // 9950 ms for round 100, when the last round should still be running and the process there
        // to be read.
        std::this_thread::sleep_until(start + round * 100ms - 50ms);
        double cpuMs = 0;
        long rssKb = 0;
        if (!ProcessFigures(trace.Pid(), cpuMs, rssKb))
            break;
        // CPU time is cumulative, so each later row shows the growth over ten rounds: 30 ms at
        // round 10 and 45 ms at round 20 give 3.00 and then 1.50. The first row also carries the
        // process start.
        std::printf("  %-8d %10.0f %10ld %12.2f\n", round, cpuMs, rssKb,
                    round == 10 ? cpuMs / 10 : (cpuMs - lastCpu) / 10);
        lastCpu = cpuMs;
    }
    const TLabCommandResult result = trace.Wait(60s);
    std::printf("  (rounds by the clock: round N about N x 100 ms after the start; exit %d)\n",
                result.exitCode);
}

// The kernel keeps 15 characters of a program's name in /proc/PID/comm.
std::string CommName(const std::string& program) {
    // Cut to the same length, a path's file name can be compared with what CommOf reads; a longer
    // name left whole would never match.
    return std::filesystem::path(program).filename().string().substr(0, 15);
}

// A process that has gone leaves the stream unopened and the name empty, which matches no program,
// so callers need no separate check.
std::string CommOf(const std::string& pid) {
    std::ifstream comm("/proc/" + pid + "/comm");
    std::string name;
    std::getline(comm, name);
    return name;
}

pid_t ParentOf(const std::string& pid) {
    std::ifstream stat("/proc/" + pid + "/stat");
    std::string text;
    // The last closing parenthesis is used because a command name may itself contain parentheses
    // and spaces. In 42 (a) b) S 7, the text two characters after it is S 7, so the parent is 7.
    // -1 stands for a process that could not be read.
    if (!std::getline(stat, text) || text.rfind(')') == std::string::npos)
        return -1;
    // After the command name in parentheses: the state (field 3), then the parent (field 4).
    std::istringstream fields(text.substr(text.rfind(')') + 2));
    std::string state;
    pid_t parent = -1;
    fields >> state >> parent;
    return parent;
}

// Children of parent whose /proc/PID/comm is comm.
int ChildrenNamed(pid_t parent, const std::string& comm) {
    std::error_code error;
    int children = 0;
    for (std::filesystem::directory_iterator entry("/proc", error);
         !error && entry != std::filesystem::directory_iterator(); entry.increment(error)) {
        const std::string pid = entry->path().filename().string();
        // Entries that are not numbers are no processes and are dropped before a file is opened.
        // One that has gone by the time it is read yields -1 or an empty name and is not counted.
        // Only direct children match, so a helper's own children would not.
        if (pid.find_first_not_of("0123456789") == std::string::npos && ParentOf(pid) == parent &&
            CommOf(pid) == comm)
            ++children;
    }
    return children;
}

// `-c 0` over 30 hops, 2 s in: the threads of hopwarden-trace and its helper processes, then
// Ctrl-C. One probe engine means one event-loop thread beside the main thread, whatever the
// number of hops.
void ThreadsOverThirtyHops() {
    const std::string helperComm = CommName(HOPWARDEN_ICMP_HELPER);
    std::printf("\nThreads and helper processes of -c 0 -i 0.2 -m 30 over 30 routers, 2 s in "
                "(helpers counted by /proc/PID/comm \"%s\"):\n",
                helperComm.c_str());
    std::printf("  %-18s %-8s %8s %8s %6s\n", "path", "user", "threads", "helpers", "exit");
    const TScratchInstall install{TPrograms{}};
    struct TCase {
        const char* name;
        bool datagramSockets;
        bool throughHelper;
    };
    for (const TCase& path :
         {TCase{"datagram socket", true, false}, TCase{"raw socket", false, false},
          TCase{"capability helper", false, true}}) {
        if (path.throughHelper && install.Trace().empty()) {
            std::printf("  %-18s left out: %s\n", path.name, install.Refusal().c_str());
            continue;
        }
        // The target is hop 31, one past -m 30, so all the hops probed are routers.
        TLabScenario scenario = LabChain(30);
        scenario.datagramSockets = path.datagramSockets;
        const TLabNetwork lab(scenario);
        const std::string program = path.throughHelper ? install.Trace() : HOPWARDEN_TRACE_PROGRAM;
        const std::string user = path.throughHelper ? "nobody" : "";
        TLabProcess trace = lab.Start(lab.SourceNamespace(),
                                      {program, "-c", "0", "-i", "0.2", "-m", "30", kTarget}, user);
        // `ip netns exec` and setpriv exec the program in the same process.
        std::this_thread::sleep_for(2s);
        const std::string pid = std::to_string(trace.Pid());
        // The pid belongs to the wrappers until they exec, so the command name tells whether the
        // figures would be the program's own. If it differs, -1 is printed instead of another
        // program's counts.
        const bool running = CommOf(pid) == CommName(program);
        // Both counts are taken before SIGINT, because -c 0 sets no end to the run and the signal
        // is what stops it.
        const int threads = running ? ThreadCount(trace.Pid()) : -1;
        const int helpers = running ? ChildrenNamed(trace.Pid(), helperComm) : -1;
        ::kill(trace.Pid(), SIGINT);
        const TLabCommandResult result = trace.Wait(10s);
        std::printf("  %-18s %-8s %8d %8d %6d\n", path.name, user.empty() ? "root" : user.c_str(),
                    threads, helpers, result.exitCode);
    }
    std::printf("  (-1: the program was not running 2 s in; exit 130 is the end by Ctrl-C)\n");
}

// Ten rounds past a silent hop: hopwarden-trace's wall time beside mtr's report mode.
void TenRoundsPastASilentHop(int runs) {
    TLabScenario scenario = LabChain(4);
    scenario.routers[1].mode = TLabRouterMode::Silent;
    const TLabNetwork lab(scenario);
    // hopwarden-trace prints addresses unless -r is given: no option for numeric output.
    const std::vector<std::string> trace = {
        HOPWARDEN_TRACE_PROGRAM, "-c", "10", "-i", "0.2", "-w", "1000", kTarget};
    const std::vector<std::string> mtr = {kMtr, "--report", "-c", "10", "-i", "0.2", "-n", kTarget};
    std::printf("\nTen rounds past a silent hop (4 routers, the second silent), process start "
                "included:\n");
    std::printf("  %s\n", CommandText(trace).c_str());
    const bool haveMtr = std::filesystem::exists(kMtr);
    if (haveMtr)
        std::printf("  %s\n", CommandText(mtr).c_str());
    else
        std::printf("  (%s is not installed: its column is left out; Debian package mtr-tiny)\n",
                    kMtr);
    std::printf("  %-4s %18s %18s\n", "run", "hopwarden ms", haveMtr ? "mtr ms" : "");
    std::vector<double> traceMs;
    std::vector<double> mtrMs;
    for (int run = 1; run <= runs; ++run) {
        // One variable serves both programs: the trace's mark is printed before mtr's run
        // overwrites it.
        int exitCode = 0;
        traceMs.push_back(WallMs(lab, trace, exitCode));
        std::printf("  %-4d %15.1f%s", run, traceMs.back(), exitCode == 0 ? "   " : " !!");
        if (haveMtr) {
            mtrMs.push_back(WallMs(lab, mtr, exitCode));
            std::printf(" %15.1f%s", mtrMs.back(), exitCode == 0 ? "   " : " !!");
        }
        std::printf("\n");
    }
    std::printf("  %-4s %15.1f   ", "med", Median(traceMs));
    if (haveMtr)
        std::printf(" %15.1f   \n  hopwarden-trace: %.2f x mtr", Median(mtrMs),
                    Median(traceMs) / Median(mtrMs));
    std::printf("\n  (!! marks a run that did not exit with 0)\n");
}

} // namespace

int main(int argc, char** argv) {
    // The argument sets the repetitions of three experiments; the other two do not use it.
    // RunLabBench catches what a lab throws and returns 1, so a failure in one experiment also
    // skips those after it.
    return RunLabBench("continuous_trace_bench", argc, argv, 5, [](int runs) {
        OneRoundOverThirtyOneHops(runs);
        SilentHops(runs);
        HundredRounds();
        ThreadsOverThirtyHops();
        TenRoundsPastASilentHop(runs);
    });
}
