// SPDX-License-Identifier: MIT
#include "IcmpApi.h"

#include "Event.h"
#include "IcmpReplyRecord.h"
#include "ProbeEngine.h"
#include "ProbeFamily.h"
#include "ProbeTiming.h"

#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <memory>
#include <optional>
#include <span>

// The echo service on the probe engine: a handle is a run of the process's engine (each
// handle's probes are its own, withdrawn together), and one call sends one probe and waits
// for its outcome. Both families' calls take the one path below; what differs between them
// lies in the family table (ProbeFamily.h) and the caller's reply record (IcmpReplyRecord.h).

struct TIcmpChannel {
    std::shared_ptr<TProbeEngine> Engine;
    const TFamilyTraits* Family = nullptr;
    TProbeMethod Method;
    std::uint64_t Owner = 0;
    TIcmpSocketKind Kind = TIcmpSocketKind::Datagram;
    std::uint16_t Identifier = 0;
    // The last answer's round-trip time (0 when none came) and ICMP message.
    std::uint32_t LastRoundTripMicroseconds = 0;
    TIcmpMessageCode LastCode;
    std::vector<TMplsLabel> LastMpls;
};

namespace {

constexpr std::uint32_t kMicrosecondsPerMillisecond = 1'000;

// One call's wait, shared with the engine's done, which may come after the call gave up.
struct TEchoWait {
    TEvent Done;
    TProbeResult Result;
};

HANDLE OpenHandle(int family, const TProbeMethod& method) {
    auto handle = std::make_unique<TIcmpChannel>();
    handle->Family = FamilyTraits(family);
    if (handle->Family == nullptr) {
        errno = EAFNOSUPPORT;
        return INVALID_HANDLE_VALUE;
    }
    handle->Method = method;
    handle->Engine = TProbeEngine::Shared();
    if (const int error = handle->Engine->Open(family, method)) {
        errno = error;
        return INVALID_HANDLE_VALUE;
    }
    handle->Owner = handle->Engine->NewOwner();
    handle->Kind = handle->Engine->Kind(family);
    handle->Identifier = handle->Engine->Identifier(family);
    return handle.release();
}

// The engine's outcome of one probe, or none when stopEvent ended the wait first. The call
// waits out the timeout by its own clock, from the call: a probe that draws no answer costs
// its timeout and no more, rather than that plus the engine's wake-up on its deadline and
// then this thread's on the engine's word (two wake-ups in a row where one will do).
std::optional<TProbeResult> SendThroughEngine(TIcmpChannel& channel, TProbeRequest request,
                                              const TEvent* stopEvent) {
    auto wait = std::make_shared<TEchoWait>();
    const std::int64_t bound = std::int64_t{request.TimeoutMs} * kNanosecondsPerMillisecond;
    channel.Engine->Send(channel.Owner, std::move(request), [wait](const TProbeResult& result) {
        wait->Result = result;
        wait->Done.Set();
    });
    const TWaitResult waited = WaitReadable(wait->Done.Descriptor(), stopEvent, bound);
    if (!wait->Done.IsSet()) {
        channel.Engine->Cancel(channel.Owner);
        if (!wait->Done.IsSet()) // it may have come while the probe was withdrawn
            return waited == TWaitResult::Stopped ? std::nullopt
                                                  : std::optional<TProbeResult>(TProbeResult{});
    }
    return wait->Result;
}

// Whether a call can be made at all; otherwise writes its refusal (see IcmpSendEcho) and
// sets errno.
bool CallIsSound(HANDLE icmpHandle, const TReplyRecordLayout& record, const void* requestData,
                 std::uint16_t requestSize, void* replyBuffer, std::uint32_t replySize) {
    if (icmpHandle == INVALID_HANDLE_VALUE) {
        WriteRefusalRecord(record, replyBuffer, replySize, IP_GENERAL_FAILURE);
        errno = EBADF;
        return false;
    }
    // Room for the record and the echoed payload after it.
    if (replyBuffer == nullptr || replySize < record.Size + std::size_t{requestSize}) {
        WriteRefusalRecord(record, replyBuffer, replySize, IP_BUF_TOO_SMALL);
        errno = EINVAL;
        return false;
    }
    if (requestSize != 0 && requestData == nullptr) {
        WriteRefusalRecord(record, replyBuffer, replySize, IP_BAD_REQ);
        errno = EINVAL;
        return false;
    }
    if (icmpHandle->Family->Family != record.Family) {
        WriteRefusalRecord(record, replyBuffer, replySize, IP_BAD_DESTINATION);
        errno = EAFNOSUPPORT;
        return false;
    }
    return true;
}

// One echo request to target, a socket address of the record's family (null: none the call
// could name), as IcmpSendEcho2 and Icmp6SendEcho2 describe.
std::uint32_t SendEcho(HANDLE icmpHandle, const TReplyRecordLayout& record, const TEvent* stopEvent,
                       const sockaddr_storage* target, const void* requestData,
                       std::uint16_t requestSize, const IP_OPTION_INFORMATION* requestOptions,
                       void* replyBuffer, std::uint32_t replySize, std::uint32_t timeout) {
    if (!CallIsSound(icmpHandle, record, requestData, requestSize, replyBuffer, replySize))
        return 0;
    if (target == nullptr) {
        WriteRefusalRecord(record, replyBuffer, replySize, IP_BAD_DESTINATION);
        errno = EINVAL;
        return 0;
    }
    TIcmpChannel& channel = *icmpHandle;
    std::optional<TProbeResult> outcome;
    bool ownPayload = false; // the method's, not the caller's: nothing of it is handed back
    // A stop already requested: nothing is sent.
    if (stopEvent == nullptr || !stopEvent->IsSet()) {
        TProbeRequest request;
        request.Family = record.Family;
        request.Target = *target;
        ApplyProbeMethod(request, channel.Method);
        request.Ttl = requestOptions != nullptr ? requestOptions->Ttl : 0;
        if (requestOptions != nullptr && requestOptions->Tos != 0)
            request.Tos = requestOptions->Tos;
        request.TimeoutMs = timeout;
        const auto* payload = static_cast<const std::uint8_t*>(requestData);
        if (requestSize != 0) {
            request.Payload.assign(payload, payload + requestSize);
            request.Flow.reset(); // the caller's data goes as it is
        } else
            ownPayload = !request.Payload.empty();
        outcome = SendThroughEngine(channel, std::move(request), stopEvent);
    }
    if (outcome && ownPayload)
        outcome->Data.clear(); // the caller's buffer has no room for it
    channel.LastRoundTripMicroseconds = outcome ? outcome->RoundTripUs : 0;
    channel.LastCode =
        outcome ? TIcmpMessageCode{outcome->IcmpType, outcome->IcmpCode} : TIcmpMessageCode{};
    channel.LastMpls = outcome ? outcome->Mpls : std::vector<TMplsLabel>{};
    if (!outcome) {
        WriteReplyRecord(record, replyBuffer, TEchoAnswer{}, 0, {});
        errno = ECANCELED;
        return 0;
    }
    TEchoAnswer answer;
    answer.Address = outcome->Responder;
    answer.Status = outcome->Status;
    answer.Data = outcome->Data;
    WriteReplyRecord(record, replyBuffer, answer,
                     outcome->RoundTripUs / kMicrosecondsPerMillisecond, outcome->Data);
    return 1;
}

} // namespace

HANDLE IcmpCreateFile() { return OpenHandle(AF_INET, {}); }

HANDLE Icmp6CreateFile() { return OpenHandle(AF_INET6, {}); }

HANDLE ProbeCreateFile(int family, const TProbeMethod& method) {
    return OpenHandle(family, method);
}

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
    sockaddr_storage target{};
    auto& target4 = reinterpret_cast<sockaddr_in&>(target);
    target4.sin_family = AF_INET;
    target4.sin_addr.s_addr = destinationAddress;
    return SendEcho(icmpHandle, kEchoReplyLayout, stopEvent, &target, requestData, requestSize,
                    requestOptions, replyBuffer, replySize, timeout);
}

std::uint32_t Icmp6SendEcho2(HANDLE icmpHandle, const TEvent* stopEvent,
                             const sockaddr_in6* destinationAddress, void* requestData,
                             std::uint16_t requestSize, IP_OPTION_INFORMATION* requestOptions,
                             void* replyBuffer, std::uint32_t replySize, std::uint32_t timeout) {
    sockaddr_storage target{};
    const bool named = destinationAddress != nullptr && destinationAddress->sin6_family == AF_INET6;
    if (named) {
        auto& target6 = reinterpret_cast<sockaddr_in6&>(target);
        target6 = *destinationAddress; // its scope and flow label go with it
        target6.sin6_port = 0;         // for a raw socket the port would name a protocol
    }
    return SendEcho(icmpHandle, kEcho6ReplyLayout, stopEvent, named ? &target : nullptr,
                    requestData, requestSize, requestOptions, replyBuffer, replySize, timeout);
}

bool IcmpCloseHandle(HANDLE icmpHandle) {
    if (icmpHandle == INVALID_HANDLE_VALUE)
        return false;
    icmpHandle->Engine->Cancel(icmpHandle->Owner);
    delete icmpHandle; // the last handle of the process ends the engine with it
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

std::vector<TMplsLabel> IcmpLastMplsLabels(HANDLE icmpHandle) {
    return icmpHandle != INVALID_HANDLE_VALUE ? icmpHandle->LastMpls : std::vector<TMplsLabel>{};
}

TIcmpMessageCode IcmpLastAnswerCode(HANDLE icmpHandle) {
    return icmpHandle != INVALID_HANDLE_VALUE ? icmpHandle->LastCode : TIcmpMessageCode{};
}
