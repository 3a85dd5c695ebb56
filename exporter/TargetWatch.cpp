// SPDX-License-Identifier: MIT
#include "TargetWatch.h"

#include "ProbeDestination.h"
#include "TraceLimits.h"
#include "TraceTexts.h"

#include <algorithm>

namespace {

// How soon a lookup under way is looked at again.
constexpr std::chrono::milliseconds kLookupPoll{50};

} // namespace

// FMetrics is declared first, so the initialisers after it can read the target. The schedule
// starts with an empty time point that is not used: Tick consults it only while a trace exists,
// and StartTrace resets it by then.
TTargetWatch::TTargetWatch(std::shared_ptr<TTargetMetrics> metrics, TProbeSender& sender,
                           TTraceServices& services, const TAddressLookups& lookups,
                           TClock::duration firstRoundDelay)
    : FMetrics(std::move(metrics)), FSender(sender), FServices(services), FLookups(lookups),
      FLiteral(DestinationOf(FMetrics->Target().host, FMetrics->Target().family).has_value()),
      FSchedule(
          std::chrono::microseconds(ContinuousIntervalUs(
              std::chrono::duration_cast<std::chrono::microseconds>(FMetrics->Target().interval)
                  .count(),
              FMetrics->Target().maxHops)),
          TClock::time_point{}),
      FFirstRoundDelay(firstRoundDelay) {}

TTargetWatch::~TTargetWatch() {
    FStop.Set();
    EndTrace();
}

TTargetWatch::TClock::time_point TTargetWatch::Tick(TClock::time_point now) {
    const TExporterTarget& target = FMetrics->Target();
    if (FLookup) {
        // No value means the lookup is still under way. The finished lookup is dropped first, so
        // that the next one can start when FNextLookup comes.
        if (const std::optional<std::string> text = FLookup->Result()) {
            FLookup.reset();
            TakeAddress(*text, now);
        }
    } else if (now >= FNextLookup && (!FLiteral || FAddress.empty())) {
        // A literal host comes here only while FAddress is empty: at the first tick, and again
        // after its trace failed to open.
        if (FLiteral) {
            TakeAddress(target.host, now);
        } else {
            FLookup = FLookups(target.host, target.family);
            // A lookup that has its answer at once is taken in the same tick, without waiting for
            // a poll.
            if (const std::optional<std::string> text = FLookup->Result()) {
                FLookup.reset();
                TakeAddress(*text, now);
            }
        }
    }
    if (FTrace)
        if (const std::optional<TClock::time_point> start = FSchedule.TakeDue(now))
            FTrace->StartRound(*start);
    // With a lookup pending and a round due in 20 ms, this gives 20 ms; with the round 3 s away,
    // it gives the 50 ms poll.
    TClock::time_point next = FLookup ? now + kLookupPoll : FNextLookup;
    if (FTrace)
        next = std::min(next, FSchedule.Due());
    return next;
}

void TTargetWatch::TakeAddress(const std::string& text, TClock::time_point now) {
    const TExporterTarget& target = FMetrics->Target();
    if (!DestinationOf(text, target.family)) {
        FMetrics->ResolveFailed();
        FNextLookup = now + kRetry; // the last address found, if any, is probed meanwhile
        return;
    }
    // Set before StartTrace, which replaces it with the shorter kRetry when the trace does not
    // open. An unchanged address keeps its running trace and schedule.
    FNextLookup = now + kLookUpAgain;
    if (text != FAddress || !FTrace)
        StartTrace(text, now);
}

void TTargetWatch::StartTrace(const std::string& address, TClock::time_point now) {
    EndTrace();
    const TExporterTarget& target = FMetrics->Target();
    TContinuousSettings settings;
    settings.target = address;
    settings.family = target.family;
    settings.maxHops = target.maxHops;
    settings.method.Protocol = target.protocol;
    settings.method.Port = target.port;
    settings.timeoutMs = BoundedTimeout(target.timeout.count());
    settings.observer = FMetrics.get();
    FTrace = std::make_unique<TContinuousTrace>(FServices, FSender, settings, FStop);
    if (!FTrace->Open()) {
        if (FTrace->Run().errorCode == kUnresolvedTargetCode)
            FMetrics->ResolveFailed();
        else
            FMetrics->ChannelFailed();
        FTrace.reset();
        // An empty address lets a literal host through Tick's condition again, so the retry after
        // 10 s happens for it too.
        FAddress.clear();
        FNextLookup = now + kRetry;
        return;
    }
    FAddress = address;
    FMetrics->Resolved(address);
    FSchedule.Reset(now + FFirstRoundDelay);
    // Cleared only after a successful open. With a delay of 2 s, the first trace starts its rounds
    // 2 s after opening, and one opened later for a changed address is due at once.
    FFirstRoundDelay = {};
}

void TTargetWatch::EndTrace() {
    if (!FTrace)
        return;
    FTrace->Close();
    FTrace.reset();
}
