// SPDX-License-Identifier: MIT
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <netinet/in.h>
#include <optional>
#include <span>
#include <vector>

// The packet side of an ICMP echo probe, free of sockets: building the echo request, and
// deciding whether bytes that came back answer it, with which status and from where.
// Everything that arrives is untrusted; every length is checked before it is read.

// ICMP message types a probe sends or may be answered with.
inline constexpr std::uint8_t kIcmpEchoReply = 0;
inline constexpr std::uint8_t kIcmpDestUnreachable = 3;
inline constexpr std::uint8_t kIcmpSourceQuench = 4;
inline constexpr std::uint8_t kIcmpEchoRequest = 8;
inline constexpr std::uint8_t kIcmpTimeExceeded = 11;
inline constexpr std::uint8_t kIcmpParamProblem = 12;

inline constexpr std::size_t kIcmpHeaderSize = 8;
inline constexpr std::size_t kIpv4MinHeaderSize = 20;

// One probe as sent: everything an answer is checked against.
struct TIcmpProbe {
    std::uint32_t Destination; // network byte order
    std::uint16_t Identifier;  // host byte order; on the wire in network order
    std::uint16_t Sequence;    // host byte order; on the wire in network order
};

// An answer that belongs to the probe.
struct TIcmpAnswer {
    std::uint32_t Address; // the node that answered, network byte order; 0 when unknown
    std::uint32_t Status;  // an IP_* code of IcmpStatus.h
    std::span<const std::uint8_t> Data; // an echo reply's payload, inside the received bytes
    std::uint8_t Type = 0; // the answer's ICMP type and code: what Status cannot tell apart
    std::uint8_t Code = 0; // (a prohibited route from an unreachable one, say)
};

// An echo message of either family: type, code 0, checksum left 0, identifier and sequence,
// then the payload.
std::vector<std::uint8_t> BuildEchoMessage(std::uint8_t type, const TIcmpProbe& probe,
                                           std::span<const std::uint8_t> payload);

// The echo request: the 8-byte header with its checksum, then the payload.
std::vector<std::uint8_t> BuildEchoRequest(const TIcmpProbe& probe,
                                           std::span<const std::uint8_t> payload);

// The Internet checksum (one's complement sum of 16-bit words) of bytes.
std::uint16_t InternetChecksum(std::span<const std::uint8_t> bytes);

// The status an ICMP error of this type and code stands for; none for a message that
// reports nothing about the probe's fate (redirect, an echo request, ...).
std::optional<std::uint32_t> IcmpErrorStatus(std::uint8_t type, std::uint8_t code);

// The status of a probe that failed locally with errno errorNumber.
std::uint32_t LocalErrorStatus(int errorNumber);

// A whole IPv4 datagram as a raw ICMP socket hands it over (IP header first). An echo
// reply answers the probe when it carries its identifier and sequence and comes from the
// probed address; an ICMP error when it quotes an echo request with the probe's
// destination, identifier and sequence.
std::optional<TIcmpAnswer> MatchRawPacket(std::span<const std::uint8_t> packet,
                                          const TIcmpProbe& probe);

// The echo sequence an echo header (request or reply) carries; none when it is too short.
std::optional<std::uint16_t> EchoSequenceOf(std::span<const std::uint8_t> echoHeader);

// The echo sequence a whole IPv4 datagram from a raw ICMP socket carries (an echo reply) or
// quotes (an ICMP error); none where the bytes are too short to say. A hint for finding the
// probe an answer may be for, nothing more: MatchRawPacket decides.
std::optional<std::uint16_t> RawPacketSequence(std::span<const std::uint8_t> packet);

// An ICMP message without IP header, as an ICMP datagram socket hands it over, sent by
// source (network byte order). Only echo replies come this way.
std::optional<TIcmpAnswer> MatchDatagramReply(std::span<const std::uint8_t> message,
                                              std::uint32_t source, const TIcmpProbe& probe);

// An entry of a socket's error queue (IP_RECVERR, IPV6_RECVERR), as its control message
// carries it.
struct TIcmpQueuedError {
    std::uint32_t ErrorNumber = 0; // the errno the kernel derived
    std::uint8_t Origin = 0;       // SO_EE_ORIGIN_*: who reported it
    std::uint8_t Type = 0;         // ICMP type and code, for an ICMP origin
    std::uint8_t Code = 0;
    std::uint32_t Offender = 0; // the reporting IPv4 node, network byte order; 0 when unknown
    in6_addr Offender6{};       // the reporting IPv6 node (IPV6_RECVERR); all zero when unknown
    // Where the ICMP extension structure starts in the entry's data (IP_RECVERR_RFC4884,
    // IPV6_RECVERR_RFC4884): 0 when there is none, or the kernel found it invalid.
    std::uint16_t ExtensionOffset = 0;
};

// The kernel's time stamp of a request on its way out (SO_TIMESTAMPING with
// SOF_TIMESTAMPING_TX_SOFTWARE), which it loops back to the sender's error queue.
struct TIcmpTransmitStamp {
    timespec Time{};       // CLOCK_REALTIME
    std::uint32_t Key = 0; // SOF_TIMESTAMPING_OPT_ID: how many sends of the socket came before
};

// What the control messages of one received message carry. An error-queue entry is either
// an error (Error) or a transmit stamp (TransmitStamp), never both: a stamp is no answer.
struct TIcmpControl {
    std::optional<timespec> ReceiveTime; // the kernel's receive stamp, CLOCK_REALTIME
    std::optional<TIcmpQueuedError> Error;
    std::optional<TIcmpTransmitStamp> TransmitStamp;
};

// Walks the control data of one recvmsg (as msg_control/msg_controllen describe it).
// Malformed or cut-short control messages end the walk; nothing past control is read.
// Receive stamps come as SCM_TIMESTAMPNS or as the software stamp of SCM_TIMESTAMPING; an
// error-queue entry of origin SO_EE_ORIGIN_TIMESTAMPING is a transmit stamp, and its stamps
// say when the request left, not when anything arrived.
TIcmpControl ParseControlMessages(std::span<const std::uint8_t> control);

// An error-queue entry of an ICMP datagram socket. quoted is the entry's data: the echo
// header the error quotes (empty for a local error); quotedDestination is the address the
// quoted packet was sent to, when the kernel named it. An ICMP error answers the probe when
// it quotes its identifier and sequence; a local error, when it quotes nothing else.
std::optional<TIcmpAnswer> MatchQueuedError(const TIcmpQueuedError& error,
                                            std::span<const std::uint8_t> quoted,
                                            std::optional<std::uint32_t> quotedDestination,
                                            const TIcmpProbe& probe);
