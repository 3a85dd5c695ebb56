// SPDX-License-Identifier: MIT
#include "SimulatedNetwork.h"

#include <arpa/inet.h>

#include <algorithm>
#include <utility>

// Simulates a network on a clock that moves only in AdvanceTo. Send settles a probe's whole
// outcome at once from the scripted hops, and AdvanceTo later plays sends and outcomes in time
// order and runs the callbacks. Cancel marks probes finished but leaves them in FProbes, so
// positions in it stay valid.
TSimulatedNetwork::TSimulatedNetwork(TTime now) : FNow(now) {}

int TSimulatedNetwork::Open(int family, const TProbeMethod& /*method*/) {
    FOpened.push_back(family);
    return openError;
}

std::uint64_t TSimulatedNetwork::NewOwner() { return FNextOwner++; }

void TSimulatedNetwork::Send(std::uint64_t owner, TProbeRequest request, TProbeDone done) {
    TProbe probe;
    probe.owner = owner;
    probe.request = std::move(request);
    probe.done = std::move(done);
    // A probe with TTL 1 opens a new round, so it has to be sent first in its round. Once the
    // count is 2, that probe and the higher TTLs after it belong to round 1.
    if (probe.request.Ttl == 1)
        ++FTtl1Probes;
    probe.round = FTtl1Probes - 1;
    probe.sendAt = std::max(probe.request.SendAt, FNow); // a time passed: at once
    Decide(probe);
    FProbes.push_back(std::move(probe));
}

void TSimulatedNetwork::Cancel(std::uint64_t owner) {
    // This covers probes not yet sent as well. AdvanceTo skips finished ones, so their callbacks
    // do not run.
    for (TProbe& probe : FProbes)
        if (probe.owner == owner)
            probe.finished = true;
}

const TSimulatedNetwork::THop* TSimulatedNetwork::HopOf(int ttl, int round) const {
    const THop* hop = nullptr;
    if (const auto found = hops.find(ttl); found != hops.end())
        hop = &found->second;
    // The key is (round, ttl). A change holds from its round onwards, and the last match in the
    // iteration wins over earlier ones and over hops.
    for (const auto& [when, changed] : changes)
        if (when.second == ttl && when.first <= round)
            hop = &changed;
    return hop;
}

void TSimulatedNetwork::Decide(TProbe& probe) const {
    const auto timeout = std::chrono::milliseconds(probe.request.TimeoutMs);
    const THop* hop = HopOf(probe.request.Ttl, probe.round);
    // The null test comes first because the others read the hop. A round trip equal to the timeout
    // is lost too: 1000 ms against a timeout of 1000.
    const bool lost = hop == nullptr || hop->responder.empty() ||
                      hop->lostInRounds.contains(probe.round) ||
                      std::chrono::milliseconds(hop->roundTripMs) >= timeout;
    if (lost) {
        probe.result = TProbeResult{}; // IP_REQ_TIMED_OUT from nobody
        probe.outcomeAt = probe.sendAt + timeout;
        return;
    }
    TProbeResult& result = probe.result;
    result.Status = hop->status;
    result.Answered = true;
    result.IcmpType = hop->icmpType;
    result.IcmpCode = hop->icmpCode;
    result.RoundTripUs = static_cast<std::uint32_t>(hop->roundTripMs) * 1000;
    // The responder's text must be an address of the request's family for inet_pton to convert it.
    const int family = probe.request.Family;
    ::inet_pton(family, hop->responder.c_str(), result.Responder.data());
    probe.outcomeAt = probe.sendAt + std::chrono::milliseconds(hop->roundTripMs);
}

// Counts probes still waiting to be sent as well as those waiting for an outcome.
int TSimulatedNetwork::Outstanding() const {
    return static_cast<int>(
        std::count_if(FProbes.begin(), FProbes.end(), [](const TProbe& p) { return !p.finished; }));
}

void TSimulatedNetwork::AdvanceTo(TTime time) {
    // Handles one event per pass and searches afresh, because a callback may have withdrawn probes
    // that were due.
    for (;;) {
        // The next thing due: a send, else an outcome; at one time, sends first, then in the
        // order the probes were sent.
        std::optional<std::size_t> next;
        TTime nextAt = time;
        bool nextIsSend = false;
        for (std::size_t i = 0; i < FProbes.size(); ++i) {
            const TProbe& probe = FProbes[i];
            if (probe.finished)
                continue;
            const bool isSend = !probe.sent;
            const TTime at = isSend ? probe.sendAt : probe.outcomeAt;
            if (at > time)
                continue;
            // On a tie the earlier probe stays, unless only the newcomer is a send: if probe 0's
            // outcome and probe 1's send both fall at 100, the send goes first.
            if (!next || at < nextAt || (at == nextAt && isSend && !nextIsSend)) {
                next = i;
                nextAt = at;
                nextIsSend = isSend;
            }
        }
        if (!next)
            break;
        FNow = nextAt;
        TProbe& probe = FProbes[*next];
        if (nextIsSend) {
            // The probe stays in play and comes up again at outcomeAt, within this same call if
            // that is no later than time.
            probe.sent = true;
            FSent.push_back({probe.request.Ttl, probe.round, nextAt});
            continue;
        }
        // Marked before the callback runs, so Outstanding() called from inside it no longer counts
        // this probe.
        probe.finished = true;
        FDelivered.push_back({probe.request.Ttl, probe.round, nextAt, probe.result});
        // The callback may withdraw probes (FProbes keeps its size: no new sends come from it).
        const TProbeDone done = probe.done;
        const TProbeResult result = probe.result;
        done(result);
    }
    // The clock reaches time even when nothing was due, and an earlier time does not turn it back.
    FNow = std::max(FNow, time);
}
