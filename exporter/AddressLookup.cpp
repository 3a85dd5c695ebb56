// SPDX-License-Identifier: MIT
#include "AddressLookup.h"

#include "AbandonableLookup.h"

namespace {

// Starts one address lookup when constructed, with a wait of zero, and lets the caller poll for
// its outcome. Result never starts a second lookup; a new attempt needs a new object from the
// factory.
class TSystemLookup final : public TAddressLookup {
public:
    // The lambda copies host and family because the lookup can outlast the constructor's
    // arguments.
    TSystemLookup(const std::string& host, TTargetFamily family)
        : FStarted(RunAbandonableLookup([host, family] { return ResolveTarget(host, family); },
                                        std::chrono::nanoseconds(0), nullptr)) {}

    std::optional<std::string> Result() override {
        if (FStarted.End == TLookupEnd::Answered)
            return FStarted.Text;
        if (!FStarted.Task)
            return std::string("~"); // no helper was free: a failure, tried again later
        std::string text;
        if (LookupFinished(*FStarted.Task, text))
            return text;
        return std::nullopt;
    }

private:
    const TLookupResult FStarted;
};

} // namespace

TAddressLookups SystemAddressLookups() {
    return [](const std::string& host, TTargetFamily family) {
        return std::make_unique<TSystemLookup>(host, family);
    };
}
