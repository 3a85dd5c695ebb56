// SPDX-License-Identifier: MIT
#pragma once

#include <ctime>

#include <cstdint>
#include <optional>

// How a probe's round-trip time is measured, shared by the echo service and the capability
// helper.
//
// Implementation notes: the kernel stamps a datagram when it arrives (SO_TIMESTAMPNS), so
// time spent waking the reader does not count; and it stamps a request as it leaves
// (SO_TIMESTAMPING, SOF_TIMESTAMPING_TX_SOFTWARE), looping the stamp back to the sender's
// error queue, so time the sender spends preempted between reading the clock and the send
// does not count either. Both stamps are on CLOCK_REALTIME, so the send time is also read on
// CLOCK_REALTIME right before the send: that reading stands in where no transmit stamp comes
// (a kernel or socket without them). A wall clock can be stepped between two readings: a
// transmit stamp is taken only when it lies between the reading before the send and the
// moment it is read, both measured on CLOCK_MONOTONIC; and a round trip that is negative or
// longer than what CLOCK_MONOTONIC measured around the whole exchange is replaced by the
// monotonic measure.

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

// Asks the kernel for a software time stamp of every request socket sends, looped back to its
// error queue without the packet (SOF_TIMESTAMPING_OPT_TSONLY) and keyed by the number of
// sends before it (SOF_TIMESTAMPING_OPT_ID), that count starting at 0 again. False where the
// kernel or the socket offers no such stamps: then the reading before the send stands.
bool EnableTransmitStamps(int socket);

// The moment a request left, for one read at readBeforeSend and stamped transmitStamp
// (CLOCK_REALTIME) by the kernel, that stamp read at stampReadMonotonic: the stamp, with the
// monotonic reading moved by as much, so that the guard against clock steps still compares
// like with like. readBeforeSend itself when the stamp lies outside what CLOCK_MONOTONIC
// measured from that reading to the stamp's reading (a clock step).
TProbeMoment DepartureMoment(const TProbeMoment& readBeforeSend, std::int64_t transmitStamp,
                             std::int64_t stampReadMonotonic);

// The round trip of a probe sent at sent, whose answer the kernel stamped receiveStamp
// (CLOCK_REALTIME; none when it gave no stamp) and which was read at receivedMonotonic.
// Never negative.
std::int64_t RoundTripNanoseconds(const TProbeMoment& sent,
                                  std::optional<std::int64_t> receiveStamp,
                                  std::int64_t receivedMonotonic);
