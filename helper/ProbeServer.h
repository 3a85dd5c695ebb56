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
// A caller chooses only the destination, the TTL, the timeout and a short payload; the
// echo identifier and the sequence on the wire are the helper's own, so that an answer is
// taken only when it quotes or echoes exactly a request this helper sent.

// One echo request to send, as TakeRequest built it.
struct THelperProbeOrder {
    std::uint32_t Sequence = 0;     // the caller's
    std::uint16_t WireSequence = 0; // the echo sequence on the wire
    int Ttl = 0;
    sockaddr_storage Destination{};
    socklen_t DestinationSize = 0;
    std::vector<std::uint8_t> Message; // the ICMP echo request
};

class TProbeServer {
public:
    // family: AF_INET or AF_INET6; identifier: the echo identifier of every request.
    TProbeServer(int family, std::uint16_t identifier);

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
    // the flight); none for anything else.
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
    std::uint16_t Identifier() const { return FIdentifier; }

    // The start-up records.
    THelperReply ReadyRecord() const;
    static THelperReply FailedRecord(int error);

private:
    struct TFlight {
        std::uint32_t Sequence;
        std::uint16_t WireSequence;
        std::array<std::uint8_t, 16> Destination;
        std::uint16_t PayloadSize;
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
    const std::uint16_t FIdentifier;
    std::uint32_t FLastSequence = 0;
    std::uint16_t FNextWireSequence = 1;
    std::uint32_t FNextStampKey = 0; // sends so far: the key of the next one's stamp
    double FTokens;
    std::optional<std::int64_t> FTokensAt;
    std::optional<TFlight> FPending; // taken, not yet sent
    std::vector<TFlight> FFlight;
};

// Whether a destination may be probed at all: not unspecified, multicast or broadcast, nor
// (IPv6) an IPv4-mapped address. address: 4 (IPv4, network order) or 16 bytes.
bool IsProbeableDestination(int family, std::span<const std::uint8_t, 16> address);
