// SPDX-License-Identifier: MIT
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

// ICMP extensions (RFC 4884) that routers append to Time Exceeded and Destination
// Unreachable after the quoted datagram, and the MPLS label stack object among them
// (RFC 4950). Everything here is untrusted bytes from the network: every length is checked
// before it is read, and a structure that breaks any rule yields nothing.

// One entry of an MPLS label stack, as the router received the probe.
struct TMplsLabel {
    std::uint32_t Label = 0;       // 20 bits
    std::uint8_t TrafficClass = 0; // 3 bits (formerly EXP)
    bool BottomOfStack = false;
    std::uint8_t Ttl = 0;

    bool operator==(const TMplsLabel&) const = default;
};

// The most entries a stack is read to; deeper ones are left out.
inline constexpr std::size_t kMostMplsLabels = 16;

// The extension structure of an ICMP error message: message is the whole ICMP message
// (type, code, checksum, then the length field in byte 5, in 32-bit words, for ICMP; in
// byte 4, in 64-bit words, for ICMPv6). Where the length field is 0 and the message is long
// enough, the structure is looked for right after the 128 bytes RFC 4884 fixes, as routers
// that predate its length field place it. Empty when the message has none.
std::span<const std::uint8_t> IcmpExtensionOf(std::span<const std::uint8_t> message, bool ipv6);

// The MPLS label stack of an ICMP error as a raw socket hands it over (IPv4: the whole
// datagram, IP header first; IPv6: the ICMPv6 message); empty for any other message.
std::vector<TMplsLabel> RawMplsLabels(std::span<const std::uint8_t> received, bool ipv6);

// The MPLS label stack in an extension structure (its 4-byte header first: version 2, a
// checksum that is 0 or right), at most kMostMplsLabels entries; empty where there is none or
// the structure is malformed.
std::vector<TMplsLabel> MplsLabelsOf(std::span<const std::uint8_t> extension);
