// window_memory_bench: resident memory, heap in use, open descriptors and threads of one
// window across many traces through the network lab. Measures and prints; asserts nothing.
// See README.md.
//
// The parent builds the lab and runs this same program inside the lab's source namespace
// with "--in-lab", where the window is opened and driven from the program itself: press
// "&Trace Route", wait for " Ready", again and again.

#include "HopwardenApplication.h"
#include "LabNetwork.h"
#include "LabPrerequisites.h"
#include "TraceServices.h"
#include "_traceroute.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>

#include "SpinEditPro.h"

#include <malloc.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

constexpr const char* kInLabFlag = "--in-lab";
constexpr int kDefaultTraces = 1000;
constexpr int kSampleEvery = 50;

struct TProcessFigures {
    long residentKb = 0;
    long heapInUseKb = 0;
    int descriptors = 0;
    int threads = 0;
};

long StatusField(const char* name) {
    std::ifstream status("/proc/self/status");
    std::string line;
    const std::size_t length = std::strlen(name);
    while (std::getline(status, line))
        if (line.compare(0, length, name) == 0)
            return std::atol(line.c_str() + length);
    return -1;
}

TProcessFigures Measure() {
    TProcessFigures figures;
    figures.residentKb = StatusField("VmRSS:");
    figures.threads = static_cast<int>(StatusField("Threads:"));
    figures.heapInUseKb = static_cast<long>(::mallinfo2().uordblks / 1024);
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd"))
        ++figures.descriptors;
    return figures;
}

// Waits, running the event loop, until the window is idle again; false after a minute.
bool WaitUntilIdle(const TTraceRoute& window) {
    QElapsedTimer waited;
    waited.start();
    while (window.TraceRunning()) {
        if (waited.elapsed() > 60'000)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 20);
    }
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return true;
}

int DriveWindow(int argc, char** argv, int traces, const QString& target, bool resolve) {
    THopwardenApplication application(argc, argv);
    QTemporaryDir settings;
    TTraceRoute::SetSettingsFileOverride(settings.filePath(QStringLiteral("hopwarden.ini")));
    TTraceRoute window(SystemTraceServices());
    window.show();
    window._addr->setText(target);
    window._resolve->setChecked(resolve);
    window._Timeout->SetAsInteger(1000);

    std::printf("%8s %10s %12s %6s %8s\n", "traces", "rss KB", "heap KB", "fds", "threads");
    TProcessFigures baseline;
    TProcessFigures last;
    for (int done = 0; done <= traces; ++done) {
        if (done % kSampleEvery == 0) {
            last = Measure();
            if (done == kSampleEvery)
                baseline = last;
            std::printf("%8d %10ld %12ld %6d %8d\n", done, last.residentKb, last.heapInUseKb,
                        last.descriptors, last.threads);
            std::fflush(stdout);
        }
        if (done == traces)
            break;
        window._bTracert->click();
        if (!WaitUntilIdle(window)) {
            std::printf("trace %d did not end within a minute\n", done + 1);
            return 1;
        }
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

} // namespace

int main(int argc, char** argv) {
    int traces = kDefaultTraces;
    bool inLab = false;
    QString target = QStringLiteral("target.lab");
    bool resolve = true;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], kInLabFlag) == 0)
            inLab = true;
        else if (std::strcmp(argv[i], "--no-lookups") == 0)
            resolve = false;
        else if (std::strcmp(argv[i], "--target") == 0 && i + 1 < argc)
            target = QString::fromLocal8Bit(argv[++i]);
        else if (std::atoi(argv[i]) > 0)
            traces = std::atoi(argv[i]);
    }
    // "--in-lab [--target ADDRESS] [--no-lookups]": the window side, where the caller has put it
    // (inside a lab's source, or any network namespace of the caller's own).
    if (inLab)
        return DriveWindow(argc, argv, traces, target, resolve);

    const std::string missing = LabPrerequisitesMissing();
    if (!missing.empty()) {
        std::printf("SKIPPED: %s\n", missing.c_str());
        return kLabSkipExitCode;
    }
    // Two routers and the target, named in the source's hosts file: three rows and three
    // reverse lookups per trace.
    TLabScenario scenario = LabChain(2);
    scenario.hostsFile = {
        {"r1.lab", "10.0.1.1"}, {"r2.lab", "10.0.2.1"}, {"target.lab", "10.9.9.9"}};
    TLabNetwork lab(scenario);
    std::printf("window_memory_bench: %d traces of 3 hops with lookups, one window\n", traces);
    std::fflush(stdout);
    const TLabCommandResult child =
        lab.Run(lab.SourceNamespace(), {SelfPath(), kInLabFlag, std::to_string(traces)});
    std::fputs(child.output.c_str(), stdout);
    std::fputs(child.errors.c_str(), stderr);
    return child.exitCode;
}
