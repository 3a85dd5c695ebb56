// SPDX-License-Identifier: MIT
#include "ProbeEngine.h"

#include "EchoFlow.h"
#include "HelperProtocol.h"
#include "IcmpHelper.h"
#include "IcmpReceive.h"
#include "ProbeChannel.h"
#include "ProbeSendHook.h"
#include "ProbeTiming.h"
#include "TransportProbe.h"

#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

namespace {

constexpr std::int64_t kNanosecondsPerMicrosecond = 1'000;
// How much longer than its timeout a probe through the helper may wait: the helper reports
// the timeout itself, this bounds only a helper that has stopped answering.
constexpr std::int64_t kHelperGraceNs = 1'000 * kNanosecondsPerMillisecond;
// How long a probe held back by the helper's limits waits before it is tried again.
constexpr std::int64_t kHelperRetryNs = 2 * kNanosecondsPerMillisecond;
// The helper's limits as the engine keeps them, a little inside the helper's own, whose
// clock runs apart from ours.
constexpr double kHelperSendsPerNs = kHelperProbesPerSecond * 0.98 / 1e9;
constexpr double kHelperTokens = kHelperBurst - 8;
// Messages read from one queue per wake-up, so that a flood cannot hold the loop.
constexpr int kMostReadPerWake = 4096;
// A send that a pending socket error refused is repeated at most this often.
constexpr int kMostSendAttempts = 8;
// What the helper is asked for when the caller leaves the TTL to the system: its default.
constexpr int kDefaultTtl = 64;
// UDP probes that hold no flow go to ports rising from the one asked for, over the range
// firewalls commonly open for traceroute (33434 to 33533 by default).
constexpr std::uint32_t kRisingUdpPorts = 100;

std::int64_t Now() { return ClockNanoseconds(CLOCK_MONOTONIC); }

// steady_clock is CLOCK_MONOTONIC on Linux: its time points are comparable with Now().
std::int64_t Monotonic(TProbeClock::time_point time) {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(time.time_since_epoch()).count();
}

// One channel per family and protocol: ICMP's first, so that Kind and Identifier name them.
constexpr std::size_t kSlotCount = 6;

int SlotIndex(int family, TProbeProtocol protocol) {
    const int protocolBase = 2 * static_cast<int>(protocol);
    if (family == AF_INET)
        return protocolBase;
    if (family == AF_INET6)
        return protocolBase + 1;
    return -1;
}

// Whether channel can send probes as method asks: the helper's requests carry a TTL and a
// payload up to its bound, and nothing else.
bool Honours(const TProbeChannel& channel, int family, const TProbeMethod& method) {
    if (channel.Kind != TIcmpSocketKind::Helper)
        return true;
    return method.Tos == 0 && method.SourceFamily == AF_UNSPEC && method.InterfaceIndex == 0 &&
           ProbePayloadSize(family, method) <= kHelperMaxPayload;
}

bool SetOption(int socket, const TSocketOption& option, int value) {
    return ::setsockopt(socket, option.Level, option.Name, &value, sizeof value) == 0;
}

// Sends bytes to target from socket, from the request's source address and by its interface
// where it names them (IP_PKTINFO, IPV6_PKTINFO: per datagram, so that the channel's socket
// stays every run's). sendmsg's result.
ssize_t SendDatagram(int socket, const TFamilyTraits& family, std::span<const std::uint8_t> bytes,
                     const sockaddr_storage& target, const TProbeRequest& request) {
    iovec vector{const_cast<std::uint8_t*>(bytes.data()), bytes.size()};
    msghdr message{};
    message.msg_name = const_cast<sockaddr_storage*>(&target);
    message.msg_namelen = family.SocketAddressSize;
    message.msg_iov = &vector;
    message.msg_iovlen = 1;
    alignas(cmsghdr) std::uint8_t control[CMSG_SPACE(sizeof(in6_pktinfo))]{};
    if (request.SourceFamily != AF_UNSPEC || request.InterfaceIndex != 0) {
        const bool ipv6 = family.Family == AF_INET6;
        const std::size_t size = ipv6 ? sizeof(in6_pktinfo) : sizeof(in_pktinfo);
        message.msg_control = control;
        message.msg_controllen = CMSG_SPACE(size);
        cmsghdr* header = CMSG_FIRSTHDR(&message);
        header->cmsg_len = CMSG_LEN(size);
        if (ipv6) {
            header->cmsg_level = IPPROTO_IPV6;
            header->cmsg_type = IPV6_PKTINFO;
            in6_pktinfo info{};
            std::memcpy(&info.ipi6_addr, request.Source.data(), sizeof info.ipi6_addr);
            info.ipi6_ifindex = request.InterfaceIndex;
            std::memcpy(CMSG_DATA(header), &info, sizeof info);
        } else {
            header->cmsg_level = IPPROTO_IP;
            header->cmsg_type = IP_PKTINFO;
            in_pktinfo info{};
            std::memcpy(&info.ipi_spec_dst, request.Source.data(), sizeof info.ipi_spec_dst);
            info.ipi_ifindex = static_cast<int>(request.InterfaceIndex);
            std::memcpy(CMSG_DATA(header), &info, sizeof info);
        }
    }
    return ::sendmsg(socket, &message, 0);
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
    sockaddr_storage local{};
    local.ss_family = static_cast<sa_family_t>(family.Family);
    std::memcpy(reinterpret_cast<std::uint8_t*>(&local) + family.AddressOffset,
                request.Source.data(), family.AddressSize);
    return ::bind(socket, reinterpret_cast<const sockaddr*>(&local), family.SocketAddressSize) == 0;
}

// The target as a socket address with the probe's port (for ICMP, none).
sockaddr_storage AddressWithPort(const TProbeRequest& request) {
    sockaddr_storage target = request.Target;
    if (request.Protocol != TProbeProtocol::Icmp)
        // The port sits at the same place in both families' socket addresses.
        reinterpret_cast<sockaddr_in&>(target).sin_port = htons(request.Port);
    return target;
}

// When a request left: the clock read right before the send, and the kernel's stamp once it
// has been read.
struct TDeparture {
    TProbeMoment ReadBeforeSend;
    std::optional<std::uint32_t> StampKey; // none: no stamp comes
    std::optional<TProbeMoment> Stamped;

    void Take(const TIcmpTransmitStamp& stamp, std::int64_t readMonotonic) {
        if (!Stamped)
            Stamped = DepartureMoment(ReadBeforeSend, Nanoseconds(stamp.Time), readMonotonic);
    }
    TProbeMoment Moment() const { return Stamped.value_or(ReadBeforeSend); }
};

std::uint32_t RoundTripMicroseconds(const TDeparture& sent, const TIcmpControl& control,
                                    std::int64_t receivedMonotonic) {
    std::optional<std::int64_t> stamp;
    if (control.ReceiveTime)
        stamp = Nanoseconds(*control.ReceiveTime);
    return static_cast<std::uint32_t>(
        RoundTripNanoseconds(sent.Moment(), stamp, receivedMonotonic) / kNanosecondsPerMicrosecond);
}

// The destination port of a UDP probe: its flow's, or, holding none, one that rises with
// each probe as traceroute's do (kept within the ports from the one asked for).
std::uint16_t UdpProbePort(const TProbeRequest& request, std::uint16_t sequence) {
    const std::uint32_t ports = 0x10000U - request.Port;
    const std::uint32_t offset = request.Flow ? *request.Flow : sequence % kRisingUdpPorts;
    return static_cast<std::uint16_t>(request.Port + offset % ports);
}

bool IsZero(const TProbeAddress& address) { return address == TProbeAddress{}; }

// The outcome of a probe that drew an answer (or a local refusal, from nobody); the echoed
// payload kept to what the probe sent.
TProbeResult AnswerResult(const TProbeAddress& responder, std::uint32_t status, std::uint8_t type,
                          std::uint8_t code, std::uint32_t roundTripUs,
                          std::span<const std::uint8_t> data, std::size_t sentPayload) {
    TProbeResult result;
    result.Status = status;
    result.Responder = responder;
    result.Answered = !IsZero(responder);
    result.IcmpType = type;
    result.IcmpCode = code;
    result.RoundTripUs = roundTripUs;
    const std::span<const std::uint8_t> kept = data.first(std::min(data.size(), sentPayload));
    result.Data.assign(kept.begin(), kept.end());
    return result;
}

} // namespace

class TProbeEngine::TImpl {
public:
    explicit TImpl(TProbeChannelOpener opener);
    ~TImpl();

    int Open(int family, const TProbeMethod& method);
    std::uint64_t NewOwner();
    void Send(std::uint64_t owner, TProbeRequest request, TProbeDone done);
    void Cancel(std::uint64_t owner);
    TIcmpSocketKind Kind(int family) const;
    std::uint16_t Identifier(int family) const;
    bool OnItsThread() const { return std::this_thread::get_id() == FThread.get_id(); }
    // The end asked for from within a done, on the engine's own thread: the loop ends when
    // the done returns, and the thread frees self as its last act.
    static void EndFromWithin(std::unique_ptr<TImpl> self);

private:
    struct TProbe {
        std::uint64_t Owner = 0;
        TProbeRequest Request;
        TProbeDone Done;
        bool InFlight = false;
        std::int64_t Due = 0; // when it is sent, or, in flight, when it times out
        // The echo sequence (UDP: key), the helper request's sequence, or the TCP probe's socket
        std::uint32_t WireKey = 0;
        TEchoProbe Echo; // as sent on a socket of ours
        TDeparture Departure;
    };
    struct TSlot {
        std::unique_ptr<TProbeChannel> Channel;
        std::unordered_map<std::uint32_t, std::uint64_t> Flight; // wire key -> probe
        std::unordered_map<std::uint32_t, std::uint64_t> Stamps; // transmit stamp key -> probe
        bool Broken = false;                                     // a helper that went away
        double Tokens = kHelperTokens;
        std::int64_t TokensAt = 0;
    };
    struct TCompletion {
        std::uint64_t Owner;
        TProbeDone Done;
        TProbeResult Result;
    };

    void Loop();
    void Wake();
    bool OnEngineThread() const { return std::this_thread::get_id() == FEngineThread; }
    TSlot* SlotOf(const TProbeRequest& request);
    void Arm(std::uint64_t id, TProbe& probe, std::int64_t due);
    void FireTimers();
    void Launch(std::uint64_t id, TProbe& probe);
    void LaunchOnSocket(std::uint64_t id, TProbe& probe, TSlot& slot);
    void LaunchTcp(std::uint64_t id, TProbe& probe, TSlot& slot);
    void ReadTcpProbe(TSlot& slot, int socket, short events);
    void LaunchThroughHelper(std::uint64_t id, TProbe& probe, TSlot& slot);
    bool TakeHelperToken(TSlot& slot, std::int64_t now);
    bool ApplyOptions(TProbeChannel& channel, const TProbeRequest& request);
    bool ReadSocket(TSlot& slot);
    void TakeMessage(TSlot& slot, int flags, const TReceived& received, std::int64_t readAt);
    void ReadHelper(TSlot& slot);
    void BreakHelper(TSlot& slot);
    void Withdraw(std::uint64_t id, TProbe& probe);
    void Finish(std::uint64_t id, const TProbeResult& result);
    // Finishes the probe with status, nobody having answered.
    void Fail(std::uint64_t id, std::uint32_t status);
    void Deliver();

    const TProbeChannelOpener FOpener;
    mutable std::mutex FLock; // guards everything below but FThread
    std::condition_variable FDelivered;
    std::mutex FOpenLock; // one channel opening at a time
    const int FWake;      // an eventfd: new work, a new channel, the end
    bool FEnding = false;
    std::uint64_t FNextOwner = 1;
    std::uint64_t FNextProbe = 1;
    std::unordered_map<std::uint64_t, TProbe> FProbes;
    std::set<std::pair<std::int64_t, std::uint64_t>> FTimers; // (CLOCK_MONOTONIC ns, probe)
    std::array<std::unique_ptr<TSlot>, kSlotCount> FSlots;    // by SlotIndex
    std::vector<std::unique_ptr<TSlot>> FRetired;             // broken helpers, closed at the end
    std::deque<TCompletion> FReady;
    std::uint64_t FDeliveringOwner = 0; // whose done runs now on the engine's thread
    std::thread::id FEngineThread;      // set by the thread itself as it starts
    std::unique_ptr<TImpl> FSelf;       // see EndFromWithin
    std::thread FThread;
};

TProbeEngine::TImpl::TImpl(TProbeChannelOpener opener)
    : FOpener(std::move(opener)), FWake(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {
    FThread = std::thread([this] {
        Loop();
        std::unique_ptr<TImpl> self;
        {
            const std::lock_guard lock(FLock);
            self = std::move(FSelf);
        }
    }); // an engine ended from within a done is freed here, by its own thread
}

void TProbeEngine::TImpl::EndFromWithin(std::unique_ptr<TImpl> self) {
    TImpl& engine = *self;
    const std::lock_guard lock(engine.FLock);
    engine.FEnding = true;
    engine.FSelf = std::move(self);
}

TProbeEngine::TImpl::~TImpl() {
    {
        const std::lock_guard lock(FLock);
        FEnding = true;
    }
    Wake();
    // Freed by its own thread (EndFromWithin), which cannot wait for itself.
    if (OnItsThread())
        FThread.detach();
    else
        FThread.join();
    for (auto& slot : FSlots)
        if (slot && slot->Channel)
            CloseProbeChannel(*slot->Channel);
    for (auto& slot : FRetired)
        CloseProbeChannel(*slot->Channel);
    if (FWake >= 0)
        ::close(FWake);
}

void TProbeEngine::TImpl::Wake() {
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t written = ::write(FWake, &one, sizeof one);
}

int TProbeEngine::TImpl::Open(int family, const TProbeMethod& method) {
    const TProbeProtocol protocol = method.Protocol;
    const int index = SlotIndex(family, protocol);
    if (index < 0 || (method.SourceFamily != AF_UNSPEC && method.SourceFamily != family))
        return EAFNOSUPPORT;
    const std::lock_guard opening(FOpenLock);
    {
        const std::lock_guard lock(FLock);
        if (FSlots[index] && !FSlots[index]->Broken)
            return Honours(*FSlots[index]->Channel, family, method) ? 0 : EOPNOTSUPP;
    }
    // Opened outside the lock: starting a helper takes a while, and probes go on meanwhile.
    std::unique_ptr<TProbeChannel> channel =
        protocol == TProbeProtocol::Icmp ? FOpener(family) : OpenTransportChannel(family, protocol);
    if (!channel)
        return errno;
    auto slot = std::make_unique<TSlot>();
    slot->Channel = std::move(channel);
    {
        const std::lock_guard lock(FLock);
        if (FSlots[index])
            FRetired.push_back(std::move(FSlots[index]));
        FSlots[index] = std::move(slot);
    }
    Wake();
    return Honours(*FSlots[index]->Channel, family, method) ? 0 : EOPNOTSUPP;
}

std::uint64_t TProbeEngine::TImpl::NewOwner() {
    const std::lock_guard lock(FLock);
    return FNextOwner++;
}

void TProbeEngine::TImpl::Send(std::uint64_t owner, TProbeRequest request, TProbeDone done) {
    {
        const std::lock_guard lock(FLock);
        const std::uint64_t id = FNextProbe++;
        TProbe& probe = FProbes[id];
        probe.Owner = owner;
        probe.Request = std::move(request);
        probe.Done = std::move(done);
        Arm(id, probe, Monotonic(probe.Request.SendAt));
    }
    Wake();
}

void TProbeEngine::TImpl::Cancel(std::uint64_t owner) {
    std::unique_lock lock(FLock);
    std::vector<std::uint64_t> withdrawn;
    for (const auto& [id, probe] : FProbes)
        if (probe.Owner == owner)
            withdrawn.push_back(id);
    for (std::uint64_t id : withdrawn) {
        Withdraw(id, FProbes.at(id));
        FProbes.erase(id);
    }
    std::erase_if(FReady, [owner](const TCompletion& done) { return done.Owner == owner; });
    if (!OnEngineThread())
        FDelivered.wait(lock, [&] { return FDeliveringOwner != owner; });
}

TIcmpSocketKind TProbeEngine::TImpl::Kind(int family) const {
    const std::lock_guard lock(FLock);
    const int index = SlotIndex(family, TProbeProtocol::Icmp);
    return index >= 0 && FSlots[index] ? FSlots[index]->Channel->Kind : TIcmpSocketKind::Datagram;
}

std::uint16_t TProbeEngine::TImpl::Identifier(int family) const {
    const std::lock_guard lock(FLock);
    const int index = SlotIndex(family, TProbeProtocol::Icmp);
    return index >= 0 && FSlots[index] ? FSlots[index]->Channel->Identifier : 0;
}

TProbeEngine::TImpl::TSlot* TProbeEngine::TImpl::SlotOf(const TProbeRequest& request) {
    const int index = SlotIndex(request.Family, request.Protocol);
    return index >= 0 ? FSlots[index].get() : nullptr;
}

void TProbeEngine::TImpl::Arm(std::uint64_t id, TProbe& probe, std::int64_t due) {
    probe.Due = due;
    FTimers.emplace(due, id);
}

// Takes the probe out of the timers and its channel's flight; the caller erases it.
void TProbeEngine::TImpl::Withdraw(std::uint64_t id, TProbe& probe) {
    FTimers.erase({probe.Due, id});
    if (!probe.InFlight)
        return;
    if (TSlot* slot = SlotOf(probe.Request)) {
        slot->Flight.erase(probe.WireKey);
        if (probe.Departure.StampKey)
            slot->Stamps.erase(*probe.Departure.StampKey);
        // A TCP probe's connection goes with it, reset if it got that far.
        if (slot->Channel->Protocol == TProbeProtocol::Tcp)
            ::close(static_cast<int>(probe.WireKey));
    }
}

void TProbeEngine::TImpl::Finish(std::uint64_t id, const TProbeResult& result) {
    const auto found = FProbes.find(id);
    if (found == FProbes.end())
        return;
    Withdraw(id, found->second);
    FReady.push_back({found->second.Owner, std::move(found->second.Done), result});
    FProbes.erase(found);
}

void TProbeEngine::TImpl::Fail(std::uint64_t id, std::uint32_t status) {
    TProbeResult failed;
    failed.Status = status;
    Finish(id, failed);
}

void TProbeEngine::TImpl::FireTimers() {
    for (;;) {
        const std::int64_t now = Now();
        if (FTimers.empty() || FTimers.begin()->first > now)
            return;
        const std::uint64_t id = FTimers.begin()->second;
        FTimers.erase(FTimers.begin());
        TProbe& probe = FProbes.at(id);
        if (probe.InFlight)
            Fail(id, IP_REQ_TIMED_OUT); // nobody, time 0
        else
            Launch(id, probe);
    }
}

void TProbeEngine::TImpl::Launch(std::uint64_t id, TProbe& probe) {
    TSlot* slot = SlotOf(probe.Request);
    if (slot == nullptr || slot->Broken) {
        Fail(id, IP_GENERAL_FAILURE);
        return;
    }
    if (slot->Channel->Protocol == TProbeProtocol::Tcp)
        LaunchTcp(id, probe, *slot);
    else if (slot->Channel->Kind == TIcmpSocketKind::Helper)
        LaunchThroughHelper(id, probe, *slot);
    else
        LaunchOnSocket(id, probe, *slot);
}

bool TProbeEngine::TImpl::ApplyOptions(TProbeChannel& channel, const TProbeRequest& request) {
    // TTL 0 cannot be sent; it means the system's default (-1).
    const int ttl = request.Ttl != 0 ? request.Ttl : -1;
    const TFamilyTraits& family = *channel.Family;
    if (ttl != channel.AppliedTtl) {
        if (!SetOption(channel.Socket, family.HopLimit, ttl))
            return false;
        channel.AppliedTtl = ttl;
    }
    if (request.Tos != channel.AppliedTos) {
        if (!SetOption(channel.Socket, family.TrafficClass, request.Tos))
            return false;
        channel.AppliedTos = request.Tos;
    }
    return true;
}

void TProbeEngine::TImpl::LaunchOnSocket(std::uint64_t id, TProbe& probe, TSlot& slot) {
    TProbeChannel& channel = *slot.Channel;
    if (slot.Flight.size() >= 0xffff) {
        Fail(id, IP_NO_RESOURCES);
        return;
    }
    std::uint16_t sequence = channel.NextSequence++;
    while (slot.Flight.contains(sequence))
        sequence = channel.NextSequence++;
    const TFamilyTraits& family = *channel.Family;
    std::memcpy(probe.Echo.Destination.data(),
                reinterpret_cast<const std::uint8_t*>(&probe.Request.Target) + family.AddressOffset,
                family.AddressSize);
    probe.Echo.Identifier = channel.Identifier;
    probe.Echo.Sequence = sequence;
    if (channel.Protocol == TProbeProtocol::Udp)
        probe.Request.Port = UdpProbePort(probe.Request, sequence);
    probe.Echo.Port = probe.Request.Port;
    if (!ApplyOptions(channel, probe.Request)) {
        Fail(id, IP_BAD_OPTION);
        return;
    }
    std::vector<std::uint8_t> request;
    if (channel.Protocol == TProbeProtocol::Udp)
        request = BuildUdpPayload(sequence, probe.Request.Payload.size());
    else if (probe.Request.Flow)
        request = family.BuildRequest(
            probe.Echo, EchoFlowPayload(probe.Request.Payload, sequence, *probe.Request.Flow));
    else
        request = family.BuildRequest(probe.Echo, probe.Request.Payload);
    const sockaddr_storage target = AddressWithPort(probe.Request);
    for (int attempt = 1;; ++attempt) {
        probe.Departure.ReadBeforeSend = ProbeMomentNow();
        RunBeforeProbeSend();
        if (SendDatagram(channel.Socket, family, request, target, probe.Request) >= 0)
            break;
        const int error = errno;
        if (channel.TransmitStamps) {
            // A failed send may have used up a number of the count without a stamp: the
            // count starts again, and the keys of earlier sends name nothing any more.
            channel.TransmitStamps = EnableTransmitStamps(channel.Socket);
            channel.NextStampKey = 0;
            slot.Stamps.clear();
            for (auto& [key, other] : slot.Flight)
                FProbes.at(other).Departure.StampKey.reset();
        }
        if (error == EINTR)
            continue;
        // A pending error of an ICMP error refused the send: its entry is read (an answer to
        // another probe, matched as any) and the send repeated.
        if (channel.Kind == TIcmpSocketKind::Datagram && attempt < kMostSendAttempts &&
            ReadSocket(slot))
            continue;
        Fail(id, LocalErrorStatus(error));
        return;
    }
    if (channel.TransmitStamps) {
        probe.Departure.StampKey = channel.NextStampKey++;
        slot.Stamps[*probe.Departure.StampKey] = id;
    }
    probe.InFlight = true;
    probe.WireKey = sequence;
    slot.Flight[sequence] = id;
    Arm(id, probe, Now() + std::int64_t{probe.Request.TimeoutMs} * kNanosecondsPerMillisecond);
}

void TProbeEngine::TImpl::LaunchTcp(std::uint64_t id, TProbe& probe, TSlot& slot) {
    const TProbeChannel& channel = *slot.Channel;
    const TFamilyTraits& family = *channel.Family;
    const int socket = OpenTcpProbeSocket(channel);
    if (socket < 0) {
        Fail(id, LocalErrorStatus(errno));
        return;
    }
    const int ttl = probe.Request.Ttl != 0 ? probe.Request.Ttl : -1;
    if (!SetOption(socket, family.HopLimit, ttl) ||
        !SetOption(socket, family.TrafficClass, probe.Request.Tos)) {
        ::close(socket);
        Fail(id, IP_BAD_OPTION);
        return;
    }
    if (!BindTcpProbe(socket, family, probe.Request)) {
        const int error = errno;
        ::close(socket);
        Fail(id, LocalErrorStatus(error));
        return;
    }
    std::memcpy(probe.Echo.Destination.data(),
                reinterpret_cast<const std::uint8_t*>(&probe.Request.Target) + family.AddressOffset,
                family.AddressSize);
    probe.Echo.Port = probe.Request.Port;
    const sockaddr_storage target = AddressWithPort(probe.Request);
    probe.Departure.ReadBeforeSend = ProbeMomentNow();
    RunBeforeProbeSend();
    int connected;
    do
        connected =
            ::connect(socket, reinterpret_cast<const sockaddr*>(&target), family.SocketAddressSize);
    while (connected != 0 && errno == EINTR);
    const int connectError = connected == 0 ? 0 : errno;
    sockaddr_storage local{};
    socklen_t localSize = sizeof local;
    if (::getsockname(socket, reinterpret_cast<sockaddr*>(&local), &localSize) == 0)
        probe.Echo.Identifier = ntohs(reinterpret_cast<const sockaddr_in*>(&local)->sin_port);
    // From here the socket is the probe's: withdrawing the probe closes it.
    probe.InFlight = true;
    probe.WireKey = static_cast<std::uint32_t>(socket);
    slot.Flight[probe.WireKey] = id;
    if (connectError != EINPROGRESS) {
        // Settled at once (a target on this host): connected, refused, or a local failure.
        const TEchoAnswer answer = TcpConnectOutcome(connectError, probe.Echo.Destination);
        Finish(id,
               AnswerResult(answer.Address, answer.Status, 0, 0,
                            RoundTripMicroseconds(probe.Departure, TIcmpControl{}, Now()), {}, 0));
        return;
    }
    Arm(id, probe, Now() + std::int64_t{probe.Request.TimeoutMs} * kNanosecondsPerMillisecond);
}

void TProbeEngine::TImpl::ReadTcpProbe(TSlot& slot, int socket, short events) {
    const auto found = slot.Flight.find(static_cast<std::uint32_t>(socket));
    if (found == slot.Flight.end())
        return; // withdrawn while the loop waited
    const std::uint64_t id = found->second;
    TProbe& probe = FProbes.at(id);
    TProbeChannel& channel = *slot.Channel;
    // An ICMP error about the SYN comes first: a router on the way, or a refusal.
    TReceived received;
    for (int i = 0; i < kMostReadPerWake; ++i) {
        const TReadResult read = ReadOneFrom(socket, channel, MSG_ERRQUEUE, received);
        if (read == TReadResult::Empty)
            break;
        if (read == TReadResult::Failed)
            continue;
        const std::int64_t readAt = Now();
        if (const auto answer = MatchReceived(channel, MSG_ERRQUEUE, received, probe.Echo)) {
            TProbeResult result = AnswerResult(
                answer->Address, answer->Status, answer->IcmpType, answer->IcmpCode,
                RoundTripMicroseconds(probe.Departure, received.Control, readAt), {}, 0);
            result.Mpls = ReceivedMplsLabels(channel, MSG_ERRQUEUE, received);
            Finish(id, result);
            return;
        }
    }
    int socketError = 0;
    socklen_t size = sizeof socketError;
    if (::getsockopt(socket, SOL_SOCKET, SO_ERROR, &socketError, &size) != 0)
        socketError = errno;
    if (socketError == 0 && !(events & POLLOUT))
        return; // nothing settled yet
    const TEchoAnswer answer = TcpConnectOutcome(socketError, probe.Echo.Destination);
    Finish(id, AnswerResult(answer.Address, answer.Status, 0, 0,
                            RoundTripMicroseconds(probe.Departure, TIcmpControl{}, Now()), {}, 0));
}

bool TProbeEngine::TImpl::TakeHelperToken(TSlot& slot, std::int64_t now) {
    if (slot.TokensAt != 0)
        slot.Tokens =
            std::min(kHelperTokens,
                     slot.Tokens + static_cast<double>(now - slot.TokensAt) * kHelperSendsPerNs);
    slot.TokensAt = now;
    if (slot.Tokens < 1)
        return false;
    slot.Tokens -= 1;
    return true;
}

void TProbeEngine::TImpl::LaunchThroughHelper(std::uint64_t id, TProbe& probe, TSlot& slot) {
    TProbeChannel& channel = *slot.Channel;
    const std::int64_t now = Now();
    if (slot.Flight.size() >= kHelperMaxInFlight || !TakeHelperToken(slot, now)) {
        Arm(id, probe, now + kHelperRetryNs); // held back, not refused
        return;
    }
    const TFamilyTraits& family = *channel.Family;
    const std::span<const std::uint8_t> destination(
        reinterpret_cast<const std::uint8_t*>(&probe.Request.Target) + family.AddressOffset,
        family.AddressSize);
    const int ttl = probe.Request.Ttl != 0 ? probe.Request.Ttl : kDefaultTtl;
    const std::uint32_t sequence = ++channel.Helper.LastSequence;
    const std::optional<THelperRequest> request =
        HelperRequest(sequence, destination, ttl, probe.Request.Payload, probe.Request.TimeoutMs,
                      probe.Request.Flow);
    if (!request) {
        Fail(id, IP_PACKET_TOO_BIG);
        return;
    }
    switch (SendHelperRequest(channel.Helper, *request)) {
    case THelperSend::Sent:
        break;
    case THelperSend::Full:
        Arm(id, probe, now + kHelperRetryNs);
        return;
    case THelperSend::Broken:
        BreakHelper(slot);
        Fail(id, IP_GENERAL_FAILURE);
        return;
    }
    probe.InFlight = true;
    probe.WireKey = sequence;
    slot.Flight[sequence] = id;
    Arm(id, probe,
        now + std::int64_t{probe.Request.TimeoutMs} * kNanosecondsPerMillisecond + kHelperGraceNs);
}

bool TProbeEngine::TImpl::ReadSocket(TSlot& slot) {
    bool networkError = false;
    TProbeChannel& channel = *slot.Channel;
    for (int flags : QueuesOf(channel)) {
        TReceived received;
        for (int i = 0; i < kMostReadPerWake; ++i) {
            const TReadResult result = ReadOne(channel, flags, received);
            if (result == TReadResult::Empty)
                break;
            if (result == TReadResult::Failed) // a pending socket error, returned once
                continue;
            if ((flags & MSG_ERRQUEUE) && IsNetworkError(received))
                networkError = true;
            TakeMessage(slot, flags, received, Now());
        }
    }
    return networkError;
}

void TProbeEngine::TImpl::TakeMessage(TSlot& slot, int flags, const TReceived& received,
                                      std::int64_t readAt) {
    if (const auto& stamp = received.Control.TransmitStamp) {
        const auto owner = slot.Stamps.find(stamp->Key);
        if (owner != slot.Stamps.end()) {
            FProbes.at(owner->second).Departure.Take(*stamp, readAt);
            slot.Stamps.erase(owner);
        }
        return;
    }
    // The sequence it carries names the one probe it can be for; the matcher decides.
    const std::optional<std::uint16_t> sequence = ClaimedSequence(*slot.Channel, flags, received);
    const auto claimed = sequence ? slot.Flight.find(*sequence) : slot.Flight.end();
    if (claimed == slot.Flight.end())
        return; // late, duplicated, withdrawn or stray
    const std::uint64_t id = claimed->second;
    TProbe& probe = FProbes.at(id);
    const std::optional<TEchoAnswer> answer =
        MatchReceived(*slot.Channel, flags, received, probe.Echo);
    if (!answer)
        return;
    // A UDP probe's payload is nothing of the caller's to hand back.
    const std::size_t echoed =
        slot.Channel->Protocol == TProbeProtocol::Icmp ? probe.Request.Payload.size() : 0;
    TProbeResult result = AnswerResult(
        answer->Address, answer->Status, answer->IcmpType, answer->IcmpCode,
        RoundTripMicroseconds(probe.Departure, received.Control, readAt), answer->Data, echoed);
    result.Mpls = ReceivedMplsLabels(*slot.Channel, flags, received);
    Finish(id, result);
}

void TProbeEngine::TImpl::ReadHelper(TSlot& slot) {
    for (int i = 0; i < kMostReadPerWake; ++i) {
        THelperReply reply{};
        const THelperRead read = ReadHelperRecord(slot.Channel->Socket, reply);
        if (read == THelperRead::Empty)
            return;
        if (read == THelperRead::Broken) {
            BreakHelper(slot);
            return;
        }
        const auto found = slot.Flight.find(reply.Sequence);
        if (found == slot.Flight.end())
            continue; // a probe withdrawn meanwhile
        const std::uint64_t id = found->second;
        THelperProbeResult answer = HelperRecordResult(reply);
        TProbeResult result = AnswerResult(
            answer.Responder, answer.Status, answer.IcmpType, answer.IcmpCode,
            static_cast<std::uint32_t>(answer.RoundTripNs / kNanosecondsPerMicrosecond),
            std::span(answer.Data).first(answer.DataSize), FProbes.at(id).Request.Payload.size());
        result.Mpls = std::move(answer.Mpls);
        Finish(id, result);
    }
}

// The helper went away or broke the protocol: every probe it held fails, and so does every
// later one until the family's channel is opened again.
void TProbeEngine::TImpl::BreakHelper(TSlot& slot) {
    slot.Broken = true;
    std::vector<std::uint64_t> held;
    for (const auto& [key, id] : slot.Flight)
        held.push_back(id);
    for (std::uint64_t id : held)
        Fail(id, IP_GENERAL_FAILURE);
}

void TProbeEngine::TImpl::Deliver() {
    std::unique_lock lock(FLock);
    while (!FReady.empty()) {
        TCompletion completion = std::move(FReady.front());
        FReady.pop_front();
        FDeliveringOwner = completion.Owner;
        lock.unlock();
        completion.Done(completion.Result);
        lock.lock();
        FDeliveringOwner = 0;
        FDelivered.notify_all();
    }
}

void TProbeEngine::TImpl::Loop() {
    {
        const std::lock_guard lock(FLock);
        FEngineThread = std::this_thread::get_id();
    }
    std::vector<pollfd> polled;
    std::vector<TSlot*> slots; // the slot of each polled descriptor after the eventfd
    for (;;) {
        timespec wait{};
        bool waitForever = true;
        {
            const std::lock_guard lock(FLock);
            if (FEnding)
                return;
            FireTimers();
            polled.assign(1, pollfd{FWake, POLLIN, 0});
            slots.clear();
            for (const auto& slot : FSlots) {
                if (!slot || slot->Broken)
                    continue;
                if (slot->Channel->Protocol == TProbeProtocol::Tcp) {
                    // Each TCP probe has its socket: connected (writable) or failed (error).
                    for (const auto& [socket, id] : slot->Flight) {
                        polled.push_back(pollfd{static_cast<int>(socket), POLLOUT, 0});
                        slots.push_back(slot.get());
                    }
                    continue;
                }
                polled.push_back(pollfd{slot->Channel->Socket, POLLIN, 0});
                slots.push_back(slot.get());
            }
            if (!FTimers.empty()) {
                const std::int64_t left = std::max<std::int64_t>(0, FTimers.begin()->first - Now());
                wait.tv_sec = left / kNanosecondsPerSecond;
                wait.tv_nsec = left % kNanosecondsPerSecond;
                waitForever = false;
            }
        }
        // A done that sends or withdraws wakes the wait below through the eventfd.
        Deliver();
        ::ppoll(polled.data(), polled.size(), waitForever ? nullptr : &wait, nullptr);
        if (polled[0].revents != 0) {
            std::uint64_t count = 0;
            [[maybe_unused]] const ssize_t read = ::read(FWake, &count, sizeof count);
        }
        {
            const std::lock_guard lock(FLock);
            for (std::size_t i = 0; i < slots.size(); ++i) {
                if (polled[i + 1].revents == 0 || slots[i]->Broken)
                    continue;
                if (slots[i]->Channel->Protocol == TProbeProtocol::Tcp)
                    ReadTcpProbe(*slots[i], polled[i + 1].fd, polled[i + 1].revents);
                else if (slots[i]->Channel->Kind == TIcmpSocketKind::Helper)
                    ReadHelper(*slots[i]);
                else
                    ReadSocket(*slots[i]);
            }
        }
        Deliver();
    }
}

TProbeEngine::TProbeEngine() : TProbeEngine(OpenProbeChannel) {}

TProbeEngine::TProbeEngine(TProbeChannelOpener opener)
    : FImpl(std::make_unique<TImpl>(std::move(opener))) {}

TProbeEngine::~TProbeEngine() {
    // The last holder letting go from within a done, on the engine's thread: the thread
    // must finish that done before anything of the engine may go.
    if (FImpl->OnItsThread())
        TImpl::EndFromWithin(std::move(FImpl));
}

std::shared_ptr<TProbeEngine> TProbeEngine::Shared() {
    static std::mutex lock;
    static std::weak_ptr<TProbeEngine> shared;
    const std::lock_guard guard(lock);
    std::shared_ptr<TProbeEngine> engine = shared.lock();
    if (!engine) {
        engine = std::make_shared<TProbeEngine>();
        shared = engine;
    }
    return engine;
}

int TProbeEngine::Open(int family, const TProbeMethod& method) {
    return FImpl->Open(family, method);
}

std::uint64_t TProbeEngine::NewOwner() { return FImpl->NewOwner(); }

void TProbeEngine::Send(std::uint64_t owner, TProbeRequest request, TProbeDone done) {
    FImpl->Send(owner, std::move(request), std::move(done));
}

void TProbeEngine::Cancel(std::uint64_t owner) { FImpl->Cancel(owner); }

TIcmpSocketKind TProbeEngine::Kind(int family) const { return FImpl->Kind(family); }

std::uint16_t TProbeEngine::Identifier(int family) const { return FImpl->Identifier(family); }
