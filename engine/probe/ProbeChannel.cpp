// SPDX-License-Identifier: MIT
#include "ProbeChannel.h"

#include "ProbeTiming.h"
#include "RawSocketSetup.h"

#include <netinet/in.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <ctime>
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

constexpr std::size_t kLargestDatagram = 65536;

bool EnableOption(int socket, const TSocketOption& option) {
    const int on = 1;
    return ::setsockopt(socket, option.Level, option.Name, &on, sizeof on) == 0;
}

// Has the kernel locate the ICMP extensions (MPLS labels) of the errors it queues; a kernel
// without the option (before 5.9) queues them without, and the probes go on all the same.
void EnableExtensions(int socket, const TFamilyTraits& family) {
    EnableOption(socket, family.ReceiveExtensions);
}

// Closes socket without disturbing the errno that explains why it is given up.
void CloseKeepingErrno(int socket) {
    const int savedErrno = errno;
    ::close(socket);
    errno = savedErrno;
}

// A datagram socket bound to an identifier of the kernel's choosing, which getsockname
// reports as the local port.
int OpenDatagramSocket(const TFamilyTraits& family, std::uint16_t& identifier) {
    const int fd = ::socket(family.Family, SOCK_DGRAM | SOCK_CLOEXEC, family.Protocol);
    if (fd < 0)
        return -1;
    sockaddr_storage local{};
    local.ss_family = static_cast<sa_family_t>(family.Family);
    socklen_t localSize = family.SocketAddressSize;
    const bool errorsQueued = EnableOption(fd, family.ReceiveErrors);
    EnableExtensions(fd, family);
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&local), localSize) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &localSize) != 0 || !errorsQueued ||
        !EnableOption(fd, {SOL_SOCKET, SO_TIMESTAMPNS})) {
        CloseKeepingErrno(fd);
        return -1;
    }
    // The port sits at the same place in both address records.
    identifier = ntohs(reinterpret_cast<const sockaddr_in*>(&local)->sin_port);
    return fd;
}

// A 16-bit number an observer cannot guess (where the kernel gives no randomness, one that
// differs from process to process and from moment to moment).
std::uint16_t RandomWord() {
    std::uint16_t value = 0;
    if (::getrandom(&value, sizeof value, GRND_NONBLOCK) != sizeof value)
        value = static_cast<std::uint16_t>(::getpid() ^ ClockNanoseconds(CLOCK_MONOTONIC));
    return value;
}

// Distinct for every raw channel of this process, and unlikely to meet another process's:
// a random start, then one step per channel.
std::uint16_t NextRawIdentifier() {
    static const std::uint16_t start = RandomWord();
    static std::atomic<std::uint16_t> issued{0};
    return static_cast<std::uint16_t>(start + issued.fetch_add(1));
}

// A raw socket of this program's own, readied for probing; -1 with errno set when it cannot
// be had.
int OpenRawSocket(const TFamilyTraits& family) {
    const int fd = ::socket(family.Family, SOCK_RAW | SOCK_CLOEXEC, family.Protocol);
    if (fd < 0)
        return -1;
    if (!PrepareRawProbeSocket(fd, family.Family, false)) {
        CloseKeepingErrno(fd);
        return -1;
    }
    return fd;
}

bool IsPermissionRefusal(int error) { return error == EACCES || error == EPERM; }

// A UDP socket bound to a port of the kernel's choosing, the same for every probe so that the
// flow stays one, its ICMP errors queued.
int OpenUdpSocket(const TFamilyTraits& family, std::uint16_t& port) {
    const int fd = ::socket(family.Family, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP);
    if (fd < 0)
        return -1;
    sockaddr_storage local{};
    local.ss_family = static_cast<sa_family_t>(family.Family);
    socklen_t localSize = family.SocketAddressSize;
    EnableExtensions(fd, family);
    if (!EnableOption(fd, family.ReceiveErrors) ||
        !EnableOption(fd, {SOL_SOCKET, SO_TIMESTAMPNS}) ||
        ::bind(fd, reinterpret_cast<const sockaddr*>(&local), localSize) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &localSize) != 0) {
        CloseKeepingErrno(fd);
        return -1;
    }
    port = ntohs(reinterpret_cast<const sockaddr_in*>(&local)->sin_port);
    return fd;
}

} // namespace

std::unique_ptr<TProbeChannel> OpenProbeChannel(int family) {
    auto channel = std::make_unique<TProbeChannel>();
    channel->Family = FamilyTraits(family);
    if (channel->Family == nullptr) {
        errno = EAFNOSUPPORT;
        return nullptr;
    }
    std::uint16_t identifier = 0;
    int fd = OpenDatagramSocket(*channel->Family, identifier);
    if (fd >= 0) {
        channel->Kind = TIcmpSocketKind::Datagram;
        channel->Identifier = identifier;
    } else {
        const int datagramError = errno;
        fd = OpenRawSocket(*channel->Family);
        const int rawError = errno;
        if (fd >= 0) {
            channel->Kind = TIcmpSocketKind::Raw;
            channel->Identifier = NextRawIdentifier();
        } else if (TIcmpHelperSession session;
                   IsPermissionRefusal(rawError) && StartIcmpHelper(family, session)) {
            // Without CAP_NET_RAW of its own, the program asks the capability helper.
            return HelperProbeChannel(family, session);
        } else {
            errno = IsPermissionRefusal(datagramError) ? datagramError : rawError;
            return nullptr;
        }
    }
    channel->Socket = fd;
    // The echo sequence starts at random, so that an answer forged from outside must guess it
    // as well as the identifier.
    channel->NextSequence = RandomWord();
    channel->TransmitStamps = EnableTransmitStamps(fd);
    channel->ReceiveBuffer.resize(kLargestDatagram);
    return channel;
}

std::unique_ptr<TProbeChannel> OpenTransportChannel(int family, TProbeProtocol protocol) {
    auto channel = std::make_unique<TProbeChannel>();
    channel->Family = FamilyTraits(family);
    if (channel->Family == nullptr || protocol == TProbeProtocol::Icmp) {
        errno = EAFNOSUPPORT;
        return nullptr;
    }
    channel->Protocol = protocol;
    channel->NextSequence = RandomWord();
    channel->ReceiveBuffer.resize(kLargestDatagram);
    if (protocol == TProbeProtocol::Tcp) {
        // Whether this system lets an ordinary user make one at all, asked now rather than at
        // the first probe.
        const int probe = OpenTcpProbeSocket(*channel);
        if (probe < 0)
            return nullptr;
        ::close(probe);
        return channel;
    }
    channel->Socket = OpenUdpSocket(*channel->Family, channel->Identifier);
    if (channel->Socket < 0)
        return nullptr;
    channel->TransmitStamps = EnableTransmitStamps(channel->Socket);
    return channel;
}

int OpenTcpProbeSocket(const TProbeChannel& channel) {
    const TFamilyTraits& family = *channel.Family;
    const int fd = ::socket(family.Family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, IPPROTO_TCP);
    if (fd < 0)
        return -1;
    // Closed with a reset, at once: no FIN exchange and no TIME_WAIT left behind by a probe.
    const linger dropAtOnce{1, 0};
    EnableExtensions(fd, family);
    if (!EnableOption(fd, family.ReceiveErrors) ||
        !EnableOption(fd, {SOL_SOCKET, SO_TIMESTAMPNS}) ||
        ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &dropAtOnce, sizeof dropAtOnce) != 0) {
        CloseKeepingErrno(fd);
        return -1;
    }
    return fd;
}

std::unique_ptr<TProbeChannel> HelperProbeChannel(int family, TIcmpHelperSession session) {
    auto channel = std::make_unique<TProbeChannel>();
    channel->Family = FamilyTraits(family);
    channel->Kind = TIcmpSocketKind::Helper;
    channel->Identifier = session.Identifier;
    channel->Socket = session.Channel;
    channel->Helper = session;
    return channel;
}

void CloseProbeChannel(TProbeChannel& channel) {
    if (channel.Kind == TIcmpSocketKind::Helper)
        StopIcmpHelper(channel.Helper);
    else if (channel.Socket >= 0)
        ::close(channel.Socket);
    channel.Socket = -1;
}
