// SPDX-License-Identifier: MIT
// window_memory_bench: resident memory, heap in use, open descriptors and threads of one
// window across many traces through the network lab. Measures and prints; asserts nothing.
// See README.md.
//
// The parent builds the lab and runs this same program inside the lab's source namespace
// with "--in-lab", where the window is opened and driven from the program itself: press
// "&Trace Route", wait for " Ready", again and again.

#include "HopwardenApplication.h"
#include "LabDesktop.h"
#include "LabNetwork.h"
#include "LabPrerequisites.h"
#include "ProcessFigures.h"
#include "TraceServices.h"
#include "WindowDriver.h"
#include "_traceroute.h"

#include <QAccessible>
#include <QClipboard>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QTemporaryDir>
#include <QTreeWidget>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr const char* kInLabFlag = "--in-lab";
constexpr int kDefaultTraces = 1000;
constexpr int kSampleEvery = 50;

// Runs the event loop until done() holds; false after a minute.
template <typename TDone> bool RunUntil(const TDone& done) {
    QElapsedTimer waited;
    waited.start();
    while (!done()) {
        if (waited.elapsed() > 60'000)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 20);
    }
    return true;
}

// Runs the event loop for a while, as the window does while a user looks on.
void RunFor(int milliseconds) {
    QElapsedTimer waited;
    waited.start();
    while (waited.elapsed() < milliseconds)
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents,
                                        milliseconds - static_cast<int>(waited.elapsed()));
}

// One thing a user does with the window, from a press of "&Trace Route" to " Ready".
struct TUserStep {
    const char* what;
    std::string target;
    bool resolve;
    // How the step ends: the trace runs to its end, or "&Cancel" is pressed 100 ms after
    // cancelWhen holds (a row count, or a progress text in panel 0).
    enum { RunsToTheEnd, CanceledInProbeWait, CanceledInLookup } end = RunsToTheEnd;
    bool copyRow = false; // then the first row is selected and both cells copied
};

// Through the lab of MixedLab(): r1 and r2 answer and are named in the hosts file, r3 is
// silent, r4 answers "host unreachable" for the target and only the dead name server could
// name it; four hops at most, 300 ms per probe.
const TUserStep kMixedSteps[] = {
    {"named rows, copied", "r2.lab", true, TUserStep::RunsToTheEnd, true},
    {"lookups off", "r2.lab", false},
    {"canceled in a probe's wait", "target.lab", true, TUserStep::CanceledInProbeWait},
    {"canceled in a lookup", "target.lab", true, TUserStep::CanceledInLookup},
    {"unknown name", "nosuch.lab", true},
    {"unreachable, unnamed", "target.lab", true},
};

bool CopyFirstRow(TTraceRoute& window) {
    TWindowDriver driver(window);
    const QTreeWidgetItem* first = driver.HopList()->topLevelItem(0);
    if (first == nullptr)
        return false;
    driver.SelectRow(0);
    window.PopupMenuPopup();
    driver.Trigger("CopyIPaddress");
    driver.Trigger("CopyHostName");
    return QGuiApplication::clipboard()->text() == first->text(2);
}

// Performs step; false, with a line that says why, when the window did not behave.
bool Perform(TTraceRoute& window, const TUserStep& step) {
    TWindowDriver driver(window);
    driver.SetTarget(step.target);
    driver.SetResolve(step.resolve);
    driver.ClickTrace();
    const bool ended = [&] {
        switch (step.end) {
        case TUserStep::CanceledInProbeWait:
            if (!RunUntil([&] { return driver.RowCount() >= 2; }))
                return false;
            break;
        case TUserStep::CanceledInLookup:
            if (!RunUntil([&] { return window.PanelText(0).contains(QStringLiteral("10.0.4.1")); }))
                return false;
            break;
        case TUserStep::RunsToTheEnd:
            return RunUntil([&] { return !window.TraceRunning(); });
        }
        RunFor(100);
        driver.ClickCancel();
        return RunUntil([&] { return !window.TraceRunning(); });
    }();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    if (!ended) {
        std::printf("%s: the window did not get there within a minute\n", step.what);
        return false;
    }
    if (window.PanelText(0) != QStringLiteral(" Ready")) {
        std::printf("%s: panel 0 reads \"%s\"\n", step.what, qPrintable(window.PanelText(0)));
        return false;
    }
    if (step.copyRow && !CopyFirstRow(window)) {
        std::printf("%s: the first row's host name did not reach the clipboard\n", step.what);
        return false;
    }
    return true;
}

// mixed: the steps of kMixedSteps in turn; else plain, again and again.
int DriveWindow(int argc, char** argv, int traces, bool mixed, const TUserStep& plain) {
    THopwardenApplication application(argc, argv);
    QTemporaryDir settings;
    TTraceRoute::SetSettingsFileOverride(settings.filePath(QStringLiteral("hopwarden.ini")));
    TTraceRoute window(SystemTraceServices());
    window.show();
    // The desktop's accessibility bridge turns itself on once the accessibility bus says so.
    RunFor(1000);
    std::printf("accessibility %s in the window\n", QAccessible::isActive() ? "on" : "off");
    TWindowDriver driver(window);
    driver.SetTimeout(mixed ? 300 : 1000);
    driver.SetMaxHops(mixed ? 4 : 30);

    std::printf("%8s %10s %12s %6s %8s\n", "traces", "rss KB", "heap KB", "fds", "threads");
    TProcessFigures baseline;
    TProcessFigures last;
    for (int done = 0; done <= traces; ++done) {
        if (done % kSampleEvery == 0) {
            last = MeasureProcess();
            if (done == kSampleEvery)
                baseline = last;
            std::printf("%8d %10ld %12ld %6d %8d\n", done, last.residentKb, last.heapInUseKb,
                        last.descriptors, last.threads);
            std::fflush(stdout);
        }
        if (done == traces)
            break;
        const TUserStep& step = mixed ? kMixedSteps[done % std::size(kMixedSteps)] : plain;
        if (!Perform(window, step))
            return 1;
    }
    const int measured = traces - kSampleEvery;
    if (measured > 0)
        std::printf("growth after the first %d traces, over %d traces: rss %+ld KB (%+.2f KB per "
                    "trace), heap %+ld KB (%+.3f KB per trace), fds %+d, threads %+d\n",
                    kSampleEvery, measured, last.residentKb - baseline.residentKb,
                    double(last.residentKb - baseline.residentKb) / measured,
                    last.heapInUseKb - baseline.heapInUseKb,
                    double(last.heapInUseKb - baseline.heapInUseKb) / measured,
                    last.descriptors - baseline.descriptors, last.threads - baseline.threads);
    return 0;
}

std::string SelfPath() { return std::filesystem::read_symlink("/proc/self/exe").string(); }

// The lab the mixed steps run through (see kMixedSteps).
TLabScenario MixedLab() {
    TLabScenario scenario = LabChain(4);
    scenario.routers[2].mode = TLabRouterMode::Silent;
    scenario.routers[3].mode = TLabRouterMode::Unreachable;
    // 0.0.0.0 is what a silent hop's lookup asks for: named, so that only r4's lookup (and
    // the unknown name) wait for the dead name server.
    scenario.hostsFile = {{"r1.lab", "10.0.1.1"},
                          {"r2.lab", "10.0.2.1"},
                          {"target.lab", "10.9.9.9"},
                          {"unspecified.lab", "0.0.0.0"}};
    scenario.dns = true;
    scenario.nameServerDropsQueries = true; // the lab's resolver gives up after 1 s
    return scenario;
}

// Two routers and the target, named in the source's hosts file: three rows and three
// reverse lookups per trace.
TLabScenario PlainLab() {
    TLabScenario scenario = LabChain(2);
    scenario.hostsFile = {
        {"r1.lab", "10.0.1.1"}, {"r2.lab", "10.0.2.1"}, {"target.lab", "10.9.9.9"}};
    return scenario;
}

} // namespace

int main(int argc, char** argv) {
    int traces = kDefaultTraces;
    bool inLab = false;
    bool mixed = true;
    bool accessibility = false;
    TUserStep plain{"trace", "target.lab", true};
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], kInLabFlag) == 0)
            inLab = true;
        else if (std::strcmp(argv[i], "--plain") == 0)
            mixed = false;
        else if (std::strcmp(argv[i], "--accessibility") == 0)
            accessibility = true;
        else if (std::strcmp(argv[i], "--no-lookups") == 0)
            plain.resolve = false;
        else if (std::strcmp(argv[i], "--target") == 0 && i + 1 < argc)
            plain.target = argv[++i];
        else if (std::atoi(argv[i]) > 0)
            traces = std::atoi(argv[i]);
    }
    // "--in-lab [--plain [--target ADDRESS] [--no-lookups]]": the window side, where the
    // caller has put it (inside a lab's source, or any network namespace of the caller's own).
    if (inLab)
        return DriveWindow(argc, argv, traces, mixed, plain);

    const std::string missing = LabPrerequisitesMissing();
    if (!missing.empty()) {
        std::printf("SKIPPED: %s\n", missing.c_str());
        return kLabSkipExitCode;
    }
    // --accessibility: with a session bus and the accessibility bus on, as a screen reader
    // has them.
    std::unique_ptr<TLabAccessibilityBus> buses;
    if (accessibility)
        buses = std::make_unique<TLabAccessibilityBus>();
    TLabNetwork lab(mixed ? MixedLab() : PlainLab());
    if (mixed) {
        std::printf("window_memory_bench: %d traces, one window, these steps in turn:", traces);
        for (const TUserStep& step : kMixedSteps)
            std::printf(" %s;", step.what);
        std::printf("\n");
    } else {
        std::printf("window_memory_bench: %d traces of 3 hops with lookups, one window\n", traces);
    }
    std::fflush(stdout);
    std::vector<std::string> child{SelfPath(), kInLabFlag, std::to_string(traces)};
    if (!mixed)
        child.push_back("--plain");
    // Steps that wait (time-outs, the dead name server) take seconds: allow hours.
    const TLabCommandResult result =
        lab.Start(lab.SourceNamespace(), child).Wait(std::chrono::hours(4));
    std::fputs(result.output.c_str(), stdout);
    std::fputs(result.errors.c_str(), stderr);
    return result.exitCode;
}
