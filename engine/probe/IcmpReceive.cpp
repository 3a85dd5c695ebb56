// SPDX-License-Identifier: MIT
#include "IcmpReceive.h"

#include "SocketMessage.h"
#include "TransportProbe.h"

#include <linux/errqueue.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>

TReadResult ReadOne(TProbeChannel& channel, int flags, TReceived& received) {
    return ReadOneFrom(channel.Socket, channel, flags, received);
}

TReadResult ReadOneFrom(int socket, TProbeChannel& channel, int flags, TReceived& received) {
    alignas(cmsghdr) std::uint8_t control[512];
    TReceivedMessage message;
    if (!ReceiveMessage(socket, flags, channel.ReceiveBuffer, control, message))
        return errno == EAGAIN || errno == EWOULDBLOCK ? TReadResult::Empty : TReadResult::Failed;
    // A datagram longer than the buffer is cut; the parsers see its claimed length exceed it.
    received.Bytes = message.Data;
    received.Sender = SocketAddressOf(*channel.Family, message.Sender, message.SenderSize);
    // The port sits at the same place in both families' socket addresses.
    received.SenderPort =
        received.Sender ? ntohs(reinterpret_cast<const sockaddr_in*>(&message.Sender)->sin_port)
                        : 0;
    received.Control = ParseControlMessages(message.Control);
    return TReadResult::Message;
}

std::optional<TEchoAnswer> MatchReceived(const TProbeChannel& channel, int flags,
                                         const TReceived& received, const TEchoProbe& probe) {
    // A raw socket's error queue holds transmit stamps only; no stamp is an answer.
    if (received.Control.TransmitStamp ||
        ((flags & MSG_ERRQUEUE) && channel.Kind == TIcmpSocketKind::Raw))
        return std::nullopt;
    const TFamilyTraits& family = *channel.Family;
    if (channel.Protocol != TProbeProtocol::Icmp) {
        // Only the error queue answers; a datagram back from the target names no probe.
        if (!(flags & MSG_ERRQUEUE) || !received.Control.Error)
            return std::nullopt;
        return MatchTransportError(family, channel.Protocol, *received.Control.Error,
                                   received.Bytes, {received.Sender, received.SenderPort}, probe);
    }
    if (channel.Kind == TIcmpSocketKind::Raw)
        return family.MatchRaw(received.Bytes, received.Sender, probe);
    if (flags & MSG_ERRQUEUE) {
        if (!received.Control.Error)
            return std::nullopt;
        return family.MatchQueuedError(*received.Control.Error, received.Bytes, received.Sender,
                                       probe);
    }
    if (!received.Sender)
        return std::nullopt;
    return family.MatchDatagramReply(received.Bytes, *received.Sender, probe);
}

std::vector<TMplsLabel> ReceivedMplsLabels(const TProbeChannel& channel, int flags,
                                           const TReceived& received) {
    const bool ipv6 = channel.Family->Family == AF_INET6;
    if (!(flags & MSG_ERRQUEUE))
        return channel.Kind == TIcmpSocketKind::Raw ? RawMplsLabels(received.Bytes, ipv6)
                                                    : std::vector<TMplsLabel>{};
    if (!received.Control.Error)
        return {};
    const std::size_t offset = received.Control.Error->ExtensionOffset;
    if (offset == 0 || offset > received.Bytes.size())
        return {};
    return MplsLabelsOf(received.Bytes.subspan(offset));
}

std::optional<std::uint16_t> ClaimedSequence(const TProbeChannel& channel, int flags,
                                             const TReceived& received) {
    if (received.Control.TransmitStamp)
        return std::nullopt;
    if (channel.Protocol != TProbeProtocol::Icmp)
        return (flags & MSG_ERRQUEUE) ? UdpKeyOf(received.Bytes) : std::nullopt;
    if (channel.Kind == TIcmpSocketKind::Raw)
        return (flags & MSG_ERRQUEUE) ? std::nullopt : channel.Family->RawSequence(received.Bytes);
    // A datagram socket's reply is an echo header; its error-queue entry quotes one.
    return EchoSequenceOf(received.Bytes);
}

std::span<const int> QueuesOf(const TProbeChannel& channel) {
    static constexpr int kBothQueues[] = {MSG_ERRQUEUE, 0};
    static constexpr int kOrdinaryQueue[] = {0};
    if (channel.Kind == TIcmpSocketKind::Datagram || channel.TransmitStamps)
        return kBothQueues;
    return kOrdinaryQueue;
}

bool IsNetworkError(const TReceived& received) {
    return received.Control.Error && received.Control.Error->Origin != SO_EE_ORIGIN_LOCAL;
}
