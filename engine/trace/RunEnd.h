// SPDX-License-Identifier: MIT
#pragma once

#include "TraceRecord.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>

// How a run ends, decided in one place for every mode from the facts of its hops: the target
// answered; a Destination Unreachable, from a router or from the target's own address, ended
// the path at a hop; or the hop limit passed without the target.

// What one hop's answer says of the path.
enum class THopVerdict {
    None,        // no answer, or one that says nothing of the path (a local failure)
    PassedOn,    // a router passed the probe on (its TTL ran out there)
    Reached,     // the target answered the probe
    Unreachable, // a node said the target cannot be reached: the path ends here
};

// The Destination Unreachable an answer is, if it is one: from the answer's family, ICMP type
// and code, and status.
std::optional<TUnreachable> UnreachableOf(bool ipv6, std::uint8_t icmpType, std::uint8_t icmpCode,
                                          std::uint32_t status);

THopVerdict VerdictOf(std::uint32_t status, const std::optional<TUnreachable>& unreachable);

// Whether an answer of this verdict ends the path, so that no TTL beyond it need be probed:
// the target's answer, or a Destination Unreachable.
constexpr bool EndsPath(THopVerdict verdict) {
    return verdict == THopVerdict::Reached || verdict == THopVerdict::Unreachable;
}

// One hop's say in how the run ends, by TTL.
struct THopEnding {
    int hop = 0;
    THopVerdict verdict = THopVerdict::None;
    std::optional<TUnreachable> unreachable;
};

// What ended the path: the first hop, in TTL order, whose answer reached the target; where
// none did, the first that said the target is unreachable. None when no hop did either.
std::optional<THopEnding> PathEnd(std::span<const THopEnding> hops);

// How a run whose hops say hops ended, for a run that was neither canceled nor failed.
TTraceEnd RunEndOf(std::span<const THopEnding> hops);

// Sets run's end, end hop and unreachable from what its hops say: endings, or the hops of
// the run's own record. For a run that was neither canceled nor failed.
void DecideRunEnd(TRunRecord& run, std::span<const THopEnding> endings);
void DecideRunEnd(TRunRecord& run);

// The mark a text report puts after an unreachable hop's time, as traceroute does: "!N",
// "!H", "!P", "!X", "!F", "!S", "!V", "!C", or "!<code>" for the rest.
std::string UnreachableMark(const TUnreachable& unreachable);

// The stable name of the kind, for JSON and CSV: "net", "host", "protocol", "port",
// "prohibited", "fragmentation_needed", "source_route_failed", "other".
const char* UnreachableKindName(TUnreachableKind kind);
