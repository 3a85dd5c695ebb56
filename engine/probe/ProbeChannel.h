// SPDX-License-Identifier: MIT
#pragma once

#include "IcmpHelper.h"
#include "ProbeFamily.h"
#include "ProbeRequest.h"

#include <cstdint>
#include <memory>
#include <vector>

// A probe channel of one family, as the probe engine holds it: the socket its probes leave by
// and their answers arrive on, or the capability helper that probes on its behalf.

struct TProbeChannel {
    int Socket = -1; // the probe socket; for a helper channel, the helper's channel
    const TFamilyTraits* Family = nullptr;
    TIcmpSocketKind Kind = TIcmpSocketKind::Datagram;
    TProbeProtocol Protocol = TProbeProtocol::Icmp;
    // ICMP: the echo identifier; UDP: the socket's port (host byte order)
    std::uint16_t Identifier = 0;
    std::uint16_t NextSequence = 0; // the next sequence (UDP: key) to try; starts at random
    bool TransmitStamps = false;    // the kernel stamps the requests as they leave
    std::uint32_t NextStampKey = 0; // the key of the next send's transmit stamp
    int AppliedTtl = -2;            // what the socket's hop limit is set to now
    int AppliedTos = -2;            // and its type of service
    std::vector<std::uint8_t> ReceiveBuffer; // one whole datagram
    TIcmpHelperSession Helper;               // for a helper channel
};

// Opens a channel of family (AF_INET or AF_INET6): an ICMP datagram socket, else a raw one,
// else the capability helper. Null with errno set when none can be had: the datagram
// socket's errno when that was a permission refusal (EACCES, EPERM), else the raw socket's.
std::unique_ptr<TProbeChannel> OpenProbeChannel(int family);

// A channel of family for UDP or TCP probes, from ordinary sockets that need no privilege:
// one UDP socket for every UDP probe of the family, whose error queue brings their answers;
// for TCP no socket of its own, each probe opening (and closing) one. Null with errno set.
// (Each kind's own opening lies with the kind: ProbeChannelKind.h.)
std::unique_ptr<TProbeChannel> OpenTransportChannel(int family, TProbeProtocol protocol);

// Closes the channel's socket (or ends its helper); a TCP channel has none.
void CloseProbeChannel(TProbeChannel& channel);
