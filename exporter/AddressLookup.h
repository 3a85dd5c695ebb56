// SPDX-License-Identifier: MIT
#pragma once

#include "DnsTools.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>

// A lookup of a target's address that its caller polls, so that one slow name never holds
// back the rounds of the others.
class TAddressLookup {
public:
    virtual ~TAddressLookup() = default;
    // The resolver's text (an address, or an error text starting with "~"); none while the
    // lookup is under way.
    virtual std::optional<std::string> Result() = 0;
};

using TAddressLookups =
    std::function<std::unique_ptr<TAddressLookup>(const std::string& host, TTargetFamily family)>;

// Lookups through the system resolver, each on a helper thread of its own while it runs.
TAddressLookups SystemAddressLookups();
