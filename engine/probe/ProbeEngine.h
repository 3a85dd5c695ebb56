// SPDX-License-Identifier: MIT
#pragma once

#include "ProbeSender.h"

#include <cstdint>
#include <functional>
#include <memory>

struct TProbeChannel;

// Opens the channel of a family (ProbeChannel.h's OpenProbeChannel); null with errno set.
using TProbeChannelOpener = std::function<std::unique_ptr<TProbeChannel>(int family)>;

// The probe engine: one thread with one event loop that holds every probe in flight, on one
// channel per family (an ICMP datagram socket, a raw socket of this program's, or one
// capability-helper process) for ICMP, one per family for UDP (an ordinary UDP socket) and
// one per family for TCP (a socket per probe), each probe with a deadline of its own, and hands
// every answer to the probe it answers and to no other. Runs share it: the classic trace sends one
// probe at a time, a continuous run every TTL on its own schedule, and any number of runs at once.
//
// Implementation notes
//
// The engine keeps the owners, the timers and the delivery; how each kind of channel sends,
// reads and withdraws its probes lies in a file of its own behind ProbeChannelKind.h.
//
// Matching. A probe is known on the wire by its channel's echo identifier and a sequence
// number of its own, unique among the channel's probes in flight; an answer is handed to a
// probe only when the family's matcher (ProbeFamily.h) finds it answers exactly that probe:
// the identifier, the sequence and the probed address, quoted by an error or echoed by the
// target. Answers to probes no longer in flight (late, duplicated, withdrawn) and strays are
// dropped. Through the helper, the helper matches on the wire and the engine matches the
// helper's records by the request's sequence. A UDP probe is known by the key at the front
// of its payload, then checked against the destination and port its error quotes; a TCP
// probe by its own socket, then checked against the ports its error quotes.
//
// Time. Every send and every read happens on the engine's thread. A datagram or raw socket's
// error queue is read before its ordinary queue, so a request's transmit stamp (queued as it
// leaves) is in hand before its answer is; the round trip is the kernel's receive stamp less
// that transmit stamp (ProbeTiming.h). A probe's deadline is counted from its send.
//
// Pending errors. An ICMP error leaves a datagram socket a pending error that the next send
// returns instead of sending; the send then reads the error queue (whose entries are answers
// to other probes, matched as any) and is repeated.
//
// The helper admits kHelperMaxInFlight probes in flight and kHelperProbesPerSecond; the
// engine keeps its sends to the helper within both, holding a probe back rather than having
// it refused (HelperProbeKind.h).
class TProbeEngine final : public TProbeSender {
public:
    TProbeEngine();
    // For tests: channels from opener, say a stand-in helper's.
    explicit TProbeEngine(TProbeChannelOpener opener);
    // Withdraws every probe, ends the thread, closes the channels (a helper ends with its).
    ~TProbeEngine() override;
    TProbeEngine(const TProbeEngine&) = delete;
    TProbeEngine& operator=(const TProbeEngine&) = delete;

    // The process's engine while anyone holds it: a new one when the last holder let go.
    static std::shared_ptr<TProbeEngine> Shared();

    int Open(int family, const TProbeMethod& method) override;
    // The ICMP channel of family.
    int Open(int family) { return Open(family, TProbeMethod{}); }
    std::uint64_t NewOwner() override;
    void Send(std::uint64_t owner, TProbeRequest request, TProbeDone done) override;
    void Cancel(std::uint64_t owner) override;

    // The open channel's kind and echo identifier (host byte order); Datagram and 0 when the
    // family has none open.
    TIcmpSocketKind Kind(int family) const;
    std::uint16_t Identifier(int family) const;

private:
    class TImpl;
    std::unique_ptr<TImpl> FImpl;
};
