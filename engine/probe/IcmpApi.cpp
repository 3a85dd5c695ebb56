// SPDX-License-Identifier: MIT
#include "IcmpApi.h"

#include "IcmpChannel.h"
#include "IcmpExchange.h"
#include "IcmpReplyRecord.h"
#include "ProbeFamily.h"

#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <span>

// The echo service over a channel of either family: both families' calls take the one path
// below, and what differs between them lies in the channel's family table (ProbeFamily.h)
// and the caller's reply record (IcmpReplyRecord.h).

namespace {

constexpr std::uint32_t kMicrosecondsPerMillisecond = 1'000;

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
    TEchoProbe probe;
    std::memcpy(probe.Destination.data(),
                reinterpret_cast<const std::uint8_t*>(target) + channel.Family->AddressOffset,
                channel.Family->AddressSize);
    probe.Identifier = channel.Identifier;
    probe.Sequence = channel.NextSequence++;
    const std::span<const std::uint8_t> payload(static_cast<const std::uint8_t*>(requestData),
                                                requestSize);
    const TExchange outcome =
        ExchangeEcho(channel, probe, *target, payload, requestOptions, timeout, stopEvent);
    channel.LastRoundTripMicroseconds = outcome.RoundTripMicroseconds;
    if (outcome.Stopped) {
        WriteReplyRecord(record, replyBuffer, TEchoAnswer{}, 0, {});
        errno = ECANCELED;
        return 0;
    }
    const TEchoAnswer& answer = outcome.Answer;
    WriteReplyRecord(record, replyBuffer, answer,
                     outcome.RoundTripMicroseconds / kMicrosecondsPerMillisecond,
                     answer.Data.first(std::min<std::size_t>(answer.Data.size(), requestSize)));
    return 1;
}

} // namespace

HANDLE IcmpCreateFile() { return OpenIcmpChannel(AF_INET); }

HANDLE Icmp6CreateFile() { return OpenIcmpChannel(AF_INET6); }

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
    CloseIcmpChannel(icmpHandle);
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
