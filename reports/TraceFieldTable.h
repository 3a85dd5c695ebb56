// SPDX-License-Identifier: MIT
#pragma once

#include "ReportFieldTable.h"
#include "TraceRecord.h"

#include <vector>

// The classic report's hop fields, a row each: the JSON report's and JSON lines' hop objects
// and the hop's CSV columns are made from it.
inline constexpr unsigned kTraceHopObject = 1; // the table's one JSON object
const std::vector<TReportField<THopRecord>>& TraceHopFields();
