// SPDX-License-Identifier: MIT
#pragma once

#include "DnsTools.h"
#include "IcmpApi.h"

#include <cstdint>
#include <string>

// What the trace worker needs of the outside world: name resolution and the ICMP echo
// service. The worker calls these and nothing else, so tests can hand it a scripted
// network; SystemTraceServices() is the real one.
class TTraceServices {
public:
    virtual ~TTraceServices() = default;

    virtual std::string HostToIP(const std::string& name) = 0;
    virtual std::string IPToHost(const std::string& address) = 0;
    // The target of a run in a family other than TTargetFamily::AsTyped (see DnsTools.h).
    virtual std::string ResolveTarget(const std::string& target, TTargetFamily family) = 0;

    // On failure: INVALID_HANDLE_VALUE, with errno holding the system error code.
    virtual HANDLE IcmpCreateFile() = 0;
    // The worker's stop event ends the wait for the answer at once.
    virtual std::uint32_t IcmpSendEcho2(HANDLE icmpHandle, const TEvent* stopEvent,
                                        std::uint32_t destinationAddress, void* requestData,
                                        std::uint16_t requestSize,
                                        IP_OPTION_INFORMATION* requestOptions, void* replyBuffer,
                                        std::uint32_t replySize, std::uint32_t timeout) = 0;
    virtual HANDLE Icmp6CreateFile() = 0;
    virtual std::uint32_t Icmp6SendEcho2(HANDLE icmpHandle, const TEvent* stopEvent,
                                         const sockaddr_in6* destinationAddress, void* requestData,
                                         std::uint16_t requestSize,
                                         IP_OPTION_INFORMATION* requestOptions, void* replyBuffer,
                                         std::uint32_t replySize, std::uint32_t timeout) = 0;
    // A channel of family whose probes go by method (see ProbeCreateFile); by default the
    // ICMP channels above, and no other method.
    virtual HANDLE ProbeCreateFile(int family, const TProbeMethod& method);
    virtual bool IcmpCloseHandle(HANDLE icmpHandle) = 0;
    // The round-trip time of the channel's last answer in microseconds; 0 when none came.
    virtual std::uint32_t IcmpRoundTripMicroseconds(HANDLE icmpHandle) = 0;
    // The ICMP type and code of the channel's last answer (see IcmpLastAnswerCode): none by
    // default, and the status alone tells what the answer said.
    virtual TIcmpMessageCode IcmpLastAnswerCode(HANDLE icmpHandle) {
        (void)icmpHandle;
        return {};
    }
    // The MPLS label stack of the channel's last answer (see IcmpLastMplsLabels): none by
    // default.
    virtual std::vector<TMplsLabel> IcmpLastMplsLabels(HANDLE icmpHandle) {
        (void)icmpHandle;
        return {};
    }
};

TTraceServices& SystemTraceServices();
