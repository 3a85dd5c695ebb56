// SPDX-License-Identifier: MIT
#pragma once

#include "Event.h"
#include "ProbeDestination.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

class TTraceServices;

// What one round's probe at one TTL came to.
struct TTtlOutcome {
    std::uint64_t round = 0;
    int ttl = 0;
    bool answered = false; // a node answered (any status)
    std::string address;   // the node, when one answered
    std::uint32_t status = 0;
    std::uint32_t roundTripUs = 0; // from the kernel's stamps, when one answered
    bool channelFailed = false;    // no channel could be opened: errorCode holds errno
    int errorCode = 0;
};

// The prober of one TTL of a continuous trace: a thread with a probe channel of its own, kept
// from round to round, that sends one echo request per round at the time it is given and
// hands on what came of it. Its own channel means its own echo identifier and sequence
// numbers: an answer is only ever taken for the probe it answers, and a late one for an
// earlier round is dropped by the channel as for any other probe.
class TTtlProber {
public:
    using TOutcomeSink = std::function<void(const TTtlOutcome& outcome)>;

    // sink is called on the prober's thread.
    TTtlProber(TTraceServices& services, const TProbeDestination& destination, int ttl,
               int timeoutMs, TOutcomeSink sink);
    // Retires the prober and waits for its thread, which a retirement ends at once.
    ~TTtlProber();
    TTtlProber(const TTtlProber&) = delete;
    TTtlProber& operator=(const TTtlProber&) = delete;

    // Sends round's probe at sendAt (at once if that has passed); a later call before it went
    // out replaces it.
    void Probe(std::uint64_t round, std::chrono::steady_clock::time_point sendAt);
    // Ends any wait at once, for good; the probe under way is not reported. Any thread.
    void Retire();
    int Ttl() const { return FTtl; }

private:
    struct TRequest {
        std::uint64_t round;
        std::chrono::steady_clock::time_point sendAt;
    };
    void Work();

    TTraceServices& FServices;
    TProbeDestination FDestination;
    const int FTtl;
    const int FTimeoutMs;
    const TOutcomeSink FSink;
    TEvent FRetired;
    std::mutex FLock;
    std::condition_variable FRequested;
    std::optional<TRequest> FRequest;
    std::thread FThread;
};
