// SPDX-License-Identifier: MIT
#pragma once

#include "ProbeProtocol.h"
#include "TraceRecord.h"

#include <string>

// What a user can do when the system refused every way of sending ICMP probes: the line that
// follows the error on standard error, or empty when the run's failure was another.
std::string ProbeRefusalAdvice(const TProbeMethod& method, const TRunRecord& run);
