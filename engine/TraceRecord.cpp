/*
 * Turns the codes a trace works with into words: ends, echo statuses and families into fixed
 * names, reasons and finished runs into phrases for people. One function goes the other way and
 * reads a lookup's result text back into the reason why there is no host name. The functions share
 * no changing state, and a value that the tables and switches do not know gets a fixed fallback
 * instead of a failure.
 */
#include "TraceRecord.h"

#include "DnsTools.h"
#include "IcmpApi.h"
#include "TraceTexts.h"

namespace {

struct StatusName {
    std::uint32_t code;
    const char* name;
};

// Names for scripts: stable, snake_case, and for the common ones the words a network
// administrator uses rather than the echo service's abbreviations.
constexpr StatusName kStatusNames[] = {
    {IP_SUCCESS, "echo_reply"},
    {IP_BUF_TOO_SMALL, "buf_too_small"},
    {IP_DEST_NET_UNREACHABLE, "dest_net_unreachable"},
    {IP_DEST_HOST_UNREACHABLE, "dest_host_unreachable"},
    {IP_DEST_PROT_UNREACHABLE, "dest_prot_unreachable"},
    {IP_DEST_PORT_UNREACHABLE, "dest_port_unreachable"},
    {IP_NO_RESOURCES, "no_resources"},
    {IP_BAD_OPTION, "bad_option"},
    {IP_HW_ERROR, "hw_error"},
    {IP_PACKET_TOO_BIG, "packet_too_big"},
    {IP_REQ_TIMED_OUT, "timed_out"},
    {IP_BAD_REQ, "bad_req"},
    {IP_BAD_ROUTE, "bad_route"},
    {IP_TTL_EXPIRED_TRANSIT, "ttl_expired"},
    {IP_TTL_EXPIRED_REASSEM, "ttl_expired_reassembly"},
    {IP_PARAM_PROBLEM, "param_problem"},
    {IP_SOURCE_QUENCH, "source_quench"},
    {IP_OPTION_TOO_BIG, "option_too_big"},
    {IP_BAD_DESTINATION, "bad_destination"},
    {IP_ADDR_DELETED, "addr_deleted"},
    {IP_SPEC_MTU_CHANGE, "spec_mtu_change"},
    {IP_MTU_CHANGE, "mtu_change"},
    {IP_UNLOAD, "unload"},
    {IP_ADDR_ADDED, "addr_added"},
    {IP_GENERAL_FAILURE, "general_failure"},
    {IP_PENDING, "pending"},
};

} // namespace

const char* TraceEndName(TTraceEnd end) {
    switch (end) {
    case TTraceEnd::TargetReached:
        return "target_reached";
    case TTraceEnd::HopLimitReached:
        return "hop_limit_reached";
    case TTraceEnd::Error:
        return "error";
    case TTraceEnd::Canceled:
        return "canceled";
    }
    // Reached only by a value that is no enumerator, such as a cast integer; it is reported as a
    // failure, not as a finished run.
    return "error";
}

const char* IcmpStatusName(std::uint32_t status) {
    // Codes are compared one by one, so the table needs no order; of two entries with the same
    // code the first would win.
    for (const StatusName& entry : kStatusNames)
        if (entry.code == status)
            return entry.name;
    return "unknown";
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

// The failure arrives only as text, so it is recognised by comparing it with what WinsockErrorText
// gives for each code; both sides therefore follow a change of wording together.
TNoHostReason LookupFailureReason(const std::string& hostText) {
    const struct {
        std::int32_t code;
        TNoHostReason reason;
    } known[] = {
        {WSAHOST_NOT_FOUND, TNoHostReason::NotFound},
        {WSATRY_AGAIN, TNoHostReason::ServerFailed},
        {WSANO_DATA, TNoHostReason::NoName},
    };
    // The codes with a reason of their own go first: the general test below would turn any of
    // their texts that begins with '~' into LookupFailed.
    for (const auto& entry : known)
        if (hostText == WinsockErrorText(entry.code))
            return entry.reason;
    // Every other lookup failure is marked, but for the catch-all text of an unlisted code.
    if (hostText.empty() || hostText[0] == '~' || hostText == WinsockErrorText(0))
        return TNoHostReason::LookupFailed;
    // Whatever is left counts as a host name.
    return TNoHostReason::None;
}

std::optional<std::string> CompletionText(TTraceEnd end, int hops) {
    switch (end) {
    case TTraceEnd::TargetReached:
        return TargetReachedText(hops);
    case TTraceEnd::HopLimitReached:
        return TargetNotReachedText(hops);
    case TTraceEnd::Error:
    case TTraceEnd::Canceled:
        // Neither end has a sentence here, so the caller must choose its own words.
        break;
    }
    return std::nullopt;
}
