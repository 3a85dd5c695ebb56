// SPDX-License-Identifier: MIT
#pragma once

#include "ProbeFamily.h"
#include "ProbeProtocol.h"

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

// The packet side of UDP and TCP probes sent from ordinary sockets: the UDP payload that
// carries a probe's key, and which error-queue entries (IP_RECVERR, IPV6_RECVERR) answer a
// probe. What arrives is untrusted; every length is checked before it is read.
//
// The kernel hands a UDP socket's error entry with what the ICMP error quoted of the
// datagram's payload (after the UDP header) and names the quoted destination and port as
// the entry's address; a TCP socket's entry with the quoted TCP header itself.

// The bytes at the front of a UDP probe's payload that name it: its key, network order.
inline constexpr std::size_t kUdpKeySize = 2;

// The payload of a UDP probe of size bytes (at least the key's) that carries key.
std::vector<std::uint8_t> BuildUdpPayload(std::uint16_t key, std::size_t size);

// The key a quoted UDP payload carries; none when it is too short to say.
std::optional<std::uint16_t> UdpKeyOf(std::span<const std::uint8_t> quotedPayload);

// Where an error-queue entry says the quoted packet went.
struct TQuotedDestination {
    std::optional<TProbeAddress> Address;
    std::uint16_t Port = 0; // host byte order
};

// Whether an error-queue entry of a UDP or TCP probe socket answers probe, and how. For UDP,
// probe.Identifier is the channel socket's port and probe.Sequence the probe's key; for TCP,
// probe.Identifier is the probe socket's own port. An ICMP
// error answers when it quotes the probe's destination, port and key (UDP) or ports (TCP);
// the target's own Port Unreachable is its answer (IP_SUCCESS, ICMP type and code 0), as is
// any Destination Unreachable else (its status). A local error answers when it quotes the
// probe, or nothing at all on a TCP probe's own socket.
std::optional<TEchoAnswer> MatchTransportError(const TFamilyTraits& family, TProbeProtocol protocol,
                                               const TIcmpQueuedError& error,
                                               std::span<const std::uint8_t> quoted,
                                               const TQuotedDestination& quotedDestination,
                                               const TEchoProbe& probe);

// The outcome of a TCP probe whose connection attempt ended without an ICMP error: with
// socketError 0 (connected: the SYN-ACK) or ECONNREFUSED (the RST), the target's answer;
// any other error a local failure.
TEchoAnswer TcpConnectOutcome(int socketError, const TProbeAddress& target);
