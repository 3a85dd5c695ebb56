// SPDX-License-Identifier: MIT
#pragma once

#include "ChangeSignal.h"
#include "ContinuousObserver.h"
#include "DnsTools.h"
#include "Event.h"
#include "HopStatistics.h"
#include "ProbeDestination.h"
#include "ProbeSender.h"
#include "RunEnd.h"
#include "TraceLimits.h"
#include "TraceRecord.h"

#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

class TTraceServices;

// What a continuous trace is asked for. The trace brings every setting within its bounds itself
// (BoundedContinuousSettings), whatever a front end hands it.
struct TContinuousSettings {
    std::string target;
    TTargetFamily family = TTargetFamily::Any;
    int maxHops = kDefaultMaxHops;     // kMinMaxHops..kMaxMaxHops
    int timeoutMs = kDefaultTimeoutMs; // how long each probe waits: kMinTimeoutMs..kMaxTimeoutMs
    std::chrono::microseconds sendGap{kContinuousSendGapUs}; // between a round's TTLs, >= 0
    TProbeMethod method{.Flows = 1}; // ICMP echo, or UDP or TCP to a port; one flow
    int firstHop = 1;                // TTLs below it are never probed: 1..maxHops
    // Whether each round's outcomes are kept for TakeFinishedRounds (a caller that never takes
    // them leaves this off, so nothing piles up).
    bool recordRounds = false;
    // Told of every counted outcome and every round's end; may be null. It outlives the trace.
    TContinuousObserver* observer = nullptr;
};

// settings within the trace's bounds: the hop counts, the timeout and the flows clamped to
// their ranges (TraceLimits.h, ProbeProtocol.h), a negative send gap made none.
TContinuousSettings BoundedContinuousSettings(TContinuousSettings settings);

// What one round's probe at one TTL came to.
struct TRoundProbe {
    int ttl = 0;
    std::uint32_t status = 0;             // an IP_* code; IP_REQ_TIMED_OUT for a loss
    std::optional<std::string> responder; // the answering node's address
    std::optional<std::uint32_t> roundTripUs;
    std::optional<TUnreachable> unreachable;
};

// One round, once every probe of it has its outcome: its probes by TTL (a probe withdrawn
// before its outcome came is left out).
struct TRoundRecord {
    int round = 0; // counting from 1, in the order the rounds were started
    std::chrono::system_clock::time_point started;
    std::optional<int> flow; // with more than one flow, the one the round probed
    std::vector<TRoundProbe> probes;
};

// One hop of a continuous trace as it stands: its statistics, and what its latest answer said
// of the path.
struct TContinuousHopState {
    int hop = 0; // its TTL
    THopStatistics statistics;
    THopVerdict verdict = THopVerdict::None;
    std::optional<TUnreachable> unreachable;
    std::vector<TMplsLabel> mpls; // the label stack of its latest answer
    // With more than one flow (TProbeMethod::Flows), the statistics of each flow's probes:
    // round r probes flow r mod the flows, so each flow is a path of its own.
    std::vector<THopStatistics> flows;
};

// A trace that measures the path again and again, on the probe engine: each round sends one
// probe to every TTL up to the path's end, a small gap apart, and every probe's outcome
// counts as it comes: an answer at once, a loss once its own timeout has passed. Rounds
// overlap: a silent hop never holds back the next round, so rounds start every interval,
// whatever the path. Once a hop has said where the path ends (the target's answer, or a
// Destination Unreachable), no TTL beyond it is probed, and probes beyond it still out are
// withdrawn; should the node there later pass a probe on, the path has grown and the next
// round probes every TTL again. The caller drives it:
//
//   TContinuousTrace trace(services, sender, settings, stop);
//   if (trace.Open())
//       for (...) { wait until the round's time; trace.StartRound(time); }
//       while (!trace.Settled()) trace.AwaitChange(slice);
//   trace.Close();
//
// A probe whose fate is unknown when the run is closed (withdrawn by a stop) counts neither
// as sent nor as lost; a round counts once any of its probes has an outcome, so a hop probed
// in every round has as many probes sent as the run has rounds.
class TContinuousTrace {
public:
    TContinuousTrace(TTraceServices& services, TProbeSender& sender, TContinuousSettings settings,
                     const TEvent& stop);
    ~TContinuousTrace();
    TContinuousTrace(const TContinuousTrace&) = delete;
    TContinuousTrace& operator=(const TContinuousTrace&) = delete;

    // Looks up the target and opens the probe channel of its family. False when the run
    // cannot go on: Run() then says why (an error, or a cancel).
    bool Open();
    // Sends the next round: TTL t at start + (t - 1) gaps.
    void StartRound(TProbeClock::time_point start);
    // Waits up to limit, or until stop, for an outcome to come; true when one came since the
    // last call.
    bool AwaitChange(std::chrono::nanoseconds limit);
    // Whether every probe sent has its outcome.
    bool Settled() const;
    // Withdraws the probes still out and marks the run's end time and how it ended: canceled
    // when stop was set, else by what the path said.
    void Close();
    // As Close, but the end is always what the path said: for a run whose stop is its normal
    // end (one without a round count).
    void Finish();
    // Starts the statistics and the round count over; the path's end stays known. Outcomes of
    // the probes already out count no more.
    void ResetStatistics();
    // The rounds finished since the last call, in order (only with recordRounds). A round
    // waits for every earlier one.
    std::vector<TRoundRecord> TakeFinishedRounds();

    // The settings as the trace keeps them: within its bounds.
    const TContinuousSettings& Settings() const { return FSettings; }
    // The run as the classic trace records it (no hops): target, address, times, end.
    TRunRecord Run() const;
    // The run as it would end were it closed now: the end decided from the hops' answers so
    // far (Run's end stays open until Close).
    TRunRecord RunSoFar() const;
    int Rounds() const;
    // The hops to show, from the first hop probed: up to the path's end once known, else
    // every TTL probed.
    std::vector<TContinuousHopState> Hops() const;
    // The hop the path ends at, once known.
    std::optional<int> PathEndHop() const;

private:
    struct TRound {
        int outstanding = 0;
        bool counted = false;
        TRoundOutcome outcome;
    };
    void CloseAs(bool stopCancels);
    void Record(std::uint64_t round, int ttl, const TProbeResult& result,
                const std::optional<TUnreachable>& unreachable);
    // The flow the probes of round go by (0 with one flow or none).
    std::uint16_t FlowOfRound(std::uint64_t round) const;
    void TakeOutcome(std::uint64_t round, int ttl, const TProbeResult& result,
                     TProbeClock::time_point sentAt);
    // Withdraws, under the lock, the probes beyond ttl; returns their owners to cancel.
    std::vector<std::uint64_t> WithdrawBeyond(int ttl, std::vector<TRoundOutcome>& ended);
    // Forgets round once it has every outcome; its outcome goes to ended.
    void Settle(std::uint64_t round, std::vector<TRoundOutcome>& ended);
    std::vector<THopEnding> Endings() const;
    void Signal();

    TTraceServices& FServices;
    TProbeSender& FSender;
    const TContinuousSettings FSettings;
    const TEvent& FStop;
    TProbeDestination FDestination;
    std::vector<std::uint64_t> FOwners; // one per TTL, so that a TTL's probes go together
    TChangeSignal FChanged;             // raised at every outcome

    mutable std::mutex FLock; // guards everything below; outcomes come on the engine's thread
    TRunRecord FRun;
    bool FClosed = false;
    std::vector<TContinuousHopState> FHops;          // by TTL - 1
    std::vector<std::deque<std::uint64_t>> FPending; // by TTL - 1: the rounds of its probes out
    std::map<std::uint64_t, TRound> FOpenRounds;
    std::uint64_t FNextRound = 0;
    std::uint64_t FFirstCountedRound = 0; // rounds before it were started before a reset
    std::map<std::uint64_t, TRoundRecord> FRoundRecords; // with recordRounds, until taken
    int FRounds = 0;
    int FLimit = 0;      // TTLs 1 to this are probed
    int FProbedTtls = 0; // the most TTLs any round probed
    int FFirst = 1;      // the first TTL probed
};
