// SPDX-License-Identifier: MIT
#include "ContinuousFieldTable.h"

#include <cmath>
#include <cstdio>

namespace {

using TRow = TContinuousRow;
using TField = TReportField<TRow>;
using TValue = std::optional<std::string>;

// Pairs each hop field's name and place in the reports with a small reader that takes its value
// from a TContinuousRow. The readers only follow the row's pointers, so whoever fills the row
// decides whether a hop's or a flow's numbers appear. JsonFlows and JsonResponders come back to
// the same table for the objects nested in a hop, each with a narrower object mask. That nesting
// ends because flow objects do not contain "flows", and responder objects contain neither array.
constexpr unsigned kHop = kContinuousHopObject;
constexpr unsigned kResponder = kContinuousResponderObject;
constexpr unsigned kFlow = kContinuousFlowObject;
constexpr unsigned kFlowResponder = kContinuousFlowResponderObject;

// Rounds to the nearest whole microsecond, halves away from zero, so 1234.5 becomes 1235. The
// value must not be negative, since the cast to unsigned would wrap it to a huge time. None stays
// none, which keeps "not measured" distinct from a time of 0.
TValue Milliseconds(std::optional<double> microseconds) {
    if (!microseconds)
        return std::nullopt;
    return MillisecondsText(static_cast<std::uint64_t>(std::llround(*microseconds)));
}

// For values already in whole microseconds, so no rounding is needed; the type a statistics method
// returns picks the overload.
TValue Milliseconds(std::optional<std::uint32_t> microseconds) {
    if (!microseconds)
        return std::nullopt;
    return MillisecondsText(*microseconds);
}

// A field of the row's statistics (the hop's, or in a flow's object and rows, the flow's),
// and a column of the text table.
TField StatisticsField(const char* name, const char* title, int width,
                       std::function<TValue(const THopStatistics&)> read) {
    // The one reader is copied into both lambdas, so JSON, CSV and the text table cannot disagree
    // on a value. Only the text form replaces none with a dash. Both dereference row.statistics
    // unchecked, so a row must have it set.
    TField field = LiteralField<TRow>(name, kHop | kFlow, TCsvPlace::Hop, name,
                                      [read](const TRow& row) { return read(*row.statistics); });
    field.textTitle = title;
    field.textWidth = width;
    field.text = [read](const TRow& row) { return read(*row.statistics).value_or(kNoTextValue); };
    return field;
}

std::string LossText(double percent) {
    char loss[16];
    std::snprintf(loss, sizeof loss, "%.1f", percent);
    return loss;
}

// The loss leads the text table, with the hop's rate-limiting mark.
TField LossField() {
    // Starts from the plain statistics field, so JSON and CSV keep the bare number, and then
    // replaces only the text form.
    TField field = StatisticsField("loss_pct", "LOSS%", 7, [](const THopStatistics& s) -> TValue {
        return LossText(s.LossPercent());
    });
    // The mark comes from the hop even when the statistics are a flow's. The widest usual text,
    // "100.0%?", fills the column's 7 characters exactly.
    field.text = [](const TRow& row) {
        return LossText(row.statistics->LossPercent()) + "%" +
               (row.hop->rateLimiting ? kRateLimitMark : "");
    };
    field.textLeads = true;
    return field;
}

// A reader of the row's responder: none in a row of a hop without any.
std::function<TValue(const TRow&)>
OfResponder(std::function<TValue(const TContinuousResponder&)> read) {
    // Checking here lets the wrapped readers take a reference and skip any null test of their own.
    return [read](const TRow& row) -> TValue {
        return row.responder != nullptr ? read(*row.responder) : std::nullopt;
    };
}

// The row's responders as a JSON array: the hop's, or in a flow's object, the flow's.
std::string JsonResponders(const TRow& row) {
    // A set flow number is what tells a flow's object from the hop's own; row.statistics must then
    // point to that same flow.
    const bool ofFlow = row.flow.has_value();
    // A local copy in both cases, so the pointers put into the rows below stay valid until the
    // text is finished.
    const std::vector<TContinuousResponder> responders =
        ofFlow ? FlowResponders(*row.hop, *row.statistics) : row.hop->responders;
    std::string json = "[";
    for (const TContinuousResponder& responder : responders) {
        TRow of = row;
        of.responder = &responder;
        // A size of 1 means only the opening bracket has been written, so the first object gets no
        // comma; without responders the result is "[]". The flow mask picks just the address and
        // the received count, leaving lookup results to the hop's own list.
        json += (json.size() == 1 ? "{" : ",{") +
                JsonMembers(ContinuousHopFields(), ofFlow ? kFlowResponder : kResponder, of) + "}";
    }
    return json + "]";
}

// A hop probed over more than one flow: each flow's object; none otherwise.
TValue JsonFlows(const TRow& row) {
    const std::vector<THopStatistics>& flows = row.hop->flows;
    if (flows.empty())
        return std::nullopt;
    std::string json = "[";
    for (std::size_t flow = 0; flow < flows.size(); ++flow) {
        // The row points into the hop's own flows, numbered from 0 as in the CSV rows. Its
        // responder stays null because JsonResponders fills that in for each nested object.
        const TRow of{row.hop, &flows[flow], flow, nullptr};
        // The flow number is written by hand because the table has it only as the CSV column of
        // the "flows" entry, not as a JSON member.
        json += std::string(flow == 0 ? "" : ",") + "{\"flow\":" + std::to_string(flow) + "," +
                JsonMembers(ContinuousHopFields(), kFlow, of) + "}";
    }
    return json + "]";
}

} // namespace

// Built once, on the first call, and shared afterwards. JsonResponders and JsonFlows call this
// function again, which works because building the table only stores them; a reader run during the
// build would re-enter the unfinished initialization.
const std::vector<TField>& ContinuousHopFields() {
    // In JSON order within each object, and in CSV order within each place.
    static const std::vector<TField> fields = {
        LiteralField<TRow>("hop", kHop, TCsvPlace::Hop, "hop",
                           [](const TRow& row) -> TValue { return std::to_string(row.hop->hop); }),
        {"responders", kHop | kFlow, JsonResponders, TCsvPlace::None, {}, {}},
        StatisticsField("sent", "SENT", 5,
                        [](const THopStatistics& s) -> TValue { return std::to_string(s.Sent()); }),
        StatisticsField(
            "received", "RECV", 5,
            [](const THopStatistics& s) -> TValue { return std::to_string(s.Received()); }),
        LossField(),
        StatisticsField("last_ms", "LAST", 8,
                        [](const THopStatistics& s) { return Milliseconds(s.LastUs()); }),
        StatisticsField("avg_ms", "AVG", 8,
                        [](const THopStatistics& s) { return Milliseconds(s.AverageUs()); }),
        StatisticsField("best_ms", "BEST", 8,
                        [](const THopStatistics& s) { return Milliseconds(s.BestUs()); }),
        StatisticsField("worst_ms", "WORST", 8,
                        [](const THopStatistics& s) { return Milliseconds(s.WorstUs()); }),
        StatisticsField(
            "stdev_ms", "STDEV", 8,
            [](const THopStatistics& s) { return Milliseconds(s.StandardDeviationUs()); }),
        StatisticsField("jitter_ms", "JITTER", 8,
                        [](const THopStatistics& s) { return Milliseconds(s.JitterUs()); }),
        LiteralField<TRow>(
            "rate_limiting", kHop, TCsvPlace::Hop, "rate_limiting",
            [](const TRow& row) -> TValue { return JsonBool(row.hop->rateLimiting); }),
        HopUnreachableField<TRow>(kHop,
                                  [](const TRow& row) -> const std::optional<TUnreachable>& {
                                      return row.hop->unreachable;
                                  }),
        TextField<TRow>(
            "address", kResponder | kFlowResponder, TCsvPlace::Hop, "responder",
            OfResponder([](const TContinuousResponder& r) -> TValue { return r.address; })),
        LiteralField<TRow>("received", kResponder | kFlowResponder, TCsvPlace::Hop,
                           "responder_received",
                           OfResponder([](const TContinuousResponder& r) -> TValue {
                               return std::to_string(r.received);
                           })),
        TextField<TRow>("host", kResponder, TCsvPlace::Hop, "host",
                        OfResponder([](const TContinuousResponder& r) { return r.hostName; })),
        TextField<TRow>("no_host_reason", kResponder, TCsvPlace::Appended, "no_host_reason",
                        [](const TRow& row) -> TValue {
                            // Tested here instead of through OfResponder, which would give none: a
                            // row without a responder must still state its reason.
                            if (row.responder == nullptr)
                                return NoHostReasonText(TNoHostReason::NoResponder);
                            // A found name needs no reason, so a row never carries both.
                            if (row.responder->hostName)
                                return std::nullopt;
                            return NoHostReasonText(row.responder->noHostReason);
                        }),
        LiteralField<TRow>("asn", kResponder, TCsvPlace::Hop, "asn",
                           OfResponder([](const TContinuousResponder& r) -> TValue {
                               // Without a record, both this field and as_prefix are none.
                               if (!r.asn)
                                   return std::nullopt;
                               return r.asn->asn;
                           })),
        TextField<TRow>("as_prefix", kResponder, TCsvPlace::Hop, "as_prefix",
                        OfResponder([](const TContinuousResponder& r) -> TValue {
                            if (!r.asn)
                                return std::nullopt;
                            return r.asn->prefix;
                        })),
        MplsField<TRow>(
            kHop, [](const TRow& row) -> const std::vector<TMplsLabel>& { return row.hop->mpls; }),
        {"flows",
         kHop,
         JsonFlows,
         TCsvPlace::Appended,
         {"flow"},
         [](const TRow& row) { return row.flow ? std::to_string(*row.flow) : std::string(); }},
        TextField<TRow>("verdict", kHop, TCsvPlace::Appended, "verdict",
                        [](const TRow& row) -> TValue {
                            // None leaves the switch and ends at the final return, so a hop
                            // without a verdict gives no value.
                            switch (row.hop->verdict) {
                            case THopVerdict::PassedOn:
                                return "passed_on";
                            case THopVerdict::Reached:
                                return "reached";
                            case THopVerdict::Unreachable:
                                return "unreachable";
                            case THopVerdict::None:
                                break;
                            }
                            return std::nullopt;
                        }),
    };
    return fields;
}

// The flow decides which responders appear and in what order; the hop's list only supplies what
// the lookups found, matched by address.
std::vector<TContinuousResponder> FlowResponders(const TContinuousHop& hop,
                                                 const THopStatistics& flow) {
    std::vector<TContinuousResponder> responders;
    for (const THopResponder& node : flow.Responders()) {
        TContinuousResponder responder;
        // An address the hop does not list keeps the defaults: no name, no AS record and the
        // reason NotLookedUp.
        for (const TContinuousResponder& known : hop.responders)
            if (known.address == node.address)
                responder = known;
        responder.address = node.address;
        // Must follow the copy above, which brings the hop's total along: if the hop counted 10
        // answers and this flow 4, the copy sets 10 and this line makes it 4.
        responder.received = node.received;
        responders.push_back(std::move(responder));
    }
    return responders;
}
