// SPDX-License-Identifier: MIT
#include "IcmpPacketBuilder.h"

#include "IcmpPacket.h"

#include <cstring>

// Builds the packets the tests feed to the parsers, as plain byte vectors. The ICMPv6 builder lays
// out the common 8-byte header with a zero checksum, and the ICMPv4 builder reuses it and then
// fills the checksum in. The IP builders wrap such a message, so nesting the calls gives an error
// that quotes a probe. The last two build the MPLS object and the extension structure around it.
void PutBigEndian16(Bytes& bytes, std::size_t offset, std::uint16_t value) {
    bytes[offset] = static_cast<std::uint8_t>(value >> 8);
    bytes[offset + 1] = static_cast<std::uint8_t>(value);
}

void PutAddress(Bytes& bytes, std::size_t offset, std::uint32_t networkOrderAddress) {
    // The address is already in network order, so its bytes are copied as they lie in memory;
    // shifting them here would reverse them on a little-endian host.
    std::memcpy(bytes.data() + offset, &networkOrderAddress, sizeof networkOrderAddress);
}

Bytes IcmpMessage(std::uint8_t type, std::uint8_t code, std::uint16_t restHigh,
                  std::uint16_t restLow, const Bytes& body) {
    Bytes message = Icmp6Message(type, code, restHigh, restLow, body);
    // The sum must be taken while bytes 2 and 3 are still zero, as Icmp6Message leaves them.
    PutBigEndian16(message, 2, InternetChecksum(message));
    return message;
}

Bytes EchoReply(std::uint16_t identifier, std::uint16_t sequence, const Bytes& payload) {
    return IcmpMessage(kIcmpEchoReply, 0, identifier, sequence, payload);
}

Bytes EchoRequest(std::uint16_t identifier, std::uint16_t sequence) {
    return IcmpMessage(kIcmpEchoRequest, 0, identifier, sequence);
}

Bytes Ipv4(std::uint32_t source, std::uint32_t destination, const Bytes& payload,
           std::uint8_t protocol, int optionWords) {
    const std::size_t headerSize = kIpv4MinHeaderSize + 4 * static_cast<std::size_t>(optionWords);
    Bytes packet(headerSize);
    // The low nibble counts 4-byte words: three option words give 20 + 12 = 32 bytes, so 0x48.
    // More than ten would overflow into the version nibble.
    packet[0] = static_cast<std::uint8_t>(0x40 | (headerSize / 4));
    PutBigEndian16(packet, 2, static_cast<std::uint16_t>(headerSize + payload.size()));
    packet[8] = 64;
    packet[9] = protocol;
    PutAddress(packet, 12, source);
    PutAddress(packet, 16, destination);
    for (std::size_t i = kIpv4MinHeaderSize; i < headerSize; ++i)
        packet[i] = 1; // no-operation options
    packet.insert(packet.end(), payload.begin(), payload.end());
    return packet;
}

Bytes Ipv6(const in6_addr& source, const in6_addr& destination, const Bytes& payload,
           std::uint8_t nextHeader) {
    Bytes packet(40);
    packet[0] = 0x60;
    // Unlike the IPv4 total length, this field leaves out the 40 header bytes.
    PutBigEndian16(packet, 4, static_cast<std::uint16_t>(payload.size()));
    packet[6] = nextHeader;
    packet[7] = 64;
    std::memcpy(packet.data() + 8, &source, sizeof source);
    std::memcpy(packet.data() + 24, &destination, sizeof destination);
    packet.insert(packet.end(), payload.begin(), payload.end());
    return packet;
}

Bytes Icmp6Message(std::uint8_t type, std::uint8_t code, std::uint16_t restHigh,
                   std::uint16_t restLow, const Bytes& body) {
    Bytes message(kIcmpHeaderSize);
    message[0] = type;
    message[1] = code;
    PutBigEndian16(message, 4, restHigh);
    PutBigEndian16(message, 6, restLow);
    message.insert(message.end(), body.begin(), body.end());
    return message;
}

Bytes MplsObject(const std::vector<TMplsLabel>& stack) {
    // The length covers the 4-byte object header too: two labels give 12. Its high byte is fixed
    // at 0, so 62 entries are the most that fit.
    Bytes object{0, static_cast<std::uint8_t>(4 + 4 * stack.size()), 1, 1};
    for (const TMplsLabel& entry : stack) {
        // The 20-bit label is spread over three bytes: label 0x12345 with class 5 at the bottom of
        // the stack gives 0x12, 0x34, 0x5b.
        object.push_back(static_cast<std::uint8_t>(entry.Label >> 12));
        object.push_back(static_cast<std::uint8_t>(entry.Label >> 4));
        object.push_back(static_cast<std::uint8_t>((entry.Label & 0xf) << 4 |
                                                   entry.TrafficClass << 1 | entry.BottomOfStack));
        object.push_back(entry.Ttl);
    }
    return object;
}

Bytes Extension(const std::vector<Bytes>& objects, bool checksum, std::uint8_t version) {
    Bytes extension{static_cast<std::uint8_t>(version << 4), 0, 0, 0};
    for (const Bytes& object : objects)
        extension.insert(extension.end(), object.begin(), object.end());
    // Comes last because the sum covers the objects as well.
    if (checksum)
        PutBigEndian16(extension, 2, InternetChecksum(extension));
    return extension;
}
