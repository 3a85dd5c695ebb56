// SPDX-License-Identifier: MIT
#include "ServiceSignals.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <csignal>
#include <cstdint>

namespace {

// Turns signals and requests from other threads into one wait on two descriptors. The constructor
// blocks the signals and opens a signalfd for them and an eventfd that Ask writes to; Wait polls
// both and says which one woke it. The blocked set and the signalfd's set come from the same
// function, because a signal that is not blocked would take its default action instead.
sigset_t ServiceSignalSet() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGHUP);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    return set;
}

} // namespace

TServiceSignals::TServiceSignals() {
    const sigset_t set = ServiceSignalSet();
    ::pthread_sigmask(SIG_BLOCK, &set, nullptr);
    // A client that goes away mid-answer shows as EPIPE on the write, nothing more.
    ::signal(SIGPIPE, SIG_IGN);
    FSignals = ::signalfd(-1, &set, SFD_NONBLOCK | SFD_CLOEXEC);
    FAsked = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
}

TServiceSignals::~TServiceSignals() {
    if (FSignals >= 0)
        ::close(FSignals);
    if (FAsked >= 0)
        ::close(FAsked);
}

TServiceSignals::TWake TServiceSignals::Wait(std::chrono::nanoseconds limit) {
    pollfd watched[2] = {{FSignals, POLLIN, 0}, {FAsked, POLLIN, 0}};
    timespec timeout{};
    if (limit.count() >= 0) {
        timeout.tv_sec = static_cast<time_t>(limit.count() / 1'000'000'000);
        timeout.tv_nsec = static_cast<long>(limit.count() % 1'000'000'000);
    }
    // A failed or interrupted ppoll counts as TimedOut too.
    if (::ppoll(watched, 2, limit.count() >= 0 ? &timeout : nullptr, nullptr) <= 0)
        return TWake::TimedOut;
    // Signals go first; an Ask pending at the same time stays in the eventfd for the next Wait.
    if (watched[0].revents & POLLIN) {
        signalfd_siginfo info{};
        if (::read(FSignals, &info, sizeof info) == static_cast<ssize_t>(sizeof info))
            return info.ssi_signo == SIGHUP ? TWake::Reload : TWake::Stop;
    }
    if (watched[1].revents & POLLIN) {
        std::uint64_t count = 0;
        // The read sets the counter back to 0, so several Asks before it give one Asked.
        if (::read(FAsked, &count, sizeof count) == static_cast<ssize_t>(sizeof count))
            return TWake::Asked;
    }
    return TWake::TimedOut;
}

void TServiceSignals::Ask() {
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t written = ::write(FAsked, &one, sizeof one);
}
