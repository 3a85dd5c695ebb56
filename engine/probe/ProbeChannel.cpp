// SPDX-License-Identifier: MIT
#include "ProbeChannel.h"

#include "HelperProbeKind.h"
#include "IcmpSocketKinds.h"
#include "TcpProbeKind.h"
#include "UdpProbeKind.h"

#include <unistd.h>

#include <cerrno>
#include <memory>

// Implementation notes
//
// An ICMP datagram socket ("ping socket") comes first: it needs no privilege where
// net.ipv4.ping_group_range admits the user's group (for ICMPv6 sockets too), so the program
// runs as an ordinary user; the kernel writes the echo identifier (one per socket) and hands
// this socket only the echo replies that carry it, and the ICMP errors that quote it through
// the error queue (IP_RECVERR, IPV6_RECVERR, read with MSG_ERRQUEUE). Where the kernel refuses
// it, a raw ICMP socket (CAP_NET_RAW) does the same work: it sees every ICMP packet the host
// receives, so everything is matched by the exchange, against a per-channel identifier, the
// sequence number and the probed address. Where the user may not open that either, the
// capability helper probes for us (IcmpHelper.h): it keeps its raw socket and sends back a
// record of each answer. When all are refused, the datagram socket's errno is reported if it
// was a permission refusal (EACCES/EPERM: the group is not admitted, which is what a user can
// have changed), else the raw socket's (for example EPROTONOSUPPORT from a kernel without
// datagram ICMP sockets says less than the raw socket's EPERM).

namespace {

bool IsPermissionRefusal(int error) { return error == EACCES || error == EPERM; }

} // namespace

std::unique_ptr<TProbeChannel> OpenProbeChannel(int family) {
    const TFamilyTraits* traits = FamilyTraits(family);
    if (traits == nullptr) {
        errno = EAFNOSUPPORT;
        return nullptr;
    }
    if (std::unique_ptr<TProbeChannel> channel = OpenIcmpDatagramChannel(*traits))
        return channel;
    const int datagramError = errno;
    if (std::unique_ptr<TProbeChannel> channel = OpenIcmpRawChannel(*traits))
        return channel;
    const int rawError = errno;
    // Without CAP_NET_RAW of its own, the program asks the capability helper.
    if (TIcmpHelperSession session;
        IsPermissionRefusal(rawError) && StartIcmpHelper(family, session))
        return HelperProbeChannel(family, session);
    errno = IsPermissionRefusal(datagramError) ? datagramError : rawError;
    return nullptr;
}

std::unique_ptr<TProbeChannel> OpenTransportChannel(int family, TProbeProtocol protocol) {
    const TFamilyTraits* traits = FamilyTraits(family);
    if (traits == nullptr || protocol == TProbeProtocol::Icmp) {
        errno = EAFNOSUPPORT;
        return nullptr;
    }
    return protocol == TProbeProtocol::Tcp ? OpenTcpChannel(*traits) : OpenUdpChannel(*traits);
}

void CloseProbeChannel(TProbeChannel& channel) {
    if (channel.Kind == TIcmpSocketKind::Helper)
        StopIcmpHelper(channel.Helper);
    else if (channel.Socket >= 0)
        ::close(channel.Socket);
    channel.Socket = -1;
}
