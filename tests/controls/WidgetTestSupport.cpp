// SPDX-License-Identifier: MIT
#include "WidgetTestSupport.h"

#include <QStyleFactory>
#include <QTest>

#include <exception>

namespace {

// Gives widget tests an application that collects exceptions from event handlers, a beep counter,
// and a Fusion style with a chosen scroll bar width. The collected texts live in one
// function-local static that notify appends to and TakeFailures empties, so a test has to take
// them before the next one starts.
std::string& CaughtFailures() {
    static std::string failures;
    return failures;
}

} // namespace

TTestApplication::TTestApplication(int& argc, char** argv) : QApplication(argc, argv) {}

bool TTestApplication::notify(QObject* receiver, QEvent* event) {
    try {
        // Qt does not support exceptions passing through its event loop, so they have to be caught
        // at this point.
        return QApplication::notify(receiver, event);
    } catch (const std::exception& failure) {
        std::string& failures = CaughtFailures();
        failures += (failures.empty() ? "" : "; ") + std::string(failure.what());
    }
    return false;
}

std::string TTestApplication::TakeFailures() {
    return std::exchange(CaughtFailures(), std::string());
}

TBeepCounter::TBeepCounter() {
    // The handler captures this and the destructor puts the previous one back, so nested counters
    // must end in reverse order.
    FPrevious = SetBeepHandler([this] { ++FCount; });
}

TBeepCounter::~TBeepCounter() { SetBeepHandler(FPrevious); }

TScrollExtentStyle::TScrollExtentStyle(int extent)
    : QProxyStyle(QStyleFactory::create(QStringLiteral("Fusion"))), FExtent(extent) {}

int TScrollExtentStyle::pixelMetric(PixelMetric metric, const QStyleOption* option,
                                    const QWidget* widget) const {
    if (metric == PM_ScrollBarExtent)
        return FExtent;
    return QProxyStyle::pixelMetric(metric, option, widget);
}

bool ShowActive(QWidget& window) {
    window.show();
    window.activateWindow();
    return QTest::qWaitForWindowActive(&window);
}

QFont SmallFieldFont() {
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPixelSize(10);
    return font;
}
