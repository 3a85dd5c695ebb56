// SPDX-License-Identifier: MIT
#pragma once

#include "AbandonableLookup.h"

#include <chrono>
#include <memory>
#include <string>
#include <vector>

class TEvent;
class TTraceServices;

// The reverse lookups of one trace run, each with a deadline. A lookup past its deadline
// gives the text of a resolver time-out, "~Non-Authoritative Host not found, or
// SERVERFAIL." (11002), and is abandoned. Once a lookup has gone unanswered, the following
// ones get a short deadline, until one answers again, in time or late: a name server that
// does not answer costs little per hop, while one that is only slow keeps its names. Nothing
// is kept from one run to the next. A stop request ends a lookup's wait at once.
class TReverseLookups {
public:
    // Long enough for a slow name server (answers after a second and more); short enough
    // that the first unanswered lookup of a run costs little.
    static constexpr std::chrono::milliseconds kFullDeadline{2000};
    // For the lookups after one that went unanswered.
    static constexpr std::chrono::milliseconds kShortDeadline{250};

    TReverseLookups(TTraceServices& services, const TEvent& stop,
                    std::chrono::milliseconds fullDeadline = kFullDeadline,
                    std::chrono::milliseconds shortDeadline = kShortDeadline);

    // The host text of address: its name, or a lookup error text.
    std::string IPToHost(const std::string& address);

    // The deadline the next lookup gets.
    std::chrono::milliseconds NextDeadline();

private:
    TTraceServices& FServices;
    const TEvent& FStop;
    const std::chrono::milliseconds FFullDeadline;
    const std::chrono::milliseconds FShortDeadline;
    bool FUnanswered = false; // the last lookup went unanswered
    // Lookups abandoned in this run that have not answered yet.
    std::vector<std::shared_ptr<const TLookupTask>> FAbandoned;
};
