// SPDX-License-Identifier: MIT
#pragma once

#include <chrono>
#include <functional>

// Runs workers' hand-overs on this (main) thread until done() holds or limit passes, the way
// an event loop would. Returns done(). The limit only catches a hang.
bool RunHandOversUntil(const std::function<bool()>& done,
                       std::chrono::milliseconds limit = std::chrono::seconds(20));
