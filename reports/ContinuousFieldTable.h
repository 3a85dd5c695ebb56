// SPDX-License-Identifier: MIT
#pragma once

#include "ContinuousReport.h"
#include "ReportFieldTable.h"

#include <cstddef>
#include <optional>
#include <vector>

// The continuous report's hop fields, a row each: the JSON report's hop objects (with their
// responders and flows) and the CSV columns of a hop's rows are made from it.

// What one CSV row, or one JSON object, of a hop shows.
struct TContinuousRow {
    const TContinuousHop* hop = nullptr;
    const THopStatistics* statistics = nullptr;      // the hop's, or one flow's
    std::optional<std::size_t> flow;                 // set in a flow's row and object
    const TContinuousResponder* responder = nullptr; // none in a row of a hop without any
};

// The JSON objects a field is a member of (TReportField::jsonObjects).
inline constexpr unsigned kContinuousHopObject = 1;
inline constexpr unsigned kContinuousResponderObject = 2;
inline constexpr unsigned kContinuousFlowObject = 4;          // a flow of a hop
inline constexpr unsigned kContinuousFlowResponderObject = 8; // a responder of a flow

const std::vector<TReportField<TContinuousRow>>& ContinuousHopFields();

// In the text table: a value that is none, and the mark after the loss of a hop that probably
// limits the rate of its answers.
inline constexpr const char* kNoTextValue = "-";
inline constexpr const char* kRateLimitMark = "?";

// The responders of one flow of hop, with what the lookups found of each for the whole hop.
std::vector<TContinuousResponder> FlowResponders(const TContinuousHop& hop,
                                                 const THopStatistics& flow);
