// SPDX-License-Identifier: MIT
#include "TraceTexts.h"

#include "IcmpStatus.h"
#include "TraceRecord.h"

#include <cstdio>

namespace {

// Each status's text for the window (before the conversion to capitals) and its name for
// scripts: stable, snake_case, and for the common ones the words a network administrator
// uses rather than the echo service's abbreviations.
struct StatusName {
    // Signed, while IcmpStatusName takes an unsigned status and therefore casts before it
    // compares.
    std::int32_t code;
    const char* text;
    const char* name;
};

// Both lookups below scan this table. Codes must stay unique: IcmpStatusText keeps the last match
// and IcmpStatusName returns the first, so a duplicate would make the two disagree.
// IP_REQ_TIMED_OUT, for example, gives "~IP REQ TIMED OUT" on screen and "timed_out" in reports.
constexpr StatusName kStatusNames[] = {
    {IP_SUCCESS, "~ip success", "echo_reply"},
    {IP_BUF_TOO_SMALL, "~ip buf too_small", "buf_too_small"},
    {IP_DEST_NET_UNREACHABLE, "~ip dest net unreachable", "dest_net_unreachable"},
    {IP_DEST_HOST_UNREACHABLE, "~ip dest host unreachable", "dest_host_unreachable"},
    {IP_DEST_PROT_UNREACHABLE, "~ip dest prot unreachable", "dest_prot_unreachable"},
    {IP_DEST_PORT_UNREACHABLE, "~ip dest port unreachable", "dest_port_unreachable"},
    {IP_NO_RESOURCES, "~ip no resources", "no_resources"},
    {IP_BAD_OPTION, "~ip bad option", "bad_option"},
    {IP_HW_ERROR, "~ip hw_error", "hw_error"},
    {IP_PACKET_TOO_BIG, "~ip packet too_big", "packet_too_big"},
    {IP_REQ_TIMED_OUT, "~ip req timed out", "timed_out"},
    {IP_BAD_REQ, "~ip bad req", "bad_req"},
    {IP_BAD_ROUTE, "~ip bad route", "bad_route"},
    {IP_TTL_EXPIRED_TRANSIT, "~ip ttl expired transit", "ttl_expired"},
    {IP_TTL_EXPIRED_REASSEM, "~ip ttl expired reassem", "ttl_expired_reassembly"},
    {IP_PARAM_PROBLEM, "~ip param_problem", "param_problem"},
    {IP_SOURCE_QUENCH, "~ip source quench", "source_quench"},
    {IP_OPTION_TOO_BIG, "~ip option too_big", "option_too_big"},
    {IP_BAD_DESTINATION, "~ip bad destination", "bad_destination"},
    {IP_ADDR_DELETED, "~ip addr deleted", "addr_deleted"},
    {IP_SPEC_MTU_CHANGE, "~ip spec mtu change", "specific_mtu_change"},
    {IP_MTU_CHANGE, "~ip mtu_change", "mtu_change"},
    {IP_UNLOAD, "~ip unload", "unload"},
    {IP_ADDR_ADDED, "~ip addr added", "addr_added"},
    {IP_GENERAL_FAILURE, "~ip general failure", "general_failure"},
    {IP_PENDING, "~ip pending", "pending"},
};

} // namespace

// Starts from the fallback text, which a match replaces. The fallback carries no "~", so an
// unknown code comes out as "UNKNOWN ERROR" without the mark.
std::string IcmpStatusText(std::int32_t code) {
    std::string text = "Unknown Error";
    for (const StatusName& name : kStatusNames)
        if (name.code == code)
            text = name.text;
    // Changes only a to z, whatever the locale; "~", blanks and underscores pass through.
    for (char& c : text)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    return text;
}

// Returns a string literal, so the pointer stays valid for the whole run of the program and must
// not be freed.
const char* IcmpStatusName(std::uint32_t status) {
    for (const StatusName& entry : kStatusNames)
        if (static_cast<std::uint32_t>(entry.code) == status)
            return entry.name;
    return "unknown";
}

// The width pads but never cuts: 7 gives "007" and 1000 would give "1000". Sixteen bytes hold any
// 32-bit int with its sign and the terminator.
std::string HopNumberText(int hop) {
    char text[16];
    std::snprintf(text, sizeof text, "%03d", hop);
    return text;
}

std::string RoundTripText(int milliseconds) { return std::to_string(milliseconds) + " ms"; }

// With resolve off, hostName is ignored even when it carries a status text, and the address fills
// both cells. The values follow the member order of THopRowTexts; all four are strings, so a swap
// would still compile.
THopRowTexts HopRowTexts(int hop, int roundTrip, const std::string& address,
                         const std::string& hostName, bool resolve) {
    return {HopNumberText(hop), address, resolve ? hostName : address, RoundTripText(roundTrip)};
}

std::string TracingRouteText(const std::string& target) {
    return " Tracing Route to " + target + " ...";
}

std::string ResolvingText(int hop, const std::string& address) {
    return " Hop " + std::to_string(hop) + " -> Resolving " + address + " ...";
}

// An unresolved target, for example, reads " Unable to resolve target system name, Error: 10110".
std::string TraceErrorText(const std::string& message, int code) {
    return " " + message + ", Error: " + std::to_string(code);
}

// The wording is fixed, so a count of 1 reads "(1 Hops)".
std::string TargetReachedText(int hops) {
    return " Target Reached (" + std::to_string(hops) + " Hops)";
}

std::string TargetNotReachedText(int hops) {
    return " Target Not Reached (" + std::to_string(hops) + " Hops)";
}
