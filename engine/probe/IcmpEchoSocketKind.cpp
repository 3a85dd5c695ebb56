// SPDX-License-Identifier: MIT
#include "EchoFlow.h"
#include "IcmpSocketKinds.h"
#include "ProbeKindSupport.h"

// An ICMP channel on socket, readied for probes: the echo sequence starts at random, so that
// an answer forged from outside must guess it as well as the identifier.
std::unique_ptr<TProbeChannel> IcmpSocketChannel(int socket, const TFamilyTraits& family,
                                                 TIcmpSocketKind kind, std::uint16_t identifier) {
    auto channel = std::make_unique<TProbeChannel>();
    channel->Family = &family;
    channel->Kind = kind;
    channel->Identifier = identifier;
    channel->Socket = socket;
    channel->NextSequence = RandomWord();
    channel->TransmitStamps = EnableTransmitStamps(socket);
    channel->ReceiveBuffer.resize(kLargestDatagram);
    return channel;
}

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
