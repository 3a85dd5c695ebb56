// SPDX-License-Identifier: MIT
#include "HandOverLoop.h"

#include "Thread.h"

// Tests done() before the deadline and once more at it, so a success during the last wait still
// counts.
bool RunHandOversUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline)
            return done();
        CheckSynchronize(5);
    }
    return true;
}
