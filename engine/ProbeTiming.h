#pragma once

#include <ctime>

#include <cstdint>
#include <optional>

// How a probe's round-trip time is measured, shared by the echo service and the capability
// helper.
//
// Implementation notes: the kernel stamps a datagram when it arrives (SO_TIMESTAMPNS), so
// time spent waking the reader does not count; that stamp is on CLOCK_REALTIME, so the send
// time is read on CLOCK_REALTIME too. A wall clock can be stepped between the two readings:
// a difference that is negative or longer than what CLOCK_MONOTONIC measured around the
// whole exchange is replaced by the monotonic measure.

inline constexpr std::int64_t kNanosecondsPerMillisecond = 1'000'000;
inline constexpr std::int64_t kNanosecondsPerSecond = 1'000'000'000;

// One moment, read on both clocks.
struct TProbeMoment {
    std::int64_t Realtime = 0;  // CLOCK_REALTIME, ns
    std::int64_t Monotonic = 0; // CLOCK_MONOTONIC, ns
};

std::int64_t Nanoseconds(const timespec& time);
std::int64_t ClockNanoseconds(clockid_t clock);
TProbeMoment ProbeMomentNow();

// The round trip of a probe sent at sent, whose answer the kernel stamped receiveStamp
// (CLOCK_REALTIME; none when it gave no stamp) and which was read at receivedMonotonic.
// Never negative.
std::int64_t RoundTripNanoseconds(const TProbeMoment& sent,
                                  std::optional<std::int64_t> receiveStamp,
                                  std::int64_t receivedMonotonic);
