// SPDX-License-Identifier: MIT
#include "HandOverWake.h"

#include "Thread.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

THandOverWake::THandOverWake() : FDescriptor(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
    if (FDescriptor < 0)
        return;
    const int descriptor = FDescriptor;
    SetSynchronizeWakeHook([descriptor] {
        const std::uint64_t one = 1;
        // A full counter (EAGAIN) is readable already.
        while (::write(descriptor, &one, sizeof one) < 0 && errno == EINTR) {
        }
    });
}

THandOverWake::~THandOverWake() {
    if (FDescriptor < 0)
        return;
    SetSynchronizeWakeHook({}); // returns once the hook cannot run any more
    ::close(FDescriptor);
}

void THandOverWake::Clear() {
    if (FDescriptor < 0)
        return;
    std::uint64_t count = 0;
    while (::read(FDescriptor, &count, sizeof count) < 0 && errno == EINTR) {
    }
}
