// SPDX-License-Identifier: MIT
#include "ContinuousLookups.h"

#include "AsnLookup.h"
#include "Event.h"
#include "ReverseLookups.h"
#include "TraceRecord.h"

TContinuousLookups::TContinuousLookups(TTraceServices& services, bool resolve, bool asn,
                                       const std::string& asnZone, const std::string& asnZone6)
    : FServices(services) {
    if (resolve)
        EnableNames();
    if (asn)
        FAsns = std::make_unique<TBackgroundLookups>(
            [zone = asnZone, zone6 = asnZone6](const std::string& address, const TEvent& stop) {
                return LookUpOriginText(address, zone, zone6, TReverseLookups::kFullDeadline, stop);
            });
}

// A second call keeps the lookups and results already there. Addresses passed to Ask before the
// first call were not queued for names and have to be asked about again.
void TContinuousLookups::EnableNames() {
    if (FNames)
        return;
    // The resolver needs the stop event, which arrives only with a lookup, so the first lookup
    // creates it and later ones reuse it; that is why the lambda is mutable. The shared pointer
    // keeps the lambda copyable.
    FNames = std::make_unique<TBackgroundLookups>(
        [&services = FServices, lookups = std::shared_ptr<TReverseLookups>()](
            const std::string& address, const TEvent& stop) mutable {
            if (!lookups)
                lookups = std::make_shared<TReverseLookups>(services, stop);
            return lookups->IPToHost(address);
        });
}

void TContinuousLookups::Ask(const std::string& address) {
    if (FNames)
        FNames->Ask(address);
    if (FAsns)
        FAsns->Ask(address);
}

// A result that is really a failure text is withheld, so no error message passes for a host name.
std::optional<std::string> TContinuousLookups::HostName(const std::string& address) const {
    if (FNames)
        if (const auto text = FNames->Result(address);
            text && LookupFailureReason(*text) == TNoHostReason::None)
            return text;
    return std::nullopt;
}

TNoHostReason TContinuousLookups::NoHostReason(const std::string& address) const {
    if (!FNames)
        return TNoHostReason::NotLookedUp;
    const auto text = FNames->Result(address);
    return text ? LookupFailureReason(*text) : TNoHostReason::ServerFailed;
}

std::optional<TAsnRecord> TContinuousLookups::Asn(const std::string& address) const {
    if (FAsns)
        if (const auto text = FAsns->Result(address))
            return ParseAsnAnswer(*text);
    return std::nullopt;
}

bool TContinuousLookups::Idle() const {
    // A kind of lookup that is switched off counts as idle.
    return (!FNames || FNames->Idle()) && (!FAsns || FAsns->Idle());
}
