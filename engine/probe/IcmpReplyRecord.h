// SPDX-License-Identifier: MIT
#pragma once

#include "IcmpRecords.h"
#include "ProbeFamily.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

// The reply records the echo service writes for its callers, ICMP_ECHO_REPLY and
// ICMPV6_ECHO_REPLY, described by where each keeps its fields, so that one writer fills both.

struct TReplyRecordLayout {
    int Family;
    std::size_t Size;        // of the record; the echoed payload follows it
    std::size_t AddressAt;   // the responder, in the family's address size
    std::size_t AddressSize; // 4, 16
    std::size_t StatusAt;
    std::size_t RoundTripAt;
    // Where the record says how long the payload after it is and points to it; none where
    // the record has no such fields (ICMPV6_ECHO_REPLY).
    struct TPayloadFields {
        std::size_t SizeAt;
        std::size_t PointerAt;
    };
    std::optional<TPayloadFields> Payload;
};

inline constexpr TReplyRecordLayout kEchoReplyLayout{
    AF_INET,
    sizeof(ICMP_ECHO_REPLY),
    offsetof(ICMP_ECHO_REPLY, Address),
    sizeof(ICMP_ECHO_REPLY::Address),
    offsetof(ICMP_ECHO_REPLY, Status),
    offsetof(ICMP_ECHO_REPLY, RoundTripTime),
    TReplyRecordLayout::TPayloadFields{offsetof(ICMP_ECHO_REPLY, DataSize),
                                       offsetof(ICMP_ECHO_REPLY, Data)},
};

inline constexpr TReplyRecordLayout kEcho6ReplyLayout{
    AF_INET6,
    sizeof(ICMPV6_ECHO_REPLY),
    offsetof(ICMPV6_ECHO_REPLY, Address) + offsetof(IPV6_ADDRESS_EX, sin6_addr),
    sizeof(IPV6_ADDRESS_EX::sin6_addr),
    offsetof(ICMPV6_ECHO_REPLY, Status),
    offsetof(ICMPV6_ECHO_REPLY, RoundTripTime),
    std::nullopt,
};

// Writes the record of answer (round-trip time in ms) at the start of replyBuffer and data
// right after it; replyBuffer has room for both.
void WriteReplyRecord(const TReplyRecordLayout& layout, void* replyBuffer,
                      const TEchoAnswer& answer, std::uint32_t roundTripTime,
                      std::span<const std::uint8_t> data);

// The record of a call that could not be made: as much of it as replySize holds (nothing
// for a missing buffer).
void WriteRefusalRecord(const TReplyRecordLayout& layout, void* replyBuffer,
                        std::uint32_t replySize, std::uint32_t status);
