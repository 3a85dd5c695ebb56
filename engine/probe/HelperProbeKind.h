// SPDX-License-Identifier: MIT
#pragma once

#include "HelperProtocol.h"
#include "IcmpHelper.h"
#include "ProbeChannelKind.h"

#include <cstdint>
#include <memory>

// Probes through the capability helper (IcmpHelper.h): each goes as a request over the
// helper's channel, which matches the answers on the wire and sends back a record of each,
// known here by the request's sequence. The helper admits kHelperMaxInFlight probes in
// flight and kHelperProbesPerSecond; this keeps its sends within both, holding a probe back
// rather than having it refused.
class THelperProbeKind final : public TProbeChannelKind {
public:
    using TProbeChannelKind::TProbeChannelKind;

    void Send(std::uint64_t id, TProbeEngineSide& engine) override;
    void Read(const pollfd& ready, TProbeEngineSide& engine) override;
    // The helper's requests carry a TTL and a payload up to its bound, and nothing else.
    bool Honours(int family, const TProbeMethod& method) const override;
    bool Broken() const override { return FBroken; }

private:
    // The helper's rate as this keeps it, a little inside the helper's own, whose clock runs
    // apart from ours: a bucket of tokens, one per send.
    static constexpr double kSendsPerNs = kHelperProbesPerSecond * 0.98 / 1e9;
    static constexpr double kTokens = kHelperBurst - 8;

    bool TakeToken(std::int64_t now);
    // The helper went away or broke the protocol: every probe it held fails, and so does
    // every later one until the family's channel is opened again.
    void Break(TProbeEngineSide& engine);

    bool FBroken = false;
    double FTokens = kTokens;
    std::int64_t FTokensAt = 0;
};

// A channel of family through the helper session already started (a stand-in's, in tests).
std::unique_ptr<TProbeChannel> HelperProbeChannel(int family, TIcmpHelperSession session);
