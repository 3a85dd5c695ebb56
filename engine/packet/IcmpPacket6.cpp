// SPDX-License-Identifier: MIT
#include "IcmpPacket6.h"

#include "IcmpStatus.h"

#include <linux/errqueue.h>

#include <cstring>

namespace {

std::uint16_t ReadBigEndian16(std::span<const std::uint8_t> bytes, std::size_t offset) {
    return static_cast<std::uint16_t>((bytes[offset] << 8) | bytes[offset + 1]);
}

bool SameAddress(const in6_addr& a, const in6_addr& b) {
    return std::memcmp(&a, &b, sizeof a) == 0;
}

bool CarriesProbe(std::span<const std::uint8_t> echoHeader, const TIcmp6Probe& probe) {
    return echoHeader.size() >= kIcmpHeaderSize &&
           ReadBigEndian16(echoHeader, 4) == probe.Identifier &&
           ReadBigEndian16(echoHeader, 6) == probe.Sequence;
}

bool IsProbeRequest(std::span<const std::uint8_t> echoHeader, const TIcmp6Probe& probe) {
    return echoHeader.size() >= kIcmpHeaderSize && echoHeader[0] == kIcmp6EchoRequest &&
           CarriesProbe(echoHeader, probe);
}

// The IPv6 packet an error quotes: our probe carries no extension headers, so the echo
// request follows the fixed header directly. The quote may be cut short after it.
bool QuotesProbe(std::span<const std::uint8_t> quoted, const TIcmp6Probe& probe) {
    if (quoted.size() < kIpv6HeaderSize + kIcmpHeaderSize || (quoted[0] >> 4) != 6 ||
        quoted[6] != IPPROTO_ICMPV6)
        return false;
    in6_addr destination{};
    std::memcpy(&destination, quoted.data() + 24, sizeof destination);
    return SameAddress(destination, probe.Destination) &&
           IsProbeRequest(quoted.subspan(kIpv6HeaderSize), probe);
}

} // namespace

std::vector<std::uint8_t> BuildEcho6Request(const TIcmp6Probe& probe,
                                            std::span<const std::uint8_t> payload) {
    return BuildEchoMessage(kIcmp6EchoRequest, {0, probe.Identifier, probe.Sequence}, payload);
}

std::optional<std::uint32_t> Icmp6ErrorStatus(std::uint8_t type, std::uint8_t code) {
    switch (type) {
    case kIcmp6TimeExceeded:
        // Code 1: fragment reassembly time exceeded; 0 (and any other) the hop limit.
        return code == 1 ? IP_TTL_EXPIRED_REASSEM : IP_TTL_EXPIRED_TRANSIT;
    case kIcmp6PacketTooBig:
        return IP_PACKET_TOO_BIG;
    case kIcmp6ParamProblem:
        return IP_PARAM_PROBLEM;
    case kIcmp6DestUnreachable:
        switch (code) {
        case 0: // no route to destination
        case 2: // beyond the scope of the source address
        case 6: // reject route to destination
            return IP_DEST_NET_UNREACHABLE;
        case 4:
            return IP_DEST_PORT_UNREACHABLE;
        case 7: // error in the source routing header
            return IP_BAD_ROUTE;
        default:
            // 1 communication administratively prohibited, 3 address unreachable, 5 source
            // address failed ingress/egress policy, and codes unknown to us: this host
            // cannot be reached, as IPv4's host and communication prohibited codes say.
            return IP_DEST_HOST_UNREACHABLE;
        }
    default:
        return std::nullopt;
    }
}

std::optional<TIcmp6Answer> MatchDatagram6Reply(std::span<const std::uint8_t> message,
                                                const in6_addr& source, const TIcmp6Probe& probe) {
    if (message.size() < kIcmpHeaderSize || message[0] != kIcmp6EchoReply ||
        !CarriesProbe(message, probe) || !SameAddress(source, probe.Destination))
        return std::nullopt;
    return TIcmp6Answer{source, IP_SUCCESS, message.subspan(kIcmpHeaderSize), kIcmp6EchoReply, 0};
}

std::optional<std::uint16_t> Raw6MessageSequence(std::span<const std::uint8_t> message) {
    if (message.size() < kIcmpHeaderSize)
        return std::nullopt;
    if (message[0] == kIcmp6EchoReply)
        return EchoSequenceOf(message);
    if (message.size() < kIcmpHeaderSize + kIpv6HeaderSize)
        return std::nullopt;
    return EchoSequenceOf(message.subspan(kIcmpHeaderSize + kIpv6HeaderSize));
}

std::optional<TIcmp6Answer> MatchRaw6Message(std::span<const std::uint8_t> message,
                                             const in6_addr& source, const TIcmp6Probe& probe) {
    if (message.size() < kIcmpHeaderSize)
        return std::nullopt;
    if (message[0] == kIcmp6EchoReply)
        return MatchDatagram6Reply(message, source, probe);
    const std::optional<std::uint32_t> status = Icmp6ErrorStatus(message[0], message[1]);
    if (!status || !QuotesProbe(message.subspan(kIcmpHeaderSize), probe))
        return std::nullopt;
    return TIcmp6Answer{source, *status, {}, message[0], message[1]};
}

std::optional<TIcmp6Answer> MatchQueued6Error(const TIcmpQueuedError& error,
                                              std::span<const std::uint8_t> quoted,
                                              std::optional<in6_addr> quotedDestination,
                                              const TIcmp6Probe& probe) {
    if (quotedDestination && !SameAddress(*quotedDestination, probe.Destination))
        return std::nullopt;
    if (error.Origin == SO_EE_ORIGIN_LOCAL) {
        // A local error quotes no packet; one that does must quote this probe.
        if (!quoted.empty() && !CarriesProbe(quoted, probe))
            return std::nullopt;
        return TIcmp6Answer{in6_addr{}, LocalErrorStatus(static_cast<int>(error.ErrorNumber)), {}};
    }
    if (error.Origin != SO_EE_ORIGIN_ICMP6)
        return std::nullopt;
    const std::optional<std::uint32_t> status = Icmp6ErrorStatus(error.Type, error.Code);
    if (!status || !IsProbeRequest(quoted, probe))
        return std::nullopt;
    return TIcmp6Answer{error.Offender6, *status, {}, error.Type, error.Code};
}
