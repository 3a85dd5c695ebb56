// SPDX-License-Identifier: MIT
#include "TraceThrd.h"

#include "AbandonableLookup.h"
#include "ProbeDestination.h"
#include "ReverseLookups.h"
#include "RunEnd.h"
#include "TraceLimits.h"
#include "TraceTexts.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>
#include <optional>

namespace {

// Each status's text for the window (before the conversion to capitals) and its name for
// scripts: stable, snake_case, and for the common ones the words a network administrator
// uses rather than the echo service's abbreviations.
struct StatusName {
    std::int32_t code;
    const char* text;
    const char* name;
};

constexpr StatusName kStatusNames[] = {
    {IP_SUCCESS, "~ip success", "echo_reply"},
    {IP_BUF_TOO_SMALL, "~ip buf too_small", "buf_too_small"},
    {IP_DEST_NET_UNREACHABLE, "~ip dest net unreachable", "dest_net_unreachable"},
    {IP_DEST_HOST_UNREACHABLE, "~ip dest host unreachable", "dest_host_unreachable"},
    {IP_DEST_PROT_UNREACHABLE, "~ip dest prot unreachable", "dest_prot_unreachable"},
    {IP_DEST_PORT_UNREACHABLE, "~ip dest port unreachable", "dest_port_unreachable"},
    {IP_NO_RESOURCES, "~ip no resources", "no_resources"},
    {IP_BAD_OPTION, "~ip bad option", "bad_option"},
    {IP_HW_ERROR, "~ip hw_error", "hw_error"},
    {IP_PACKET_TOO_BIG, "~ip packet too_big", "packet_too_big"},
    {IP_REQ_TIMED_OUT, "~ip req timed out", "timed_out"},
    {IP_BAD_REQ, "~ip bad req", "bad_req"},
    {IP_BAD_ROUTE, "~ip bad route", "bad_route"},
    {IP_TTL_EXPIRED_TRANSIT, "~ip ttl expired transit", "ttl_expired"},
    {IP_TTL_EXPIRED_REASSEM, "~ip ttl expired reassem", "ttl_expired_reassembly"},
    {IP_PARAM_PROBLEM, "~ip param_problem", "param_problem"},
    {IP_SOURCE_QUENCH, "~ip source quench", "source_quench"},
    {IP_OPTION_TOO_BIG, "~ip option too_big", "option_too_big"},
    {IP_BAD_DESTINATION, "~ip bad destination", "bad_destination"},
    {IP_ADDR_DELETED, "~ip addr deleted", "addr_deleted"},
    {IP_SPEC_MTU_CHANGE, "~ip spec mtu change", "specific_mtu_change"},
    {IP_MTU_CHANGE, "~ip mtu_change", "mtu_change"},
    {IP_UNLOAD, "~ip unload", "unload"},
    {IP_ADDR_ADDED, "~ip addr added", "addr_added"},
    {IP_GENERAL_FAILURE, "~ip general failure", "general_failure"},
    {IP_PENDING, "~ip pending", "pending"},
};

// Closes the channel when the run ends, also when a handler's exception ends it.
struct ChannelCloser {
    TTraceServices& services;
    HANDLE handle;
    ~ChannelCloser() { services.IcmpCloseHandle(handle); }
};

} // namespace

std::string IcmpStatusText(std::int32_t code) {
    std::string text = "Unknown Error";
    for (const StatusName& name : kStatusNames)
        if (name.code == code)
            text = name.text;
    for (char& c : text)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    return text;
}

const char* IcmpStatusName(std::uint32_t status) {
    for (const StatusName& entry : kStatusNames)
        if (static_cast<std::uint32_t>(entry.code) == status)
            return entry.name;
    return "unknown";
}

TTraceThread::TTraceThread(const std::string& target, int maxHops, int timeout, bool resolve,
                           TTraceServices& services, TTargetFamily family)
    : FTarget(target), FMaxHops(maxHops), FTimeout(timeout), FResolve(resolve), FServices(services),
      FFamily(family) {
    FreeOnTerminate = true;
    FRunRecord.target = target;
}

TTraceThread::~TTraceThread() = default;

void TTraceThread::DoResolving(int hop, const std::string& address) {
    if (OnResolving)
        OnResolving(hop, address);
}

void TTraceThread::DoHop(int hop, int roundTrip, const std::string& address,
                         const std::string& hostName) {
    if (OnHop)
        OnHop(hop, roundTrip, address, hostName);
}

void TTraceThread::DoError(const std::string& message, int code) {
    if (OnError)
        OnError(message, code);
}

void TTraceThread::SyncResolving() {
    if (!Terminated())
        DoResolving(FHop, FResolveAddress);
}

void TTraceThread::DoHopRecord(const THopRecord& hop) {
    if (OnHopRecord)
        OnHopRecord(hop);
}

void TTraceThread::DoRunEnd(const TRunRecord& run) {
    if (OnRunEnd)
        OnRunEnd(run);
}

void TTraceThread::SyncHop() {
    if (Terminated())
        return;
    // The record holds exactly the hops the window shows as rows.
    FRunRecord.hops.push_back(FHopRecord);
    DoHop(FHop, FRoundTrip, FAddress, FHostName);
    DoHopRecord(FHopRecord);
}

void TTraceThread::SyncRunStart() {
    if (!Terminated())
        OnRunStart(FRunRecord);
}

void TTraceThread::SyncRunEnd() {
    if (Abandoned())
        return;
    // Read here, on the GUI thread, so that a stop requested up to the last moment counts:
    // whoever asked for it must not be told that the run ended by itself.
    if (Terminated())
        FRunRecord.end = TTraceEnd::Canceled;
    DoRunEnd(FRunRecord);
}

void TTraceThread::DoTerminate() {
    if (OnRunEnd)
        Synchronize([this] { SyncRunEnd(); });
    TThread::DoTerminate();
}

void TTraceThread::SyncError() {
    if (!Terminated())
        DoError(FErrorMessage, FErrorCode);
}

void TTraceRTThread::Execute() {
    // A run that ends any other way than RunTrace says (a stop, a handler's exception) counts
    // as canceled.
    FRunRecord.started = std::chrono::system_clock::now();
    FRunRecord.end = TTraceEnd::Canceled;
    struct EndTime {
        TRunRecord& record;
        ~EndTime() { record.ended = std::chrono::system_clock::now(); }
    } endTime{FRunRecord};
    if (Terminated())
        return;
    RunTrace(FTarget, FMaxHops, FTimeout, FResolve);
}

void TTraceRTThread::RunTrace(const std::string& target, int maxHops, int timeout, bool resolve) {
    const TTargetFamily family = FFamily;
    const std::optional<std::string> forward =
        LookUpTarget(FServices, target, family, &StopEvent());
    if (!forward)
        return;
    std::optional<TProbeDestination> destination = DestinationOf(*forward, family);
    if (!destination) {
        FRunRecord.resolverError = ResolverErrorCodeOfText(*forward);
        FErrorMessage = kUnresolvedTargetMessage;
        FErrorCode = kUnresolvedTargetCode;
        EndWithError();
        return;
    }
    FRunRecord.address = *forward;
    FRunRecord.family = destination->Ipv6 ? TTracedFamily::Ipv6 : TTracedFamily::Ipv4;
    FRunRecord.source = SourceAddressTowards(*destination);

    HANDLE icmpHandle = OpenProbeChannel(FServices, *destination, Method);
    if (icmpHandle == INVALID_HANDLE_VALUE) {
        const int lastError = errno;
        FErrorMessage = kIcmpOpenFailedMessage;
        FErrorCode = lastError;
        EndWithError();
        return;
    }
    ChannelCloser closer{FServices, icmpHandle};
    if (OnRunStart)
        Synchronize([this] { SyncRunStart(); });

    // Set up once per run and reused by every probe, never cleared between probes.
    auto replyArea = std::make_unique<unsigned char[]>(kReplyAreaAllocated);
    std::memset(replyArea.get(), 0, kReplyAreaAllocated);
    IP_OPTION_INFORMATION options{};
    TReverseLookups lookups(FServices, StopEvent());

    int hop = std::max(1, FirstHop);
    int query = 1;
    bool hopEndsPath = false; // a probe of this hop reached the target or was refused
    for (;;) {
        options.Ttl = static_cast<std::uint8_t>(hop);
        // A stop request ends the wait at once; that probe's row is never delivered.
        const TProbeReply reply = SendProbe(FServices, icmpHandle, &StopEvent(), *destination,
                                            options, replyArea.get(), timeout);

        FHop = options.Ttl;
        FAddress = reply.Address;
        FHopRecord = THopRecord{};
        FHopRecord.hop = FHop;
        FHopRecord.status = reply.Status;
        FHopRecord.noHostReason = TNoHostReason::NotLookedUp;
        if (reply.Answered) {
            FHopRecord.address = reply.Address;
            FHopRecord.roundTripUs = FServices.IcmpRoundTripMicroseconds(icmpHandle);
        }
        const TIcmpMessageCode code = FServices.IcmpLastAnswerCode(icmpHandle);
        FHopRecord.mpls = FServices.IcmpLastMplsLabels(icmpHandle);
        FHopRecord.unreachable =
            UnreachableOf(destination->Ipv6, code.Type, code.Code, reply.Status);
        if (resolve && !Terminated()) {
            FResolveAddress = FAddress;
            Synchronize([this] { SyncResolving(); });
            FHostName = lookups.IPToHost(FAddress);
            FHopRecord.noHostReason = LookupFailureReason(FHostName);
            if (FHopRecord.noHostReason == TNoHostReason::None)
                FHopRecord.hostName = FHostName;
        }
        if (!reply.Answered) {
            FHopRecord.hostName.reset();
            FHopRecord.noHostReason = TNoHostReason::NoResponder;
        }
        const std::uint32_t status = reply.Status;
        if (status != IP_SUCCESS && status != IP_TTL_EXPIRED_TRANSIT)
            FHostName = IcmpStatusText(static_cast<std::int32_t>(status));
        FRoundTrip = static_cast<std::int32_t>(reply.RoundTripTime);
        FHopRecord.hostText = FHostName;
        Synchronize([this] { SyncHop(); });

        hopEndsPath =
            hopEndsPath || status == IP_SUCCESS || (StopAtUnreachable && FHopRecord.unreachable);
        if (query < Queries && !Terminated()) {
            ++query; // the hop's next probe
            continue;
        }
        if (hopEndsPath || hop == maxHops)
            break;
        if (Terminated())
            return; // canceled
        query = 1;
        ++hop;
        if (hop > kLastPossibleHop)
            break;
    }
    // From the hops as delivered: the record the front ends read.
    DecideRunEnd(FRunRecord);
}

void TTraceRTThread::EndWithError() {
    FRunRecord.end = TTraceEnd::Error;
    FRunRecord.errorCode = FErrorCode;
    FRunRecord.errorMessage = FErrorMessage;
    Synchronize([this] { SyncError(); });
}
