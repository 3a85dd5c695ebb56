// SPDX-License-Identifier: MIT
#include "SocketProbeKind.h"

#include "IcmpReceive.h"
#include "ProbeKindSupport.h"
#include "ProbeSendHook.h"

#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <span>

namespace {

// A send that a pending socket error refused is repeated at most this often.
constexpr int kMostSendAttempts = 8;
// A sequence for each probe in flight: at most this many at once.
constexpr std::size_t kMostInFlight = 0xffff;

// Sends bytes to target from socket, from the request's source address and by its interface
// where it names them (IP_PKTINFO, IPV6_PKTINFO: per datagram, so that the channel's socket
// stays every run's). sendmsg's result.
ssize_t SendDatagram(int socket, const TFamilyTraits& family, std::span<const std::uint8_t> bytes,
                     const sockaddr_storage& target, const TProbeRequest& request) {
    iovec vector{const_cast<std::uint8_t*>(bytes.data()), bytes.size()};
    msghdr message{};
    message.msg_name = const_cast<sockaddr_storage*>(&target);
    message.msg_namelen = family.SocketAddressSize;
    message.msg_iov = &vector;
    message.msg_iovlen = 1;
    alignas(cmsghdr) std::uint8_t control[CMSG_SPACE(sizeof(in6_pktinfo))]{};
    if (request.SourceFamily != AF_UNSPEC || request.InterfaceIndex != 0) {
        const bool ipv6 = family.Family == AF_INET6;
        const std::size_t size = ipv6 ? sizeof(in6_pktinfo) : sizeof(in_pktinfo);
        message.msg_control = control;
        message.msg_controllen = CMSG_SPACE(size);
        cmsghdr* header = CMSG_FIRSTHDR(&message);
        header->cmsg_len = CMSG_LEN(size);
        if (ipv6) {
            header->cmsg_level = IPPROTO_IPV6;
            header->cmsg_type = IPV6_PKTINFO;
            in6_pktinfo info{};
            std::memcpy(&info.ipi6_addr, request.Source.data(), sizeof info.ipi6_addr);
            info.ipi6_ifindex = request.InterfaceIndex;
            std::memcpy(CMSG_DATA(header), &info, sizeof info);
        } else {
            header->cmsg_level = IPPROTO_IP;
            header->cmsg_type = IP_PKTINFO;
            in_pktinfo info{};
            std::memcpy(&info.ipi_spec_dst, request.Source.data(), sizeof info.ipi_spec_dst);
            info.ipi_ifindex = static_cast<int>(request.InterfaceIndex);
            std::memcpy(CMSG_DATA(header), &info, sizeof info);
        }
    }
    return ::sendmsg(socket, &message, 0);
}

} // namespace

bool TSocketProbeKind::ApplyOptions(const TProbeRequest& request) {
    TProbeChannel& channel = Channel();
    const int ttl = SocketTtl(request);
    const TFamilyTraits& family = *channel.Family;
    if (ttl != channel.AppliedTtl) {
        if (!SetOption(channel.Socket, family.HopLimit, ttl))
            return false;
        channel.AppliedTtl = ttl;
    }
    if (request.Tos != channel.AppliedTos) {
        if (!SetOption(channel.Socket, family.TrafficClass, request.Tos))
            return false;
        channel.AppliedTos = request.Tos;
    }
    return true;
}

// A failed send may have used up a number of the count without a stamp: the count starts
// again, and the keys of earlier sends name nothing any more.
void TSocketProbeKind::RestartStamps(TProbeEngineSide& engine) {
    TProbeChannel& channel = Channel();
    channel.TransmitStamps = EnableTransmitStamps(channel.Socket);
    channel.NextStampKey = 0;
    FStamps.clear();
    for (const auto& [key, other] : FFlight)
        engine.Probe(other).Departure.StampKey.reset();
}

void TSocketProbeKind::Send(std::uint64_t id, TProbeEngineSide& engine) {
    TProbeChannel& channel = Channel();
    TProbeOnWire& probe = engine.Probe(id);
    if (FFlight.size() >= kMostInFlight) {
        engine.Fail(id, IP_NO_RESOURCES);
        return;
    }
    std::uint16_t sequence = channel.NextSequence++;
    while (FFlight.contains(sequence))
        sequence = channel.NextSequence++;
    const TFamilyTraits& family = *channel.Family;
    const std::span<const std::uint8_t> destination = TargetBytes(probe.Request, family);
    std::memcpy(probe.Echo.Destination.data(), destination.data(), destination.size());
    probe.Echo.Identifier = channel.Identifier;
    probe.Echo.Sequence = sequence;
    const std::vector<std::uint8_t> request = Prepare(probe, sequence);
    probe.Echo.Port = probe.Request.Port;
    if (!ApplyOptions(probe.Request)) {
        engine.Fail(id, IP_BAD_OPTION);
        return;
    }
    const sockaddr_storage target = AddressWithPort(probe.Request);
    for (int attempt = 1;; ++attempt) {
        probe.Departure.ReadBeforeSend = ProbeMomentNow();
        RunBeforeProbeSend();
        if (SendDatagram(channel.Socket, family, request, target, probe.Request) >= 0)
            break;
        const int error = errno;
        if (channel.TransmitStamps)
            RestartStamps(engine);
        if (error == EINTR)
            continue;
        // A pending error of an ICMP error refused the send: its entry is read (an answer to
        // another probe, matched as any) and the send repeated.
        if (RepeatsAfterPendingError() && attempt < kMostSendAttempts && ReadQueues(engine))
            continue;
        engine.Fail(id, LocalErrorStatus(error));
        return;
    }
    if (channel.TransmitStamps) {
        probe.Departure.StampKey = channel.NextStampKey++;
        FStamps[*probe.Departure.StampKey] = id;
    }
    probe.InFlight = true;
    probe.WireKey = sequence;
    FFlight[sequence] = id;
    engine.Arm(id, DeadlineOf(probe.Request, EngineNow()));
}

void TSocketProbeKind::Read(const pollfd& /*ready*/, TProbeEngineSide& engine) {
    ReadQueues(engine);
}

void TSocketProbeKind::Withdraw(TProbeOnWire& probe) {
    TProbeChannelKind::Withdraw(probe);
    if (probe.Departure.StampKey)
        FStamps.erase(*probe.Departure.StampKey);
}

bool TSocketProbeKind::ReadQueues(TProbeEngineSide& engine) {
    bool networkError = false;
    TProbeChannel& channel = Channel();
    for (int flags : Queues()) {
        TReceived received;
        for (int i = 0; i < kMostReadPerWake; ++i) {
            const TReadResult result = ReadOne(channel, flags, received);
            if (result == TReadResult::Empty)
                break;
            if (result == TReadResult::Failed) // a pending socket error, returned once
                continue;
            if ((flags & MSG_ERRQUEUE) && IsNetworkError(received))
                networkError = true;
            TakeMessage(flags, received, EngineNow(), engine);
        }
    }
    return networkError;
}

void TSocketProbeKind::TakeMessage(int flags, const TReceived& received, std::int64_t readAt,
                                   TProbeEngineSide& engine) {
    if (const auto& stamp = received.Control.TransmitStamp) {
        const auto owner = FStamps.find(stamp->Key);
        if (owner != FStamps.end()) {
            engine.Probe(owner->second).Departure.Take(*stamp, readAt);
            FStamps.erase(owner);
        }
        return;
    }
    // The sequence it carries names the one probe it can be for; the matcher decides.
    const std::optional<std::uint16_t> sequence = ClaimedSequence(flags, received);
    const auto claimed = sequence ? FFlight.find(*sequence) : FFlight.end();
    if (claimed == FFlight.end())
        return; // late, duplicated, withdrawn or stray
    const std::uint64_t id = claimed->second;
    TProbeOnWire& probe = engine.Probe(id);
    const std::optional<TEchoAnswer> answer = Match(flags, received, probe.Echo);
    if (!answer)
        return;
    TProbeResult result =
        AnswerResult(answer->Address, answer->Status, answer->IcmpType, answer->IcmpCode,
                     RoundTripMicroseconds(probe.Departure, received.Control, readAt), answer->Data,
                     EchoedSize(probe));
    result.Mpls = MplsLabels(flags, received);
    engine.Finish(id, result);
}
