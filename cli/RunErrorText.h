// SPDX-License-Identifier: MIT
#pragma once

#include "DnsTools.h"
#include "TraceRecord.h"

#include <string>

// What hopwarden-trace tells standard error of a run that ended in an error, without the
// program's name: for a target without an address the target and why, in the resolver's
// terms ("www.example.invalid: name not found", "...: no IPv6 address", "...: the name server
// did not answer"); else the error's own text. family is the one the command asked for.
std::string RunErrorText(const TRunRecord& run, TTargetFamily family);
