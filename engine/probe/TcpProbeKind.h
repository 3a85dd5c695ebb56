// SPDX-License-Identifier: MIT
#pragma once

#include "ProbeChannelKind.h"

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
