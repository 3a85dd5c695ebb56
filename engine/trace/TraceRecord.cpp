// SPDX-License-Identifier: MIT
#include "TraceRecord.h"

#include "DnsTools.h"
#include "TraceTexts.h"

// Puts a trace's recorded facts into words: fixed names for its enums, a reason for a missing host
// name, and the closing status text. The functions keep no state; each works from its arguments
// alone.
const char* TraceEndName(TTraceEnd end) {
    switch (end) {
    case TTraceEnd::TargetReached:
        return "target_reached";
    case TTraceEnd::Unreachable:
        return "unreachable";
    case TTraceEnd::HopLimitReached:
        return "hop_limit_reached";
    case TTraceEnd::Error:
        return "error";
    case TTraceEnd::Canceled:
        return "canceled";
    }
    // Reached only by a value outside the enumerators, as the switch has no default.
    return "error";
}

const char* NoHostReasonText(TNoHostReason reason) {
    switch (reason) {
    case TNoHostReason::None:
        return "";
    case TNoHostReason::NotLookedUp:
        return "not looked up";
    case TNoHostReason::NoResponder:
        return "no answer";
    case TNoHostReason::NotFound:
        return "no name for the address";
    case TNoHostReason::ServerFailed:
        return "name server failed or did not answer";
    case TNoHostReason::NoName:
        return "no name record";
    case TNoHostReason::LookupFailed:
        return "lookup failed";
    }
    return "lookup failed";
}

const char* TracedFamilyName(TTracedFamily family) {
    switch (family) {
    case TTracedFamily::Ipv4:
        return "ipv4";
    case TTracedFamily::Ipv6:
        return "ipv6";
    case TTracedFamily::None:
        return "";
    }
    return "";
}

TNoHostReason LookupFailureReason(const std::string& hostText) {
    const struct {
        std::int32_t code;
        TNoHostReason reason;
    } known[] = {
        {WSAHOST_NOT_FOUND, TNoHostReason::NotFound},
        {WSATRY_AGAIN, TNoHostReason::ServerFailed},
        {WSANO_DATA, TNoHostReason::NoName},
    };
    // Exact texts go first, because the "~" test below would claim some of them. The time-out text
    // of TReverseLookups, which starts with "~", matches WSATRY_AGAIN here and gives ServerFailed,
    // not LookupFailed.
    for (const auto& entry : known)
        if (hostText == WinsockErrorText(entry.code))
            return entry.reason;
    // Every other lookup failure is marked, but for the catch-all text of an unlisted code.
    if (hostText.empty() || hostText[0] == '~' || hostText == WinsockErrorText(0))
        return TNoHostReason::LookupFailed;
    return TNoHostReason::None;
}

// Relies on hops being in order, and takes the last one's number, not the count: records for hops
// 5 to 9 give 9, not 5.
int HopsGone(const TRunRecord& run) { return run.hops.empty() ? 0 : run.hops.back().hop; }

std::optional<std::string> CompletionText(TTraceEnd end, int hops) {
    switch (end) {
    case TTraceEnd::TargetReached:
        return TargetReachedText(hops);
    // Both ends share one text, so the status bar does not tell a refusal from an exhausted hop
    // limit.
    case TTraceEnd::Unreachable:
    case TTraceEnd::HopLimitReached:
        return TargetNotReachedText(hops);
    case TTraceEnd::Error:
    case TTraceEnd::Canceled:
        break;
    }
    return std::nullopt;
}
