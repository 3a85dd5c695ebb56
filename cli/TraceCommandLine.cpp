// SPDX-License-Identifier: MIT
#include "TraceCommandLine.h"

#include <arpa/inet.h>
#include <getopt.h>
#include <net/if.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <optional>

namespace {

// getopt_long's values for the options without a short form.
constexpr int kFormatOption = 256;
constexpr int kAsnZoneOption = 257;
constexpr int kAsnZone6Option = 258;
constexpr int kFlowsOption = 259;

const std::vector<TTraceOptionName> kOptionNames = {
    {'4', "ipv4", nullptr},        {'6', "ipv6", nullptr},
    {'m', "max-hops", "MAX_HOPS"}, {'w', "timeout", "TIMEOUT_MS"},
    {'r', "resolve", nullptr},     {0, "format", "FORMAT"},
    {'c', "cycles", "COUNT"},      {'i', "interval", "SECONDS"},
    {'z', "asn", nullptr},         {0, "asn-zone", "ZONE"},
    {0, "asn-zone6", "ZONE"},      {'h', "help", nullptr},
    {'V', "version", nullptr},     {'P', "protocol", "PROTOCOL"},
    {'p', "port", "PORT"},         {'f', "first-hop", "FIRST_HOP"},
    {'q', "queries", "COUNT"},     {'s', "size", "BYTES"},
    {'Q', "tos", "TOS"},           {'a', "source", "ADDRESS"},
    {'I', "interface", "NAME"},    {0, "flows", "COUNT"},
};

// The getopt_long value of each long-only option.
int LongOnlyOptionValue(const std::string& longName) {
    if (longName == "asn-zone")
        return kAsnZoneOption;
    if (longName == "asn-zone6")
        return kAsnZone6Option;
    if (longName == "flows")
        return kFlowsOption;
    return kFormatOption;
}

// An option value's name and what it stands for.
template <typename Value> struct TNamedValue {
    const char* name;
    Value value;
};

// What name stands for in table, if anything.
template <typename Value, std::size_t Count>
std::optional<Value> ValueNamed(const TNamedValue<Value> (&table)[Count], const std::string& name) {
    for (const TNamedValue<Value>& entry : table)
        if (name == entry.name)
            return entry.value;
    return std::nullopt;
}

constexpr TNamedValue<TTraceFormat> kFormatNames[] = {
    {"text", TTraceFormat::Text},
    {"json", TTraceFormat::Json},
    {"csv", TTraceFormat::Csv},
    {"jsonl", TTraceFormat::JsonLines},
};

constexpr TNamedValue<TProbeProtocol> kProtocolNames[] = {
    {"icmp", TProbeProtocol::Icmp},
    {"udp", TProbeProtocol::Udp},
    {"tcp", TProbeProtocol::Tcp},
};

// The port given, or the protocol's own; an error where the protocol has no port.
std::string SettleProbePort(TProbeMethod& method) {
    switch (method.Protocol) {
    case TProbeProtocol::Icmp:
        return method.Port != 0 ? "option -p/--port needs -P udp or -P tcp: ICMP has no ports" : "";
    case TProbeProtocol::Udp:
        if (method.Port == 0)
            method.Port = kDefaultUdpPort;
        return "";
    case TProbeProtocol::Tcp:
        if (method.Port == 0)
            method.Port = kDefaultTcpPort;
        return "";
    }
    return "";
}

// The flows the run holds, or why it cannot hold the ones asked for (the port settled).
std::string SettleFlows(TTraceCommand& command, bool given) {
    TProbeMethod& method = command.method;
    if (method.Protocol == TProbeProtocol::Tcp) {
        if (given && method.Flows != 0)
            return "option --flows cannot be honoured by -P tcp: without privilege each TCP "
                   "probe leaves from a port of its own; -P udp and -P icmp hold flows";
        method.Flows = 0;
        return "";
    }
    if (method.Flows > 1 && !command.continuous)
        return "option --flows above 1 needs the continuous mode: add -c/--cycles or "
               "-i/--interval";
    if (method.Protocol == TProbeProtocol::Udp && method.Flows > 1 &&
        method.Port + method.Flows - 1 > 65535)
        return "option --flows: the flows' ports (from -p/--port up) would pass 65535";
    return "";
}

// An address literal of either family as the probes' source.
bool ParseSource(const std::string& text, TProbeMethod& method) {
    TProbeAddress address{};
    for (const int family : {AF_INET, AF_INET6})
        if (::inet_pton(family, text.c_str(), address.data()) == 1) {
            method.SourceFamily = family;
            method.Source = address;
            return true;
        }
    return false;
}

// A source address traces over its own family; false when -4 or -6 asks for the other.
bool SettleSourceFamily(TTraceCommand& command) {
    if (command.method.SourceFamily == AF_UNSPEC)
        return true;
    const TTargetFamily own =
        command.method.SourceFamily == AF_INET6 ? TTargetFamily::Inet6 : TTargetFamily::Inet;
    if (command.family == TTargetFamily::Any)
        command.family = own;
    return command.family == own;
}

// A whole-text decimal number within [low, high], or nothing.
std::optional<int> ParseNumberWithin(const std::string& text, int low, int high) {
    if (text.empty() || text[0] == ' ' || text[0] == '\t')
        return std::nullopt;
    errno = 0;
    char* end = nullptr;
    const long long value = std::strtoll(text.c_str(), &end, 10);
    if (errno != 0 || end != text.c_str() + text.size() || value < low || value > high)
        return std::nullopt;
    return static_cast<int>(value);
}

// Seconds with up to six decimals ("1", "0.2", ".5") as microseconds within [low, high].
std::optional<long long> ParseSecondsWithin(const std::string& text, long long low,
                                            long long high) {
    const std::size_t point = text.find('.');
    const std::string whole = text.substr(0, point);
    const std::string fraction = point == std::string::npos ? "" : text.substr(point + 1);
    const auto digitsOnly = [](const std::string& part) {
        return part.find_first_not_of("0123456789") == std::string::npos;
    };
    if ((whole.empty() && fraction.empty()) || !digitsOnly(whole) || !digitsOnly(fraction) ||
        fraction.size() > 6 || whole.size() > 7)
        return std::nullopt;
    long long microseconds = whole.empty() ? 0 : std::stoll(whole) * 1'000'000;
    if (!fraction.empty())
        microseconds += std::stoll(fraction + std::string(6 - fraction.size(), '0'));
    if (microseconds < low || microseconds > high)
        return std::nullopt;
    return microseconds;
}

// Microseconds as seconds, without trailing zeros: "0.1", "3600".
std::string SecondsText(long long microseconds) {
    std::string text = std::to_string(microseconds / 1'000'000);
    if (const long long fraction = microseconds % 1'000'000; fraction != 0) {
        std::string digits = std::to_string(fraction);
        digits.insert(0, 6 - digits.size(), '0');
        text += "." + digits.substr(0, digits.find_last_not_of('0') + 1);
    }
    return text;
}

std::string OptionLabel(int option) {
    for (const TTraceOptionName& name : kOptionNames)
        if ((name.shortName != 0 && name.shortName == option) ||
            (name.shortName == 0 && option == LongOnlyOptionValue(name.longName)))
            return name.shortName != 0 ? std::string("-") + name.shortName + "/--" + name.longName
                                       : std::string("--") + name.longName;
    return std::string("-") + static_cast<char>(option);
}

std::string RangeError(int option, const std::string& value, int low, int high) {
    return "invalid value \"" + value + "\" for " + OptionLabel(option) + ": give a number from " +
           std::to_string(low) + " to " + std::to_string(high);
}

// The option as typed, without any "=value".
std::string TypedOption(const char* element) {
    const std::string text = element;
    return text.substr(0, text.find('='));
}

} // namespace

const std::vector<TTraceOptionName>& TraceOptionNames() { return kOptionNames; }

TTraceCommandParse ParseTraceCommandLine(const std::vector<std::string>& arguments) {
    static const option kLongOptions[] = {
        {"ipv4", no_argument, nullptr, '4'},
        {"ipv6", no_argument, nullptr, '6'},
        {"max-hops", required_argument, nullptr, 'm'},
        {"timeout", required_argument, nullptr, 'w'},
        {"resolve", no_argument, nullptr, 'r'},
        {"format", required_argument, nullptr, kFormatOption},
        {"cycles", required_argument, nullptr, 'c'},
        {"interval", required_argument, nullptr, 'i'},
        {"asn", no_argument, nullptr, 'z'},
        {"asn-zone", required_argument, nullptr, kAsnZoneOption},
        {"asn-zone6", required_argument, nullptr, kAsnZone6Option},
        {"help", no_argument, nullptr, 'h'},
        {"version", no_argument, nullptr, 'V'},
        {"protocol", required_argument, nullptr, 'P'},
        {"port", required_argument, nullptr, 'p'},
        {"first-hop", required_argument, nullptr, 'f'},
        {"queries", required_argument, nullptr, 'q'},
        {"size", required_argument, nullptr, 's'},
        {"tos", required_argument, nullptr, 'Q'},
        {"source", required_argument, nullptr, 'a'},
        {"interface", required_argument, nullptr, 'I'},
        {"flows", required_argument, nullptr, kFlowsOption},
        {nullptr, 0, nullptr, 0},
    };
    // ':' first: a missing value is told from an unknown option; getopt prints nothing.
    static const char* const kShortOptions = ":46m:w:rc:i:zhVP:p:f:q:s:Q:a:I:";
    // getopt_long keeps its state in globals.
    static std::mutex parsing;
    std::lock_guard lock(parsing);

    std::vector<std::string> copies{"hopwarden-trace"};
    copies.insert(copies.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& copy : copies)
        argv.push_back(copy.data());
    argv.push_back(nullptr);
    const int argc = static_cast<int>(copies.size());

    TTraceCommandParse result;
    TTraceCommand& command = result.command;
    opterr = 0;
    bool flowsGiven = false;
    optind = 0; // 0: start over, as for a new program
    int option;
    while ((option = ::getopt_long(argc, argv.data(), kShortOptions, kLongOptions, nullptr)) !=
           -1) {
        const std::string value = optarg != nullptr ? optarg : "";
        switch (option) {
        case '4':
            command.family = TTargetFamily::Inet;
            break;
        case '6':
            command.family = TTargetFamily::Inet6;
            break;
        case 'r':
            command.resolve = true;
            break;
        case 'h':
            command.help = true;
            break;
        case 'V':
            command.version = true;
            break;
        case 'm':
            if (const auto hops = ParseNumberWithin(value, kMinMaxHops, kMaxMaxHops))
                command.maxHops = *hops;
            else
                result.error = RangeError(option, value, kMinMaxHops, kMaxMaxHops);
            break;
        case 'w':
            if (const auto timeout = ParseNumberWithin(value, kMinTimeoutMs, kMaxTimeoutMs))
                command.timeout = *timeout;
            else
                result.error = RangeError(option, value, kMinTimeoutMs, kMaxTimeoutMs);
            break;
        case 'c':
            command.continuous = true;
            if (const auto cycles = ParseNumberWithin(value, kMinCycles, kMaxCycles))
                command.cycles = *cycles;
            else
                result.error = RangeError(option, value, kMinCycles, kMaxCycles);
            break;
        case 'i':
            command.continuous = true;
            if (const auto interval = ParseSecondsWithin(value, kMinIntervalUs, kMaxIntervalUs))
                command.intervalUs = *interval;
            else
                result.error = "invalid value \"" + value + "\" for " + OptionLabel(option) +
                               ": give seconds from " + SecondsText(kMinIntervalUs) + " to " +
                               SecondsText(kMaxIntervalUs);
            break;
        case 'z':
            command.asn = true;
            break;
        case kAsnZoneOption:
        case kAsnZone6Option:
            if (value.empty() || value.front() == '.' || value.size() > 200)
                result.error = "invalid value \"" + value + "\" for " + OptionLabel(option) +
                               ": give a domain name";
            else
                (option == kAsnZoneOption ? command.asnZone : command.asnZone6) = value;
            break;
        case 'P':
            if (const auto protocol = ValueNamed(kProtocolNames, value))
                command.method.Protocol = *protocol;
            else
                result.error =
                    "invalid value \"" + value + "\" for -P/--protocol: give icmp, udp or tcp";
            break;
        case 'p':
            if (const auto port = ParseNumberWithin(value, 1, 65535))
                command.method.Port = static_cast<std::uint16_t>(*port);
            else
                result.error = RangeError(option, value, 1, 65535);
            break;
        case 'f':
            if (const auto hop = ParseNumberWithin(value, kMinMaxHops, kMaxMaxHops))
                command.firstHop = *hop;
            else
                result.error = RangeError(option, value, kMinMaxHops, kMaxMaxHops);
            break;
        case 'q':
            if (const auto queries = ParseNumberWithin(value, 1, kMaxQueries))
                command.queries = *queries;
            else
                result.error = RangeError(option, value, 1, kMaxQueries);
            break;
        case 's':
            if (const auto size = ParseNumberWithin(value, 0, kMaxPacketSize))
                command.method.PacketSize = static_cast<std::size_t>(*size);
            else
                result.error = RangeError(option, value, 0, kMaxPacketSize);
            break;
        case 'Q':
            if (const auto tos = ParseNumberWithin(value, 0, 255))
                command.method.Tos = *tos;
            else
                result.error = RangeError(option, value, 0, 255);
            break;
        case 'a':
            if (!ParseSource(value, command.method))
                result.error = "invalid value \"" + value +
                               "\" for -a/--source: give an IPv4 or IPv6 address of this host";
            break;
        case 'I':
            command.method.InterfaceIndex = ::if_nametoindex(value.c_str());
            if (command.method.InterfaceIndex == 0)
                result.error = "invalid value \"" + value +
                               "\" for -I/--interface: no interface "
                               "of that name";
            break;
        case kFlowsOption:
            if (const auto flows = ParseNumberWithin(value, 0, kMaxFlows)) {
                command.method.Flows = *flows;
                flowsGiven = true;
            } else {
                result.error = RangeError(option, value, 0, kMaxFlows);
            }
            break;
        case kFormatOption:
            if (const auto format = ValueNamed(kFormatNames, value))
                command.format = *format;
            else
                result.error =
                    "invalid value \"" + value + "\" for --format: give text, json, jsonl or csv";
            break;
        case ':':
            result.error = "option " + OptionLabel(optopt) + " needs a value";
            break;
        default: { // '?'
            const char* element = argv[static_cast<std::size_t>(optind - 1)];
            const bool longForm = element != nullptr && std::string(element).rfind("--", 0) == 0;
            if (longForm && optopt != 0)
                result.error = "option " + TypedOption(element) + " takes no value";
            else if (longForm)
                result.error = "unknown or ambiguous option " + TypedOption(element);
            else
                result.error = std::string("unknown option -") + static_cast<char>(optopt);
        }
        }
        if (!result.error.empty())
            return result;
    }
    for (int i = optind; i < argc; ++i) {
        if (i > optind) {
            result.error =
                "unexpected argument \"" + std::string(argv[static_cast<std::size_t>(i)]) + "\"";
            return result;
        }
        command.target = argv[static_cast<std::size_t>(i)];
    }
    if (optind >= argc && !command.help && !command.version)
        result.error = "missing target";
    else if (command.asn && !command.continuous)
        result.error =
            "option -z/--asn needs the continuous mode: add -c/--cycles or -i/--interval";
    else if (command.firstHop > command.maxHops)
        result.error = "option -f/--first-hop is beyond the last hop (-m/--max-hops " +
                       std::to_string(command.maxHops) + ")";
    else if (command.queries > 1 && command.continuous)
        result.error = "option -q/--queries is for the classic mode: the continuous mode probes "
                       "every hop once a round";
    else if (command.method.PacketSize != 0 && command.method.Protocol == TProbeProtocol::Tcp)
        result.error = "option -s/--size cannot be honoured by -P tcp: its SYN carries no payload";
    else if (!SettleSourceFamily(command))
        result.error = "option -a/--source names an address of the other family than " +
                       std::string(command.family == TTargetFamily::Inet ? "-4" : "-6") +
                       " asks for";
    else if (const std::string port = SettleProbePort(command.method); !port.empty())
        result.error = port;
    else
        result.error = SettleFlows(command, flowsGiven);
    return result;
}

TReportOptions ReportOptionsOf(const TTraceCommand& command) {
    TReportOptions options;
    options.maxHops = command.maxHops;
    options.timeout = command.timeout;
    options.resolve = command.resolve;
    options.cycles = command.cycles;
    options.intervalUs = command.intervalUs;
    options.asn = command.asn;
    options.method = command.method;
    return options;
}
