// SPDX-License-Identifier: MIT
#include "TraceThrd.h"

#include "AbandonableLookup.h"
#include "ProbeDestination.h"
#include "ReverseLookups.h"
#include "RunEnd.h"
#include "RunStart.h"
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

// Closes the channel when the run ends, also when a handler's exception ends it.
struct ChannelCloser {
    TTraceServices& services;
    HANDLE handle;
    ~ChannelCloser() { services.IcmpCloseHandle(handle); }
};

} // namespace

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
    HANDLE icmpHandle = INVALID_HANDLE_VALUE;
    const TRunStart start = StartRun(
        FServices, target, FFamily, &StopEvent(),
        [&](const TProbeDestination& destination) {
            icmpHandle = OpenProbeChannel(FServices, destination, Method);
            return icmpHandle == INVALID_HANDLE_VALUE ? errno : 0;
        },
        FRunRecord);
    if (start.result == TRunStartResult::Stopped)
        return;
    if (start.result == TRunStartResult::Failed) {
        FErrorMessage = FRunRecord.errorMessage;
        FErrorCode = FRunRecord.errorCode;
        Synchronize([this] { SyncError(); });
        return;
    }
    TProbeDestination destination = start.destination;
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
        const TProbeReply reply = SendProbe(FServices, icmpHandle, &StopEvent(), destination,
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
            UnreachableOf(destination.Ipv6, code.Type, code.Code, reply.Status);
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

        // The window's run goes past an unreachable hop to its hop limit, as it always has.
        const THopVerdict verdict = VerdictOf(status, FHopRecord.unreachable);
        hopEndsPath = hopEndsPath || (EndsPath(verdict) &&
                                      (StopAtUnreachable || verdict != THopVerdict::Unreachable));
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
