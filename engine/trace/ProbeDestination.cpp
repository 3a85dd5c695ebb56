// SPDX-License-Identifier: MIT
#include "ProbeDestination.h"

#include "AbandonableLookup.h"
#include "SourceAddress.h"
#include "TraceServices.h"

#include <arpa/inet.h>

#include <cstring>

namespace {

std::string DottedAddress(std::uint32_t networkOrderAddress) {
    in_addr address{};
    address.s_addr = networkOrderAddress;
    char text[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &address, text, sizeof text);
    return text;
}

std::string Ipv6Text(const IPV6_ADDRESS_EX& address) {
    in6_addr bytes{};
    // The eight words are copied as they lie in memory, with no byte swap, so they have to be in
    // network order.
    std::memcpy(&bytes, address.sin6_addr, sizeof bytes);
    char text[INET6_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET6, &bytes, text, sizeof text);
    return text;
}

bool IsAllZero(const std::uint16_t (&words)[8]) {
    for (const std::uint16_t word : words)
        if (word != 0)
            return false;
    return true;
}

} // namespace

// Tries IPv6 first, then IPv4. Text typed as is skips the IPv6 parser, so "::1" gives none with
// AsTyped and an address with Inet6.
std::optional<TProbeDestination> DestinationOf(const std::string& text, TTargetFamily family) {
    TProbeDestination destination;
    if (family != TTargetFamily::AsTyped &&
        ::inet_pton(AF_INET6, text.c_str(), &destination.Address6.sin6_addr) == 1) {
        // An IPv4-mapped address would send IPv6 probes out for an IPv4 host: the resolver
        // hands those over as IPv4 text, so one arriving here is refused.
        if (family == TTargetFamily::Inet || IN6_IS_ADDR_V4MAPPED(&destination.Address6.sin6_addr))
            return std::nullopt;
        // The flag tells the other functions here which of the two address members to use.
        destination.Ipv6 = true;
        destination.Address6.sin6_family = AF_INET6;
        return destination;
    }
    if (family == TTargetFamily::Inet6)
        return std::nullopt;
    destination.Address = ::inet_addr(text.c_str());
    if (destination.Address == INADDR_NONE)
        return std::nullopt;
    return destination;
}

// The outcome is read from replyArea alone, not from what the send call returns. The area must
// hold at least kReplyAreaOffered bytes, the size the call is told.
TProbeReply SendProbe(TTraceServices& services, HANDLE icmpHandle, const TEvent* stopEvent,
                      TProbeDestination& destination, IP_OPTION_INFORMATION& options,
                      unsigned char* replyArea, int timeout) {
    if (destination.Ipv6) {
        services.Icmp6SendEcho2(icmpHandle, stopEvent, &destination.Address6, nullptr, 0, &options,
                                replyArea, kReplyAreaOffered, static_cast<std::uint32_t>(timeout));
        ICMPV6_ECHO_REPLY reply;
        // Copied out rather than cast, since a plain byte buffer need not be aligned for the
        // structure.
        std::memcpy(&reply, replyArea, sizeof reply);
        return {Ipv6Text(reply.Address), reply.Status, reply.RoundTripTime,
                !IsAllZero(reply.Address.sin6_addr)};
    }
    services.IcmpSendEcho2(icmpHandle, stopEvent, destination.Address, nullptr, 0, &options,
                           replyArea, kReplyAreaOffered, static_cast<std::uint32_t>(timeout));
    ICMP_ECHO_REPLY reply;
    std::memcpy(&reply, replyArea, sizeof reply);
    return {DottedAddress(reply.Address), reply.Status, reply.RoundTripTime, reply.Address != 0};
}

HANDLE OpenProbeChannel(TTraceServices& services, const TProbeDestination& destination,
                        const TProbeMethod& method) {
    return services.ProbeCreateFile(destination.Ipv6 ? AF_INET6 : AF_INET, method);
}

std::optional<std::string> LookUpTarget(TTraceServices& services, const std::string& target,
                                        TTargetFamily family, const TEvent* stop) {
    // The lambda holds its own copy of target but only a reference to services, which must live as
    // long as the lookup can run.
    const TLookupResult forward = RunAbandonableLookup(
        [&services, target, family] {
            return family == TTargetFamily::AsTyped ? services.HostToIP(target)
                                                    : services.ResolveTarget(target, family);
        },
        std::chrono::nanoseconds(-1), stop);
    // A stopped lookup and a failed one both come out as none.
    if (forward.End != TLookupEnd::Answered)
        return std::nullopt;
    return forward.Text;
}

std::optional<std::string> SourceAddressTowards(const TProbeDestination& destination) {
    if (destination.Ipv6)
        return SourceAddressTowards(reinterpret_cast<const sockaddr*>(&destination.Address6),
                                    sizeof destination.Address6);
    // An IPv4 destination is kept as a bare number, so a socket address is built around it; the
    // port can stay 0, as the overload called here sets its own.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = destination.Address;
    return SourceAddressTowards(reinterpret_cast<const sockaddr*>(&address), sizeof address);
}
