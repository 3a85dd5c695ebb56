// SPDX-License-Identifier: MIT
#include "WindowTestTools.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QEvent>
#include <QLabel>
#include <QRect>
#include <QSize>
#include <QTest>
#include <QTimer>

// Supports window tests with readable failure output, waiting that keeps the event loop turning,
// settings kept apart per test, a gate that blocks worker threads and a log of painted label
// texts. A worker blocks in TStepGate::Pass while the test thread can watch for it through WaitFor
// and release it with Allow or Open. The gate's mutex guards the state the two threads share.
std::ostream& operator<<(std::ostream& out, const QString& text) {
    return out << '"' << text.toStdString() << '"';
}

void PrintTo(const QString& text, std::ostream* out) { *out << text; }

void PrintTo(const QStringList& texts, std::ostream* out) {
    *out << "{ ";
    for (const QString& text : texts)
        *out << text << ' ';
    *out << '}';
}

void PrintTo(const QRect& rect, std::ostream* out) {
    *out << '(' << rect.x() << ", " << rect.y() << ", " << rect.width() << " x " << rect.height()
         << ')';
}

void PrintTo(const QSize& size, std::ostream* out) {
    *out << size.width() << " x " << size.height();
}

bool WaitFor(const std::function<bool()>& done, int limitMs) {
    const QDeadlineTimer deadline(limitMs);
    // Wakes the loop now and then for conditions that no event announces (a worker waiting
    // at a gate); hand-overs wake it themselves.
    QTimer tick;
    // The tick also ends each blocking processEvents call, so the deadline is checked even when
    // nothing else happens.
    tick.start(2);
    while (!done()) {
        if (deadline.hasExpired())
            return done();
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
        // Without a running event loop, processEvents leaves deleteLater objects undeleted, so
        // their deletion is delivered here.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    return true;
}

void TWindowTest::SetUp() {
    ASSERT_TRUE(FSettingsDir.isValid());
    TTraceRoute::SetSettingsFileOverride(FSettingsDir.filePath(QStringLiteral("hopwarden.ini")));
}

void TWindowTest::TearDown() {
    TTraceRoute::SetSettingsFileOverride(QString());
    TTraceRoute::SetSettingsFolders(QString(), QString());
}

std::unique_ptr<TTraceRoute> TWindowTest::ShownWindow(TTraceServices& services) {
    auto window = std::make_unique<TTraceRoute>(services);
    window->show();
    window->activateWindow();
    EXPECT_TRUE(QTest::qWaitForWindowActive(window.get()));
    return window;
}

void TStepGate::Pass() {
    std::unique_lock lock(FMutex);
    // Set under the lock, so Waiting sees it only once the wait has released the mutex; a Pass
    // that finds a permit ready does not show up as waiting.
    FWaiting = true;
    ++FArrivals;
    FChanged.wait(lock, [this] { return FOpen || FPermits > 0; });
    // Permits add up: after two early Allow calls two passes go through and the third blocks. An
    // open gate uses none, so the count cannot fall below zero.
    if (!FOpen)
        --FPermits;
    FWaiting = false;
}

bool TStepGate::Waiting() const {
    std::lock_guard lock(FMutex);
    return FWaiting;
}

int TStepGate::Arrivals() const {
    std::lock_guard lock(FMutex);
    return FArrivals;
}

void TStepGate::Allow() {
    {
        std::lock_guard lock(FMutex);
        ++FPermits;
    }
    FChanged.notify_all();
}

void TStepGate::Open() {
    {
        std::lock_guard lock(FMutex);
        FOpen = true;
    }
    FChanged.notify_all();
}

TPaintedTexts::TPaintedTexts(QLabel* label) : FLabel(label) { label->installEventFilter(this); }

bool TPaintedTexts::eventFilter(QObject* watched, QEvent* event) {
    // Runs before the label handles the paint; returning false lets it go on to draw.
    if (watched == FLabel && event->type() == QEvent::Paint)
        FTexts.append(FLabel->text());
    return false;
}
