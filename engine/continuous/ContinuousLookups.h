// SPDX-License-Identifier: MIT
#pragma once

#include "AsnRecord.h"
#include "BackgroundLookups.h"
#include "TraceRecord.h"

#include <memory>
#include <optional>
#include <string>

class TTraceServices;

// The name and AS lookups of a continuous run: each responder's once, beside the probes, so
// that a table shows them as they come.
class TContinuousLookups {
public:
    // resolve: look up host names through services; asn: origin AS numbers from the TXT
    // zones given (IPv4, IPv6).
    TContinuousLookups(TTraceServices& services, bool resolve, bool asn, const std::string& asnZone,
                       const std::string& asnZone6);

    // Looks up host names from now on, when it did not yet.
    void EnableNames();
    // Asks about address, once: later calls for it do nothing.
    void Ask(const std::string& address);
    // What came of the lookups so far; none while under way, or when one found nothing.
    std::optional<std::string> HostName(const std::string& address) const;
    // Why address has no name so far: None once it has one, NotLookedUp without name lookups,
    // ServerFailed while its lookup is still under way (no answer in time).
    TNoHostReason NoHostReason(const std::string& address) const;
    std::optional<TAsnRecord> Asn(const std::string& address) const;
    bool Idle() const;

private:
    TTraceServices& FServices;
    std::unique_ptr<TBackgroundLookups> FNames;
    std::unique_ptr<TBackgroundLookups> FAsns;
};
