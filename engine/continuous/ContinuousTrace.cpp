// SPDX-License-Identifier: MIT
#include "ContinuousTrace.h"

#include "HelperProtocol.h"
#include "RunStart.h"
#include "TraceLimits.h"
#include "TraceTexts.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cstring>

namespace {

static_assert(kContinuousProbesPerSecond <= kHelperProbesPerSecond,
              "a continuous trace must not send faster than the capability helper admits");

sockaddr_storage TargetOf(const TProbeDestination& destination) {
    sockaddr_storage target{};
    if (destination.Ipv6) {
        // The IPv6 address is copied as a whole structure, family and scope included, so only the
        // port needs clearing.
        std::memcpy(&target, &destination.Address6, sizeof destination.Address6);
        reinterpret_cast<sockaddr_in6&>(target).sin6_port = 0;
    } else {
        auto& target4 = reinterpret_cast<sockaddr_in&>(target);
        target4.sin_family = AF_INET;
        // Copied without conversion, so Address must already be in network byte order.
        target4.sin_addr.s_addr = destination.Address;
    }
    return target;
}

std::string AddressText(const TProbeAddress& address, bool ipv6) {
    char text[INET6_ADDRSTRLEN] = {};
    ::inet_ntop(ipv6 ? AF_INET6 : AF_INET, address.data(), text, sizeof text);
    return text;
}

} // namespace

// maxHops is bounded first because firstHop is bounded against it. A negative sendGap becomes
// zero; otherwise higher TTLs would be due before lower ones.
TContinuousSettings BoundedContinuousSettings(TContinuousSettings settings) {
    settings.maxHops = BoundedMaxHops(settings.maxHops);
    settings.firstHop = BoundedFirstHop(settings.firstHop, settings.maxHops);
    settings.timeoutMs = BoundedTimeout(settings.timeoutMs);
    settings.sendGap = std::max(settings.sendGap, std::chrono::microseconds::zero());
    settings.method.Flows = std::clamp(settings.method.Flows, 0, kMaxFlows);
    return settings;
}

TContinuousTrace::TContinuousTrace(TTraceServices& services, TProbeSender& sender,
                                   TContinuousSettings settings, const TEvent& stop)
    : FServices(services), FSender(sender),
      FSettings(BoundedContinuousSettings(std::move(settings))), FStop(stop) {
    FRun.target = FSettings.target;
    FRun.started = std::chrono::system_clock::now();
    FRun.ended = FRun.started;
    FHops.resize(static_cast<std::size_t>(FSettings.maxHops));
    // A single flow would only repeat the hop's own statistics, so separate ones are kept from two
    // flows up.
    const int flows = FSettings.method.Flows > 1 ? FSettings.method.Flows : 0;
    // Everywhere in this class the entry for a TTL is at index ttl - 1, also for TTLs below
    // firstHop, which are never probed.
    for (std::size_t index = 0; index < FHops.size(); ++index) {
        FHops[index].hop = static_cast<int>(index) + 1;
        FHops[index].flows.resize(static_cast<std::size_t>(flows));
    }
    FFirst = FSettings.firstHop;
    FPending.resize(FHops.size());
    FLimit = FSettings.maxHops;
    // Each TTL has its own owner, so the probes beyond a path's end can be cancelled without
    // touching those of nearer hops.
    for (int ttl = 1; ttl <= FSettings.maxHops; ++ttl)
        FOwners.push_back(FSender.NewOwner());
}

TContinuousTrace::~TContinuousTrace() {
    for (std::uint64_t owner : FOwners)
        FSender.Cancel(owner); // no outcome reaches this object once it is gone
}

// StartRun fills a copy while the lock is free, so Run() and the other readers need not wait for
// it. FDestination is set only on success: StartRound must not be called until this has returned
// true.
bool TContinuousTrace::Open() {
    TRunRecord run = Run();
    const TRunStart start = StartRun(
        FServices, FSettings.target, FSettings.family, &FStop,
        [this](const TProbeDestination& destination) {
            return FSender.Open(destination.Ipv6 ? AF_INET6 : AF_INET, FSettings.method);
        },
        run);
    const std::lock_guard lock(FLock);
    FRun = run;
    if (start.result == TRunStartResult::Stopped)
        FRun.end = TTraceEnd::Canceled;
    // Other failures keep the end that StartRun left in the record.
    if (start.result != TRunStartResult::Ready)
        return false;
    FDestination = start.destination;
    return true;
}

// With 4 flows, rounds 0 to 3 use flows 0 to 3 and round 4 uses flow 0 again. Without several
// flows it is 0.
std::uint16_t TContinuousTrace::FlowOfRound(std::uint64_t round) const {
    return static_cast<std::uint16_t>(
        FSettings.method.Flows > 1 ? round % static_cast<std::uint64_t>(FSettings.method.Flows)
                                   : 0);
}

// The round is entered in the books under the lock before its first probe is sent, since an
// outcome may come while the loop below is still sending and must find its round. The sending
// itself runs without the lock, which TakeOutcome needs.
void TContinuousTrace::StartRound(TProbeClock::time_point start) {
    std::uint64_t round;
    int ttls;
    {
        const std::lock_guard lock(FLock);
        if (FClosed)
            return;
        round = FNextRound++;
        ttls = FLimit;
        // One outcome is owed per TTL: from FFirst 3 to a limit of 10 that makes 8. The round
        // stays open until each has come in or been withdrawn.
        FOpenRounds[round].outstanding = ttls - FFirst + 1;
        FProbedTtls = std::max(FProbedTtls, ttls);
        for (int ttl = FFirst; ttl <= ttls; ++ttl)
            FPending[static_cast<std::size_t>(ttl - 1)].push_back(round);
        if (FSettings.recordRounds) {
            TRoundRecord& record = FRoundRecords[round];
            record.round = static_cast<int>(round) + 1;
            if (FSettings.method.Flows > 1)
                record.flow = FlowOfRound(round);
            // The start is given on the probe clock, so its distance from now is carried over to
            // the wall clock: a round due in 200 ms is recorded as now plus 200 ms.
            record.started = std::chrono::system_clock::now() +
                             std::chrono::duration_cast<std::chrono::system_clock::duration>(
                                 start - TProbeClock::now());
        }
    }
    TProbeRequest request;
    request.Family = FDestination.Ipv6 ? AF_INET6 : AF_INET;
    request.Target = TargetOf(FDestination);
    request.TimeoutMs = static_cast<std::uint32_t>(FSettings.timeoutMs);
    ApplyProbeMethod(request, FSettings.method);
    if (FSettings.method.Flows > 1)
        request.Flow = FlowOfRound(round);
    for (int ttl = FFirst; ttl <= ttls; ++ttl) {
        request.Ttl = ttl;
        // With a gap of 10 ms and FFirst 1, TTL 1 is due at start and TTL 4 is due 30 ms later.
        request.SendAt = start + (ttl - FFirst) * FSettings.sendGap;
        FSender.Send(FOwners[static_cast<std::size_t>(ttl - 1)], request,
                     [this, round, ttl, sentAt = request.SendAt](const TProbeResult& result) {
                         TakeOutcome(round, ttl, result, sentAt);
                     });
    }
}

// Books one probe's outcome under the lock: statistics, the round's record, the hop's verdict and
// the path's limit. What must happen outside the lock, cancelling and telling the observer, is
// collected in local variables and done after it.
void TContinuousTrace::TakeOutcome(std::uint64_t round, int ttl, const TProbeResult& result,
                                   TProbeClock::time_point sentAt) {
    std::vector<std::uint64_t> withdrawn;
    TProbeOutcome counted;
    bool counts = false;
    std::vector<TRoundOutcome> ended;
    {
        const std::lock_guard lock(FLock);
        std::deque<std::uint64_t>& pending = FPending[static_cast<std::size_t>(ttl - 1)];
        // The entry in FPending is the probe's claim to be counted. WithdrawBeyond has already
        // reduced outstanding for a probe it removed, and may have erased the round; going on
        // would create that round anew in FOpenRounds.
        const auto entry = std::find(pending.begin(), pending.end(), round);
        if (FClosed || entry == pending.end())
            return; // withdrawn meanwhile: its fate is not counted
        pending.erase(entry);
        TContinuousHopState& hop = FHops[static_cast<std::size_t>(ttl - 1)];
        const std::optional<TUnreachable> unreachable =
            UnreachableOf(FDestination.Ipv6, result.IcmpType, result.IcmpCode, result.Status);
        TRound& open = FOpenRounds[round];
        --open.outstanding;
        // After a reset at FNextRound 12, outcomes of rounds 0 to 11 add no figures, yet they
        // still settle their rounds and still update verdicts and the limit.
        counts = round >= FFirstCountedRound; // else started before a reset
        if (counts) {
            counted.ttl = ttl;
            counted.sentAt = sentAt;
            counted.answered = result.Answered;
            if (result.Answered) {
                counted.responder = AddressText(result.Responder, FDestination.Ipv6);
                counted.roundTripUs = result.RoundTripUs;
                hop.statistics.AddAnswer(counted.responder, result.RoundTripUs);
                if (!hop.flows.empty())
                    hop.flows[FlowOfRound(round)].AddAnswer(counted.responder, result.RoundTripUs);
                hop.mpls = result.Mpls;
            } else {
                // A timeout is the one unanswered status not put down to this machine. Both kinds
                // count as a loss in the statistics.
                counted.localFailure = result.Status != IP_REQ_TIMED_OUT;
                hop.statistics.AddLoss();
                if (!hop.flows.empty())
                    hop.flows[FlowOfRound(round)].AddLoss();
            }
            // A round counts from its first counted outcome, not from its start, so one whose
            // probes were all withdrawn never shows up in Rounds() or at the observer.
            if (!open.counted) {
                open.counted = true;
                ++FRounds;
            }
            Record(round, ttl, result, unreachable);
        }
        const THopVerdict verdict = VerdictOf(result.Status, unreachable);
        counted.verdict = verdict;
        // A probe without a verdict leaves the last one standing, so one lost answer does not make
        // the hop forget what it said.
        if (verdict != THopVerdict::None) {
            hop.verdict = verdict;
            hop.unreachable = unreachable;
        }
        const bool endsPath = EndsPath(verdict);
        // Outcomes come in any order, so the lowest TTL wins: if 12 ends the path first and 10
        // does so later in the same round, endHop becomes 10.
        if (endsPath && (!open.outcome.endHop || ttl < *open.outcome.endHop)) {
            open.outcome.endHop = ttl;
            open.outcome.reached = verdict == THopVerdict::Reached;
            open.outcome.reachedRoundTripUs = open.outcome.reached ? result.RoundTripUs : 0;
        }
        if (endsPath && ttl < FLimit) {
            // The target answering at TTL 12 under a limit of 30 withdraws what is pending for 13
            // to 30, and later rounds stop at 12. This can settle and erase the current round as
            // well, so the reference open must not be used from here on.
            withdrawn = WithdrawBeyond(ttl, ended);
            FLimit = ttl;
        } else if (verdict == THopVerdict::PassedOn && ttl == FLimit &&
                   FLimit < FSettings.maxHops) {
            // The node where the path ended passed a probe on: the path has grown.
            FLimit = FSettings.maxHops;
        }
        // Does nothing when the withdrawal above has already settled this round.
        Settle(round, ended);
    }
    // On the engine's thread, which delivers these TTLs' outcomes: none can come meanwhile.
    for (std::uint64_t owner : withdrawn)
        FSender.Cancel(owner);
    // The observer is called without the lock, so it may read this trace through the locking
    // methods. The probe goes before the rounds it completed.
    if (FSettings.observer != nullptr) {
        if (counts)
            FSettings.observer->ProbeCounted(counted);
        for (const TRoundOutcome& outcome : ended)
            FSettings.observer->RoundEnded(outcome);
    }
    Signal();
}

// The caller must hold the lock. The owners are returned, not cancelled here, so that the caller
// can do that once the lock is released. Statistics of the hops beyond stay; only their verdicts
// go.
std::vector<std::uint64_t> TContinuousTrace::WithdrawBeyond(int ttl,
                                                            std::vector<TRoundOutcome>& ended) {
    std::vector<std::uint64_t> owners;
    for (int beyond = ttl + 1; beyond <= FSettings.maxHops; ++beyond) {
        const auto index = static_cast<std::size_t>(beyond - 1);
        // Settle changes FOpenRounds but not FPending, so this loop's range stays valid.
        for (std::uint64_t round : FPending[index]) {
            --FOpenRounds[round].outstanding;
            Settle(round, ended);
        }
        FPending[index].clear();
        // What the hops beyond the end said is of a path that is no more.
        FHops[index].verdict = THopVerdict::None;
        FHops[index].unreachable.reset();
        owners.push_back(FOwners[index]);
    }
    return owners;
}

// Closes a round that owes no more outcomes; the caller holds the lock. Erasing it makes a second
// call harmless and lets its record be taken. A round without counted outcomes closes without a
// report.
void TContinuousTrace::Settle(std::uint64_t round, std::vector<TRoundOutcome>& ended) {
    const auto found = FOpenRounds.find(round);
    if (found == FOpenRounds.end() || found->second.outstanding > 0)
        return;
    if (found->second.counted)
        ended.push_back(found->second.outcome);
    FOpenRounds.erase(found);
}

void TContinuousTrace::Signal() { FChanged.Raise(); }

bool TContinuousTrace::AwaitChange(std::chrono::nanoseconds limit) {
    return FChanged.Await(FStop, limit);
}

// Also true before the first round and after closing, so it does not tell that anything was
// probed.
bool TContinuousTrace::Settled() const {
    const std::lock_guard lock(FLock);
    return FOpenRounds.empty();
}

// Takes no lock itself, because its callers already hold FLock. Hops beyond the limit are left
// out, and a hop that has said nothing appears with verdict None.
std::vector<THopEnding> TContinuousTrace::Endings() const {
    std::vector<THopEnding> endings;
    for (int ttl = FFirst; ttl <= FLimit; ++ttl) {
        const TContinuousHopState& hop = FHops[static_cast<std::size_t>(ttl - 1)];
        endings.push_back({ttl, hop.verdict, hop.unreachable});
    }
    return endings;
}

void TContinuousTrace::Record(std::uint64_t round, int ttl, const TProbeResult& result,
                              const std::optional<TUnreachable>& unreachable) {
    const auto record = FRoundRecords.find(round);
    // There is no record when rounds are not recorded or a reset has dropped them.
    if (record == FRoundRecords.end())
        return;
    TRoundProbe probe{ttl, result.Status, std::nullopt, std::nullopt, unreachable};
    if (result.Answered) {
        probe.responder = AddressText(result.Responder, FDestination.Ipv6);
        probe.roundTripUs = result.RoundTripUs;
    }
    auto& probes = record->second.probes;
    // Probes are kept in TTL order whatever order they came in: an outcome for TTL 2 after those
    // for 1 and 3 goes between them.
    probes.insert(std::upper_bound(probes.begin(), probes.end(), ttl,
                                   [](int t, const TRoundProbe& p) { return t < p.ttl; }),
                  std::move(probe));
}

// Stops at the first record whose round is still open, so rounds are handed out in sequence: while
// round 4 is open, a finished round 5 waits. The limit applied is the one known now, not the one
// the round started with. After closing no round is open, so the rest come out, including rounds
// cut short.
std::vector<TRoundRecord> TContinuousTrace::TakeFinishedRounds() {
    const std::lock_guard lock(FLock);
    std::vector<TRoundRecord> finished;
    while (!FRoundRecords.empty() && !FOpenRounds.contains(FRoundRecords.begin()->first)) {
        // Answers from beyond where the path ends (the target's own, to higher TTLs sent before
        // its first answer came) are no hops of the path.
        std::erase_if(FRoundRecords.begin()->second.probes,
                      [&](const TRoundProbe& probe) { return probe.ttl > FLimit; });
        // A round none of whose probes came to anything (all withdrawn) is no round.
        if (!FRoundRecords.begin()->second.probes.empty())
            finished.push_back(std::move(FRoundRecords.begin()->second));
        FRoundRecords.erase(FRoundRecords.begin());
    }
    return finished;
}

// Round numbers run on, and verdicts and the limit stay, so the next round probes the path already
// known instead of searching for its end again.
void TContinuousTrace::ResetStatistics() {
    const std::lock_guard lock(FLock);
    FFirstCountedRound = FNextRound;
    FRounds = 0;
    for (TContinuousHopState& hop : FHops) {
        hop.statistics = THopStatistics();
        for (THopStatistics& flow : hop.flows)
            flow = THopStatistics();
    }
    // The rounds under way were started before: none of them is reported.
    FRoundRecords.clear();
}

// Close reports a raised stop event as a cancellation; Finish ignores the event and judges the run
// by how far the path got.
void TContinuousTrace::Close() { CloseAs(true); }

void TContinuousTrace::Finish() { CloseAs(false); }

// FClosed is set first, so no new round starts and late outcomes are dropped. The owners are then
// cancelled without the lock, since TakeOutcome needs it for an outcome already on its way. Only
// after that are the rounds cleared, without a RoundEnded for those cut short.
void TContinuousTrace::CloseAs(bool stopCancels) {
    {
        const std::lock_guard lock(FLock);
        FClosed = true;
    }
    for (std::uint64_t owner : FOwners)
        FSender.Cancel(owner);
    const std::lock_guard lock(FLock);
    FOpenRounds.clear();
    FRun.ended = std::chrono::system_clock::now();
    // A run that failed or never got an address keeps its end, as there is no path to judge.
    if (FRun.end == TTraceEnd::Error || !FRun.address)
        return;
    if (stopCancels && FStop.IsSet()) {
        FRun.end = TTraceEnd::Canceled;
        return;
    }
    DecideRunEnd(FRun, Endings());
}

TRunRecord TContinuousTrace::Run() const {
    const std::lock_guard lock(FLock);
    return FRun;
}

// Judges a copy as if the run ended now, so FRun stays undecided while probing goes on. Once
// closed, the final record is returned as it is.
TRunRecord TContinuousTrace::RunSoFar() const {
    const std::lock_guard lock(FLock);
    TRunRecord run = FRun;
    if (!FClosed && run.end != TTraceEnd::Error && run.address) {
        run.ended = std::chrono::system_clock::now();
        DecideRunEnd(run, Endings());
    }
    return run;
}

int TContinuousTrace::Rounds() const {
    const std::lock_guard lock(FLock);
    return FRounds;
}

std::vector<TContinuousHopState> TContinuousTrace::Hops() const {
    const std::lock_guard lock(FLock);
    // The limit can exceed what was ever probed, and the probed range can exceed a limit lowered
    // since, so the smaller counts. With FFirst 3, limit 12 and 30 TTLs probed, the result holds
    // hops 3 to 12.
    const int last = std::min(FLimit, FProbedTtls);
    // Without this check the range below would end before it begins when no hop has been probed
    // yet.
    if (last < FFirst)
        return {};
    return {FHops.begin() + (FFirst - 1), FHops.begin() + last};
}

std::optional<int> TContinuousTrace::PathEndHop() const {
    const std::lock_guard lock(FLock);
    // Worked out afresh from the current verdicts, so the answer can change as the path shrinks or
    // grows.
    if (const std::optional<THopEnding> end = PathEnd(Endings()))
        return end->hop;
    return std::nullopt;
}
