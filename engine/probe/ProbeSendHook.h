// SPDX-License-Identifier: MIT
#pragma once

#include <atomic>

// A seam for tests of the probe layer: a call made between reading the clock before a probe's
// send and the send itself, where a preempted program would lose time. Tests set it to hold
// the send back and check that the round-trip time does not grow by it; a program never sets
// it, and then it costs one relaxed load.

using TProbeSendHook = void (*)();

inline std::atomic<TProbeSendHook> gBeforeProbeSend{nullptr};

// For tests only: hook runs right before every send of this process's own probe sockets
// (nullptr: nothing runs).
inline void SetBeforeProbeSendForTests(TProbeSendHook hook) {
    gBeforeProbeSend.store(hook, std::memory_order_relaxed);
}

inline void RunBeforeProbeSend() {
    if (const TProbeSendHook hook = gBeforeProbeSend.load(std::memory_order_relaxed))
        hook();
}
