// SPDX-License-Identifier: MIT
#pragma once

#include "ProbeSender.h"
#include "TraceCommandLine.h"
#include "TraceRun.h"
#include "TraceServices.h"

#include <ostream>

class TEvent;

// Runs the continuous mode for the command line (command.continuous): command.cycles rounds
// (0: until stopRequested is set) command.intervalUs apart. With a text report on a terminal
// (live) the table is drawn again after each round; otherwise, and after a stop, the final
// statistics are written once. Host names (-r) and AS numbers (-z) are looked up beside the
// probes and shown as they come. Probes go through sender (null: the process's probe engine).
// Errors go to errors; the result as for RunTraceCommand.
TTraceRunResult RunContinuousCommand(const TTraceCommand& command, std::ostream& out,
                                     std::ostream& errors, const TEvent& stopRequested, bool live,
                                     TTraceServices& services = SystemTraceServices(),
                                     TProbeSender* sender = nullptr);
