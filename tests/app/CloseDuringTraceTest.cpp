// SPDX-License-Identifier: MIT
// Closing the window while a trace runs: the program ends at once, with status 0, every
// time. The program runs as a child inside a lab whose target never answers, so that a probe
// is always in flight when the window closes.
#include "Hopwarden.h"
#include "LabNetwork.h"
#include "LabTestRunner.h"
#include "TraceLimits.h"
#include "WindowDriver.h"
#include "_traceroute.h"

#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

namespace {

using namespace std::chrono_literals;

constexpr const char* kChildFlag = "--close-during-trace";
constexpr int kRepetitions = 20;

// How soon after the close the process must be gone. The probe in flight waits up to the
// longest time-out, so a program that waited for it would take ten seconds; the limit lies
// well below that and well above what the exit takes on a busy two-core machine, where the
// leak check of an AddressSanitizer build alone takes a second or two.
constexpr auto kExitLimit = 5s;
static_assert(kExitLimit < std::chrono::milliseconds(kMaxTimeoutMs));

// The child: the program itself, told to trace to the lab's silent target and to close its
// window delayMs after the first row, while the next probe waits for an answer.
int CloseDuringTrace(int argc, char** argv, int delayMs) {
    // The settings saved on close go to a folder of the child's own.
    QTemporaryDir settings;
    TTraceRoute::SetSettingsFileOverride(settings.filePath(QStringLiteral("hopwarden.ini")));
    return RunHopwarden(argc, argv, [delayMs](TTraceRoute& window) {
        TWindowDriver(window).SetTimeout(kMaxTimeoutMs);
        QTimer::singleShot(0, &window, [&window] {
            TWindowDriver driver(window);
            driver.SetTarget(QStringLiteral("10.9.9.9"));
            driver.ClickTrace();
        });
        auto* watch = new QTimer(&window);
        QObject::connect(watch, &QTimer::timeout, &window, [&window, watch, delayMs] {
            if (TWindowDriver(window).RowCount() == 0)
                return;
            watch->stop();
            QTimer::singleShot(delayMs, &window, [&window] {
                std::printf("closing %s\n", window.TraceRunning() ? "running" : "idle");
                std::fflush(stdout);
                window.close();
            });
        });
        watch->start(1);
    });
}

std::string SelfPath() { return std::filesystem::read_symlink("/proc/self/exe").string(); }

TEST(CloseDuringTrace, TheProgramExitsAtOnceWithStatusZeroEveryTime) {
    TLabScenario scenario = LabChain(1);
    scenario.targetAnswers = false;
    TLabNetwork lab(scenario);
    for (int run = 0; run < kRepetitions; ++run) {
        SCOPED_TRACE("run " + std::to_string(run));
        // From right after the first row to well into the next probe's wait.
        const int delayMs = (run % 5) * 50;
        TLabProcess child =
            lab.Start(lab.SourceNamespace(), {SelfPath(), kChildFlag, std::to_string(delayMs)});
        const std::string line = child.ReadLine(30s);
        const auto closed = std::chrono::steady_clock::now();
        ASSERT_EQ(line, "closing running");
        const TLabCommandResult result = child.Wait(10s);
        const auto took = std::chrono::steady_clock::now() - closed;
        EXPECT_EQ(result.exitCode, 0) << result.errors;
        EXPECT_LT(took, kExitLimit)
            << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms";
        EXPECT_EQ(result.errors.find("ERROR: "), std::string::npos) << result.errors;
    }
}

} // namespace

int main(int argc, char** argv) {
    if (argc >= 3 && std::strcmp(argv[1], kChildFlag) == 0)
        return CloseDuringTrace(argc, argv, std::atoi(argv[2]));
    return RunLabTests(argc, argv);
}
