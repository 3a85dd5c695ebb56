// SPDX-License-Identifier: MIT
#include "TraceReport.h"

#include "TraceTexts.h"

namespace {

constexpr const char* kNoAnswer = "*";

} // namespace

std::string TextReportRow(const THopRecord& hop, bool resolve) {
    const std::string address = hop.address.value_or(kNoAnswer);
    std::string host = address;
    if (resolve)
        host = hop.hostText;
    const std::string time =
        hop.roundTripUs ? MillisecondsText(*hop.roundTripUs) + " ms" : std::string(kNoAnswer);
    return HopNumberText(hop.hop) + '\t' + address + '\t' + host + '\t' + time + '\n';
}

std::string TextReportEnd(const TRunRecord& run) {
    if (run.end == TTraceEnd::Error)
        return {};
    return OutcomeLine(run) + '\n';
}
