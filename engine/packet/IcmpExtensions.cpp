// SPDX-License-Identifier: MIT
#include "IcmpExtensions.h"

#include "IcmpPacket.h"

namespace {

// Extracts the MPLS label stack from a received ICMP error. RawMplsLabels strips the IPv4 header
// and lets through two error types, IcmpExtensionOf steps over the ICMP header and the quoted
// datagram, and MplsLabelsOf checks the structure and walks its objects up to the first label
// stack. The spans passed along are views into the caller's buffer, which must outlive them; the
// labels returned are copies.
constexpr std::size_t kIcmpHeader = 8;
constexpr std::size_t kLeastOriginalDatagram = 128; // RFC 4884's fixed length
constexpr std::size_t kExtensionHeader = 4;
constexpr std::size_t kObjectHeader = 4;
constexpr std::uint8_t kExtensionVersion = 2;
constexpr std::uint8_t kMplsClass = 1;
constexpr std::uint8_t kMplsIncomingStack = 1;
constexpr std::size_t kMplsEntry = 4;

// Reads big-endian and checks no bounds: the caller makes sure that at + 1 lies inside bytes.
std::uint16_t Word(std::span<const std::uint8_t> bytes, std::size_t at) {
    return static_cast<std::uint16_t>(bytes[at] << 8 | bytes[at + 1]);
}

// Needs four bytes. For example 00 06 4B 3F gives label 100 (0x64), traffic class 5, bottom of
// stack set and TTL 63.
TMplsLabel LabelEntry(std::span<const std::uint8_t> entry) {
    TMplsLabel label;
    label.Label = static_cast<std::uint32_t>(entry[0]) << 12 |
                  static_cast<std::uint32_t>(entry[1]) << 4 | entry[2] >> 4;
    label.TrafficClass = static_cast<std::uint8_t>(entry[2] >> 1 & 0x7);
    label.BottomOfStack = (entry[2] & 0x1) != 0;
    label.Ttl = entry[3];
    return label;
}

} // namespace

std::span<const std::uint8_t> IcmpExtensionOf(std::span<const std::uint8_t> message, bool ipv6) {
    if (message.size() < kIcmpHeader)
        return {};
    const std::size_t words = ipv6 ? message[4] : message[5];
    const std::size_t unit = ipv6 ? 8 : 4;
    // 32 words for ICMP and 16 for ICMPv6 both make 128 bytes, so the structure then starts at
    // byte 136.
    std::size_t original = words * unit;
    if (original == 0)
        original = kLeastOriginalDatagram; // a router older than the length field
    else if (original < kLeastOriginalDatagram)
        return {}; // RFC 4884: never shorter
    const std::size_t start = kIcmpHeader + original;
    if (message.size() < start + kExtensionHeader)
        return {};
    return message.subspan(start);
}

std::vector<TMplsLabel> RawMplsLabels(std::span<const std::uint8_t> received, bool ipv6) {
    std::span<const std::uint8_t> message = received;
    if (!ipv6) {
        if (received.empty())
            return {};
        const std::size_t header = static_cast<std::size_t>(received[0] & 0x0f) * 4;
        if (header < kIpv4MinHeaderSize || received.size() < header)
            return {};
        message = received.subspan(header);
    }
    // A datagram that ends with its IP header leaves nothing here, and the type byte is read next.
    if (message.empty())
        return {};
    // Time Exceeded and Destination Unreachable carry extensions, in either family.
    const bool error =
        ipv6 ? (message[0] == 1 || message[0] == 3)
             : (message[0] == kIcmpDestUnreachable || message[0] == kIcmpTimeExceeded);
    if (!error)
        return {};
    return MplsLabelsOf(IcmpExtensionOf(message, ipv6));
}

std::vector<TMplsLabel> MplsLabelsOf(std::span<const std::uint8_t> extension) {
    std::vector<TMplsLabel> labels;
    if (extension.size() < kExtensionHeader || extension[0] >> 4 != kExtensionVersion)
        return labels;
    // A checksum of 0 was not computed; any other must hold over the whole structure.
    if (Word(extension, 2) != 0 && InternetChecksum(extension) != 0)
        return labels;
    std::span<const std::uint8_t> objects = extension.subspan(kExtensionHeader);
    while (objects.size() >= kObjectHeader) {
        // The length counts the object's own header, so 12 means two label entries. A value below
        // 4 could leave the loop standing still; one past the end would overrun the span.
        const std::size_t length = Word(objects, 0);
        if (length < kObjectHeader || length > objects.size())
            return {};
        const std::uint8_t classNumber = objects[2];
        const std::uint8_t classType = objects[3];
        if (classNumber == kMplsClass && classType == kMplsIncomingStack) {
            const std::span<const std::uint8_t> entries =
                objects.subspan(kObjectHeader, length - kObjectHeader);
            if (entries.empty() || entries.size() % kMplsEntry != 0)
                return {};
            for (std::size_t at = 0; at < entries.size() && labels.size() < kMostMplsLabels;
                 at += kMplsEntry)
                labels.push_back(LabelEntry(entries.subspan(at, kMplsEntry)));
            // Later objects, even a second label stack, are not looked at.
            return labels;
        }
        objects = objects.subspan(length);
    }
    return labels;
}
