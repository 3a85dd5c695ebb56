// SPDX-License-Identifier: MIT
// Fuzz entry point of the capability helper's decisions: a stream of request records,
// received packets and passing time goes through TProbeServer as the helper's loop feeds it.
// Whatever comes, the helper answers only probes it sent, from the address they went to,
// with no more payload than the caller's (an echo reply: exactly what was sent of it, a held
// flow's word in front), a label stack within its bound, and never holds more in flight than
// its limit. The secrets are fixed, so that an input always runs alike: an
// answer that echoes the cookie must name it (fuzz/corpus/helper holds some that do).
//
// Input: byte 0 picks the family (even: IPv4, odd: IPv6); then operations, each a byte:
//   0: a request record (the next sizeof(THelperRequest) bytes, or fewer at the end)
//   1: a packet (2 bytes of length, then for IPv6 16 bytes of sender, then the packet)
//   2: time passes (2 bytes: milliseconds), then expiry
#include "EchoFlow.h"
#include "IcmpStatus.h"
#include "ProbeServer.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <span>

namespace {

void Require(bool holds) {
    if (!holds)
        std::abort();
}

class TStream {
public:
    explicit TStream(std::span<const std::uint8_t> bytes) : FBytes(bytes) {}
    bool Empty() const { return FAt >= FBytes.size(); }
    std::span<const std::uint8_t> Take(std::size_t count) {
        count = std::min(count, FBytes.size() - FAt);
        const auto part = FBytes.subspan(FAt, count);
        FAt += count;
        return part;
    }
    std::uint32_t Number(std::size_t bytes) {
        std::uint32_t value = 0;
        for (std::uint8_t byte : Take(bytes))
            value = value << 8 | byte;
        return value;
    }

private:
    std::span<const std::uint8_t> FBytes;
    std::size_t FAt = 0;
};

struct TSentProbe {
    std::uint8_t Destination[16];
    std::uint16_t PayloadSize;
    std::uint8_t Payload[kHelperMaxPayload];
};

constexpr TProbeSecrets kSecrets{0x4a21, 1, {0xc0, 0x0c, 0x1e, 0x5e, 0xc2, 0xe7, 0x01, 0x02}};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    TStream stream({data, size});
    if (stream.Empty())
        return 0;
    const int family = stream.Number(1) % 2 == 0 ? AF_INET : AF_INET6;
    TProbeServer server(family, kSecrets);
    std::map<std::uint32_t, TSentProbe> inFlight; // by the caller's sequence
    std::int64_t now = 1'000'000'000;
    while (!stream.Empty()) {
        switch (stream.Number(1) % 3) {
        case 0: {
            const auto record = stream.Take(sizeof(THelperRequest));
            auto decided = server.TakeRequest(record, now);
            if (const auto* order = std::get_if<THelperProbeOrder>(&decided)) {
                THelperRequest request{};
                std::memcpy(&request, record.data(), sizeof request);
                Require(order->Ttl >= 1 && order->Ttl <= 255);
                Require(IsProbeableDestination(family, request.Destination));
                Require(!server.Sent(*order, 0, {now, now}));
                TSentProbe sent{};
                std::memcpy(sent.Destination, request.Destination, 16);
                sent.PayloadSize = request.PayloadSize;
                std::memcpy(sent.Payload, request.Payload, sizeof sent.Payload);
                if ((request.Flags & kHelperHoldFlow) != 0) {
                    const auto held =
                        EchoFlowPayload(std::span(request.Payload, request.PayloadSize),
                                        order->WireSequence, request.Flow);
                    std::memcpy(sent.Payload, held.data(), request.PayloadSize);
                }
                inFlight[order->Sequence] = sent;
            } else {
                Require(std::get<THelperReply>(decided).Kind ==
                        static_cast<std::uint16_t>(THelperReplyKind::Refused));
            }
            break;
        }
        case 1: {
            const std::size_t length = stream.Number(2);
            std::optional<in6_addr> sender;
            if (family == AF_INET6) {
                in6_addr address{};
                const auto bytes = stream.Take(16);
                std::memcpy(&address, bytes.data(), bytes.size());
                sender = address;
            }
            const auto packet = stream.Take(length);
            const auto answer = server.TakePacket(packet, sender, now, now);
            if (!answer)
                break;
            const auto probe = inFlight.find(answer->Sequence);
            Require(probe != inFlight.end());
            Require(answer->DataSize <= probe->second.PayloadSize);
            Require(answer->MplsCount <= kMostMplsLabels);
            if (answer->Status == IP_SUCCESS) {
                Require(std::memcmp(answer->Responder, probe->second.Destination,
                                    family == AF_INET ? 4 : 16) == 0);
                Require(answer->DataSize == probe->second.PayloadSize);
                Require(std::memcmp(answer->Data, probe->second.Payload, answer->DataSize) == 0);
                Require(answer->MplsCount == 0);
            }
            inFlight.erase(probe);
            break;
        }
        default:
            now += static_cast<std::int64_t>(stream.Number(2)) * 1'000'000;
            for (const THelperReply& expired : server.Expire(now))
                Require(inFlight.erase(expired.Sequence) == 1);
            break;
        }
        Require(server.InFlight() == inFlight.size());
        Require(server.InFlight() <= kHelperMaxInFlight);
    }
    return 0;
}
