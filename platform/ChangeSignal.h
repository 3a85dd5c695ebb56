// SPDX-License-Identifier: MIT
#pragma once

#include "Event.h"

#include <chrono>

// Tells a waiting thread that something changed: raised from any thread, any number of times,
// and taken by the waiter, which then sees it no more until it is raised again. The continuous
// trace raises it at every outcome, so that its driver wakes for new figures.
//
// Implementation notes: an eventfd (a counter), so that a wait can watch it beside a stop
// event in one poll.
class TChangeSignal {
public:
    TChangeSignal();
    ~TChangeSignal();
    TChangeSignal(const TChangeSignal&) = delete;
    TChangeSignal& operator=(const TChangeSignal&) = delete;

    void Raise();
    // Waits up to limit, or until stop is set, for the signal; true when it was raised since it
    // was last taken (and takes it).
    bool Await(const TEvent& stop, std::chrono::nanoseconds limit);

private:
    const int FDescriptor;
};
