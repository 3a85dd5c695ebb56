// SPDX-License-Identifier: MIT
// Fuzz entry point of the ICMP extension parser: the bytes as a whole ICMP message of either
// family, and as an extension structure on their own. The seeds are Time Exceeded messages
// with MPLS label stacks, so that mutations reach the object walk.
#include "IcmpExtensions.h"

#include <cstdint>
#include <cstdlib>
#include <span>

namespace {

// A claim the parser makes about its result, checked on every input.
void Require(bool holds) {
    if (!holds)
        std::abort();
}

void CheckLabels(const std::vector<TMplsLabel>& labels) {
    Require(labels.size() <= kMostMplsLabels);
    for (const TMplsLabel& label : labels) {
        Require(label.Label < (1u << 20));
        Require(label.TrafficClass < 8);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> input(data, size);
    for (const bool ipv6 : {false, true}) {
        const std::span<const std::uint8_t> extension = IcmpExtensionOf(input, ipv6);
        // Inside the message, after its header and the 128 bytes of the quote at least.
        Require(extension.empty() || (extension.data() >= input.data() + 8 + 128 &&
                                      extension.data() + extension.size() == input.data() + size));
        CheckLabels(MplsLabelsOf(extension));
    }
    CheckLabels(MplsLabelsOf(input));
    return 0;
}
