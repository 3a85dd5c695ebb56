// SPDX-License-Identifier: MIT
#include "IcmpReceive.h"

#include "SocketMessage.h"

#include <linux/errqueue.h>
#include <sys/socket.h>

#include <cerrno>

namespace {

// Bounded, so that a flood cannot hold the probe back for ever.
constexpr int kMostDiscarded = 4096;

} // namespace

TReadResult ReadOne(TIcmpChannel& channel, int flags, TReceived& received) {
    alignas(cmsghdr) std::uint8_t control[512];
    TReceivedMessage message;
    if (!ReceiveMessage(channel.Socket, flags, channel.ReceiveBuffer, control, message))
        return errno == EAGAIN || errno == EWOULDBLOCK ? TReadResult::Empty : TReadResult::Failed;
    // A datagram longer than the buffer is cut; the parsers see its claimed length exceed it.
    received.Bytes = message.Data;
    received.Sender = SocketAddressOf(*channel.Family, message.Sender, message.SenderSize);
    received.Control = ParseControlMessages(message.Control);
    return TReadResult::Message;
}

std::optional<TEchoAnswer> MatchReceived(const TIcmpChannel& channel, int flags,
                                         const TReceived& received, const TEchoProbe& probe) {
    // A raw socket's error queue holds transmit stamps only; no stamp is an answer.
    if (received.Control.TransmitStamp ||
        ((flags & MSG_ERRQUEUE) && channel.Kind == TIcmpSocketKind::Raw))
        return std::nullopt;
    const TFamilyTraits& family = *channel.Family;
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

std::span<const int> QueuesOf(const TIcmpChannel& channel) {
    static constexpr int kBothQueues[] = {MSG_ERRQUEUE, 0};
    static constexpr int kOrdinaryQueue[] = {0};
    if (channel.Kind == TIcmpSocketKind::Datagram || channel.TransmitStamps)
        return kBothQueues;
    return kOrdinaryQueue;
}

void DiscardPending(TIcmpChannel& channel) {
    for (int flags : QueuesOf(channel)) {
        TReceived received;
        for (int i = 0;
             i < kMostDiscarded && ReadOne(channel, flags, received) != TReadResult::Empty; ++i) {
        }
    }
}

bool DiscardQueuedNetworkErrors(TIcmpChannel& channel) {
    bool fromNetwork = false;
    TReceived received;
    for (int i = 0; i < kMostDiscarded; ++i) {
        const TReadResult result = ReadOne(channel, MSG_ERRQUEUE, received);
        if (result == TReadResult::Empty)
            break;
        if (result == TReadResult::Message && received.Control.Error &&
            received.Control.Error->Origin != SO_EE_ORIGIN_LOCAL)
            fromNetwork = true;
    }
    return fromNetwork;
}
