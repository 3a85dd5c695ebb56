// SPDX-License-Identifier: MIT
#include "IcmpSocketKinds.h"

#include "IcmpExtensions.h"
#include "ProbeKindSupport.h"
#include "RawSocketSetup.h"

#include <sys/socket.h>

#include <atomic>

namespace {

// Distinct for every raw channel of this process, and unlikely to meet another process's:
// a random start, then one step per channel.
std::uint16_t NextRawIdentifier() {
    static const std::uint16_t start = RandomWord();
    static std::atomic<std::uint16_t> issued{0};
    return static_cast<std::uint16_t>(start + issued.fetch_add(1));
}

} // namespace

// A raw socket sees every ICMP message the host receives (its own requests too, over
// loopback), on its ordinary queue: each is matched whole, the ICMP error with the request
// it quotes, against the channel's identifier, the sequence and the probed address. Its
// error queue holds the kernel's transmit stamps only.

// ICMP errors come as ordinary messages: none is left pending on the socket.
bool TIcmpRawKind::RepeatsAfterPendingError() const { return false; }

std::span<const int> TIcmpRawKind::Queues() const {
    static constexpr int kOrdinaryQueue[] = {0};
    if (Channel().TransmitStamps)
        return kBothQueues;
    return kOrdinaryQueue;
}

std::optional<std::uint16_t> TIcmpRawKind::ClaimedSequence(int flags,
                                                           const TReceived& received) const {
    if (flags & MSG_ERRQUEUE)
        return std::nullopt;
    return Channel().Family->RawSequence(received.Bytes);
}

std::optional<TEchoAnswer> TIcmpRawKind::Match(int flags, const TReceived& received,
                                               const TEchoProbe& probe) const {
    if (flags & MSG_ERRQUEUE)
        return std::nullopt; // no stamp is an answer
    return Channel().Family->MatchRaw(received.Bytes, received.Sender, probe);
}

std::vector<TMplsLabel> TIcmpRawKind::MplsLabels(int flags, const TReceived& received) const {
    if (flags & MSG_ERRQUEUE)
        return QueuedErrorMplsLabels(received);
    return RawMplsLabels(received.Bytes, Channel().Family->Family == AF_INET6);
}

std::unique_ptr<TProbeChannel> OpenIcmpRawChannel(const TFamilyTraits& family) {
    const int fd = ::socket(family.Family, SOCK_RAW | SOCK_CLOEXEC, family.Protocol);
    if (fd < 0)
        return nullptr;
    if (!PrepareRawProbeSocket(fd, family.Family, false)) {
        CloseKeepingErrno(fd);
        return nullptr;
    }
    return IcmpSocketChannel(fd, family, TIcmpSocketKind::Raw, NextRawIdentifier());
}
