// SPDX-License-Identifier: MIT
#pragma once

#include "ProbeProtocol.h"
#include "Thread.h"
#include "TraceRecord.h"
#include "TraceServices.h"

#include <cstdint>
#include <functional>
#include <string>

using TResolvingEvent = std::function<void(int hop, const std::string& address)>;
using THopEvent = std::function<void(int hop, int roundTrip, const std::string& address,
                                     const std::string& hostName)>;
using TTraceErrorEvent = std::function<void(const std::string& message, int code)>;
using THopRecordEvent = std::function<void(const THopRecord& hop)>;
using TRunEndEvent = std::function<void(const TRunRecord& run)>;
using TRunStartEvent = std::function<void(const TRunRecord& run)>;

// One trace run on a worker thread of its own. Created suspended; the creator binds the
// notifications, then calls Resume. Every notification reaches the GUI thread through
// Synchronize while the worker waits. The worker deletes itself after OnTerminate.
// Beside the window's notifications it publishes the trace's record: OnHopRecord right after
// each OnHop, in the same hand-over, OnRunStart (when bound) once the target's address is
// known and its probe channel open, before the first probe, and OnRunEnd once, right before
// OnTerminate, with how the run ended; a stop requested before then makes it a cancel.
class TTraceThread : public TThread {
public:
    // family: how the target becomes an address; AsTyped keeps the window's IPv4 rule.
    TTraceThread(const std::string& target, int maxHops, int timeout, bool resolve,
                 TTraceServices& services = SystemTraceServices(),
                 TTargetFamily family = TTargetFamily::AsTyped);
    ~TTraceThread() override;

    // Ends the run at the first hop that answers with a Destination Unreachable, as
    // traceroute does (hopwarden-trace); the window's run goes on to its hop limit. Set
    // before Resume.
    bool StopAtUnreachable = false;
    // What the probes are: ICMP echo requests, or UDP or TCP to a port, with the packet's
    // settings. Set before Resume.
    TProbeMethod Method;
    // The first TTL probed, and how many probes each hop gets, each delivered as a hop of
    // its own (as traceroute's -f and -q). Set before Resume.
    int FirstHop = 1;
    int Queries = 1;

    TResolvingEvent OnResolving;
    THopEvent OnHop;
    TTraceErrorEvent OnError;
    THopRecordEvent OnHopRecord;
    TRunEndEvent OnRunEnd;
    TRunStartEvent OnRunStart;

protected:
    virtual void DoResolving(int hop, const std::string& address);
    virtual void DoHop(int hop, int roundTrip, const std::string& address,
                       const std::string& hostName);
    virtual void DoError(const std::string& message, int code);
    virtual void DoHopRecord(const THopRecord& hop);
    virtual void DoRunEnd(const TRunRecord& run);
    void DoTerminate() override;

    // Handed to Synchronize; each does nothing once a stop has been requested.
    void SyncResolving();
    void SyncHop();
    void SyncError();
    void SyncRunEnd();
    void SyncRunStart();

    std::string FResolveAddress;
    std::string FAddress;
    std::string FHostName; // carried from hop to hop until a step overwrites it
    std::int32_t FHop = 0;
    std::int32_t FRoundTrip = 0;
    std::string FErrorMessage;
    std::int32_t FErrorCode = 0;
    THopRecord FHopRecord; // the current hop's facts, handed over with SyncHop
    // Written on the worker until its body returns; the delivered hops are added in SyncHop.
    TRunRecord FRunRecord;

    const std::string FTarget;
    const std::int32_t FMaxHops;
    const std::int32_t FTimeout;
    const bool FResolve;
    TTraceServices& FServices;
    const TTargetFamily FFamily;
};

class TTraceRTThread : public TTraceThread {
public:
    using TTraceThread::TTraceThread;

protected:
    void Execute() override;
    void RunTrace(const std::string& target, int maxHops, int timeout, bool resolve);
};
