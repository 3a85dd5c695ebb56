// SPDX-License-Identifier: MIT
#include "TraceCommandLine.h"

#include "TraceOptions.h"

#include <getopt.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <optional>

namespace {

// getopt_long's value for an option without a short form: past every character.
constexpr int kFirstLongOnlyValue = 256;

// The value is the short letter, or 256 plus the row's index: the row at index 3 without a letter
// gives 259. The index comes from the addresses, so option must be an element of options itself,
// not a copy.
int GetoptValue(const std::vector<TTraceOption>& options, const TTraceOption& option) {
    return option.shortName != 0 ? option.shortName
                                 : kFirstLongOnlyValue + static_cast<int>(&option - options.data());
}

// The row that getopt_long's value stands for, if any.
const TTraceOption* OptionOfValue(int value) {
    const std::vector<TTraceOption>& options = TraceOptions();
    // Compares with the same GetoptValue that filled the table, so the two directions cannot drift
    // apart. Values no row has, such as getopt's own signs for errors, give null.
    for (const TTraceOption& option : options)
        if (GetoptValue(options, option) == value)
            return &option;
    return nullptr;
}

// getopt_long's table of long options, made from the rows.
std::vector<option> LongOptions() {
    const std::vector<TTraceOption>& options = TraceOptions();
    std::vector<option> table;
    // A null flag makes getopt_long return the row's value rather than store it. The table holds
    // only pointers to the names, so these must live as long as the table does.
    for (const TTraceOption& row : options)
        table.push_back({row.longName, row.valueName != nullptr ? required_argument : no_argument,
                         nullptr, GetoptValue(options, row)});
    // getopt_long takes no count; an entry of zeros ends the table.
    table.push_back({nullptr, 0, nullptr, 0});
    return table;
}

// ':' first: a missing value is told from an unknown option; getopt prints nothing.
std::string ShortOptions() {
    // A letter followed by ":" takes a value: a row with the letter m and a value name adds "m:",
    // one without a value name just "m".
    std::string text = ":";
    for (const TTraceOption& row : TraceOptions())
        if (row.shortName != 0)
            text += row.valueName != nullptr ? std::string{row.shortName, ':'}
                                             : std::string{row.shortName};
    return text;
}

// The port given, or the protocol's own; an error where the protocol has no port.
std::string SettleProbePort(TProbeMethod& method) {
    // Port 0 stands for none given. A default is written into method, so later steps find the port
    // that will be used.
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
    // Needs the port already settled, because the range check below adds to it.
    TProbeMethod& method = command.method;
    if (method.Protocol == TProbeProtocol::Tcp) {
        // given tells flows typed by the user from the draft's default: a typed count other than 0
        // is refused for TCP, while a default is quietly set to 0.
        if (given && method.Flows != 0)
            return "option --flows cannot be honoured by -P tcp: without privilege each TCP "
                   "probe leaves from a port of its own; -P udp and -P icmp hold flows";
        method.Flows = 0;
        return "";
    }
    if (method.Flows > 1 && !command.continuous)
        return "option --flows above 1 needs the continuous mode: add -c/--cycles or "
               "-i/--interval";
    // UDP flows take the ports from Port to Port + Flows - 1. From port 65530, 6 flows end at
    // 65535 and pass; 7 would reach 65536 and are refused.
    if (method.Protocol == TProbeProtocol::Udp && method.Flows > 1 &&
        method.Port + method.Flows - 1 > 65535)
        return "option --flows: the flows' ports (from -p/--port up) would pass 65535";
    return "";
}

// A source address traces over its own family; false when -4 or -6 asks for the other.
bool SettleSourceFamily(TTraceCommand& command) {
    if (command.method.SourceFamily == AF_UNSPEC)
        return true;
    const TTargetFamily own =
        command.method.SourceFamily == AF_INET6 ? TTargetFamily::Inet6 : TTargetFamily::Inet;
    // Any is narrowed to the source's family, which changes the command for the caller as well.
    if (command.family == TTargetFamily::Any)
        command.family = own;
    return command.family == own;
}

// A whole-text decimal number within [low, high], or nothing.
std::optional<long long> ParseNumberWithin(const std::string& text, long long low, long long high) {
    // strtoll would skip a leading blank, so a space or tab is refused first.
    if (text.empty() || text[0] == ' ' || text[0] == '\t')
        return std::nullopt;
    // strtoll reports overflow only through errno, which it does not reset on success. The end
    // pointer catches the rest: "30x" stops at the x, short of the end of the text.
    errno = 0;
    char* end = nullptr;
    const long long value = std::strtoll(text.c_str(), &end, 10);
    if (errno != 0 || end != text.c_str() + text.size() || value < low || value > high)
        return std::nullopt;
    return value;
}

// Seconds with up to six decimals ("1", "0.2", ".5") as microseconds within [low, high].
std::optional<long long> ParseSecondsWithin(const std::string& text, long long low,
                                            long long high) {
    // Without a point, find gives npos and substr takes the whole text. With two points the second
    // lands in fraction and fails the digit check.
    const std::size_t point = text.find('.');
    const std::string whole = text.substr(0, point);
    const std::string fraction = point == std::string::npos ? "" : text.substr(point + 1);
    const auto digitsOnly = [](const std::string& part) {
        return part.find_first_not_of("0123456789") == std::string::npos;
    };
    // A lone "." is refused, while "5." and ".5" pass. At most 7 digits of whole seconds keeps
    // stoll and the multiplication far from overflow.
    if ((whole.empty() && fraction.empty()) || !digitsOnly(whole) || !digitsOnly(fraction) ||
        fraction.size() > 6 || whole.size() > 7)
        return std::nullopt;
    long long microseconds = whole.empty() ? 0 : std::stoll(whole) * 1'000'000;
    // Zeros on the right make the fraction six digits long: the "2" of "0.2" becomes "200000",
    // which is 200000 microseconds.
    if (!fraction.empty())
        microseconds += std::stoll(fraction + std::string(6 - fraction.size(), '0'));
    if (microseconds < low || microseconds > high)
        return std::nullopt;
    return microseconds;
}

// The value read as the row asks; none when it is refused.
std::optional<long long> ReadOptionValue(const TTraceOption& row, const std::string& text) {
    switch (row.kind) {
    case TOptionValueKind::Number:
        return ParseNumberWithin(text, row.low, row.high);
    case TOptionValueKind::Seconds:
        return ParseSecondsWithin(text, row.low, row.high);
    case TOptionValueKind::Choice:
        // The number is the position in choices, so their order has to agree with what the row's
        // apply makes of it. The comparison is exact, upper and lower case included.
        for (std::size_t i = 0; i < row.choices.size(); ++i)
            if (text == row.choices[i])
                return static_cast<long long>(i);
        return std::nullopt;
    case TOptionValueKind::None:
    case TOptionValueKind::Text:
        // There is no number to read, but an empty result would mean refusal; 0 lets the row's
        // apply judge the text.
        return 0;
    }
    return std::nullopt;
}

// The row's value applied to the draft, or the one line that refuses it.
std::string ApplyOption(const TTraceOption& row, const std::string& text,
                        TTraceCommandDraft& draft) {
    // Two stages can refuse: the value does not parse or is out of range, or apply returns false.
    // Both give the same message, and apply never sees a number outside the row's limits.
    const std::optional<long long> number = ReadOptionValue(row, text);
    if (number && row.apply(draft, TTraceOptionValue{.text = text, .number = *number}))
        return "";
    return "invalid value \"" + text + "\" for " + OptionLabel(row) + ": " + OptionRequirement(row);
}

// The option as typed, without any "=value".
std::string TypedOption(const char* element) {
    const std::string text = element;
    return text.substr(0, text.find('='));
}

} // namespace

// Reads the options one by one into a draft, then the target, then checks how the options go
// together. The first problem found ends up in result.error; an empty error means the command can
// be run.
TTraceCommandParse ParseTraceCommandLine(const std::vector<std::string>& arguments) {
    static const std::vector<option> kLongOptions = LongOptions();
    static const std::string kShortOptions = ShortOptions();
    // getopt_long keeps its state in globals.
    static std::mutex parsing;
    // Held until the function returns, since optind, optarg and optopt are read long after the
    // call that set them.
    std::lock_guard lock(parsing);

    // getopt_long wants writable strings and skips element 0, where a program's name stands.
    std::vector<std::string> copies{"hopwarden-trace"};
    copies.insert(copies.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    // These pointers go into the strings of copies, which must not grow or change from here on.
    for (std::string& copy : copies)
        argv.push_back(copy.data());
    // The closing null that argv must have; argc is taken from copies and so leaves it out.
    argv.push_back(nullptr);
    const int argc = static_cast<int>(copies.size());

    TTraceCommandParse result;
    TTraceCommandDraft draft;
    TTraceCommand& command = draft.command;
    opterr = 0;
    optind = 0; // 0: start over, as for a new program
    int option;
    while ((option = ::getopt_long(argc, argv.data(), kShortOptions.c_str(), kLongOptions.data(),
                                   nullptr)) != -1) {
        // optarg is null for an option without a value, and a std::string cannot be made from
        // null.
        const std::string value = optarg != nullptr ? optarg : "";
        if (const TTraceOption* row = OptionOfValue(option)) {
            result.error = ApplyOption(*row, value, draft);
        } else if (option == ':') {
            // optopt holds the value of the option that lacks its argument. For one without a
            // short form that is 256 or more and no character, so the row is looked up first.
            const TTraceOption* missing = OptionOfValue(optopt);
            result.error = "option " +
                           (missing != nullptr ? OptionLabel(*missing)
                                               : std::string("-") + static_cast<char>(optopt)) +
                           " needs a value";
        } else { // '?'
            // optind has already moved past a refused long option, so the element before it is the
            // one typed.
            const char* element = argv[static_cast<std::size_t>(optind - 1)];
            const bool longForm = element != nullptr && std::string(element).rfind("--", 0) == 0;
            // For a long form, optopt is nonzero when the option is known but was given "=value",
            // and 0 when the name is unknown or fits several.
            if (longForm && optopt != 0)
                result.error = "option " + TypedOption(element) + " takes no value";
            else if (longForm)
                result.error = "unknown or ambiguous option " + TypedOption(element);
            else
                result.error = std::string("unknown option -") + static_cast<char>(optopt);
        }
        // Stops at the first refused option; the command handed back holds what was applied before
        // it.
        if (!result.error.empty()) {
            result.command = command;
            return result;
        }
    }
    // getopt_long moves arguments that are no options behind the others, so options may also
    // follow the target. What remains from optind on can be one target; a second argument is named
    // in the error.
    for (int i = optind; i < argc; ++i) {
        if (i > optind) {
            result.error =
                "unexpected argument \"" + std::string(argv[static_cast<std::size_t>(i)]) + "\"";
            result.command = command;
            return result;
        }
        command.target = argv[static_cast<std::size_t>(i)];
    }
    // The first check that fails gives the message, and the order matters at the end: the source
    // family, the port and the flows are settled in the command itself, and the flows need the
    // final port.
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
        result.error = SettleFlows(command, draft.flowsGiven);
    // Copied only now, so that it includes the family, port and flows settled above.
    result.command = command;
    return result;
}

// Meant for a command that has been parsed: method is copied as it stands, with the default port
// filled in and the flows settled by then.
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
