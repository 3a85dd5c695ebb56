// SPDX-License-Identifier: MIT
// window_screenshots: the README's pictures of the window, taken from the program itself in
// the network lab: a finished trace with host names, and the hop list's popup menu. Not a
// test; scripts/screenshots runs it as root. Writes screenshot-trace.png,
// screenshot-popup.png and screenshot-watch.png (a watch window on the same target) into the
// folder it is given.
//
// The parent starts an X server with a window manager and a lab of six named routers, then
// runs this same program inside the lab's source namespace with "--in-lab FOLDER". There the
// program starts as it always does (RunHopwarden), is driven through the test driver as a user
// drives it, and the pictures are read back from the X server's screen, window frame and menu
// included.
#include "Hopwarden.h"
#include "LabDesktop.h"
#include "LabNetwork.h"
#include "LabPrerequisites.h"
#include "WatchDriver.h"
#include "WatchRoute.h"
#include "WindowDriver.h"
#include "WindowTestTools.h"
#include "_traceroute.h"

#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QMenu>
#include <QPixmap>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <string>

namespace {

using namespace std::chrono_literals;

constexpr const char* kInLabFlag = "--in-lab";
constexpr const char* kTarget = "www.hopwarden.lab";
constexpr int kRowWithMenu = 2;
// How long the pictured watch runs before its picture.
constexpr int kWatchSeconds = 40;

// Six routers of a plausible path out of a home network, the target behind them, all named in
// the source's hosts file; links of a few milliseconds each, so that the times grow hop by hop.
TLabScenario PicturedLab() {
    TLabScenario scenario = LabChain(6);
    const std::chrono::microseconds delays[] = {300us, 2ms, 1ms, 4ms, 1ms, 3ms};
    for (std::size_t i = 0; i < std::size(delays); ++i)
        scenario.routers[i].linkDelay = delays[i];
    scenario.targetLinkDelay = 1ms;
    scenario.hostsFile = {{"gateway.home.lab", "10.0.1.1"},
                          {"bras1.isp.lab", "10.0.2.1"},
                          {"core2.isp.lab", "10.0.3.1"},
                          {"ix1.transit.lab", "10.0.4.1"},
                          {"edge3.hoster.lab", "10.0.5.1"},
                          {"rack12.hoster.lab", "10.0.6.1"},
                          {kTarget, "10.9.9.9"}};
    return scenario;
}

// Lets the window and the window manager finish drawing.
void Settle() { QTest::qWait(500); }

// What the screen shows in area, written to folder/name as PNG; false, saying why, if not.
bool SaveScreenArea(const QRect& area, const QString& folder, const char* name) {
    const QImage picture = QGuiApplication::primaryScreen()
                               ->grabWindow(0, area.x(), area.y(), area.width(), area.height())
                               .toImage()
                               .convertToFormat(QImage::Format_RGB888);
    const QString path = QDir(folder).filePath(QString::fromLatin1(name));
    // Quality 0: the PNG writer's strongest compression (PNG stays lossless).
    if (picture.isNull() || !picture.save(path, "PNG", 0)) {
        std::fprintf(stderr, "window_screenshots: could not write %s\n", qPrintable(path));
        return false;
    }
    std::printf("%s: %d x %d\n", qPrintable(path), picture.width(), picture.height());
    return true;
}

// Whether the last trace came out as the pictures need it; says what went wrong if not.
bool TraceLooksRight(const TWindowDriver& driver) {
    const QString outcome = driver.Panel(1);
    if (driver.RowCount() == 7 && outcome == QStringLiteral(" Target Reached (7 Hops)"))
        return true;
    std::fprintf(stderr, "window_screenshots: the trace ended with %d rows and \"%s\"\n",
                 driver.RowCount(), qPrintable(outcome));
    return false;
}

// A watch window on the target, its timeline with the target's and one router's chart.
bool PictureWatch(TWindowDriver& driver, const QString& folder) {
    driver.Trigger("WatchRoute");
    if (driver.WatchWindows().size() != 1) {
        std::fprintf(stderr, "window_screenshots: no watch window opened\n");
        return false;
    }
    TWatchRoute* window = driver.WatchWindows().front();
    TWatchDriver watch(*window);
    window->setGeometry(40, 60, 900, 620);
    watch.SetInterval(0.2);
    watch.ChooseRange(QStringLiteral("1 min"));
    if (!WaitFor([&] { return watch.RowCount() == 7; }) ||
        !WaitFor([&] { return window->isActiveWindow(); }))
        return false;
    watch.DoubleClickRow(3);
    watch.SelectRow(3);
    QTest::qWait(kWatchSeconds * 1000);
    Settle();
    const bool taken = SaveScreenArea(window->frameGeometry(), folder, "screenshot-watch.png");
    window->close();
    return taken;
}

// The window side: the program as it starts, traced with and pictured. Returns the exit status.
int TakePictures(const char* programName, const QString& folder) {
    QTemporaryDir settings;
    TTraceRoute::SetSettingsFileOverride(settings.filePath(QStringLiteral("hopwarden.ini")));
    bool taken = false;
    char* argv[] = {const_cast<char*>(programName), nullptr};
    const int status = RunHopwarden(1, argv, [&](TTraceRoute& window) {
        QTimer::singleShot(0, &window, [&] {
            TWindowDriver driver(window);
            // The window manager's frame is known once the frame is larger than the window.
            const bool framed = WaitFor([&] {
                return window.isActiveWindow() && window.frameGeometry() != window.geometry();
            });
            driver.SetTarget(QString::fromLatin1(kTarget));
            driver.SetResolve(true);
            driver.ClickTrace();
            if (!framed || !WaitFor([&] { return !window.TraceRunning(); }) ||
                !TraceLooksRight(driver)) {
                window.close();
                return;
            }
            Settle();
            const QRect frame = window.frameGeometry();
            taken = SaveScreenArea(frame, folder, "screenshot-trace.png");

            // The menu over a router's row, as a right click on it opens it, its first command
            // under the mouse.
            QTreeWidget* list = driver.HopList();
            driver.SelectRow(kRowWithMenu);
            driver.RightClickHopList(
                list->visualItemRect(list->topLevelItem(kRowWithMenu)).center());
            QMenu* menu = driver.HopListMenu();
            taken = taken && WaitFor([menu] { return menu->isVisible(); });
            menu->setActiveAction(menu->actions().value(0));
            Settle();
            taken = taken &&
                    SaveScreenArea(frame.united(menu->geometry()), folder, "screenshot-popup.png");
            menu->close();
            taken = taken && PictureWatch(driver, folder);
            window.close();
        });
    });
    return status == 0 && taken ? 0 : 1;
}

std::string SelfPath() { return std::filesystem::read_symlink("/proc/self/exe").string(); }

} // namespace

// window_screenshots [FOLDER]: the pictures into FOLDER (the current one by default).
int main(int argc, char** argv) {
    if (argc == 3 && std::strcmp(argv[1], kInLabFlag) == 0)
        return TakePictures(argv[0], QString::fromLocal8Bit(argv[2]));
    const std::string missing = LabPrerequisitesMissing();
    if (!missing.empty()) {
        std::printf("window_screenshots: not run: %s\n", missing.c_str());
        return kLabSkipExitCode;
    }
    const std::string folder = std::filesystem::absolute(argc > 1 ? argv[1] : ".").string();
    try {
        TLabDisplay display;
        ::setenv("QT_QPA_PLATFORM", "xcb", 1);
        TLabNetwork lab(PicturedLab());
        const TLabCommandResult result =
            lab.Run(lab.SourceNamespace(), {SelfPath(), kInLabFlag, folder});
        std::fputs(result.output.c_str(), stdout);
        std::fputs(result.errors.c_str(), stderr);
        return result.exitCode;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "window_screenshots: %s\n", error.what());
        return 1;
    }
}
