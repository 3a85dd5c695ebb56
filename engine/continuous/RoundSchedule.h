// SPDX-License-Identifier: MIT
#pragma once

#include "ProbeRequest.h"

#include <optional>

// When the rounds of a continuous run are due: one every interval from the first. Every front
// end keeps its rounds by it (hopwarden-trace, the watch window, the exporter), so they agree
// on what a stall, a pause or a new interval does:
// - A caller that wakes late (a stalled machine, a process stopped and continued) gets the one
//   round due, started at once, and the rounds it missed are skipped, never sent in a burst:
//   the schedule goes on an interval after that round.
// - A pause moves the schedule on by its length.
// - A new interval counts from the start of the last round, so a shorter one applies at once.
// It reads no clock: the caller says what time it is, so tests keep a clock of their own.
class TRoundSchedule {
public:
    using TClock = TProbeClock;

    TRoundSchedule(TClock::duration interval, TClock::time_point first);

    // The round due at now, if one is: its start time (the time it was due, or now when that
    // is more than a few milliseconds past), and the schedule moves on to an interval after
    // it. None while paused.
    std::optional<TClock::time_point> TakeDue(TClock::time_point now);
    // When the next round is due; TClock::time_point::max() while paused.
    TClock::time_point Due() const;

    void Pause(TClock::time_point now);
    void Resume(TClock::time_point now);
    bool Paused() const { return FPausedAt.has_value(); }

    void SetInterval(TClock::duration interval);
    TClock::duration Interval() const { return FInterval; }

    // Starts the schedule over: the next round is due at first.
    void Reset(TClock::time_point first);

private:
    TClock::duration FInterval;
    TClock::time_point FNext;
    std::optional<TClock::time_point> FLastStart;
    std::optional<TClock::time_point> FPausedAt;
};
