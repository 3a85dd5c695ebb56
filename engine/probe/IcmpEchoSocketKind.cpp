// SPDX-License-Identifier: MIT
#include "EchoFlow.h"
#include "IcmpSocketKinds.h"

std::vector<std::uint8_t> TIcmpEchoSocketKind::Prepare(TProbeOnWire& probe,
                                                       std::uint16_t sequence) {
    const TFamilyTraits& family = *Channel().Family;
    if (probe.Request.Flow)
        return family.BuildRequest(
            probe.Echo, EchoFlowPayload(probe.Request.Payload, sequence, *probe.Request.Flow));
    return family.BuildRequest(probe.Echo, probe.Request.Payload);
}

std::size_t TIcmpEchoSocketKind::EchoedSize(const TProbeOnWire& probe) const {
    return probe.Request.Payload.size();
}
