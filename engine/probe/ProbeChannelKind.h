// SPDX-License-Identifier: MIT
#pragma once

#include "ProbeChannel.h"
#include "ProbeFamily.h"
#include "ProbeRequest.h"
#include "ProbeTiming.h"

#include <poll.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <unordered_map>
#include <vector>

// One kind of probe channel as the probe engine (ProbeEngine.h) drives it: how its probes
// are sent, how what arrives is read and handed to the probe it answers, how a probe is
// withdrawn, and which descriptors the engine waits on for it. The engine keeps the owners,
// the timers and the delivery; each kind keeps its wire (ProbeChannelKind.cpp says which
// kind a channel is).

// When a request left: the clock read right before the send, and the kernel's stamp once it
// has been read.
struct TDeparture {
    TProbeMoment ReadBeforeSend;
    std::optional<std::uint32_t> StampKey; // none: no stamp comes
    std::optional<TProbeMoment> Stamped;

    void Take(const TIcmpTransmitStamp& stamp, std::int64_t readMonotonic);
    TProbeMoment Moment() const { return Stamped.value_or(ReadBeforeSend); }
};

// What a channel kind keeps of a probe, held by the engine.
struct TProbeOnWire {
    TProbeRequest Request;
    bool InFlight = false; // sent, and not yet settled or withdrawn
    // How the kind knows it in flight: the echo sequence (UDP: key), the helper request's
    // sequence, or the TCP probe's socket.
    std::uint32_t WireKey = 0;
    TEchoProbe Echo; // as sent on a socket of ours
    TDeparture Departure;
};

// What a channel kind asks of the engine, on the engine's thread and under its lock.
class TProbeEngineSide {
public:
    virtual TProbeOnWire& Probe(std::uint64_t id) = 0;
    // Calls the engine back for probe id at due (CLOCK_MONOTONIC ns): a probe in flight times
    // out then, one not yet sent is tried again.
    virtual void Arm(std::uint64_t id, std::int64_t due) = 0;
    // Settles probe id: it leaves its kind (Withdraw) and its done is called.
    virtual void Finish(std::uint64_t id, const TProbeResult& result) = 0;
    // Settles probe id with status, nobody having answered.
    void Fail(std::uint64_t id, std::uint32_t status);

protected:
    ~TProbeEngineSide() = default;
};

class TProbeChannelKind {
public:
    explicit TProbeChannelKind(std::unique_ptr<TProbeChannel> channel);
    // Closes the channel (a helper ends with its).
    virtual ~TProbeChannelKind();
    TProbeChannelKind(const TProbeChannelKind&) = delete;
    TProbeChannelKind& operator=(const TProbeChannelKind&) = delete;

    // Sends probe id now: in flight with its deadline armed, settled at once, or held back
    // and armed to be tried again.
    virtual void Send(std::uint64_t id, TProbeEngineSide& engine) = 0;
    // Appends the descriptors to wait on, each to be handed to Read when it is ready.
    virtual void AddDescriptors(std::vector<pollfd>& polled) const;
    // Reads what ready (one of AddDescriptors' entries, its revents set) holds, and settles
    // the probes it answers; late, duplicated, withdrawn and stray answers are dropped.
    virtual void Read(const pollfd& ready, TProbeEngineSide& engine) = 0;
    // Forgets probe (in flight) and whatever it holds on the wire.
    virtual void Withdraw(TProbeOnWire& probe);

    // Whether probes of method can go by this channel (the helper carries only some).
    virtual bool Honours(int family, const TProbeMethod& method) const;
    // A channel that can send nothing any more (a helper gone): opened again on demand.
    virtual bool Broken() const { return false; }

    TIcmpSocketKind Kind() const { return FChannel->Kind; }
    std::uint16_t Identifier() const { return FChannel->Identifier; }

protected:
    TProbeChannel& Channel() { return *FChannel; }
    const TProbeChannel& Channel() const { return *FChannel; }
    // The probes in flight by their wire key.
    std::unordered_map<std::uint32_t, std::uint64_t> FFlight;

private:
    std::unique_ptr<TProbeChannel> FChannel;
};

// The kind that drives channel: the ICMP datagram or raw socket, the capability helper, UDP
// or TCP.
std::unique_ptr<TProbeChannelKind> ChannelKindOf(std::unique_ptr<TProbeChannel> channel);
