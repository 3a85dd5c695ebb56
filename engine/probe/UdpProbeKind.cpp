// SPDX-License-Identifier: MIT
#include "UdpProbeKind.h"

#include "ProbeKindSupport.h"
#include "TransportProbe.h"

#include <sys/socket.h>

namespace {

// UDP probes that hold no flow go to ports rising from the one asked for, over the range
// firewalls commonly open for traceroute (33434 to 33533 by default).
constexpr std::uint32_t kRisingUdpPorts = 100;

// The destination port of a UDP probe: its flow's, or, holding none, one that rises with
// each probe as traceroute's do (kept within the ports from the one asked for).
std::uint16_t UdpProbePort(const TProbeRequest& request, std::uint16_t sequence) {
    const std::uint32_t ports = 0x10000U - request.Port;
    const std::uint32_t offset = request.Flow ? *request.Flow : sequence % kRisingUdpPorts;
    return static_cast<std::uint16_t>(request.Port + offset % ports);
}

} // namespace

std::vector<std::uint8_t> TUdpProbeKind::Prepare(TProbeOnWire& probe, std::uint16_t sequence) {
    probe.Request.Port = UdpProbePort(probe.Request, sequence);
    return BuildUdpPayload(sequence, probe.Request.Payload.size());
}

// A UDP probe's payload is nothing of the caller's to hand back.
std::size_t TUdpProbeKind::EchoedSize(const TProbeOnWire& /*probe*/) const { return 0; }

// A UDP socket with its errors queued keeps an ICMP error pending as a datagram socket does.
bool TUdpProbeKind::RepeatsAfterPendingError() const { return true; }

std::span<const int> TUdpProbeKind::Queues() const { return kBothQueues; }

// Only the error queue answers: a datagram back from the target names no probe.
std::optional<std::uint16_t> TUdpProbeKind::ClaimedSequence(int flags,
                                                            const TReceived& received) const {
    if (!(flags & MSG_ERRQUEUE))
        return std::nullopt;
    return UdpKeyOf(received.Bytes);
}

std::optional<TEchoAnswer> TUdpProbeKind::Match(int flags, const TReceived& received,
                                                const TEchoProbe& probe) const {
    if (!(flags & MSG_ERRQUEUE))
        return std::nullopt;
    return MatchTransportEntry(Channel(), received, probe);
}

std::vector<TMplsLabel> TUdpProbeKind::MplsLabels(int flags, const TReceived& received) const {
    if (!(flags & MSG_ERRQUEUE))
        return {};
    return QueuedErrorMplsLabels(received);
}

std::unique_ptr<TProbeChannel> OpenUdpChannel(const TFamilyTraits& family) {
    const int fd = ::socket(family.Family, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP);
    if (fd < 0)
        return nullptr;
    auto channel = std::make_unique<TProbeChannel>();
    channel->Family = &family;
    channel->Protocol = TProbeProtocol::Udp;
    EnableExtensions(fd, family);
    if (!EnableOption(fd, family.ReceiveErrors) ||
        !EnableOption(fd, {SOL_SOCKET, SO_TIMESTAMPNS}) ||
        !BindToChosenPort(fd, family, channel->Identifier)) {
        CloseKeepingErrno(fd);
        return nullptr;
    }
    channel->Socket = fd;
    channel->NextSequence = RandomWord();
    channel->ReceiveBuffer.resize(kLargestDatagram);
    channel->TransmitStamps = EnableTransmitStamps(fd);
    return channel;
}
