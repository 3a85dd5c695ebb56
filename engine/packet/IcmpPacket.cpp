// SPDX-License-Identifier: MIT
#include "IcmpPacket.h"

#include "IcmpStatus.h"

#include <ctime> // before linux/errqueue.h, whose scm_timestamping needs timespec

#include <linux/errqueue.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>

namespace {

std::uint16_t ReadBigEndian16(std::span<const std::uint8_t> bytes, std::size_t offset) {
    return static_cast<std::uint16_t>((bytes[offset] << 8) | bytes[offset + 1]);
}

// An address field copied as it stands on the wire, so it stays in network byte order.
std::uint32_t ReadAddress(std::span<const std::uint8_t> bytes, std::size_t offset) {
    std::uint32_t address = 0;
    std::memcpy(&address, bytes.data() + offset, sizeof address);
    return address;
}

struct TIpv4View {
    std::uint8_t Protocol;
    std::uint32_t Source;      // network byte order
    std::uint32_t Destination; // network byte order
    std::uint16_t FragmentOffset;
    std::span<const std::uint8_t> Payload;
};

// A datagram received whole must hold all that its total length claims. A datagram quoted
// inside an ICMP error is cut short by design, so only its header must be complete.
enum class TIpv4Extent { Whole, Quoted };

std::optional<TIpv4View> ParseIpv4(std::span<const std::uint8_t> bytes, TIpv4Extent extent) {
    if (bytes.size() < kIpv4MinHeaderSize)
        return std::nullopt;
    if ((bytes[0] >> 4) != 4)
        return std::nullopt;
    const std::size_t headerSize = static_cast<std::size_t>(bytes[0] & 0x0f) * 4;
    if (headerSize < kIpv4MinHeaderSize || headerSize > bytes.size())
        return std::nullopt;
    std::size_t end = bytes.size();
    if (extent == TIpv4Extent::Whole) {
        const std::size_t totalLength = ReadBigEndian16(bytes, 2);
        if (totalLength < headerSize || totalLength > bytes.size())
            return std::nullopt;
        end = totalLength;
    }
    TIpv4View view{};
    view.Protocol = bytes[9];
    view.FragmentOffset = static_cast<std::uint16_t>(ReadBigEndian16(bytes, 6) & 0x1fff);
    view.Source = ReadAddress(bytes, 12);
    view.Destination = ReadAddress(bytes, 16);
    view.Payload = bytes.subspan(headerSize, end - headerSize);
    return view;
}

// Whether an echo header (request or reply) carries the probe's identifier and sequence.
bool CarriesProbe(std::span<const std::uint8_t> echoHeader, const TIcmpProbe& probe) {
    return echoHeader.size() >= kIcmpHeaderSize &&
           ReadBigEndian16(echoHeader, 4) == probe.Identifier &&
           ReadBigEndian16(echoHeader, 6) == probe.Sequence;
}

std::optional<TIcmpAnswer> MatchEchoReply(std::span<const std::uint8_t> message,
                                          std::uint32_t source, const TIcmpProbe& probe) {
    if (message.size() < kIcmpHeaderSize || message[0] != kIcmpEchoReply)
        return std::nullopt;
    if (!CarriesProbe(message, probe) || source != probe.Destination)
        return std::nullopt;
    return TIcmpAnswer{source, IP_SUCCESS, message.subspan(kIcmpHeaderSize)};
}

} // namespace

std::uint16_t InternetChecksum(std::span<const std::uint8_t> bytes) {
    std::uint32_t sum = 0;
    std::size_t i = 0;
    for (; i + 1 < bytes.size(); i += 2)
        sum += ReadBigEndian16(bytes, i);
    if (i < bytes.size())
        sum += static_cast<std::uint32_t>(bytes[i]) << 8;
    while (sum >> 16)
        sum = (sum & 0xffff) + (sum >> 16);
    return static_cast<std::uint16_t>(~sum);
}

std::vector<std::uint8_t> BuildEchoMessage(std::uint8_t type, const TIcmpProbe& probe,
                                           std::span<const std::uint8_t> payload) {
    std::vector<std::uint8_t> packet(kIcmpHeaderSize + payload.size());
    packet[0] = type;
    packet[4] = static_cast<std::uint8_t>(probe.Identifier >> 8);
    packet[5] = static_cast<std::uint8_t>(probe.Identifier);
    packet[6] = static_cast<std::uint8_t>(probe.Sequence >> 8);
    packet[7] = static_cast<std::uint8_t>(probe.Sequence);
    if (!payload.empty())
        std::memcpy(packet.data() + kIcmpHeaderSize, payload.data(), payload.size());
    return packet;
}

std::vector<std::uint8_t> BuildEchoRequest(const TIcmpProbe& probe,
                                           std::span<const std::uint8_t> payload) {
    std::vector<std::uint8_t> packet = BuildEchoMessage(kIcmpEchoRequest, probe, payload);
    const std::uint16_t checksum = InternetChecksum(packet);
    packet[2] = static_cast<std::uint8_t>(checksum >> 8);
    packet[3] = static_cast<std::uint8_t>(checksum);
    return packet;
}

std::optional<std::uint32_t> IcmpErrorStatus(std::uint8_t type, std::uint8_t code) {
    switch (type) {
    case kIcmpTimeExceeded:
        // Code 1: the fragments of the datagram did not all arrive in time. Every other
        // code (0, and any a router may invent) is a TTL that ran out on the way.
        return code == 1 ? IP_TTL_EXPIRED_REASSEM : IP_TTL_EXPIRED_TRANSIT;
    case kIcmpDestUnreachable:
        switch (code) {
        case 0:  // network unreachable
        case 6:  // destination network unknown
        case 9:  // network administratively prohibited
        case 11: // network unreachable for the type of service
            return IP_DEST_NET_UNREACHABLE;
        case 2:
            return IP_DEST_PROT_UNREACHABLE;
        case 3:
            return IP_DEST_PORT_UNREACHABLE;
        case 4: // fragmentation needed and DF set
            return IP_PACKET_TOO_BIG;
        case 5:
            return IP_BAD_ROUTE; // source route failed
        default:
            // 1 host unreachable, 7 host unknown, 8 source host isolated, 10 host
            // prohibited, 12 host unreachable for the type of service, 13 communication
            // prohibited, 14 precedence violation, 15 precedence cut-off, and codes
            // unknown to us: all say this host cannot be reached.
            return IP_DEST_HOST_UNREACHABLE;
        }
    case kIcmpParamProblem:
        return IP_PARAM_PROBLEM;
    case kIcmpSourceQuench:
        return IP_SOURCE_QUENCH;
    default:
        return std::nullopt;
    }
}

std::uint32_t LocalErrorStatus(int errorNumber) {
    switch (errorNumber) {
    case ENETUNREACH:
        return IP_DEST_NET_UNREACHABLE;
    case EHOSTUNREACH:
        return IP_DEST_HOST_UNREACHABLE;
    case EMSGSIZE:
        return IP_PACKET_TOO_BIG;
    case ENOBUFS:
    case ENOMEM:
        return IP_NO_RESOURCES;
    default:
        return IP_GENERAL_FAILURE;
    }
}

std::optional<TIcmpAnswer> MatchRawPacket(std::span<const std::uint8_t> packet,
                                          const TIcmpProbe& probe) {
    const std::optional<TIpv4View> outer = ParseIpv4(packet, TIpv4Extent::Whole);
    if (!outer || outer->Protocol != IPPROTO_ICMP || outer->FragmentOffset != 0)
        return std::nullopt;
    const std::span<const std::uint8_t> message = outer->Payload;
    if (message.size() < kIcmpHeaderSize || InternetChecksum(message) != 0)
        return std::nullopt;
    if (message[0] == kIcmpEchoReply)
        return MatchEchoReply(message, outer->Source, probe);

    const std::optional<std::uint32_t> status = IcmpErrorStatus(message[0], message[1]);
    if (!status)
        return std::nullopt;
    const std::optional<TIpv4View> quoted =
        ParseIpv4(message.subspan(kIcmpHeaderSize), TIpv4Extent::Quoted);
    if (!quoted || quoted->Protocol != IPPROTO_ICMP || quoted->FragmentOffset != 0 ||
        quoted->Destination != probe.Destination)
        return std::nullopt;
    const std::span<const std::uint8_t> echo = quoted->Payload;
    if (echo.size() < kIcmpHeaderSize || echo[0] != kIcmpEchoRequest || !CarriesProbe(echo, probe))
        return std::nullopt;
    return TIcmpAnswer{outer->Source, *status, {}, message[0], message[1]};
}

std::optional<std::uint16_t> EchoSequenceOf(std::span<const std::uint8_t> echoHeader) {
    if (echoHeader.size() < kIcmpHeaderSize)
        return std::nullopt;
    return ReadBigEndian16(echoHeader, 6);
}

std::optional<std::uint16_t> RawPacketSequence(std::span<const std::uint8_t> packet) {
    const std::optional<TIpv4View> outer = ParseIpv4(packet, TIpv4Extent::Quoted);
    if (!outer || outer->Payload.size() < kIcmpHeaderSize)
        return std::nullopt;
    const std::span<const std::uint8_t> message = outer->Payload;
    if (message[0] == kIcmpEchoReply)
        return EchoSequenceOf(message);
    const std::optional<TIpv4View> quoted =
        ParseIpv4(message.subspan(kIcmpHeaderSize), TIpv4Extent::Quoted);
    if (!quoted)
        return std::nullopt;
    return EchoSequenceOf(quoted->Payload);
}

std::optional<TIcmpAnswer> MatchDatagramReply(std::span<const std::uint8_t> message,
                                              std::uint32_t source, const TIcmpProbe& probe) {
    return MatchEchoReply(message, source, probe);
}

namespace {

// An error-queue record (sock_extended_err and the offender after it) as an error.
TIcmpQueuedError QueuedError(const sock_extended_err& extended,
                             std::span<const std::uint8_t> data) {
    TIcmpQueuedError error;
    error.ErrorNumber = extended.ee_errno;
    error.Origin = extended.ee_origin;
    error.Type = extended.ee_type;
    error.Code = extended.ee_code;
    if ((extended.ee_rfc4884.flags & SO_EE_RFC4884_FLAG_INVALID) == 0)
        error.ExtensionOffset = extended.ee_rfc4884.len;
    // The offender follows the record (SO_EE_OFFENDER); unset, its family is 0.
    if (data.size() >= sizeof extended + sizeof(sockaddr_in)) {
        sockaddr_in offender{};
        std::memcpy(&offender, data.data() + sizeof extended, sizeof offender);
        if (offender.sin_family == AF_INET)
            error.Offender = offender.sin_addr.s_addr;
    }
    if (data.size() >= sizeof extended + sizeof(sockaddr_in6)) {
        sockaddr_in6 offender{};
        std::memcpy(&offender, data.data() + sizeof extended, sizeof offender);
        if (offender.sin6_family == AF_INET6)
            error.Offender6 = offender.sin6_addr;
    }
    return error;
}

} // namespace

TIcmpControl ParseControlMessages(std::span<const std::uint8_t> control) {
    TIcmpControl result;
    std::optional<timespec> softwareStamp;      // the first, software, stamp of SCM_TIMESTAMPING
    std::optional<std::uint32_t> transmitKey;   // set by an entry of origin TIMESTAMPING
    const std::size_t headerSize = CMSG_LEN(0); // the aligned header; data starts there
    std::size_t offset = 0;
    while (control.size() - offset >= headerSize) {
        cmsghdr header{};
        std::memcpy(&header, control.data() + offset, sizeof header);
        if (header.cmsg_len < headerSize || header.cmsg_len > control.size() - offset)
            break;
        const std::span<const std::uint8_t> data =
            control.subspan(offset + headerSize, header.cmsg_len - headerSize);

        if (header.cmsg_level == SOL_SOCKET && header.cmsg_type == SCM_TIMESTAMPNS &&
            data.size() >= sizeof(timespec)) {
            timespec stamp{};
            std::memcpy(&stamp, data.data(), sizeof stamp);
            result.ReceiveTime = stamp;
        } else if (header.cmsg_level == SOL_SOCKET && header.cmsg_type == SCM_TIMESTAMPING &&
                   data.size() >= sizeof(scm_timestamping)) {
            scm_timestamping stamps{};
            std::memcpy(&stamps, data.data(), sizeof stamps);
            // All zero: the kernel had no software stamp, only a hardware one.
            if (stamps.ts[0].tv_sec != 0 || stamps.ts[0].tv_nsec != 0)
                softwareStamp = stamps.ts[0];
        } else if (((header.cmsg_level == SOL_IP && header.cmsg_type == IP_RECVERR) ||
                    (header.cmsg_level == SOL_IPV6 && header.cmsg_type == IPV6_RECVERR)) &&
                   data.size() >= sizeof(sock_extended_err)) {
            sock_extended_err extended{};
            std::memcpy(&extended, data.data(), sizeof extended);
            if (extended.ee_origin == SO_EE_ORIGIN_TIMESTAMPING)
                transmitKey = extended.ee_data;
            else
                result.Error = QueuedError(extended, data);
        }

        const std::size_t step = CMSG_ALIGN(header.cmsg_len);
        if (step > control.size() - offset)
            break;
        offset += step;
    }
    if (transmitKey) {
        // Every stamp of this entry is the request's departure: none tells of an arrival,
        // and an entry that says it is a stamp is never read as an error too.
        const std::optional<timespec> departure =
            softwareStamp ? softwareStamp : result.ReceiveTime;
        result = TIcmpControl{};
        if (departure)
            result.TransmitStamp = TIcmpTransmitStamp{*departure, *transmitKey};
    } else if (!result.ReceiveTime) {
        result.ReceiveTime = softwareStamp;
    }
    return result;
}

std::optional<TIcmpAnswer> MatchQueuedError(const TIcmpQueuedError& error,
                                            std::span<const std::uint8_t> quoted,
                                            std::optional<std::uint32_t> quotedDestination,
                                            const TIcmpProbe& probe) {
    if (quotedDestination && *quotedDestination != probe.Destination)
        return std::nullopt;
    if (error.Origin == SO_EE_ORIGIN_LOCAL) {
        // A local error quotes no packet; one that does must quote this probe.
        if (!quoted.empty() && !CarriesProbe(quoted, probe))
            return std::nullopt;
        return TIcmpAnswer{0, LocalErrorStatus(static_cast<int>(error.ErrorNumber)), {}};
    }
    if (error.Origin != SO_EE_ORIGIN_ICMP)
        return std::nullopt;
    const std::optional<std::uint32_t> status = IcmpErrorStatus(error.Type, error.Code);
    if (!status)
        return std::nullopt;
    if (quoted.size() < kIcmpHeaderSize || quoted[0] != kIcmpEchoRequest ||
        !CarriesProbe(quoted, probe))
        return std::nullopt;
    return TIcmpAnswer{error.Offender, *status, {}, error.Type, error.Code};
}
