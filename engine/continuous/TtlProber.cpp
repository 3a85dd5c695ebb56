// SPDX-License-Identifier: MIT
#include "TtlProber.h"

#include "TraceServices.h"

#include <cerrno>
#include <cstring>
#include <memory>

// Runs a thread that waits for a request, sleeps until its send time, sends one echo request and
// hands the outcome to the sink. Probe and Retire change shared state under FLock and wake Work,
// which alone opens, uses and closes the channel. FThread is declared last, so the other members
// exist before Work starts.
TTtlProber::TTtlProber(TTraceServices& services, const TProbeDestination& destination, int ttl,
                       int timeoutMs, TOutcomeSink sink)
    : FServices(services), FDestination(destination), FTtl(ttl), FTimeoutMs(timeoutMs),
      FSink(std::move(sink)), FThread([this] { Work(); }) {}

TTtlProber::~TTtlProber() {
    Retire();
    FThread.join();
}

void TTtlProber::Probe(std::uint64_t round, std::chrono::steady_clock::time_point sendAt) {
    {
        const std::lock_guard lock(FLock);
        FRequest = TRequest{round, sendAt};
    }
    FRequested.notify_one();
}

void TTtlProber::Retire() {
    {
        // Without the lock, Work could find the flag unset, miss the notification and then sleep,
        // and the destructor's join would hang.
        const std::lock_guard lock(FLock);
        FRetired.Set();
    }
    FRequested.notify_one();
}

void TTtlProber::Work() {
    const HANDLE channel = OpenProbeChannel(FServices, FDestination);
    // Saved at once, since later calls may overwrite errno before a request comes to report it.
    const int openError = errno;
    auto replyArea = std::make_unique<unsigned char[]>(kReplyAreaAllocated);
    std::memset(replyArea.get(), 0, kReplyAreaAllocated);
    IP_OPTION_INFORMATION options{};
    options.Ttl = static_cast<std::uint8_t>(FTtl);

    for (;;) {
        TRequest request{};
        {
            std::unique_lock lock(FLock);
            FRequested.wait(lock, [this] { return FRetired.IsSet() || FRequest.has_value(); });
            if (FRetired.IsSet())
                break;
            request = *FRequest;
            // Emptied before the send, so that a request arriving meanwhile is kept for the next
            // turn.
            FRequest.reset();
        }
        TTtlOutcome outcome;
        outcome.round = request.round;
        outcome.ttl = FTtl;
        // The channel is not opened again: each request taken from here on reports the same saved
        // error.
        if (channel == INVALID_HANDLE_VALUE) {
            outcome.channelFailed = true;
            outcome.errorCode = openError;
            FSink(outcome);
            continue;
        }
        const auto untilSend = request.sendAt - std::chrono::steady_clock::now();
        // A send time already past must skip the wait, because WaitReadable takes a negative time
        // as no limit.
        if (untilSend > std::chrono::nanoseconds(0) &&
            WaitReadable(-1, &FRetired, std::chrono::nanoseconds(untilSend).count()) ==
                TWaitResult::Stopped)
            break;
        const TProbeReply reply = SendProbe(FServices, channel, &FRetired, FDestination, options,
                                            replyArea.get(), FTimeoutMs);
        if (FRetired.IsSet())
            break;
        outcome.status = reply.Status;
        outcome.answered = reply.Answered;
        if (reply.Answered) {
            outcome.address = reply.Address;
            outcome.roundTripUs = FServices.IcmpRoundTripMicroseconds(channel);
        }
        FSink(outcome);
    }
    if (channel != INVALID_HANDLE_VALUE)
        FServices.IcmpCloseHandle(channel);
}
