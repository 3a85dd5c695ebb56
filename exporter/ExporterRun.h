// SPDX-License-Identifier: MIT
#pragma once

#include "ExporterCommandLine.h"

#include <ostream>

class TServiceSignals;

// Runs the exporter until SIGINT or SIGTERM: loads the configuration (a bad one: one line on
// errors and exit status 1), serves it, and reloads it on SIGHUP and POST /-/reload. The exit
// status.
int RunExporter(const TExporterCommand& command, TServiceSignals& signals, std::ostream& errors);
