// SPDX-License-Identifier: MIT
#include "SystemBeep.h"

#include <QApplication>

#include <utility>

namespace {

// The function-local static is built on first use, so a handler can be set during the start-up of
// other static objects.
TBeepHandler& CurrentBeepHandler() {
    static TBeepHandler handler;
    return handler;
}

} // namespace

void SystemBeep() {
    if (const TBeepHandler& handler = CurrentBeepHandler())
        handler();
    else
        QApplication::beep();
}

TBeepHandler SetBeepHandler(TBeepHandler handler) {
    return std::exchange(CurrentBeepHandler(), std::move(handler));
}
