// SPDX-License-Identifier: MIT
#pragma once

// Makes the worker's hand-overs wake a wait on a descriptor, so that the command line's
// main thread can wait for a hand-over and for a stop request in one poll.
//
// Implementation notes: an eventfd counter that the synchronize wake hook adds to after each
// queued call; Clear reads it back to zero before the queued calls are run, so a call
// queued later always leaves the descriptor readable again. Only one may exist at a time:
// it owns the process's wake hook while it lives.
class THandOverWake {
public:
    THandOverWake();
    ~THandOverWake();
    THandOverWake(const THandOverWake&) = delete;
    THandOverWake& operator=(const THandOverWake&) = delete;

    // Readable while a hand-over may be queued; -1 when the system gave no descriptor.
    int Descriptor() const { return FDescriptor; }
    void Clear();

private:
    const int FDescriptor;
};
