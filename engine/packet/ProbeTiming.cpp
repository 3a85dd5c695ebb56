// SPDX-License-Identifier: MIT
#include "ProbeTiming.h"

#include <linux/net_tstamp.h>
#include <sys/socket.h>

// Times a probe by kernel stamps on the realtime clock, each checked against monotonic readings
// because realtime can be stepped. Take ProbeMomentNow before the send, refine it with
// DepartureMoment once a transmit stamp is read, then pass it to RoundTripNanoseconds.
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

bool EnableTransmitStamps(int socket) {
    // Turned off first: only turning SOF_TIMESTAMPING_OPT_ID on starts its count again.
    const int off = 0;
    ::setsockopt(socket, SOL_SOCKET, SO_TIMESTAMPING, &off, sizeof off);
    const int flags = SOF_TIMESTAMPING_TX_SOFTWARE | SOF_TIMESTAMPING_SOFTWARE |
                      SOF_TIMESTAMPING_OPT_ID | SOF_TIMESTAMPING_OPT_TSONLY;
    return ::setsockopt(socket, SOL_SOCKET, SO_TIMESTAMPING, &flags, sizeof flags) == 0;
}

TProbeMoment DepartureMoment(const TProbeMoment& readBeforeSend, std::int64_t transmitStamp,
                             std::int64_t stampReadMonotonic) {
    const std::int64_t later = transmitStamp - readBeforeSend.Realtime;
    // The packet can't have left before the first reading or after its stamp was read. With 500 ns
    // between those, a stamp 200 ns later is used; one 600 ns later is dropped.
    if (later < 0 || later > stampReadMonotonic - readBeforeSend.Monotonic)
        return readBeforeSend;
    return {transmitStamp, readBeforeSend.Monotonic + later};
}

std::int64_t RoundTripNanoseconds(const TProbeMoment& sent,
                                  std::optional<std::int64_t> receiveStamp,
                                  std::int64_t receivedMonotonic) {
    const std::int64_t measured = receivedMonotonic - sent.Monotonic;
    std::int64_t elapsed = measured;
    if (receiveStamp) {
        const std::int64_t stamped = *receiveStamp - sent.Realtime;
        // A stamped 900 ns within a measured 1000 is taken, leaving out the delay before the
        // receiver read the clock; 1100 or -5 keeps 1000.
        if (stamped >= 0 && stamped <= measured)
            elapsed = stamped;
    }
    return elapsed < 0 ? 0 : elapsed;
}
