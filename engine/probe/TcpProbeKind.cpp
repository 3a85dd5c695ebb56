// SPDX-License-Identifier: MIT
#include "TcpProbeKind.h"

#include "IcmpReceive.h"
#include "ProbeKindSupport.h"
#include "ProbeSendHook.h"
#include "TransportProbe.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

// Opens a TCP probe's socket of the channel's family, non-blocking, with its errors queued;
// -1 with errno set.
int OpenTcpProbeSocket(const TProbeChannel& channel) {
    const TFamilyTraits& family = *channel.Family;
    const int fd = ::socket(family.Family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, IPPROTO_TCP);
    if (fd < 0)
        return -1;
    // Closed with a reset, at once: no FIN exchange and no TIME_WAIT left behind by a probe.
    const linger dropAtOnce{1, 0};
    // Stands outside the condition below: the socket is used whatever comes of this call, while
    // the options after it must all take.
    EnableExtensions(fd, family);
    if (!EnableOption(fd, family.ReceiveErrors) ||
        !EnableOption(fd, {SOL_SOCKET, SO_TIMESTAMPNS}) ||
        ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &dropAtOnce, sizeof dropAtOnce) != 0) {
        // The caller turns errno into the probe's status, so the close must not replace the error
        // of the option that failed.
        CloseKeepingErrno(fd);
        return -1;
    }
    return fd;
}

// Binds a TCP probe's socket to the request's source address and interface, where it names
// them.
bool BindTcpProbe(int socket, const TFamilyTraits& family, const TProbeRequest& request) {
    if (request.InterfaceIndex != 0) {
        const int index = static_cast<int>(request.InterfaceIndex);
        if (::setsockopt(socket, SOL_SOCKET, SO_BINDTOIFINDEX, &index, sizeof index) != 0)
            return false;
    }
    if (request.SourceFamily == AF_UNSPEC)
        return true;
    // The port stays 0, so the kernel picks a free one for each probe; only the address bytes are
    // filled in, at the place the family's socket address has them.
    sockaddr_storage local{};
    local.ss_family = static_cast<sa_family_t>(family.Family);
    std::memcpy(reinterpret_cast<std::uint8_t*>(&local) + family.AddressOffset,
                request.Source.data(), family.AddressSize);
    return ::bind(socket, reinterpret_cast<const sockaddr*>(&local), family.SocketAddressSize) == 0;
}

// The outcome of a settled connection attempt, timed from the probe's departure.
TProbeResult ConnectResult(const TProbeOnWire& probe, int socketError) {
    // No ICMP message is behind this outcome: type and code are 0, there is no payload, and an
    // empty control block goes in, with the clock as read now for the end of the round trip.
    const TEchoAnswer answer = TcpConnectOutcome(socketError, probe.Echo.Destination);
    return AnswerResult(answer.Address, answer.Status, 0, 0,
                        RoundTripMicroseconds(probe.Departure, TIcmpControl{}, EngineNow()), {}, 0);
}

} // namespace

// FFlight is keyed by descriptor, so its keys are the sockets still to be closed.
TTcpProbeKind::~TTcpProbeKind() {
    for (const auto& [socket, id] : FFlight)
        ::close(static_cast<int>(socket));
}

// Up to the connect, a failure closes the socket here and fails the probe. After it the socket is
// entered in FFlight, and the probe either finishes at once or is armed with a deadline and left
// to Read.
void TTcpProbeKind::Send(std::uint64_t id, TProbeEngineSide& engine) {
    const TProbeChannel& channel = Channel();
    const TFamilyTraits& family = *channel.Family;
    TProbeOnWire& probe = engine.Probe(id);
    const int socket = OpenTcpProbeSocket(channel);
    if (socket < 0) {
        engine.Fail(id, LocalErrorStatus(errno));
        return;
    }
    if (!SetOption(socket, family.HopLimit, SocketTtl(probe.Request)) ||
        !SetOption(socket, family.TrafficClass, probe.Request.Tos)) {
        ::close(socket);
        engine.Fail(id, IP_BAD_OPTION);
        return;
    }
    if (!BindTcpProbe(socket, family, probe.Request)) {
        // Saved first, since close may overwrite errno.
        const int error = errno;
        ::close(socket);
        engine.Fail(id, LocalErrorStatus(error));
        return;
    }
    const std::span<const std::uint8_t> destination = TargetBytes(probe.Request, family);
    std::memcpy(probe.Echo.Destination.data(), destination.data(), destination.size());
    probe.Echo.Port = probe.Request.Port;
    const sockaddr_storage target = AddressWithPort(probe.Request);
    // Read as late as possible, after the socket is set up, so that the setup does not count into
    // the round-trip time.
    probe.Departure.ReadBeforeSend = ProbeMomentNow();
    RunBeforeProbeSend();
    int connected;
    do
        connected =
            ::connect(socket, reinterpret_cast<const sockaddr*>(&target), family.SocketAddressSize);
    while (connected != 0 && errno == EINTR);
    // Taken before getsockname, which may set errno itself.
    const int connectError = connected == 0 ? 0 : errno;
    sockaddr_storage local{};
    socklen_t localSize = sizeof local;
    // Asked after the connect, when the kernel has settled the local port. The port lies at the
    // same offset in sockaddr_in and sockaddr_in6, so one cast serves both families; Read hands it
    // to the matcher within probe.Echo.
    if (::getsockname(socket, reinterpret_cast<sockaddr*>(&local), &localSize) == 0)
        probe.Echo.Identifier = ntohs(reinterpret_cast<const sockaddr_in*>(&local)->sin_port);
    // From here the socket is the probe's: withdrawing the probe closes it.
    probe.InFlight = true;
    // The descriptor serves as the key: no two open sockets of a process share a number, so probes
    // in flight cannot collide.
    probe.WireKey = static_cast<std::uint32_t>(socket);
    FFlight[probe.WireKey] = id;
    // EINPROGRESS is the usual answer of a non-blocking connect and leaves the outcome to Read.
    // Anything else is the outcome already: 0 for connected, ECONNREFUSED for a closed port on
    // this host.
    if (connectError != EINPROGRESS) {
        // Settled at once (a target on this host): connected, refused, or a local failure.
        engine.Finish(id, ConnectResult(probe, connectError));
        return;
    }
    engine.Arm(id, DeadlineOf(probe.Request, EngineNow()));
}

// poll reports POLLERR without being asked, so a queued ICMP error wakes the loop too, although
// only POLLOUT is requested.
void TTcpProbeKind::AddDescriptors(std::vector<pollfd>& polled) const {
    for (const auto& [socket, id] : FFlight)
        polled.push_back(pollfd{static_cast<int>(socket), POLLOUT, 0});
}

// Looks for the outcome in two places, in this order: the error queue, which can name the router
// that answered, then the socket's own error, which is only a number. A probe that neither settles
// stays in flight.
void TTcpProbeKind::Read(const pollfd& ready, TProbeEngineSide& engine) {
    const int socket = ready.fd;
    const auto found = FFlight.find(static_cast<std::uint32_t>(socket));
    if (found == FFlight.end())
        return; // withdrawn while the loop waited
    const std::uint64_t id = found->second;
    TProbeOnWire& probe = engine.Probe(id);
    TProbeChannel& channel = Channel();
    // An ICMP error about the SYN comes first: a router on the way, or a refusal.
    TReceived received;
    // Bounded, so that one socket cannot hold up the engine's loop; failed reads and entries that
    // do not match use up a turn as well.
    for (int i = 0; i < kMostReadPerWake; ++i) {
        const TReadResult read = ReadOneFrom(socket, channel, MSG_ERRQUEUE, received);
        if (read == TReadResult::Empty)
            break;
        if (read == TReadResult::Failed)
            continue;
        // Taken before the matching, so that its work is not counted as travel time.
        const std::int64_t readAt = EngineNow();
        if (const auto answer = MatchTransportEntry(channel, received, probe.Echo)) {
            TProbeResult result = AnswerResult(
                answer->Address, answer->Status, answer->IcmpType, answer->IcmpCode,
                RoundTripMicroseconds(probe.Departure, received.Control, readAt), {}, 0);
            result.Mpls = QueuedErrorMplsLabels(received);
            engine.Finish(id, result);
            // A probe has one outcome: going on would report it again from SO_ERROR below.
            return;
        }
    }
    int socketError = 0;
    socklen_t size = sizeof socketError;
    // Reading SO_ERROR also clears it, so the value is kept for both uses below.
    if (::getsockopt(socket, SOL_SOCKET, SO_ERROR, &socketError, &size) != 0)
        socketError = errno;
    // Error 0 with POLLOUT means connected, and ECONNREFUSED counts as settled even without
    // POLLOUT. Error 0 without POLLOUT is a wake that decided nothing, such as one for a queue
    // entry that did not match.
    if (socketError == 0 && !(ready.revents & POLLOUT))
        return; // nothing settled yet
    engine.Finish(id, ConnectResult(probe, socketError));
}

void TTcpProbeKind::Withdraw(TProbeOnWire& probe) {
    // The base's part comes before the close: once closed, the number may be given to another
    // socket.
    TProbeChannelKind::Withdraw(probe);
    ::close(static_cast<int>(probe.WireKey));
}

std::unique_ptr<TProbeChannel> OpenTcpChannel(const TFamilyTraits& family) {
    auto channel = std::make_unique<TProbeChannel>();
    channel->Family = &family;
    channel->Protocol = TProbeProtocol::Tcp;
    channel->NextSequence = RandomWord();
    channel->ReceiveBuffer.resize(kLargestDatagram);
    // The trial socket gets the same options as a probe's, so a system that refuses one of them
    // fails here as well.
    const int probe = OpenTcpProbeSocket(*channel);
    if (probe < 0)
        return nullptr;
    ::close(probe);
    return channel;
}
