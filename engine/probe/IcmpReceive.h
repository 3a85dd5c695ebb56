// SPDX-License-Identifier: MIT
#pragma once

#include "IcmpPacket.h"
#include "ProbeChannel.h"
#include "ProbeFamily.h"

#include <sys/socket.h>

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

// Reading what a probe channel's socket holds, the same for both families and every socket
// kind; what of it answers a probe each kind decides (ProbeChannelKind.h), and what differs
// between the families lies in the channel's family table.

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

// The queues of a socket whose errors are queued, the error queue first: it holds the
// transmit stamps and the ICMP errors (reading it also clears the socket error that an ICMP
// error leaves pending), so that a request's stamp is in hand before its answer.
inline constexpr int kBothQueues[] = {MSG_ERRQUEUE, 0};

// The MPLS label stack of an error-queue entry: from the extension the kernel located in it.
std::vector<TMplsLabel> QueuedErrorMplsLabels(const TReceived& received);

// Whether an error-queue entry of a UDP or TCP probe's socket answers probe, and how: an
// ICMP error that quotes it, or a local error on its own socket.
std::optional<TEchoAnswer> MatchTransportEntry(const TProbeChannel& channel,
                                               const TReceived& received, const TEchoProbe& probe);

// Whether an error-queue entry came from the network (an ICMP error), not from this host.
bool IsNetworkError(const TReceived& received);
