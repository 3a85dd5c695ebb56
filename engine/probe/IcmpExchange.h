// SPDX-License-Identifier: MIT
#pragma once

#include "IcmpApi.h"
#include "IcmpChannel.h"
#include "ProbeFamily.h"

#include <sys/socket.h>

#include <cstdint>
#include <span>

class TEvent;

// One echo exchange on a channel of either family: the request sent, the wait for its own
// answer, the round-trip time.

// What one exchange came to: the answer (or the timeout, or a local failure) and the
// round-trip time; or that the stop event ended it.
struct TExchange {
    TEchoAnswer Answer;
    std::uint32_t RoundTripMicroseconds = 0;
    bool Stopped = false;
};

// Sends the echo request for probe, carrying payload, to target (a socket address of the
// channel's family) with options' TTL and type of service, and waits up to timeout ms for its
// answer or until stopEvent (may be null) is set. On a helper channel the helper does both.
TExchange ExchangeEcho(TIcmpChannel& channel, const TEchoProbe& probe,
                       const sockaddr_storage& target, std::span<const std::uint8_t> payload,
                       const IP_OPTION_INFORMATION* options, std::uint32_t timeout,
                       const TEvent* stopEvent);
