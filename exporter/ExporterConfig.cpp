// SPDX-License-Identifier: MIT
#include "ExporterConfig.h"

#include "TraceLimits.h"
#include "YamlFields.h"

#include <charconv>
#include <set>

namespace {

// How many targets and hops a file may ask for at most, whatever its own limits say.
constexpr long long kTargetsCeiling = 10000;
constexpr std::size_t kLongestName = 253;
constexpr std::size_t kMostBuckets = 32;

std::chrono::milliseconds DurationField(const YAML::Node& node, const std::string& field,
                                        std::chrono::milliseconds low,
                                        std::chrono::milliseconds high) {
    const std::string text = ScalarText(node, field);
    const std::optional<std::chrono::milliseconds> value = ParseDuration(text);
    if (!value)
        throw TFieldError(node, field, "not a duration (such as 1s or 500ms): " + text);
    if (*value < low || *value > high)
        throw TFieldError(node, field,
                          "must be from " + std::to_string(low.count()) + "ms to " +
                              std::to_string(high.count()) + "ms");
    return *value;
}

// A label value or host text: printable, of a sensible length.
std::string TextField(const YAML::Node& node, const std::string& field) {
    std::string text = ScalarText(node, field);
    if (text.empty() || text.size() > kLongestName)
        throw TFieldError(node, field,
                          "must have 1 to " + std::to_string(kLongestName) + " characters");
    for (const unsigned char c : text)
        if (c < 0x20 || c == 0x7f)
            throw TFieldError(node, field, "has a control character");
    return text;
}

TTargetFamily FamilyField(const YAML::Node& node, const std::string& field) {
    const std::string text = ScalarText(node, field);
    if (text == "any")
        return TTargetFamily::Any;
    if (text == "ipv4")
        return TTargetFamily::Inet;
    if (text == "ipv6")
        return TTargetFamily::Inet6;
    throw TFieldError(node, field, "expected any, ipv4 or ipv6: " + text);
}

std::vector<double> BucketsField(const YAML::Node& node, const std::string& field) {
    if (!node.IsSequence() || node.size() == 0 || node.size() > kMostBuckets)
        throw TFieldError(node, field,
                          "expected a list of 1 to " + std::to_string(kMostBuckets) + " seconds");
    std::vector<double> buckets;
    for (std::size_t i = 0; i < node.size(); ++i) {
        const std::string name = field + "[" + std::to_string(i) + "]";
        const std::string text = ScalarText(node[i], name);
        double value = 0;
        const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
        if (error != std::errc() || end != text.data() + text.size() || !(value > 0))
            throw TFieldError(node[i], name, "not a positive number of seconds: " + text);
        if (!buckets.empty() && value <= buckets.back())
            throw TFieldError(node[i], name, "buckets must rise");
        buckets.push_back(value);
    }
    return buckets;
}

TExporterTarget TargetField(const YAML::Node& node, const std::string& field, int maxHops) {
    RejectUnknownKeys(
        node, field,
        {"name", "host", "interval", "timeout", "max_hops", "family", "protocol", "port"});
    TExporterTarget target;
    if (!node["host"])
        throw TFieldError(node, field + ".host", "missing");
    target.host = TextField(node["host"], field + ".host");
    target.name = node["name"] ? TextField(node["name"], field + ".name") : target.host;
    if (node["interval"])
        target.interval = DurationField(node["interval"], field + ".interval",
                                        std::chrono::milliseconds(kMinIntervalUs / 1000),
                                        std::chrono::milliseconds(kMaxIntervalUs / 1000));
    if (node["timeout"])
        target.timeout = DurationField(node["timeout"], field + ".timeout",
                                       std::chrono::milliseconds(kMinTimeoutMs),
                                       std::chrono::milliseconds(kMaxTimeoutMs));
    target.maxHops = maxHops;
    if (node["max_hops"])
        target.maxHops = static_cast<int>(
            WholeNumber(node["max_hops"], field + ".max_hops", kMinMaxHops, maxHops));
    if (node["family"])
        target.family = FamilyField(node["family"], field + ".family");
    if (node["protocol"]) {
        const std::string protocol = ScalarText(node["protocol"], field + ".protocol");
        if (protocol == "udp")
            target.protocol = TProbeProtocol::Udp;
        else if (protocol == "tcp")
            target.protocol = TProbeProtocol::Tcp;
        else if (protocol != "icmp")
            throw TFieldError(node["protocol"], field + ".protocol",
                              "not icmp, udp or tcp: " + protocol);
    }
    if (target.protocol != TProbeProtocol::Icmp)
        target.port = target.protocol == TProbeProtocol::Udp ? kDefaultUdpPort : kDefaultTcpPort;
    if (node["port"]) {
        if (target.protocol == TProbeProtocol::Icmp)
            throw TFieldError(node["port"], field + ".port",
                              "ICMP has no ports: give protocol "
                              "udp or tcp");
        target.port =
            static_cast<std::uint16_t>(WholeNumber(node["port"], field + ".port", 1, 65535));
    }
    return target;
}

TExporterConfig ConfigOf(const YAML::Node& root) {
    TExporterConfig config;
    if (root.IsNull())
        return config; // an empty file: nothing to watch yet
    RejectUnknownKeys(root, "",
                      {"targets", "max_targets", "max_hops", "hop_histograms", "buckets",
                       "asn_lookups", "asn_zone", "asn_zone6"});
    if (root["max_targets"])
        config.maxTargets =
            static_cast<int>(WholeNumber(root["max_targets"], "max_targets", 1, kTargetsCeiling));
    if (root["max_hops"])
        config.maxHops =
            static_cast<int>(WholeNumber(root["max_hops"], "max_hops", kMinMaxHops, kMaxMaxHops));
    if (root["hop_histograms"])
        config.hopHistograms = Boolean(root["hop_histograms"], "hop_histograms");
    if (root["buckets"])
        config.buckets = BucketsField(root["buckets"], "buckets");
    if (root["asn_lookups"])
        config.asnLookups = Boolean(root["asn_lookups"], "asn_lookups");
    if (root["asn_zone"])
        config.asnZone = TextField(root["asn_zone"], "asn_zone");
    if (root["asn_zone6"])
        config.asnZone6 = TextField(root["asn_zone6"], "asn_zone6");
    const YAML::Node targets = root["targets"];
    if (!targets)
        return config;
    if (!targets.IsSequence())
        throw TFieldError(targets, "targets", "expected a list");
    if (targets.size() > static_cast<std::size_t>(config.maxTargets))
        throw TFieldError(targets, "targets",
                          "more than max_targets (" + std::to_string(config.maxTargets) + ")");
    std::set<std::string> names;
    for (std::size_t i = 0; i < targets.size(); ++i) {
        const std::string field = "targets[" + std::to_string(i) + "]";
        TExporterTarget target = TargetField(targets[i], field, config.maxHops);
        if (!names.insert(target.name).second)
            throw TFieldError(targets[i], field + ".name",
                              "another target has the name " + target.name);
        config.targets.push_back(std::move(target));
    }
    return config;
}

} // namespace

std::optional<std::chrono::milliseconds> ParseDuration(const std::string& text) {
    static const std::pair<const char*, long long> kUnits[] = {
        {"ms", 1}, {"s", 1000}, {"m", 60'000}, {"h", 3'600'000}};
    if (text.empty())
        return std::nullopt;
    long long total = 0;
    const char* at = text.data();
    const char* const end = text.data() + text.size();
    while (at != end) {
        long long number = 0;
        const auto [next, error] = std::from_chars(at, end, number);
        if (error != std::errc() || next == at || number < 0 || number > 1'000'000'000)
            return std::nullopt;
        at = next;
        bool matched = false;
        for (const auto& [unit, factor] : kUnits) {
            const std::string_view name(unit); // "ms" is tried before "m"
            if (std::string_view(at, static_cast<std::size_t>(end - at)).starts_with(name)) {
                total += number * factor;
                at += name.size();
                matched = true;
                break;
            }
        }
        if (!matched)
            return std::nullopt;
    }
    return std::chrono::milliseconds(total);
}

TExporterConfigParse ParseExporterConfig(const std::string& text, const std::string& path) {
    TExporterConfigParse parse;
    parse.config = ReadYamlText(text, path, ConfigOf, parse.error);
    return parse;
}

TExporterConfigParse LoadExporterConfig(const std::string& path) {
    TExporterConfigParse parse;
    parse.config = ReadYamlFile(path, ConfigOf, parse.error);
    return parse;
}
