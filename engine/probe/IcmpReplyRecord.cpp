// SPDX-License-Identifier: MIT
#include "IcmpReplyRecord.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace {

// Fills the caller's reply buffer for either family, driven by the offsets in a layout. A record
// is first built in a zeroed local array big enough for both kinds, then copied out, so fields
// nobody sets reach the caller as zero.
constexpr std::size_t kLargestRecord = std::max(sizeof(ICMP_ECHO_REPLY), sizeof(ICMPV6_ECHO_REPLY));

// Copies bytes rather than assigning through a cast pointer, since a byte array promises no
// alignment for Value.
template <class Value> void Store(std::uint8_t* at, const Value& value) {
    std::memcpy(at, &value, sizeof value);
}

// The record of answer, all other fields zero.
std::array<std::uint8_t, kLargestRecord>
Record(const TReplyRecordLayout& layout, const TEchoAnswer& answer, std::uint32_t roundTripTime) {
    std::array<std::uint8_t, kLargestRecord> record{};
    std::memcpy(record.data() + layout.AddressAt, answer.Address.data(), layout.AddressSize);
    Store(record.data() + layout.StatusAt, answer.Status);
    Store(record.data() + layout.RoundTripAt, roundTripTime);
    return record;
}

} // namespace

void WriteReplyRecord(const TReplyRecordLayout& layout, void* replyBuffer,
                      const TEchoAnswer& answer, std::uint32_t roundTripTime,
                      std::span<const std::uint8_t> data) {
    auto record = Record(layout, answer, roundTripTime);
    auto* bytes = static_cast<std::uint8_t*>(replyBuffer);
    if (!data.empty()) {
        std::memcpy(bytes + layout.Size, data.data(), data.size());
        if (layout.Payload) {
            // The record's Data points to the payload after it.
            Store(record.data() + layout.Payload->SizeAt, static_cast<std::uint16_t>(data.size()));
            // The pointer leads into the caller's own buffer, so a record copied elsewhere still
            // refers to the payload here.
            Store(record.data() + layout.Payload->PointerAt,
                  static_cast<void*>(bytes + layout.Size));
        }
    }
    // Copies layout.Size, not the whole array: with 64-bit pointers the array has 40 bytes but the
    // IPv6 record 36, and the extra 4 would overwrite the start of the payload.
    std::memcpy(bytes, record.data(), layout.Size);
}

void WriteRefusalRecord(const TReplyRecordLayout& layout, void* replyBuffer,
                        std::uint32_t replySize, std::uint32_t status) {
    if (replyBuffer == nullptr)
        return;
    TEchoAnswer refusal;
    refusal.Status = status;
    const auto record = Record(layout, refusal, 0);
    // A short buffer may cut a field: with replySize 6, IPv4 gets the address and half the status.
    std::memcpy(replyBuffer, record.data(), std::min<std::size_t>(replySize, layout.Size));
}
