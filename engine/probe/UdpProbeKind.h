// SPDX-License-Identifier: MIT
#pragma once

#include "SocketProbeKind.h"

#include <memory>

// UDP probes from one ordinary UDP socket of the family, which needs no privilege: a probe is
// known by the key at the front of its payload, its answers (ICMP errors that quote it, the
// target's Port Unreachable among them) arrive on the socket's error queue.
class TUdpProbeKind final : public TSocketProbeKind {
public:
    using TSocketProbeKind::TSocketProbeKind;

protected:
    std::vector<std::uint8_t> Prepare(TProbeOnWire& probe, std::uint16_t sequence) override;
    std::size_t EchoedSize(const TProbeOnWire& probe) const override;
    bool RepeatsAfterPendingError() const override;
    std::span<const int> Queues() const override;
    std::optional<std::uint16_t> ClaimedSequence(int flags,
                                                 const TReceived& received) const override;
    std::optional<TEchoAnswer> Match(int flags, const TReceived& received,
                                     const TEchoProbe& probe) const override;
    std::vector<TMplsLabel> MplsLabels(int flags, const TReceived& received) const override;
};

// Opens the UDP channel of family: one socket bound to a port of the kernel's choosing, the
// same for every probe so that the flow stays one, its ICMP errors queued. Null with errno set.
std::unique_ptr<TProbeChannel> OpenUdpChannel(const TFamilyTraits& family);
