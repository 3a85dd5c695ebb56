// SPDX-License-Identifier: MIT
#include "ContinuousWatch.h"

#include "TraceLimits.h"

#include <algorithm>
#include <optional>
#include <utility>

namespace {

// How long the watch sleeps at most before it looks again at its schedule, which the window
// may have paused, resumed or given a new interval meanwhile.
constexpr std::chrono::milliseconds kScheduleCheck{50};

// The watch itself becomes the observer, replacing any the caller had put in the settings.
TContinuousSettings Observed(TContinuousSettings settings, TContinuousObserver* observer) {
    settings.observer = observer;
    return settings;
}

std::chrono::microseconds BoundedInterval(std::chrono::microseconds interval, int maxHops) {
    return std::chrono::microseconds(ContinuousIntervalUs(interval.count(), maxHops));
}

// A single clock reading serves as both the first due time and the pause's start. A watch started
// paused at 0 s and resumed at 7 s thus has its first round due at 7 s.
TRoundSchedule FirstSchedule(std::chrono::microseconds interval, bool paused) {
    const auto now = TRoundSchedule::TClock::now();
    TRoundSchedule schedule(interval, now);
    if (paused)
        schedule.Pause(now);
    return schedule;
}

} // namespace

// Members are built in the order the class declares them: FStop before FTrace, which keeps a
// reference to it, and FThread last, because Execute uses the other members as soon as the thread
// starts.
TContinuousWatch::TContinuousWatch(TTraceServices& services, TProbeSender& sender,
                                   TContinuousSettings settings, std::chrono::microseconds interval,
                                   std::function<void()> changed, bool paused)
    : FTrace(services, sender, Observed(std::move(settings), this), FStop),
      FChanged(std::move(changed)),
      FWallOffset(std::chrono::system_clock::now().time_since_epoch() -
                  std::chrono::duration_cast<std::chrono::system_clock::duration>(
                      TProbeClock::now().time_since_epoch())),
      FSchedule(FirstSchedule(BoundedInterval(interval, FTrace.Settings().maxHops), paused)),
      FThread([this] { Execute(); }) {}

TContinuousWatch::~TContinuousWatch() { Stop(); }

void TContinuousWatch::Execute() {
    const bool opened = FTrace.Open();
    Notify(); // the address, or why there is none
    if (!opened)
        return;
    while (!FStop.IsSet()) {
        std::optional<TProbeClock::time_point> start;
        TProbeClock::time_point due;
        {
            // Held only to read the schedule, so SetPaused and SetInterval never wait for a round
            // being started or for the sleep below.
            const std::lock_guard lock(FScheduleLock);
            start = FSchedule.TakeDue(TProbeClock::now());
            due = FSchedule.Due();
        }
        if (start) {
            FTrace.StartRound(*start);
            continue;
        }
        // With the next round 200 ms away this waits at most 50 ms, with 20 ms left at most 20 ms.
        // While paused, Due is the clock's maximum, so kScheduleCheck decides.
        FTrace.AwaitChange(
            std::min<std::chrono::nanoseconds>(due - TProbeClock::now(), kScheduleCheck));
    }
}

void TContinuousWatch::Notify() {
    {
        const std::lock_guard lock(FLock);
        if (FStopped)
            return;
    }
    // The exchange lets one caller through until TakeSamples clears the flag. FLock is already
    // released here, so the callback may call TakeSamples itself.
    if (!FNotified.exchange(true) && FChanged)
        FChanged();
}

void TContinuousWatch::SetPaused(bool paused) {
    const std::lock_guard lock(FScheduleLock);
    if (paused)
        FSchedule.Pause(TProbeClock::now());
    else
        FSchedule.Resume(TProbeClock::now());
}

bool TContinuousWatch::Paused() const {
    const std::lock_guard lock(FScheduleLock);
    return FSchedule.Paused();
}

void TContinuousWatch::SetInterval(std::chrono::microseconds interval) {
    const std::lock_guard lock(FScheduleLock);
    FSchedule.SetInterval(BoundedInterval(interval, FTrace.Settings().maxHops));
}

std::chrono::microseconds TContinuousWatch::Interval() const {
    const std::lock_guard lock(FScheduleLock);
    return std::chrono::duration_cast<std::chrono::microseconds>(FSchedule.Interval());
}

void TContinuousWatch::Stop() {
    FStop.Set();
    // The destructor calls Stop again after an explicit one; by then there is no thread left to
    // join.
    if (FThread.joinable())
        FThread.join();
    // No round starts any more: withdraw what is out. Close returns once no outcome runs.
    FTrace.Close();
    // Taken only after Close: Close waits for running outcomes, and ProbeCounted needs this lock
    // to finish.
    const std::lock_guard lock(FLock);
    FStopped = true;
}

TRunRecord TContinuousWatch::Run() const { return FTrace.RunSoFar(); }

void TContinuousWatch::ProbeCounted(const TProbeOutcome& outcome) {
    {
        const std::lock_guard lock(FLock);
        // Stored before Notify, so a callback that reads at once finds this outcome.
        FSamples.push_back(outcome);
    }
    Notify();
}

void TContinuousWatch::RoundEnded(const TRoundOutcome& /*round*/) {}

std::vector<TProbeOutcome> TContinuousWatch::TakeSamples() {
    // Cleared before the samples are taken: an outcome arriving in between costs at most one extra
    // call with nothing to read. Cleared afterwards, it could wipe out the notice for a sample
    // just added.
    FNotified = false;
    const std::lock_guard lock(FLock);
    return std::exchange(FSamples, {});
}

std::chrono::system_clock::time_point
TContinuousWatch::WallTime(TProbeClock::time_point time) const {
    // The offset is fixed at construction, so later changes to the system clock don't shift the
    // samples against each other.
    return std::chrono::system_clock::time_point(
        FWallOffset +
        std::chrono::duration_cast<std::chrono::system_clock::duration>(time.time_since_epoch()));
}
