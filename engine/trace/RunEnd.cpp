// SPDX-License-Identifier: MIT
#include "RunEnd.h"

#include "IcmpStatus.h"

#include <array>
#include <vector>

namespace {

constexpr std::uint8_t kIcmpDestUnreachableType = 3;
constexpr std::uint8_t kIcmp6DestUnreachableType = 1;

struct TCodeKind {
    std::uint8_t code;
    TUnreachableKind kind;
};

// IPv4's Destination Unreachable codes (RFC 792, RFC 1122, RFC 1812).
constexpr std::array kIpv4Codes{
    TCodeKind{0, TUnreachableKind::Net},
    TCodeKind{1, TUnreachableKind::Host},
    TCodeKind{2, TUnreachableKind::Protocol},
    TCodeKind{3, TUnreachableKind::Port},
    TCodeKind{4, TUnreachableKind::FragmentationNeeded},
    TCodeKind{5, TUnreachableKind::SourceRouteFailed},
    TCodeKind{6, TUnreachableKind::Net},         // destination network unknown
    TCodeKind{7, TUnreachableKind::Host},        // destination host unknown
    TCodeKind{8, TUnreachableKind::Host},        // source host isolated
    TCodeKind{9, TUnreachableKind::Prohibited},  // network administratively prohibited
    TCodeKind{10, TUnreachableKind::Prohibited}, // host administratively prohibited
    TCodeKind{11, TUnreachableKind::Net},        // network unreachable for the type of service
    TCodeKind{12, TUnreachableKind::Host},       // host unreachable for the type of service
    TCodeKind{13, TUnreachableKind::Prohibited}, // communication administratively prohibited
};

// ICMPv6's (RFC 4443).
constexpr std::array kIpv6Codes{
    TCodeKind{0, TUnreachableKind::Net},        // no route to destination
    TCodeKind{1, TUnreachableKind::Prohibited}, // communication administratively prohibited
    TCodeKind{3, TUnreachableKind::Host},       // address unreachable
    TCodeKind{4, TUnreachableKind::Port},
    TCodeKind{5, TUnreachableKind::Prohibited}, // source address failed ingress/egress policy
    TCodeKind{6, TUnreachableKind::Prohibited}, // reject route to destination
    TCodeKind{7, TUnreachableKind::SourceRouteFailed},
};

template <std::size_t N>
TUnreachable FromTable(const std::array<TCodeKind, N>& table, std::uint8_t code) {
    for (const TCodeKind& entry : table)
        if (entry.code == code)
            return {entry.kind, code};
    return {TUnreachableKind::Other, code};
}

} // namespace

std::optional<TUnreachable> UnreachableOf(bool ipv6, std::uint8_t icmpType, std::uint8_t icmpCode,
                                          std::uint32_t status) {
    if (!ipv6 && icmpType == kIcmpDestUnreachableType)
        return FromTable(kIpv4Codes, icmpCode);
    if (ipv6 && icmpType == kIcmp6DestUnreachableType)
        return FromTable(kIpv6Codes, icmpCode);
    // No ICMP message said it (a send this host refused: no route, no neighbour): the
    // status alone tells why.
    switch (status) {
    case IP_DEST_NET_UNREACHABLE:
        return TUnreachable{TUnreachableKind::Net, 0};
    case IP_DEST_HOST_UNREACHABLE:
        return TUnreachable{TUnreachableKind::Host, 1};
    case IP_DEST_PROT_UNREACHABLE:
        return TUnreachable{TUnreachableKind::Protocol, 2};
    case IP_DEST_PORT_UNREACHABLE:
        return TUnreachable{TUnreachableKind::Port, 3};
    default:
        return std::nullopt;
    }
}

THopVerdict VerdictOf(std::uint32_t status, const std::optional<TUnreachable>& unreachable) {
    if (unreachable)
        return THopVerdict::Unreachable;
    switch (status) {
    case IP_SUCCESS:
        return THopVerdict::Reached;
    case IP_TTL_EXPIRED_TRANSIT:
    case IP_TTL_EXPIRED_REASSEM:
        return THopVerdict::PassedOn;
    default:
        return THopVerdict::None;
    }
}

std::optional<THopEnding> PathEnd(std::span<const THopEnding> hops) {
    const auto firstOf = [hops](THopVerdict verdict) -> const THopEnding* {
        const THopEnding* first = nullptr;
        for (const THopEnding& hop : hops)
            if (hop.verdict == verdict && (first == nullptr || hop.hop < first->hop))
                first = &hop;
        return first;
    };
    // The target's own answer outweighs a refusal on the way: that one probe was refused
    // does not undo that another reached the target.
    const THopEnding* end = firstOf(THopVerdict::Reached);
    if (end == nullptr)
        end = firstOf(THopVerdict::Unreachable);
    if (end == nullptr)
        return std::nullopt;
    return *end;
}

TTraceEnd RunEndOf(std::span<const THopEnding> hops) {
    const std::optional<THopEnding> end = PathEnd(hops);
    if (!end)
        return TTraceEnd::HopLimitReached;
    return end->verdict == THopVerdict::Reached ? TTraceEnd::TargetReached : TTraceEnd::Unreachable;
}

void DecideRunEnd(TRunRecord& run, std::span<const THopEnding> endings) {
    run.end = RunEndOf(endings);
    if (const std::optional<THopEnding> end = PathEnd(endings)) {
        run.endHop = end->hop;
        run.unreachable = end->unreachable;
    }
}

void DecideRunEnd(TRunRecord& run) {
    std::vector<THopEnding> endings;
    for (const THopRecord& hop : run.hops)
        endings.push_back({hop.hop, VerdictOf(hop.status, hop.unreachable), hop.unreachable});
    DecideRunEnd(run, endings);
}

std::string UnreachableMark(const TUnreachable& unreachable) {
    switch (unreachable.kind) {
    case TUnreachableKind::Net:
        return "!N";
    case TUnreachableKind::Host:
        return "!H";
    case TUnreachableKind::Protocol:
        return "!P";
    case TUnreachableKind::Prohibited:
        return "!X";
    case TUnreachableKind::FragmentationNeeded:
        return "!F";
    case TUnreachableKind::SourceRouteFailed:
        return "!S";
    case TUnreachableKind::Port:
    case TUnreachableKind::Other:
        break;
    }
    // IPv4's precedence codes have letters of their own; the rest show their number.
    if (unreachable.kind == TUnreachableKind::Other && unreachable.code == 14)
        return "!V";
    if (unreachable.kind == TUnreachableKind::Other && unreachable.code == 15)
        return "!C";
    return "!" + std::to_string(unreachable.code);
}

const char* UnreachableKindName(TUnreachableKind kind) {
    switch (kind) {
    case TUnreachableKind::Net:
        return "net";
    case TUnreachableKind::Host:
        return "host";
    case TUnreachableKind::Protocol:
        return "protocol";
    case TUnreachableKind::Port:
        return "port";
    case TUnreachableKind::Prohibited:
        return "prohibited";
    case TUnreachableKind::FragmentationNeeded:
        return "fragmentation_needed";
    case TUnreachableKind::SourceRouteFailed:
        return "source_route_failed";
    case TUnreachableKind::Other:
        break;
    }
    return "other";
}
