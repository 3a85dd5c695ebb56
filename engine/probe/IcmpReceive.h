// SPDX-License-Identifier: MIT
#pragma once

#include "IcmpPacket.h"
#include "ProbeChannel.h"
#include "ProbeFamily.h"

#include <cstdint>
#include <optional>
#include <span>

// Reading what a probe channel's socket holds, and deciding what of it answers a probe, the
// same for both families: what differs lies in the channel's family table.

// One message read from the channel's socket, without waiting.
struct TReceived {
    std::span<const std::uint8_t> Bytes; // inside the channel's receive buffer
    std::optional<TProbeAddress> Sender; // as the socket names it
    std::uint16_t SenderPort = 0;        // the port it names (UDP, TCP), host byte order
    TIcmpControl Control;
};

enum class TReadResult { Message, Empty, Failed };

// Reads one message from the ordinary queue (flags 0) or the error queue (MSG_ERRQUEUE).
// Failed: the read returned a pending socket error, once.
TReadResult ReadOne(TProbeChannel& channel, int flags, TReceived& received);
// The same from socket, a TCP probe's own, into the channel's buffer.
TReadResult ReadOneFrom(int socket, TProbeChannel& channel, int flags, TReceived& received);

// Whether a message read from the queue flags names answers probe, and how.
std::optional<TEchoAnswer> MatchReceived(const TProbeChannel& channel, int flags,
                                         const TReceived& received, const TEchoProbe& probe);

// The MPLS label stack of an answer read from the queue flags names: from the extension the
// kernel located in an error-queue entry, or from a raw socket's whole ICMP error.
std::vector<TMplsLabel> ReceivedMplsLabels(const TProbeChannel& channel, int flags,
                                           const TReceived& received);

// The echo sequence (UDP: the key) a message read from the queue flags names carries or
// quotes: which of the channel's probes it can be for. None for a transmit stamp, or bytes
// too short to say.
std::optional<std::uint16_t> ClaimedSequence(const TProbeChannel& channel, int flags,
                                             const TReceived& received);

// What a socket's queues hold: the error queue, first, the transmit stamps and, on a
// datagram socket, the ICMP errors (reading it also clears the socket error that an ICMP
// error leaves pending), then the ordinary queue.
std::span<const int> QueuesOf(const TProbeChannel& channel);

// Whether an error-queue entry came from the network (an ICMP error), not from this host.
bool IsNetworkError(const TReceived& received);
