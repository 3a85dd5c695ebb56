// SPDX-License-Identifier: MIT
#pragma once

#include "_traceroute.h"

#include <QObject>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <ostream>

class QLabel;
class QRect;
class QSize;
class TTraceServices;

// Readable values in the tests' failure messages.
std::ostream& operator<<(std::ostream& out, const QString& text);
void PrintTo(const QString& text, std::ostream* out);
void PrintTo(const QStringList& texts, std::ostream* out);
void PrintTo(const QRect& rect, std::ostream* out);
void PrintTo(const QSize& size, std::ostream* out);

// Processes events (and with them the workers' hand-overs) until done() holds or limitMs
// passes; returns done(). The limit only catches a hang.
bool WaitFor(const std::function<bool()>& done, int limitMs = 20000);

// A window test: every window it makes reads and writes its settings in a directory of its
// own, which starts empty.
class TWindowTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // A new main window over the given services, shown and active.
    std::unique_ptr<TTraceRoute> ShownWindow(TTraceServices& services);

    QTemporaryDir FSettingsDir;
};

// Holds the worker at a step (a probe, a lookup) until the test lets it on: the worker calls
// Pass from the scripted service and waits there for a permit. Opens fully when destroyed,
// so that no worker stays stuck behind a failed test.
class TStepGate {
public:
    ~TStepGate() { Open(); }

    void Pass();          // worker thread
    bool Waiting() const; // a worker waits in Pass
    int Arrivals() const; // how many times Pass was entered
    void Allow();         // lets one waiting (or the next) Pass through
    void Open();          // lets every Pass through from now on

private:
    mutable std::mutex FMutex;
    std::condition_variable FChanged;
    bool FWaiting = false;
    int FArrivals = 0;
    int FPermits = 0;
    bool FOpen = false;
};

// Records the text of a label each time it is painted, so that a test sees what reached the
// screen rather than only the last text.
class TPaintedTexts : public QObject {
public:
    explicit TPaintedTexts(QLabel* label);
    QStringList Texts() const { return FTexts; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QLabel* FLabel;
    QStringList FTexts;
};
