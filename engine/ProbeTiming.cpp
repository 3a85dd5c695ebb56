/*
 * Reads the wall and monotonic clocks in nanoseconds and settles on one round-trip time from their
 * readings.
 */
#include "ProbeTiming.h"

std::int64_t Nanoseconds(const timespec& time) {
    return static_cast<std::int64_t>(time.tv_sec) * kNanosecondsPerSecond + time.tv_nsec;
}

std::int64_t ClockNanoseconds(clockid_t clock) {
    timespec now{};
    ::clock_gettime(clock, &now);
    return Nanoseconds(now);
}

TProbeMoment ProbeMomentNow() {
    return {ClockNanoseconds(CLOCK_REALTIME), ClockNanoseconds(CLOCK_MONOTONIC)};
}

std::int64_t RoundTripNanoseconds(const TProbeMoment& sent,
                                  std::optional<std::int64_t> receiveStamp,
                                  std::int64_t receivedMonotonic) {
    const std::int64_t measured = receivedMonotonic - sent.Monotonic;
    std::int64_t elapsed = measured;
    if (receiveStamp) {
        const std::int64_t stamped = *receiveStamp - sent.Realtime;
        // Sent at Realtime 1000 and Monotonic 50, read at 80: a stamp of 1020 gives 20, while 990
        // or 1040 falls back to 30.
        if (stamped >= 0 && stamped <= measured)
            elapsed = stamped;
    }
    return elapsed < 0 ? 0 : elapsed;
}
