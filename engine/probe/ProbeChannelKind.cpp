// SPDX-License-Identifier: MIT
#include "ProbeChannelKind.h"

#include "HelperProbeKind.h"
#include "IcmpSocketKinds.h"
#include "ProbeKindSupport.h"
#include "TcpProbeKind.h"
#include "UdpProbeKind.h"

#include <netinet/in.h>
#include <sys/random.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace {

// Picks the driver for an opened channel and supplies the steps the drivers share: departure
// times, deadlines, round trips, results, socket options and addresses. ChannelKindOf hands the
// channel to a kind, whose base owns it from then on and closes it when destroyed. A kind records
// its probes in FFlight under their wire key, and the engine calls Withdraw as a probe in flight
// is settled or cancelled.
constexpr std::int64_t kNanosecondsPerMicrosecond = 1'000;

bool IsZero(const TProbeAddress& address) { return address == TProbeAddress{}; }

} // namespace

// The first stamp wins: a later one leaves Stamped as it is, so Moment() cannot shift once a stamp
// is taken.
void TDeparture::Take(const TIcmpTransmitStamp& stamp, std::int64_t readMonotonic) {
    if (!Stamped)
        Stamped = DepartureMoment(ReadBeforeSend, Nanoseconds(stamp.Time), readMonotonic);
}

// Finish takes the probe out of the engine, so a reference got from Probe(id) must not be used
// after this call.
void TProbeEngineSide::Fail(std::uint64_t id, std::uint32_t status) {
    TProbeResult failed;
    failed.Status = status;
    Finish(id, failed);
}

TProbeChannelKind::TProbeChannelKind(std::unique_ptr<TProbeChannel> channel)
    : FChannel(std::move(channel)) {}

TProbeChannelKind::~TProbeChannelKind() { CloseProbeChannel(*FChannel); }

// Where Socket is -1, ppoll skips the entry and reports no events for it.
void TProbeChannelKind::AddDescriptors(std::vector<pollfd>& polled) const {
    polled.push_back(pollfd{FChannel->Socket, POLLIN, 0});
}

// WireKey must still be the key the probe was filed under; a key not in the map erases nothing.
void TProbeChannelKind::Withdraw(TProbeOnWire& probe) { FFlight.erase(probe.WireKey); }

bool TProbeChannelKind::Honours(int /*family*/, const TProbeMethod& /*method*/) const {
    return true;
}

// Protocol is tested first because Kind defaults to Datagram, so on its own it cannot tell a UDP
// or TCP channel from an ICMP one.
std::unique_ptr<TProbeChannelKind> ChannelKindOf(std::unique_ptr<TProbeChannel> channel) {
    switch (channel->Protocol) {
    case TProbeProtocol::Udp:
        return std::make_unique<TUdpProbeKind>(std::move(channel));
    case TProbeProtocol::Tcp:
        return std::make_unique<TTcpProbeKind>(std::move(channel));
    case TProbeProtocol::Icmp:
        break;
    }
    switch (channel->Kind) {
    case TIcmpSocketKind::Datagram:
        return std::make_unique<TIcmpDatagramKind>(std::move(channel));
    case TIcmpSocketKind::Raw:
        return std::make_unique<TIcmpRawKind>(std::move(channel));
    case TIcmpSocketKind::Helper:
        break;
    }
    return std::make_unique<THelperProbeKind>(std::move(channel));
}

std::int64_t EngineNow() { return ClockNanoseconds(CLOCK_MONOTONIC); }

std::int64_t DeadlineOf(const TProbeRequest& request, std::int64_t sentAt) {
    // Widened before multiplying: a timeout of 5000 ms is 5,000,000,000 ns, more than 32 bits
    // hold.
    return sentAt + std::int64_t{request.TimeoutMs} * kNanosecondsPerMillisecond;
}

std::uint32_t RoundTripMicroseconds(const TDeparture& sent, const TIcmpControl& control,
                                    std::int64_t receivedMonotonic) {
    std::optional<std::int64_t> stamp;
    if (control.ReceiveTime)
        stamp = Nanoseconds(*control.ReceiveTime);
    // The division drops the fraction, so 1,999 ns is reported as 1 microsecond.
    return static_cast<std::uint32_t>(
        RoundTripNanoseconds(sent.Moment(), stamp, receivedMonotonic) / kNanosecondsPerMicrosecond);
}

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
    // With 32 bytes sent and 60 received, 32 are kept; with 20 received, all 20, as first() may
    // not exceed the span's size.
    const std::span<const std::uint8_t> kept = data.first(std::min(data.size(), sentPayload));
    result.Data.assign(kept.begin(), kept.end());
    return result;
}

bool SetOption(int socket, const TSocketOption& option, int value) {
    return ::setsockopt(socket, option.Level, option.Name, &value, sizeof value) == 0;
}

void EnableExtensions(int socket, const TFamilyTraits& family) {
    EnableOption(socket, family.ReceiveExtensions);
}

void CloseKeepingErrno(int socket) {
    const int savedErrno = errno;
    ::close(socket);
    errno = savedErrno;
}

std::uint16_t RandomWord() {
    std::uint16_t value = 0;
    // GRND_NONBLOCK makes the call fail rather than wait while the kernel's pool is not ready; a
    // failed or short read takes the fallback.
    if (::getrandom(&value, sizeof value, GRND_NONBLOCK) != sizeof value)
        value = static_cast<std::uint16_t>(::getpid() ^ ClockNanoseconds(CLOCK_MONOTONIC));
    return value;
}

bool BindToChosenPort(int socket, const TFamilyTraits& family, std::uint16_t& port) {
    // Zeroed, so the bind asks for port 0 on the wildcard address, which leaves the choice of port
    // to the kernel.
    sockaddr_storage local{};
    local.ss_family = static_cast<sa_family_t>(family.Family);
    socklen_t localSize = family.SocketAddressSize;
    if (::bind(socket, reinterpret_cast<const sockaddr*>(&local), localSize) != 0 ||
        ::getsockname(socket, reinterpret_cast<sockaddr*>(&local), &localSize) != 0)
        return false;
    // The port sits at the same place in both address records.
    port = ntohs(reinterpret_cast<const sockaddr_in*>(&local)->sin_port);
    return true;
}

std::span<const std::uint8_t> TargetBytes(const TProbeRequest& request,
                                          const TFamilyTraits& family) {
    // The span points into request.Target, so the request must outlive it.
    return {reinterpret_cast<const std::uint8_t*>(&request.Target) + family.AddressOffset,
            family.AddressSize};
}

sockaddr_storage AddressWithPort(const TProbeRequest& request) {
    sockaddr_storage target = request.Target;
    if (request.Protocol != TProbeProtocol::Icmp)
        // The port sits at the same place in both families' socket addresses.
        reinterpret_cast<sockaddr_in&>(target).sin_port = htons(request.Port);
    return target;
}
