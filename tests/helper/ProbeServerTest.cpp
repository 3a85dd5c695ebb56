// SPDX-License-Identifier: MIT
// The capability helper's decisions, without sockets: which requests it serves, and which
// packets it takes as answers to its own probes. A forged or foreign answer must never
// reach the caller, nor the helper's cookie; a refused request must never become a probe.
#include "ProbeServer.h"

#include "IcmpPacket.h"
#include "IcmpPacketBuilder.h"
#include "IcmpStatus.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <set>

namespace {

constexpr std::uint16_t kIdentifier = 0x4a21;
const TProbeSecrets kSecrets{kIdentifier, 0x7c15, {0xc0, 0x0c, 0x1e, 0x5e, 0xc2, 0xe7, 0x01, 0x02}};
const Bytes kCookie(kSecrets.Cookie.begin(), kSecrets.Cookie.end());
constexpr std::int64_t kMillisecond = 1'000'000;
constexpr std::int64_t kStart = 1'000'000 * kMillisecond;
const std::uint32_t kTarget = ::inet_addr("198.51.100.7");
const std::uint32_t kRouter = ::inet_addr("10.0.1.1");
const std::uint32_t kSource = ::inet_addr("10.0.0.1");

in6_addr Address6(const char* text) {
    in6_addr address{};
    ::inet_pton(AF_INET6, text, &address);
    return address;
}
const in6_addr kTarget6 = Address6("2001:db8:9::9");
const in6_addr kRouter6 = Address6("2001:db8:1::1");
const in6_addr kSource6 = Address6("2001:db8::2");

THelperRequest Request(std::uint32_t sequence, std::uint32_t destination = kTarget) {
    THelperRequest request{};
    request.Version = kHelperProtocolVersion;
    request.Kind = static_cast<std::uint16_t>(THelperRequestKind::Probe);
    request.Sequence = sequence;
    std::memcpy(request.Destination, &destination, sizeof destination);
    request.TimeoutMs = 1000;
    request.Ttl = 3;
    return request;
}

std::span<const std::uint8_t> BytesOf(const THelperRequest& request) {
    return {reinterpret_cast<const std::uint8_t*>(&request), sizeof request};
}

// Takes request and sends it at kStart; the order, or fails the test.
THelperProbeOrder Send(TProbeServer& server, const THelperRequest& request,
                       std::int64_t now = kStart) {
    auto decided = server.TakeRequest(BytesOf(request), now);
    const auto* order = std::get_if<THelperProbeOrder>(&decided);
    EXPECT_NE(order, nullptr) << "refused: " << std::get<THelperReply>(decided).Reason;
    if (order == nullptr)
        return {};
    EXPECT_FALSE(server.Sent(*order, 0, {now, now}));
    return *order;
}

// The echo request's payload as the order carries it: the caller's, then the cookie.
Bytes SentPayload(const THelperProbeOrder& order) {
    return {order.Message.begin() + 8, order.Message.end()};
}

Bytes Joined(Bytes first, const Bytes& second) {
    first.insert(first.end(), second.begin(), second.end());
    return first;
}

THelperRefusal RefusalOf(TProbeServer& server, std::span<const std::uint8_t> record) {
    auto decided = server.TakeRequest(record, kStart);
    if (std::holds_alternative<THelperProbeOrder>(decided))
        return THelperRefusal::None;
    const THelperReply& reply = std::get<THelperReply>(decided);
    EXPECT_EQ(reply.Kind, static_cast<std::uint16_t>(THelperReplyKind::Refused));
    return static_cast<THelperRefusal>(reply.Reason);
}

TEST(ProbeServer, RefusesEveryRequestItMayNotServe) {
    const struct {
        const char* name;
        void (*edit)(THelperRequest&);
        THelperRefusal refusal;
    } cases[] = {
        {"another version", [](THelperRequest& r) { r.Version = kHelperProtocolVersion + 1; },
         THelperRefusal::BadVersion},
        {"unknown kind", [](THelperRequest& r) { r.Kind = 7; }, THelperRefusal::BadKind},
        {"sequence not above the last", [](THelperRequest& r) { r.Sequence = 10; },
         THelperRefusal::OutOfOrder},
        {"unspecified", [](THelperRequest& r) { std::memset(r.Destination, 0, 4); },
         THelperRefusal::BadDestination},
        {"limited broadcast", [](THelperRequest& r) { std::memset(r.Destination, 0xff, 4); },
         THelperRefusal::BadDestination},
        {"multicast", [](THelperRequest& r) { r.Destination[0] = 224; },
         THelperRefusal::BadDestination},
        {"reserved", [](THelperRequest& r) { r.Destination[0] = 240; },
         THelperRefusal::BadDestination},
        {"bytes beyond an IPv4 address", [](THelperRequest& r) { r.Destination[4] = 1; },
         THelperRefusal::BadDestination},
        {"TTL 0", [](THelperRequest& r) { r.Ttl = 0; }, THelperRefusal::BadTtl},
        {"no timeout", [](THelperRequest& r) { r.TimeoutMs = 0; }, THelperRefusal::BadTimeout},
        {"endless timeout", [](THelperRequest& r) { r.TimeoutMs = kHelperMaxTimeoutMs + 1; },
         THelperRefusal::BadTimeout},
        {"oversize payload", [](THelperRequest& r) { r.PayloadSize = kHelperMaxPayload + 1; },
         THelperRefusal::PayloadTooLong},
        {"bytes past the payload", [](THelperRequest& r) { r.Payload[5] = 1; },
         THelperRefusal::BadPadding},
        {"unused field set", [](THelperRequest& r) { r.Unused = 1; }, THelperRefusal::BadPadding},
        {"a flag not defined", [](THelperRequest& r) { r.Flags = 0x02; },
         THelperRefusal::BadPadding},
        {"the top flag", [](THelperRequest& r) { r.Flags = 0x80; }, THelperRefusal::BadPadding},
        {"a flag not defined beside the flow's",
         [](THelperRequest& r) { r.Flags = kHelperHoldFlow | 0x40; }, THelperRefusal::BadPadding},
        {"a flow without its flag", [](THelperRequest& r) { r.Flow = 5; },
         THelperRefusal::BadPadding},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        TProbeServer server(AF_INET, kSecrets);
        Send(server, Request(10));
        THelperRequest request = Request(11);
        test.edit(request);
        EXPECT_EQ(RefusalOf(server, BytesOf(request)), test.refusal);
        EXPECT_EQ(server.InFlight(), 1U) << "a refused request went into flight";
    }
}

TEST(ProbeServer, RefusesRecordsOfAnyOtherSize) {
    TProbeServer server(AF_INET, kSecrets);
    const THelperRequest request = Request(1);
    std::vector<std::uint8_t> longer(sizeof request + 1);
    std::memcpy(longer.data(), &request, sizeof request);
    EXPECT_EQ(RefusalOf(server, BytesOf(request).first(sizeof request - 1)),
              THelperRefusal::BadSize);
    EXPECT_EQ(RefusalOf(server, longer), THelperRefusal::BadSize);
    EXPECT_EQ(RefusalOf(server, {}), THelperRefusal::BadSize);
}

TEST(ProbeServer, RefusesIpv6DestinationsThatNameNoSingleHost) {
    const struct {
        const char* name;
        const char* address;
        THelperRefusal refusal;
    } cases[] = {
        {"unspecified", "::", THelperRefusal::BadDestination},
        {"multicast", "ff02::1", THelperRefusal::BadDestination},
        {"all routers", "ff02::2", THelperRefusal::BadDestination},
        {"IPv4-mapped", "::ffff:127.0.0.1", THelperRefusal::BadDestination},
        // Without a scope, which a request cannot carry, no link-local address can be sent to.
        {"link-local", "fe80::1", THelperRefusal::BadDestination},
        {"link-local, top of fe80::/10", "febf:ffff::1", THelperRefusal::BadDestination},
        {"global", "2001:db8::7", THelperRefusal::None},
        {"just above fe80::/10", "fec0::7", THelperRefusal::None},
        {"just below fe80::/10", "fe7f::7", THelperRefusal::None},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        TProbeServer server(AF_INET6, kSecrets);
        THelperRequest request = Request(1);
        ASSERT_EQ(::inet_pton(AF_INET6, test.address, request.Destination), 1);
        EXPECT_EQ(RefusalOf(server, BytesOf(request)), test.refusal);
    }
}

TEST(ProbeServer, BuildsTheEchoRequestItselfWithItsOwnIdentifierSequenceAndCookie) {
    TProbeServer server(AF_INET, kSecrets);
    THelperRequest request = Request(7);
    request.PayloadSize = 3;
    std::memcpy(request.Payload, "abc", 3);
    const THelperProbeOrder order = Send(server, request);
    ASSERT_EQ(order.Message.size(), 8U + 3U + kProbeCookieSize);
    EXPECT_EQ(order.Message[0], 8) << "not an echo request";
    EXPECT_EQ(order.Message[1], 0);
    EXPECT_EQ((order.Message[4] << 8) | order.Message[5], kIdentifier);
    EXPECT_EQ((order.Message[6] << 8) | order.Message[7], order.WireSequence);
    EXPECT_EQ(order.WireSequence, kSecrets.FirstWireSequence);
    EXPECT_EQ(SentPayload(order), Joined({'a', 'b', 'c'}, kCookie));
    EXPECT_EQ(InternetChecksum(order.Message), 0) << "the checksum does not cover the cookie";
    EXPECT_EQ(order.Ttl, 3);
    EXPECT_EQ(reinterpret_cast<const sockaddr_in&>(order.Destination).sin_addr.s_addr, kTarget);
}

TEST(ProbeServer, TakesOnlyAnswersToItsOwnProbesAndDropsForgedOnes) {
    TProbeServer server(AF_INET, kSecrets);
    const THelperProbeOrder order = Send(server, Request(42));
    const std::uint16_t wire = order.WireSequence;
    const Bytes sent = SentPayload(order);
    const Bytes quotedOwn = Ipv4(kSource, kTarget, EchoRequest(kIdentifier, wire));
    const struct {
        const char* name;
        Bytes packet;
    } forged[] = {
        {"echo reply from another address",
         Ipv4(kRouter, kSource, EchoReply(kIdentifier, wire, sent))},
        {"echo reply for a sequence never sent",
         Ipv4(kTarget, kSource,
              EchoReply(kIdentifier, static_cast<std::uint16_t>(wire + 1), sent))},
        {"echo reply with another identifier",
         Ipv4(kTarget, kSource, EchoReply(kIdentifier + 1, wire, sent))},
        {"time exceeded quoting another identifier",
         Ipv4(
             kRouter, kSource,
             IcmpMessage(11, 0, 0, 0, Ipv4(kSource, kTarget, EchoRequest(kIdentifier + 1, wire))))},
        {"time exceeded quoting another destination",
         Ipv4(kRouter, kSource,
              IcmpMessage(11, 0, 0, 0, Ipv4(kSource, kRouter, EchoRequest(kIdentifier, wire))))},
        {"an echo request", Ipv4(kTarget, kSource, EchoRequest(kIdentifier, wire))},
    };
    for (const auto& test : forged) {
        SCOPED_TRACE(test.name);
        EXPECT_FALSE(server.TakePacket(test.packet, std::nullopt, std::nullopt, kStart));
    }
    EXPECT_EQ(server.InFlight(), 1U);

    const Bytes timeExceeded = Ipv4(kRouter, kSource, IcmpMessage(11, 0, 0, 0, quotedOwn));
    const auto answer =
        server.TakePacket(timeExceeded, std::nullopt, std::nullopt, kStart + 3 * kMillisecond);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->Kind, static_cast<std::uint16_t>(THelperReplyKind::Answer));
    EXPECT_EQ(answer->Sequence, 42U) << "the caller's sequence, not the wire's";
    EXPECT_EQ(answer->Status, IP_TTL_EXPIRED_TRANSIT);
    EXPECT_EQ(answer->IcmpType, 11);
    EXPECT_EQ(std::memcmp(answer->Responder, &kRouter, 4), 0);
    EXPECT_EQ(answer->RoundTripNs, 3 * kMillisecond);
    EXPECT_EQ(answer->DataSize, 0);
    EXPECT_FALSE(server.TakePacket(timeExceeded, std::nullopt, std::nullopt, kStart))
        << "a duplicate answer was taken twice";
    EXPECT_EQ(server.InFlight(), 0U);
}

// The kernel's transmit stamp replaces the time read before the send, but only its own
// probe's, and only one that lies between that reading and the moment it was read.
TEST(ProbeServer, TimesFromTheKernelsTransmitStamp) {
    struct Case {
        const char* name;
        std::uint32_t key;     // the first probe sent has key 0
        std::int64_t stampMs;  // after kStart, when the clock was read before the send
        std::int64_t readMs;   // when the stamp was read
        std::int64_t expectMs; // the answer is stamped at +20 ms, read at +21 ms
    };
    const Case cases[] = {
        {"stamped 5 ms after the reading", 0, 5, 6, 15},
        {"stamped as read", 0, 5, 5, 15},
        {"another probe's stamp", 1, 5, 6, 20},
        {"a stamp before the reading: the clock stepped back", 0, -1, 6, 20},
        {"a stamp after it was read: the clock stepped forward", 0, 7, 6, 20},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TProbeServer server(AF_INET, kSecrets);
        const THelperProbeOrder order = Send(server, Request(1));
        server.StampSent(c.key, kStart + c.stampMs * kMillisecond,
                         kStart + c.readMs * kMillisecond);
        const auto answer = server.TakePacket(
            Ipv4(kTarget, kSource, EchoReply(kIdentifier, order.WireSequence, SentPayload(order))),
            std::nullopt, kStart + 20 * kMillisecond, kStart + 21 * kMillisecond);
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->RoundTripNs, c.expectMs * kMillisecond);
        EXPECT_EQ(answer->SentNs, kStart + (20 - c.expectMs) * kMillisecond);
        EXPECT_EQ(answer->ReceivedNs, kStart + 20 * kMillisecond);
    }
}

// A probe with the payload "ok" in flight in either family, and the answers to it as that
// family's raw socket hands them over: from the target, or from a router on the way.
class TProbeInFlight {
public:
    explicit TProbeInFlight(int family) : FFamily(family), FServer(family, kSecrets) {
        THelperRequest request = Request(1);
        if (family == AF_INET6)
            std::memcpy(request.Destination, &kTarget6, sizeof kTarget6);
        request.PayloadSize = 2;
        std::memcpy(request.Payload, "ok", 2);
        FOrder = Send(FServer, request);
    }
    const char* Name() const { return FFamily == AF_INET ? "IPv4" : "IPv6"; }
    // The echo request as it left: header, "ok", cookie.
    const Bytes& SentRequest() const { return FOrder.Message; }
    TProbeServer& Server() { return FServer; }

    // An echo reply from the target carrying payload.
    std::optional<THelperReply> Reply(const Bytes& payload) {
        if (FFamily == AF_INET)
            return Take(
                Ipv4(kTarget, kSource, EchoReply(kIdentifier, FOrder.WireSequence, payload)),
                std::nullopt);
        return Take(Icmp6Message(129, 0, kIdentifier, FOrder.WireSequence, payload), kTarget6);
    }
    // A time exceeded from a router quoting quotedEcho, sent to the target; with an extension
    // structure after the quote, padded to the 128 bytes RFC 4884 fixes, as routers send it.
    std::optional<THelperReply> TimeExceeded(const Bytes& quotedEcho, const Bytes& extension = {}) {
        constexpr std::size_t kQuoteSize = 128;
        Bytes quote = FFamily == AF_INET ? Ipv4(kSource, kTarget, quotedEcho)
                                         : Ipv6(kSource6, kTarget6, quotedEcho);
        std::uint16_t length = 0;
        if (!extension.empty()) {
            quote.resize(kQuoteSize, 0);
            quote.insert(quote.end(), extension.begin(), extension.end());
            // IPv4: 32-bit words in byte 5; IPv6: 64-bit words in byte 4.
            length = FFamily == AF_INET ? kQuoteSize / 4 : (kQuoteSize / 8) << 8;
        }
        if (FFamily == AF_INET)
            return Take(Ipv4(kRouter, kSource, IcmpMessage(11, 0, length, 0, quote)), std::nullopt);
        return Take(Icmp6Message(3, 0, length, 0, quote), kRouter6);
    }

private:
    std::optional<THelperReply> Take(const Bytes& packet, const std::optional<in6_addr>& sender) {
        return FServer.TakePacket(packet, sender, std::nullopt, kStart);
    }

    int FFamily;
    TProbeServer FServer;
    THelperProbeOrder FOrder;
};

Bytes Flipped(Bytes bytes, std::size_t at) {
    bytes.at(at) ^= 0x01;
    return bytes;
}

// An echo reply counts only with the payload sent, cookie included, and no more: another
// party's reply to a request with the same identifier and sequence (whose payload the
// caller would read), and a forgery, lack the cookie.
TEST(ProbeServer, TakesAnEchoReplyOnlyWithExactlyThePayloadItSent) {
    const Bytes ok = {'o', 'k'};
    const Bytes sent = Joined(ok, kCookie);
    const struct {
        const char* name;
        Bytes payload;
        bool taken;
    } cases[] = {
        {"the caller's payload alone", ok, false},
        {"another cookie", Flipped(sent, sent.size() - 1), false},
        {"another caller's payload with the cookie", Flipped(sent, 0), false},
        {"someone else's payload as long", Bytes(sent.size(), 'x'), false},
        {"one byte more", Joined(sent, {0}), false},
        {"one byte short", Bytes(sent.begin(), sent.end() - 1), false},
        {"exactly what was sent", sent, true},
    };
    for (const int family : {AF_INET, AF_INET6}) {
        for (const auto& test : cases) {
            TProbeInFlight probe(family);
            SCOPED_TRACE(std::string(probe.Name()) + ": " + test.name);
            const auto answer = probe.Reply(test.payload);
            ASSERT_EQ(answer.has_value(), test.taken);
            EXPECT_EQ(probe.Server().InFlight(), test.taken ? 0U : 1U);
            if (!answer)
                continue;
            EXPECT_EQ(answer->Status, IP_SUCCESS);
            ASSERT_EQ(answer->DataSize, ok.size()) << "the caller got more than its payload";
            EXPECT_EQ(Bytes(answer->Data, answer->Data + ok.size()), ok);
            EXPECT_TRUE(std::all_of(std::begin(answer->Data) + ok.size(), std::end(answer->Data),
                                    [](std::uint8_t byte) { return byte == 0; }))
                << "the cookie reached the caller";
        }
    }
}

// An ICMP error counts when the request it quotes is what was sent as far as the quote
// reaches: routers that quote no payload, or only part of it, still answer.
TEST(ProbeServer, TakesAnErrorWhoseQuoteHoldsWhatItSentAsFarAsItReaches) {
    constexpr std::size_t kCookieAt = 8 + 2;
    const struct {
        const char* name;
        std::size_t quoted;  // bytes of the request quoted; 0: all of it
        std::size_t flipped; // a byte of the request changed; 0: none
        bool taken;
    } cases[] = {
        {"the echo header alone", 8, 0, true},
        {"cut short before the cookie", kCookieAt, 0, true},
        {"cut inside the cookie", kCookieAt + 4, 0, true},
        {"the whole request", 0, 0, true},
        {"another cookie", 0, kCookieAt + kProbeCookieSize - 1, false},
        {"another cookie, cut inside it", kCookieAt + 4, kCookieAt + 1, false},
        {"another caller's payload", 0, 8, false},
        {"another caller's payload, cut before the cookie", kCookieAt, 9, false},
    };
    for (const int family : {AF_INET, AF_INET6}) {
        for (const auto& test : cases) {
            TProbeInFlight probe(family);
            SCOPED_TRACE(std::string(probe.Name()) + ": " + test.name);
            Bytes quote = test.flipped != 0 ? Flipped(probe.SentRequest(), test.flipped)
                                            : probe.SentRequest();
            if (test.quoted != 0)
                quote.resize(test.quoted);
            const auto answer = probe.TimeExceeded(quote);
            ASSERT_EQ(answer.has_value(), test.taken);
            if (answer) {
                EXPECT_EQ(answer->Status, IP_TTL_EXPIRED_TRANSIT);
                EXPECT_EQ(answer->DataSize, 0);
            }
        }
        // A quote with more after the request (padding, ICMP extensions) holds it all.
        TProbeInFlight probe(family);
        SCOPED_TRACE(probe.Name());
        EXPECT_TRUE(probe.TimeExceeded(Joined(probe.SentRequest(), Bytes(20, 0))));
    }
}

// The first echo sequence is drawn at random by each helper, beside its identifier and
// cookie: with a fixed one, a local user who found the identifier could name a probe in flight.
TEST(ProbeServer, StartsFromItsOwnRandomSequenceIdentifierAndCookie) {
    TProbeSecrets wrapping = kSecrets;
    wrapping.FirstWireSequence = 0xffff;
    TProbeServer server(AF_INET, wrapping);
    EXPECT_EQ(Send(server, Request(1)).WireSequence, 0xffff);
    EXPECT_EQ(Send(server, Request(2)).WireSequence, 0);

    // That four helpers draw the same first sequence (such as the old fixed 1) is a chance of
    // one in 2^48: a failure here is a fixed value, not bad luck.
    std::set<std::uint16_t> firstSequences;
    std::set<std::uint16_t> identifiers;
    std::set<Bytes> cookies;
    for (int i = 0; i < 4; ++i) {
        const auto secrets = DrawProbeSecrets();
        ASSERT_TRUE(secrets) << std::strerror(errno);
        TProbeServer drawn(AF_INET, *secrets);
        const THelperProbeOrder order = Send(drawn, Request(1));
        firstSequences.insert(order.WireSequence);
        identifiers.insert(drawn.Identifier());
        cookies.insert(SentPayload(order));
    }
    EXPECT_GT(firstSequences.size(), 1U) << "every helper starts from the same sequence";
    EXPECT_GT(identifiers.size(), 1U);
    EXPECT_GT(cookies.size(), 1U);
}

TEST(ProbeServer, AProbeWithoutAnswerTimesOutOnce) {
    TProbeServer server(AF_INET, kSecrets);
    Send(server, Request(5));
    EXPECT_EQ(server.NextExpiry(), kStart + 1000 * kMillisecond);
    EXPECT_TRUE(server.Expire(kStart + 999 * kMillisecond).empty());
    const auto expired = server.Expire(kStart + 1000 * kMillisecond);
    ASSERT_EQ(expired.size(), 1U);
    EXPECT_EQ(expired[0].Sequence, 5U);
    EXPECT_EQ(expired[0].Status, IP_REQ_TIMED_OUT);
    EXPECT_TRUE(server.Expire(kStart + 2000 * kMillisecond).empty());
    EXPECT_FALSE(server.NextExpiry());
}

TEST(ProbeServer, BoundsTheProbesInFlightAndTheRate) {
    TProbeServer server(AF_INET, kSecrets);
    std::uint32_t sequence = 0;
    std::size_t accepted = 0;
    std::size_t rateRefusals = 0;
    // 10,000 requests over one second, each with the shortest timeout, so that the flight
    // empties as fast as it can: only the rate holds them back.
    for (int i = 0; i < 10000; ++i) {
        const std::int64_t now = kStart + i * 100'000;
        server.Expire(now);
        THelperRequest request = Request(++sequence);
        request.TimeoutMs = 1;
        auto decided = server.TakeRequest(BytesOf(request), now);
        if (const auto* order = std::get_if<THelperProbeOrder>(&decided)) {
            server.Sent(*order, 0, {now, now});
            ++accepted;
        } else {
            const auto reason = static_cast<THelperRefusal>(std::get<THelperReply>(decided).Reason);
            rateRefusals += reason == THelperRefusal::RateLimited;
        }
    }
    EXPECT_LE(accepted, kHelperBurst + kHelperProbesPerSecond + 1);
    EXPECT_GE(accepted, kHelperProbesPerSecond) << "the rate refuses what a trace needs";
    EXPECT_GT(rateRefusals, 0U);

    // Long timeouts: the flight fills up to its bound, and no further.
    TProbeServer full(AF_INET, kSecrets);
    sequence = 0;
    for (std::size_t i = 0; i < kHelperMaxInFlight; ++i)
        Send(full, Request(++sequence), kStart + static_cast<std::int64_t>(i) * 10 * kMillisecond);
    EXPECT_EQ(RefusalOf(full, BytesOf(Request(++sequence))), THelperRefusal::TooManyInFlight);
    EXPECT_EQ(full.InFlight(), kHelperMaxInFlight);
}

TEST(ProbeServer, ASendTheSystemRefusesIsToldAndLeavesNothingInFlight) {
    const struct {
        const char* name;
        int error;
        THelperReplyKind kind;
        std::uint32_t status;
    } cases[] = {
        {"broadcast without SO_BROADCAST", EACCES, THelperReplyKind::Refused, 0},
        {"no route", ENETUNREACH, THelperReplyKind::SendFailed, IP_DEST_NET_UNREACHABLE},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        TProbeServer server(AF_INET, kSecrets);
        auto decided = server.TakeRequest(BytesOf(Request(1)), kStart);
        const auto& order = std::get<THelperProbeOrder>(decided);
        const auto told = server.Sent(order, test.error, {kStart, kStart});
        ASSERT_TRUE(told);
        EXPECT_EQ(told->Kind, static_cast<std::uint16_t>(test.kind));
        EXPECT_EQ(told->Status, test.status);
        EXPECT_EQ(server.InFlight(), 0U);
    }
}

// The label stack a router reports reaches the caller as parsed fields, bounded, from ICMP
// errors only; the packet's bytes stay with the helper.
TEST(ProbeServer, HandsBackTheRoutersMplsLabelStackAsFieldsOnly) {
    const TMplsLabel outer{16004, 5, false, 254};
    const TMplsLabel inner{0xfffff, 7, true, 1};
    const std::vector<TMplsLabel> deep(kMostMplsLabels + 3, outer);
    const struct {
        const char* name;
        Bytes extension; // none: no extension at all
        std::vector<TMplsLabel> labels;
    } cases[] = {
        {"a stack of two, outermost first",
         Extension({MplsObject({outer, inner})}),
         {outer, inner}},
        {"no extension", {}, {}},
        {"an extension without an MPLS object", Extension({Bytes{0, 8, 2, 1, 0, 0, 0, 1}}), {}},
        {"a broken checksum", Flipped(Extension({MplsObject({inner})}), 2), {}},
        {"deeper than the record holds", Extension({MplsObject(deep)}),
         std::vector<TMplsLabel>(kMostMplsLabels, outer)},
    };
    for (const int family : {AF_INET, AF_INET6}) {
        for (const auto& test : cases) {
            TProbeInFlight probe(family);
            SCOPED_TRACE(std::string(probe.Name()) + ": " + test.name);
            const auto answer = probe.TimeExceeded(probe.SentRequest(), test.extension);
            ASSERT_TRUE(answer);
            EXPECT_EQ(answer->Status, IP_TTL_EXPIRED_TRANSIT);
            ASSERT_EQ(answer->MplsCount, test.labels.size());
            for (std::size_t i = 0; i < test.labels.size(); ++i) {
                SCOPED_TRACE(i);
                EXPECT_EQ(answer->Mpls[i].Label, test.labels[i].Label);
                EXPECT_EQ(answer->Mpls[i].TrafficClass, test.labels[i].TrafficClass);
                EXPECT_EQ(answer->Mpls[i].BottomOfStack, test.labels[i].BottomOfStack ? 1 : 0);
                EXPECT_EQ(answer->Mpls[i].Ttl, test.labels[i].Ttl);
            }
            EXPECT_EQ(answer->DataSize, 0) << "bytes of a router's error reached the caller";
            EXPECT_TRUE(std::all_of(std::begin(answer->Data), std::end(answer->Data),
                                    [](std::uint8_t byte) { return byte == 0; }));
        }
        // An echo reply holds no label stack, whatever its payload looks like.
        TProbeInFlight probe(family);
        SCOPED_TRACE(probe.Name());
        const auto reply = probe.Reply(Joined({'o', 'k'}, kCookie));
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->MplsCount, 0);
    }
}

// A request that holds its flow is sent with the flow's word in front of the payload: every
// probe of one flow carries the same checksum, whatever wire sequence the helper gave it, and
// another flow another checksum. Without the flag the checksum changes with the sequence.
TEST(ProbeServer, HoldsAFlowsChecksumAcrossItsWireSequences) {
    // The checksum field of the request as the helper would send it, which must also be right.
    const auto checksumOf = [](const THelperProbeOrder& order) {
        EXPECT_EQ(InternetChecksum(order.Message), 0) << "a wrong checksum";
        return static_cast<std::uint16_t>(order.Message.at(2) << 8 | order.Message.at(3));
    };
    const struct {
        const char* name;
        std::uint16_t firstWireSequence;
        std::uint16_t payloadSize;
    } cases[] = {
        {"an empty payload grows to the word", 0x7c15, 0},
        {"a one-byte payload grows to the word", 0x7c15, 1},
        {"a payload of three", 0x7c15, 3},
        {"the largest payload", 0x7c15, kHelperMaxPayload},
        {"the wire sequence wraps", 0xffff, 3},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        TProbeSecrets secrets = kSecrets;
        secrets.FirstWireSequence = test.firstWireSequence;
        TProbeServer server(AF_INET, secrets);
        std::uint32_t sequence = 0;
        const auto send = [&](std::optional<std::uint16_t> flow) {
            THelperRequest request = Request(++sequence);
            request.PayloadSize = test.payloadSize;
            std::memset(request.Payload, 'p', test.payloadSize);
            if (flow) {
                request.Flags = kHelperHoldFlow;
                request.Flow = *flow;
            }
            return Send(server, request);
        };
        const THelperProbeOrder first = send(3);
        const THelperProbeOrder second = send(3);
        const THelperProbeOrder otherFlow = send(4);
        const THelperProbeOrder plain = send(std::nullopt);
        const THelperProbeOrder plainToo = send(std::nullopt);
        ASSERT_NE(first.WireSequence, second.WireSequence);
        EXPECT_EQ(checksumOf(first), checksumOf(second));
        EXPECT_NE(checksumOf(first), checksumOf(otherFlow));
        EXPECT_NE(checksumOf(plain), checksumOf(plainToo)) << "the sequence changes nothing";

        const std::size_t held = std::max<std::size_t>(test.payloadSize, 2);
        const Bytes sent = SentPayload(first);
        ASSERT_EQ(sent.size(), held + kProbeCookieSize);
        EXPECT_EQ(Bytes(sent.end() - kProbeCookieSize, sent.end()), kCookie);
        if (test.payloadSize > 2) {
            EXPECT_EQ(Bytes(sent.begin() + 2, sent.end() - kProbeCookieSize),
                      Bytes(test.payloadSize - 2, 'p'))
                << "the flow's word took more than the first two bytes";
        }
    }
}

// The echo a held flow's probe gets back carries the flow's word where the caller's payload
// began, and may be longer than the caller's payload (grown to the word): the caller is
// handed no more than it sent, and never the cookie.
TEST(ProbeServer, HandsBackNoMoreOfAHeldFlowsEchoThanTheCallerSent) {
    for (const int family : {AF_INET, AF_INET6}) {
        for (const std::uint16_t size : {0, 1, 2, 5}) {
            SCOPED_TRACE(std::to_string(family) + ": payload of " + std::to_string(size));
            TProbeServer server(family, kSecrets);
            THelperRequest request = Request(1);
            if (family == AF_INET6)
                std::memcpy(request.Destination, &kTarget6, sizeof kTarget6);
            request.PayloadSize = size;
            std::memset(request.Payload, 'q', size);
            request.Flags = kHelperHoldFlow;
            request.Flow = 9;
            const THelperProbeOrder order = Send(server, request);
            const Bytes sent = SentPayload(order);
            const auto answer =
                family == AF_INET
                    ? server.TakePacket(
                          Ipv4(kTarget, kSource, EchoReply(kIdentifier, order.WireSequence, sent)),
                          std::nullopt, std::nullopt, kStart)
                    : server.TakePacket(Icmp6Message(129, 0, kIdentifier, order.WireSequence, sent),
                                        kTarget6, std::nullopt, kStart);
            ASSERT_TRUE(answer) << "the reply to the held flow's own request was not taken";
            ASSERT_EQ(answer->DataSize, size) << "more than the caller's payload came back";
            EXPECT_EQ(Bytes(answer->Data, answer->Data + size),
                      Bytes(sent.begin(), sent.begin() + size));
            EXPECT_TRUE(std::all_of(std::begin(answer->Data) + size, std::end(answer->Data),
                                    [](std::uint8_t byte) { return byte == 0; }))
                << "the word or the cookie reached the caller";
        }
    }
}

} // namespace
