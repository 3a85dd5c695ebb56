// SPDX-License-Identifier: MIT
#pragma once

#include "DnsTools.h"
#include "Event.h"
#include "HopStatistics.h"
#include "ProbeDestination.h"
#include "TraceRecord.h"
#include "TtlProber.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

class TTraceServices;

struct TContinuousSettings {
    std::string target;
    TTargetFamily family = TTargetFamily::Any;
    int maxHops = 30;
    int timeoutMs = 2500; // how long a round waits for its last answer after its last send
    std::chrono::microseconds sendGap{500};
};

// A trace that measures the path again and again: in each round every TTL from 1 up to the
// limit is probed at once, each by its own prober (TtlProber.h), their sends a small gap
// apart. Once the target has answered at some TTL, no TTL beyond it is probed. A round ends
// when every TTL it probes has its answer, or when the timeout has passed after its last
// send: silent hops cost one timeout per round, whatever their number. The caller drives it:
//
//   TContinuousTrace trace(services, settings, stop);
//   if (trace.Open())
//       for (...) { trace.StartRound(); while (!trace.AwaitRound(slice)) {...} trace.FinishRound();
//       }
//
// A stop request ends the target's lookup and a round's wait at once; a round ended that way
// counts only the answers that had come.
class TContinuousTrace {
public:
    TContinuousTrace(TTraceServices& services, TContinuousSettings settings, const TEvent& stop);
    ~TContinuousTrace();
    TContinuousTrace(const TContinuousTrace&) = delete;
    TContinuousTrace& operator=(const TContinuousTrace&) = delete;

    // Looks up the target. False when the run cannot go on: Run() then says why (an error,
    // or a cancel).
    bool Open();
    void StartRound();
    // Waits up to limit for the round to end; true once it has.
    bool AwaitRound(std::chrono::nanoseconds limit);
    // Adds the ended round to the statistics. False when the run cannot go on (no channel).
    bool FinishRound();
    // Marks the run's end time and how it ended.
    void Close();

    // The run as the classic trace records it (no hops): target, address, times, end.
    TRunRecord Run() const;
    int Rounds() const;
    // The hops to show: up to the target once it has answered, else every TTL probed.
    std::vector<THopStatistics> Hops() const;
    // The TTL the target answers at, once known.
    std::optional<int> TargetDistance() const;

private:
    void TakeOutcome(const TTtlOutcome& outcome);
    bool RoundComplete() const;
    void RetireBeyond(int ttl);

    TTraceServices& FServices;
    const TContinuousSettings FSettings;
    const TEvent& FStop;
    TProbeDestination FDestination;

    mutable std::mutex FLock; // guards everything below; taken by the probers' threads too
    TRunRecord FRun;
    std::vector<std::unique_ptr<TTtlProber>> FProbers; // by TTL - 1; null where none runs
    std::vector<THopStatistics> FHops;                 // by TTL - 1
    int FRounds = 0;
    std::optional<int> FTargetDistance;
    // The running round.
    std::uint64_t FRound = 0;
    int FActiveTtls = 0; // TTLs 1 to this are probed in it
    std::vector<std::optional<TTtlOutcome>> FOutcomes;
    std::unique_ptr<TEvent> FRoundEnded;
    std::chrono::steady_clock::time_point FRoundDeadline;
    int FProbedTtls = 0; // the most TTLs any round probed
};
