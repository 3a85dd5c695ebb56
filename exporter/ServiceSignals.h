// SPDX-License-Identifier: MIT
#pragma once

#include <chrono>

// What wakes the exporter's scheduler besides its own timers: SIGHUP (reload), SIGINT and
// SIGTERM (stop), read from a signalfd rather than in a handler, and a wake that the HTTP
// thread uses to hand a reload over. Build it before any other thread starts: threads take
// the blocked signals over from the one that starts them.
class TServiceSignals {
public:
    enum class TWake { TimedOut, Reload, Stop, Asked };

    TServiceSignals();
    ~TServiceSignals();
    TServiceSignals(const TServiceSignals&) = delete;
    TServiceSignals& operator=(const TServiceSignals&) = delete;

    // False when the descriptors could not be had.
    bool Ready() const { return FSignals >= 0 && FAsked >= 0; }
    // Waits up to limit (negative: no limit) for a signal or an Ask.
    TWake Wait(std::chrono::nanoseconds limit);
    // Wakes Wait with Asked; from any thread.
    void Ask();

private:
    int FSignals = -1;
    int FAsked = -1;
};
