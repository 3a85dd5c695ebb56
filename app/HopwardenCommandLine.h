// SPDX-License-Identifier: MIT
#pragma once

#include <string>

// The window's command line: it asks for no window only to print the usage or the version,
// which need no display. Anything else is left to Qt (its own options: -platform,
// -display, ...) and otherwise ignored.
enum class THopwardenRequest { Window, Help, Version };

THopwardenRequest ParseHopwardenCommandLine(int argc, char** argv);

extern const char* const kHopwardenHelpText;
std::string HopwardenVersionText();
