// SPDX-License-Identifier: MIT
#include "ProbeServer.h"

#include "EchoFlow.h"
#include "IcmpExtensions.h"
#include "IcmpPacket.h"
#include "IcmpPacket6.h"
#include "IcmpStatus.h"

#include <sys/random.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace {

THelperReply EmptyReply(THelperReplyKind kind, std::uint32_t sequence) {
    THelperReply reply{};
    reply.Version = kHelperProtocolVersion;
    reply.Kind = static_cast<std::uint16_t>(kind);
    reply.Sequence = sequence;
    return reply;
}

bool AllZero(std::span<const std::uint8_t> bytes) {
    return std::all_of(bytes.begin(), bytes.end(), [](std::uint8_t byte) { return byte == 0; });
}

std::uint16_t ReadBigEndian16(std::span<const std::uint8_t> bytes, std::size_t offset) {
    return static_cast<std::uint16_t>((bytes[offset] << 8) | bytes[offset + 1]);
}

// The payload of the echo request that an ICMP error quotes, as far as the quote reaches
// (empty when it ends with the echo header): the IPv4 datagram's own message (its total
// length, as the matcher read it), the quoted IPv4 header, the echo header; for ICMPv6, the
// quoted fixed header, which the matcher has found the echo request right behind.
std::span<const std::uint8_t> QuotedEchoData(int family, std::span<const std::uint8_t> packet) {
    std::span<const std::uint8_t> quoted;
    if (family == AF_INET) {
        if (packet.size() < kIpv4MinHeaderSize)
            return {};
        const std::size_t headerSize = static_cast<std::size_t>(packet[0] & 0x0f) * 4;
        const std::size_t totalLength = ReadBigEndian16(packet, 2);
        if (totalLength > packet.size() || totalLength < headerSize + kIcmpHeaderSize)
            return {};
        quoted = packet.subspan(headerSize + kIcmpHeaderSize,
                                totalLength - headerSize - kIcmpHeaderSize);
        if (quoted.empty())
            return {};
        const std::size_t quotedHeaderSize = static_cast<std::size_t>(quoted[0] & 0x0f) * 4;
        if (quoted.size() < quotedHeaderSize)
            return {};
        quoted = quoted.subspan(quotedHeaderSize);
    } else {
        if (packet.size() < kIcmpHeaderSize + kIpv6HeaderSize)
            return {};
        quoted = packet.subspan(kIcmpHeaderSize + kIpv6HeaderSize);
    }
    if (quoted.size() < kIcmpHeaderSize)
        return {};
    return quoted.subspan(kIcmpHeaderSize);
}

// The label stack an ICMP error carries, into reply's fixed fields (at most kMostMplsLabels
// entries, as the parser reads): parsed fields only, never the packet's bytes.
void PutMplsLabels(std::span<const std::uint8_t> packet, bool ipv6, THelperReply& reply) {
    const std::vector<TMplsLabel> labels = RawMplsLabels(packet, ipv6);
    const std::size_t count = std::min(labels.size(), kMostMplsLabels);
    for (std::size_t i = 0; i < count; ++i) {
        reply.Mpls[i].Label = labels[i].Label & 0xfffffU;
        reply.Mpls[i].TrafficClass = static_cast<std::uint8_t>(labels[i].TrafficClass & 0x7U);
        reply.Mpls[i].BottomOfStack = labels[i].BottomOfStack ? 1 : 0;
        reply.Mpls[i].Ttl = labels[i].Ttl;
    }
    reply.MplsCount = static_cast<std::uint16_t>(count);
}

bool SameBytes(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end());
}

} // namespace

std::optional<TProbeSecrets> DrawProbeSecrets() {
    std::uint8_t bytes[2 + 2 + kProbeCookieSize];
    ssize_t drawn;
    do
        drawn = ::getrandom(bytes, sizeof bytes, 0);
    while (drawn < 0 && errno == EINTR);
    if (drawn != static_cast<ssize_t>(sizeof bytes)) {
        if (drawn >= 0)
            errno = EIO;
        return std::nullopt;
    }
    TProbeSecrets secrets;
    std::memcpy(&secrets.Identifier, bytes, 2);
    std::memcpy(&secrets.FirstWireSequence, bytes + 2, 2);
    std::memcpy(secrets.Cookie.data(), bytes + 4, kProbeCookieSize);
    return secrets;
}

bool IsProbeableDestination(int family, std::span<const std::uint8_t, 16> address) {
    if (family == AF_INET) {
        // 0.0.0.0/8 names no host; 224/4 is multicast; 240/4 is reserved and holds the
        // limited broadcast 255.255.255.255. A directed broadcast cannot be told from a
        // host's address here. The kernel refuses a send (EACCES, as a ping socket's) to a
        // broadcast address of a network this host is on, since the socket never has
        // SO_BROADCAST; one of a network further away leaves as unicast, and whether the last
        // router broadcasts it is that router's choice (by default routers do not).
        const std::uint8_t first = address[0];
        return first != 0 && first < 224 && AllZero(address.subspan(4));
    }
    static constexpr std::uint8_t kMappedPrefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
    if (AllZero(address))
        return false; // unspecified
    if (address[0] == 0xff)
        return false; // multicast
    if (address[0] == 0xfe && (address[1] & 0xc0) == 0x80)
        return false; // link-local, fe80::/10: it needs a scope, which a request cannot carry
    return std::memcmp(address.data(), kMappedPrefix, sizeof kMappedPrefix) != 0;
}

TProbeServer::TProbeServer(int family, const TProbeSecrets& secrets)
    : FFamily(family), FSecrets(secrets), FNextWireSequence(secrets.FirstWireSequence),
      FTokens(kHelperBurst) {}

THelperReply TProbeServer::ReadyRecord() const {
    THelperReply reply = EmptyReply(THelperReplyKind::Ready, 0);
    reply.Identifier = FSecrets.Identifier;
    return reply;
}

THelperReply TProbeServer::FailedRecord(int error) {
    THelperReply reply = EmptyReply(THelperReplyKind::Failed, 0);
    reply.Error = error;
    return reply;
}

THelperReply TProbeServer::Refusal(std::uint32_t sequence, THelperRefusal reason) const {
    THelperReply reply = EmptyReply(THelperReplyKind::Refused, sequence);
    reply.Reason = static_cast<std::uint16_t>(reason);
    return reply;
}

THelperRefusal TProbeServer::Check(const THelperRequest& request) const {
    if (request.Version != kHelperProtocolVersion)
        return THelperRefusal::BadVersion;
    if (request.Kind != static_cast<std::uint16_t>(THelperRequestKind::Probe))
        return THelperRefusal::BadKind;
    if (request.Sequence <= FLastSequence)
        return THelperRefusal::OutOfOrder;
    if ((request.Flags & ~kHelperKnownFlags) != 0 || request.Unused != 0 ||
        ((request.Flags & kHelperHoldFlow) == 0 && request.Flow != 0))
        return THelperRefusal::BadPadding;
    if (!IsProbeableDestination(FFamily, request.Destination))
        return THelperRefusal::BadDestination;
    if (request.Ttl == 0)
        return THelperRefusal::BadTtl;
    if (request.TimeoutMs < kHelperMinTimeoutMs || request.TimeoutMs > kHelperMaxTimeoutMs)
        return THelperRefusal::BadTimeout;
    if (request.PayloadSize > kHelperMaxPayload)
        return THelperRefusal::PayloadTooLong;
    if (!AllZero(std::span(request.Payload).subspan(request.PayloadSize)))
        return THelperRefusal::BadPadding;
    if (FFlight.size() >= kHelperMaxInFlight)
        return THelperRefusal::TooManyInFlight;
    return THelperRefusal::None;
}

// A token bucket: kHelperBurst at once, then kHelperProbesPerSecond. It is this server's,
// so the bound holds per helper process: a user who starts several has several.
bool TProbeServer::TakeToken(std::int64_t nowMonotonic) {
    if (FTokensAt) {
        const double seconds =
            static_cast<double>(std::max<std::int64_t>(0, nowMonotonic - *FTokensAt)) /
            static_cast<double>(kNanosecondsPerSecond);
        FTokens = std::min<double>(kHelperBurst, FTokens + seconds * kHelperProbesPerSecond);
    }
    FTokensAt = nowMonotonic;
    if (FTokens < 1.0)
        return false;
    FTokens -= 1.0;
    return true;
}

// The next echo sequence that no probe in flight uses (the flight is far smaller than the
// sequence space, so one is always found).
std::uint16_t TProbeServer::NextWireSequence() {
    for (;;) {
        const std::uint16_t candidate = FNextWireSequence++;
        if (std::none_of(FFlight.begin(), FFlight.end(), [candidate](const TFlight& flight) {
                return flight.WireSequence == candidate;
            }))
            return candidate;
    }
}

std::variant<THelperReply, THelperProbeOrder>
TProbeServer::TakeRequest(std::span<const std::uint8_t> record, std::int64_t nowMonotonic) {
    if (record.size() != sizeof(THelperRequest))
        return Refusal(0, THelperRefusal::BadSize);
    THelperRequest request{};
    std::memcpy(&request, record.data(), sizeof request);
    if (const THelperRefusal refusal = Check(request); refusal != THelperRefusal::None)
        return Refusal(request.Sequence, refusal);
    // An accepted sequence is used up, refused for the rate or not.
    FLastSequence = request.Sequence;
    if (!TakeToken(nowMonotonic))
        return Refusal(request.Sequence, THelperRefusal::RateLimited);

    THelperProbeOrder order;
    order.Sequence = request.Sequence;
    order.WireSequence = NextWireSequence();
    order.Ttl = request.Ttl;

    // The caller's payload, or with its flow held the payload that keeps the flow's checksum
    // at this wire sequence (grown to two bytes at most, within the bound), then the cookie,
    // constant per helper, which keeps the checksum too.
    const std::span<const std::uint8_t> asked(request.Payload, request.PayloadSize);
    const std::vector<std::uint8_t> caller =
        (request.Flags & kHelperHoldFlow) != 0
            ? EchoFlowPayload(asked, order.WireSequence, request.Flow)
            : std::vector<std::uint8_t>(asked.begin(), asked.end());
    TFlight flight{};
    std::copy(caller.begin(), caller.end(), flight.EchoData.begin());
    std::copy(FSecrets.Cookie.begin(), FSecrets.Cookie.end(),
              flight.EchoData.begin() + static_cast<std::ptrdiff_t>(caller.size()));
    flight.EchoDataSize = static_cast<std::uint16_t>(caller.size() + kProbeCookieSize);
    const std::span<const std::uint8_t> payload(flight.EchoData.data(), flight.EchoDataSize);

    if (FFamily == AF_INET) {
        auto& target = reinterpret_cast<sockaddr_in&>(order.Destination);
        target.sin_family = AF_INET;
        std::memcpy(&target.sin_addr, request.Destination, 4);
        order.DestinationSize = sizeof target;
        order.Message = BuildEchoRequest(
            {target.sin_addr.s_addr, FSecrets.Identifier, order.WireSequence}, payload);
    } else {
        auto& target = reinterpret_cast<sockaddr_in6&>(order.Destination);
        target.sin6_family = AF_INET6;
        std::memcpy(&target.sin6_addr, request.Destination, 16);
        order.DestinationSize = sizeof target;
        order.Message =
            BuildEcho6Request({target.sin6_addr, FSecrets.Identifier, order.WireSequence}, payload);
    }
    flight.Sequence = order.Sequence;
    flight.WireSequence = order.WireSequence;
    std::memcpy(flight.Destination.data(), request.Destination, 16);
    flight.PayloadSize = request.PayloadSize;
    flight.Deadline =
        nowMonotonic + static_cast<std::int64_t>(request.TimeoutMs) * kNanosecondsPerMillisecond;
    FPending = flight;
    return order;
}

std::optional<THelperReply> TProbeServer::Sent(const THelperProbeOrder& order, int error,
                                               const TProbeMoment& sent) {
    if (!FPending || FPending->WireSequence != order.WireSequence)
        return std::nullopt;
    TFlight flight = *FPending;
    FPending.reset();
    if (error != 0) {
        // The kernel refuses a broadcast to a socket without SO_BROADCAST: nothing was sent.
        if (error == EACCES)
            return Refusal(order.Sequence, THelperRefusal::BadDestination);
        THelperReply reply = EmptyReply(THelperReplyKind::SendFailed, order.Sequence);
        reply.Error = error;
        reply.Status = LocalErrorStatus(error);
        return reply;
    }
    flight.SentAt = sent;
    flight.StampKey = FNextStampKey++;
    flight.Stamped = false;
    FFlight.push_back(flight);
    return std::nullopt;
}

void TProbeServer::StampSent(std::uint32_t stampKey, std::int64_t stamp,
                             std::int64_t readMonotonic) {
    for (TFlight& flight : FFlight) {
        if (flight.StampKey == stampKey && !flight.Stamped) {
            flight.SentAt = DepartureMoment(flight.SentAt, stamp, readMonotonic);
            flight.Stamped = true;
            return;
        }
    }
}

bool TProbeServer::Answers(const TFlight& flight, std::span<const std::uint8_t> packet,
                           const std::optional<in6_addr>& sender6, THelperReply& reply) const {
    std::span<const std::uint8_t> data;
    std::uint32_t status = 0;
    std::uint8_t type = 0;
    std::uint8_t code = 0;
    bool echoReply = false;
    if (FFamily == AF_INET) {
        std::uint32_t destination = 0;
        std::memcpy(&destination, flight.Destination.data(), sizeof destination);
        const auto answer =
            MatchRawPacket(packet, {destination, FSecrets.Identifier, flight.WireSequence});
        if (!answer)
            return false;
        std::memcpy(reply.Responder, &answer->Address, sizeof answer->Address);
        // The matcher has checked the header that it found the ICMP message behind.
        const std::size_t headerSize = static_cast<std::size_t>(packet[0] & 0x0f) * 4;
        type = packet[headerSize];
        code = packet[headerSize + 1];
        echoReply = type == kIcmpEchoReply;
        status = answer->Status;
        data = answer->Data;
    } else {
        if (!sender6)
            return false;
        in6_addr destination{};
        std::memcpy(&destination, flight.Destination.data(), sizeof destination);
        const auto answer = MatchRaw6Message(
            packet, *sender6, {destination, FSecrets.Identifier, flight.WireSequence});
        if (!answer)
            return false;
        std::memcpy(reply.Responder, &answer->Address, sizeof answer->Address);
        type = packet[0];
        code = packet[1];
        echoReply = type == kIcmp6EchoReply;
        status = answer->Status;
        data = answer->Data;
    }
    const std::span<const std::uint8_t> sent(flight.EchoData.data(), flight.EchoDataSize);
    if (echoReply) {
        // Only the reply to this very request: another party's reply to a request with the
        // same identifier and sequence, or a forgery, lacks the cookie.
        if (!SameBytes(data, sent))
            return false;
    } else {
        const std::span<const std::uint8_t> quoted = QuotedEchoData(FFamily, packet);
        const std::size_t reach = std::min(quoted.size(), sent.size());
        if (!SameBytes(quoted.first(reach), sent.first(reach)))
            return false;
    }
    reply.Status = status;
    reply.IcmpType = type;
    reply.IcmpCode = code;
    if (!echoReply)
        PutMplsLabels(packet, FFamily == AF_INET6, reply);
    // The caller's payload, never the cookie after it, nor more than the caller asked for
    // where holding the flow grew it.
    const std::size_t kept = std::min<std::size_t>(data.size(), flight.PayloadSize);
    if (kept != 0) // an empty span may hold no pointer at all
        std::memcpy(reply.Data, data.data(), kept);
    reply.DataSize = static_cast<std::uint16_t>(kept);
    return true;
}

std::optional<THelperReply> TProbeServer::TakePacket(std::span<const std::uint8_t> packet,
                                                     const std::optional<in6_addr>& sender6,
                                                     std::optional<std::int64_t> receiveStamp,
                                                     std::int64_t receivedMonotonic) {
    for (auto flight = FFlight.begin(); flight != FFlight.end(); ++flight) {
        THelperReply reply = EmptyReply(THelperReplyKind::Answer, flight->Sequence);
        if (!Answers(*flight, packet, sender6, reply))
            continue;
        reply.SentNs = flight->SentAt.Realtime;
        reply.ReceivedNs = receiveStamp.value_or(0);
        reply.RoundTripNs = RoundTripNanoseconds(flight->SentAt, receiveStamp, receivedMonotonic);
        FFlight.erase(flight);
        return reply;
    }
    return std::nullopt;
}

std::vector<THelperReply> TProbeServer::Expire(std::int64_t nowMonotonic) {
    std::vector<THelperReply> expired;
    std::erase_if(FFlight, [&](const TFlight& flight) {
        if (flight.Deadline > nowMonotonic)
            return false;
        THelperReply reply = EmptyReply(THelperReplyKind::TimedOut, flight.Sequence);
        reply.Status = IP_REQ_TIMED_OUT;
        reply.SentNs = flight.SentAt.Realtime;
        expired.push_back(reply);
        return true;
    });
    return expired;
}

std::optional<std::int64_t> TProbeServer::NextExpiry() const {
    if (FFlight.empty())
        return std::nullopt;
    return std::min_element(
               FFlight.begin(), FFlight.end(),
               [](const TFlight& a, const TFlight& b) { return a.Deadline < b.Deadline; })
        ->Deadline;
}
