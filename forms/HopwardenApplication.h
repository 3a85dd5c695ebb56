// SPDX-License-Identifier: MIT
#pragma once

#include <QApplication>

// The application object. Two duties beyond QApplication's:
// - a failure (std::exception) escaping the handler of a user action is shown in the error
//   box and abandons that action only; the program goes on. The window's handlers catch
//   their own failures (RunUserAction); this is the net under everything else;
// - worker threads hand their notifications over to this (the main) thread: their wake-up
//   becomes a queued call that runs CheckSynchronize in the event loop. The hook is removed
//   again before the application object goes away.
class THopwardenApplication : public QApplication {
    Q_OBJECT

public:
    THopwardenApplication(int& argc, char** argv);
    ~THopwardenApplication() override;

    bool notify(QObject* receiver, QEvent* event) override;
};
