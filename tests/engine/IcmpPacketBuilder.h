#pragma once

#include <netinet/in.h>

#include <cstddef>
#include <cstdint>
#include <vector>

// Crafted packets for the tests of the probe layer: well-formed unless a test edits them.

using Bytes = std::vector<std::uint8_t>;

void PutBigEndian16(Bytes& bytes, std::size_t offset, std::uint16_t value);
void PutAddress(Bytes& bytes, std::size_t offset, std::uint32_t networkOrderAddress);

// An ICMP message with a correct checksum: header (type, code, the 4 bytes after the
// checksum as two 16-bit halves), then body.
Bytes IcmpMessage(std::uint8_t type, std::uint8_t code, std::uint16_t restHigh,
                  std::uint16_t restLow, const Bytes& body = {});
Bytes EchoReply(std::uint16_t identifier, std::uint16_t sequence, const Bytes& payload = {});
Bytes EchoRequest(std::uint16_t identifier, std::uint16_t sequence);

// An IPv4 datagram around payload; optionWords adds IP option space (4 bytes each).
Bytes Ipv4(std::uint32_t source, std::uint32_t destination, const Bytes& payload,
           std::uint8_t protocol = IPPROTO_ICMP, int optionWords = 0);
