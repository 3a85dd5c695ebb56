// SPDX-License-Identifier: MIT
#pragma once

#include "IcmpPacket.h"

#include <netinet/in.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

// The packet side of an ICMPv6 echo probe, beside the IPv4 one of IcmpPacket.h: building
// the request and deciding whether bytes that came back answer it. ICMPv6 sockets (datagram
// and raw alike) hand over messages without the IPv6 header, and the kernel computes and
// verifies their checksums itself (over the pseudo-header it alone knows in full).

inline constexpr std::uint8_t kIcmp6DestUnreachable = 1;
inline constexpr std::uint8_t kIcmp6PacketTooBig = 2;
inline constexpr std::uint8_t kIcmp6TimeExceeded = 3;
inline constexpr std::uint8_t kIcmp6ParamProblem = 4;
inline constexpr std::uint8_t kIcmp6EchoRequest = 128;
inline constexpr std::uint8_t kIcmp6EchoReply = 129;

inline constexpr std::size_t kIpv6HeaderSize = 40;

struct TIcmp6Probe {
    in6_addr Destination;
    std::uint16_t Identifier; // host byte order; on the wire in network order
    std::uint16_t Sequence;   // host byte order; on the wire in network order
};

struct TIcmp6Answer {
    in6_addr Address;                   // the node that answered; all zero when unknown
    std::uint32_t Status;               // an IP_* code of IcmpStatus.h
    std::span<const std::uint8_t> Data; // an echo reply's payload, inside the received bytes
    std::uint8_t Type = 0;              // the answer's ICMPv6 type and code
    std::uint8_t Code = 0;
};

// The echo request: the 8-byte header (checksum left to the kernel), then the payload.
std::vector<std::uint8_t> BuildEcho6Request(const TIcmp6Probe& probe,
                                            std::span<const std::uint8_t> payload);

// The status an ICMPv6 error of this type and code stands for, in the vocabulary of the
// IPv4 codes; none for a message that reports nothing about the probe's fate.
std::optional<std::uint32_t> Icmp6ErrorStatus(std::uint8_t type, std::uint8_t code);

// An ICMPv6 message as a raw ICMPv6 socket hands it over, sent by source. An echo reply
// answers the probe when it carries its identifier and sequence and comes from the probed
// address; an error, when it quotes an IPv6 packet to the probe's destination that carries
// the probe's echo request.
std::optional<TIcmp6Answer> MatchRaw6Message(std::span<const std::uint8_t> message,
                                             const in6_addr& source, const TIcmp6Probe& probe);

// The echo sequence an ICMPv6 message from a raw socket carries (an echo reply) or quotes
// (an error quoting an IPv6 packet without extension headers); none where the bytes are too
// short to say. A hint for finding the probe an answer may be for: MatchRaw6Message decides.
std::optional<std::uint16_t> Raw6MessageSequence(std::span<const std::uint8_t> message);

// An ICMPv6 datagram socket's message: only echo replies come this way.
std::optional<TIcmp6Answer> MatchDatagram6Reply(std::span<const std::uint8_t> message,
                                                const in6_addr& source, const TIcmp6Probe& probe);

// An error-queue entry of an ICMPv6 datagram socket (IPV6_RECVERR), as for IPv4's
// MatchQueuedError: quoted is the echo header the error quotes, quotedDestination the
// address the quoted packet was sent to.
std::optional<TIcmp6Answer> MatchQueued6Error(const TIcmpQueuedError& error,
                                              std::span<const std::uint8_t> quoted,
                                              std::optional<in6_addr> quotedDestination,
                                              const TIcmp6Probe& probe);
