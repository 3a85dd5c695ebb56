// SPDX-License-Identifier: MIT
#pragma once

// Shared pieces of the widget tests: the application they run in, a beep counter, a style
// with a chosen scroll bar width, and a window that really holds the keyboard focus.

#include "SystemBeep.h"

#include <QApplication>
#include <QProxyStyle>
#include <QString>
#include <QWidget>

#include <string>

// Records a failure escaping an event handler instead of ending the process, as the
// program's application object shows it in an error box.
class TTestApplication : public QApplication {
public:
    TTestApplication(int& argc, char** argv);
    bool notify(QObject* receiver, QEvent* event) override;

    // Failures caught since the last call, joined by "; ".
    static std::string TakeFailures();
};

// Counts the system beeps while it lives.
class TBeepCounter {
public:
    TBeepCounter();
    ~TBeepCounter();
    TBeepCounter(const TBeepCounter&) = delete;
    TBeepCounter& operator=(const TBeepCounter&) = delete;

    int Count() const { return FCount; }

private:
    int FCount = 0;
    TBeepHandler FPrevious;
};

// The application's style with another scroll bar width.
class TScrollExtentStyle : public QProxyStyle {
public:
    explicit TScrollExtentStyle(int extent);
    int pixelMetric(PixelMetric metric, const QStyleOption* option = nullptr,
                    const QWidget* widget = nullptr) const override;

private:
    int FExtent;
};

// Shows a top-level window and waits until it is active; false if it never gets there.
bool ShowActive(QWidget& window);

// A font whose line height keeps a field's minimum height at or below 21 pixels.
QFont SmallFieldFont();
