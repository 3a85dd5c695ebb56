#include "IcmpApi.h"

#include "Event.h"
#include "IcmpHelper.h"
#include "IcmpPacket.h"
#include "IcmpPacket6.h"
#include "ProbeSendHook.h"
#include "ProbeTiming.h"
#include "RawSocketSetup.h"

#include <linux/errqueue.h>
#include <netinet/in.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <ctime>
#include <memory>
#include <optional>
#include <span>
#include <vector>

// Implementation notes
//
// Socket kind. An ICMP datagram socket ("ping socket") comes first: it needs no privilege
// where net.ipv4.ping_group_range admits the user's group, so the program runs as an
// ordinary user; the kernel writes the echo identifier (one per socket) and hands this
// socket only the echo replies that carry it, and the ICMP errors that quote it through the
// error queue (IP_RECVERR, read with MSG_ERRQUEUE). Where the kernel refuses it, a raw ICMP
// socket (CAP_NET_RAW) does the same work: it sees every ICMP packet the host receives, so
// everything is matched here, against a per-channel identifier, the sequence number and the
// probed address. Where the user may not open that either, the capability helper probes for
// us (IcmpHelper.h): it keeps its raw socket and sends back a record of each answer. When all are
// refused, the datagram socket's errno is reported if it was a permission refusal (EACCES/EPERM:
// the group is not admitted, which is what a user can have changed), else the raw socket's (for
// example EPROTONOSUPPORT from a kernel without datagram ICMP sockets says less than the raw
// socket's EPERM).
//
// Families. IPv6 uses the same two socket kinds (ICMPv6 datagram sockets are admitted by the
// same net.ipv4.ping_group_range) and the same matching, timing and waiting below; only the
// socket options, the addresses and the packet parsers (IcmpPacket6) differ. ICMPv6 sockets,
// raw ones too, hand over messages without the IP header, and the kernel computes and checks
// their checksums.
//
// Time. The round-trip time is the kernel's receive timestamp minus its transmit timestamp,
// guarded against clock steps (ProbeTiming.h). The transmit stamp comes back on the socket's
// error queue, keyed by the socket's count of sends (SOF_TIMESTAMPING_OPT_ID); it is read as
// it comes, beside the wait for the answer, which it never holds up, and once more, without
// waiting, when the answer is in. It is on the queue before any answer can be: the kernel
// queues it as the request leaves. On the datagram socket ICMP errors share that queue; an
// entry of the timestamping origin is never taken for one (ParseControlMessages). Where no
// stamp comes (a kernel without them), the time read right before sendto stands in. A send
// that fails may have used up a number of the count without a stamp, so the count is
// started again after every failed send. The channel keeps the time in microseconds, the
// stamps' useful precision (IcmpRoundTripMicroseconds); the reply record's milliseconds are
// truncated from it: a reply within the first millisecond reads 0 ms there, like a clock of
// whole milliseconds. The wait itself is bounded on CLOCK_MONOTONIC, however many stray
// packets arrive.
//
// Stop. The wait polls the worker's stop event beside the socket, so a stop request ends it
// at once rather than after the timeout; the event knows nothing of the socket's family.

struct TIcmpChannel {
    int Socket = -1; // the probe socket; for a helper channel, the helper's channel
    int Family = AF_INET;
    TIcmpSocketKind Kind = TIcmpSocketKind::Datagram;
    std::uint16_t Identifier = 0; // host byte order
    std::uint16_t NextSequence = 1;
    bool TransmitStamps = false;             // the kernel stamps the requests as they leave
    std::uint32_t NextStampKey = 0;          // the key of the next send's transmit stamp
    std::vector<std::uint8_t> ReceiveBuffer; // one whole IPv4 datagram
    TIcmpHelperSession Helper;               // for a helper channel
    // The round-trip time of the last answer, in microseconds; 0 when none came.
    std::uint32_t LastRoundTripMicroseconds = 0;
};

namespace {

constexpr std::size_t kLargestDatagram = 65536;
constexpr std::int64_t kNanosecondsPerMicrosecond = 1'000;
constexpr std::uint32_t kMicrosecondsPerMillisecond = 1'000;
// What the helper is asked for when the caller leaves the TTL to the system: its default.
constexpr int kDefaultTtl = 64;

bool EnableOption(int socket, int level, int name) {
    const int on = 1;
    return ::setsockopt(socket, level, name, &on, sizeof on) == 0;
}

// Closes socket without disturbing the errno that explains why it is given up.
void CloseKeepingErrno(int socket) {
    const int savedErrno = errno;
    ::close(socket);
    errno = savedErrno;
}

int IcmpProtocol(int family) {
    return family == AF_INET6 ? static_cast<int>(IPPROTO_ICMPV6) : static_cast<int>(IPPROTO_ICMP);
}

// A datagram socket bound to an identifier of the kernel's choosing, which getsockname
// reports as the local port.
int OpenDatagramSocket(int family, std::uint16_t& identifier) {
    const int fd = ::socket(family, SOCK_DGRAM | SOCK_CLOEXEC, IcmpProtocol(family));
    if (fd < 0)
        return -1;
    sockaddr_storage local{};
    local.ss_family = static_cast<sa_family_t>(family);
    socklen_t localSize = family == AF_INET6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in);
    const bool errorsQueued = family == AF_INET6 ? EnableOption(fd, SOL_IPV6, IPV6_RECVERR)
                                                 : EnableOption(fd, SOL_IP, IP_RECVERR);
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&local), localSize) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &localSize) != 0 || !errorsQueued ||
        !EnableOption(fd, SOL_SOCKET, SO_TIMESTAMPNS)) {
        CloseKeepingErrno(fd);
        return -1;
    }
    // The port sits at the same place in both address records.
    identifier = ntohs(reinterpret_cast<const sockaddr_in*>(&local)->sin_port);
    return fd;
}

// Distinct for every raw channel of this process, and unlikely to meet another process's:
// a random start, then one step per channel.
std::uint16_t NextRawIdentifier() {
    static const std::uint16_t start = [] {
        std::uint16_t value = 0;
        if (::getrandom(&value, sizeof value, GRND_NONBLOCK) != sizeof value)
            value = static_cast<std::uint16_t>(::getpid() ^ ClockNanoseconds(CLOCK_MONOTONIC));
        return value;
    }();
    static std::atomic<std::uint16_t> issued{0};
    return static_cast<std::uint16_t>(start + issued.fetch_add(1));
}

// Readies a raw socket of this program's own for probing; fd itself, or -1 (fd closed) when
// it cannot be readied.
int ConfigureRawSocket(int fd, int family) {
    if (fd < 0)
        return -1;
    if (!PrepareRawProbeSocket(fd, family, false)) {
        CloseKeepingErrno(fd);
        return -1;
    }
    return fd;
}

bool IsPermissionRefusal(int error) { return error == EACCES || error == EPERM; }

void WriteReply(void* replyBuffer, std::uint32_t address, std::uint32_t status,
                std::uint32_t roundTripTime, std::span<const std::uint8_t> data) {
    ICMP_ECHO_REPLY reply{};
    reply.Address = address;
    reply.Status = status;
    reply.RoundTripTime = roundTripTime;
    auto* bytes = static_cast<unsigned char*>(replyBuffer);
    if (!data.empty()) {
        // The echoed payload follows the record, as the record's Data points to it.
        std::memcpy(bytes + sizeof reply, data.data(), data.size());
        reply.DataSize = static_cast<std::uint16_t>(data.size());
        reply.Data = bytes + sizeof reply;
    }
    std::memcpy(bytes, &reply, sizeof reply);
}

void WriteReply6(void* replyBuffer, const in6_addr& address, std::uint32_t status,
                 std::uint32_t roundTripTime, std::span<const std::uint8_t> data) {
    ICMPV6_ECHO_REPLY reply{};
    std::memcpy(reply.Address.sin6_addr, &address, sizeof reply.Address.sin6_addr);
    reply.Status = status;
    reply.RoundTripTime = roundTripTime;
    auto* bytes = static_cast<unsigned char*>(replyBuffer);
    if (!data.empty()) // the echoed payload follows the record
        std::memcpy(bytes + sizeof reply, data.data(), data.size());
    std::memcpy(bytes, &reply, sizeof reply);
}

// The record of a call that could not be made: as much of it as replySize holds.
template <class Record>
void WriteRefusal(void* replyBuffer, std::uint32_t replySize, std::uint32_t status) {
    if (replyBuffer == nullptr)
        return;
    Record reply{};
    reply.Status = status;
    std::memcpy(replyBuffer, &reply, std::min<std::size_t>(replySize, sizeof reply));
}

// Whether a call can be made at all; otherwise writes its refusal (see IcmpSendEcho) and
// sets errno.
template <class Record>
bool CallIsSound(HANDLE icmpHandle, int family, const void* requestData, std::uint16_t requestSize,
                 void* replyBuffer, std::uint32_t replySize) {
    if (icmpHandle == INVALID_HANDLE_VALUE) {
        WriteRefusal<Record>(replyBuffer, replySize, IP_GENERAL_FAILURE);
        errno = EBADF;
        return false;
    }
    // Room for the record and the echoed payload after it.
    if (replyBuffer == nullptr || replySize < sizeof(Record) + std::size_t{requestSize}) {
        WriteRefusal<Record>(replyBuffer, replySize, IP_BUF_TOO_SMALL);
        errno = EINVAL;
        return false;
    }
    if (requestSize != 0 && requestData == nullptr) {
        WriteRefusal<Record>(replyBuffer, replySize, IP_BAD_REQ);
        errno = EINVAL;
        return false;
    }
    if (icmpHandle->Family != family) {
        WriteRefusal<Record>(replyBuffer, replySize, IP_BAD_DESTINATION);
        errno = EAFNOSUPPORT;
        return false;
    }
    return true;
}

bool ApplyOptions(int socket, int family, const IP_OPTION_INFORMATION* options) {
    // TTL 0 cannot be sent; it, like no option record, means the system's default (-1).
    const int ttl = options != nullptr && options->Ttl != 0 ? options->Ttl : -1;
    const int tos = options != nullptr ? options->Tos : 0;
    if (family == AF_INET6)
        return ::setsockopt(socket, SOL_IPV6, IPV6_UNICAST_HOPS, &ttl, sizeof ttl) == 0 &&
               ::setsockopt(socket, SOL_IPV6, IPV6_TCLASS, &tos, sizeof tos) == 0;
    return ::setsockopt(socket, SOL_IP, IP_TTL, &ttl, sizeof ttl) == 0 &&
           ::setsockopt(socket, SOL_IP, IP_TOS, &tos, sizeof tos) == 0;
}

// One message read from the channel's socket, without waiting.
struct TReceived {
    std::span<const std::uint8_t> Bytes;
    std::optional<std::uint32_t> Peer; // an IPv4 sender, network byte order
    std::optional<in6_addr> Peer6;     // an IPv6 sender
    TIcmpControl Control;
};

// One probe as sent, in its family's terms; the other one is unused.
struct TSentProbe {
    TIcmpProbe V4;
    TIcmp6Probe V6;
};

// When a request left: the clock read right before the send, and the kernel's stamp once it
// has been read.
struct TDeparture {
    TProbeMoment ReadBeforeSend;
    std::optional<std::uint32_t> StampKey; // none: no stamp comes
    std::optional<TProbeMoment> Stamped;

    void Take(const TIcmpControl& control, std::int64_t readMonotonic) {
        const auto& stamp = control.TransmitStamp;
        if (stamp && StampKey && stamp->Key == *StampKey && !Stamped)
            Stamped = DepartureMoment(ReadBeforeSend, Nanoseconds(stamp->Time), readMonotonic);
    }
    TProbeMoment Moment() const { return Stamped.value_or(ReadBeforeSend); }
};

// An answer to a probe of either family.
struct TProbeAnswer {
    std::uint32_t Address = 0; // IPv4, network byte order
    in6_addr Address6{};
    std::uint32_t Status = IP_REQ_TIMED_OUT;
    std::span<const std::uint8_t> Data;
};

std::optional<TProbeAnswer> FromIpv4(const std::optional<TIcmpAnswer>& answer) {
    if (!answer)
        return std::nullopt;
    return TProbeAnswer{answer->Address, {}, answer->Status, answer->Data};
}

std::optional<TProbeAnswer> FromIpv6(const std::optional<TIcmp6Answer>& answer) {
    if (!answer)
        return std::nullopt;
    return TProbeAnswer{0, answer->Address, answer->Status, answer->Data};
}

enum class TReadResult { Message, Empty, Failed };

TReadResult ReadOne(TIcmpChannel& channel, int flags, TReceived& received) {
    alignas(cmsghdr) std::uint8_t control[512];
    sockaddr_storage peer{};
    iovec vector{channel.ReceiveBuffer.data(), channel.ReceiveBuffer.size()};
    msghdr message{};
    message.msg_name = &peer;
    message.msg_namelen = sizeof peer;
    message.msg_iov = &vector;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    ssize_t size;
    do
        size = ::recvmsg(channel.Socket, &message, flags | MSG_DONTWAIT);
    while (size < 0 && errno == EINTR);
    if (size < 0)
        return errno == EAGAIN || errno == EWOULDBLOCK ? TReadResult::Empty : TReadResult::Failed;
    // A datagram longer than the buffer is cut; the parsers see its claimed length exceed it.
    const std::size_t kept =
        std::min<std::size_t>(static_cast<std::size_t>(size), channel.ReceiveBuffer.size());
    received.Bytes = std::span<const std::uint8_t>(channel.ReceiveBuffer.data(), kept);
    received.Peer.reset();
    received.Peer6.reset();
    if (message.msg_namelen >= sizeof(sockaddr_in) && peer.ss_family == AF_INET)
        received.Peer = reinterpret_cast<const sockaddr_in*>(&peer)->sin_addr.s_addr;
    if (message.msg_namelen >= sizeof(sockaddr_in6) && peer.ss_family == AF_INET6)
        received.Peer6 = reinterpret_cast<const sockaddr_in6*>(&peer)->sin6_addr;
    received.Control = ParseControlMessages(std::span<const std::uint8_t>(
        control, std::min<std::size_t>(message.msg_controllen, sizeof control)));
    return TReadResult::Message;
}

std::optional<TProbeAnswer> MatchReceived6(const TIcmpChannel& channel, int flags,
                                           const TReceived& received, const TIcmp6Probe& probe) {
    if (flags & MSG_ERRQUEUE) {
        if (!received.Control.Error)
            return std::nullopt;
        return FromIpv6(
            MatchQueued6Error(*received.Control.Error, received.Bytes, received.Peer6, probe));
    }
    if (!received.Peer6)
        return std::nullopt;
    if (channel.Kind == TIcmpSocketKind::Raw)
        return FromIpv6(MatchRaw6Message(received.Bytes, *received.Peer6, probe));
    return FromIpv6(MatchDatagram6Reply(received.Bytes, *received.Peer6, probe));
}

std::optional<TProbeAnswer> MatchReceived(const TIcmpChannel& channel, int flags,
                                          const TReceived& received, const TSentProbe& probe) {
    // A raw socket's error queue holds transmit stamps only; no stamp is an answer.
    if (received.Control.TransmitStamp ||
        ((flags & MSG_ERRQUEUE) && channel.Kind == TIcmpSocketKind::Raw))
        return std::nullopt;
    if (channel.Family == AF_INET6)
        return MatchReceived6(channel, flags, received, probe.V6);
    if (channel.Kind == TIcmpSocketKind::Raw)
        return FromIpv4(MatchRawPacket(received.Bytes, probe.V4));
    if (flags & MSG_ERRQUEUE) {
        if (!received.Control.Error)
            return std::nullopt;
        return FromIpv4(
            MatchQueuedError(*received.Control.Error, received.Bytes, received.Peer, probe.V4));
    }
    if (!received.Peer)
        return std::nullopt;
    return FromIpv4(MatchDatagramReply(received.Bytes, *received.Peer, probe.V4));
}

// What a socket's queues hold: the error queue, first, the transmit stamps and, on a
// datagram socket, the ICMP errors (reading it also clears the socket error that an ICMP
// error leaves pending), then the ordinary queue.
std::span<const int> QueuesOf(const TIcmpChannel& channel) {
    static constexpr int kBothQueues[] = {MSG_ERRQUEUE, 0};
    static constexpr int kOrdinaryQueue[] = {0};
    if (channel.Kind == TIcmpSocketKind::Datagram || channel.TransmitStamps)
        return kBothQueues;
    return kOrdinaryQueue;
}

// Drops whatever waits on the socket: answers to earlier probes, late or duplicated.
void DiscardPending(TIcmpChannel& channel) {
    for (int flags : QueuesOf(channel)) {
        TReceived received;
        // Bounded, so that a flood cannot hold the probe back for ever.
        for (int i = 0; i < 4096 && ReadOne(channel, flags, received) != TReadResult::Empty; ++i) {
        }
    }
}

// Drops what waits on a datagram socket's error queue; tells whether any of it came from
// the network (an ICMP error), not from this host.
bool DiscardQueuedNetworkErrors(TIcmpChannel& channel) {
    bool fromNetwork = false;
    TReceived received;
    for (int i = 0; i < 4096; ++i) {
        const TReadResult result = ReadOne(channel, MSG_ERRQUEUE, received);
        if (result == TReadResult::Empty)
            break;
        if (result == TReadResult::Message && received.Control.Error &&
            received.Control.Error->Origin != SO_EE_ORIGIN_LOCAL)
            fromNetwork = true;
    }
    return fromNetwork;
}

// Sends the request; 0, or the errno of a send that failed here. An ICMP error that reaches
// a datagram socket also leaves a pending socket error, which the next send returns instead
// of sending: one for an earlier probe can arrive between our reading the queue and the
// send. That failure comes with its entry on the error queue; the entry is dropped and the
// send repeated, until the deadline. A failure of the send itself repeats and is reported.
int SendRequest(TIcmpChannel& channel, const std::vector<std::uint8_t>& request,
                const sockaddr* target, socklen_t targetSize, std::int64_t deadline,
                TDeparture& sent) {
    for (;;) {
        sent.ReadBeforeSend = ProbeMomentNow();
        RunBeforeProbeSend();
        if (::sendto(channel.Socket, request.data(), request.size(), 0, target, targetSize) >= 0) {
            if (channel.TransmitStamps)
                sent.StampKey = channel.NextStampKey++;
            return 0;
        }
        const int error = errno;
        if (channel.TransmitStamps) {
            channel.TransmitStamps = EnableTransmitStamps(channel.Socket);
            channel.NextStampKey = 0;
        }
        if (error == EINTR)
            continue;
        if (channel.Kind != TIcmpSocketKind::Datagram || !DiscardQueuedNetworkErrors(channel) ||
            ClockNanoseconds(CLOCK_MONOTONIC) >= deadline)
            return error;
    }
}

std::int64_t MeasuredRoundTrip(const TDeparture& sent, const TIcmpControl& control,
                               std::int64_t receivedMonotonic) {
    std::optional<std::int64_t> stamp;
    if (control.ReceiveTime)
        stamp = Nanoseconds(*control.ReceiveTime);
    return RoundTripNanoseconds(sent.Moment(), stamp, receivedMonotonic);
}

// Reads the request's transmit stamp where it has not been read yet: it is queued by the time
// the answer is, so this never waits. Whatever else the error queue holds is late or stray.
void TakeTransmitStamp(TIcmpChannel& channel, TDeparture& sent) {
    if (!sent.StampKey || sent.Stamped)
        return;
    TReceived received;
    for (int i = 0; i < 64 && !sent.Stamped; ++i) {
        const TReadResult result = ReadOne(channel, MSG_ERRQUEUE, received);
        if (result == TReadResult::Empty)
            break;
        if (result == TReadResult::Message)
            sent.Take(received.Control, ClockNanoseconds(CLOCK_MONOTONIC));
    }
}

// This probe's answer, as read, with the moment it was read.
struct TArrival {
    TProbeAnswer Answer; // its Data lies in the channel's receive buffer
    TIcmpControl Control;
    std::int64_t ReadAt; // CLOCK_MONOTONIC
};

// Reads what has arrived, without waiting, until this probe's answer turns up or nothing is
// left; strays are dropped. It stops at the deadline too, so that a flood cannot hold it.
std::optional<TArrival> TakeAnswer(TIcmpChannel& channel, const TSentProbe& probe,
                                   std::int64_t deadline, TDeparture& sent) {
    for (int flags : QueuesOf(channel)) {
        TReceived received;
        for (;;) {
            const TReadResult result = ReadOne(channel, flags, received);
            if (result == TReadResult::Empty)
                break;
            const std::int64_t now = ClockNanoseconds(CLOCK_MONOTONIC);
            // A failed read returned a pending socket error, once: no answer.
            if (result == TReadResult::Message) {
                sent.Take(received.Control, now);
                if (const auto answer = MatchReceived(channel, flags, received, probe))
                    return TArrival{*answer, received.Control, now};
            }
            if (now >= deadline)
                return std::nullopt;
        }
    }
    return std::nullopt;
}

// The outcome of one exchange: the answer (or the timeout, or a local failure) and the
// round-trip time; or that the stop event ended it.
struct TExchange {
    TProbeAnswer Answer;
    std::uint32_t RoundTripMicroseconds = 0;
    bool Stopped = false;
};

// Sends request to target on the channel and waits up to timeout ms for probe's answer.
TExchange Exchange(TIcmpChannel& channel, const TSentProbe& probe,
                   const std::vector<std::uint8_t>& request, const sockaddr* target,
                   socklen_t targetSize, const IP_OPTION_INFORMATION* options,
                   std::uint32_t timeout, const TEvent* stopEvent) {
    TExchange outcome;
    if (stopEvent != nullptr && stopEvent->IsSet()) {
        outcome.Stopped = true; // stopped before it began: nothing is sent
        return outcome;
    }
    DiscardPending(channel);
    if (!ApplyOptions(channel.Socket, channel.Family, options)) {
        outcome.Answer.Status = IP_BAD_OPTION;
        return outcome;
    }
    const std::int64_t deadline = ClockNanoseconds(CLOCK_MONOTONIC) +
                                  static_cast<std::int64_t>(timeout) * kNanosecondsPerMillisecond;
    TDeparture sent;
    if (const int error = SendRequest(channel, request, target, targetSize, deadline, sent)) {
        outcome.Answer.Status = LocalErrorStatus(error);
        return outcome;
    }
    for (;;) {
        if (const auto arrival = TakeAnswer(channel, probe, deadline, sent)) {
            TakeTransmitStamp(channel, sent);
            outcome.Answer = arrival->Answer;
            outcome.RoundTripMicroseconds = static_cast<std::uint32_t>(
                MeasuredRoundTrip(sent, arrival->Control, arrival->ReadAt) /
                kNanosecondsPerMicrosecond);
            return outcome;
        }
        const std::int64_t remaining = deadline - ClockNanoseconds(CLOCK_MONOTONIC);
        if (remaining <= 0)
            break;
        // The error queue wakes the wait too (POLLERR).
        const TWaitResult waited = WaitReadable(channel.Socket, stopEvent, remaining);
        if (waited == TWaitResult::Stopped) {
            outcome.Stopped = true;
            return outcome;
        }
        if (waited == TWaitResult::TimedOut)
            break;
    }
    return outcome; // IP_REQ_TIMED_OUT, no address, time 0
}

// The same exchange through the capability helper: it sends and matches; its record of the
// answer becomes ours. The TTL goes with the request; the type of service stays the
// system's, since the helper lets its callers choose nothing else of the packet.
TExchange ExchangeThroughHelper(TIcmpChannel& channel, std::span<const std::uint8_t> destination,
                                std::span<const std::uint8_t> payload,
                                const IP_OPTION_INFORMATION* options, std::uint32_t timeout,
                                const TEvent* stopEvent) {
    const int ttl = options != nullptr && options->Ttl != 0 ? options->Ttl : kDefaultTtl;
    const THelperProbeResult result =
        HelperProbe(channel.Helper, stopEvent, destination, ttl, payload, timeout);
    TExchange outcome;
    outcome.Stopped = result.Stopped;
    outcome.Answer.Status = result.Status;
    std::memcpy(&outcome.Answer.Address, result.Responder.data(), sizeof outcome.Answer.Address);
    std::memcpy(&outcome.Answer.Address6, result.Responder.data(), sizeof outcome.Answer.Address6);
    std::memcpy(channel.ReceiveBuffer.data(), result.Data.data(), result.DataSize);
    outcome.Answer.Data =
        std::span<const std::uint8_t>(channel.ReceiveBuffer.data(), result.DataSize);
    outcome.RoundTripMicroseconds =
        static_cast<std::uint32_t>(result.RoundTripNs / kNanosecondsPerMicrosecond);
    return outcome;
}

std::span<const std::uint8_t> RequestBytes(const void* requestData, std::uint16_t requestSize) {
    return {static_cast<const std::uint8_t*>(requestData), requestSize};
}

template <class Address> std::span<const std::uint8_t> AddressBytes(const Address& address) {
    return {reinterpret_cast<const std::uint8_t*>(&address), sizeof address};
}

HANDLE CreateChannel(int family) {
    auto channel = std::make_unique<TIcmpChannel>();
    channel->Family = family;
    std::uint16_t identifier = 0;
    int fd = OpenDatagramSocket(family, identifier);
    if (fd >= 0) {
        channel->Kind = TIcmpSocketKind::Datagram;
        channel->Identifier = identifier;
    } else {
        const int datagramError = errno;
        fd = ConfigureRawSocket(::socket(family, SOCK_RAW | SOCK_CLOEXEC, IcmpProtocol(family)),
                                family);
        const int rawError = errno;
        if (fd >= 0) {
            channel->Kind = TIcmpSocketKind::Raw;
            channel->Identifier = NextRawIdentifier();
        } else if (IsPermissionRefusal(rawError) && StartIcmpHelper(family, channel->Helper)) {
            // Without CAP_NET_RAW of its own, the program asks the capability helper.
            fd = channel->Helper.Channel;
            channel->Kind = TIcmpSocketKind::Helper;
            channel->Identifier = channel->Helper.Identifier;
        } else {
            errno = IsPermissionRefusal(datagramError) ? datagramError : rawError;
            return INVALID_HANDLE_VALUE;
        }
    }
    channel->Socket = fd;
    if (channel->Kind != TIcmpSocketKind::Helper) // the helper asks for them on its own socket
        channel->TransmitStamps = EnableTransmitStamps(fd);
    channel->ReceiveBuffer.resize(kLargestDatagram);
    return channel.release();
}

} // namespace

HANDLE IcmpCreateFile() { return CreateChannel(AF_INET); }

HANDLE Icmp6CreateFile() { return CreateChannel(AF_INET6); }

std::uint32_t IcmpSendEcho(HANDLE icmpHandle, std::uint32_t destinationAddress, void* requestData,
                           std::uint16_t requestSize, IP_OPTION_INFORMATION* requestOptions,
                           void* replyBuffer, std::uint32_t replySize, std::uint32_t timeout) {
    return IcmpSendEcho2(icmpHandle, nullptr, destinationAddress, requestData, requestSize,
                         requestOptions, replyBuffer, replySize, timeout);
}

std::uint32_t IcmpSendEcho2(HANDLE icmpHandle, const TEvent* stopEvent,
                            std::uint32_t destinationAddress, void* requestData,
                            std::uint16_t requestSize, IP_OPTION_INFORMATION* requestOptions,
                            void* replyBuffer, std::uint32_t replySize, std::uint32_t timeout) {
    if (!CallIsSound<ICMP_ECHO_REPLY>(icmpHandle, AF_INET, requestData, requestSize, replyBuffer,
                                      replySize))
        return 0;
    TIcmpChannel& channel = *icmpHandle;
    TSentProbe probe{};
    probe.V4 = {destinationAddress, channel.Identifier, channel.NextSequence++};
    sockaddr_in target{};
    target.sin_family = AF_INET;
    target.sin_addr.s_addr = destinationAddress;
    const auto payload = RequestBytes(requestData, requestSize);
    const TExchange outcome =
        channel.Kind == TIcmpSocketKind::Helper
            ? ExchangeThroughHelper(channel, AddressBytes(target.sin_addr), payload, requestOptions,
                                    timeout, stopEvent)
            : Exchange(channel, probe, BuildEchoRequest(probe.V4, payload),
                       reinterpret_cast<const sockaddr*>(&target), sizeof target, requestOptions,
                       timeout, stopEvent);
    channel.LastRoundTripMicroseconds = outcome.RoundTripMicroseconds;
    if (outcome.Stopped) {
        WriteReply(replyBuffer, 0, IP_REQ_TIMED_OUT, 0, {});
        errno = ECANCELED;
        return 0;
    }
    const TProbeAnswer& answer = outcome.Answer;
    WriteReply(replyBuffer, answer.Address, answer.Status,
               outcome.RoundTripMicroseconds / kMicrosecondsPerMillisecond,
               answer.Data.first(std::min<std::size_t>(answer.Data.size(), requestSize)));
    return 1;
}

std::uint32_t Icmp6SendEcho2(HANDLE icmpHandle, const TEvent* stopEvent,
                             const sockaddr_in6* destinationAddress, void* requestData,
                             std::uint16_t requestSize, IP_OPTION_INFORMATION* requestOptions,
                             void* replyBuffer, std::uint32_t replySize, std::uint32_t timeout) {
    if (!CallIsSound<ICMPV6_ECHO_REPLY>(icmpHandle, AF_INET6, requestData, requestSize, replyBuffer,
                                        replySize))
        return 0;
    if (destinationAddress == nullptr || destinationAddress->sin6_family != AF_INET6) {
        WriteRefusal<ICMPV6_ECHO_REPLY>(replyBuffer, replySize, IP_BAD_DESTINATION);
        errno = EINVAL;
        return 0;
    }
    TIcmpChannel& channel = *icmpHandle;
    TSentProbe probe{};
    probe.V6 = {destinationAddress->sin6_addr, channel.Identifier, channel.NextSequence++};
    sockaddr_in6 target = *destinationAddress;
    target.sin6_port = 0; // for a raw socket the port would name a protocol
    const auto payload = RequestBytes(requestData, requestSize);
    const TExchange outcome =
        channel.Kind == TIcmpSocketKind::Helper
            ? ExchangeThroughHelper(channel, AddressBytes(target.sin6_addr), payload,
                                    requestOptions, timeout, stopEvent)
            : Exchange(channel, probe, BuildEcho6Request(probe.V6, payload),
                       reinterpret_cast<const sockaddr*>(&target), sizeof target, requestOptions,
                       timeout, stopEvent);
    channel.LastRoundTripMicroseconds = outcome.RoundTripMicroseconds;
    if (outcome.Stopped) {
        WriteReply6(replyBuffer, in6_addr{}, IP_REQ_TIMED_OUT, 0, {});
        errno = ECANCELED;
        return 0;
    }
    const TProbeAnswer& answer = outcome.Answer;
    WriteReply6(replyBuffer, answer.Address6, answer.Status,
                outcome.RoundTripMicroseconds / kMicrosecondsPerMillisecond,
                answer.Data.first(std::min<std::size_t>(answer.Data.size(), requestSize)));
    return 1;
}

bool IcmpCloseHandle(HANDLE icmpHandle) {
    if (icmpHandle == INVALID_HANDLE_VALUE)
        return false;
    if (icmpHandle->Kind == TIcmpSocketKind::Helper)
        StopIcmpHelper(icmpHandle->Helper);
    else
        ::close(icmpHandle->Socket);
    delete icmpHandle;
    return true;
}

TIcmpSocketKind IcmpSocketKind(HANDLE icmpHandle) {
    return icmpHandle != INVALID_HANDLE_VALUE ? icmpHandle->Kind : TIcmpSocketKind::Datagram;
}

std::uint16_t IcmpEchoIdentifier(HANDLE icmpHandle) {
    return icmpHandle != INVALID_HANDLE_VALUE ? icmpHandle->Identifier : 0;
}

std::uint32_t IcmpRoundTripMicroseconds(HANDLE icmpHandle) {
    return icmpHandle != INVALID_HANDLE_VALUE ? icmpHandle->LastRoundTripMicroseconds : 0;
}
