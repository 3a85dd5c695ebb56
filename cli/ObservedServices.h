#pragma once

#include "TraceServices.h"

#include <cstdint>
#include <string>

// Passes every call on to the services it wraps and keeps what the trace worker's
// notifications leave out but a report needs: the forward lookup's result and the status of
// the latest probe. Written on the worker's thread; read on the thread that runs the
// hand-overs, while the worker waits in one (the hand-over orders the two).
class TObservedTraceServices final : public TTraceServices {
public:
    explicit TObservedTraceServices(TTraceServices& inner) : FInner(inner) {}

    std::string HostToIP(const std::string& name) override;
    std::string IPToHost(const std::string& address) override { return FInner.IPToHost(address); }
    std::string ResolveTarget(const std::string& target, TTargetFamily family) override;
    HANDLE IcmpCreateFile() override { return FInner.IcmpCreateFile(); }
    HANDLE Icmp6CreateFile() override { return FInner.Icmp6CreateFile(); }
    std::uint32_t IcmpSendEcho2(HANDLE icmpHandle, const TEvent* stopEvent,
                                std::uint32_t destinationAddress, void* requestData,
                                std::uint16_t requestSize, IP_OPTION_INFORMATION* requestOptions,
                                void* replyBuffer, std::uint32_t replySize,
                                std::uint32_t timeout) override;
    std::uint32_t Icmp6SendEcho2(HANDLE icmpHandle, const TEvent* stopEvent,
                                 const sockaddr_in6* destinationAddress, void* requestData,
                                 std::uint16_t requestSize, IP_OPTION_INFORMATION* requestOptions,
                                 void* replyBuffer, std::uint32_t replySize,
                                 std::uint32_t timeout) override;
    bool IcmpCloseHandle(HANDLE icmpHandle) override { return FInner.IcmpCloseHandle(icmpHandle); }

    const std::string& ResolvedTarget() const { return FResolvedTarget; }
    std::uint32_t LastStatus() const { return FLastStatus; }

private:
    template <class Record> void KeepStatus(const void* replyBuffer, std::uint32_t replySize);

    TTraceServices& FInner;
    std::string FResolvedTarget;
    std::uint32_t FLastStatus = IP_REQ_TIMED_OUT;
};
