// SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>

// The records of the ICMP echo service (IcmpApi.h), in their published layout and with their
// published field names: what the service's callers hand in and get back.

struct IP_OPTION_INFORMATION {
    std::uint8_t Ttl;
    std::uint8_t Tos;
    std::uint8_t Flags;
    std::uint8_t OptionsSize;
    std::uint8_t* OptionsData;
};

struct ICMP_ECHO_REPLY {
    std::uint32_t Address;       // the node that answered, network byte order; 0 when none did
    std::uint32_t Status;        // one of the IP_* codes below
    std::uint32_t RoundTripTime; // milliseconds
    std::uint16_t DataSize;
    std::uint16_t Reserved;
    void* Data;
    IP_OPTION_INFORMATION Options;
};

// An IPv6 address as the echo service records it: the parts of a sockaddr_in6 after its
// family, the address as eight 16-bit words in network byte order.
struct IPV6_ADDRESS_EX {
    std::uint16_t sin6_port;
    std::uint32_t sin6_flowinfo;
    std::uint16_t sin6_addr[8];
    std::uint32_t sin6_scope_id;
};

struct ICMPV6_ECHO_REPLY {
    IPV6_ADDRESS_EX Address;     // the node that answered; all zero when none did
    std::uint32_t Status;        // one of the IP_* codes below, as for IPv4
    std::uint32_t RoundTripTime; // milliseconds
};
