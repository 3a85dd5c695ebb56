// SPDX-License-Identifier: MIT
// Which error-queue entries answer a UDP or TCP probe, and how: only one that quotes the
// probe's destination, port and key (UDP) or ports (TCP).
#include "TransportProbe.h"

#include <arpa/inet.h>
#include <linux/errqueue.h>
#include <netinet/in.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

namespace {

TProbeAddress Ipv4(const char* dotted) {
    TProbeAddress address{};
    const std::uint32_t value = ::inet_addr(dotted);
    std::memcpy(address.data(), &value, sizeof value);
    return address;
}

// inet_pton writes all 16 bytes in network order. The text must be a valid IPv6 literal, since its
// result is not looked at here.
TProbeAddress Ipv6(const char* text) {
    TProbeAddress address{};
    ::inet_pton(AF_INET6, text, address.data());
    return address;
}

const TProbeAddress kTarget = Ipv4("198.51.100.7");
const TProbeAddress kRouter = Ipv4("203.0.113.1");
const TProbeAddress kTarget6 = Ipv6("2001:db8::7");
const TProbeAddress kRouter6 = Ipv6("2001:db8:1::1");
// 41000 is 0xa028 and 33434 is 0x829a, so the cut TCP quote {0xa0, 0x28, 0x82} below holds the
// whole source port but only half of the destination port.
constexpr std::uint16_t kSourcePort = 41000;
constexpr std::uint16_t kPort = 33434;
// The high byte, 0x5a, is the single byte left in the cut UDP quote below.
constexpr std::uint16_t kKey = 0x5a17;

// Builds a queue entry as if an ICMP message from the given host had caused it. The flag picks
// both the origin and the offender field to fill, independently of the socket's family, so a row
// can pair an ICMPv6 entry with an IPv4 probe.
TIcmpQueuedError IcmpError(bool ipv6, std::uint8_t type, std::uint8_t code,
                           const TProbeAddress& from) {
    TIcmpQueuedError error;
    // The same errno goes into each ICMP entry, so the different statuses expected below have to
    // come from origin, type, code and sender, not from this number.
    error.ErrorNumber = EHOSTUNREACH;
    error.Origin = ipv6 ? SO_EE_ORIGIN_ICMP6 : SO_EE_ORIGIN_ICMP;
    error.Type = type;
    error.Code = code;
    if (ipv6)
        std::memcpy(&error.Offender6, from.data(), sizeof error.Offender6);
    else
        std::memcpy(&error.Offender, from.data(), sizeof error.Offender);
    return error;
}

// The first bytes of a TCP header: source and destination port.
std::vector<std::uint8_t> TcpPorts(std::uint16_t source, std::uint16_t destination) {
    // Ports go out high byte first, as on the wire. The last four bytes fall where a TCP header
    // has its sequence number; together that makes the eight bytes an ICMP error quotes at the
    // least.
    return {static_cast<std::uint8_t>(source >> 8),
            static_cast<std::uint8_t>(source),
            static_cast<std::uint8_t>(destination >> 8),
            static_cast<std::uint8_t>(destination),
            0,
            0,
            0,
            1};
}

// Each row varies the queued entry or its quote against a probe with fixed ports and key. Rows
// that expect nullopt mostly change a single thing from a matching row, so a failure points at the
// check that was missed.
TEST(TransportProbe, AnEntryAnswersOnlyTheProbeItQuotes) {
    const std::vector<std::uint8_t> rightKey = BuildUdpPayload(kKey, 32);
    const struct {
        const char* what;
        // Selects the probe's destination, the family traits and the router expected in the
        // answer. It does not set the origin of the row's error.
        bool ipv6;
        TProbeProtocol protocol;
        // Type numbers depend on the origin: 3 with code 0 is time exceeded in ICMPv6 but network
        // unreachable in ICMPv4.
        TIcmpQueuedError error;
        std::vector<std::uint8_t> quoted;
        TQuotedDestination destination;
        std::optional<std::uint32_t> status; // none: no answer to the probe
        // Read only when the row expects an answer, like the type below.
        bool fromTarget;
        // Not always the queued type: when the target's own port unreachable counts as arrival, 0
        // is expected, although the entry carries 3 (ICMPv4) or 1 (ICMPv6).
        std::uint8_t type; // of the answer
    } cases[] = {
        {"udp: a router's time exceeded",
         false,
         TProbeProtocol::Udp,
         IcmpError(false, 11, 0, kRouter),
         rightKey,
         {kTarget, kPort},
         IP_TTL_EXPIRED_TRANSIT,
         false,
         11},
        {"udp: the target's port unreachable is its answer",
         false,
         TProbeProtocol::Udp,
         IcmpError(false, 3, 3, kTarget),
         rightKey,
         {kTarget, kPort},
         IP_SUCCESS,
         true,
         0},
        {"udp: a router's port unreachable is no arrival",
         false,
         TProbeProtocol::Udp,
         IcmpError(false, 3, 3, kRouter),
         rightKey,
         {kTarget, kPort},
         IP_DEST_PORT_UNREACHABLE,
         false,
         3},
        {"udp: a router's host unreachable",
         false,
         TProbeProtocol::Udp,
         IcmpError(false, 3, 1, kRouter),
         rightKey,
         {kTarget, kPort},
         IP_DEST_HOST_UNREACHABLE,
         false,
         3},
        {"udp: another key",
         false,
         TProbeProtocol::Udp,
         IcmpError(false, 11, 0, kRouter),
         BuildUdpPayload(kKey + 1, 32),
         {kTarget, kPort},
         std::nullopt,
         false,
         0},
        {"udp: another port",
         false,
         TProbeProtocol::Udp,
         IcmpError(false, 11, 0, kRouter),
         rightKey,
         {kTarget, kPort + 1},
         std::nullopt,
         false,
         0},
        {"udp: another destination",
         false,
         TProbeProtocol::Udp,
         IcmpError(false, 11, 0, kRouter),
         rightKey,
         {kRouter, kPort},
         std::nullopt,
         false,
         0},
        {"udp: a quote cut before the key",
         false,
         TProbeProtocol::Udp,
         IcmpError(false, 11, 0, kRouter),
         {0x5a},
         {kTarget, kPort},
         std::nullopt,
         false,
         0},
        {"udp: a message that reports nothing (redirect)",
         false,
         TProbeProtocol::Udp,
         IcmpError(false, 5, 1, kRouter),
         rightKey,
         {kTarget, kPort},
         std::nullopt,
         false,
         0},
        {"udp: an ICMPv6 origin on an IPv4 socket",
         false,
         TProbeProtocol::Udp,
         IcmpError(true, 3, 0, kRouter),
         rightKey,
         {kTarget, kPort},
         std::nullopt,
         false,
         0},
        {"udp over IPv6: a router's time exceeded",
         true,
         TProbeProtocol::Udp,
         IcmpError(true, 3, 0, kRouter6),
         rightKey,
         {kTarget6, kPort},
         IP_TTL_EXPIRED_TRANSIT,
         false,
         3},
        {"udp over IPv6: the target's port unreachable",
         true,
         TProbeProtocol::Udp,
         IcmpError(true, 1, 4, kTarget6),
         rightKey,
         {kTarget6, kPort},
         IP_SUCCESS,
         true,
         0},
        {"tcp: a router's time exceeded quoting both ports",
         false,
         TProbeProtocol::Tcp,
         IcmpError(false, 11, 0, kRouter),
         TcpPorts(kSourcePort, kPort),
         {kTarget, kPort},
         IP_TTL_EXPIRED_TRANSIT,
         false,
         11},
        {"tcp: another source port",
         false,
         TProbeProtocol::Tcp,
         IcmpError(false, 11, 0, kRouter),
         TcpPorts(kSourcePort + 1, kPort),
         {kTarget, kPort},
         std::nullopt,
         false,
         0},
        {"tcp: another destination port",
         false,
         TProbeProtocol::Tcp,
         IcmpError(false, 11, 0, kRouter),
         TcpPorts(kSourcePort, kPort + 1),
         {kTarget, kPort},
         std::nullopt,
         false,
         0},
        {"tcp: a quote of the ports cut short",
         false,
         TProbeProtocol::Tcp,
         IcmpError(false, 11, 0, kRouter),
         {0xa0, 0x28, 0x82},
         {kTarget, kPort},
         std::nullopt,
         false,
         0},
        {"tcp over IPv6: a router's time exceeded",
         true,
         TProbeProtocol::Tcp,
         IcmpError(true, 3, 0, kRouter6),
         TcpPorts(kSourcePort, kPort),
         {kTarget6, kPort},
         IP_TTL_EXPIRED_TRANSIT,
         false,
         3},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.what);
        TEchoProbe probe;
        probe.Destination = test.ipv6 ? kTarget6 : kTarget;
        // The probe keeps the TCP source port in Identifier and the UDP key in Sequence. Both are
        // set for each row, so the same setup serves either protocol.
        probe.Identifier = kSourcePort;
        probe.Sequence = kKey;
        probe.Port = kPort;
        const std::optional<TEchoAnswer> answer =
            MatchTransportError(*FamilyTraits(test.ipv6 ? AF_INET6 : AF_INET), test.protocol,
                                test.error, test.quoted, test.destination, probe);
        // A mismatch ends the whole test here, so the code below dereferences status only when
        // both optionals hold a value.
        ASSERT_EQ(answer.has_value(), test.status.has_value());
        if (!answer)
            continue;
        EXPECT_EQ(answer->Status, *test.status);
        const TProbeAddress router = test.ipv6 ? kRouter6 : kRouter;
        EXPECT_EQ(answer->Address, test.fromTarget ? probe.Destination : router);
        EXPECT_EQ(answer->IcmpType, test.type);
    }
}

// A local error comes from this host's own stack, so there is no ICMP sender or type to match. The
// TCP call passes an empty quote and a zero destination and still expects an answer.
TEST(TransportProbe, ALocalErrorAnswersATcpProbeOnItsOwnSocketOnly) {
    TIcmpQueuedError local;
    local.Origin = SO_EE_ORIGIN_LOCAL;
    local.ErrorNumber = EMSGSIZE;
    TEchoProbe probe;
    probe.Destination = kTarget;
    probe.Identifier = kSourcePort;
    probe.Sequence = kKey;
    probe.Port = kPort;
    const TFamilyTraits& family = *FamilyTraits(AF_INET);
    const auto tcp = MatchTransportError(family, TProbeProtocol::Tcp, local, {}, {}, probe);
    ASSERT_TRUE(tcp.has_value());
    EXPECT_EQ(tcp->Status, LocalErrorStatus(EMSGSIZE));
    // No remote host replied, so the address stays all zero.
    EXPECT_EQ(tcp->Address, TProbeAddress{});
    // The UDP socket is every UDP probe's: a local error must say whose it is.
    EXPECT_FALSE(MatchTransportError(family, TProbeProtocol::Udp, local, {}, {}, probe));
    // The key alone is enough to claim a local error: the destination passed with it is still
    // empty and does not match the probe's address or port.
    const std::vector<std::uint8_t> quoted = BuildUdpPayload(kKey, 2);
    EXPECT_TRUE(MatchTransportError(family, TProbeProtocol::Udp, local, quoted, {}, probe));
}

// Connecting and being refused both prove that the target was reached, so both give IP_SUCCESS
// with its address. Other errors keep their mapped status and a zero address, as nothing shows
// that the target replied.
TEST(TransportProbe, AConnectionAttemptEndsAtTheTargetOnlyByItsAnswer) {
    const struct {
        int socketError;
        std::uint32_t status;
        bool fromTarget;
    } cases[] = {
        {0, IP_SUCCESS, true},            // SYN-ACK: connected
        {ECONNREFUSED, IP_SUCCESS, true}, // the target's reset
        {ENETUNREACH, LocalErrorStatus(ENETUNREACH), false},
        {ETIMEDOUT, LocalErrorStatus(ETIMEDOUT), false},
    };
    for (const auto& test : cases) {
        // Rows have no name, so the errno identifies the failing one.
        SCOPED_TRACE(test.socketError);
        const TEchoAnswer answer = TcpConnectOutcome(test.socketError, kTarget);
        EXPECT_EQ(answer.Status, test.status);
        EXPECT_EQ(answer.Address, test.fromTarget ? kTarget : TProbeAddress{});
    }
}

TEST(TransportProbe, AUdpPayloadCarriesItsKeyInFront) {
    // Sizes 0 and 2 test the lower bound and 100 a padded payload. The explicit std::size_t gives
    // the braced list one element type and matches std::max below.
    for (const std::size_t size : {std::size_t{0}, std::size_t{2}, std::size_t{100}}) {
        const std::vector<std::uint8_t> payload = BuildUdpPayload(kKey, size);
        // The requested size is a minimum, not exact: asking for 0 still yields kUdpKeySize bytes,
        // so the key is never cut off.
        EXPECT_EQ(payload.size(), std::max(size, kUdpKeySize));
        EXPECT_EQ(UdpKeyOf(payload), kKey);
    }
    // One byte cannot hold the 16-bit key, so the reader must return no key instead of a partial
    // one.
    EXPECT_EQ(UdpKeyOf(std::vector<std::uint8_t>{0x12}), std::nullopt);
}

} // namespace
