// SPDX-License-Identifier: MIT
#include "HelperProbeKind.h"

#include "IcmpHelper.h"
#include "ProbeKindSupport.h"

#include <algorithm>
#include <optional>
#include <span>
#include <vector>

namespace {

// Carries probes over the helper's channel and turns its records into results for the engine. Send
// passes a probe through the in-flight and rate limits, gives it a fresh sequence and files its id
// in FFlight under that number; Read looks the id up again by the sequence in the reply. A probe
// that cannot go yet is armed for a short retry instead of failing. Once the channel breaks, the
// probes still in FFlight are failed together.
constexpr std::int64_t kNanosecondsPerMicrosecond = 1'000;
// How much longer than its timeout a probe through the helper may wait: the helper reports
// the timeout itself, this bounds only a helper that has stopped answering.
constexpr std::int64_t kHelperGraceNs = 1'000 * kNanosecondsPerMillisecond;
// How long a probe held back by the helper's limits waits before it is tried again.
constexpr std::int64_t kHelperRetryNs = 2 * kNanosecondsPerMillisecond;
// What the helper is asked for when the caller leaves the TTL to the system: its default.
constexpr int kDefaultTtl = 64;

} // namespace

bool THelperProbeKind::Honours(int family, const TProbeMethod& method) const {
    return method.Tos == 0 && method.SourceFamily == AF_UNSPEC && method.InterfaceIndex == 0 &&
           ProbePayloadSize(family, method) <= kHelperMaxPayload;
}

// Refills by the time passed, up to kTokens, then spends one token; FTokensAt 0 marks the first
// call, which starts with a full bucket. Fractions survive a refusal: 0.4 left plus 0.5 refilled
// is 0.9, too little to send, but the next call builds on it.
bool THelperProbeKind::TakeToken(std::int64_t now) {
    if (FTokensAt != 0)
        FTokens = std::min(kTokens, FTokens + static_cast<double>(now - FTokensAt) * kSendsPerNs);
    FTokensAt = now;
    if (FTokens < 1)
        return false;
    FTokens -= 1;
    return true;
}

void THelperProbeKind::Send(std::uint64_t id, TProbeEngineSide& engine) {
    TProbeChannel& channel = Channel();
    TProbeOnWire& probe = engine.Probe(id);
    const std::int64_t now = EngineNow();
    // The in-flight test comes first, so a probe held back by it costs no token.
    if (FFlight.size() >= kHelperMaxInFlight || !TakeToken(now)) {
        engine.Arm(id, now + kHelperRetryNs); // held back, not refused
        return;
    }
    const int ttl = probe.Request.Ttl != 0 ? probe.Request.Ttl : kDefaultTtl;
    // Counted up before the request is built, so an attempt that ends without a send leaves its
    // number unused.
    const std::uint32_t sequence = ++channel.Helper.LastSequence;
    const std::optional<THelperRequest> request =
        HelperRequest(sequence, TargetBytes(probe.Request, *channel.Family), ttl,
                      probe.Request.Payload, probe.Request.TimeoutMs, probe.Request.Flow);
    if (!request) {
        engine.Fail(id, IP_PACKET_TOO_BIG);
        return;
    }
    switch (SendHelperRequest(channel.Helper, *request)) {
    case THelperSend::Sent:
        break;
    case THelperSend::Full:
        engine.Arm(id, now + kHelperRetryNs);
        return;
    case THelperSend::Broken:
        // This probe is not in FFlight yet, so Break does not reach it and it needs its own Fail.
        Break(engine);
        engine.Fail(id, IP_GENERAL_FAILURE);
        return;
    }
    probe.InFlight = true;
    probe.WireKey = sequence;
    FFlight[sequence] = id;
    engine.Arm(id, DeadlineOf(probe.Request, now) + kHelperGraceNs);
}

void THelperProbeKind::Read(const pollfd& /*ready*/, TProbeEngineSide& engine) {
    for (int i = 0; i < kMostReadPerWake; ++i) {
        THelperReply reply{};
        const THelperRead read = ReadHelperRecord(Channel().Socket, reply);
        if (read == THelperRead::Empty)
            return;
        if (read == THelperRead::Broken) {
            Break(engine);
            return;
        }
        const auto found = FFlight.find(reply.Sequence);
        if (found == FFlight.end())
            continue; // a probe withdrawn meanwhile
        const std::uint64_t id = found->second;
        THelperProbeResult answer = HelperRecordResult(reply);
        // The round trip is cut to whole microseconds: 12,345,678 ns gives 12,345.
        TProbeResult result = AnswerResult(
            answer.Responder, answer.Status, answer.IcmpType, answer.IcmpCode,
            static_cast<std::uint32_t>(answer.RoundTripNs / kNanosecondsPerMicrosecond),
            std::span(answer.Data).first(answer.DataSize), engine.Probe(id).Request.Payload.size());
        result.Mpls = std::move(answer.Mpls);
        engine.Finish(id, result);
    }
}

void THelperProbeKind::Break(TProbeEngineSide& engine) {
    FBroken = true;
    // The ids are copied first, so the failing loop stays valid even if Fail removes entries from
    // FFlight.
    std::vector<std::uint64_t> held;
    for (const auto& [key, id] : FFlight)
        held.push_back(id);
    for (std::uint64_t id : held)
        engine.Fail(id, IP_GENERAL_FAILURE);
}

std::unique_ptr<TProbeChannel> HelperProbeChannel(int family, TIcmpHelperSession session) {
    auto channel = std::make_unique<TProbeChannel>();
    channel->Family = FamilyTraits(family);
    channel->Kind = TIcmpSocketKind::Helper;
    channel->Identifier = session.Identifier;
    // Socket and Helper.Channel are the same descriptor: Read takes replies from the one, Send
    // goes through the other.
    channel->Socket = session.Channel;
    channel->Helper = session;
    return channel;
}
