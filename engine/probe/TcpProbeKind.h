// SPDX-License-Identifier: MIT
#pragma once

#include "ProbeChannelKind.h"

#include <memory>

// TCP probes: each a connection attempt from a non-blocking socket of its own, which needs
// no privilege. A probe is known by its socket; an ICMP error about its SYN arrives on that
// socket's error queue, the target's answer settles the attempt (connected or refused).
class TTcpProbeKind final : public TProbeChannelKind {
public:
    using TProbeChannelKind::TProbeChannelKind;
    // Closes the sockets of the probes still in flight.
    ~TTcpProbeKind() override;
    TTcpProbeKind(const TTcpProbeKind&) = delete;
    TTcpProbeKind& operator=(const TTcpProbeKind&) = delete;

    void Send(std::uint64_t id, TProbeEngineSide& engine) override;
    // Each probe's socket: connected (writable) or failed (an error).
    void AddDescriptors(std::vector<pollfd>& polled) const override;
    void Read(const pollfd& ready, TProbeEngineSide& engine) override;
    // The probe's connection goes with it, reset if it got that far.
    void Withdraw(TProbeOnWire& probe) override;
};

// Opens the TCP channel of family: no socket of its own, each probe opening (and closing) one;
// whether this system lets an ordinary user make one at all is asked now rather than at the
// first probe. Null with errno set.
std::unique_ptr<TProbeChannel> OpenTcpChannel(const TFamilyTraits& family);
