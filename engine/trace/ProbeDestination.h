// SPDX-License-Identifier: MIT
#pragma once

#include "DnsTools.h"
#include "IcmpApi.h"

#include <netinet/in.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

class TEvent;
class TTraceServices;

// Where a trace's probes go, and one probe there: what the classic trace and the continuous
// one share about sending an echo request and reading its reply record in either family.

// The reply area keeps the sizes the echo service was always called with: one byte more
// is allocated than is offered to it.
inline constexpr std::size_t kReplyAreaAllocated = 3229;
inline constexpr std::uint32_t kReplyAreaOffered = 3228;

// Where a run's probes go.
struct TProbeDestination {
    bool Ipv6 = false;
    std::uint32_t Address = INADDR_NONE; // IPv4, network byte order
    sockaddr_in6 Address6{};
};

// The address in a forward lookup's text, or none. AsTyped is the window's rule: HostToIP's
// text through inet_addr, so that an error text is no address either, and 255.255.255.255,
// the conversion's failure value, is refused too. The other families keep that refusal for
// IPv4 and take only an address of their own family.
std::optional<TProbeDestination> DestinationOf(const std::string& text, TTargetFamily family);

// The local address this host sends the destination's probes from (the routing table's
// choice), or none when no route leads there. Nothing is sent to find it.
std::optional<std::string> SourceAddressTowards(const TProbeDestination& destination);

// What the reply record of one probe says, in either family.
struct TProbeReply {
    std::string Address; // dotted IPv4 or IPv6 text, whatever the status
    std::uint32_t Status;
    std::uint32_t RoundTripTime;
    bool Answered; // a node answered: the record's address is not all zero
};

// Sends one probe with options (its TTL) on icmpHandle and waits up to timeout ms for its
// answer or until stopEvent is set; replyArea holds kReplyAreaAllocated bytes.
TProbeReply SendProbe(TTraceServices& services, HANDLE icmpHandle, const TEvent* stopEvent,
                      TProbeDestination& destination, IP_OPTION_INFORMATION& options,
                      unsigned char* replyArea, int timeout);

// The target's address text as the resolver gives it (or its error text): through HostToIP
// for AsTyped, else ResolveTarget. The resolver's own time-outs hold; none when stop ended
// the lookup first.
std::optional<std::string> LookUpTarget(TTraceServices& services, const std::string& target,
                                        TTargetFamily family, const TEvent* stop);

// Opens a channel of the destination's family for probes of method.
HANDLE OpenProbeChannel(TTraceServices& services, const TProbeDestination& destination,
                        const TProbeMethod& method);
