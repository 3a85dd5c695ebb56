// SPDX-License-Identifier: MIT
#include "IcmpPacket.h"
#include "EchoFlow.h"
#include "IcmpApi.h"
#include "IcmpPacketBuilder.h"

#include <arpa/inet.h>
#include <linux/errqueue.h>
#include <netinet/in.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

// Tests the IPv4 side of the probe layer on crafted bytes, without opening a socket. It goes from
// the status mappings and the building of a request to the matchers for raw packets, datagram
// replies and error-queue entries, with the control-message parser in between. Most tests walk a
// table whose rows hold an input and the expected result, an empty optional meaning refusal. The
// raw packet table serves two tests, one for matching and one that cuts its accepted packets at
// each shorter length. The final test checks that a flow keeps its checksum across sequence
// numbers.
std::uint32_t Address(const char* dotted) { return ::inet_addr(dotted); }

// These three are held in network byte order, as inet_addr returns them, so they can be copied
// into a header or compared with one without conversion.
const std::uint32_t kUs = Address("192.0.2.10");
const std::uint32_t kTarget = Address("198.51.100.7");
const std::uint32_t kRouter = Address("203.0.113.1");
// Initialized after kTarget, which it copies. Neither 0x4a21 nor 7 reads the same with its bytes
// swapped, so the row with 0x214a and 0x0700 catches a matcher that forgets the byte order.
const TIcmpProbe kProbe{kTarget, 0x4a21, 7};

// What a router quotes of our probe: its IP header and the first 8 bytes after it.
Bytes QuotedProbe(std::uint16_t identifier, std::uint16_t sequence,
                  std::uint32_t destination = kTarget) {
    // The request has no payload, so the quote is 20 + 8 = 28 bytes. Cutting it to 27 takes away
    // the low byte of the sequence, and cutting it to 19 breaks the IP header.
    return Ipv4(kUs, destination, EchoRequest(identifier, sequence));
}

Bytes IcmpError(std::uint8_t type, std::uint8_t code, const Bytes& quoted,
                std::uint32_t from = kRouter) {
    // The checksum is computed over the quote as it is passed in. A quote damaged beforehand
    // therefore travels in an error with a valid checksum, and a refusal must come from the check
    // of the quote itself.
    return Ipv4(from, kUs, IcmpMessage(type, code, 0, 0, quoted));
}

Bytes TimeExceeded(const Bytes& quoted) { return IcmpError(kIcmpTimeExceeded, 0, quoted); }

// Works on a copy, so one base packet can serve many rows with a different edit in each.
Bytes Edited(Bytes bytes, const std::function<void(Bytes&)>& edit) {
    edit(bytes);
    return bytes;
}

Bytes Cut(Bytes bytes, std::size_t keep) {
    // Keeps the first bytes. A size above the current one would pad with zeros, so callers pass a
    // smaller one.
    bytes.resize(keep);
    return bytes;
}

// The address is in network byte order, like the constants above. For an error it is the node that
// reported it, not the probe's target.
struct Expected {
    std::uint32_t address;
    std::uint32_t status;
};

void ExpectAnswer(const std::optional<TIcmpAnswer>& answer,
                  const std::optional<Expected>& expected) {
    // Ends the helper on a mismatch, before an empty answer could be dereferenced. The calling
    // loop goes on with its next row.
    ASSERT_EQ(answer.has_value(), expected.has_value());
    if (!expected)
        return;
    EXPECT_EQ(answer->Address, expected->address);
    EXPECT_EQ(answer->Status, expected->status);
}

// ---------------------------------------------------------------------------------------
// Status codes

struct StatusCase {
    std::uint8_t type;
    std::uint8_t code;
    // Empty means that the type doesn't end the probe with an error, which is different from a
    // general failure status.
    std::optional<std::uint32_t> status;
};

// Several codes share one status, because the result has fewer values than ICMP has codes: 0, 6, 9
// and 11 all mean network unreachable. Code 200 pins the fallback for codes without a mapping of
// their own, host unreachable.
TEST(IcmpErrorStatusTest, MapsEveryTypeAndCodeToItsStatus) {
    const StatusCase cases[] = {
        {kIcmpTimeExceeded, 0, IP_TTL_EXPIRED_TRANSIT},
        {kIcmpTimeExceeded, 1, IP_TTL_EXPIRED_REASSEM},
        {kIcmpDestUnreachable, 0, IP_DEST_NET_UNREACHABLE},
        {kIcmpDestUnreachable, 1, IP_DEST_HOST_UNREACHABLE},
        {kIcmpDestUnreachable, 2, IP_DEST_PROT_UNREACHABLE},
        {kIcmpDestUnreachable, 3, IP_DEST_PORT_UNREACHABLE},
        {kIcmpDestUnreachable, 4, IP_PACKET_TOO_BIG},
        {kIcmpDestUnreachable, 5, IP_BAD_ROUTE},
        {kIcmpDestUnreachable, 6, IP_DEST_NET_UNREACHABLE},
        {kIcmpDestUnreachable, 7, IP_DEST_HOST_UNREACHABLE},
        {kIcmpDestUnreachable, 8, IP_DEST_HOST_UNREACHABLE},
        {kIcmpDestUnreachable, 9, IP_DEST_NET_UNREACHABLE},
        {kIcmpDestUnreachable, 10, IP_DEST_HOST_UNREACHABLE},
        {kIcmpDestUnreachable, 11, IP_DEST_NET_UNREACHABLE},
        {kIcmpDestUnreachable, 12, IP_DEST_HOST_UNREACHABLE},
        {kIcmpDestUnreachable, 13, IP_DEST_HOST_UNREACHABLE},
        {kIcmpDestUnreachable, 14, IP_DEST_HOST_UNREACHABLE},
        {kIcmpDestUnreachable, 15, IP_DEST_HOST_UNREACHABLE},
        {kIcmpDestUnreachable, 200, IP_DEST_HOST_UNREACHABLE},
        {kIcmpParamProblem, 0, IP_PARAM_PROBLEM},
        {kIcmpParamProblem, 1, IP_PARAM_PROBLEM},
        {kIcmpSourceQuench, 0, IP_SOURCE_QUENCH},
        {kIcmpEchoReply, 0, std::nullopt},
        {kIcmpEchoRequest, 0, std::nullopt},
        {5, 1, std::nullopt},  // redirect: the probe goes on elsewhere
        {13, 0, std::nullopt}, // timestamp request
    };
    for (const StatusCase& c : cases) {
        // The numbers are turned into text for the trace, since a uint8_t streamed directly would
        // print as a character.
        SCOPED_TRACE("type " + std::to_string(c.type) + " code " + std::to_string(c.code));
        EXPECT_EQ(IcmpErrorStatus(c.type, c.code), c.status);
    }
}

// Goes through the whole range of the code byte, assigned or not, so a new mapping can't make an
// unreachable look like a hop on the way or like success.
TEST(IcmpErrorStatusTest, AnUnreachableIsNeverReportedAsATimeExceeded) {
    // The counter is an int: a uint8_t could never exceed 255, and the loop would not end.
    for (int code = 0; code <= 255; ++code) {
        const auto status = IcmpErrorStatus(kIcmpDestUnreachable, static_cast<std::uint8_t>(code));
        // Stops the test before the dereferences below if a code has no status.
        ASSERT_TRUE(status.has_value()) << code;
        EXPECT_NE(*status, IP_TTL_EXPIRED_TRANSIT) << code;
        EXPECT_NE(*status, IP_TTL_EXPIRED_REASSEM) << code;
        EXPECT_NE(*status, IP_SUCCESS) << code;
    }
}

TEST(LocalErrorStatusTest, MapsSendErrors) {
    // These errnos come from the local host. The last three rows show that an errno without a
    // counterpart, 0 included, becomes a general failure and never a success.
    const std::pair<int, std::uint32_t> cases[] = {
        {ENETUNREACH, IP_DEST_NET_UNREACHABLE},
        {EHOSTUNREACH, IP_DEST_HOST_UNREACHABLE},
        {EMSGSIZE, IP_PACKET_TOO_BIG},
        {ENOBUFS, IP_NO_RESOURCES},
        {ENOMEM, IP_NO_RESOURCES},
        {EPERM, IP_GENERAL_FAILURE},
        {EINVAL, IP_GENERAL_FAILURE},
        {0, IP_GENERAL_FAILURE},
    };
    for (const auto& [error, status] : cases)
        EXPECT_EQ(LocalErrorStatus(error), status) << "errno " << error;
}

// ---------------------------------------------------------------------------------------
// Building the request

TEST(EchoRequestTest, ChecksumFollowsTheInternetRule) {
    // The worked example of the Internet checksum: sum 0xddf2, complement 0x220d.
    EXPECT_EQ(InternetChecksum(Bytes{0x00, 0x01, 0xf2, 0x03, 0xf4, 0xf5, 0xf6, 0xf7}), 0x220d);
    // An odd byte is padded with a zero byte on the right.
    EXPECT_EQ(InternetChecksum(Bytes{0x12}), static_cast<std::uint16_t>(~0x1200));
    // Nothing to add leaves a sum of 0, whose complement is 0xffff; empty input must not be read.
    EXPECT_EQ(InternetChecksum(Bytes{}), 0xffff);
}

TEST(EchoRequestTest, CarriesIdentifierSequenceAndPayload) {
    const Bytes payload{0xde, 0xad, 0xbe};
    // Runs once without data and once with three bytes. The second request is 8 + 3 = 11 bytes
    // long, so the checksum also has to pad an odd last byte inside a real message.
    for (const Bytes& data : {Bytes{}, payload}) {
        const Bytes request = BuildEchoRequest({kTarget, 0xbeef, 0x0102}, data);
        ASSERT_EQ(request.size(), kIcmpHeaderSize + data.size());
        EXPECT_EQ(request[0], kIcmpEchoRequest);
        EXPECT_EQ(request[1], 0);
        // Both fields must be in network order: 0xbeef is sent as 0xbe, 0xef and 0x0102 as 0x01,
        // 0x02.
        EXPECT_EQ((Bytes{request.begin() + 4, request.begin() + 8}),
                  (Bytes{0xbe, 0xef, 0x01, 0x02}));
        EXPECT_EQ(Bytes(request.begin() + 8, request.end()), data);
        // A message that carries its right checksum sums to 0xffff, so running the same function
        // over it gives the complement, 0. This holds without knowing the checksum's value.
        EXPECT_EQ(InternetChecksum(request), 0) << "the checksum must make the sum verify";
    }
}

// ---------------------------------------------------------------------------------------
// Raw socket packets

struct RawCase {
    const char* name;
    Bytes packet;
    // Empty for a packet the matcher must ignore; the truncation test uses this to pick out the
    // accepted rows.
    std::optional<Expected> expected;
};

// Builds a fresh table at each call. A row added here with an expected answer is also cut at each
// length by the truncation test, so its IP total length has to be right.
std::vector<RawCase> RawCases() {
    const Bytes ours = QuotedProbe(kProbe.Identifier, kProbe.Sequence);
    // Some edits go by byte offset. Byte 20 + 2 is the first checksum byte of the ICMP message.
    // Byte 7 is the low byte of the fragment offset, counted in units of 8 bytes, so 0x10 places
    // the fragment 128 bytes into its datagram, where its first bytes are no ICMP header. The 18
    // zero bytes after a 28-byte reply lie beyond its total length and must be ignored, not
    // refused.
    std::vector<RawCase> cases = {
        {"echo reply, ours", Ipv4(kTarget, kUs, EchoReply(0x4a21, 7)),
         Expected{kTarget, IP_SUCCESS}},
        {"echo reply, other identifier", Ipv4(kTarget, kUs, EchoReply(0x4a22, 7)), std::nullopt},
        {"echo reply, other sequence", Ipv4(kTarget, kUs, EchoReply(0x4a21, 6)), std::nullopt},
        {"echo reply, byte-swapped fields", Ipv4(kTarget, kUs, EchoReply(0x214a, 0x0700)),
         std::nullopt},
        {"echo reply, other source", Ipv4(kRouter, kUs, EchoReply(0x4a21, 7)), std::nullopt},
        {"echo reply, with payload", Ipv4(kTarget, kUs, EchoReply(0x4a21, 7, Bytes(40, 0xab))),
         Expected{kTarget, IP_SUCCESS}},
        {"echo reply, IP options", Ipv4(kTarget, kUs, EchoReply(0x4a21, 7), IPPROTO_ICMP, 3),
         Expected{kTarget, IP_SUCCESS}},
        {"echo reply, padding after total length",
         Edited(Ipv4(kTarget, kUs, EchoReply(0x4a21, 7)),
                [](Bytes& b) { b.insert(b.end(), 18, 0); }),
         Expected{kTarget, IP_SUCCESS}},
        {"echo reply, bad checksum",
         Edited(Ipv4(kTarget, kUs, EchoReply(0x4a21, 7)), [](Bytes& b) { b[20 + 2] ^= 0x01; }),
         std::nullopt},
        {"our own echo request looped back", Ipv4(kUs, kTarget, EchoRequest(0x4a21, 7)),
         std::nullopt},
        {"not ICMP", Ipv4(kTarget, kUs, EchoReply(0x4a21, 7), IPPROTO_UDP), std::nullopt},
        {"a later fragment",
         Edited(Ipv4(kTarget, kUs, EchoReply(0x4a21, 7)), [](Bytes& b) { b[7] = 0x10; }),
         std::nullopt},
        {"time exceeded, quoting ours", TimeExceeded(ours),
         Expected{kRouter, IP_TTL_EXPIRED_TRANSIT}},
        {"time exceeded in reassembly", IcmpError(kIcmpTimeExceeded, 1, ours),
         Expected{kRouter, IP_TTL_EXPIRED_REASSEM}},
        {"time exceeded, quoting a whole probe with payload",
         TimeExceeded(
             Ipv4(kUs, kTarget, IcmpMessage(kIcmpEchoRequest, 0, 0x4a21, 7, Bytes(64, 1)))),
         Expected{kRouter, IP_TTL_EXPIRED_TRANSIT}},
        {"time exceeded, quoted header with options",
         TimeExceeded(Ipv4(kUs, kTarget, EchoRequest(0x4a21, 7), IPPROTO_ICMP, 2)),
         Expected{kRouter, IP_TTL_EXPIRED_TRANSIT}},
        {"time exceeded, quoting an earlier probe", TimeExceeded(QuotedProbe(0x4a21, 6)),
         std::nullopt},
        {"time exceeded, quoting another program's probe", TimeExceeded(QuotedProbe(0x1111, 7)),
         std::nullopt},
        {"time exceeded, quoting a probe to another target",
         TimeExceeded(QuotedProbe(0x4a21, 7, Address("198.51.100.8"))), std::nullopt},
        {"time exceeded, quoting a reply instead of a request",
         TimeExceeded(Ipv4(kUs, kTarget, EchoReply(0x4a21, 7))), std::nullopt},
        {"time exceeded, quoting UDP",
         TimeExceeded(Ipv4(kUs, kTarget, EchoRequest(0x4a21, 7), IPPROTO_UDP)), std::nullopt},
        {"time exceeded, quoting a later fragment",
         TimeExceeded(Edited(ours, [](Bytes& b) { b[7] = 0x01; })), std::nullopt},
        {"parameter problem", IcmpError(kIcmpParamProblem, 0, ours),
         Expected{kRouter, IP_PARAM_PROBLEM}},
        {"source quench", IcmpError(kIcmpSourceQuench, 0, ours),
         Expected{kRouter, IP_SOURCE_QUENCH}},
        {"redirect quoting ours", IcmpError(5, 1, ours), std::nullopt},
        {"unreachable from the target itself", IcmpError(kIcmpDestUnreachable, 3, ours, kTarget),
         Expected{kTarget, IP_DEST_PORT_UNREACHABLE}},
    };
    // Every unreachable code, quoting ours, names the router and its own status.
    for (int code = 0; code <= 15; ++code) {
        // The expected status is taken from the mapping itself, so these rows check that the
        // matcher passes it on together with the router's address. Whether the mapping is right is
        // settled by the status tests above, which also show that each of these codes has a value
        // to dereference.
        const auto status = IcmpErrorStatus(kIcmpDestUnreachable, static_cast<std::uint8_t>(code));
        cases.push_back({"destination unreachable",
                         IcmpError(kIcmpDestUnreachable, static_cast<std::uint8_t>(code), ours),
                         Expected{kRouter, *status}});
    }
    return cases;
}

TEST(MatchRawPacketTest, AcceptsOnlyAnswersToThisProbe) {
    for (const RawCase& c : RawCases()) {
        SCOPED_TRACE(c.name);
        // The temporary guarded copy lives until the end of this full statement, so it outlasts
        // both the match and the comparison. Keeping its span in a variable and using it on the
        // next line would read unmapped memory.
        ExpectAnswer(MatchRawPacket(GuardedBytes(c.packet).Span(), kProbe), c.expected);
    }
}

TEST(MatchRawPacketTest, HandsOverTheEchoedPayload) {
    const Bytes payload{1, 2, 3, 4, 5};
    const Bytes packet = Ipv4(kTarget, kUs, EchoReply(0x4a21, 7, payload));
    const auto answer = MatchRawPacket(packet, kProbe);
    ASSERT_TRUE(answer);
    // The data must be exactly the five bytes after the 8-byte ICMP header, with neither header
    // included.
    EXPECT_EQ(Bytes(answer->Data.begin(), answer->Data.end()), payload);
}

// Lengths that lie: each must be refused without reading past the bytes handed over.
TEST(MatchRawPacketTest, RefusesLyingAndCutShortLengths) {
    // A 28-byte packet, 20 of IP header and 8 of echo header. The numbers in the rows below are
    // chosen around these sizes.
    const Bytes reply = Ipv4(kTarget, kUs, EchoReply(0x4a21, 7));
    const Bytes error = TimeExceeded(QuotedProbe(0x4a21, 7));
    // The low nibble of the first byte counts 4-byte words: 0x44 claims 16 bytes, below the
    // minimum of 20, and 0x4f claims 60, more than the 28 there are. A total length of 19 ends
    // inside the IP header, and 27 leaves 7 of the 8 ICMP bytes. In a quote, 0x47 claims a 28-byte
    // header, which is the whole quote, so nothing remains for the echo header. 0x65 keeps a valid
    // header length, so only the version is wrong.
    const RawCase cases[] = {
        {"empty", {}, std::nullopt},
        {"shorter than an IP header", Cut(reply, 19), std::nullopt},
        {"IP version 6", Edited(reply, [](Bytes& b) { b[0] = 0x65; }), std::nullopt},
        {"header length below 20", Edited(reply, [](Bytes& b) { b[0] = 0x44; }), std::nullopt},
        {"header length beyond the bytes", Edited(reply, [](Bytes& b) { b[0] = 0x4f; }),
         std::nullopt},
        {"total length beyond the bytes",
         Edited(reply,
                [](Bytes& b) { PutBigEndian16(b, 2, static_cast<std::uint16_t>(b.size() + 1)); }),
         std::nullopt},
        {"total length 0xffff", Edited(reply, [](Bytes& b) { PutBigEndian16(b, 2, 0xffff); }),
         std::nullopt},
        {"total length below the header length",
         Edited(reply, [](Bytes& b) { PutBigEndian16(b, 2, 19); }), std::nullopt},
        {"total length leaves the ICMP header short",
         Edited(reply, [](Bytes& b) { PutBigEndian16(b, 2, 27); }), std::nullopt},
        {"whole error cut short", Cut(error, error.size() - 1), std::nullopt},
        {"quoted header cut short", TimeExceeded(Cut(QuotedProbe(0x4a21, 7), 19)), std::nullopt},
        {"quoted echo header cut short", TimeExceeded(Cut(QuotedProbe(0x4a21, 7), 27)),
         std::nullopt},
        {"quoted header length beyond the bytes",
         TimeExceeded(Edited(QuotedProbe(0x4a21, 7), [](Bytes& b) { b[0] = 0x4f; })), std::nullopt},
        {"quoted header length below 20",
         TimeExceeded(Edited(QuotedProbe(0x4a21, 7), [](Bytes& b) { b[0] = 0x41; })), std::nullopt},
        {"quoted IP version 6",
         TimeExceeded(Edited(QuotedProbe(0x4a21, 7), [](Bytes& b) { b[0] = 0x65; })), std::nullopt},
        {"quoted header with options pushing the echo header out",
         TimeExceeded(Edited(QuotedProbe(0x4a21, 7), [](Bytes& b) { b[0] = 0x47; })), std::nullopt},
    };
    for (const RawCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The guard page lies directly behind the last byte, so a parser that believes one of
        // these lengths faults rather than returning a plausible answer.
        ExpectAnswer(MatchRawPacket(GuardedBytes(c.packet).Span(), kProbe), c.expected);
    }
}

// A valid answer cut at any length is no answer: its total length claims more.
TEST(MatchRawPacketTest, RefusesEveryTruncationOfAValidAnswer) {
    for (const RawCase& c : RawCases()) {
        // A refused packet would stay refused when cut, so it would prove nothing here.
        if (!c.expected)
            continue;
        SCOPED_TRACE(c.name);
        // Bytes 2 and 3 hold the length the IP header claims, high byte first.
        const std::uint16_t totalLength =
            static_cast<std::uint16_t>((c.packet[2] << 8) | c.packet[3]);
        // The bound is the claimed length and not the size of the packet. The padded reply has 46
        // bytes but claims 28, so cuts of 28 to 45 bytes are still whole answers and must not be
        // expected to fail.
        for (std::size_t size = 0; size < totalLength; ++size) {
            const GuardedBytes cut(Cut(c.packet, size));
            EXPECT_FALSE(MatchRawPacket(cut.Span(), kProbe)) << "cut to " << size;
        }
    }
}

// ---------------------------------------------------------------------------------------
// Datagram socket replies

TEST(MatchDatagramReplyTest, AcceptsOnlyThisProbesReplyFromTheTarget) {
    struct Case {
        const char* name;
        Bytes message;
        // The message starts at the ICMP header, so the sender can't be read from it and is passed
        // beside it.
        std::uint32_t source;
        std::optional<Expected> expected;
    };
    // The error type row carries the probe's identifier and sequence where an echo header has
    // them, so only the type can rule it out. The short row stops at 7 bytes, one before the end
    // of the sequence.
    const Case cases[] = {
        {"ours", EchoReply(0x4a21, 7), kTarget, Expected{kTarget, IP_SUCCESS}},
        {"other identifier", EchoReply(0x4a20, 7), kTarget, std::nullopt},
        {"other sequence", EchoReply(0x4a21, 8), kTarget, std::nullopt},
        {"other source", EchoReply(0x4a21, 7), kRouter, std::nullopt},
        {"not a reply", EchoRequest(0x4a21, 7), kTarget, std::nullopt},
        {"an error type", IcmpMessage(kIcmpTimeExceeded, 0, 0x4a21, 7), kTarget, std::nullopt},
        {"header cut short", Cut(EchoReply(0x4a21, 7), 7), kTarget, std::nullopt},
        {"empty", {}, kTarget, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The guarded temporary lasts until the whole statement is done, the comparison included.
        ExpectAnswer(MatchDatagramReply(GuardedBytes(c.message).Span(), c.source, kProbe),
                     c.expected);
    }
}

// ---------------------------------------------------------------------------------------
// Error-queue control messages

sock_extended_err IcmpOrigin(std::uint8_t type, std::uint8_t code, std::uint32_t error) {
    // Fields not set here stay zero. The origin is what marks the record as an ICMP error; with
    // another origin the type and code would mean something else.
    sock_extended_err extended{};
    extended.ee_errno = error;
    extended.ee_origin = SO_EE_ORIGIN_ICMP;
    extended.ee_type = type;
    extended.ee_code = code;
    return extended;
}

// The two records sit one behind the other in a single buffer, and both must be found in one
// parse, each with its fields intact down to the nanoseconds.
TEST(ParseControlMessagesTest, ReadsTimestampAndErrorWithOffender) {
    ControlBuffer control;
    control.AddTimestamp({1700000000, 123456789});
    control.AddError(IcmpOrigin(kIcmpTimeExceeded, 0, EHOSTUNREACH), kRouter);
    const TIcmpControl parsed = ParseControlMessages(control.Contents());
    ASSERT_TRUE(parsed.ReceiveTime);
    EXPECT_EQ(parsed.ReceiveTime->tv_sec, 1700000000);
    EXPECT_EQ(parsed.ReceiveTime->tv_nsec, 123456789);
    ASSERT_TRUE(parsed.Error);
    EXPECT_EQ(parsed.Error->Origin, SO_EE_ORIGIN_ICMP);
    EXPECT_EQ(parsed.Error->Type, kIcmpTimeExceeded);
    EXPECT_EQ(parsed.Error->Code, 0);
    // The record keeps errno as an unsigned 32-bit number, hence the cast for a comparison of like
    // types.
    EXPECT_EQ(parsed.Error->ErrorNumber, static_cast<std::uint32_t>(EHOSTUNREACH));
    EXPECT_EQ(parsed.Error->Offender, kRouter);
}

TEST(ParseControlMessagesTest, ToleratesMissingAndMalformedParts) {
    struct Case {
        const char* name;
        // A function instead of bytes, so a row can build its buffer in several steps right where
        // it stands in the table.
        std::function<Bytes()> control;
        bool timestamp;
        bool error;
        // Compared only when an error is expected; 0 means that the record named no offender.
        std::uint32_t offender;
    };
    // The timestamp comes first and the error second. Damage to the first length can thus hide the
    // error behind it, while damage at the end leaves the timestamp readable.
    const auto both = [] {
        ControlBuffer control;
        control.AddTimestamp({5, 6});
        control.AddError(IcmpOrigin(kIcmpDestUnreachable, 1, EHOSTUNREACH), kRouter);
        return control.Contents();
    };
    // Rewrites only the length of the first record and leaves the size of the buffer alone. The
    // header is copied out and back because a byte vector holds no cmsghdr object to write
    // through. The buffer has to be at least one header long.
    const auto setLength = [](Bytes bytes, std::size_t length) {
        cmsghdr header{};
        std::memcpy(&header, bytes.data(), sizeof header);
        header.cmsg_len = length;
        std::memcpy(bytes.data(), &header, sizeof header);
        return bytes;
    };
    // A first length that is too small or too large makes the position of the next record unknown,
    // so the rows with such a length expect neither part. A timestamp that is one byte short is
    // different: the step to the next record is rounded up to the alignment, which lands on the
    // same place, so the timestamp is dropped and the error is still found.
    const Case cases[] = {
        {"none", [] { return Bytes{}; }, false, false, 0},
        {"shorter than a header", [] { return Bytes(CMSG_LEN(0) - 1, 0); }, false, false, 0},
        {"both", both, true, true, kRouter},
        {"second cut short",
         [&] {
             Bytes b = both();
             // The error record holds 16 bytes of error and 16 of address, with no padding after
             // them, so the missing byte belongs to the record. The timestamp before it is
             // untouched and must survive.
             b.resize(b.size() - 1);
             return b;
         },
         true, false, 0},
        {"first claims more than there is",
         [&] {
             Bytes b = both();
             // One byte more than the entire buffer, the smallest claim that can't be true.
             return setLength(b, b.size() + 1);
         },
         false, false, 0},
        {"first claims less than its header", [&] { return setLength(both(), CMSG_LEN(0) - 1); },
         false, false, 0},
        {"first claims a huge length",
         [&] { return setLength(both(), static_cast<std::size_t>(-1)); }, false, false, 0},
        {"timestamp record too short",
         [&] { return setLength(both(), CMSG_LEN(sizeof(timespec) - 1)); }, false, true, kRouter},
        {"error without offender",
         [] {
             ControlBuffer control;
             const sock_extended_err error = IcmpOrigin(kIcmpTimeExceeded, 0, EHOSTUNREACH);
             // Only the error, with no socket address behind it. It is still a valid error, and
             // the offender must be reported as 0 without reading beyond the record.
             control.Add(SOL_IP, IP_RECVERR, &error, sizeof error);
             return control.Contents();
         },
         false, true, 0},
        {"error with an unset offender",
         [] {
             ControlBuffer control;
             // Here the space for the address exists but its family is zero, so it must not be
             // taken for an IPv4 address.
             control.AddError(IcmpOrigin(kIcmpTimeExceeded, 0, EHOSTUNREACH), std::nullopt);
             return control.Contents();
         },
         false, true, 0},
        {"error record too short",
         [] {
             ControlBuffer control;
             const sock_extended_err error = IcmpOrigin(kIcmpTimeExceeded, 0, EHOSTUNREACH);
             // One byte less than the fixed part of the record: the error as a whole is refused,
             // not filled in partly.
             control.Add(SOL_IP, IP_RECVERR, &error, sizeof error - 1);
             return control.Contents();
         },
         false, false, 0},
        {"other levels and types are skipped",
         [] {
             ControlBuffer control;
             const int ttl = 9;
             // Has the same level as an IPv4 error record but another type, so the parser must
             // look at both and then go on to the timestamp behind it.
             control.Add(SOL_IP, IP_TTL, &ttl, sizeof ttl);
             control.AddTimestamp({1, 2});
             return control.Contents();
         },
         true, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Copies the buffer up against the guard page. An odd-sized buffer then begins at an odd
        // address, so headers can't be assumed to be aligned.
        const GuardedBytes bytes(c.control());
        const TIcmpControl parsed = ParseControlMessages(bytes.Span());
        EXPECT_EQ(parsed.ReceiveTime.has_value(), c.timestamp);
        // Ends the test before the offender is read from an error that isn't there.
        ASSERT_EQ(parsed.Error.has_value(), c.error);
        if (c.error) {
            EXPECT_EQ(parsed.Error->Offender, c.offender);
        }
    }
}

// A transmit stamp as the kernel loops it back (SOF_TIMESTAMPING_OPT_ID, OPT_TSONLY): the
// stamps, then an error record of the timestamping origin that carries the key.
sock_extended_err TimestampingOrigin(std::uint32_t key) {
    // The origin tells this record apart from a real error, even though it arrives in the same
    // form and carries an errno. The key is what ties the stamp to the packet that was sent.
    sock_extended_err extended{};
    extended.ee_errno = ENOMSG;
    extended.ee_origin = SO_EE_ORIGIN_TIMESTAMPING;
    extended.ee_info = SCM_TSTAMP_SND;
    extended.ee_data = key;
    return extended;
}

// The same timestamp records mean different things depending on their company. Beside an error
// record of the timestamping origin they give the time of sending; beside an ICMP error, or alone,
// they give the time of arrival. A transmit stamp must not show up as an error or as a receive
// time.
TEST(ParseControlMessagesTest, TellsTransmitStampsFromErrorsAndReceiveStamps) {
    struct Case {
        const char* name;
        std::function<Bytes()> control;
        // Whole seconds are enough, because each stamp in the table has a different value and so
        // shows which record was used.
        std::optional<std::int64_t> transmitSeconds; // with key 7
        std::optional<std::int64_t> receiveSeconds;
        bool error;
    };
    const Case cases[] = {
        {"IPv4 stamp",
         [] {
             ControlBuffer control;
             control.AddTimestamp({40, 0}); // SO_TIMESTAMPNS stamps the looped entry too
             // For a transmit stamp this record wins over the one before it, so 41 is expected and
             // not 40.
             control.AddSoftwareTimestamping({41, 0});
             control.AddError(TimestampingOrigin(7), std::nullopt);
             return control.Contents();
         },
         41, std::nullopt, false},
        {"IPv6 stamp",
         [] {
             ControlBuffer control;
             control.AddSoftwareTimestamping({42, 0});
             // The IPv6 form has another level and type and an unset offender, yet must lead to
             // the same kind of result.
             control.AddError6(TimestampingOrigin(7), in6_addr{});
             return control.Contents();
         },
         42, std::nullopt, false},
        {"stamp with only SO_TIMESTAMPNS's copy",
         [] {
             ControlBuffer control;
             // With no timestamping record present, the plain timestamp serves as the time of
             // sending.
             control.AddTimestamp({43, 0});
             control.AddError(TimestampingOrigin(7), std::nullopt);
             return control.Contents();
         },
         43, std::nullopt, false},
        {"stamp entry without any time: nothing",
         [] {
             ControlBuffer control;
             // A stamp of zero seconds and nanoseconds counts as not set. The entry then yields
             // nothing: no transmit stamp with a zero time, and no error either.
             control.AddSoftwareTimestamping({0, 0});
             control.AddError(TimestampingOrigin(7), std::nullopt);
             return control.Contents();
         },
         std::nullopt, std::nullopt, false},
        {"ICMP error stamped on arrival",
         [] {
             ControlBuffer control;
             // The origin beside it is ICMP, so 44 is the time at which the error arrived, and the
             // error itself is reported too.
             control.AddSoftwareTimestamping({44, 0});
             control.AddError(IcmpOrigin(kIcmpTimeExceeded, 0, EHOSTUNREACH), kRouter);
             return control.Contents();
         },
         std::nullopt, 44, true},
        {"answer stamped both ways: SO_TIMESTAMPNS's stamp",
         [] {
             ControlBuffer control;
             // On arrival the order of preference is the other way round: 45 from this record is
             // used and 46 is ignored.
             control.AddTimestamp({45, 0});
             control.AddSoftwareTimestamping({46, 0});
             return control.Contents();
         },
         std::nullopt, 45, false},
        {"timestamping record cut short",
         [] {
             ControlBuffer control;
             const timespec stamp{47, 0};
             // One timespec where the record holds three. It is refused as too short, although the
             // first stamp would be readable.
             control.Add(SOL_SOCKET, SCM_TIMESTAMPING, &stamp, sizeof stamp);
             return control.Contents();
         },
         std::nullopt, std::nullopt, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const GuardedBytes bytes(c.control());
        const TIcmpControl parsed = ParseControlMessages(bytes.Span());
        // Checks presence before value, so the reads below can't touch an empty stamp.
        ASSERT_EQ(parsed.TransmitStamp.has_value(), c.transmitSeconds.has_value());
        if (c.transmitSeconds) {
            EXPECT_EQ(parsed.TransmitStamp->Time.tv_sec, *c.transmitSeconds);
            // The key 7 was put into the error record while the time came from another record, so
            // this shows that the two were joined.
            EXPECT_EQ(parsed.TransmitStamp->Key, 7U);
        }
        ASSERT_EQ(parsed.ReceiveTime.has_value(), c.receiveSeconds.has_value());
        if (c.receiveSeconds) {
            EXPECT_EQ(parsed.ReceiveTime->tv_sec, *c.receiveSeconds);
        }
        EXPECT_EQ(parsed.Error.has_value(), c.error);
    }
}

// ---------------------------------------------------------------------------------------
// Error-queue entries

TEST(MatchQueuedErrorTest, AcceptsOnlyErrorsAboutThisProbe) {
    TIcmpQueuedError timeExceeded;
    timeExceeded.Origin = SO_EE_ORIGIN_ICMP;
    timeExceeded.Type = kIcmpTimeExceeded;
    timeExceeded.Offender = kRouter;
    // The variants below are copies with a few fields changed, so the offender and the origin stay
    // the same unless a line says otherwise.
    TIcmpQueuedError unreachable = timeExceeded;
    unreachable.Type = kIcmpDestUnreachable;
    unreachable.Code = 3;
    TIcmpQueuedError redirect = timeExceeded;
    redirect.Type = 5;
    TIcmpQueuedError local;
    local.Origin = SO_EE_ORIGIN_LOCAL;
    // The status of a local error comes from this errno, since no ICMP type or code exists for it:
    // EMSGSIZE becomes packet too big.
    local.ErrorNumber = EMSGSIZE;
    TIcmpQueuedError none = timeExceeded;
    // Type and offender still look like a Time Exceeded, so the origin alone must rule the entry
    // out.
    none.Origin = SO_EE_ORIGIN_NONE;

    struct Case {
        const char* name;
        TIcmpQueuedError error;
        Bytes quoted;
        // The quote holds no IP header, so the destination is passed separately. Empty means it
        // wasn't named, in which case identifier and sequence decide.
        std::optional<std::uint32_t> destination;
        std::optional<Expected> expected;
    };
    const Bytes ours = EchoRequest(0x4a21, 7);
    // An ICMP error needs a quote that names the probe, so an empty or 7-byte quote is refused. A
    // local error may quote nothing and is then accepted on its destination; if it does quote a
    // request, that request must be this probe's. Its address is 0, because no router reported it.
    const Case cases[] = {
        {"time exceeded, ours", timeExceeded, ours, kTarget,
         Expected{kRouter, IP_TTL_EXPIRED_TRANSIT}},
        {"time exceeded, destination not named", timeExceeded, ours, std::nullopt,
         Expected{kRouter, IP_TTL_EXPIRED_TRANSIT}},
        {"time exceeded, ours with payload", timeExceeded,
         IcmpMessage(kIcmpEchoRequest, 0, 0x4a21, 7, Bytes(20, 3)), kTarget,
         Expected{kRouter, IP_TTL_EXPIRED_TRANSIT}},
        {"unreachable, ours", unreachable, ours, kTarget,
         Expected{kRouter, IP_DEST_PORT_UNREACHABLE}},
        {"an earlier probe", timeExceeded, EchoRequest(0x4a21, 6), kTarget, std::nullopt},
        {"another identifier", timeExceeded, EchoRequest(0x4a22, 7), kTarget, std::nullopt},
        {"another destination", timeExceeded, ours, kRouter, std::nullopt},
        {"quoting a reply", timeExceeded, EchoReply(0x4a21, 7), kTarget, std::nullopt},
        {"quote cut short", timeExceeded, Cut(ours, 7), kTarget, std::nullopt},
        {"nothing quoted", timeExceeded, {}, kTarget, std::nullopt},
        {"redirect", redirect, ours, kTarget, std::nullopt},
        {"origin none", none, ours, kTarget, std::nullopt},
        {"local error", local, {}, kTarget, Expected{0, IP_PACKET_TOO_BIG}},
        {"local error quoting ours", local, ours, kTarget, Expected{0, IP_PACKET_TOO_BIG}},
        {"local error quoting an earlier probe", local, EchoRequest(0x4a21, 6), kTarget,
         std::nullopt},
        {"local error about another destination", local, {}, kRouter, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The quote's guarded copy is a temporary and must be made inside this statement, which
        // keeps it mapped until the comparison is done.
        ExpectAnswer(
            MatchQueuedError(c.error, GuardedBytes(c.quoted).Span(), c.destination, kProbe),
            c.expected);
    }
}

} // namespace

// The checksum (bytes 2 and 3) an echo request of this sequence and flow goes out with.
std::uint16_t FlowChecksum(std::uint16_t sequence, std::uint16_t flow,
                           const std::vector<std::uint8_t>& payload) {
    // Target and identifier are fixed, so a change in the checksum can come only from the
    // sequence, the flow or the payload. The payload is made for the same sequence the request
    // carries; mixing two sequences would undo the balance between them.
    const std::vector<std::uint8_t> packet = BuildEchoRequest(
        {htonl(0x0a090909), 0x1234, sequence}, EchoFlowPayload(payload, sequence, flow));
    return static_cast<std::uint16_t>(packet[2] << 8 | packet[3]);
}

// The sequence is part of what the checksum covers, so it can stay the same only if the start of
// the payload changes to make up for it. The test checks both halves of the rule: one value within
// a flow, and different values between flows.
TEST(EchoFlowTest, OneFlowKeepsOneChecksumWhateverTheSequence) {
    // Sequences around the one's complement wrap, payloads shorter than the word and longer.
    const std::uint16_t sequences[] = {0, 1, 2, 0x7fff, 0x8000, 0xfffe, 0xffff};
    // An empty payload and one of a single byte have to grow to hold the word. The five-byte one
    // has an odd length, which brings in the padding of the checksum.
    const std::vector<std::vector<std::uint8_t>> payloads = {{}, {0x5a}, {0, 0, 7, 9, 0xff}};
    for (const std::vector<std::uint8_t>& payload : payloads) {
        std::vector<std::uint16_t> perFlow;
        for (const std::uint16_t flow : {0, 1, 2, 15}) {
            // The first sequence sets the value that all the others of this flow and payload must
            // reproduce.
            const std::uint16_t checksum = FlowChecksum(sequences[0], flow, payload);
            for (const std::uint16_t sequence : sequences)
                EXPECT_EQ(FlowChecksum(sequence, flow, payload), checksum)
                    << "flow " << flow << " sequence " << sequence;
            perFlow.push_back(checksum);
        }
        // Sorting puts equal values side by side, which is the only place adjacent_find looks.
        // Without it, flows 0 and 2 could share a checksum unnoticed.
        std::sort(perFlow.begin(), perFlow.end());
        EXPECT_EQ(std::adjacent_find(perFlow.begin(), perFlow.end()), perFlow.end())
            << "two flows share a checksum";
        // The payload keeps its size (at least the word's) and all but its first two bytes.
        const std::vector<std::uint8_t> held = EchoFlowPayload(payload, 9, 1);
        EXPECT_EQ(held.size(), std::max<std::size_t>(payload.size(), kEchoFlowWordSize));
        // Shorter payloads have nothing after the word, and stepping two bytes into them could go
        // past their end.
        if (payload.size() > 2) {
            EXPECT_TRUE(std::equal(payload.begin() + 2, payload.end(), held.begin() + 2));
        }
    }
}
