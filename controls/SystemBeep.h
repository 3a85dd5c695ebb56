// SPDX-License-Identifier: MIT
#pragma once

// The system's default beep, replaceable so that tests can observe it.

#include <functional>

using TBeepHandler = std::function<void()>;

// Sounds the beep through the current handler (QApplication::beep unless replaced).
void SystemBeep();

// Replaces the handler; an empty handler restores the system's. Returns the previous one.
TBeepHandler SetBeepHandler(TBeepHandler handler);
