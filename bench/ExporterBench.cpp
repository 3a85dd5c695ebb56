// SPDX-License-Identifier: MIT
// exporter_bench: hopwarden-exporter watching 100 targets (addresses on the lab's target)
// every second over an 8-hop path for 60 s: its threads, resident memory and CPU time (per
// probe too), every probe accounted for (sent = received + lost, beside the source's ICMP
// counters), and how long a scrape of all of it takes. Measures and prints; asserts nothing.
// See README.md.

#include "BenchFigures.h"
#include "BenchProcess.h"
#include "LabBenchMain.h"
#include "LabNetwork.h"

#include <signal.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

// Sets up the targets' addresses, a config file and one exporter process, then takes a row of
// figures every ten seconds and prints a summary at the end. Two accounts of the probes are kept:
// the exporter's own, summed from its scraped text, and the kernel's ICMP counters, read before
// the start and after the exit. The summary uses what the last completed row left in the
// variables, so the order of reading, scraping, stopping and subtracting matters.
constexpr int kTargets = 100;
constexpr const char* kListen = "127.0.0.1:9474";

// Scrapes the exporter from inside the lab: the first line is the scrape's time in ms, the
// rest the text.
const char* const kScrapeScript =
    "import sys, time, urllib.request\n"
    "start = time.monotonic()\n"
    "body = urllib.request.urlopen('http://' + sys.argv[1] + '/metrics', timeout=10).read()\n"
    "print('%.2f' % ((time.monotonic() - start) * 1000))\n"
    "sys.stdout.write(body.decode())\n";

std::string TargetAddress(int index) { return "10.9.8." + std::to_string(index + 1); }

struct TScrape {
    double ms = 0;
    std::size_t bytes = 0;
    double sent = 0, received = 0, targetSent = 0, targetReceived = 0;
    int series = 0;
};

TScrape Scrape(const TLabNetwork& lab) {
    // The listen address is a loopback one, so the request has to come from inside the source's
    // namespace.
    const TLabCommandResult result =
        lab.Run(lab.SourceNamespace(), {"python3", "-c", kScrapeScript, kListen});
    TScrape scrape;
    std::istringstream lines(result.output);
    std::string line;
    // The time line is taken off first, so the loop below does not count it as a series.
    if (std::getline(lines, line))
        scrape.ms = std::stod(line);
    scrape.bytes = result.output.size();
    // The value follows the last space, since label values may hold spaces: a sample ending in }
    // 57 gives 57.
    const auto value = [](const std::string& text) {
        return std::stod(text.substr(text.rfind(' ')));
    };
    while (std::getline(lines, line)) {
        if (line.empty() || line[0] == '#')
            continue;
        ++scrape.series;
        // The brace in each prefix closes the metric's name, so a longer name that begins alike is
        // not added in.
        if (line.starts_with("hopwarden_probes_sent_total{"))
            scrape.sent += value(line);
        else if (line.starts_with("hopwarden_probes_received_total{"))
            scrape.received += value(line);
        else if (line.starts_with("hopwarden_target_probes_sent_total{"))
            scrape.targetSent += value(line);
        else if (line.starts_with("hopwarden_target_probes_received_total{"))
            scrape.targetReceived += value(line);
    }
    return scrape;
}

void HundredTargets(int seconds) {
    const TLabNetwork lab(LabChain(7, 1ms)); // the target is hop 8
    for (int index = 0; index < kTargets; ++index)
        LabRunChecked({"ip", "-n", lab.TargetNamespace(), "addr", "add",
                       TargetAddress(index) + "/32", "dev", "lo"});
    const std::filesystem::path config =
        std::filesystem::temp_directory_path() / ("exporter_bench_" + std::to_string(::getpid()));
    {
        // The inner block closes the file, and so writes it out, before the exporter is started on
        // it.
        std::ofstream file(config);
        file << "targets:\n";
        for (int index = 0; index < kTargets; ++index)
            file << "  - host: " << TargetAddress(index) << "\n    interval: 1s\n    timeout: 1s\n";
    }
    std::printf("%d targets (10.9.8.1 to 10.9.8.%d on the lab's target), 7 routers + the "
                "target, 1 ms links, every second for %d s:\n",
                kTargets, kTargets, seconds);
    const long echoesBefore = lab.IcmpCounter(lab.SourceNamespace(), "OutEchos");
    const long answersBefore = lab.IcmpCounter(lab.SourceNamespace(), "InEchoReps") +
                               lab.IcmpCounter(lab.SourceNamespace(), "InTimeExcds");
    TLabProcess exporter = lab.Start(lab.SourceNamespace(), {HOPWARDEN_EXPORTER_PROGRAM, "--config",
                                                             config.string(), "--listen", kListen});
    const auto start = TBenchClock::now();
    std::printf("  %-6s %8s %10s %10s %12s %10s %12s\n", "s", "threads", "rss KB", "cpu ms",
                "probes", "scrape ms", "scrape KB");
    double cpuMs = 0;
    long rssKb = 0;
    int threads = 0;
    TScrape last;
    for (int second = 10; second <= seconds; second += 10) {
        std::this_thread::sleep_until(start + std::chrono::seconds(second));
        threads = ThreadCount(exporter.Pid());
        // The figures are read before the scrape, so the CPU cost of a scrape shows in the next
        // row and that of the last scrape in none.
        if (!ProcessFigures(exporter.Pid(), cpuMs, rssKb))
            break;
        last = Scrape(lab);
        std::printf("  %-6d %8d %10ld %10.0f %12.0f %10.2f %12.1f\n", second, threads, rssKb, cpuMs,
                    last.sent, last.ms, static_cast<double>(last.bytes) / 1024);
    }
    ::kill(exporter.Pid(), SIGTERM);
    const TLabCommandResult end = exporter.Wait(30s);
    std::filesystem::remove(config);
    const long echoes = lab.IcmpCounter(lab.SourceNamespace(), "OutEchos") - echoesBefore;
    const long answers = lab.IcmpCounter(lab.SourceNamespace(), "InEchoReps") +
                         lab.IcmpCounter(lab.SourceNamespace(), "InTimeExcds") - answersBefore;
    const double lost = last.sent - last.received;
    std::printf("  at %d s: %d series; per-hop probes sent %.0f = received %.0f + lost %.0f; "
                "end to end %.0f rounds, %.0f answered\n",
                seconds, last.series, last.sent, last.received, lost, last.targetSent,
                last.targetReceived);
    std::printf("  the source's kernel, whole run: %ld echo requests out, %ld echo replies and "
                "time-exceeded in (probes withdrawn beyond the path's end and those still "
                "in flight at the last scrape make the difference)\n",
                echoes, answers);
    // cpuMs / 10 / seconds is a percentage: 3000 ms over 60 s gives 5.0. Over 48000 probes the
    // same time is 62.5 us each; with none sent, 0.0 is printed instead of a division by zero.
    std::printf("  CPU: %.1f %% of one core; %.1f us per probe counted; exit %d\n",
                cpuMs / 10.0 / seconds, last.sent > 0 ? cpuMs * 1000 / last.sent : 0.0,
                end.exitCode);
}

} // namespace

int main(int argc, char** argv) {
    // The argument means seconds here. It is rounded down to a multiple of ten, so that the last
    // row falls at the end of the period the CPU share is divided by: 65 becomes 60, and 5 becomes
    // 0 and then 10.
    return RunLabBench("exporter_bench", argc, argv, 60,
                       [](int seconds) { HundredTargets(std::max(10, seconds / 10 * 10)); });
}
