// SPDX-License-Identifier: MIT
#include "EchoFlow.h"

namespace {

// One's complement addition of two 16-bit words, the carry folded back in.
std::uint16_t OnesComplementAdd(std::uint32_t a, std::uint32_t b) {
    std::uint32_t sum = a + b;
    sum = (sum & 0xffffU) + (sum >> 16);
    return static_cast<std::uint16_t>(sum);
}

// The sum of sequence and word a flow keeps. Any value differing per flow will do; this one
// keeps the words of low flows away from 0.
std::uint16_t FlowSum(std::uint16_t flow) { return static_cast<std::uint16_t>(0x8000U + flow); }

} // namespace

std::uint16_t EchoFlowWord(std::uint16_t sequence, std::uint16_t flow) {
    // word = sum - sequence, in one's complement: sum + ~sequence.
    return OnesComplementAdd(FlowSum(flow), static_cast<std::uint16_t>(~sequence));
}

std::vector<std::uint8_t> EchoFlowPayload(std::span<const std::uint8_t> payload,
                                          std::uint16_t sequence, std::uint16_t flow) {
    std::vector<std::uint8_t> held(payload.begin(), payload.end());
    if (held.size() < kEchoFlowWordSize)
        held.resize(kEchoFlowWordSize, 0);
    const std::uint16_t word = EchoFlowWord(sequence, flow);
    held[0] = static_cast<std::uint8_t>(word >> 8);
    held[1] = static_cast<std::uint8_t>(word & 0xffU);
    return held;
}
