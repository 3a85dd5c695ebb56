#pragma once

#include "TraceCommandLine.h"
#include "TraceServices.h"

#include <ostream>

class TEvent;

// Runs one trace for the command line: prints a line per hop and the outcome to out, and
// returns the exit status (0 ran, 1 could not start, 130 interrupted by stopRequested).
// Drives the worker's hand-overs from this (main) thread, which wakes as soon as one is
// queued or stopRequested is set (a signal handler may set it).
int RunTraceCommand(const TTraceCommand& command, std::ostream& out, const TEvent& stopRequested,
                    TTraceServices& services = SystemTraceServices());
