// SPDX-License-Identifier: MIT
#pragma once

#include "TraceCommandLine.h"
#include "TraceRecord.h"
#include "TraceServices.h"

#include <ostream>

class TEvent;

// Exit statuses of hopwarden-trace.
inline constexpr int kExitTargetReached = 0;
inline constexpr int kExitFailure = 1; // the run could not start, or the report not be written
inline constexpr int kExitUsage = 2;
inline constexpr int kExitTargetNotReached = 3;
inline constexpr int kExitSignalBase = 128; // + the number of the signal that stopped the run

// How a run of the command went: the engine's end of the run, and whether its report went
// out.
struct TTraceRunResult {
    TTraceEnd end = TTraceEnd::Canceled;
    int writeError = 0; // errno of a failed write to out; 0 when everything was written
};

// Runs one trace for the command line: the report to out (the text rows as they come, a JSON
// or CSV report at the end), the errors to errors. Drives the worker's hand-overs from this
// (main) thread, which wakes as soon as one is queued or stopRequested is set (a signal
// handler may set it); the partial report is written after a stop too. A failed write stops
// the run.
TTraceRunResult RunTraceCommand(const TTraceCommand& command, std::ostream& out,
                                std::ostream& errors, const TEvent& stopRequested,
                                TTraceServices& services = SystemTraceServices());

// The exit status of a run: stopSignal is the signal that set stopRequested, 0 for none.
int TraceExitStatus(const TTraceRunResult& result, int stopSignal);
