// SPDX-License-Identifier: MIT
#include "TransportProbe.h"

#include "IcmpPacket6.h"

#include <linux/errqueue.h>
#include <netinet/in.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace {

// Marks UDP probes with a key and decides what an error-queue entry or an ended TCP connect means
// for a probe. MatchTransportError first parts local errors from ICMP ones by origin, then has
// QuotesProbe compare the quoted bytes with the probe before it fills an answer. The key that
// BuildUdpPayload writes is read back from the quote by UdpKeyOf, so both must keep the same place
// and byte order. Nothing is remembered between calls.
std::uint16_t ReadWord(std::span<const std::uint8_t> bytes, std::size_t at) {
    return static_cast<std::uint16_t>(bytes[at] << 8 | bytes[at + 1]);
}

// The node that sent the ICMP error, as the entry names it.
TProbeAddress OffenderOf(const TFamilyTraits& family, const TIcmpQueuedError& error) {
    // Zeroed first, so the bytes an IPv4 address leaves unused compare equal in the later test
    // against probe.Destination.
    TProbeAddress address{};
    if (family.Family == AF_INET)
        std::memcpy(address.data(), &error.Offender, sizeof error.Offender);
    else
        std::memcpy(address.data(), &error.Offender6, sizeof error.Offender6);
    return address;
}

// The origin must fit the family before the type is read, since the numbers differ: type 3 is
// Destination Unreachable in ICMP but Time Exceeded in ICMPv6.
std::optional<std::uint32_t> ErrorStatus(const TFamilyTraits& family,
                                         const TIcmpQueuedError& error) {
    if (family.Family == AF_INET)
        return error.Origin == SO_EE_ORIGIN_ICMP ? IcmpErrorStatus(error.Type, error.Code)
                                                 : std::nullopt;
    return error.Origin == SO_EE_ORIGIN_ICMP6 ? Icmp6ErrorStatus(error.Type, error.Code)
                                              : std::nullopt;
}

// Whether what the entry quotes is the probe: its destination and port, then its key (UDP)
// or its own ports (TCP). empty: the entry quotes nothing.
bool QuotesProbe(TProbeProtocol protocol, std::span<const std::uint8_t> quoted,
                 const TQuotedDestination& destination, const TEchoProbe& probe) {
    // An entry that names no destination is judged by its quoted bytes alone.
    if (destination.Address &&
        (*destination.Address != probe.Destination || destination.Port != probe.Port))
        return false;
    // An empty optional equals no number, so a quote too short for a key never matches.
    if (protocol == TProbeProtocol::Udp)
        return UdpKeyOf(quoted) == probe.Sequence;
    constexpr std::size_t kTcpPorts = 4;
    // ReadWord checks no bounds, so the size test has to come first.
    return quoted.size() >= kTcpPorts && ReadWord(quoted, 0) == probe.Identifier &&
           ReadWord(quoted, 2) == probe.Port;
}

} // namespace

std::vector<std::uint8_t> BuildUdpPayload(std::uint16_t key, std::size_t size) {
    // Never shorter than the key, so the two writes below stay in bounds even for size 0; key
    // 0x1234 becomes the bytes 0x12, 0x34.
    std::vector<std::uint8_t> payload(std::max(size, kUdpKeySize), 0);
    payload[0] = static_cast<std::uint8_t>(key >> 8);
    payload[1] = static_cast<std::uint8_t>(key);
    return payload;
}

std::optional<std::uint16_t> UdpKeyOf(std::span<const std::uint8_t> quotedPayload) {
    if (quotedPayload.size() < kUdpKeySize)
        return std::nullopt;
    return ReadWord(quotedPayload, 0);
}

std::optional<TEchoAnswer> MatchTransportError(const TFamilyTraits& family, TProbeProtocol protocol,
                                               const TIcmpQueuedError& error,
                                               std::span<const std::uint8_t> quoted,
                                               const TQuotedDestination& quotedDestination,
                                               const TEchoProbe& probe) {
    if (error.Origin == SO_EE_ORIGIN_LOCAL) {
        // A TCP probe's socket is its own: a local error that quotes nothing is its.
        const bool ownSocket = protocol == TProbeProtocol::Tcp && quoted.empty();
        if (!ownSocket && !QuotesProbe(protocol, quoted, quotedDestination, probe))
            return std::nullopt;
        TEchoAnswer answer;
        answer.Status = LocalErrorStatus(static_cast<int>(error.ErrorNumber));
        return answer;
    }
    const std::optional<std::uint32_t> status = ErrorStatus(family, error);
    if (!status || !QuotesProbe(protocol, quoted, quotedDestination, probe))
        return std::nullopt;
    TEchoAnswer answer;
    answer.Address = OffenderOf(family, error);
    // The same code from a router on the way keeps its error status, as only the target's own
    // address proves arrival.
    if (*status == IP_DEST_PORT_UNREACHABLE && answer.Address == probe.Destination) {
        answer.Status = IP_SUCCESS; // the target itself answered: no one listens there
        return answer;
    }
    answer.Status = *status;
    answer.IcmpType = error.Type;
    answer.IcmpCode = error.Code;
    return answer;
}

TEchoAnswer TcpConnectOutcome(int socketError, const TProbeAddress& target) {
    TEchoAnswer answer;
    if (socketError == 0 || socketError == ECONNREFUSED) {
        answer.Address = target;
        answer.Status = IP_SUCCESS;
    } else {
        // Address keeps its default here, since no node answered.
        answer.Status = LocalErrorStatus(socketError);
    }
    return answer;
}
