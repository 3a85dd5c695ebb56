// SPDX-License-Identifier: MIT
#pragma once

#include "ProbeRequest.h"
#include "RunEnd.h"

#include <cstdint>
#include <optional>
#include <string>

// What a continuous trace tells an observer as it happens, for those that keep figures of
// their own beside the trace's statistics (the exporter's counters and histograms): every
// probe's counted outcome, and every round once each of its probes has one.

struct TProbeOutcome {
    int ttl = 0;
    bool answered = false;
    std::string responder; // the answering node's address, when answered
    std::uint32_t roundTripUs = 0;
    THopVerdict verdict = THopVerdict::None;
    bool localFailure = false;        // no answer because the probe could not be sent or read
    TProbeClock::time_point sentAt{}; // when the probe was due to leave
};

struct TRoundOutcome {
    // The first TTL whose answer ended the path in this round (the target's, or a Destination
    // Unreachable), and whether it was the target's.
    std::optional<int> endHop;
    bool reached = false;
    std::uint32_t reachedRoundTripUs = 0; // the target's answer, when reached
};

// Called on the probe engine's thread, outside the trace's lock, in the order the outcomes
// were counted; a round's end comes after its last probe's outcome.
class TContinuousObserver {
public:
    virtual ~TContinuousObserver() = default;
    virtual void ProbeCounted(const TProbeOutcome& outcome) = 0;
    virtual void RoundEnded(const TRoundOutcome& round) = 0;
};
