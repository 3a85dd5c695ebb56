// SPDX-License-Identifier: MIT
#include "RunStart.h"

#include "TraceTexts.h"

namespace {

// Takes a run from target text to an open probe channel, each step using the result of the one
// before. A failure is both returned and written into the run's record, while a stopped lookup
// leaves the record untouched.
TRunStart Failed(TRunRecord& run, const char* message, std::int32_t code) {
    run.end = TTraceEnd::Error;
    run.errorMessage = message;
    run.errorCode = code;
    return {TRunStartResult::Failed, {}};
}

} // namespace

TRunStart StartRun(TTraceServices& services, const std::string& target, TTargetFamily family,
                   const TEvent* stop, const TOpenProbeChannel& openChannel, TRunRecord& run) {
    const std::optional<std::string> forward = LookUpTarget(services, target, family, stop);
    if (!forward)
        return {TRunStartResult::Stopped, {}};
    const std::optional<TProbeDestination> destination = DestinationOf(*forward, family);
    if (!destination) {
        // The lookup reports failure as text, so the resolver's code is recovered from that same
        // text.
        run.resolverError = ResolverErrorCodeOfText(*forward);
        return Failed(run, kUnresolvedTargetMessage, kUnresolvedTargetCode);
    }
    // Filled in before the channel opens, so a run that fails there still records its address and
    // family.
    run.address = *forward;
    run.family = destination->Ipv6 ? TTracedFamily::Ipv6 : TTracedFamily::Ipv4;
    run.source = SourceAddressTowards(*destination);
    if (const int error = openChannel(*destination))
        return Failed(run, kIcmpOpenFailedMessage, error);
    return {TRunStartResult::Ready, *destination};
}
