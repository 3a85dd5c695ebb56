// SPDX-License-Identifier: MIT
#pragma once

#include "DnsTools.h"
#include "ProbeDestination.h"
#include "TraceRecord.h"

#include <functional>
#include <optional>
#include <string>

class TEvent;
class TTraceServices;

// How every mode of trace starts a run, before its first probe: the target looked up, its
// address, family and source written into the run's record, and a probe channel of its family
// opened. What can end a run here is said here too, in the same words for every mode.

// Opens the probe channel towards destination: 0, or the errno that says why none opens.
using TOpenProbeChannel = std::function<int(const TProbeDestination& destination)>;

enum class TRunStartResult {
    Ready,   // the destination is known and its channel open
    Stopped, // stop ended the lookup: the run's end is left to the caller (a cancel)
    Failed,  // run.end is TTraceEnd::Error with its message and code
};

struct TRunStart {
    TRunStartResult result = TRunStartResult::Stopped;
    TProbeDestination destination; // when Ready
};

TRunStart StartRun(TTraceServices& services, const std::string& target, TTargetFamily family,
                   const TEvent* stop, const TOpenProbeChannel& openChannel, TRunRecord& run);
