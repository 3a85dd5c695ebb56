// SPDX-License-Identifier: MIT
#pragma once

#include "SocketProbeKind.h"

#include <memory>

// ICMP echo requests from a socket of ours: what the datagram and the raw socket share is
// the request they send and the payload handed back; which queues hold their answers, how an
// answer names its probe and how strictly it is matched differ, and only the datagram socket
// holds an ICMP error as a pending error.
class TIcmpEchoSocketKind : public TSocketProbeKind {
public:
    using TSocketProbeKind::TSocketProbeKind;

protected:
    std::vector<std::uint8_t> Prepare(TProbeOnWire& probe, std::uint16_t sequence) override;
    std::size_t EchoedSize(const TProbeOnWire& probe) const override;
};

// An ICMP channel on socket (of kind, with identifier), readied for probes.
std::unique_ptr<TProbeChannel> IcmpSocketChannel(int socket, const TFamilyTraits& family,
                                                 TIcmpSocketKind kind, std::uint16_t identifier);

// An ICMP datagram socket ("ping socket"): the kernel keeps the identifier and hands it only
// the replies and errors of its own requests.
class TIcmpDatagramKind final : public TIcmpEchoSocketKind {
public:
    using TIcmpEchoSocketKind::TIcmpEchoSocketKind;

protected:
    bool RepeatsAfterPendingError() const override;
    std::span<const int> Queues() const override;
    std::optional<std::uint16_t> ClaimedSequence(int flags,
                                                 const TReceived& received) const override;
    std::optional<TEchoAnswer> Match(int flags, const TReceived& received,
                                     const TEchoProbe& probe) const override;
    std::vector<TMplsLabel> MplsLabels(int flags, const TReceived& received) const override;
};

// A raw ICMP socket of this program's: it sees every ICMP message the host receives.
class TIcmpRawKind final : public TIcmpEchoSocketKind {
public:
    using TIcmpEchoSocketKind::TIcmpEchoSocketKind;

protected:
    bool RepeatsAfterPendingError() const override;
    std::span<const int> Queues() const override;
    std::optional<std::uint16_t> ClaimedSequence(int flags,
                                                 const TReceived& received) const override;
    std::optional<TEchoAnswer> Match(int flags, const TReceived& received,
                                     const TEchoProbe& probe) const override;
    std::vector<TMplsLabel> MplsLabels(int flags, const TReceived& received) const override;
};

// Opens an ICMP datagram socket of family, bound to an identifier of the kernel's choosing,
// its errors queued; null with errno set (EACCES where ping_group_range leaves the user out).
std::unique_ptr<TProbeChannel> OpenIcmpDatagramChannel(const TFamilyTraits& family);
// Opens a raw ICMP socket of this program's, readied for probing, with an identifier of its
// own; null with errno set (EPERM without CAP_NET_RAW).
std::unique_ptr<TProbeChannel> OpenIcmpRawChannel(const TFamilyTraits& family);
