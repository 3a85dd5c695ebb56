// SPDX-License-Identifier: MIT
#pragma once

#include <atomic>
#include <cstdint>

// A signal that ends waits at once: set once, from any thread, and set for ever after. A
// worker's stop request is one; so is the end of a lookup that a worker waits for.
//
// Implementation notes: an eventfd, so that a wait can watch it beside a socket in one
// poll, whatever the socket's address family, and a flag that IsSet reads without a system
// call. Should the system refuse a descriptor, the flag alone records the event, and waits
// on it run to their own deadline.
class TEvent {
public:
    TEvent();
    ~TEvent();
    TEvent(const TEvent&) = delete;
    TEvent& operator=(const TEvent&) = delete;

    void Set();
    bool IsSet() const;
    // Readable (POLLIN) once the event is set; -1 when no descriptor could be had.
    int Descriptor() const { return FDescriptor; }

private:
    const int FDescriptor;
    std::atomic<bool> FSet{false};
};

enum class TWaitResult { Ready, Stopped, TimedOut };

// Waits until descriptor is readable (or has an error pending), stop is set, or
// timeoutNanoseconds have passed (a negative timeout waits without a limit). A stop that is
// already set wins over a ready descriptor. stop may be null; descriptor may be -1 to wait
// for the stop alone.
TWaitResult WaitReadable(int descriptor, const TEvent* stop, std::int64_t timeoutNanoseconds);
