// SPDX-License-Identifier: MIT
#pragma once

#include "IcmpReceive.h"
#include "ProbeChannelKind.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <unordered_map>
#include <vector>

// The channel kinds whose probes all leave by one socket of ours and whose answers arrive on
// it (ICMP datagram and raw sockets, UDP): a sequence per probe, the socket's options set
// per request, the kernel's transmit stamps, and both of its queues read and matched.
class TSocketProbeKind : public TProbeChannelKind {
public:
    using TProbeChannelKind::TProbeChannelKind;

    void Send(std::uint64_t id, TProbeEngineSide& engine) override;
    void Read(const pollfd& ready, TProbeEngineSide& engine) override;
    void Withdraw(TProbeOnWire& probe) override;

protected:
    // The bytes probe goes out with, numbered sequence (its Echo set but for its port, which
    // this may choose, in Request.Port).
    virtual std::vector<std::uint8_t> Prepare(TProbeOnWire& probe, std::uint16_t sequence) = 0;
    // How much of an answer's payload is the caller's to have back.
    virtual std::size_t EchoedSize(const TProbeOnWire& probe) const = 0;
    // Whether a send that a pending socket error refused is repeated after reading the error
    // queue (a datagram socket keeps an ICMP error pending; a raw one does not).
    virtual bool RepeatsAfterPendingError() const = 0;
    // The socket's queues to read, in order (kBothQueues, or the ordinary one: flags 0).
    virtual std::span<const int> Queues() const = 0;
    // What a message read from the queue flags names carries or quotes that says which probe
    // in flight it can be for (the echo sequence, UDP's key); none: it is for none. Transmit
    // stamps are taken before this is asked.
    virtual std::optional<std::uint16_t> ClaimedSequence(int flags,
                                                         const TReceived& received) const = 0;
    // Whether that message answers probe, and how: matched as strictly as the kind can.
    virtual std::optional<TEchoAnswer> Match(int flags, const TReceived& received,
                                             const TEchoProbe& probe) const = 0;
    // The MPLS label stack the answer carries.
    virtual std::vector<TMplsLabel> MplsLabels(int flags, const TReceived& received) const = 0;

private:
    bool ApplyOptions(const TProbeRequest& request);
    // Reads both queues; whether an ICMP error from the network was among what was read.
    bool ReadQueues(TProbeEngineSide& engine);
    void TakeMessage(int flags, const TReceived& received, std::int64_t readAt,
                     TProbeEngineSide& engine);
    void RestartStamps(TProbeEngineSide& engine);

    std::unordered_map<std::uint32_t, std::uint64_t> FStamps; // transmit stamp key -> probe
};
