// SPDX-License-Identifier: MIT
#pragma once

#include "ProbeSender.h"

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

// A probe sender over a simulated network and a clock the test moves: nothing happens until
// AdvanceTo, which sends each probe at its time and delivers each outcome at its time, in
// time order, calling the done callbacks on the calling thread. It keeps the real engine's
// promises: one outcome per probe (so a duplicated answer is never seen twice), a timeout
// reported at the send plus the probe's timeout (an answer later than that is the timeout
// and nothing more), and a withdrawn probe is neither sent nor reported.
class TSimulatedNetwork final : public TProbeSender {
public:
    using TTime = TProbeClock::time_point;

    // What a probe to one TTL draws.
    struct THop {
        std::string responder; // empty: silent, every probe is lost
        int roundTripMs = 1;   // beyond the probe's timeout: a loss
        std::uint32_t status = IP_TTL_EXPIRED_TRANSIT;
        std::uint8_t icmpType = 11; // of the answer
        std::uint8_t icmpCode = 0;
        std::set<int> lostInRounds; // rounds (from 0) whose probe is lost
    };
    // Per TTL; a TTL without an entry is silent. Rounds are counted by the probes to TTL 1,
    // which every round sends first.
    std::map<int, THop> hops;
    // From a round on, a TTL draws another answer: (round, TTL) -> what it draws then.
    std::map<std::pair<int, int>, THop> changes;
    // What Open returns.
    int openError = 0;

    // A probe as it went on the wire.
    struct TSent {
        int ttl;
        int round;
        TTime at;
    };
    // A probe's outcome as it was delivered.
    struct TDelivered {
        int ttl;
        int round;
        TTime at;
        TProbeResult result;
    };

    explicit TSimulatedNetwork(TTime now);

    int Open(int family, const TProbeMethod& method) override;
    std::uint64_t NewOwner() override;
    void Send(std::uint64_t owner, TProbeRequest request, TProbeDone done) override;
    void Cancel(std::uint64_t owner) override;

    // Moves the clock to time, sending and delivering everything due until then.
    void AdvanceTo(TTime time);
    TTime Now() const { return FNow; }

    const std::vector<TSent>& Sent() const { return FSent; }
    const std::vector<TDelivered>& Delivered() const { return FDelivered; }
    // Probes neither reported nor withdrawn.
    int Outstanding() const;
    std::vector<int> OpenedFamilies() const { return FOpened; }

private:
    struct TProbe {
        std::uint64_t owner = 0;
        TProbeRequest request;
        TProbeDone done;
        int round = 0;
        TTime sendAt;
        bool sent = false;
        bool finished = false; // reported or withdrawn
        TProbeResult result;
        TTime outcomeAt;
    };
    const THop* HopOf(int ttl, int round) const;
    void Decide(TProbe& probe) const;

    TTime FNow;
    std::uint64_t FNextOwner = 1;
    int FTtl1Probes = 0;
    std::vector<TProbe> FProbes;
    std::vector<TSent> FSent;
    std::vector<TDelivered> FDelivered;
    std::vector<int> FOpened;
};
