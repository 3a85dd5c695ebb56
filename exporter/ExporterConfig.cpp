// SPDX-License-Identifier: MIT
#include "ExporterConfig.h"

#include "ConfigFields.h"
#include "YamlFields.h"

#include <charconv>
#include <set>

namespace {

// Turns the YAML configuration into a TExporterConfig, driven by the rows of ConfigFields.h.
// ConfigOf reads the top level first and then each target, because the targets take defaults and
// upper bounds from the top-level values. ReadFields walks the rows, FieldValue picks the reader
// for a row's type, and Store hands the value to the row's own function. Whatever is wrong is
// thrown as a TFieldError carrying the node and the field's path, so the first mistake ends the
// reading.
std::chrono::milliseconds DurationField(const YAML::Node& node, const std::string& field,
                                        long long low, long long high) {
    const std::string text = ScalarText(node, field);
    const std::optional<std::chrono::milliseconds> value = ParseDuration(text);
    if (!value)
        throw TFieldError(node, field, "not a duration (such as 1s or 500ms): " + text);
    if (value->count() < low || value->count() > high)
        throw TFieldError(node, field,
                          "must be from " + std::to_string(low) + "ms to " + std::to_string(high) +
                              "ms");
    return *value;
}

// A label value or host text: printable, of a sensible length.
std::string TextField(const YAML::Node& node, const std::string& field, long long low,
                      long long high) {
    std::string text = ScalarText(node, field);
    if (static_cast<long long>(text.size()) < low || static_cast<long long>(text.size()) > high)
        throw TFieldError(node, field,
                          "must have " + std::to_string(low) + " to " + std::to_string(high) +
                              " characters");
    // The bytes are taken as unsigned so that those of UTF-8 text, 0x80 and up, pass; as signed
    // chars they would be negative and fall below 0x20.
    for (const unsigned char c : text)
        if (c < 0x20 || c == 0x7f)
            throw TFieldError(node, field, "has a control character");
    return text;
}

// Returns the position in choices, which becomes the value's number, so the order of a row's
// choices has to agree with what its store function expects. The match is exact, case included.
std::size_t ChoiceField(const YAML::Node& node, const std::string& field,
                        const std::vector<std::string>& choices, const std::string& refusal) {
    const std::string text = ScalarText(node, field);
    for (std::size_t i = 0; i < choices.size(); ++i)
        if (text == choices[i])
            return i;
    throw TFieldError(node, field, refusal + ": " + text);
}

std::vector<double> SecondsListField(const YAML::Node& node, const std::string& field,
                                     long long low, long long high) {
    if (!node.IsSequence() || static_cast<long long>(node.size()) < low ||
        static_cast<long long>(node.size()) > high)
        throw TFieldError(node, field,
                          "expected a list of " + std::to_string(low) + " to " +
                              std::to_string(high) + " seconds");
    std::vector<double> seconds;
    for (std::size_t i = 0; i < node.size(); ++i) {
        // Errors name the entry itself, such as buckets[2] for the third one.
        const std::string name = field + "[" + std::to_string(i) + "]";
        const std::string text = ScalarText(node[i], name);
        double value = 0;
        const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
        // The whole text must be consumed, so 0.5s is refused at the s. The test is written as
        // !(value > 0) because from_chars also accepts nan, which value <= 0 would let through.
        if (error != std::errc() || end != text.data() + text.size() || !(value > 0))
            throw TFieldError(node[i], name, "not a positive number of seconds: " + text);
        // Equal neighbours are refused as well: 0.1 after 0.1 does not rise.
        if (!seconds.empty() && value <= seconds.back())
            throw TFieldError(node[i], name, "buckets must rise");
        seconds.push_back(value);
    }
    return seconds;
}

// The value of node as its row reads it, within the row's bounds (high for the upper one).
TConfigValue FieldValue(const TConfigField& row, const YAML::Node& node, const std::string& field,
                        long long high) {
    TConfigValue value;
    switch (row.type) {
    case TConfigFieldType::WholeNumber:
        value.number = WholeNumber(node, field, row.low, high);
        break;
    case TConfigFieldType::Duration:
        value.duration = DurationField(node, field, row.low, high);
        break;
    case TConfigFieldType::Boolean:
        value.flag = Boolean(node, field);
        break;
    case TConfigFieldType::Text:
        value.text = TextField(node, field, row.low, high);
        break;
    case TConfigFieldType::Choice:
        value.number =
            static_cast<long long>(ChoiceField(node, field, row.choices, row.choiceRefusal));
        break;
    case TConfigFieldType::SecondsList:
        value.seconds = SecondsListField(node, field, row.low, high);
        break;
    // ReadFields skips this type before it gets here; the case only keeps the switch complete.
    case TConfigFieldType::TargetList:
        break;
    }
    return value;
}

// The row's value stored into the record of its kind; what is wrong with it, or "".
std::string Store(const TConfigField& row, TExporterConfig& config, const TConfigValue& value) {
    // The two overloads differ in the record's type, which lets the template ReadFields pick the
    // matching store function at compile time. A row must have the function for the kind of record
    // it is listed for, as the pointer is not checked.
    return row.storeInFile(config, value);
}
std::string Store(const TConfigField& row, TExporterTarget& target, const TConfigValue& value) {
    return row.storeInTarget(target, value);
}

// Reads the fields of map (at path, "" for the top level) into record by the rows; limits
// holds the top-level values that bound a field from above.
template <class TRecord>
void ReadFields(const std::vector<TConfigField>& rows, const YAML::Node& map,
                const std::string& path, const TExporterConfig& limits, TRecord& record) {
    // Unknown keys are refused before anything is stored, so a misspelt optional field is reported
    // instead of silently leaving its default.
    RejectUnknownKeys(map, path, ConfigFieldNames(rows));
    for (const TConfigField& row : rows) {
        if (row.type == TConfigFieldType::TargetList)
            continue; // read apart
        const std::string field = path.empty() ? row.name : path + "." + row.name;
        // The map is const, so looking up an absent key yields an undefined node and does not add
        // the key. An absent optional field leaves the record's default in place.
        const YAML::Node node = map[row.name];
        if (!node) {
            if (row.required)
                throw TFieldError(map, field, "missing");
            continue;
        }
        // A ceiling takes the place of the row's own high. The rows are read in table order, not
        // in the file's, so a top-level row with a ceiling must stand after the row that sets it.
        const long long high = row.ceiling != nullptr ? limits.*row.ceiling : row.high;
        if (const std::string wrong = Store(row, record, FieldValue(row, node, field, high));
            !wrong.empty())
            throw TFieldError(node, field, wrong);
    }
}

TExporterTarget TargetField(const YAML::Node& node, const std::string& field,
                            const TExporterConfig& config) {
    TExporterTarget target;
    // Set before the fields are read, so that it holds only if the target gives no value of its
    // own: with max_hops: 20 in the file, such a target gets 20 and not the built-in default.
    target.maxHops = config.maxHops;
    ReadFields(ExporterTargetFields(), node, field, config, target);
    if (!node["name"])
        target.name = target.host;
    return target;
}

TExporterConfig ConfigOf(const YAML::Node& root) {
    TExporterConfig config;
    if (root.IsNull())
        return config; // an empty file: nothing to watch yet
    // The same object is passed as limits and as record, so a bound already read applies to the
    // rows after it.
    ReadFields(ExporterConfigFields(), root, "", config, config);
    const YAML::Node targets = root["targets"];
    if (!targets)
        return config;
    if (!targets.IsSequence())
        throw TFieldError(targets, "targets", "expected a list");
    // Checked before the entries are read, so an oversized list is refused without looking into
    // its targets.
    if (targets.size() > static_cast<std::size_t>(config.maxTargets))
        throw TFieldError(targets, "targets",
                          "more than max_targets (" + std::to_string(config.maxTargets) + ")");
    std::set<std::string> names;
    for (std::size_t i = 0; i < targets.size(); ++i) {
        const std::string field = "targets[" + std::to_string(i) + "]";
        TExporterTarget target = TargetField(targets[i], field, config);
        // The names compared include those taken from the host, so two targets with the same host
        // need a name on at least one of them.
        if (!names.insert(target.name).second)
            throw TFieldError(targets[i], field + ".name",
                              "another target has the name " + target.name);
        config.targets.push_back(std::move(target));
    }
    return config;
}

} // namespace

std::optional<std::chrono::milliseconds> ParseDuration(const std::string& text) {
    // The order matters: with m first, 500ms would be taken as 500 minutes and then fail at the
    // leftover s.
    static const std::pair<const char*, long long> kUnits[] = {
        {"ms", 1}, {"s", 1000}, {"m", 60'000}, {"h", 3'600'000}};
    // The longest duration one number can write; a sum beyond it is no duration, and
    // stops before it could overflow.
    constexpr long long kLongest = 1'000'000'000LL * 3'600'000;
    if (text.empty())
        return std::nullopt;
    long long total = 0;
    const char* at = text.data();
    const char* const end = text.data() + text.size();
    while (at != end) {
        long long number = 0;
        const auto [next, error] = std::from_chars(at, end, number);
        // The cap on each number keeps number * factor at or below kLongest. As total is checked
        // after every step, the sum before the check is at most twice kLongest, 7.2e15, well
        // within a long long.
        if (error != std::errc() || next == at || number < 0 || number > 1'000'000'000)
            return std::nullopt;
        at = next;
        bool matched = false;
        for (const auto& [unit, factor] : kUnits) {
            const std::string_view name(unit); // "ms" is tried before "m"
            if (std::string_view(at, static_cast<std::size_t>(end - at)).starts_with(name)) {
                // 1m30s adds 1 * 60000 and then 30 * 1000, giving 90000 ms. Units may come in any
                // order and repeat, so 1s1s is 2000 ms.
                total += number * factor;
                if (total > kLongest)
                    return std::nullopt;
                at += name.size();
                matched = true;
                break;
            }
        }
        // A number without a unit ends here, as does 1.5s, where the point follows the 1.
        if (!matched)
            return std::nullopt;
    }
    return std::chrono::milliseconds(total);
}

TExporterConfigParse ParseExporterConfig(const std::string& text, const std::string& path) {
    TExporterConfigParse parse;
    // Text and file go through the same ConfigOf, so both are held to the same rules.
    parse.config = ReadYamlText(text, path, ConfigOf, parse.error);
    return parse;
}

TExporterConfigParse LoadExporterConfig(const std::string& path) {
    TExporterConfigParse parse;
    parse.config = ReadYamlFile(path, ConfigOf, parse.error);
    return parse;
}
