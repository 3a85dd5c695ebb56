// SPDX-License-Identifier: MIT
#pragma once

#include "IcmpApi.h"
#include "IcmpHelper.h"
#include "ProbeFamily.h"

#include <cstdint>
#include <vector>

// An open probe channel of the echo service (IcmpApi.h), and how one is opened and closed.

struct TIcmpChannel {
    int Socket = -1; // the probe socket; for a helper channel, the helper's channel
    const TFamilyTraits* Family = nullptr;
    TIcmpSocketKind Kind = TIcmpSocketKind::Datagram;
    std::uint16_t Identifier = 0; // host byte order
    std::uint16_t NextSequence = 1;
    bool TransmitStamps = false;             // the kernel stamps the requests as they leave
    std::uint32_t NextStampKey = 0;          // the key of the next send's transmit stamp
    std::vector<std::uint8_t> ReceiveBuffer; // one whole datagram
    TIcmpHelperSession Helper;               // for a helper channel
    // The round-trip time of the last answer, in microseconds; 0 when none came.
    std::uint32_t LastRoundTripMicroseconds = 0;
};

// Opens a channel of family (AF_INET or AF_INET6) as IcmpCreateFile describes: an ICMP
// datagram socket, else a raw one, else the capability helper. INVALID_HANDLE_VALUE with
// errno set when none can be had.
HANDLE OpenIcmpChannel(int family);

// Closes the channel's socket (or ends its helper) and frees it.
void CloseIcmpChannel(HANDLE channel);
