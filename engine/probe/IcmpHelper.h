// SPDX-License-Identifier: MIT
#pragma once

#include "HelperProtocol.h"

#include <sys/types.h>

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

class TEvent;

// Probes through the capability helper (hopwarden-icmp-helper), for users who may open
// neither an ICMP datagram socket nor a raw one themselves. The helper is the only program
// that holds a privilege, and it keeps its raw socket: the engine asks it for one probe at
// a time over a socket pair and reads back a record of the answer (HelperProtocol.h).

// A running helper and the engine's end of its channel.
struct TIcmpHelperSession {
    int Channel = -1;
    pid_t Process = -1;
    int Family = 0;
    std::uint16_t Identifier = 0;   // the echo identifier of the helper's requests
    std::uint32_t LastSequence = 0; // of the last request sent
};

// Starts the helper for family (AF_INET or AF_INET6) and waits, a few seconds at most, for
// its word that the socket is open. True with session filled; false with errno set and
// nothing left behind (no process, no descriptor): ENOENT when the helper is missing, the
// helper's own errno when it could not open its socket (EPERM without its capability),
// EPROTO when it said anything else, ETIMEDOUT when it said nothing in time, EAFNOSUPPORT
// for another family.
bool StartIcmpHelper(int family, TIcmpHelperSession& session);

// Closes the channel, which ends the helper, and reaps it (killed first should it still
// run after a short bound).
void StopIcmpHelper(TIcmpHelperSession& session);

// What one probe through the helper came to.
struct THelperProbeResult {
    bool Stopped = false;                     // stopEvent ended the wait before an answer came
    std::uint32_t Status = 0;                 // an IP_* code; IP_REQ_TIMED_OUT when none came
    std::array<std::uint8_t, 16> Responder{}; // IPv4: the first 4 bytes; zero when none
    std::int64_t RoundTripNs = 0;
    std::uint8_t IcmpType = 0; // of the answer
    std::uint8_t IcmpCode = 0;
    std::array<std::uint8_t, kHelperMaxPayload> Data{}; // the echoed payload
    std::uint16_t DataSize = 0;
    std::vector<TMplsLabel> Mpls; // the label stack the answering router reported
};

// Asks the helper for one echo request to destination (4 or 16 bytes, network order) with
// ttl (1-255), payload (at most kHelperMaxPayload bytes) and timeout ms, and waits for its
// record, or until stopEvent (may be null) is set. Records of earlier probes are dropped.
// A helper that went away or broke the protocol gives IP_GENERAL_FAILURE.
THelperProbeResult HelperProbe(TIcmpHelperSession& session, const TEvent* stopEvent,
                               std::span<const std::uint8_t> destination, int ttl,
                               std::span<const std::uint8_t> payload, std::uint32_t timeout);

// The pieces of one probe through the helper, for callers that keep many in flight (the
// probe engine): the request record, its send without waiting, one record read without
// waiting, and what an answer record says.

// The request for probe sequence (strictly above the session's earlier ones) as HelperProbe
// describes its arguments, holding flow where one is given (EchoFlow.h: the helper puts the
// word in, as it alone knows the wire sequence); none when payload is too long for the
// protocol.
std::optional<THelperRequest> HelperRequest(std::uint32_t sequence,
                                            std::span<const std::uint8_t> destination, int ttl,
                                            std::span<const std::uint8_t> payload,
                                            std::uint32_t timeout,
                                            std::optional<std::uint16_t> flow);

enum class THelperSend { Sent, Full, Broken };
// Sends request without waiting: Full when the channel has no room now.
THelperSend SendHelperRequest(const TIcmpHelperSession& session, const THelperRequest& request);

enum class THelperRead { Record, Empty, Broken };
// One record from the channel, without waiting. Broken: the channel closed, or carried
// something that is not one reply record of our version (a descriptor is closed, never kept).
THelperRead ReadHelperRecord(int channel, THelperReply& reply);

// What a record about a probe says of it: status, responder, time, echoed payload and MPLS
// label stack.
THelperProbeResult HelperRecordResult(const THelperReply& reply);

// Where the helper is looked for: beside the running program, at the libexec path fixed at
// build time relative to the program's folder (so a relocated install finds its own helper,
// and so does the build tree, which keeps the same layout). Empty when the running program's
// path cannot be read.
std::string IcmpHelperPath();

// For tests only: makes StartIcmpHelper start the program at path instead (empty:
// IcmpHelperPath() again). Nothing else chooses which helper runs: no setting and no
// environment variable may pick the program that holds a privilege.
void SetIcmpHelperPathForTests(std::string path);
