// SPDX-License-Identifier: MIT
#pragma once

#include "ContinuousObserver.h"
#include "ContinuousTrace.h"
#include "Event.h"
#include "RoundSchedule.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

class TProbeSender;
class TTraceServices;

// A continuous trace that runs by itself on a thread of its own, for a window that watches a
// path: it looks the target up, then starts a round every interval until stopped; rounds can
// be paused and the interval changed as it runs. What it measured is read at any time, and
// every probe's outcome is kept until taken, so that a timeline misses none.
//
// changed is called (on the watch's or the probe engine's thread) when there is something
// new to read: once, until the next TakeSamples; never once Stop has returned.
class TContinuousWatch final : private TContinuousObserver {
public:
    TContinuousWatch(TTraceServices& services, TProbeSender& sender, TContinuousSettings settings,
                     std::chrono::microseconds interval, std::function<void()> changed,
                     bool paused = false);
    // Stops.
    ~TContinuousWatch() override;
    TContinuousWatch(const TContinuousWatch&) = delete;
    TContinuousWatch& operator=(const TContinuousWatch&) = delete;

    // While paused no round starts; probes out still come back. A pause moves the rounds'
    // schedule on by its length (TRoundSchedule); a watch started paused starts its first
    // round when resumed.
    void SetPaused(bool paused);
    bool Paused() const;
    // Counts from the start of the last round: a shorter interval applies at once. Brought
    // within the continuous trace's bounds (ContinuousIntervalUs) for the watch's hops.
    void SetInterval(std::chrono::microseconds interval);
    std::chrono::microseconds Interval() const;

    // Ends the rounds, withdraws every probe still out and waits for the thread: once it
    // returns, no probe of this watch leaves and changed is not called again.
    void Stop();

    // The run so far: its end decided from the answers so far by the engine's one rule
    // (an error when the target could not be looked up or probed).
    TRunRecord Run() const;
    int Rounds() const { return FTrace.Rounds(); }
    std::vector<TContinuousHopState> Hops() const { return FTrace.Hops(); }
    // The outcomes that came since the last call, in the order they counted.
    std::vector<TProbeOutcome> TakeSamples();
    // The wall-clock time of a probe clock's time.
    std::chrono::system_clock::time_point WallTime(TProbeClock::time_point time) const;

private:
    void Execute();
    void Notify();
    void ProbeCounted(const TProbeOutcome& outcome) override;
    void RoundEnded(const TRoundOutcome& round) override;

    TEvent FStop;
    TContinuousTrace FTrace;
    std::function<void()> FChanged;
    const std::chrono::system_clock::duration FWallOffset;
    mutable std::mutex FScheduleLock; // guards FSchedule: the window sets it, the thread reads it
    TRoundSchedule FSchedule;
    std::atomic<bool> FNotified{false};
    mutable std::mutex FLock; // guards FSamples and FStopped
    std::vector<TProbeOutcome> FSamples;
    bool FStopped = false;
    std::thread FThread;
};
