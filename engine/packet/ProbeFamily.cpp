// SPDX-License-Identifier: MIT
#include "ProbeFamily.h"

#include "IcmpPacket6.h"

#include <netinet/in.h>

#include <cstring>

namespace {

// Puts the IPv4 and IPv6 packet parsers behind one set of signatures, so that a caller can work
// through a TFamilyTraits table without knowing the family. FamilyTraits picks the table; each
// wrapper in it converts the probe and the addresses to the parser's own types, and Answer
// converts the result back. Addresses are copied byte for byte and so stay in network order, while
// identifier and sequence stay in host order. An answer's Data still points into the received
// bytes, so that buffer must outlive the answer.
TProbeAddress FromIpv4(std::uint32_t address) {
    TProbeAddress bytes{};
    std::memcpy(bytes.data(), &address, sizeof address);
    return bytes;
}

// Reads the first 4 bytes and ignores the other 12, so the address must be known to be IPv4 before
// it comes here. Copying bytes instead of shifting them keeps network order on any host.
std::uint32_t ToIpv4(const TProbeAddress& address) {
    std::uint32_t value = 0;
    std::memcpy(&value, address.data(), sizeof value);
    return value;
}

TProbeAddress FromIpv6(const in6_addr& address) {
    TProbeAddress bytes{};
    std::memcpy(bytes.data(), &address, sizeof address);
    return bytes;
}

in6_addr ToIpv6(const TProbeAddress& address) {
    in6_addr value{};
    std::memcpy(&value, address.data(), sizeof value);
    return value;
}

// The port is left out: an ICMP answer is checked by destination, identifier and sequence alone.
TIcmpProbe Ipv4Probe(const TEchoProbe& probe) {
    return {ToIpv4(probe.Destination), probe.Identifier, probe.Sequence};
}

TIcmp6Probe Ipv6Probe(const TEchoProbe& probe) {
    return {ToIpv6(probe.Destination), probe.Identifier, probe.Sequence};
}

// An empty result stays empty, so "not this probe's answer" passes through unchanged. An unknown
// node, address 0 in the IPv4 answer, becomes the all-zero address that TEchoAnswer uses for the
// same thing.
std::optional<TEchoAnswer> Answer(const std::optional<TIcmpAnswer>& answer) {
    if (!answer)
        return std::nullopt;
    return TEchoAnswer{FromIpv4(answer->Address), answer->Status, answer->Data, answer->Type,
                       answer->Code};
}

std::optional<TEchoAnswer> Answer(const std::optional<TIcmp6Answer>& answer) {
    if (!answer)
        return std::nullopt;
    return TEchoAnswer{FromIpv6(answer->Address), answer->Status, answer->Data, answer->Type,
                       answer->Code};
}

// IPv4: the parsers in IcmpPacket.h.

std::vector<std::uint8_t> BuildIpv4Request(const TEchoProbe& probe,
                                           std::span<const std::uint8_t> payload) {
    return BuildEchoRequest(Ipv4Probe(probe), payload);
}

// The sender is read from the datagram's own IP header.
std::optional<TEchoAnswer> MatchIpv4Raw(std::span<const std::uint8_t> received,
                                        const std::optional<TProbeAddress>& /*sender*/,
                                        const TEchoProbe& probe) {
    return Answer(MatchRawPacket(received, Ipv4Probe(probe)));
}

std::optional<TEchoAnswer> MatchIpv4DatagramReply(std::span<const std::uint8_t> message,
                                                  const TProbeAddress& sender,
                                                  const TEchoProbe& probe) {
    return Answer(MatchDatagramReply(message, ToIpv4(sender), Ipv4Probe(probe)));
}

std::optional<TEchoAnswer>
MatchIpv4QueuedError(const TIcmpQueuedError& error, std::span<const std::uint8_t> quoted,
                     const std::optional<TProbeAddress>& quotedDestination,
                     const TEchoProbe& probe) {
    std::optional<std::uint32_t> destination;
    if (quotedDestination)
        destination = ToIpv4(*quotedDestination);
    return Answer(MatchQueuedError(error, quoted, destination, Ipv4Probe(probe)));
}

// IPv6: the parsers in IcmpPacket6.h.

std::vector<std::uint8_t> BuildIpv6Request(const TEchoProbe& probe,
                                           std::span<const std::uint8_t> payload) {
    return BuildEcho6Request(Ipv6Probe(probe), payload);
}

// The message carries no IP header: without the sender the socket names, nothing matches.
std::optional<TEchoAnswer> MatchIpv6Raw(std::span<const std::uint8_t> received,
                                        const std::optional<TProbeAddress>& sender,
                                        const TEchoProbe& probe) {
    if (!sender)
        return std::nullopt;
    return Answer(MatchRaw6Message(received, ToIpv6(*sender), Ipv6Probe(probe)));
}

std::optional<TEchoAnswer> MatchIpv6DatagramReply(std::span<const std::uint8_t> message,
                                                  const TProbeAddress& sender,
                                                  const TEchoProbe& probe) {
    return Answer(MatchDatagram6Reply(message, ToIpv6(sender), Ipv6Probe(probe)));
}

std::optional<TEchoAnswer>
MatchIpv6QueuedError(const TIcmpQueuedError& error, std::span<const std::uint8_t> quoted,
                     const std::optional<TProbeAddress>& quotedDestination,
                     const TEchoProbe& probe) {
    // Left empty when the entry names no destination. MatchQueued6Error skips its address check
    // for an empty value, but would compare a zero address with the probe's and refuse the error.
    std::optional<in6_addr> destination;
    if (quotedDestination)
        destination = ToIpv6(*quotedDestination);
    return Answer(MatchQueued6Error(error, quoted, destination, Ipv6Probe(probe)));
}

// The initializers are positional and must follow the field order of TFamilyTraits; the four
// socket options share one type, so two swapped ones would still compile.
constexpr TFamilyTraits kIpv4Traits{
    AF_INET,
    IPPROTO_ICMP,
    "inet",
    sizeof(sockaddr_in),
    offsetof(sockaddr_in, sin_addr),
    sizeof(in_addr),
    {IPPROTO_IP, IP_TTL},
    {IPPROTO_IP, IP_TOS},
    {IPPROTO_IP, IP_RECVERR},
    {IPPROTO_IP, IP_RECVERR_RFC4884},
    {kIcmpEchoReply, kIcmpDestUnreachable, kIcmpSourceQuench, kIcmpTimeExceeded, kIcmpParamProblem},
    BuildIpv4Request,
    MatchIpv4Raw,
    RawPacketSequence,
    MatchIpv4DatagramReply,
    MatchIpv4QueuedError,
};

// The answer types need a list of their own because the numbers mean different things per family:
// 3 is destination unreachable in ICMP but time exceeded in ICMPv6. The echo reply comes first in
// both lists.
constexpr TFamilyTraits kIpv6Traits{
    AF_INET6,
    IPPROTO_ICMPV6,
    "inet6",
    sizeof(sockaddr_in6),
    offsetof(sockaddr_in6, sin6_addr),
    sizeof(in6_addr),
    {IPPROTO_IPV6, IPV6_UNICAST_HOPS},
    {IPPROTO_IPV6, IPV6_TCLASS},
    {IPPROTO_IPV6, IPV6_RECVERR},
    {IPPROTO_IPV6, IPV6_RECVERR_RFC4884},
    {kIcmp6EchoReply, kIcmp6DestUnreachable, kIcmp6PacketTooBig, kIcmp6TimeExceeded,
     kIcmp6ParamProblem},
    BuildIpv6Request,
    MatchIpv6Raw,
    Raw6MessageSequence,
    MatchIpv6DatagramReply,
    MatchIpv6QueuedError,
};

} // namespace

// The tables are constants that live as long as the program, so the caller keeps the pointer
// freely and never frees it. AF_UNSPEC gives null too, so check before use.
const TFamilyTraits* FamilyTraits(int family) {
    if (family == AF_INET)
        return &kIpv4Traits;
    if (family == AF_INET6)
        return &kIpv6Traits;
    return nullptr;
}

std::optional<TProbeAddress> SocketAddressOf(const TFamilyTraits& traits,
                                             const sockaddr_storage& socketAddress,
                                             socklen_t size) {
    // The size is tested before the family, since a shorter address may not have filled that field
    // in. A larger size passes: with the IPv6 table 28 bytes or more are accepted, 16 are not.
    if (size < traits.SocketAddressSize || socketAddress.ss_family != traits.Family)
        return std::nullopt;
    // Zeroed first, so that an IPv4 address leaves the last 12 bytes zero and equal addresses
    // compare equal as whole arrays.
    TProbeAddress address{};
    // The cast to bytes makes the offset count bytes: IPv4 copies 4 from offset 4, IPv6 copies 16
    // from offset 8. Port and IPv6 scope are not carried over.
    std::memcpy(address.data(),
                reinterpret_cast<const std::uint8_t*>(&socketAddress) + traits.AddressOffset,
                traits.AddressSize);
    return address;
}
