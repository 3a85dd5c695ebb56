// SPDX-License-Identifier: MIT
#pragma once

#include "ReportFields.h"
#include "TraceReport.h"

#include <functional>
#include <optional>
#include <string>
#include <vector>

// A report's hop fields as a table, a row per field: its JSON key (which names it), its CSV
// columns, its text form where it has one, and how each is read from a report row (Row: a hop
// and what the report shows with it). The JSON objects, the CSV header and rows, the empty
// fields of a row without a hop and the text table's columns are all made from the table, in
// its order: a new field is a new row.

// Where a field's CSV columns stand in a row: among the hop's, before the run's outcome and
// end; or appended after them, where columns added later go so that readers by position keep
// working.
enum class TCsvPlace { None, Hop, Appended };

template <typename Row> struct TReportField {
    // The JSON key (nullptr: none), the objects of the table it is a member of (a mask of
    // the table's own object kinds), and its value; none leaves the key out.
    const char* jsonKey = nullptr;
    unsigned jsonObjects = 1;
    std::function<std::optional<std::string>(const Row&)> json{};
    // Its CSV columns, and their fields, comma-separated.
    TCsvPlace csvPlace = TCsvPlace::None;
    std::vector<const char*> csvColumns{};
    std::function<std::string(const Row&)> csv{};
    // Its text form, where it has one: a column of the text table, its title, width and
    // value; the one that leads stands before the others, which follow in table order.
    const char* textTitle = nullptr;
    int textWidth = 0;
    std::function<std::string(const Row&)> text{};
    bool textLeads = false;
};

// A value that is the same text in JSON and CSV (a number or a literal): none is JSON's null
// and an empty CSV field.
template <typename Row>
TReportField<Row> LiteralField(const char* jsonKey, unsigned jsonObjects, TCsvPlace csvPlace,
                               const char* csvColumn,
                               std::function<std::optional<std::string>(const Row&)> read) {
    return {jsonKey,  jsonObjects, [read](const Row& row) { return read(row).value_or("null"); },
            csvPlace, {csvColumn}, [read](const Row& row) { return read(row).value_or(""); }};
}

// A text: a JSON string or null, a CSV field quoted as it needs or empty.
template <typename Row>
TReportField<Row> TextField(const char* jsonKey, unsigned jsonObjects, TCsvPlace csvPlace,
                            const char* csvColumn,
                            std::function<std::optional<std::string>(const Row&)> read) {
    return {jsonKey,  jsonObjects, [read](const Row& row) { return JsonStringOrNull(read(row)); },
            csvPlace, {csvColumn}, [read](const Row& row) { return CsvFieldOrEmpty(read(row)); }};
}

// The Destination Unreachable a hop answered with: a JSON object or null; its kind, code and
// mark in three CSV columns, after the run's end.
template <typename Row>
TReportField<Row>
HopUnreachableField(unsigned jsonObjects,
                    std::function<const std::optional<TUnreachable>&(const Row&)> read) {
    return {"unreachable",
            jsonObjects,
            [read](const Row& row) { return JsonUnreachable(read(row)); },
            TCsvPlace::Appended,
            {"hop_unreachable_kind", "hop_unreachable_code", "hop_unreachable_mark"},
            [read](const Row& row) { return CsvUnreachableFields(read(row)); }};
}

// A hop's MPLS label stack: a JSON array left out without a stack, a CSV field after the
// run's end.
template <typename Row>
TReportField<Row> MplsField(unsigned jsonObjects,
                            std::function<const std::vector<TMplsLabel>&(const Row&)> read) {
    return {"mpls",
            jsonObjects,
            [read](const Row& row) { return JsonMpls(read(row)); },
            TCsvPlace::Appended,
            {"mpls"},
            [read](const Row& row) { return MplsCsvField(read(row)); }};
}

// The members of one JSON object of the table's kind object ("\"key\":value,..."), for row.
template <typename Row>
std::string JsonMembers(const std::vector<TReportField<Row>>& fields, unsigned object,
                        const Row& row) {
    std::string json;
    for (const TReportField<Row>& field : fields) {
        if (field.jsonKey == nullptr || (field.jsonObjects & object) == 0)
            continue;
        if (const std::optional<std::string> value = field.json(row))
            json += (json.empty() ? "\"" : ",\"") + std::string(field.jsonKey) + "\":" + *value;
    }
    return json;
}

// The CSV columns at place, comma-separated.
template <typename Row>
std::string CsvHeader(const std::vector<TReportField<Row>>& fields, TCsvPlace place) {
    std::string header;
    for (const TReportField<Row>& field : fields)
        if (field.csvPlace == place)
            for (const char* column : field.csvColumns)
                header += (header.empty() ? "" : ",") + std::string(column);
    return header;
}

// The CSV fields at place for row, comma-separated; all empty for a row without a hop (none).
template <typename Row>
std::string CsvFields(const std::vector<TReportField<Row>>& fields, TCsvPlace place,
                      const Row* row) {
    std::string csv;
    bool first = true;
    for (const TReportField<Row>& field : fields) {
        if (field.csvPlace != place)
            continue;
        csv += first ? "" : ",";
        first = false;
        csv += row != nullptr ? field.csv(*row) : std::string(field.csvColumns.size() - 1, ',');
    }
    return csv;
}
