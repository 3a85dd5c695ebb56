// SPDX-License-Identifier: MIT
#pragma once

#include "ProbeFamily.h"

#include <sys/socket.h>

#include <cstddef>
#include <cstdint>

// What a probe is: an ICMP echo request, a UDP datagram, or a TCP connection attempt (its
// SYN). Every one is sent with a TTL of the caller's, and what a router or the target says
// of it comes back as an ICMP error, or, from the target, as its own kind of answer.

enum class TProbeProtocol : std::uint8_t { Icmp, Udp, Tcp };

// The destination port a UDP or a TCP probe goes to unless told otherwise: traceroute's.
inline constexpr std::uint16_t kDefaultUdpPort = 33434;
inline constexpr std::uint16_t kDefaultTcpPort = 80;
// The most flows a run may hold.
inline constexpr int kMaxFlows = 16;

// How every probe of a run goes: its protocol and, for UDP and TCP, its destination port;
// and what the user may set of the packet beside its TTL.
struct TProbeMethod {
    TProbeProtocol Protocol = TProbeProtocol::Icmp;
    std::uint16_t Port = 0;       // UDP, TCP: the destination port (host byte order)
    int Tos = 0;                  // the type of service (IPv6: traffic class) byte
    std::size_t PacketSize = 0;   // the whole IP packet, as traceroute counts; 0: the least
    int SourceFamily = AF_UNSPEC; // AF_INET, AF_INET6: Source holds the source address
    TProbeAddress Source{};
    unsigned InterfaceIndex = 0; // the interface the probes leave by; 0: the route's
    // How many flows the probes hold (see TProbeRequest::Flow): 1, every probe the same flow,
    // so that a trace follows one path through load balancers; N, as many, each a path of
    // its own; 0, none (each probe a flow of its own, as traceroute's). TCP holds none.
    // None by default, so that the window's trace sends bare echo requests; hopwarden-trace
    // and continuous runs hold one.
    int Flows = 0;

    bool operator==(const TProbeMethod&) const = default;
};

// The payload a probe of method in family carries for the packet size asked for: what is
// left after the IP header (without options) and the ICMP or UDP header; none for TCP, whose
// SYN carries none, and none where the size asked for is less than the headers.
std::size_t ProbePayloadSize(int family, const TProbeMethod& method);

// The protocol's name as the command line and the reports spell it: "icmp", "udp", "tcp".
const char* ProbeProtocolName(TProbeProtocol protocol);
