// SPDX-License-Identifier: MIT
#include "ChangeSignal.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>

// Raise adds one to an eventfd counter and the read in Await takes the whole count, so several
// raises before a wait end just one.
TChangeSignal::TChangeSignal() : FDescriptor(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}

TChangeSignal::~TChangeSignal() {
    if (FDescriptor >= 0)
        ::close(FDescriptor);
}

void TChangeSignal::Raise() {
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t written = ::write(FDescriptor, &one, sizeof one);
}

bool TChangeSignal::Await(const TEvent& stop, std::chrono::nanoseconds limit) {
    if (WaitReadable(FDescriptor, &stop, limit.count()) != TWaitResult::Ready)
        return false;
    // If another waiter emptied the counter first, the non-blocking read fails and the result is
    // false.
    std::uint64_t count = 0;
    return ::read(FDescriptor, &count, sizeof count) == sizeof count && count > 0;
}
