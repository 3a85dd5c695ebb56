// SPDX-License-Identifier: MIT
#include "IcmpReceive.h"

#include "SocketMessage.h"
#include "TransportProbe.h"

#include <linux/errqueue.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>

// Turns one message from a probe socket into a TReceived: its bytes, sender, port and parsed
// control data. The later functions work on such a message when it comes from the error queue,
// taking out its MPLS labels, matching it to a UDP or TCP probe, or telling network errors from
// local ones.
TReadResult ReadOne(TProbeChannel& channel, int flags, TReceived& received) {
    return ReadOneFrom(channel.Socket, channel, flags, received);
}

// Reads share the channel's receive buffer, even from a TCP probe's own socket, so use
// received.Bytes before the next read on that channel.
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

std::vector<TMplsLabel> QueuedErrorMplsLabels(const TReceived& received) {
    if (!received.Control.Error)
        return {};
    const std::size_t offset = received.Control.Error->ExtensionOffset;
    // Zero means no extension was located. An offset past the end would make subspan undefined,
    // while one equal to the size gives an empty span.
    if (offset == 0 || offset > received.Bytes.size())
        return {};
    return MplsLabelsOf(received.Bytes.subspan(offset));
}

std::optional<TEchoAnswer> MatchTransportEntry(const TProbeChannel& channel,
                                               const TReceived& received, const TEchoProbe& probe) {
    // Transmit stamps share the error queue with ICMP errors, so an entry carrying one is refused
    // before its error is looked at.
    if (received.Control.TransmitStamp || !received.Control.Error)
        return std::nullopt;
    return MatchTransportError(*channel.Family, channel.Protocol, *received.Control.Error,
                               received.Bytes, {received.Sender, received.SenderPort}, probe);
}

bool IsNetworkError(const TReceived& received) {
    return received.Control.Error && received.Control.Error->Origin != SO_EE_ORIGIN_LOCAL;
}
