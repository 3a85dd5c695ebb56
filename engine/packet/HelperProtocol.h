// SPDX-License-Identifier: MIT
#pragma once

#include "IcmpExtensions.h"

#include <cstddef>
#include <cstdint>

// The records that the engine and the capability helper (hopwarden-icmp-helper) exchange
// over their SOCK_SEQPACKET channel: one record per message, fixed size, versioned. The
// helper keeps its raw socket and performs the probes asked for; what it sends back is
// only these records, never a descriptor and never bytes of a packet it did not answer.
//
// Both sides run on one host from one build, so records are in host byte order; the version
// still guards against a helper and a program from different installs meeting.

inline constexpr std::uint16_t kHelperProtocolVersion = 2;

// The largest echo payload a caller may ask for: enough for any probe the engine sends (it
// sends none), far too little to carry anything but an echo.
inline constexpr std::size_t kHelperMaxPayload = 64;

// Limits each helper process holds every caller to, whoever started it (a user may start
// several helpers: the limits hold per process). The probe engine keeps one helper per
// family for all the probes of a process, and holds probes back to stay within these. The
// rate admits a 255-hop round every half second and refuses a flood.
inline constexpr std::size_t kHelperMaxInFlight = 256;
inline constexpr std::uint32_t kHelperProbesPerSecond = 500;
inline constexpr std::uint32_t kHelperBurst = 256;
inline constexpr std::uint32_t kHelperMinTimeoutMs = 1;
inline constexpr std::uint32_t kHelperMaxTimeoutMs = 60000;
// With nothing asked and nothing in flight for this long, the helper ends by itself.
inline constexpr std::uint32_t kHelperIdleExitMs = 60000;

enum class THelperRequestKind : std::uint16_t { Probe = 1 };

// THelperRequest::Flags. Any bit not defined here is refused (BadPadding).
// Hold the probe's flow: the helper sends EchoFlowPayload(Payload, its wire sequence, Flow)
// before its cookie, so that every probe of one flow carries the same ICMP checksum.
inline constexpr std::uint8_t kHelperHoldFlow = 0x01;
inline constexpr std::uint8_t kHelperKnownFlags = kHelperHoldFlow;

struct THelperRequest {
    std::uint16_t Version;
    std::uint16_t Kind;           // THelperRequestKind
    std::uint32_t Sequence;       // the caller's number for the probe; strictly increasing
    std::uint8_t Destination[16]; // IPv4: the first 4 bytes (network order), the rest zero
    std::uint32_t TimeoutMs;      // kHelperMinTimeoutMs .. kHelperMaxTimeoutMs
    std::uint8_t Ttl;             // TTL or hop limit, 1..255
    std::uint8_t Flags;           // kHelper* bits; the others zero
    std::uint16_t PayloadSize;    // 0 .. kHelperMaxPayload
    std::uint8_t Payload[kHelperMaxPayload];
    std::uint16_t Flow;   // with kHelperHoldFlow: the flow to hold; else zero
    std::uint16_t Unused; // zero
};
static_assert(sizeof(THelperRequest) == 100);

enum class THelperReplyKind : std::uint16_t {
    Ready = 1,      // sent once, first: the socket is open; Identifier is set
    Answer = 2,     // an answer to the probe Sequence
    TimedOut = 3,   // no answer to Sequence within its timeout
    Refused = 4,    // the request was refused (Reason), nothing was sent
    SendFailed = 5, // the system refused the send (Error: its errno, Status: the probe status)
    Failed = 6,     // start-up failed (Error: errno); the helper ends
};

// Why a request was refused.
enum class THelperRefusal : std::uint16_t {
    None = 0,
    BadSize = 1, // not exactly one request record
    BadVersion = 2,
    BadKind = 3,
    OutOfOrder = 4,     // Sequence not above the last one accepted
    BadDestination = 5, // unspecified, multicast, broadcast, loopback-mapped ...
    BadTtl = 6,
    BadTimeout = 7,
    PayloadTooLong = 8,
    TooManyInFlight = 9,
    RateLimited = 10,
    BadPadding = 11, // a field that must be zero was not
};

// One entry of an MPLS label stack (TMplsLabel), in fixed fields.
struct THelperMplsLabel {
    std::uint32_t Label;        // 20 bits
    std::uint8_t TrafficClass;  // 3 bits
    std::uint8_t BottomOfStack; // 0 or 1
    std::uint8_t Ttl;
    std::uint8_t Unused;
};
static_assert(sizeof(THelperMplsLabel) == 8);

struct THelperReply {
    std::uint16_t Version;
    std::uint16_t Kind;         // THelperReplyKind
    std::uint32_t Sequence;     // the request's; 0 for Ready and Failed
    std::uint8_t Responder[16]; // the node that answered (IPv4: first 4 bytes)
    std::uint32_t Status;       // the probe's IP_* status (Answer, TimedOut, SendFailed)
    std::uint8_t IcmpType;      // of the answer
    std::uint8_t IcmpCode;
    std::uint16_t Identifier; // Ready: the echo identifier of this helper's requests
    std::int32_t Error;       // SendFailed, Failed: an errno
    std::uint16_t Reason;     // Refused: a THelperRefusal
    std::uint16_t DataSize;   // the echoed payload in Data
    std::int64_t SentNs;      // CLOCK_REALTIME send time (the kernel's stamp where it gave one)
    std::int64_t ReceivedNs;  // CLOCK_REALTIME receive time (the kernel's stamp)
    std::int64_t RoundTripNs; // the round-trip time the helper measured
    std::uint8_t Data[kHelperMaxPayload];
    std::uint16_t MplsCount; // Answer: the entries of Mpls in use, 0 .. kMostMplsLabels
    std::uint8_t MplsUnused[6];
    // Answer: the MPLS label stack the answering router reported (parsed by the helper; the
    // packet's bytes never leave it).
    THelperMplsLabel Mpls[kMostMplsLabels];
};
static_assert(sizeof(THelperReply) == 264);
