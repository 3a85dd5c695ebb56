#pragma once

#include "TraceCommandLine.h"
#include "TraceServices.h"

#include <atomic>
#include <ostream>

// Runs one trace for the command line: prints a line per hop and the outcome to out, and
// returns the exit status (0 ran, 1 could not start, 130 interrupted by stopRequested).
// Drives the worker's hand-overs from this (main) thread.
int RunTraceCommand(const TTraceCommand& command, std::ostream& out,
                    const std::atomic<bool>& stopRequested,
                    TTraceServices& services = SystemTraceServices());
