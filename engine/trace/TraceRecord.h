// SPDX-License-Identifier: MIT
#pragma once

#include "IcmpExtensions.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// The facts of a trace as the worker publishes them: one record per hop and one per run.
// Every front end and every report takes what it shows from here, never from display texts.

// Why a hop has no host name.
enum class TNoHostReason {
    None,         // it has one
    NotLookedUp,  // lookups were not asked for
    NoResponder,  // no node answered the probe
    NotFound,     // the name service knows no name for the address
    ServerFailed, // the name service failed or did not answer in time
    NoName,       // the address has records, but no name
    LookupFailed, // any other failure of the lookup
};

// What a Destination Unreachable said: why the target cannot be reached, and the ICMP code
// that said it (of the answer's family).
enum class TUnreachableKind {
    Net,
    Host,
    Protocol,
    Port,
    Prohibited, // administratively: a filter refused the probe
    FragmentationNeeded,
    SourceRouteFailed,
    Other, // precedence violations and codes without a name of their own
};

struct TUnreachable {
    TUnreachableKind kind = TUnreachableKind::Other;
    std::uint8_t code = 0;
    bool operator==(const TUnreachable&) const = default;
};

struct THopRecord {
    int hop = 0;
    std::optional<std::string> address; // the node that answered; none when none did
    std::uint32_t status = 0;           // IP status code of the probe
    // Round-trip time from the kernel's stamps; none when no node answered.
    std::optional<std::uint32_t> roundTripUs;
    std::optional<std::string> hostName; // the name the lookup found
    TNoHostReason noHostReason = TNoHostReason::NotLookedUp;
    std::string hostText; // the host text the window shows for this hop (name or "~" text)
    // Set when the answer was a Destination Unreachable: the path ends at this hop.
    std::optional<TUnreachable> unreachable;
    // The MPLS label stack the answering router reported, outermost first; empty for none.
    std::vector<TMplsLabel> mpls;
};

enum class TTracedFamily { None, Ipv4, Ipv6 };

// How a run ended.
enum class TTraceEnd {
    TargetReached,   // the target itself answered
    Unreachable,     // a Destination Unreachable ended the path (TRunRecord::endHop)
    HopLimitReached, // the last hop was probed without an answer from the target
    Error,           // the run could not start (errorCode, errorMessage)
    Canceled,        // a stop was requested before the run was over
};

struct TRunRecord {
    std::string target;                 // as given
    std::optional<std::string> address; // the address traced; none when it did not resolve
    // The local address the probes leave from (the routing table's choice), when known.
    std::optional<std::string> source;
    TTracedFamily family = TTracedFamily::None;
    std::chrono::system_clock::time_point started;
    std::chrono::system_clock::time_point ended;
    TTraceEnd end = TTraceEnd::Canceled;
    std::int32_t errorCode = 0; // for TTraceEnd::Error
    std::string errorMessage;   // for TTraceEnd::Error
    // For a target that yielded no address: the resolver's code of why (DnsTools.h), 0 when
    // it gave none.
    std::int32_t resolverError = 0;
    std::vector<THopRecord> hops; // the hops delivered, in order
    // TargetReached: the hop the target answered at; Unreachable: the hop that refused, and
    // what it said.
    std::optional<int> endHop;
    std::optional<TUnreachable> unreachable;
};

// The stable names of the machine-readable reports.
const char*
TraceEndName(TTraceEnd end); // "target_reached", "unreachable", "hop_limit_reached", ...
const char* IcmpStatusName(std::uint32_t status);   // "echo_reply", "ttl_expired", ..., "unknown"
const char* NoHostReasonText(TNoHostReason reason); // plain words; "" for None
const char* TracedFamilyName(TTracedFamily family); // "ipv4", "ipv6"; "" for None

// Why a reverse lookup's host text is no name, or None when it is one.
TNoHostReason LookupFailureReason(const std::string& hostText);

// How many hops a run went: the number of its last hop probed (a hop probed several times,
// or hops before the first probed, count once each); 0 without hops.
int HopsGone(const TRunRecord& run);

// The status-bar text of a run's end: " Target Reached (%d Hops)" when the target answered,
// " Target Not Reached (%d Hops)" when the path ended short of it or the last hop went
// without its answer; none for an error or a cancel, whose own texts stand.
std::optional<std::string> CompletionText(TTraceEnd end, int hops);
