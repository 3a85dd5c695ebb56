// SPDX-License-Identifier: MIT
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

// Holding an ICMP echo probe's flow. Load balancers that hash a packet's flow read the first
// bytes after the IP header, where UDP and TCP carry their ports and an echo request its
// type, code and checksum. The checksum changes with the sequence number, so probes that
// differ only in their sequence would spread over every path. A compensation word in the
// payload keeps the sum of sequence and word, and so the checksum, the same for every probe
// of one flow and different between flows.

// The size of the compensation word: the least payload a probe that holds a flow carries.
inline constexpr std::size_t kEchoFlowWordSize = 2;

// The word (host order) that, sent in network order as the first two bytes of an otherwise
// unchanged payload, gives a probe of this sequence number the checksum of flow.
std::uint16_t EchoFlowWord(std::uint16_t sequence, std::uint16_t flow);

// The payload an echo probe of this sequence number sends to hold flow: payload with its
// first two bytes replaced by that word, grown to two bytes when shorter (the size asked
// for a probe stays exact unless it left less than two bytes).
std::vector<std::uint8_t> EchoFlowPayload(std::span<const std::uint8_t> payload,
                                          std::uint16_t sequence, std::uint16_t flow);
