// SPDX-License-Identifier: MIT
#include "ReverseLookups.h"

#include "DnsTools.h"
#include "TraceServices.h"

#include <algorithm>

namespace {

// The resolver's own "no answer": its time-out, or a server failure.
bool IsUnanswered(const std::string& text) { return text == WinsockErrorText(WSATRY_AGAIN); }

} // namespace

TReverseLookups::TReverseLookups(TTraceServices& services, const TEvent& stop,
                                 std::chrono::milliseconds fullDeadline,
                                 std::chrono::milliseconds shortDeadline)
    : FServices(services), FStop(stop), FFullDeadline(fullDeadline), FShortDeadline(shortDeadline) {
}

std::chrono::milliseconds TReverseLookups::NextDeadline() {
    // An abandoned lookup that has answered since shows the server is slow, not dead.
    std::erase_if(FAbandoned, [this](const std::shared_ptr<const TLookupTask>& task) {
        std::string text;
        if (!LookupFinished(*task, text))
            return false;
        if (!IsUnanswered(text))
            FUnanswered = false;
        return true;
    });
    return FUnanswered ? FShortDeadline : FFullDeadline;
}

std::string TReverseLookups::IPToHost(const std::string& address) {
    TTraceServices& services = FServices;
    const TLookupResult result = RunAbandonableLookup(
        [&services, address] { return services.IPToHost(address); }, NextDeadline(), &FStop);
    if (result.End == TLookupEnd::Answered) {
        FUnanswered = IsUnanswered(result.Text);
        return result.Text;
    }
    if (result.End == TLookupEnd::TimedOut) {
        FUnanswered = true;
        if (result.Task)
            FAbandoned.push_back(result.Task);
    }
    // A stopped lookup's text is never shown; a timed-out one reads as the resolver's own.
    return WinsockErrorText(WSATRY_AGAIN);
}
