// SPDX-License-Identifier: MIT
#pragma once

#include "AddressLookup.h"
#include "ContinuousTrace.h"
#include "Event.h"
#include "RoundSchedule.h"
#include "TargetMetrics.h"

#include <chrono>
#include <memory>
#include <optional>
#include <string>

class TProbeSender;
class TTraceServices;

// One target watched around the clock on the shared probe engine: its address looked up
// (a name again now and then, a failure again a little later), a continuous trace to that
// address, and its rounds started every interval. Its figures go to its TTargetMetrics. The
// exporter's scheduler calls Tick whenever something is due; nothing here blocks.
class TTargetWatch {
public:
    using TClock = TProbeClock;
    // How long a name's address is kept before it is looked up again, and how long after a
    // failed lookup (or a channel that would not open) the next try comes.
    static constexpr std::chrono::minutes kLookUpAgain{5};
    static constexpr std::chrono::seconds kRetry{10};

    // The first round waits for firstRoundDelay after the trace opens, so that targets
    // started together spread their rounds over the interval rather than send them at once.
    TTargetWatch(std::shared_ptr<TTargetMetrics> metrics, TProbeSender& sender,
                 TTraceServices& services, const TAddressLookups& lookups,
                 TClock::duration firstRoundDelay = {});
    ~TTargetWatch();
    TTargetWatch(const TTargetWatch&) = delete;
    TTargetWatch& operator=(const TTargetWatch&) = delete;

    // Does what is due at now; returns when something is due next.
    TClock::time_point Tick(TClock::time_point now);

    const std::shared_ptr<TTargetMetrics>& Metrics() const { return FMetrics; }

private:
    void TakeAddress(const std::string& text, TClock::time_point now);
    void StartTrace(const std::string& address, TClock::time_point now);
    void EndTrace();

    const std::shared_ptr<TTargetMetrics> FMetrics;
    TProbeSender& FSender;
    TTraceServices& FServices;
    const TAddressLookups& FLookups;
    const bool FLiteral; // the host is an address: never looked up
    TRoundSchedule FSchedule;
    TClock::duration FFirstRoundDelay; // used up by the first trace

    TEvent FStop; // the traces' stop; set only when the watch ends
    std::unique_ptr<TAddressLookup> FLookup;
    std::unique_ptr<TContinuousTrace> FTrace;
    std::string FAddress;
    TClock::time_point FNextLookup{};
};
