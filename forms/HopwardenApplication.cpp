// SPDX-License-Identifier: MIT
#include "HopwardenApplication.h"

#include "ErrorBox.h"
#include "Thread.h"

THopwardenApplication::THopwardenApplication(int& argc, char** argv) : QApplication(argc, argv) {
    // Runs on a worker thread: posting to the application object is thread-safe, and the
    // posted call runs on the main thread.
    SetSynchronizeWakeHook([this] {
        QMetaObject::invokeMethod(
            this, [] { CheckSynchronize(); }, Qt::QueuedConnection);
    });
}

THopwardenApplication::~THopwardenApplication() { SetSynchronizeWakeHook({}); }

bool THopwardenApplication::notify(QObject* receiver, QEvent* event) {
    bool handled = false;
    RunUserAction([&] { handled = QApplication::notify(receiver, event); });
    return handled;
}
