// SPDX-License-Identifier: MIT
// Fuzz entry point of the ICMP packet logic: the same bytes go through every parser of
// received data. The probe is fixed, and the seeds answer it, so mutations reach the
// deepest checks.
#include "IcmpPacket.h"
#include "IcmpPacket6.h"

#include "IcmpStatus.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <span>

namespace {

constexpr TIcmpProbe kProbe{0x07'64'33'c6, 0x4a21, 7}; // 198.51.100.7 in network byte order
// 2001:db8:7::7; the same identifier and sequence, so that seeds serve both families.
const TIcmp6Probe kProbe6{
    {{{0x20, 0x01, 0x0d, 0xb8, 0, 7, 0, 0, 0, 0, 0, 0, 0, 0, 0, 7}}}, 0x4a21, 7};

// A claim the parsers make about their result, checked on every input.
void Require(bool holds) {
    if (!holds)
        std::abort();
}

bool Inside(std::span<const std::uint8_t> part, std::span<const std::uint8_t> whole) {
    return part.empty() || (part.data() >= whole.data() &&
                            part.data() + part.size() <= whole.data() + whole.size());
}

void CheckAnswer(const std::optional<TIcmpAnswer>& answer, std::span<const std::uint8_t> input) {
    if (!answer)
        return;
    Require(Inside(answer->Data, input));
    // Success only ever comes from the probed address; no error is a success.
    if (answer->Status == IP_SUCCESS)
        Require(answer->Address == kProbe.Destination);
}

void CheckAnswer6(const std::optional<TIcmp6Answer>& answer, std::span<const std::uint8_t> input) {
    if (!answer)
        return;
    Require(Inside(answer->Data, input));
    if (answer->Status == IP_SUCCESS)
        Require(std::memcmp(&answer->Address, &kProbe6.Destination, sizeof(in6_addr)) == 0);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> input(data, size);

    const auto raw = MatchRawPacket(input, kProbe);
    CheckAnswer(raw, input);
    // The sequence the engine looks a probe up by never misses an answer the matcher takes.
    if (raw && RawPacketSequence(input) != kProbe.Sequence)
        std::abort();
    CheckAnswer(MatchDatagramReply(input, kProbe.Destination, kProbe), input);
    // ICMPv6 messages come without IP header; half from the target, half from elsewhere.
    const in6_addr source = size % 2 ? kProbe6.Destination : in6_addr{};
    const auto raw6 = MatchRaw6Message(input, source, kProbe6);
    CheckAnswer6(raw6, input);
    if (raw6 && Raw6MessageSequence(input) != kProbe6.Sequence)
        std::abort();
    CheckAnswer6(MatchDatagram6Reply(input, source, kProbe6), input);

    // The same bytes as an error-queue message: the first byte gives the length of the
    // control data that follows (in units of 2 bytes), the rest is the quoted packet.
    if (!input.empty()) {
        const std::span<const std::uint8_t> rest = input.subspan(1);
        const std::size_t controlSize =
            std::min<std::size_t>(2 * std::size_t{input[0]}, rest.size());
        const TIcmpControl control = ParseControlMessages(rest.first(controlSize));
        // A transmit stamp is never an error (so never an answer) nor a receive time.
        if (control.TransmitStamp)
            Require(!control.Error && !control.ReceiveTime);
        if (control.Error) {
            const std::span<const std::uint8_t> quoted = rest.subspan(controlSize);
            const auto answer =
                MatchQueuedError(*control.Error, quoted, kProbe.Destination, kProbe);
            CheckAnswer(answer, quoted);
            if (answer)
                Require(answer->Status != IP_SUCCESS);
            const auto answer6 =
                MatchQueued6Error(*control.Error, quoted, kProbe6.Destination, kProbe6);
            CheckAnswer6(answer6, quoted);
            if (answer6)
                Require(answer6->Status != IP_SUCCESS);
        }
    }
    return 0;
}
