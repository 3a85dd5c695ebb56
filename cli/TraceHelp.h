// SPDX-License-Identifier: MIT
#pragma once

#include <string>

// What hopwarden-trace says about itself: --help, --version, and the hint after a usage error.

extern const char* const kTraceUsage;     // the synopsis line
extern const std::string kTraceHelpText;  // the whole --help text, its options from their table
extern const char* const kTraceUsageHint; // "Try 'hopwarden-trace --help' ..."

// The --version line: "hopwarden-trace 1.5".
std::string TraceVersionText();
