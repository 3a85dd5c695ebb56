// SPDX-License-Identifier: MIT
#pragma once

#include "ExporterConfig.h"

#include <chrono>
#include <string>
#include <vector>

// The configuration file's fields, one row each: the parser knows the fields, reads their
// values within their bounds and stores them by these rows, and a test holds the manual page
// to them. A new field is a row here, plus its entry in hopwarden-exporter(8).

enum class TConfigFieldType {
    WholeNumber, // from low to high
    Duration,    // "1s", "500ms": from low to high milliseconds
    Boolean,     // true or false
    Text,        // printable, from low to high characters
    Choice,      // one of the row's choices, by name
    SecondsList, // rising positive seconds, from low to high of them
    TargetList,  // the targets, each a mapping of the target's fields
};

// A field's value as read; the member that its type fills.
struct TConfigValue {
    long long number = 0; // WholeNumber; Choice: the index of the choice
    std::chrono::milliseconds duration{};
    bool flag = false;
    std::string text;
    std::vector<double> seconds;
};

// A field of the file's top level (stored into TExporterConfig) or of a target (into
// TExporterTarget).
struct TConfigField {
    const char* name;
    TConfigFieldType type;
    long long low = 0;
    long long high = 0;
    // Where a top-level field's value bounds this one from above: its name and its member.
    const char* ceilingName = nullptr;
    int TExporterConfig::*ceiling = nullptr;
    std::vector<std::string> choices{};
    std::string choiceRefusal{}; // Choice: what a refused name is told ("expected any, ...")
    bool required = false;
    std::string defaultText{}; // empty: none, or required
    // Stores the value read into the record; what is wrong with it, or "". A field read apart
    // (targets) has neither.
    std::string (*storeInFile)(TExporterConfig& config, const TConfigValue& value) = nullptr;
    std::string (*storeInTarget)(TExporterTarget& target, const TConfigValue& value) = nullptr;
};

// The fields of the file's top level, and of each of its targets, in the manual's order.
const std::vector<TConfigField>& ExporterConfigFields();
const std::vector<TConfigField>& ExporterTargetFields();

// The bounds the manual states: "1 to 255", "1 to max_hops", "100ms to 10000ms", "1 to 253
// characters", "any, ipv4 or ipv6", "true or false".
std::string ConfigBoundsText(const TConfigField& field);

// The rows' names, for the check of unknown keys.
std::vector<const char*> ConfigFieldNames(const std::vector<TConfigField>& fields);
