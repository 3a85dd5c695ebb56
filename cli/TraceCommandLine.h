#pragma once

#include "DnsTools.h"
#include "TraceLimits.h"

#include <string>
#include <vector>

// The command line of hopwarden-trace: [-4|-6] [-m MAX_HOPS] [-w TIMEOUT_MS] [-r] [--format=FORMAT]
// TARGET. How the report is written: tab-separated rows as they come, or one JSON or CSV report.
enum class TTraceFormat { Text, Json, Csv };

struct TTraceCommand {
    std::string target;
    int maxHops = kDefaultMaxHops;   // handed to the worker as given
    int timeout = kDefaultTimeoutMs; // brought within kMinTimeoutMs..kMaxTimeoutMs
    bool resolve = false;
    TTraceFormat format = TTraceFormat::Text;
    TTargetFamily family = TTargetFamily::Any; // -4: Inet, -6: Inet6
    bool help = false;
    bool version = false;
};

struct TTraceCommandParse {
    TTraceCommand command;
    std::string error; // empty when the command line is good
};

TTraceCommandParse ParseTraceCommandLine(const std::vector<std::string>& arguments);

extern const char* const kTraceUsage;    // one line
extern const char* const kTraceHelpText; // the whole --help text

// The --version line: "hopwarden-trace 1.5".
std::string TraceVersionText();
