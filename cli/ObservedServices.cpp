/*
 * Stands between the trace worker and the services it wraps: a lookup or probe goes on unchanged,
 * and its result is noted before it is returned. Both forward lookups write the same stored
 * address, and both probe calls write the same stored status, so a reader finds what the latest
 * call of either kind left. The probe's status comes out of the reply buffer once the wrapped call
 * has returned.
 */
#include "ObservedServices.h"

#include <cstring>

std::string TObservedTraceServices::HostToIP(const std::string& name) {
    FResolvedTarget = FInner.HostToIP(name);
    return FResolvedTarget;
}

std::string TObservedTraceServices::ResolveTarget(const std::string& target, TTargetFamily family) {
    FResolvedTarget = FInner.ResolveTarget(target, family);
    return FResolvedTarget;
}

template <class Record>
void TObservedTraceServices::KeepStatus(const void* replyBuffer, std::uint32_t replySize) {
    // The buffer is untyped and may not be aligned for Record, hence the copy into a local. A null
    // buffer or one shorter than a whole record is never read; it leaves IP_BUF_TOO_SMALL as the
    // status.
    Record reply{};
    if (replyBuffer == nullptr || replySize < sizeof reply) {
        FLastStatus = IP_BUF_TOO_SMALL;
        return;
    }
    std::memcpy(&reply, replyBuffer, sizeof reply);
    FLastStatus = reply.Status;
}

std::uint32_t TObservedTraceServices::IcmpSendEcho2(HANDLE icmpHandle, const TEvent* stopEvent,
                                                    std::uint32_t destinationAddress,
                                                    void* requestData, std::uint16_t requestSize,
                                                    IP_OPTION_INFORMATION* requestOptions,
                                                    void* replyBuffer, std::uint32_t replySize,
                                                    std::uint32_t timeout) {
    const std::uint32_t replies =
        FInner.IcmpSendEcho2(icmpHandle, stopEvent, destinationAddress, requestData, requestSize,
                             requestOptions, replyBuffer, replySize, timeout);
    // Record must match the call: the IPv4 and IPv6 replies are different structures, each with
    // its own Status.
    KeepStatus<ICMP_ECHO_REPLY>(replyBuffer, replySize);
    return replies;
}

std::uint32_t TObservedTraceServices::Icmp6SendEcho2(HANDLE icmpHandle, const TEvent* stopEvent,
                                                     const sockaddr_in6* destinationAddress,
                                                     void* requestData, std::uint16_t requestSize,
                                                     IP_OPTION_INFORMATION* requestOptions,
                                                     void* replyBuffer, std::uint32_t replySize,
                                                     std::uint32_t timeout) {
    const std::uint32_t replies =
        FInner.Icmp6SendEcho2(icmpHandle, stopEvent, destinationAddress, requestData, requestSize,
                              requestOptions, replyBuffer, replySize, timeout);
    KeepStatus<ICMPV6_ECHO_REPLY>(replyBuffer, replySize);
    return replies;
}
