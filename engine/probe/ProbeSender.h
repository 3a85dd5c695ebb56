// SPDX-License-Identifier: MIT
#pragma once

#include "ProbeRequest.h"

#include <cstdint>

// What a run needs of a probe engine: a channel of a family, probes sent through it, and a
// way to withdraw all of a run's probes at once. The real engine is TProbeEngine
// (ProbeEngine.h); tests put a simulated network in its place.
class TProbeSender {
public:
    virtual ~TProbeSender() = default;

    // Readies the channel of family (AF_INET, AF_INET6) for probes of method, shared by
    // every run: 0, or the errno that says why none can be had: EOPNOTSUPP where the channel
    // cannot honour what method sets (the capability helper sets no type of service, source
    // or interface, and carries payloads up to its bound), EAFNOSUPPORT for a source address
    // of the other family.
    virtual int Open(int family, const TProbeMethod& method) = 0;
    // A number of its own for a run, under which its probes are sent and withdrawn.
    virtual std::uint64_t NewOwner() = 0;
    // Sends request at its time on the open channel of its family and protocol; done gets its
    // outcome: the answer that is this probe's and no other's, or IP_REQ_TIMED_OUT once its timeout
    // has passed.
    virtual void Send(std::uint64_t owner, TProbeRequest request, TProbeDone done) = 0;
    // Withdraws every probe of owner not yet done: none of them is reported, and once this
    // returns no call of a done of owner's runs (unless this is called from within one).
    virtual void Cancel(std::uint64_t owner) = 0;
};
