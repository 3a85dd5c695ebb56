// SPDX-License-Identifier: MIT
#include "ConfigFields.h"

#include "TraceLimits.h"

#include <sstream>

namespace {

// How many targets a file may ask for at most, whatever its own max_targets says.
constexpr long long kTargetsCeiling = 10000;
// The longest label value or host text: a host name's length.
constexpr long long kLongestName = 253;
// Limits how many values the buckets list may hold, not the size of a value.
constexpr long long kMostBuckets = 32;

// Runs parallel to kFamilyNames: the same index must mean the same family in both, because the
// family field's store turns a choice's index straight into an entry of this array. A new family
// needs an entry in both, at the same place. kProtocols and kProtocolNames are paired the same
// way.
constexpr TTargetFamily kFamilies[] = {TTargetFamily::Any, TTargetFamily::Inet,
                                       TTargetFamily::Inet6};
// Built during this file's static initialization, so the field tables that copy it must not be
// requested from another file's static initializer.
const std::vector<std::string> kFamilyNames = {"any", "ipv4", "ipv6"};
constexpr TProbeProtocol kProtocols[] = {TProbeProtocol::Icmp, TProbeProtocol::Udp,
                                         TProbeProtocol::Tcp};
const std::vector<std::string> kProtocolNames = {"icmp", "udp", "tcp"};

// "a, b or c".
std::string ListText(const std::vector<std::string>& names) {
    // The first name is tested before the last, so a single name stands alone without " or ". An
    // empty list gives an empty text.
    std::string text;
    for (std::size_t i = 0; i < names.size(); ++i)
        text += (i == 0 ? "" : i + 1 == names.size() ? " or " : ", ") + names[i];
    return text;
}

// The name of value among the choices.
template <class TValue, std::size_t Count>
std::string NameOf(const TValue (&values)[Count], const std::vector<std::string>& names,
                   TValue value) {
    // names must have at least Count entries. A value outside the array gives an empty text.
    for (std::size_t i = 0; i < Count; ++i)
        if (values[i] == value)
            return names[i];
    return "";
}

// A duration in the largest unit that shows it whole: "1s", "500ms", "1h".
std::string DurationText(std::chrono::milliseconds duration) {
    // The order from largest to smallest makes the first exact divisor the right one. 90000 ms is
    // no whole number of hours or minutes but divides by 1000, so it reads "90s". Zero divides by
    // everything and reads "0h". The last unit's factor of 1 catches whatever is left.
    const std::pair<const char*, long long> units[] = {
        {"h", 3'600'000}, {"m", 60'000}, {"s", 1000}, {"ms", 1}};
    for (const auto& [unit, factor] : units)
        if (duration.count() % factor == 0)
            return std::to_string(duration.count() / factor) + unit;
    return "";
}

// The stream's default format keeps six significant digits and drops trailing zeros, so 0.5 stays
// "0.5" and 1.0 becomes "1".
std::string SecondsListText(const std::vector<double>& seconds) {
    std::ostringstream text;
    for (std::size_t i = 0; i < seconds.size(); ++i)
        text << (i == 0 ? "" : ", ") << seconds[i];
    return text.str();
}

std::string BooleanText(bool value) { return value ? "true" : "false"; }

// A row's store that copies the value's member From into the record's member Field.
template <class TMember> struct TMemberOf;
// Splits a pointer-to-member type into its record and its member type. The primary template is
// only declared, so using Stored with anything else as Field fails to compile.
template <class TRecord, class TValue> struct TMemberOf<TValue TRecord::*> {
    using Record = TRecord;
    using Value = TValue;
};
// Each pair of members yields a plain function that a table row can hold as its store. The cast to
// the member's type checks nothing, so a number must be held to the row's bounds before it gets
// here. The empty return means the value was accepted; a store refuses by returning a message.
template <auto Field, auto From>
std::string Stored(typename TMemberOf<decltype(Field)>::Record& record, const TConfigValue& value) {
    record.*Field = static_cast<typename TMemberOf<decltype(Field)>::Value>(value.*From);
    return "";
}

// Describes the file's top-level fields, one row each: type, bounds, default text and the function
// that stores the value. What low and high measure depends on the type: the value itself for a
// whole number, the length for a text, the number of entries for a list.
std::vector<TConfigField> MakeConfigFields() {
    using Type = TConfigFieldType;
    // The default texts come from a default-constructed record, so changing a default in the
    // struct changes its text here too.
    const TExporterConfig defaults;
    return {
        {.name = "max_targets",
         .type = Type::WholeNumber,
         .low = 1,
         .high = kTargetsCeiling,
         .defaultText = std::to_string(defaults.maxTargets),
         .storeInFile = Stored<&TExporterConfig::maxTargets, &TConfigValue::number>},
        {.name = "max_hops",
         .type = Type::WholeNumber,
         .low = kMinMaxHops,
         .high = kMaxMaxHops,
         .defaultText = std::to_string(defaults.maxHops),
         .storeInFile = Stored<&TExporterConfig::maxHops, &TConfigValue::number>},
        {.name = "hop_histograms",
         .type = Type::Boolean,
         .defaultText = BooleanText(defaults.hopHistograms),
         .storeInFile = Stored<&TExporterConfig::hopHistograms, &TConfigValue::flag>},
        {.name = "buckets",
         .type = Type::SecondsList,
         .low = 1,
         .high = kMostBuckets,
         .defaultText = SecondsListText(defaults.buckets),
         .storeInFile = Stored<&TExporterConfig::buckets, &TConfigValue::seconds>},
        {.name = "asn_lookups",
         .type = Type::Boolean,
         .defaultText = BooleanText(defaults.asnLookups),
         .storeInFile = Stored<&TExporterConfig::asnLookups, &TConfigValue::flag>},
        {.name = "asn_zone",
         .type = Type::Text,
         .low = 1,
         .high = kLongestName,
         .defaultText = defaults.asnZone,
         .storeInFile = Stored<&TExporterConfig::asnZone, &TConfigValue::text>},
        {.name = "asn_zone6",
         .type = Type::Text,
         .low = 1,
         .high = kLongestName,
         .defaultText = defaults.asnZone6,
         .storeInFile = Stored<&TExporterConfig::asnZone6, &TConfigValue::text>},
        // Read apart, after the limits above: each entry is a mapping of the target's fields.
        {.name = "targets",
         .type = Type::TargetList,
         .low = 0,
         .ceilingName = "max_targets",
         .ceiling = &TExporterConfig::maxTargets},
    };
}

// Describes the fields of one target, in the same form as the top-level table. The name and
// max_hops rows give their default in words, because it depends on the host or on the file's own
// setting. The interval's limits are divided by 1000 to bring them to milliseconds, the unit
// ConfigBoundsText prints for durations.
std::vector<TConfigField> MakeTargetFields() {
    using Type = TConfigFieldType;
    using Value = TConfigValue;
    const TExporterTarget defaults;
    return {
        {.name = "host",
         .type = Type::Text,
         .low = 1,
         .high = kLongestName,
         .required = true,
         .storeInTarget = Stored<&TExporterTarget::host, &TConfigValue::text>},
        {.name = "name",
         .type = Type::Text,
         .low = 1,
         .high = kLongestName,
         .defaultText = "the host",
         .storeInTarget = Stored<&TExporterTarget::name, &TConfigValue::text>},
        {.name = "interval",
         .type = Type::Duration,
         .low = kMinIntervalUs / 1000,
         .high = kMaxIntervalUs / 1000,
         .defaultText = DurationText(defaults.interval),
         .storeInTarget = Stored<&TExporterTarget::interval, &TConfigValue::duration>},
        {.name = "timeout",
         .type = Type::Duration,
         .low = kMinTimeoutMs,
         .high = kMaxTimeoutMs,
         .defaultText = DurationText(defaults.timeout),
         .storeInTarget = Stored<&TExporterTarget::timeout, &TConfigValue::duration>},
        {.name = "max_hops",
         .type = Type::WholeNumber,
         .low = kMinMaxHops,
         .high = kMaxMaxHops,
         .ceilingName = "max_hops",
         .ceiling = &TExporterConfig::maxHops,
         .defaultText = "the file's max_hops",
         .storeInTarget = Stored<&TExporterTarget::maxHops, &TConfigValue::number>},
        {.name = "family",
         .type = Type::Choice,
         .choices = kFamilyNames,
         .choiceRefusal = "expected " + ListText(kFamilyNames),
         .defaultText = NameOf(kFamilies, kFamilyNames, defaults.family),
         .storeInTarget =
             [](TExporterTarget& target, const Value& value) {
                 // For a choice, number is the index of the chosen name. It is not checked here,
                 // so it must already lie within the choices.
                 target.family = kFamilies[static_cast<std::size_t>(value.number)];
                 return std::string();
             }},
        // Before the port: the protocol gives the port its default.
        {.name = "protocol",
         .type = Type::Choice,
         .choices = kProtocolNames,
         .choiceRefusal = "not " + ListText(kProtocolNames),
         .defaultText = NameOf(kProtocols, kProtocolNames, defaults.protocol),
         .storeInTarget =
             [](TExporterTarget& target, const Value& value) {
                 target.protocol = kProtocols[static_cast<std::size_t>(value.number)];
                 // Overwrites whatever port the target had, so a port stored earlier would be
                 // lost. ICMP gets 0.
                 target.port = target.protocol == TProbeProtocol::Udp   ? kDefaultUdpPort
                               : target.protocol == TProbeProtocol::Tcp ? kDefaultTcpPort
                                                                        : 0;
                 return std::string();
             }},
        {.name = "port",
         .type = Type::WholeNumber,
         .low = 1,
         .high = 65535,
         .defaultText = std::to_string(kDefaultUdpPort) + " for udp, " +
                        std::to_string(kDefaultTcpPort) + " for tcp",
         .storeInTarget =
             [](TExporterTarget& target, const Value& value) {
                 // Looks at the protocol already stored in the target, or at the record's default
                 // when none was given. The refusal leaves the port unchanged.
                 if (target.protocol == TProbeProtocol::Icmp)
                     return std::string("ICMP has no ports: give protocol udp or tcp");
                 // The row's bounds of 1 to 65535 make this cast lossless; 65536 would wrap to 0.
                 target.port = static_cast<std::uint16_t>(value.number);
                 return std::string();
             }},
    };
}

} // namespace

// Built on the first call and kept from then on, so callers may hold references to its rows.
// Building it that late also means that, once main runs, the name lists above are ready.
const std::vector<TConfigField>& ExporterConfigFields() {
    static const std::vector<TConfigField> kFields = MakeConfigFields();
    return kFields;
}

const std::vector<TConfigField>& ExporterTargetFields() {
    static const std::vector<TConfigField> kFields = MakeTargetFields();
    return kFields;
}

// Words a field's limits from the same row that declares them. Where a ceiling is named, the name
// stands in for the number: targets reads "0 to max_targets targets", while port reads "1 to
// 65535".
std::string ConfigBoundsText(const TConfigField& field) {
    const std::string low = std::to_string(field.low);
    const std::string high =
        field.ceilingName != nullptr ? field.ceilingName : std::to_string(field.high);
    // Has no default label, so compilers that check switches over enums can point out a new field
    // type that lacks a case. The return after the switch covers a value outside the enum.
    switch (field.type) {
    case TConfigFieldType::WholeNumber:
        return low + " to " + high;
    case TConfigFieldType::Duration:
        return low + "ms to " + high + "ms";
    case TConfigFieldType::Boolean:
        return "true or false";
    case TConfigFieldType::Text:
        return low + " to " + high + " characters";
    case TConfigFieldType::Choice:
        return ListText(field.choices);
    case TConfigFieldType::SecondsList:
        return low + " to " + high + " values";
    case TConfigFieldType::TargetList:
        return low + " to " + high + " targets";
    }
    return "";
}

// Keeps the table's order and copies only the pointers. They stay valid because the rows of both
// tables name their fields with string literals.
std::vector<const char*> ConfigFieldNames(const std::vector<TConfigField>& fields) {
    std::vector<const char*> names;
    for (const TConfigField& field : fields)
        names.push_back(field.name);
    return names;
}
