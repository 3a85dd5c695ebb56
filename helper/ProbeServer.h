// SPDX-License-Identifier: MIT
#pragma once

#include "HelperProtocol.h"
#include "ProbeTiming.h"

#include <netinet/in.h>
#include <sys/socket.h>

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <variant>
#include <vector>

// What the capability helper decides, free of sockets so that it can be fuzzed and tested
// without a privilege: which requests it serves, the echo request it builds for each, and
// which received packets answer one of its own probes in flight. The helper's main loop
// does the system calls and asks this class about every record and every packet.
//
// A caller chooses only the destination, the TTL, the timeout, a short payload and whether
// to hold a flow (EchoFlow.h: the helper alone knows the wire sequence it needs); the
// echo identifier, the sequence on the wire and a cookie after the caller's payload are the
// helper's own, so that an answer is taken only when it quotes or echoes exactly a request
// this helper sent. Other local users run helpers and ping sockets of their own, and a 16-bit
// identifier is soon found or shared: the random first sequence keeps them from naming a
// probe in flight, and the cookie keeps any echo reply but the one to this helper's own
// request (with its payload, which the caller reads) from being taken.

// The bytes every echo request carries after the caller's payload.
inline constexpr std::size_t kProbeCookieSize = 8;

// What a helper draws once at start and keeps to itself (the identifier alone is told to
// its caller).
struct TProbeSecrets {
    std::uint16_t Identifier = 0;        // of every echo request
    std::uint16_t FirstWireSequence = 0; // the echo sequence of the first request
    std::array<std::uint8_t, kProbeCookieSize> Cookie{};
};

// Fresh secrets from the kernel's random source (getrandom): none, errno set, when it gives
// none. Called before the system calls are confined, which leave getrandom out.
std::optional<TProbeSecrets> DrawProbeSecrets();

// One echo request to send, as TakeRequest built it.
struct THelperProbeOrder {
    std::uint32_t Sequence = 0;     // the caller's
    std::uint16_t WireSequence = 0; // the echo sequence on the wire
    int Ttl = 0;
    sockaddr_storage Destination{};
    socklen_t DestinationSize = 0;
    // The ICMP echo request: the caller's payload (with a held flow's word), then the cookie.
    std::vector<std::uint8_t> Message;
};

class TProbeServer {
public:
    // family: AF_INET or AF_INET6.
    TProbeServer(int family, const TProbeSecrets& secrets);

    // One record as received from the channel (all its bytes, whatever their number), at
    // nowMonotonic (ns): the refusal to send back, or the probe to send.
    std::variant<THelperReply, THelperProbeOrder> TakeRequest(std::span<const std::uint8_t> record,
                                                              std::int64_t nowMonotonic);

    // The outcome of sending order at sent: none when it left (it is in flight now), else
    // the record that tells the caller why not (error: the send's errno).
    std::optional<THelperReply> Sent(const THelperProbeOrder& order, int error,
                                     const TProbeMoment& sent);

    // The kernel's transmit stamp (CLOCK_REALTIME) keyed stampKey (the socket's count of
    // successful sends before the probe, SOF_TIMESTAMPING_OPT_ID), read at readMonotonic,
    // where the socket reports one: it replaces the send time read before the send
    // (DepartureMoment). Stamps of probes no longer in flight, or stamped already, are dropped.
    // Implementation notes: the key counts the sends that succeeded here. A send that the
    // kernel counted but then failed (a full queue, a firewall's drop) would shift the count;
    // the helper cannot start it again once confined (setsockopt is limited to the TTL), so
    // from then on a stamp may name another probe: one taken before that probe's own reading
    // of the clock is refused by DepartureMoment's guard, and the time read before the send
    // stands in. A probe is never timed from a stamp earlier than its own send.
    void StampSent(std::uint32_t stampKey, std::int64_t stamp, std::int64_t readMonotonic);

    // A packet the raw socket received: the whole IPv4 datagram, or the ICMPv6 message and
    // its sender. The answer record when it answers a probe in flight (which then leaves
    // the flight); none for anything else. An echo reply answers only when its payload is
    // byte for byte what the probe carried, cookie included; an ICMP error, only when the
    // echo request it quotes is, as far as the quote reaches (routers may quote no payload
    // at all). The record holds the caller's payload alone, never the cookie, and of an ICMP
    // error the MPLS label stack it carries, as parsed fields.
    std::optional<THelperReply> TakePacket(std::span<const std::uint8_t> packet,
                                           const std::optional<in6_addr>& sender6,
                                           std::optional<std::int64_t> receiveStamp,
                                           std::int64_t receivedMonotonic);

    // The probes whose timeout has passed at nowMonotonic, as TimedOut records; they leave
    // the flight.
    std::vector<THelperReply> Expire(std::int64_t nowMonotonic);

    // When the earliest probe in flight times out (CLOCK_MONOTONIC ns); none when none is.
    std::optional<std::int64_t> NextExpiry() const;
    std::size_t InFlight() const { return FFlight.size(); }
    std::uint16_t Identifier() const { return FSecrets.Identifier; }

    // The start-up records.
    THelperReply ReadyRecord() const;
    static THelperReply FailedRecord(int error);

private:
    struct TFlight {
        std::uint32_t Sequence;
        std::uint16_t WireSequence;
        std::array<std::uint8_t, 16> Destination;
        std::uint16_t PayloadSize; // the caller's: the most handed back
        // The echo request's payload as sent: the caller's (a held flow's grown to 2 bytes at
        // least), then the cookie.
        std::array<std::uint8_t, kHelperMaxPayload + kProbeCookieSize> EchoData;
        std::uint16_t EchoDataSize;
        TProbeMoment SentAt;
        std::uint32_t StampKey; // of its transmit stamp
        bool Stamped;
        std::int64_t Deadline; // CLOCK_MONOTONIC ns
    };

    THelperReply Refusal(std::uint32_t sequence, THelperRefusal reason) const;
    THelperRefusal Check(const THelperRequest& request) const;
    bool TakeToken(std::int64_t nowMonotonic);
    std::uint16_t NextWireSequence();
    bool Answers(const TFlight& flight, std::span<const std::uint8_t> packet,
                 const std::optional<in6_addr>& sender6, THelperReply& reply) const;

    const int FFamily;
    const TProbeSecrets FSecrets;
    std::uint32_t FLastSequence = 0;
    std::uint16_t FNextWireSequence;
    std::uint32_t FNextStampKey = 0; // sends so far: the key of the next one's stamp
    double FTokens;
    std::optional<std::int64_t> FTokensAt;
    std::optional<TFlight> FPending; // taken, not yet sent
    std::vector<TFlight> FFlight;
};

// Whether a destination may be probed at all: not unspecified, multicast or the limited
// broadcast, nor (IPv6) link-local or an IPv4-mapped address. address: 4 (IPv4, network
// order) or 16 bytes.
bool IsProbeableDestination(int family, std::span<const std::uint8_t, 16> address);
