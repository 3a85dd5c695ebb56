// SPDX-License-Identifier: MIT
#include "TraceFieldTable.h"

#include "TraceTexts.h"

namespace {

using TField = TReportField<THopRecord>;
using TValue = std::optional<std::string>;
// Each row below passes this as its object mask, and JsonMembers keeps a row only when the mask
// shares a bit with the object asked for.
constexpr unsigned kHop = kTraceHopObject;

} // namespace

const std::vector<TField>& TraceHopFields() {
    // Built once, on the first call, and then shared by reference for the rest of the program. The
    // order of the rows is the order of the JSON members and of the CSV columns, so moving a row
    // changes the output for readers that go by position.
    static const std::vector<TField> fields = {
        LiteralField<THopRecord>(
            "hop", kHop, TCsvPlace::Hop, "hop",
            [](const THopRecord& hop) -> TValue { return std::to_string(hop.hop); }),
        TextField<THopRecord>("address", kHop, TCsvPlace::Hop, "hop_address",
                              [](const THopRecord& hop) { return hop.address; }),
        TextField<THopRecord>("host", kHop, TCsvPlace::Hop, "host",
                              [](const THopRecord& hop) { return hop.hostName; }),
        TextField<THopRecord>("no_host_reason", kHop, TCsvPlace::Hop, "no_host_reason",
                              [](const THopRecord& hop) -> TValue {
                                  // A reason is given only when there is no host name; otherwise
                                  // the field is null in JSON and empty in CSV.
                                  if (hop.hostName)
                                      return std::nullopt;
                                  return NoHostReasonText(hop.noHostReason);
                              }),
        LiteralField<THopRecord>("rtt_ms", kHop, TCsvPlace::Hop, "rtt_ms",
                                 [](const THopRecord& hop) -> TValue {
                                     // Without a time the value is none, which LiteralField writes
                                     // as null in JSON and as an empty CSV field.
                                     if (!hop.roundTripUs)
                                         return std::nullopt;
                                     return MillisecondsText(*hop.roundTripUs);
                                 }),
        LiteralField<THopRecord>(
            "status", kHop, TCsvPlace::Hop, "status",
            [](const THopRecord& hop) -> TValue { return std::to_string(hop.status); }),
        TextField<THopRecord>(
            "status_name", kHop, TCsvPlace::Hop, "status_name",
            [](const THopRecord& hop) -> TValue { return IcmpStatusName(hop.status); }),
        TextField<THopRecord>("status_text", kHop, TCsvPlace::Hop, "status_text",
                              [](const THopRecord& hop) -> TValue {
                                  return IcmpStatusText(static_cast<std::int32_t>(hop.status));
                              }),
        HopUnreachableField<THopRecord>(
            kHop,
            [](const THopRecord& hop) -> const std::optional<TUnreachable>& {
                // The lambda's spelled-out reference return type matters: a deduced one would
                // return a copy, and the reference handed on by std::function would then dangle.
                // The MPLS row below needs its return type for the same reason.
                return hop.unreachable;
            }),
        MplsField<THopRecord>(
            kHop, [](const THopRecord& hop) -> const std::vector<TMplsLabel>& { return hop.mpls; }),
    };
    return fields;
}
