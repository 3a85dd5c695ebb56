// SPDX-License-Identifier: MIT
// The main window's placement under a real window manager, where the frame around the window
// is drawn by someone else and known only once the window is on the screen. The program runs
// on an X server of its own with openbox managing it; where either is missing it is skipped.
#include "HopwardenApplication.h"
#include "LabDesktop.h"
#include "ScratchFiles.h"
#include "SkipAllTests.h"
#include "WindowTestTools.h"

#include <QGuiApplication>
#include <QScreen>
#include <QTest>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// The window manager has framed the window and it sits where it will stay.
bool Framed(const TTraceRoute& window) { return window.frameGeometry().size() != window.size(); }

class WindowManagerTest : public TWindowTest {
protected:
    fs::path SettingsFile() const {
        return FSettingsDir.filePath(QStringLiteral("hopwarden.ini")).toStdString();
    }

    // A new window, shown and framed; its first placement is done once its frame is.
    std::unique_ptr<TTraceRoute> FramedWindow() {
        auto window = std::make_unique<TTraceRoute>();
        window->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        EXPECT_TRUE(WaitFor([&] { return Framed(*window); }));
        QTest::qWait(300); // the manager's last configure notices arrive
        return window;
    }

    // Closes the window as the user would and returns the "Position" lines written.
    std::string CloseAndReadPosition(std::unique_ptr<TTraceRoute> window) {
        window->close();
        EXPECT_FALSE(window->isVisible());
        window.reset();
        const std::string text = ReadWholeFile(SettingsFile());
        return text.substr(0, text.find("[Options]"));
    }
};

TEST_F(WindowManagerTest, TheFirstWindowCentresItsFrame) {
    auto window = FramedWindow();
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    const QRect frame = window->frameGeometry();
    ASSERT_NE(frame.size(), window->size()) << "the manager draws a frame";
    EXPECT_EQ(frame.topLeft(),
              QPoint((screen.width() - frame.width()) / 2, (screen.height() - frame.height()) / 2));
    EXPECT_EQ(window->size(), QSize(471, 336)) << "the design client area";
}

// Save, start again, save again: the same numbers, for the smallest window and a larger one.
TEST_F(WindowManagerTest, AWindowComesBackExactlyAsItWasSaved) {
    struct Case {
        const char* name;
        std::optional<QRect> placed; // else as first placed
    };
    const Case cases[] = {{"first placement, smallest size", std::nullopt},
                          {"moved and resized", QRect(37, 51, 530, 402)}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(SettingsFile());
        auto first = FramedWindow();
        if (c.placed) {
            first->move(c.placed->topLeft());
            first->resize(c.placed->size());
            ASSERT_TRUE(
                WaitFor([&] { return first->frameGeometry().topLeft() == c.placed->topLeft(); }));
            QTest::qWait(300);
        }
        const std::string saved = CloseAndReadPosition(std::move(first));
        const std::string again = CloseAndReadPosition(FramedWindow());
        EXPECT_EQ(again, saved);
    }
}

// A place stored for screens that are gone (a monitor unplugged, a scale changed) comes up
// with the whole frame on this screen and the stored size; one this screen shows stays put.
TEST_F(WindowManagerTest, AWindowStoredOffTheScreenComesUpOnIt) {
    const struct {
        const char* name;
        const char* position;
        QRect frame;
    } cases[] = {
        {"on the screen", "Left=200\nTop=150\nHeight=400\nwidth=600\n", QRect(200, 150, 600, 400)},
        {"beside it", "Left=3000\nTop=150\nHeight=400\nwidth=600\n", QRect(680, 150, 600, 400)},
        {"above it", "Left=200\nTop=-300\nHeight=400\nwidth=600\n", QRect(200, 0, 600, 400)},
        {"below it", "Left=200\nTop=5000\nHeight=400\nwidth=600\n", QRect(200, 624, 600, 400)},
        {"larger than it", "Left=4000\nTop=3000\nHeight=1500\nwidth=2000\n",
         QRect(0, 0, 1280, 1024)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WriteWholeFile(SettingsFile(), std::string("[Position]\n") + c.position);
        auto window = FramedWindow();
        EXPECT_TRUE(WaitFor([&] { return window->frameGeometry() == c.frame; }, 3000));
        EXPECT_EQ(window->frameGeometry(), c.frame);
    }
}

} // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    return RunWithFixtureOrSkip<TLabDisplay>(kNoLabDisplay, [&] {
        ::setenv("QT_QPA_PLATFORM", "xcb", 1);
        THopwardenApplication application(argc, argv);
        return RUN_ALL_TESTS();
    });
}
