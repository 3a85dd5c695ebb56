// SPDX-License-Identifier: MIT
#include "TraceServices.h"

#include "DnsTools.h"

#include <sys/socket.h>

#include <cerrno>

namespace {

// Connects the trace worker to the system by passing each call of the service interface to the
// global function of the same name. The leading :: matters: without it the name would find the
// member itself and the call would recurse. The class holds no state, so a channel is known only
// by the handle that travels through the calls. It replaces the base's ProbeCreateFile, whose
// fallback serves ICMP alone, and so lets the other probe methods through. SystemTraceServices
// hands out the single shared instance.
class TSystemTraceServices final : public TTraceServices {
public:
    std::string HostToIP(const std::string& name) override { return ::HostToIP(name); }
    std::string IPToHost(const std::string& address) override { return ::IPToHost(address); }
    std::string ResolveTarget(const std::string& target, TTargetFamily family) override {
        return ::ResolveTarget(target, family);
    }
    HANDLE IcmpCreateFile() override { return ::IcmpCreateFile(); }
    std::uint32_t IcmpSendEcho2(HANDLE icmpHandle, const TEvent* stopEvent,
                                std::uint32_t destinationAddress, void* requestData,
                                std::uint16_t requestSize, IP_OPTION_INFORMATION* requestOptions,
                                void* replyBuffer, std::uint32_t replySize,
                                std::uint32_t timeout) override {
        return ::IcmpSendEcho2(icmpHandle, stopEvent, destinationAddress, requestData, requestSize,
                               requestOptions, replyBuffer, replySize, timeout);
    }
    HANDLE Icmp6CreateFile() override { return ::Icmp6CreateFile(); }
    std::uint32_t Icmp6SendEcho2(HANDLE icmpHandle, const TEvent* stopEvent,
                                 const sockaddr_in6* destinationAddress, void* requestData,
                                 std::uint16_t requestSize, IP_OPTION_INFORMATION* requestOptions,
                                 void* replyBuffer, std::uint32_t replySize,
                                 std::uint32_t timeout) override {
        return ::Icmp6SendEcho2(icmpHandle, stopEvent, destinationAddress, requestData, requestSize,
                                requestOptions, replyBuffer, replySize, timeout);
    }
    HANDLE ProbeCreateFile(int family, const TProbeMethod& method) override {
        return ::ProbeCreateFile(family, method);
    }
    bool IcmpCloseHandle(HANDLE icmpHandle) override { return ::IcmpCloseHandle(icmpHandle); }
    std::uint32_t IcmpRoundTripMicroseconds(HANDLE icmpHandle) override {
        return ::IcmpRoundTripMicroseconds(icmpHandle);
    }
    TIcmpMessageCode IcmpLastAnswerCode(HANDLE icmpHandle) override {
        return ::IcmpLastAnswerCode(icmpHandle);
    }
    std::vector<TMplsLabel> IcmpLastMplsLabels(HANDLE icmpHandle) override {
        return ::IcmpLastMplsLabels(icmpHandle);
    }
};

} // namespace

// Fallback for services that implement only the ICMP channels. A UDP or TCP method is refused the
// way the interface reports any failed open, with an invalid handle and errno set, because the run
// reads errno for the error code it shows.
HANDLE TTraceServices::ProbeCreateFile(int family, const TProbeMethod& method) {
    if (method.Protocol != TProbeProtocol::Icmp) {
        errno = EPROTONOSUPPORT;
        return INVALID_HANDLE_VALUE;
    }
    // Both calls are virtual, so a derived service gets its own channels here. Any family but
    // AF_INET6 is taken as IPv4.
    return family == AF_INET6 ? Icmp6CreateFile() : IcmpCreateFile();
}

// The first call creates the object, and the language makes that initialization safe across
// threads.
TTraceServices& SystemTraceServices() {
    // Never destroyed: a lookup abandoned at exit may still be using it.
    static TSystemTraceServices* const services = new TSystemTraceServices;
    return *services;
}
