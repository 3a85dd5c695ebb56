// SPDX-License-Identifier: MIT
#pragma once

#include "IcmpExtensions.h"
#include "IcmpStatus.h"
#include "ProbeFamily.h"
#include "ProbeProtocol.h"

#include <sys/socket.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

// One probe as a run asks for it, and what it came to: the words the probe engine
// (ProbeEngine.h) and every run that sends through it share.

using TProbeClock = std::chrono::steady_clock;

struct TProbeRequest {
    int Family = AF_INET;              // AF_INET or AF_INET6
    sockaddr_storage Target{};         // of Family; an IPv6 target keeps its scope
    int Ttl = 0;                       // 1..255; 0: the system's default
    int Tos = 0;                       // type of service, traffic class
    std::uint32_t TimeoutMs = 1000;    // from the send
    TProbeClock::time_point SendAt{};  // not before; a time passed: at once
    std::vector<std::uint8_t> Payload; // none for an ICMP trace; UDP: its key goes in front
    TProbeProtocol Protocol = TProbeProtocol::Icmp;
    std::uint16_t Port = 0;       // UDP, TCP: the destination port (host byte order)
    int SourceFamily = AF_UNSPEC; // of Family: Source is the source address to send from
    TProbeAddress Source{};
    unsigned InterfaceIndex = 0; // the interface to leave by; 0: the route's
    // The flow the probe belongs to: probes of one flow look alike to a load balancer that
    // hashes flows (ICMP: the same checksum, see EchoFlow.h; UDP: the same ports, the
    // destination port being Port + Flow). None: each probe a flow of its own (UDP: the
    // destination port rises per probe, as traceroute's). TCP probes leave from a port of
    // their own each: the kernel allows one connection attempt per pair of ports at a time.
    std::optional<std::uint16_t> Flow;
};

// Sets on request (its Family set) what method says of every probe: protocol, port, type
// of service, source, interface, and a payload of zeros of the size asked for.
void ApplyProbeMethod(TProbeRequest& request, const TProbeMethod& method);

struct TProbeResult {
    std::uint32_t Status = IP_REQ_TIMED_OUT; // an IP_* code
    TProbeAddress Responder{};               // all zero when nobody answered
    bool Answered = false;                   // a node answered (any status)
    std::uint8_t IcmpType = 0;               // of the answer
    std::uint8_t IcmpCode = 0;
    std::uint32_t RoundTripUs = 0;  // from the kernel's stamps, when answered
    std::vector<std::uint8_t> Data; // an echo reply's payload, at most the request's
    std::vector<TMplsLabel> Mpls;   // the label stack the answering router reported
};

// Called once per probe, on the engine's thread, unless the probe is withdrawn first.
using TProbeDone = std::function<void(const TProbeResult& result)>;

// Which kind of socket a channel uses: an ICMP datagram socket, a raw socket of this
// program's, or the capability helper's raw socket, which the helper keeps.
enum class TIcmpSocketKind { Datagram, Raw, Helper };
