// SPDX-License-Identifier: MIT
#include "ProbeProtocol.h"

// Works out the payload that brings a probe up to the packet size asked for, and spells the
// protocols' names.
std::size_t ProbePayloadSize(int family, const TProbeMethod& method) {
    constexpr std::size_t kIpv4Header = 20;
    constexpr std::size_t kIpv6Header = 40;
    constexpr std::size_t kIcmpOrUdpHeader = 8;
    const std::size_t headers = (family == AF_INET6 ? kIpv6Header : kIpv4Header) + kIcmpOrUdpHeader;
    // Compared before subtracting, as the unsigned difference would wrap: 60 bytes leave 32 over
    // IPv4, 28 leave none.
    if (method.Protocol == TProbeProtocol::Tcp || method.PacketSize <= headers)
        return 0;
    return method.PacketSize - headers;
}

const char* ProbeProtocolName(TProbeProtocol protocol) {
    switch (protocol) {
    case TProbeProtocol::Udp:
        return "udp";
    case TProbeProtocol::Tcp:
        return "tcp";
    case TProbeProtocol::Icmp:
        break;
    }
    return "icmp";
}
