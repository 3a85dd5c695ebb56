// SPDX-License-Identifier: MIT
// The program's start-up: the modules' steps in order, seven trims before the window and
// none after, the application object, its title and the main window.
#include "Hopwarden.h"
#include "HopwardenApplication.h"
#include "MainFuncs.h"
#include "WindowDriver.h"
#include "_traceroute.h"

#include <QApplication>
#include <QTemporaryDir>
#include <QTimer>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using ::testing::Each;
using ::testing::ElementsAre;

TEST(ModuleStartupTest, ModulesStartInTheirOrderAndSevenTrimTheWorkingSet) {
    std::vector<std::string> steps;
    for (const TModuleStartup& module : ModuleStartupOrder())
        steps.push_back(std::string(module.module) + (module.step == nullptr          ? " -"
                                                      : module.step == TrimWorkingSet ? " trim"
                                                                                      : " other"));
    EXPECT_THAT(steps, ElementsAre("SpinEditPro -", "MainFuncs trim", "DnsTools trim",
                                   "IcmpApi trim", "TraceThrd trim", "FuncUnit trim",
                                   "AboutUnit trim", "_traceroute trim"));
}

// For each trim, whether a main window existed at that moment.
std::vector<bool> trimsWithWindow;

bool MainWindowExists() {
    if (QApplication::instance() == nullptr)
        return false;
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (qobject_cast<TTraceRoute*>(widget) != nullptr)
            return true;
    return false;
}

// The whole program, once: it starts, traces to this machine's loopback address (or fails
// to, where no ICMP socket is allowed: the run ends either way), and is closed.
TEST(StartupTest, SevenTrimsComeBeforeTheWindowAndNoneAfter) {
    // The window's settings go to a folder of the test's own, not beside the test program.
    QTemporaryDir settings;
    ASSERT_TRUE(settings.isValid());
    TTraceRoute::SetSettingsFileOverride(settings.filePath(QStringLiteral("hopwarden.ini")));
    trimsWithWindow.clear();
    SetTrimWorkingSetObserver([] { trimsWithWindow.push_back(MainWindowExists()); });

    std::size_t trimsWhenCreated = 0;
    QString applicationName;
    QString desktopFileName;
    QString caption;
    bool ownApplicationObject = false;
    bool shownAtStart = false;
    QString outcome;
    char name[] = "hopwarden";
    char* argv[] = {name, nullptr};
    const int status = RunHopwarden(1, argv, [&](TTraceRoute& window) {
        trimsWhenCreated = trimsWithWindow.size();
        applicationName = QApplication::applicationName();
        desktopFileName = QGuiApplication::desktopFileName();
        caption = window.windowTitle();
        ownApplicationObject = qobject_cast<THopwardenApplication*>(qApp) != nullptr;
        shownAtStart = window.isVisible();
        // Once the loop runs: a trace, and the close when it is over.
        QTimer::singleShot(0, &window, [&window] {
            TWindowDriver driver(window);
            driver.SetTarget(QStringLiteral("127.0.0.1"));
            driver.ClickTrace();
        });
        auto* watch = new QTimer(&window);
        QObject::connect(watch, &QTimer::timeout, &window, [&window, &outcome] {
            if (window.TraceRunning() || !TWindowDriver(window).TraceEnabled() ||
                window.PanelText(0) != QStringLiteral(" Ready") || window.PanelText(1).isEmpty())
                return;
            outcome = window.PanelText(1);
            window.close();
        });
        watch->start(10);
    });
    SetTrimWorkingSetObserver(nullptr);
    TTraceRoute::SetSettingsFileOverride(QString());

    EXPECT_EQ(status, 0);
    EXPECT_EQ(trimsWhenCreated, 7u);
    EXPECT_EQ(trimsWithWindow.size(), 7u) << "no trim after start-up";
    EXPECT_THAT(trimsWithWindow, Each(false));
    EXPECT_EQ(applicationName, QStringLiteral("Hopwarden"));
    // The name of the installed desktop entry and icon, so that docks match the window to them.
    EXPECT_EQ(desktopFileName, QStringLiteral(HOPWARDEN_APP_ID));
    EXPECT_EQ(caption, QStringLiteral(" Hopwarden"));
    EXPECT_TRUE(ownApplicationObject);
    EXPECT_FALSE(shownAtStart) << "shown by the entry, after construction";
    EXPECT_FALSE(outcome.isEmpty()) << "the trace ran to its end";
}

} // namespace
