// SPDX-License-Identifier: MIT
#include "ContinuousTrace.h"

#include "HelperProtocol.h"
#include "TraceLimits.h"
#include "TraceTexts.h"
#include "TraceThrd.h"

#include <algorithm>

namespace {

static_assert(kContinuousProbesPerSecond <= kHelperProbesPerSecond,
              "a continuous trace must not send faster than the capability helper admits");

// Time for the last answer's hand-over after a prober's own wait has ended.
constexpr std::chrono::milliseconds kRoundSlack{100};

// An answer that says no probe gets farther: the target's own, or an unreachable one.
bool EndsThePath(std::uint32_t status) {
    switch (status) {
    case IP_SUCCESS:
    case IP_DEST_NET_UNREACHABLE:
    case IP_DEST_HOST_UNREACHABLE:
    case IP_DEST_PROT_UNREACHABLE:
    case IP_DEST_PORT_UNREACHABLE:
        return true;
    default:
        return false;
    }
}

} // namespace

TContinuousTrace::TContinuousTrace(TTraceServices& services, TContinuousSettings settings,
                                   const TEvent& stop)
    : FServices(services), FSettings(std::move(settings)), FStop(stop) {
    FRun.target = FSettings.target;
    FRun.started = std::chrono::system_clock::now();
    FRun.ended = FRun.started;
    FHops.resize(static_cast<std::size_t>(FSettings.maxHops));
    FProbers.resize(FHops.size());
}

TContinuousTrace::~TContinuousTrace() {
    std::vector<std::unique_ptr<TTtlProber>> probers;
    {
        const std::lock_guard lock(FLock);
        probers = std::move(FProbers);
    }
    for (const auto& prober : probers)
        if (prober)
            prober->Retire(); // all at once; the joins below then take no time each
}

bool TContinuousTrace::Open() {
    const std::optional<std::string> forward =
        LookUpTarget(FServices, FSettings.target, FSettings.family, &FStop);
    const std::lock_guard lock(FLock);
    if (!forward) {
        FRun.end = TTraceEnd::Canceled;
        return false;
    }
    const std::optional<TProbeDestination> destination = DestinationOf(*forward, FSettings.family);
    if (!destination) {
        FRun.end = TTraceEnd::Error;
        FRun.errorMessage = kUnresolvedTargetMessage;
        FRun.errorCode = kUnresolvedTargetCode;
        return false;
    }
    FDestination = *destination;
    FRun.address = *forward;
    FRun.family = destination->Ipv6 ? TTracedFamily::Ipv6 : TTracedFamily::Ipv4;
    return true;
}

void TContinuousTrace::StartRound() {
    auto ended = std::make_unique<TEvent>();
    const std::lock_guard lock(FLock);
    ++FRound;
    FRoundEnded = std::move(ended);
    FActiveTtls = FTargetDistance.value_or(FSettings.maxHops);
    FOutcomes.assign(static_cast<std::size_t>(FActiveTtls), std::nullopt);
    const auto start = std::chrono::steady_clock::now();
    for (int ttl = 1; ttl <= FActiveTtls; ++ttl) {
        auto& prober = FProbers[static_cast<std::size_t>(ttl - 1)];
        if (!prober)
            prober = std::make_unique<TTtlProber>(
                FServices, FDestination, ttl, FSettings.timeoutMs,
                [this](const TTtlOutcome& outcome) { TakeOutcome(outcome); });
        prober->Probe(FRound, start + (ttl - 1) * FSettings.sendGap);
    }
    FRoundDeadline = start + (FActiveTtls - 1) * FSettings.sendGap +
                     std::chrono::milliseconds(FSettings.timeoutMs) + kRoundSlack;
}

void TContinuousTrace::TakeOutcome(const TTtlOutcome& outcome) {
    const std::lock_guard lock(FLock);
    if (outcome.round != FRound || outcome.ttl > FActiveTtls)
        return; // a prober retired meanwhile, or one beyond the target
    FOutcomes[static_cast<std::size_t>(outcome.ttl - 1)] = outcome;
    if (outcome.channelFailed) {
        FRoundEnded->Set();
        return;
    }
    if (outcome.answered && EndsThePath(outcome.status) && outcome.ttl < FActiveTtls) {
        RetireBeyond(outcome.ttl);
        FActiveTtls = outcome.ttl;
    }
    if (RoundComplete())
        FRoundEnded->Set();
}

void TContinuousTrace::RetireBeyond(int ttl) {
    for (std::size_t i = static_cast<std::size_t>(ttl); i < FProbers.size(); ++i)
        if (FProbers[i])
            FProbers[i]->Retire();
}

bool TContinuousTrace::RoundComplete() const {
    return std::all_of(
        FOutcomes.begin(), FOutcomes.begin() + FActiveTtls,
        [](const std::optional<TTtlOutcome>& outcome) { return outcome.has_value(); });
}

bool TContinuousTrace::AwaitRound(std::chrono::nanoseconds limit) {
    const TEvent* ended;
    std::chrono::steady_clock::time_point deadline;
    {
        const std::lock_guard lock(FLock);
        ended = FRoundEnded.get();
        deadline = FRoundDeadline;
    }
    if (ended->IsSet() || FStop.IsSet())
        return true;
    const auto left = deadline - std::chrono::steady_clock::now();
    if (left <= std::chrono::nanoseconds(0))
        return true;
    const auto wait = std::min<std::chrono::nanoseconds>(limit, left);
    if (WaitReadable(ended->Descriptor(), &FStop, wait.count()) != TWaitResult::TimedOut)
        return true;
    return ended->IsSet() || std::chrono::steady_clock::now() >= deadline;
}

bool TContinuousTrace::FinishRound() {
    std::vector<std::unique_ptr<TTtlProber>> retired;
    const std::lock_guard lock(FLock);
    const bool stopped = FStop.IsSet();
    std::optional<int> roundTarget;
    for (int ttl = 1; ttl <= FActiveTtls; ++ttl) {
        const std::optional<TTtlOutcome>& outcome = FOutcomes[static_cast<std::size_t>(ttl - 1)];
        if (outcome && outcome->channelFailed) {
            FRun.end = TTraceEnd::Error;
            FRun.errorMessage = kIcmpOpenFailedMessage;
            FRun.errorCode = outcome->errorCode;
            return false;
        }
    }
    for (int ttl = 1; ttl <= FActiveTtls; ++ttl) {
        const std::optional<TTtlOutcome>& outcome = FOutcomes[static_cast<std::size_t>(ttl - 1)];
        THopStatistics& hop = FHops[static_cast<std::size_t>(ttl - 1)];
        if (outcome && outcome->answered) {
            hop.AddAnswer(outcome->address, outcome->roundTripUs);
            if (EndsThePath(outcome->status) && !roundTarget)
                roundTarget = ttl;
        } else if (outcome || !stopped) {
            hop.AddLoss(); // a probe still out when a stop came is not counted
        }
    }
    if (!stopped)
        ++FRounds;
    FProbedTtls = std::max(FProbedTtls, FActiveTtls);
    if (roundTarget) {
        FTargetDistance = roundTarget;
    } else if (FTargetDistance) {
        // The node at the target's distance passed the probe on: the path has grown.
        const auto& atTarget = FOutcomes[static_cast<std::size_t>(*FTargetDistance - 1)];
        if (atTarget && atTarget->answered && atTarget->status == IP_TTL_EXPIRED_TRANSIT)
            FTargetDistance.reset();
    }
    if (FTargetDistance)
        for (std::size_t i = static_cast<std::size_t>(*FTargetDistance); i < FProbers.size(); ++i)
            if (FProbers[i])
                retired.push_back(std::move(FProbers[i]));
    for (const auto& prober : retired)
        prober->Retire();
    // The retired probers are joined after the lock is released (declared before it).
    return true;
}

void TContinuousTrace::Close() {
    const std::lock_guard lock(FLock);
    FRun.ended = std::chrono::system_clock::now();
    if (FRun.end == TTraceEnd::Error)
        return;
    if (FStop.IsSet())
        FRun.end = TTraceEnd::Canceled;
    else
        FRun.end = FTargetDistance ? TTraceEnd::TargetReached : TTraceEnd::HopLimitReached;
}

TRunRecord TContinuousTrace::Run() const {
    const std::lock_guard lock(FLock);
    return FRun;
}

int TContinuousTrace::Rounds() const {
    const std::lock_guard lock(FLock);
    return FRounds;
}

std::vector<THopStatistics> TContinuousTrace::Hops() const {
    const std::lock_guard lock(FLock);
    const int shown = FTargetDistance.value_or(FProbedTtls);
    return {FHops.begin(), FHops.begin() + shown};
}

std::optional<int> TContinuousTrace::TargetDistance() const {
    const std::lock_guard lock(FLock);
    return FTargetDistance;
}
