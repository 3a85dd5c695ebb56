// SPDX-License-Identifier: MIT
#pragma once

#include "TraceServices.h"

#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

// A scripted network for the trace worker: per TTL the answer a probe gets, name tables for
// both lookups, and a log of every call in the order the worker made it. Calls arrive on
// the worker's thread; read the log once the run is over.
class TScriptedTraceServices : public TTraceServices {
public:
    struct Answer {
        std::string address; // dotted or IPv6 text; "0.0.0.0" (or "::") for no answer
        std::uint32_t status = IP_TTL_EXPIRED_TRANSIT;
        std::uint32_t roundTrip = 1;  // milliseconds
        std::uint32_t fractionUs = 0; // microseconds beyond roundTrip's whole milliseconds
        std::uint8_t icmpType = 0;    // of the answer (IcmpLastAnswerCode); 0 with code 0:
        std::uint8_t icmpCode = 0;    // none, and the status alone tells what it said
    };

    // Answers by TTL; a TTL without an entry draws a timeout (11010 from 0.0.0.0).
    std::map<int, Answer> answers;
    // Forward lookups (HostToIP, and ResolveTarget in any family); a name without an entry
    // gives the not-found text.
    std::map<std::string, std::string> addresses;
    // Reverse lookups; an address without an entry gives the not-found text.
    std::map<std::string, std::string> names;
    // Probes of these TTLs draw no answer and wait their whole timeout, unless the worker's
    // stop event ends the wait: then the call returns 0 with errno ECANCELED.
    std::set<int> waitingTtls;
    // errno of a refused open; 0 opens.
    int openErrno = 0;
    // Run inside the matching call, before it returns: a probe on the worker's thread, a
    // lookup on the helper thread that runs it for the worker.
    std::function<void(int ttl)> duringProbe;
    std::function<void(const std::string& address)> duringLookup;

    // Waits for lookups still running on abandoned helper threads: they use this object.
    ~TScriptedTraceServices() override;

    std::vector<std::string> Calls() const;

    std::string HostToIP(const std::string& name) override;
    std::string IPToHost(const std::string& address) override;
    std::string ResolveTarget(const std::string& target, TTargetFamily family) override;
    HANDLE IcmpCreateFile() override;
    std::uint32_t IcmpSendEcho2(HANDLE icmpHandle, const TEvent* stopEvent,
                                std::uint32_t destinationAddress, void* requestData,
                                std::uint16_t requestSize, IP_OPTION_INFORMATION* requestOptions,
                                void* replyBuffer, std::uint32_t replySize,
                                std::uint32_t timeout) override;
    HANDLE Icmp6CreateFile() override;
    std::uint32_t Icmp6SendEcho2(HANDLE icmpHandle, const TEvent* stopEvent,
                                 const sockaddr_in6* destinationAddress, void* requestData,
                                 std::uint16_t requestSize, IP_OPTION_INFORMATION* requestOptions,
                                 void* replyBuffer, std::uint32_t replySize,
                                 std::uint32_t timeout) override;
    bool IcmpCloseHandle(HANDLE icmpHandle) override;
    std::uint32_t IcmpRoundTripMicroseconds(HANDLE icmpHandle) override;
    TIcmpMessageCode IcmpLastAnswerCode(HANDLE icmpHandle) override;

private:
    void Log(std::string call);
    // Logs a probe, runs duringProbe and gives the scripted answer for its TTL.
    // None when stopEvent ended a scripted wait (errno ECANCELED).
    std::optional<Answer> Probe(const std::string& call, HANDLE icmpHandle, const TEvent* stopEvent,
                                const std::string& destination, const void* requestData,
                                std::uint16_t requestSize,
                                const IP_OPTION_INFORMATION* requestOptions,
                                std::uint32_t replySize, std::uint32_t timeout);

    mutable std::mutex FMutex;
    std::vector<std::string> FCalls;
    int FChannel = 0;                   // its address serves as the handle
    std::uint32_t FLastRoundTripUs = 0; // of the last answer, on the worker's thread
    TIcmpMessageCode FLastAnswerCode;   // and its ICMP type and code
};

// Answers for a path of routers 10.0.0.1, 10.0.0.2, ... and a target that answers at
// targetHop (0: never), each TTL with a round trip of ttl milliseconds.
std::map<int, TScriptedTraceServices::Answer> RouterPath(int hops, int targetHop,
                                                         const std::string& target);
