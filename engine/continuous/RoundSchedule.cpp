// SPDX-License-Identifier: MIT
#include "RoundSchedule.h"

#include <algorithm>

namespace {

// The shortest interval the schedule keeps: a zero one would make every wake-up a round.
constexpr TProbeClock::duration kLeastInterval = std::chrono::microseconds(1);
// A wake-up this late keeps the round's start on the schedule; a later one starts the round at
// once (its TTLs still leave their gap apart rather than all at once) and the schedule goes on
// from there, so that the round after it comes a whole interval later.
constexpr TProbeClock::duration kOnTime = std::chrono::milliseconds(5);

} // namespace

TRoundSchedule::TRoundSchedule(TClock::duration interval, TClock::time_point first)
    : FInterval(std::max(interval, kLeastInterval)), FNext(first) {}

std::optional<TRoundSchedule::TClock::time_point> TRoundSchedule::TakeDue(TClock::time_point now) {
    if (FPausedAt || now < FNext)
        return std::nullopt;
    const TClock::time_point start = now - FNext < kOnTime ? FNext : now;
    FLastStart = start;
    // The rounds missed meanwhile are skipped: the next comes an interval after this one.
    FNext = start + FInterval;
    return start;
}

TRoundSchedule::TClock::time_point TRoundSchedule::Due() const {
    return FPausedAt ? TClock::time_point::max() : FNext;
}

void TRoundSchedule::Pause(TClock::time_point now) {
    if (!FPausedAt)
        FPausedAt = now;
}

void TRoundSchedule::Resume(TClock::time_point now) {
    if (!FPausedAt)
        return;
    FNext += std::max(TClock::duration::zero(), now - *FPausedAt);
    if (FLastStart)
        *FLastStart += std::max(TClock::duration::zero(), now - *FPausedAt);
    FPausedAt.reset();
}

void TRoundSchedule::SetInterval(TClock::duration interval) {
    FInterval = std::max(interval, kLeastInterval);
    if (FLastStart)
        FNext = *FLastStart + FInterval;
}

void TRoundSchedule::Reset(TClock::time_point first) {
    FNext = first;
    FLastStart.reset();
}
