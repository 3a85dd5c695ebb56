// SPDX-License-Identifier: MIT
// watch_soak_bench: resident memory, heap in use, open descriptors and threads of a watch
// window left watching a lab path for a long time at a fast interval, and the size of the
// timelines' store. Measures and prints; asserts nothing. See README.md.
//
//   watch_soak_bench [MINUTES [--interval SECONDS] [--accessibility]]
//
// An hour by default at 0.1 s between rounds: ten hours' worth of probes at 1 s. The parent
// builds the lab and runs this same program inside the lab's source namespace with
// "--in-lab", where the main window opens the watch window as its user does. Needs root and
// an X server (xvfb-run -a).

#include "HopwardenApplication.h"
#include "LabBenchMain.h"
#include "LabDesktop.h"
#include "LabNetwork.h"
#include "LabPrerequisites.h"
#include "ProcessFigures.h"
#include "TimelineStore.h"
#include "TraceServices.h"
#include "WatchDriver.h"
#include "WatchRoute.h"
#include "WindowDriver.h"
#include "_traceroute.h"

#include <QAccessible>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;

constexpr const char* kInLabFlag = "--in-lab";
constexpr int kDefaultMinutes = 60;
constexpr double kDefaultIntervalSeconds = 0.1;

// Five routers 1 ms apart, the third silent: every round has a loss that times out.
TLabScenario SoakLab() {
    TLabScenario scenario = LabChain(5, 1ms);
    scenario.routers[2].mode = TLabRouterMode::Silent;
    return scenario;
}

void Print(const char* when, const TProcessFigures& figures, std::size_t storeBytes) {
    std::printf("%10s %10ld %12ld %6d %8d %12zu\n", when, figures.residentKb, figures.heapInUseKb,
                figures.descriptors, figures.threads, storeBytes / 1024);
    std::fflush(stdout);
}

int Watch(int argc, char** argv, int minutes, double intervalSeconds) {
    THopwardenApplication application(argc, argv);
    QTemporaryDir settings;
    TTraceRoute::SetSettingsFileOverride(settings.filePath(QStringLiteral("hopwarden.ini")));
    TTraceRoute window(SystemTraceServices());
    window.show();
    TWindowDriver driver(window);
    driver.SetTimeout(500);
    driver.SetTarget(QStringLiteral("10.9.9.9"));
    driver.Trigger("WatchRoute");
    if (driver.WatchWindows().size() != 1) {
        std::printf("no watch window opened\n");
        return 1;
    }
    TWatchDriver watch(*driver.WatchWindows().front());
    watch.SetInterval(intervalSeconds);
    watch.ChooseRange(QStringLiteral("Whole watch"));
    std::printf("accessibility %s in the window\n", QAccessible::isActive() ? "on" : "off");
    std::printf("%10s %10s %12s %6s %8s %12s\n", "minute", "rss KB", "heap KB", "fds", "threads",
                "store KB");
    QElapsedTimer watched;
    watched.start();
    TProcessFigures first;
    TProcessFigures last;
    for (int minute = 0; minute <= minutes; ++minute) {
        while (watched.elapsed() < minute * 60'000LL)
            QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents,
                                            100);
        last = MeasureProcess();
        if (minute == 1)
            first = last;
        Print(std::to_string(minute).c_str(), last, watch.Store().MemoryBytes());
    }
    std::printf("rows: %s\n", qPrintable(watch.Rows().join(QStringLiteral("; "))));
    if (minutes > 1)
        std::printf("growth after the first minute, over %d minutes: rss %+ld KB, heap %+ld KB, "
                    "fds %+d, threads %+d\n",
                    minutes - 1, last.residentKb - first.residentKb,
                    last.heapInUseKb - first.heapInUseKb, last.descriptors - first.descriptors,
                    last.threads - first.threads);
    window.close();
    return 0;
}

std::string SelfPath() { return std::filesystem::read_symlink("/proc/self/exe").string(); }

} // namespace

int main(int argc, char** argv) {
    int minutes = kDefaultMinutes;
    double interval = kDefaultIntervalSeconds;
    bool inLab = false;
    bool accessibility = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], kInLabFlag) == 0)
            inLab = true;
        else if (std::strcmp(argv[i], "--accessibility") == 0)
            accessibility = true;
        else if (std::strcmp(argv[i], "--interval") == 0 && i + 1 < argc)
            interval = std::atof(argv[++i]);
        else if (std::atoi(argv[i]) > 0)
            minutes = std::atoi(argv[i]);
    }
    if (inLab)
        return Watch(argc, argv, minutes, interval);

    int status = 0;
    const int ran = RunLabBench("watch_soak_bench", argc, argv, kDefaultMinutes, [&](int) {
        // --accessibility: with a session bus and the accessibility bus on, as a screen
        // reader has them.
        std::unique_ptr<TLabAccessibilityBus> buses;
        if (accessibility)
            buses = std::make_unique<TLabAccessibilityBus>();
        TLabNetwork lab(SoakLab());
        std::printf("watch_soak_bench: %d minutes of watching 6 hops (the third silent) every "
                    "%.1f s\n",
                    minutes, interval);
        std::fflush(stdout);
        const std::vector<std::string> child{SelfPath(), kInLabFlag, std::to_string(minutes),
                                             "--interval", std::to_string(interval)};
        const TLabCommandResult result =
            lab.Start(lab.SourceNamespace(), child).Wait(std::chrono::minutes(minutes + 10));
        std::fputs(result.output.c_str(), stdout);
        std::fputs(result.errors.c_str(), stderr);
        status = result.exitCode;
    });
    return ran != 0 ? ran : status;
}
