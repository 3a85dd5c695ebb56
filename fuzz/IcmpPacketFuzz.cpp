// Fuzz entry point of the ICMP packet logic: the same bytes go through every parser of
// received data. The probe is fixed, and the seeds answer it, so mutations reach the
// deepest checks.
#include "IcmpPacket.h"

#include "IcmpApi.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <span>

namespace {

constexpr TIcmpProbe kProbe{0x07'64'33'c6, 0x4a21, 7}; // 198.51.100.7 in network byte order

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

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> input(data, size);

    CheckAnswer(MatchRawPacket(input, kProbe), input);
    CheckAnswer(MatchDatagramReply(input, kProbe.Destination, kProbe), input);

    // The same bytes as an error-queue message: the first byte gives the length of the
    // control data that follows (in units of 2 bytes), the rest is the quoted packet.
    if (!input.empty()) {
        const std::span<const std::uint8_t> rest = input.subspan(1);
        const std::size_t controlSize =
            std::min<std::size_t>(2 * std::size_t{input[0]}, rest.size());
        const TIcmpControl control = ParseControlMessages(rest.first(controlSize));
        if (control.Error) {
            const std::span<const std::uint8_t> quoted = rest.subspan(controlSize);
            const auto answer =
                MatchQueuedError(*control.Error, quoted, kProbe.Destination, kProbe);
            CheckAnswer(answer, quoted);
            if (answer)
                Require(answer->Status != IP_SUCCESS);
        }
    }
    return 0;
}
