// SPDX-License-Identifier: MIT
#include "IcmpPacket6.h"
#include "IcmpApi.h"
#include "IcmpPacketBuilder.h"

#include <arpa/inet.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <optional>
#include <string>

namespace {

// Tests ICMPv6 answer matching on crafted bytes, without opening a socket. Helpers build replies,
// router errors and the probe quoted inside them, and the tables pair such a message with the
// address and status it must yield, or with nothing when it must be refused. The rows are compared
// through one checker against a single fixed probe. Input to the matchers and to the queued-error
// matcher is first copied into a guarded buffer, so a read past the end faults instead of passing
// unnoticed. The last tests cover errors that arrive through the socket's error queue, where the
// quote has no IPv6 header.
in6_addr Address6(const char* text) {
    in6_addr address{};
    if (::inet_pton(AF_INET6, text, &address) != 1)
        throw std::invalid_argument(text);
    return address;
}

// Addresses are compared as text because in6_addr has no equality operator, and a failed check
// then prints a readable address. INET6_ADDRSTRLEN already counts the terminating zero.
std::string Text(const in6_addr& address) {
    char text[INET6_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET6, &address, text, sizeof text);
    return text;
}

const in6_addr kUs = Address6("2001:db8::10");
const in6_addr kTarget = Address6("2001:db8:7::7");
const in6_addr kRouter = Address6("2001:db8:1::1");
// Must stay below kTarget: constants of one source file are initialized in the order they are
// written, and this one copies kTarget. The two bytes of the identifier differ, so a swapped byte
// order shows.
const TIcmp6Probe kProbe{kTarget, 0x4a21, 7};

Bytes Echo6Reply(std::uint16_t identifier, std::uint16_t sequence, const Bytes& payload = {}) {
    return Icmp6Message(kIcmp6EchoReply, 0, identifier, sequence, payload);
}

Bytes Echo6Request(std::uint16_t identifier, std::uint16_t sequence) {
    return Icmp6Message(kIcmp6EchoRequest, 0, identifier, sequence);
}

// What a router quotes of our probe: the IPv6 header and the echo request after it.
Bytes QuotedProbe(std::uint16_t identifier = kProbe.Identifier,
                  std::uint16_t sequence = kProbe.Sequence, const in6_addr& to = kTarget) {
    // The request has no payload, so the quote is 40 bytes of IPv6 header plus 8 of echo header,
    // 48 in all. The cut rows below count on that size.
    return Ipv6(kUs, to, Echo6Request(identifier, sequence));
}

Bytes Icmp6Error(std::uint8_t type, std::uint8_t code, const Bytes& quoted) {
    return Icmp6Message(type, code, 0, 0, quoted);
}

// Takes its bytes by value, so an edit changes a private copy and the caller's message stays as
// built.
Bytes Edited(Bytes bytes, const std::function<void(Bytes&)>& edit) {
    edit(bytes);
    return bytes;
}

// What an accepted answer must report. An empty optional of this type stands for a message that
// must be refused.
struct Expected {
    std::string address;
    std::uint32_t status;
};

void ExpectAnswer(const std::optional<TIcmp6Answer>& answer,
                  const std::optional<Expected>& expected) {
    // Stops this helper when only one side has a value, so the dereferences below never touch an
    // empty answer. It leaves only the helper, so the remaining rows of the calling test still
    // run.
    ASSERT_EQ(answer.has_value(), expected.has_value());
    if (!expected)
        return;
    EXPECT_EQ(Text(answer->Address), expected->address);
    EXPECT_EQ(answer->Status, expected->status);
}

// Code 9 of Time Exceeded and code 200 of Destination Unreachable pin the fallbacks: a code
// without its own mapping still gives a status, transit expiry for the first and host unreachable
// for the second. Types that report no error must give no status at all.
TEST(Icmp6ErrorStatusTest, MapsOntoTheCodesOfTheIpv4Counterparts) {
    const struct {
        std::uint8_t type;
        std::uint8_t code;
        std::optional<std::uint32_t> status;
    } cases[] = {
        {kIcmp6TimeExceeded, 0, IP_TTL_EXPIRED_TRANSIT},
        {kIcmp6TimeExceeded, 1, IP_TTL_EXPIRED_REASSEM},
        {kIcmp6TimeExceeded, 9, IP_TTL_EXPIRED_TRANSIT},
        {kIcmp6PacketTooBig, 0, IP_PACKET_TOO_BIG},
        {kIcmp6ParamProblem, 0, IP_PARAM_PROBLEM},
        {kIcmp6ParamProblem, 1, IP_PARAM_PROBLEM},
        {kIcmp6DestUnreachable, 0, IP_DEST_NET_UNREACHABLE},  // no route
        {kIcmp6DestUnreachable, 1, IP_DEST_HOST_UNREACHABLE}, // administratively prohibited
        {kIcmp6DestUnreachable, 2, IP_DEST_NET_UNREACHABLE},  // beyond scope
        {kIcmp6DestUnreachable, 3, IP_DEST_HOST_UNREACHABLE}, // address unreachable
        {kIcmp6DestUnreachable, 4, IP_DEST_PORT_UNREACHABLE},
        {kIcmp6DestUnreachable, 5, IP_DEST_HOST_UNREACHABLE}, // source address policy
        {kIcmp6DestUnreachable, 6, IP_DEST_NET_UNREACHABLE},  // reject route
        {kIcmp6DestUnreachable, 7, IP_BAD_ROUTE},             // source routing header
        {kIcmp6DestUnreachable, 200, IP_DEST_HOST_UNREACHABLE},
        {kIcmp6EchoRequest, 0, std::nullopt},
        {kIcmp6EchoReply, 0, std::nullopt},
        {133, 0, std::nullopt},               // router solicitation
        {137, 0, std::nullopt},               // redirect
        {kIcmpTimeExceeded, 0, std::nullopt}, // IPv4's number of Time Exceeded means nothing
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.type) + "/" + std::to_string(c.code));
        // Compares optionals as a whole, so a missing status against an expected one is a plain
        // failure and not a bad dereference.
        EXPECT_EQ(Icmp6ErrorStatus(c.type, c.code), c.status);
    }
}

TEST(Echo6RequestTest, CarriesTypeIdentifierSequenceAndPayload) {
    const std::uint8_t payload[] = {0xde, 0xad};
    const std::vector<std::uint8_t> request = BuildEcho6Request(kProbe, payload);
    // Identifier and sequence go out high byte first: 0x4a21 becomes 0x4a, 0x21 and 7 becomes 0,
    // 7. Bytes 2 and 3, the checksum, must be left zero.
    EXPECT_EQ(request, (std::vector<std::uint8_t>{128, 0, 0, 0, 0x4a, 0x21, 0, 7, 0xde, 0xad}));
}

// Most refused rows differ from an accepted one in a single respect, which shows which check
// turned them down. A reply must come from the target itself, while an error may come from another
// node, and that node's address is what the answer reports. Cutting the quote to 48 bytes keeps
// the whole echo header; at 47 the low byte of the sequence is gone, so the probe can't be
// recognized.
TEST(MatchRaw6MessageTest, AcceptsOnlyAnswersToThisProbe) {
    const struct {
        const char* what;
        Bytes message;
        in6_addr source;
        std::optional<Expected> expected;
    } cases[] = {
        {"echo reply from the target", Echo6Reply(0x4a21, 7), kTarget,
         Expected{"2001:db8:7::7", IP_SUCCESS}},
        {"echo reply from elsewhere", Echo6Reply(0x4a21, 7), kRouter, std::nullopt},
        {"another identifier", Echo6Reply(0x4a22, 7), kTarget, std::nullopt},
        {"another sequence", Echo6Reply(0x4a21, 6), kTarget, std::nullopt},
        {"our own request looped back", Echo6Request(0x4a21, 7), kTarget, std::nullopt},
        {"echo reply cut short", Bytes{129, 0, 0, 0, 0x4a, 0x21, 0}, kTarget, std::nullopt},
        {"hop limit exceeded", Icmp6Error(kIcmp6TimeExceeded, 0, QuotedProbe()), kRouter,
         Expected{"2001:db8:1::1", IP_TTL_EXPIRED_TRANSIT}},
        {"no route", Icmp6Error(kIcmp6DestUnreachable, 0, QuotedProbe()), kRouter,
         Expected{"2001:db8:1::1", IP_DEST_NET_UNREACHABLE}},
        {"packet too big", Icmp6Error(kIcmp6PacketTooBig, 0, QuotedProbe()), kRouter,
         Expected{"2001:db8:1::1", IP_PACKET_TOO_BIG}},
        {"quote cut after the echo header",
         Icmp6Error(kIcmp6TimeExceeded, 0, Edited(QuotedProbe(), [](Bytes& b) { b.resize(48); })),
         kRouter, Expected{"2001:db8:1::1", IP_TTL_EXPIRED_TRANSIT}},
        {"quote cut inside the echo header",
         Icmp6Error(kIcmp6TimeExceeded, 0, Edited(QuotedProbe(), [](Bytes& b) { b.resize(47); })),
         kRouter, std::nullopt},
        {"error about another identifier", Icmp6Error(kIcmp6TimeExceeded, 0, QuotedProbe(0x4a22)),
         kRouter, std::nullopt},
        {"error about another sequence", Icmp6Error(kIcmp6TimeExceeded, 0, QuotedProbe(0x4a21, 8)),
         kRouter, std::nullopt},
        {"error about another destination",
         Icmp6Error(kIcmp6TimeExceeded, 0, QuotedProbe(0x4a21, 7, kRouter)), kRouter, std::nullopt},
        {"error quoting an echo reply",
         Icmp6Error(kIcmp6TimeExceeded, 0, Ipv6(kUs, kTarget, Echo6Reply(0x4a21, 7))), kRouter,
         std::nullopt},
        {"error quoting another protocol",
         Icmp6Error(kIcmp6TimeExceeded, 0, Ipv6(kUs, kTarget, Echo6Request(0x4a21, 7), 17)),
         kRouter, std::nullopt},
        {"error quoting an IPv4 header",
         Icmp6Error(kIcmp6TimeExceeded, 0, Edited(QuotedProbe(), [](Bytes& b) { b[0] = 0x45; })),
         kRouter, std::nullopt},
        {"a redirect quoting the probe", Icmp6Error(137, 0, QuotedProbe()), kRouter, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Named so that the mapping outlives the call that reads its span.
        const GuardedBytes message(c.message);
        ExpectAnswer(MatchRaw6Message(message.Span(), c.source, kProbe), c.expected);
    }
}

// The reply is 8 + 3 = 11 bytes: sizes 0 to 7 are refused, and 8 to 10 match with 0 to 2 bytes of
// data, since no length field in the message reveals the loss. The error is 8 + 48 = 56 bytes and
// ends in the quoted sequence, so losing even one byte makes it useless.
TEST(MatchRaw6MessageTest, RefusesEveryTruncationOfAValidAnswer) {
    for (const Bytes& valid :
         {Echo6Reply(0x4a21, 7, {1, 2, 3}), Icmp6Error(kIcmp6TimeExceeded, 0, QuotedProbe())}) {
        for (std::size_t size = 0; size < valid.size(); ++size) {
            const GuardedBytes cut(Bytes(valid.begin(), valid.begin() + size));
            // Type 129 is the echo reply, which counts only when it comes from the target; the
            // error is given the router as its source.
            const auto answer =
                MatchRaw6Message(cut.Span(), valid[0] == 129 ? kTarget : kRouter, kProbe);
            // An echo reply keeps matching down to its header, with less payload.
            if (valid[0] == 129 && size >= kIcmpHeaderSize) {
                ASSERT_TRUE(answer) << size;
                EXPECT_EQ(answer->Data.size(), size - kIcmpHeaderSize);
            } else {
                EXPECT_FALSE(answer) << size;
            }
        }
    }
}

TEST(MatchDatagram6ReplyTest, HandsOverThePayloadOfThisProbesReplyOnly) {
    const GuardedBytes reply(Echo6Reply(0x4a21, 7, {9, 8}));
    const auto answer = MatchDatagram6Reply(reply.Span(), kTarget, kProbe);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->Status, IP_SUCCESS);
    EXPECT_EQ(Bytes(answer->Data.begin(), answer->Data.end()), (Bytes{9, 8}));
    EXPECT_FALSE(MatchDatagram6Reply(reply.Span(), kRouter, kProbe));
    const GuardedBytes error(Icmp6Error(kIcmp6TimeExceeded, 0, QuotedProbe()));
    // The error is passed with the target as its source, so the refusal can't be put down to a
    // wrong sender: this matcher takes echo replies only.
    EXPECT_FALSE(MatchDatagram6Reply(error.Span(), kTarget, kProbe));
}

sock_extended_err Origin(std::uint8_t origin, std::uint8_t type, std::uint8_t code, int error) {
    sock_extended_err extended{};
    extended.ee_errno = static_cast<std::uint32_t>(error);
    extended.ee_origin = origin;
    extended.ee_type = type;
    extended.ee_code = code;
    return extended;
}

TEST(ParseControlMessages6Test, ReadsAnIpv6ErrorWithItsOffender) {
    ControlBuffer control;
    control.AddTimestamp({1700000000, 5});
    // Added after a timestamp, so the parser has to step over one record to reach this one.
    control.AddError6(Origin(SO_EE_ORIGIN_ICMP6, kIcmp6TimeExceeded, 0, EHOSTUNREACH), kRouter);
    const TIcmpControl parsed = ParseControlMessages(control.Contents());
    ASSERT_TRUE(parsed.ReceiveTime);
    ASSERT_TRUE(parsed.Error);
    EXPECT_EQ(parsed.Error->Origin, SO_EE_ORIGIN_ICMP6);
    EXPECT_EQ(parsed.Error->Type, kIcmp6TimeExceeded);
    EXPECT_EQ(Text(parsed.Error->Offender6), "2001:db8:1::1");
    // An IPv6 offender goes into its own field; the IPv4 field must stay zero and not pick up part
    // of the longer address.
    EXPECT_EQ(parsed.Error->Offender, 0u);
}

TEST(MatchQueued6ErrorTest, AcceptsOnlyErrorsAboutThisProbe) {
    TIcmpQueuedError timeExceeded;
    timeExceeded.Origin = SO_EE_ORIGIN_ICMP6;
    timeExceeded.Type = kIcmp6TimeExceeded;
    timeExceeded.Offender6 = kRouter;
    TIcmpQueuedError local;
    // A local error comes from this host, so no offender is set and the expected address is the
    // unspecified one, "::". Its status follows from the errno: EMSGSIZE gives packet too big.
    local.Origin = SO_EE_ORIGIN_LOCAL;
    local.ErrorNumber = EMSGSIZE;
    // A copy that differs only in its origin, so the type alone must not be enough to accept an
    // error.
    TIcmpQueuedError ipv4Origin = timeExceeded;
    ipv4Origin.Origin = SO_EE_ORIGIN_ICMP;
    TIcmpQueuedError redirect = timeExceeded;
    redirect.Type = 137;

    const struct {
        const char* what;
        TIcmpQueuedError error;
        Bytes quoted;
        // The quote starts at the echo header here, so the destination has to come separately.
        // Without one, identifier and sequence decide; when one is given, it must be the probe's
        // target.
        std::optional<in6_addr> destination;
        std::optional<Expected> expected;
    } cases[] = {
        {"time exceeded", timeExceeded, Echo6Request(0x4a21, 7), kTarget,
         Expected{"2001:db8:1::1", IP_TTL_EXPIRED_TRANSIT}},
        {"destination not named", timeExceeded, Echo6Request(0x4a21, 7), std::nullopt,
         Expected{"2001:db8:1::1", IP_TTL_EXPIRED_TRANSIT}},
        {"to another destination", timeExceeded, Echo6Request(0x4a21, 7), kRouter, std::nullopt},
        {"another sequence", timeExceeded, Echo6Request(0x4a21, 8), kTarget, std::nullopt},
        {"quote cut short", timeExceeded, Bytes{128, 0, 0, 0, 0x4a, 0x21, 0}, kTarget,
         std::nullopt},
        {"an IPv4 origin", ipv4Origin, Echo6Request(0x4a21, 7), kTarget, std::nullopt},
        {"a redirect", redirect, Echo6Request(0x4a21, 7), kTarget, std::nullopt},
        {"local, quoting nothing", local, {}, kTarget, Expected{"::", IP_PACKET_TOO_BIG}},
        {"local, quoting another probe", local, Echo6Request(0x4a21, 9), kTarget, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const GuardedBytes quoted(c.quoted);
        ExpectAnswer(MatchQueued6Error(c.error, quoted.Span(), c.destination, kProbe), c.expected);
    }
}

} // namespace
