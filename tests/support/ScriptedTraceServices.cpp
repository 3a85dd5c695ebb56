#include "ScriptedTraceServices.h"

#include "AbandonableLookup.h"
#include "DnsTools.h"
#include "Event.h"

#include <arpa/inet.h>

#include <cerrno>
#include <cstring>

TScriptedTraceServices::~TScriptedTraceServices() { WaitForLookupHelpers(std::chrono::minutes(1)); }

std::vector<std::string> TScriptedTraceServices::Calls() const {
    std::lock_guard lock(FMutex);
    return FCalls;
}

void TScriptedTraceServices::Log(std::string call) {
    std::lock_guard lock(FMutex);
    FCalls.push_back(std::move(call));
}

std::string TScriptedTraceServices::HostToIP(const std::string& name) {
    Log("HostToIP " + name);
    const auto found = addresses.find(name);
    return found != addresses.end() ? found->second : WinsockErrorText(WSAHOST_NOT_FOUND);
}

std::string TScriptedTraceServices::IPToHost(const std::string& address) {
    Log("IPToHost " + address);
    if (duringLookup)
        duringLookup(address);
    const auto found = names.find(address);
    return found != names.end() ? found->second : WinsockErrorText(WSAHOST_NOT_FOUND);
}

HANDLE TScriptedTraceServices::IcmpCreateFile() {
    Log("IcmpCreateFile");
    if (openErrno != 0) {
        errno = openErrno;
        return INVALID_HANDLE_VALUE;
    }
    return reinterpret_cast<HANDLE>(&FChannel);
}

std::uint32_t TScriptedTraceServices::IcmpSendEcho2(HANDLE icmpHandle, const TEvent* stopEvent,
                                                    std::uint32_t destinationAddress,
                                                    void* requestData, std::uint16_t requestSize,
                                                    IP_OPTION_INFORMATION* requestOptions,
                                                    void* replyBuffer, std::uint32_t replySize,
                                                    std::uint32_t timeout) {
    const int ttl = requestOptions->Ttl;
    in_addr destination{};
    destination.s_addr = destinationAddress;
    Log("IcmpSendEcho ttl=" + std::to_string(ttl) + " to=" + ::inet_ntoa(destination) +
        " timeout=" + std::to_string(timeout) + " size=" + std::to_string(replySize) +
        (requestData == nullptr && requestSize == 0 ? "" : " with data") +
        (icmpHandle == reinterpret_cast<HANDLE>(&FChannel) ? "" : " bad handle"));
    if (duringProbe)
        duringProbe(ttl);
    if (waitingTtls.count(ttl) != 0 &&
        WaitReadable(-1, stopEvent, std::int64_t{timeout} * 1'000'000) == TWaitResult::Stopped) {
        ICMP_ECHO_REPLY reply{};
        reply.Status = IP_REQ_TIMED_OUT;
        std::memcpy(replyBuffer, &reply, sizeof reply);
        errno = ECANCELED;
        return 0;
    }

    Answer answer{"0.0.0.0", IP_REQ_TIMED_OUT, 0};
    if (const auto found = answers.find(ttl); found != answers.end())
        answer = found->second;
    ICMP_ECHO_REPLY reply{};
    reply.Address = ::inet_addr(answer.address.c_str());
    reply.Status = answer.status;
    reply.RoundTripTime = answer.roundTrip;
    std::memcpy(replyBuffer, &reply, sizeof reply);
    return 1;
}

bool TScriptedTraceServices::IcmpCloseHandle(HANDLE) {
    Log("IcmpCloseHandle");
    return true;
}

std::map<int, TScriptedTraceServices::Answer> RouterPath(int hops, int targetHop,
                                                         const std::string& target) {
    std::map<int, TScriptedTraceServices::Answer> path;
    for (int ttl = 1; ttl <= hops; ++ttl) {
        const auto roundTrip = static_cast<std::uint32_t>(ttl);
        if (ttl == targetHop)
            path[ttl] = {target, IP_SUCCESS, roundTrip};
        else
            path[ttl] = {"10.0.0." + std::to_string(ttl), IP_TTL_EXPIRED_TRANSIT, roundTrip};
    }
    return path;
}
