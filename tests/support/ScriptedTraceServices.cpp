// SPDX-License-Identifier: MIT
#include "ScriptedTraceServices.h"

#include "AbandonableLookup.h"
#include "DnsTools.h"
#include "Event.h"

#include <arpa/inet.h>

#include <cerrno>
#include <cstring>

// Plays a scripted network to the trace worker and logs what it asks. Lookups read the name
// tables. Both echo calls go through Probe, which picks an answer by TTL and keeps its round trip
// and ICMP code for the two queries that follow, and then they pack the answer into the caller's
// buffer. FMutex guards only the log, so the script's fields must be set before a run starts. The
// destructor waits for helper threads because they may still be reading those fields.
TScriptedTraceServices::~TScriptedTraceServices() { WaitForLookupHelpers(std::chrono::minutes(1)); }

// Returns a copy made under the lock, so the caller can walk it while other threads go on logging.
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
    // A miss gives the error text in place of an address, so the caller gets a string either way.
    return found != addresses.end() ? found->second : WinsockErrorText(WSAHOST_NOT_FOUND);
}

std::string TScriptedTraceServices::IPToHost(const std::string& address) {
    // Logged ahead of the hook, so a lookup that duringLookup holds up already shows in Calls().
    Log("IPToHost " + address);
    if (duringLookup)
        duringLookup(address);
    const auto found = names.find(address);
    return found != names.end() ? found->second : WinsockErrorText(WSAHOST_NOT_FOUND);
}

std::string TScriptedTraceServices::ResolveTarget(const std::string& target, TTargetFamily family) {
    // Indexed by the enumerator's numeric value, so the names must stay in step with
    // TTargetFamily.
    static const char* const kFamilyNames[] = {"as-typed", "inet", "inet6", "any",
                                               "as-typed-else-inet6"};
    Log("ResolveTarget " + target + " " + kFamilyNames[static_cast<int>(family)]);
    const auto found = addresses.find(target);
    return found != addresses.end() ? found->second : WinsockErrorText(WSAHOST_NOT_FOUND);
}

HANDLE TScriptedTraceServices::IcmpCreateFile() {
    Log("IcmpCreateFile");
    // errno is set after logging, so that nothing done for the log can overwrite it before the
    // caller reads it.
    if (openErrno != 0) {
        errno = openErrno;
        return INVALID_HANDLE_VALUE;
    }
    // The member's address is non-null and unique to this object, which lets Probe recognise its
    // own handle.
    return reinterpret_cast<HANDLE>(&FChannel);
}

HANDLE TScriptedTraceServices::Icmp6CreateFile() {
    Log("Icmp6CreateFile");
    if (openErrno != 0) {
        errno = openErrno;
        return INVALID_HANDLE_VALUE;
    }
    return reinterpret_cast<HANDLE>(&FChannel);
}

std::optional<TScriptedTraceServices::Answer> TScriptedTraceServices::Probe(
    const std::string& call, HANDLE icmpHandle, const TEvent* stopEvent,
    const std::string& destination, const void* requestData, std::uint16_t requestSize,
    const IP_OPTION_INFORMATION* requestOptions, std::uint32_t replySize, std::uint32_t timeout) {
    const int ttl = requestOptions->Ttl;
    Log(call + " ttl=" + std::to_string(ttl) + " to=" + destination +
        " timeout=" + std::to_string(timeout) + " size=" + std::to_string(replySize) +
        (requestData == nullptr && requestSize == 0 ? "" : " with data") +
        (icmpHandle == reinterpret_cast<HANDLE>(&FChannel) ? "" : " bad handle"));
    // Runs before the scripted wait, so a hook that signals stopEvent can end the wait of this
    // same probe.
    if (duringProbe)
        duringProbe(ttl);
    // The set is tested first, so other TTLs never wait. The factor turns milliseconds into
    // nanoseconds in 64 bits: 5000 ms is 5,000,000,000, too much for 32. A wait that is not
    // stopped goes on to the table below.
    if (waitingTtls.count(ttl) != 0 &&
        WaitReadable(-1, stopEvent, std::int64_t{timeout} * 1'000'000) == TWaitResult::Stopped) {
        // Cleared so that the two queries do not report the previous probe's values for a stopped
        // one.
        FLastRoundTripUs = 0;
        FLastAnswerCode = {};
        errno = ECANCELED;
        return std::nullopt;
    }
    Answer answer{"0.0.0.0", IP_REQ_TIMED_OUT, 0};
    if (const auto found = answers.find(ttl); found != answers.end())
        answer = found->second;
    // In microseconds: a roundTrip of 12 with a fractionUs of 345 gives 12345.
    FLastRoundTripUs = answer.roundTrip * 1000 + answer.fractionUs;
    FLastAnswerCode = {answer.icmpType, answer.icmpCode};
    return answer;
}

std::uint32_t TScriptedTraceServices::IcmpSendEcho2(HANDLE icmpHandle, const TEvent* stopEvent,
                                                    std::uint32_t destinationAddress,
                                                    void* requestData, std::uint16_t requestSize,
                                                    IP_OPTION_INFORMATION* requestOptions,
                                                    void* replyBuffer, std::uint32_t replySize,
                                                    std::uint32_t timeout) {
    in_addr destination{};
    destination.s_addr = destinationAddress;
    // inet_ntoa returns a static buffer; passing it as a std::string copies it before another call
    // can reuse it.
    const std::optional<Answer> probed =
        Probe("IcmpSendEcho", icmpHandle, stopEvent, ::inet_ntoa(destination), requestData,
              requestSize, requestOptions, replySize, timeout);
    // A stopped probe still fills the buffer, with a timeout from nobody. The return value tells
    // the two apart: 0 when stopped, 1 for a scripted timeout.
    const Answer answer = probed.value_or(Answer{"0.0.0.0", IP_REQ_TIMED_OUT, 0});
    ICMP_ECHO_REPLY reply{};
    reply.Address = ::inet_addr(answer.address.c_str());
    reply.Status = answer.status;
    reply.RoundTripTime = answer.roundTrip;
    // The buffer must have room for one whole reply structure. Copying bytes asks nothing of its
    // alignment.
    std::memcpy(replyBuffer, &reply, sizeof reply);
    return probed ? 1 : 0;
}

std::uint32_t TScriptedTraceServices::Icmp6SendEcho2(HANDLE icmpHandle, const TEvent* stopEvent,
                                                     const sockaddr_in6* destinationAddress,
                                                     void* requestData, std::uint16_t requestSize,
                                                     IP_OPTION_INFORMATION* requestOptions,
                                                     void* replyBuffer, std::uint32_t replySize,
                                                     std::uint32_t timeout) {
    char destination[INET6_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET6, &destinationAddress->sin6_addr, destination, sizeof destination);
    const std::optional<Answer> probed =
        Probe("Icmp6SendEcho2", icmpHandle, stopEvent, destination, requestData, requestSize,
              requestOptions, replySize, timeout);
    // As for IPv4, but the address that stands for no answer is "::", since inet_pton must parse
    // it as IPv6.
    const Answer answer = probed.value_or(Answer{"::", IP_REQ_TIMED_OUT, 0});
    ICMPV6_ECHO_REPLY reply{};
    ::inet_pton(AF_INET6, answer.address.c_str(), reply.Address.sin6_addr);
    reply.Status = answer.status;
    reply.RoundTripTime = answer.roundTrip;
    std::memcpy(replyBuffer, &reply, sizeof reply);
    return probed ? 1 : 0;
}

bool TScriptedTraceServices::IcmpCloseHandle(HANDLE) {
    Log("IcmpCloseHandle");
    return true;
}

// The handle plays no part: the value belongs to the latest probe, so it has to be read before the
// next one is sent.
std::uint32_t TScriptedTraceServices::IcmpRoundTripMicroseconds(HANDLE) { return FLastRoundTripUs; }

TIcmpMessageCode TScriptedTraceServices::IcmpLastAnswerCode(HANDLE) { return FLastAnswerCode; }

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
