// SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>

// What a probe is: an ICMP echo request, a UDP datagram, or a TCP connection attempt (its
// SYN). Every one is sent with a TTL of the caller's, and what a router or the target says
// of it comes back as an ICMP error, or, from the target, as its own kind of answer.

enum class TProbeProtocol : std::uint8_t { Icmp, Udp, Tcp };

// The destination port a UDP or a TCP probe goes to unless told otherwise: traceroute's.
inline constexpr std::uint16_t kDefaultUdpPort = 33434;
inline constexpr std::uint16_t kDefaultTcpPort = 80;

// The protocol and, for UDP and TCP, the destination port of a run's probes.
struct TProbeMethod {
    TProbeProtocol Protocol = TProbeProtocol::Icmp;
    std::uint16_t Port = 0; // UDP, TCP: the destination port (host byte order)

    bool operator==(const TProbeMethod&) const = default;
};
