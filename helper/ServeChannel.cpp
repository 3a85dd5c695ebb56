// SPDX-License-Identifier: MIT
#include "ServeChannel.h"

#include "IcmpPacket.h"
#include "ProbeFamily.h"
#include "ProbeServer.h"
#include "SocketMessage.h"

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <optional>

namespace {

// At most this many records and packets are taken per wake-up from each side, so that a
// flood on one cannot starve the other.
constexpr int kBatch = 64;
constexpr std::size_t kLargestPacket = 65536;

// A record the caller does not read in time is dropped rather than waited for: the helper
// never blocks on its caller.
bool SendRecord(int channel, const THelperReply& reply) {
    ssize_t sent;
    do
        sent = ::send(channel, &reply, sizeof reply, MSG_NOSIGNAL | MSG_DONTWAIT);
    while (sent < 0 && errno == EINTR);
    return sent == static_cast<ssize_t>(sizeof reply) || errno == EAGAIN;
}

enum class TStep { Going, Ended, Failed };

TStep SetTtl(int socket, const TFamilyTraits& family, int ttl) {
    return ::setsockopt(socket, family.HopLimit.Level, family.HopLimit.Name, &ttl, sizeof ttl) == 0
               ? TStep::Going
               : TStep::Failed;
}

// Takes the records waiting on the channel.
TStep TakeRequests(int channel, int socket, const TFamilyTraits& family, TProbeServer& server) {
    // One byte more than a record, so that a longer one shows as longer.
    alignas(THelperRequest) std::uint8_t record[sizeof(THelperRequest) + 1];
    for (int i = 0; i < kBatch; ++i) {
        // recv, not recvmsg: the confinement allows recvmsg on the raw socket alone. recv takes
        // no control data, so a descriptor sent to the helper is discarded by the kernel,
        // never installed here.
        ssize_t received;
        do
            received = ::recv(channel, record, sizeof record, MSG_DONTWAIT);
        while (received < 0 && errno == EINTR);
        if (received < 0)
            return errno == EAGAIN ? TStep::Going : TStep::Ended;
        if (received == 0)
            return TStep::Ended; // the caller closed its end
        auto decided = server.TakeRequest(std::span(record, static_cast<std::size_t>(received)),
                                          ClockNanoseconds(CLOCK_MONOTONIC));
        if (const auto* refusal = std::get_if<THelperReply>(&decided)) {
            if (!SendRecord(channel, *refusal))
                return TStep::Ended;
            continue;
        }
        const auto& order = std::get<THelperProbeOrder>(decided);
        if (SetTtl(socket, family, order.Ttl) != TStep::Going)
            return TStep::Failed;
        const TProbeMoment moment = ProbeMomentNow();
        int error = 0;
        if (::sendto(socket, order.Message.data(), order.Message.size(), 0,
                     reinterpret_cast<const sockaddr*>(&order.Destination),
                     order.DestinationSize) < 0)
            error = errno;
        if (const auto failure = server.Sent(order, error, moment)) {
            if (!SendRecord(channel, *failure))
                return TStep::Ended;
        }
    }
    return TStep::Going;
}

// Takes the transmit stamps waiting on the socket's error queue (only they come there: the
// socket has no IP_RECVERR). Read before the packets, so that an answer's record carries its
// probe's stamp: the kernel queues the stamp as the request leaves, before any answer.
void TakeTransmitStamps(int socket, TProbeServer& server) {
    for (int i = 0; i < kBatch; ++i) {
        alignas(cmsghdr) std::uint8_t control[256];
        TReceivedMessage message;
        if (!ReceiveMessage(socket, MSG_ERRQUEUE, {}, control, message))
            return;
        const TIcmpControl parsed = ParseControlMessages(message.Control);
        if (parsed.TransmitStamp)
            server.StampSent(parsed.TransmitStamp->Key, Nanoseconds(parsed.TransmitStamp->Time),
                             ClockNanoseconds(CLOCK_MONOTONIC));
    }
}

// Takes the packets waiting on the socket.
TStep TakePackets(int channel, int socket, TProbeServer& server) {
    static std::uint8_t packet[kLargestPacket];
    TakeTransmitStamps(socket, server);
    for (int i = 0; i < kBatch; ++i) {
        alignas(cmsghdr) std::uint8_t control[256];
        TReceivedMessage message;
        if (!ReceiveMessage(socket, 0, packet, control, message))
            return TStep::Going;
        const std::int64_t now = ClockNanoseconds(CLOCK_MONOTONIC);
        std::optional<in6_addr> sender6;
        if (message.SenderSize >= sizeof(sockaddr_in6) && message.Sender.ss_family == AF_INET6)
            sender6 = reinterpret_cast<const sockaddr_in6&>(message.Sender).sin6_addr;
        const TIcmpControl parsed = ParseControlMessages(message.Control);
        std::optional<std::int64_t> stamp;
        if (parsed.ReceiveTime)
            stamp = Nanoseconds(*parsed.ReceiveTime);
        if (const auto answer = server.TakePacket(message.Data, sender6, stamp, now)) {
            if (!SendRecord(channel, *answer))
                return TStep::Ended;
        }
    }
    return TStep::Going;
}

} // namespace

int ServeChannel(int channel, int socket, int family, TProbeServer& server) {
    const std::int64_t idleLimit =
        static_cast<std::int64_t>(kHelperIdleExitMs) * kNanosecondsPerMillisecond;
    std::int64_t lastActivity = ClockNanoseconds(CLOCK_MONOTONIC);
    for (;;) {
        const std::int64_t now = ClockNanoseconds(CLOCK_MONOTONIC);
        for (const THelperReply& expired : server.Expire(now)) {
            if (!SendRecord(channel, expired))
                return 0;
        }
        if (server.InFlight() > 0)
            lastActivity = now;
        std::int64_t wake = lastActivity + idleLimit;
        if (server.InFlight() == 0 && now >= wake)
            return 0;
        if (const auto expiry = server.NextExpiry())
            wake = std::min(wake, *expiry);
        // Rounded up, so that a wake-up never comes before the deadline it waits for.
        const int timeout = static_cast<int>(std::clamp<std::int64_t>(
            (wake - now + kNanosecondsPerMillisecond - 1) / kNanosecondsPerMillisecond, 0,
            idleLimit / kNanosecondsPerMillisecond));
        pollfd watched[2] = {{channel, POLLIN, 0}, {socket, POLLIN, 0}};
        const int ready = ::poll(watched, 2, timeout);
        if (ready < 0) {
            if (errno == EINTR)
                continue;
            return 1;
        }
        if (watched[0].revents != 0) {
            lastActivity = ClockNanoseconds(CLOCK_MONOTONIC);
            const TStep step = TakeRequests(channel, socket, *FamilyTraits(family), server);
            if (step != TStep::Going)
                return step == TStep::Ended ? 0 : 1;
        }
        if (watched[1].revents != 0 && TakePackets(channel, socket, server) != TStep::Going)
            return 0;
    }
}
