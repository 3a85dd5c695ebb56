// SPDX-License-Identifier: MIT
#include "ContinuousWatch.h"

#include <utility>

namespace {

// How long a paused watch sleeps before it looks again whether it was resumed.
constexpr std::chrono::milliseconds kPauseCheck{50};

TContinuousSettings Observed(TContinuousSettings settings, TContinuousObserver* observer) {
    settings.observer = observer;
    return settings;
}

} // namespace

TContinuousWatch::TContinuousWatch(TTraceServices& services, TProbeSender& sender,
                                   TContinuousSettings settings, std::chrono::microseconds interval,
                                   std::function<void()> changed, bool paused)
    : FTrace(services, sender, Observed(std::move(settings), this), FStop),
      FChanged(std::move(changed)),
      FWallOffset(std::chrono::system_clock::now().time_since_epoch() -
                  std::chrono::duration_cast<std::chrono::system_clock::duration>(
                      TProbeClock::now().time_since_epoch())),
      FInterval(interval), FPaused(paused), FThread([this] { Execute(); }) {}

TContinuousWatch::~TContinuousWatch() { Stop(); }

void TContinuousWatch::Execute() {
    const bool opened = FTrace.Open();
    Notify(); // the address, or why there is none
    if (!opened)
        return;
    auto next = TProbeClock::now();
    while (!FStop.IsSet()) {
        if (FPaused) {
            FTrace.AwaitChange(kPauseCheck);
            next = TProbeClock::now();
            continue;
        }
        const auto left = next - TProbeClock::now();
        if (left > std::chrono::nanoseconds(0)) {
            FTrace.AwaitChange(std::min<std::chrono::nanoseconds>(left, kPauseCheck));
            continue;
        }
        FTrace.StartRound(next);
        // Rounds keep their schedule; one that fell far behind (a stalled machine) starts
        // the next from now rather than sending a burst to catch up.
        next = std::max(next + FInterval.load(), TProbeClock::now());
    }
}

void TContinuousWatch::Notify() {
    {
        const std::lock_guard lock(FLock);
        if (FStopped)
            return;
    }
    if (!FNotified.exchange(true) && FChanged)
        FChanged();
}

void TContinuousWatch::SetPaused(bool paused) { FPaused = paused; }

void TContinuousWatch::SetInterval(std::chrono::microseconds interval) { FInterval = interval; }

void TContinuousWatch::Stop() {
    FStop.Set();
    if (FThread.joinable())
        FThread.join();
    // No round starts any more: withdraw what is out. Close returns once no outcome runs.
    FTrace.Close();
    const std::lock_guard lock(FLock);
    FStopped = true;
}

TRunRecord TContinuousWatch::Run() const { return FTrace.RunSoFar(); }

void TContinuousWatch::ProbeCounted(const TProbeOutcome& outcome) {
    {
        const std::lock_guard lock(FLock);
        FSamples.push_back(outcome);
    }
    Notify();
}

void TContinuousWatch::RoundEnded(const TRoundOutcome& /*round*/) {}

std::vector<TProbeOutcome> TContinuousWatch::TakeSamples() {
    FNotified = false;
    const std::lock_guard lock(FLock);
    return std::exchange(FSamples, {});
}

std::chrono::system_clock::time_point
TContinuousWatch::WallTime(TProbeClock::time_point time) const {
    return std::chrono::system_clock::time_point(
        FWallOffset +
        std::chrono::duration_cast<std::chrono::system_clock::duration>(time.time_since_epoch()));
}
