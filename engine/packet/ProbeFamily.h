// SPDX-License-Identifier: MIT
#pragma once

#include "IcmpPacket.h"
#include "IcmpStatus.h"

#include <sys/socket.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

// What differs between probing over IPv4 and over IPv6, in one table per family, so that the
// probe layer has one path for both: the socket's protocol and options, where the address
// sits in a socket address, and which packet parsers (IcmpPacket.h, IcmpPacket6.h) build the
// request and read what comes back. Everything else (matching rules, timing, waiting) is the
// same for both families.

// An address of either family: IPv4 in the first 4 bytes, the rest zero; network byte order.
using TProbeAddress = std::array<std::uint8_t, 16>;

// One probe as sent, in either family's terms: what an answer is checked against.
struct TEchoProbe {
    TProbeAddress Destination{};
    std::uint16_t Identifier = 0; // host byte order; on the wire in network order
    std::uint16_t Sequence = 0;   // host byte order; on the wire in network order
    std::uint16_t Port = 0;       // UDP, TCP: the destination port (host byte order)
};

// What a probe came to: its answer, or none in time (IP_REQ_TIMED_OUT, no address).
struct TEchoAnswer {
    TProbeAddress Address{}; // the node that answered; all zero when unknown
    std::uint32_t Status = IP_REQ_TIMED_OUT;
    std::span<const std::uint8_t> Data; // an echo reply's payload, inside the received bytes
    std::uint8_t IcmpType = 0;          // of the answer, for what Status cannot tell apart
    std::uint8_t IcmpCode = 0;
};

// A socket option as setsockopt names it.
struct TSocketOption {
    int Level;
    int Name;
};

struct TFamilyTraits {
    int Family;                  // AF_INET, AF_INET6
    int Protocol;                // IPPROTO_ICMP, IPPROTO_ICMPV6
    const char* Name;            // "inet", "inet6": how the capability helper is told the family
    socklen_t SocketAddressSize; // sizeof(sockaddr_in), sizeof(sockaddr_in6)
    std::size_t AddressOffset;   // of the address inside that socket address
    std::size_t AddressSize;     // 4, 16
    TSocketOption HopLimit;      // IP_TTL, IPV6_UNICAST_HOPS
    TSocketOption TrafficClass;  // IP_TOS, IPV6_TCLASS
    TSocketOption ReceiveErrors; // IP_RECVERR, IPV6_RECVERR
    TSocketOption ReceiveExtensions; // IP_RECVERR_RFC4884, IPV6_RECVERR_RFC4884
    // The ICMP types that may answer a probe: the echo reply, then the errors that quote it
    // (the raw socket's filters admit these alone).
    std::array<std::uint8_t, 5> AnswerTypes;

    // The echo request (its checksum where the kernel leaves it to the sender).
    std::vector<std::uint8_t> (*BuildRequest)(const TEchoProbe& probe,
                                              std::span<const std::uint8_t> payload);
    // What a raw socket hands over (IPv4: the whole datagram; IPv6: the message), sent by
    // sender where the socket said.
    std::optional<TEchoAnswer> (*MatchRaw)(std::span<const std::uint8_t> received,
                                           const std::optional<TProbeAddress>& sender,
                                           const TEchoProbe& probe);
    // The echo sequence what a raw socket hands over carries or quotes: which probe in
    // flight it can be for, if any (MatchRaw decides whether it is).
    std::optional<std::uint16_t> (*RawSequence)(std::span<const std::uint8_t> received);
    // An ICMP datagram socket's message: only echo replies come this way.
    std::optional<TEchoAnswer> (*MatchDatagramReply)(std::span<const std::uint8_t> message,
                                                     const TProbeAddress& sender,
                                                     const TEchoProbe& probe);
    // An entry of a datagram socket's error queue; quotedDestination as the entry names it.
    std::optional<TEchoAnswer> (*MatchQueuedError)(
        const TIcmpQueuedError& error, std::span<const std::uint8_t> quoted,
        const std::optional<TProbeAddress>& quotedDestination, const TEchoProbe& probe);
};

// The table of family (AF_INET or AF_INET6); null for any other.
const TFamilyTraits* FamilyTraits(int family);

// The address in a socket address of the traits' family; none when it is of another family
// or shorter than one.
std::optional<TProbeAddress> SocketAddressOf(const TFamilyTraits& traits,
                                             const sockaddr_storage& socketAddress, socklen_t size);
