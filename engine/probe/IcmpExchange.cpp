// SPDX-License-Identifier: MIT
#include "IcmpExchange.h"

#include "Event.h"
#include "IcmpReceive.h"
#include "ProbeSendHook.h"
#include "ProbeTiming.h"

#include <sys/socket.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <optional>
#include <vector>

// Implementation notes
//
// Time. The round-trip time is the kernel's receive timestamp minus its transmit timestamp,
// guarded against clock steps (ProbeTiming.h). The transmit stamp comes back on the socket's
// error queue, keyed by the socket's count of sends (SOF_TIMESTAMPING_OPT_ID); it is read as
// it comes, beside the wait for the answer, which it never holds up, and once more, without
// waiting, when the answer is in. It is on the queue before any answer can be: the kernel
// queues it as the request leaves. On the datagram socket ICMP errors share that queue; an
// entry of the timestamping origin is never taken for one (ParseControlMessages). Where no
// stamp comes (a kernel without them), the time read right before sendto stands in. A send
// that fails may have used up a number of the count without a stamp, so the count is
// started again after every failed send. The channel keeps the time in microseconds, the
// stamps' useful precision (IcmpRoundTripMicroseconds); the reply record's milliseconds are
// truncated from it: a reply within the first millisecond reads 0 ms there, like a clock of
// whole milliseconds. The wait itself is bounded on CLOCK_MONOTONIC, however many stray
// packets arrive.
//
// Stop. The wait polls the worker's stop event beside the socket, so a stop request ends it
// at once rather than after the timeout; the event knows nothing of the socket's family.

namespace {

constexpr std::int64_t kNanosecondsPerMicrosecond = 1'000;
// What the helper is asked for when the caller leaves the TTL to the system: its default.
constexpr int kDefaultTtl = 64;

bool ApplyOptions(const TIcmpChannel& channel, const IP_OPTION_INFORMATION* options) {
    // TTL 0 cannot be sent; it, like no option record, means the system's default (-1).
    const int ttl = options != nullptr && options->Ttl != 0 ? options->Ttl : -1;
    const int tos = options != nullptr ? options->Tos : 0;
    const TFamilyTraits& family = *channel.Family;
    return ::setsockopt(channel.Socket, family.HopLimit.Level, family.HopLimit.Name, &ttl,
                        sizeof ttl) == 0 &&
           ::setsockopt(channel.Socket, family.TrafficClass.Level, family.TrafficClass.Name, &tos,
                        sizeof tos) == 0;
}

// When a request left: the clock read right before the send, and the kernel's stamp once it
// has been read.
struct TDeparture {
    TProbeMoment ReadBeforeSend;
    std::optional<std::uint32_t> StampKey; // none: no stamp comes
    std::optional<TProbeMoment> Stamped;

    void Take(const TIcmpControl& control, std::int64_t readMonotonic) {
        const auto& stamp = control.TransmitStamp;
        if (stamp && StampKey && stamp->Key == *StampKey && !Stamped)
            Stamped = DepartureMoment(ReadBeforeSend, Nanoseconds(stamp->Time), readMonotonic);
    }
    TProbeMoment Moment() const { return Stamped.value_or(ReadBeforeSend); }
};

// Sends the request; 0, or the errno of a send that failed here. An ICMP error that reaches
// a datagram socket also leaves a pending socket error, which the next send returns instead
// of sending: one for an earlier probe can arrive between our reading the queue and the
// send. That failure comes with its entry on the error queue; the entry is dropped and the
// send repeated, until the deadline. A failure of the send itself repeats and is reported.
int SendRequest(TIcmpChannel& channel, const std::vector<std::uint8_t>& request,
                const sockaddr_storage& target, std::int64_t deadline, TDeparture& sent) {
    for (;;) {
        sent.ReadBeforeSend = ProbeMomentNow();
        RunBeforeProbeSend();
        if (::sendto(channel.Socket, request.data(), request.size(), 0,
                     reinterpret_cast<const sockaddr*>(&target),
                     channel.Family->SocketAddressSize) >= 0) {
            if (channel.TransmitStamps)
                sent.StampKey = channel.NextStampKey++;
            return 0;
        }
        const int error = errno;
        if (channel.TransmitStamps) {
            channel.TransmitStamps = EnableTransmitStamps(channel.Socket);
            channel.NextStampKey = 0;
        }
        if (error == EINTR)
            continue;
        if (channel.Kind != TIcmpSocketKind::Datagram || !DiscardQueuedNetworkErrors(channel) ||
            ClockNanoseconds(CLOCK_MONOTONIC) >= deadline)
            return error;
    }
}

std::int64_t MeasuredRoundTrip(const TDeparture& sent, const TIcmpControl& control,
                               std::int64_t receivedMonotonic) {
    std::optional<std::int64_t> stamp;
    if (control.ReceiveTime)
        stamp = Nanoseconds(*control.ReceiveTime);
    return RoundTripNanoseconds(sent.Moment(), stamp, receivedMonotonic);
}

// Reads the request's transmit stamp where it has not been read yet: it is queued by the time
// the answer is, so this never waits. Whatever else the error queue holds is late or stray.
void TakeTransmitStamp(TIcmpChannel& channel, TDeparture& sent) {
    if (!sent.StampKey || sent.Stamped)
        return;
    TReceived received;
    for (int i = 0; i < 64 && !sent.Stamped; ++i) {
        const TReadResult result = ReadOne(channel, MSG_ERRQUEUE, received);
        if (result == TReadResult::Empty)
            break;
        if (result == TReadResult::Message)
            sent.Take(received.Control, ClockNanoseconds(CLOCK_MONOTONIC));
    }
}

// This probe's answer, as read, with the moment it was read.
struct TArrival {
    TEchoAnswer Answer; // its Data lies in the channel's receive buffer
    TIcmpControl Control;
    std::int64_t ReadAt; // CLOCK_MONOTONIC
};

// Reads what has arrived, without waiting, until this probe's answer turns up or nothing is
// left; strays are dropped. It stops at the deadline too, so that a flood cannot hold it.
std::optional<TArrival> TakeAnswer(TIcmpChannel& channel, const TEchoProbe& probe,
                                   std::int64_t deadline, TDeparture& sent) {
    for (int flags : QueuesOf(channel)) {
        TReceived received;
        for (;;) {
            const TReadResult result = ReadOne(channel, flags, received);
            if (result == TReadResult::Empty)
                break;
            const std::int64_t now = ClockNanoseconds(CLOCK_MONOTONIC);
            // A failed read returned a pending socket error, once: no answer.
            if (result == TReadResult::Message) {
                sent.Take(received.Control, now);
                if (const auto answer = MatchReceived(channel, flags, received, probe))
                    return TArrival{*answer, received.Control, now};
            }
            if (now >= deadline)
                return std::nullopt;
        }
    }
    return std::nullopt;
}

// The exchange on the channel's own socket.
TExchange ExchangeOnSocket(TIcmpChannel& channel, const TEchoProbe& probe,
                           const sockaddr_storage& target, std::span<const std::uint8_t> payload,
                           const IP_OPTION_INFORMATION* options, std::uint32_t timeout,
                           const TEvent* stopEvent) {
    TExchange outcome;
    if (stopEvent != nullptr && stopEvent->IsSet()) {
        outcome.Stopped = true; // stopped before it began: nothing is sent
        return outcome;
    }
    DiscardPending(channel);
    if (!ApplyOptions(channel, options)) {
        outcome.Answer.Status = IP_BAD_OPTION;
        return outcome;
    }
    const std::int64_t deadline = ClockNanoseconds(CLOCK_MONOTONIC) +
                                  static_cast<std::int64_t>(timeout) * kNanosecondsPerMillisecond;
    TDeparture sent;
    if (const int error = SendRequest(channel, channel.Family->BuildRequest(probe, payload), target,
                                      deadline, sent)) {
        outcome.Answer.Status = LocalErrorStatus(error);
        return outcome;
    }
    for (;;) {
        if (const auto arrival = TakeAnswer(channel, probe, deadline, sent)) {
            TakeTransmitStamp(channel, sent);
            outcome.Answer = arrival->Answer;
            outcome.RoundTripMicroseconds = static_cast<std::uint32_t>(
                MeasuredRoundTrip(sent, arrival->Control, arrival->ReadAt) /
                kNanosecondsPerMicrosecond);
            return outcome;
        }
        const std::int64_t remaining = deadline - ClockNanoseconds(CLOCK_MONOTONIC);
        if (remaining <= 0)
            break;
        // The error queue wakes the wait too (POLLERR).
        const TWaitResult waited = WaitReadable(channel.Socket, stopEvent, remaining);
        if (waited == TWaitResult::Stopped) {
            outcome.Stopped = true;
            return outcome;
        }
        if (waited == TWaitResult::TimedOut)
            break;
    }
    return outcome; // IP_REQ_TIMED_OUT, no address, time 0
}

// The same exchange through the capability helper: it sends and matches; its record of the
// answer becomes ours. The TTL goes with the request; the type of service stays the
// system's, since the helper lets its callers choose nothing else of the packet.
TExchange ExchangeThroughHelper(TIcmpChannel& channel, const TEchoProbe& probe,
                                std::span<const std::uint8_t> payload,
                                const IP_OPTION_INFORMATION* options, std::uint32_t timeout,
                                const TEvent* stopEvent) {
    const int ttl = options != nullptr && options->Ttl != 0 ? options->Ttl : kDefaultTtl;
    const std::span<const std::uint8_t> destination(probe.Destination.data(),
                                                    channel.Family->AddressSize);
    const THelperProbeResult result =
        HelperProbe(channel.Helper, stopEvent, destination, ttl, payload, timeout);
    TExchange outcome;
    outcome.Stopped = result.Stopped;
    outcome.Answer.Status = result.Status;
    outcome.Answer.Address = result.Responder;
    std::memcpy(channel.ReceiveBuffer.data(), result.Data.data(), result.DataSize);
    outcome.Answer.Data =
        std::span<const std::uint8_t>(channel.ReceiveBuffer.data(), result.DataSize);
    outcome.RoundTripMicroseconds =
        static_cast<std::uint32_t>(result.RoundTripNs / kNanosecondsPerMicrosecond);
    return outcome;
}

} // namespace

TExchange ExchangeEcho(TIcmpChannel& channel, const TEchoProbe& probe,
                       const sockaddr_storage& target, std::span<const std::uint8_t> payload,
                       const IP_OPTION_INFORMATION* options, std::uint32_t timeout,
                       const TEvent* stopEvent) {
    if (channel.Kind == TIcmpSocketKind::Helper)
        return ExchangeThroughHelper(channel, probe, payload, options, timeout, stopEvent);
    return ExchangeOnSocket(channel, probe, target, payload, options, timeout, stopEvent);
}
