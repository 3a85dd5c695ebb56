// SPDX-License-Identifier: MIT
#include "IcmpSocketKinds.h"

#include "ProbeKindSupport.h"

#include <sys/socket.h>

// The kernel hands this socket only the echo replies that carry its identifier, on the
// ordinary queue, and the ICMP errors that quote its requests, on the error queue; both are
// matched against the probe's identifier, sequence and address all the same.

// An ICMP error about one of its requests leaves the socket a pending error, which the next
// send returns instead of sending; reading the error queue clears it.
bool TIcmpDatagramKind::RepeatsAfterPendingError() const { return true; }

std::span<const int> TIcmpDatagramKind::Queues() const { return kBothQueues; }

// A reply is an echo header; an error-queue entry quotes one.
std::optional<std::uint16_t> TIcmpDatagramKind::ClaimedSequence(int /*flags*/,
                                                                const TReceived& received) const {
    return EchoSequenceOf(received.Bytes);
}

std::optional<TEchoAnswer> TIcmpDatagramKind::Match(int flags, const TReceived& received,
                                                    const TEchoProbe& probe) const {
    const TFamilyTraits& family = *Channel().Family;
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

std::vector<TMplsLabel> TIcmpDatagramKind::MplsLabels(int flags, const TReceived& received) const {
    if (!(flags & MSG_ERRQUEUE))
        return {};
    return QueuedErrorMplsLabels(received);
}

std::unique_ptr<TProbeChannel> OpenIcmpDatagramChannel(const TFamilyTraits& family) {
    const int fd = ::socket(family.Family, SOCK_DGRAM | SOCK_CLOEXEC, family.Protocol);
    if (fd < 0)
        return nullptr;
    const bool errorsQueued = EnableOption(fd, family.ReceiveErrors);
    EnableExtensions(fd, family);
    // The kernel writes the identifier, one per socket: the port it binds the socket to.
    std::uint16_t identifier = 0;
    if (!BindToChosenPort(fd, family, identifier) || !errorsQueued ||
        !EnableOption(fd, {SOL_SOCKET, SO_TIMESTAMPNS})) {
        CloseKeepingErrno(fd);
        return nullptr;
    }
    return IcmpSocketChannel(fd, family, TIcmpSocketKind::Datagram, identifier);
}
