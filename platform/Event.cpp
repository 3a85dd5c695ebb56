// SPDX-License-Identifier: MIT
#include "Event.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>

namespace {

// Set records the event twice, in a flag and in an eventfd counter. WaitReadable reads the flag
// once on entry and then relies on ppoll over both descriptors. Its loop measures against one
// fixed deadline on the monotonic clock, so changes to the wall clock neither stretch nor cut a
// wait.
constexpr std::int64_t kNanosecondsPerSecond = 1'000'000'000;

std::int64_t MonotonicNanoseconds() {
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::int64_t>(now.tv_sec) * kNanosecondsPerSecond + now.tv_nsec;
}

bool IsReadable(short events) { return (events & (POLLIN | POLLERR | POLLHUP)) != 0; }

} // namespace

TEvent::TEvent() : FDescriptor(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

TEvent::~TEvent() {
    if (FDescriptor >= 0)
        ::close(FDescriptor);
}

void TEvent::Set() {
    // The flag goes first, so a thread woken through the descriptor already finds IsSet true.
    FSet.store(true, std::memory_order_release);
    if (FDescriptor < 0)
        return;
    // Never read back: the counter stays above zero, so the descriptor stays readable. A
    // full counter (EAGAIN) is set already.
    const std::uint64_t one = 1;
    while (::write(FDescriptor, &one, sizeof one) < 0 && errno == EINTR) {
    }
}

bool TEvent::IsSet() const { return FSet.load(std::memory_order_acquire); }

TWaitResult WaitReadable(int descriptor, const TEvent* stop, std::int64_t timeoutNanoseconds) {
    const std::int64_t deadline = MonotonicNanoseconds() + timeoutNanoseconds;
    if (stop != nullptr && stop->IsSet())
        return TWaitResult::Stopped;
    pollfd watched[2] = {{stop != nullptr ? stop->Descriptor() : -1, POLLIN, 0},
                         {descriptor, POLLIN, 0}}; // poll skips a negative descriptor
    for (;;) {
        timespec wait{};
        timespec* limit = nullptr;
        if (timeoutNanoseconds >= 0) {
            const std::int64_t remaining = deadline - MonotonicNanoseconds();
            if (remaining <= 0)
                return TWaitResult::TimedOut;
            // With 1,500,000,000 ns left this is 1 s and 500,000,000 ns, as tv_nsec must stay
            // below one second.
            wait = {static_cast<time_t>(remaining / kNanosecondsPerSecond),
                    static_cast<long>(remaining % kNanosecondsPerSecond)};
            limit = &wait;
        }
        watched[0].revents = watched[1].revents = 0;
        const int ready = ::ppoll(watched, 2, limit, nullptr);
        if (ready < 0 && errno != EINTR)
            return TWaitResult::TimedOut; // cannot wait (EINVAL, ENOMEM): give up the wait
        // An interrupted or expired poll goes round again; the deadline check above then decides,
        // so signals cannot lengthen a limited wait.
        if (ready <= 0)
            continue;
        if (IsReadable(watched[0].revents))
            return TWaitResult::Stopped;
        // POLLNVAL counts as ready, since ppoll would otherwise return at once each time and the
        // loop would spin.
        if (IsReadable(watched[1].revents) || (watched[1].revents & POLLNVAL))
            return TWaitResult::Ready;
    }
}
