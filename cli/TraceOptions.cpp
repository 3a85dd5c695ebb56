// SPDX-License-Identifier: MIT
#include "TraceOptions.h"

#include <arpa/inet.h>
#include <net/if.h>
#include <sys/socket.h>

#include <cstddef>

namespace {

// An option value's name and what it stands for.
template <typename Value> struct TNamedValue {
    // The word for the value on the command line, which also appears in the list of choices.
    const char* name;
    // What the word selects; NameOf compares it with == to get back from a value to its word.
    Value value;
};

// An entry's position matters: the --format row offers these names in this order and its apply
// uses the chosen position as an index into this same table. New entries can go anywhere, as both
// sides are read from here.
constexpr TNamedValue<TTraceFormat> kFormatNames[] = {
    {"text", TTraceFormat::Text},
    {"json", TTraceFormat::Json},
    {"jsonl", TTraceFormat::JsonLines},
    {"csv", TTraceFormat::Csv},
};

// Works as kFormatNames does, for -P: position 1 is "udp" in the choices and TProbeProtocol::Udp
// here.
constexpr TNamedValue<TProbeProtocol> kProtocolNames[] = {
    {"icmp", TProbeProtocol::Icmp},
    {"udp", TProbeProtocol::Udp},
    {"tcp", TProbeProtocol::Tcp},
};

// Gives a Choice row its list of words in table order, so that a position in the list is also a
// position in the table. Taking the array by reference lets the compiler deduce Count, and a
// longer table needs no other change.
template <typename Value, std::size_t Count>
std::vector<std::string> NamesOf(const TNamedValue<Value> (&table)[Count]) {
    std::vector<std::string> names;
    for (const TNamedValue<Value>& entry : table)
        names.emplace_back(entry.name);
    return names;
}

// Finds the word for a default value. A value without an entry gives an empty string, not an
// error, so a new default needs its entry in the table.
template <typename Value, std::size_t Count>
std::string NameOf(const TNamedValue<Value> (&table)[Count], Value value) {
    for (const TNamedValue<Value>& entry : table)
        if (entry.value == value)
            return entry.name;
    return "";
}

// Microseconds as seconds, without trailing zeros: "0.1", "3600".
std::string SecondsText(long long microseconds) {
    // Whole seconds come from integer division, which avoids the rounding of floating point. The
    // value is expected not to be negative, as a minus sign in the remainder would spoil the
    // digits below.
    std::string text = std::to_string(microseconds / 1'000'000);
    if (const long long fraction = microseconds % 1'000'000; fraction != 0) {
        std::string digits = std::to_string(fraction);
        // The remainder loses its leading zeros as a number, so they are put back up to six
        // digits: 50000 microseconds give "50000", then "050000", and at the end "0.05" where
        // "0.5" would be wrong.
        digits.insert(0, 6 - digits.size(), '0');
        // The fraction is not 0 here, so a digit other than '0' is always found and the cut is
        // well defined: "100000" becomes "1", and the result "0.1".
        text += "." + digits.substr(0, digits.find_last_not_of('0') + 1);
    }
    return text;
}

// "a, b or c".
std::string ListText(const std::vector<std::string>& names) {
    // The test for the first name comes before the one for the last, so a single name stands alone
    // without "or". Two names give "a or b", three "a, b or c", and an empty list an empty string.
    std::string text;
    for (std::size_t i = 0; i < names.size(); ++i)
        text += (i == 0 ? "" : i + 1 == names.size() ? " or " : ", ") + names[i];
    return text;
}

// An address literal of either family as the probes' source.
bool ParseSource(const std::string& text, TProbeMethod& method) {
    // Starts as all zeros because an IPv4 address fills only the first 4 bytes, an IPv6 address
    // 16; the bytes behind an IPv4 address thus have a known value.
    TProbeAddress address{};
    for (const int family : {AF_INET, AF_INET6})
        if (::inet_pton(family, text.c_str(), address.data()) == 1) {
            // Family and address are set together, and only after a successful parse, because the
            // bytes mean nothing without their family. Text that is no literal, such as a host
            // name, leaves method as it was. Whether the host has the address is not asked here.
            method.SourceFamily = family;
            method.Source = address;
            return true;
        }
    return false;
}

// Refuses an empty name, one that starts with a dot, and one of more than 200 bytes; 200 itself
// passes. Both zone options use it, so they accept the same names.
bool IsZoneName(const std::string& text) {
    return !text.empty() && text.front() != '.' && text.size() <= 200;
}

// The applies of the plain rows: a switch sets its flag, a number is stored as it came.
template <bool TTraceCommand::*Flag>
bool Switch(TTraceCommandDraft& draft, const TTraceOptionValue&) {
    // The field is a template argument, so each switch gets a plain function of its own with the
    // signature apply needs. The value is ignored, and giving a switch twice changes nothing.
    draft.command.*Flag = true;
    return true;
}
// Yields the type of a field from a pointer to it: for &TTraceCommand::maxHops, an int
// TTraceCommand::*, Value is int. The general template has no body, so using it with anything but
// a member pointer fails to compile.
template <class TMember> struct TMemberOf;
template <class TRecord, class TValue> struct TMemberOf<TValue TRecord::*> {
    using Value = TValue;
};
// The cast to the field's own type may narrow and nothing is checked here. The number must
// therefore be within the row's low and high before it arrives, and those bounds must fit the
// field.
template <auto Field> bool StoreNumber(TTraceCommandDraft& draft, const TTraceOptionValue& value) {
    draft.command.*Field = static_cast<typename TMemberOf<decltype(Field)>::Value>(value.number);
    return true;
}
// StoreNumber for the fields of the nested method. It has to be separate because a pointer to a
// member of TProbeMethod cannot be applied to a TTraceCommand.
template <auto Field>
bool StoreMethodNumber(TTraceCommandDraft& draft, const TTraceOptionValue& value) {
    draft.command.method.*Field =
        static_cast<typename TMemberOf<decltype(Field)>::Value>(value.number);
    return true;
}

// Builds the table behind the parser's options and the help. A row names the option, gives the
// bounds or choices of its value, and has an apply that writes it into the draft and returns false
// to refuse it. Fields left out keep the defaults of TTraceOption, and designated initialisers
// must stay in the order in which that type declares them. In the help texts, {range} and
// {default} are filled in by OptionHelpText, so numbers that are in the row need not be typed
// again.
std::vector<TTraceOption> MakeTraceOptions() {
    using Kind = TOptionValueKind;
    using Draft = TTraceCommandDraft;
    using Value = TTraceOptionValue;
    // The defaults shown in the help are read from a fresh command, so changing an initialiser in
    // TTraceCommand changes the help with it.
    const TTraceCommand defaults;
    return {
        {.shortName = '4',
         .longName = "ipv4",
         .valueName = nullptr,
         .help = {"trace over IPv4 only"},
         .apply =
             [](Draft& draft, const Value&) {
                 // -4 and -6 write the same field, so if both are applied the later one holds.
                 draft.command.family = TTargetFamily::Inet;
                 return true;
             }},
        {.shortName = '6',
         .longName = "ipv6",
         .valueName = nullptr,
         .help = {"trace over IPv6 only",
                  "Without either, an IPv6 address is traced over IPv6, and a name to its first "
                  "IPv4 address, or its first IPv6 address when it has none. An IPv4-mapped "
                  "address (::ffff:a.b.c.d) is traced over IPv4."},
         .apply =
             [](Draft& draft, const Value&) {
                 draft.command.family = TTargetFamily::Inet6;
                 return true;
             }},
        {.shortName = 'm',
         .longName = "max-hops",
         .valueName = "MAX_HOPS",
         .kind = Kind::Number,
         .low = kMinMaxHops,
         .high = kMaxMaxHops,
         .defaultText = std::to_string(defaults.maxHops),
         .help = {"number of the last hop to probe, {range} (default {default})"},
         .apply = StoreNumber<&TTraceCommand::maxHops>},
        {.shortName = 'w',
         .longName = "timeout",
         .valueName = "TIMEOUT_MS",
         .kind = Kind::Number,
         .low = kMinTimeoutMs,
         .high = kMaxTimeoutMs,
         .defaultText = std::to_string(defaults.timeout),
         .help = {"time each probe waits for its answer, {range} (default {default})"},
         .apply = StoreNumber<&TTraceCommand::timeout>},
        {.shortName = 'r',
         .longName = "resolve",
         .valueName = nullptr,
         .help = {"look up the host name of every hop"},
         .apply = Switch<&TTraceCommand::resolve>},
        {.shortName = 'P',
         .longName = "protocol",
         .valueName = "PROTOCOL",
         .kind = Kind::Choice,
         .choices = NamesOf(kProtocolNames),
         .defaultText = NameOf(kProtocolNames, defaults.method.Protocol),
         .help = {"icmp (the default: echo requests), udp (datagrams, answered by the target's "
                  "Port Unreachable) or tcp (connection attempts, answered by the target's "
                  "SYN-ACK or reset, which is dropped at once). udp and tcp need no privilege "
                  "at all."},
         .apply =
             [](Draft& draft, const Value& value) {
                 // For a Choice the number is the position of the word in choices. NamesOf made
                 // that list from this table, so the index fits: "tcp" is 2 and selects
                 // TProbeProtocol::Tcp.
                 draft.command.method.Protocol =
                     kProtocolNames[static_cast<std::size_t>(value.number)].value;
                 return true;
             }},
        {.shortName = 'p',
         .longName = "port",
         .valueName = "PORT",
         .kind = Kind::Number,
         .low = 1,
         .high = 65535,
         .defaultText = std::to_string(kDefaultUdpPort) + " for udp, " +
                        std::to_string(kDefaultTcpPort) + " for tcp",
         .help = {"the destination port of udp and tcp probes, {range} (default {default})"},
         .apply = StoreMethodNumber<&TProbeMethod::Port>},
        {.shortName = 0,
         .longName = "flows",
         .valueName = "COUNT",
         .kind = Kind::Number,
         .low = 0,
         .high = kMaxFlows,
         .defaultText = std::to_string(defaults.method.Flows),
         .help = {"flows the probes hold, {range} (default {default}): with one, every probe "
                  "looks alike to load balancers, so the trace follows one path; with more "
                  "(continuous mode), round r probes flow r mod COUNT and each hop is reported "
                  "per flow too; with 0, each probe is a flow of its own. Not with tcp"},
         .apply =
             [](Draft& draft, const Value& value) {
                 draft.command.method.Flows = static_cast<int>(value.number);
                 // One flow is also the default, so the stored count cannot tell --flows=1 from no
                 // option at all; this flag can.
                 draft.flowsGiven = true;
                 return true;
             }},
        {.shortName = 'f',
         .longName = "first-hop",
         .valueName = "FIRST_HOP",
         .kind = Kind::Number,
         .low = kMinMaxHops,
         .high = kMaxMaxHops,
         .highName = "MAX_HOPS",
         .defaultText = std::to_string(defaults.firstHop),
         .help = {"the first hop to probe, {range} (default {default})"},
         .apply = StoreNumber<&TTraceCommand::firstHop>},
        {.shortName = 'q',
         .longName = "queries",
         .valueName = "COUNT",
         .kind = Kind::Number,
         .low = 1,
         .high = kMaxQueries,
         .defaultText = std::to_string(defaults.queries),
         .help = {"probes per hop in the classic mode, {range} (default {default}): a row "
                  "each, the hop's number repeated"},
         .apply = StoreNumber<&TTraceCommand::queries>},
        {.shortName = 's',
         .longName = "size",
         .valueName = "BYTES",
         .kind = Kind::Number,
         .low = 0,
         .high = kMaxPacketSize,
         .defaultText = "the headers alone",
         .help = {"the size of each probe packet with its IP header, {range} (default and "
                  "least: {default}); not with tcp"},
         .apply = StoreMethodNumber<&TProbeMethod::PacketSize>},
        {.shortName = 'Q',
         .longName = "tos",
         .valueName = "TOS",
         .kind = Kind::Number,
         .low = 0,
         .high = 255,
         .defaultText = std::to_string(defaults.method.Tos),
         .help = {"the type of service (IPv6: traffic class) byte, {range} (default {default})"},
         .apply = StoreMethodNumber<&TProbeMethod::Tos>},
        {.shortName = 'a',
         .longName = "source",
         .valueName = "ADDRESS",
         .kind = Kind::Text,
         .textRequirement = "give an IPv4 or IPv6 address of this host",
         .help = {"send from this address of the host (and trace in its family)"},
         .apply = [](Draft& draft,
                     const Value& value) { return ParseSource(value.text, draft.command.method); }},
        {.shortName = 'I',
         .longName = "interface",
         .valueName = "NAME",
         .kind = Kind::Text,
         .textRequirement = "no interface of that name",
         .help = {"send by this network interface",
                  "What the capability helper cannot honour (-Q, -a, -I, a large -s) is "
                  "refused, with a line on standard error."},
         .apply =
             [](Draft& draft, const Value& value) {
                 // if_nametoindex returns 0 when no interface has the name, and real indexes start
                 // at 1, so 0 refuses the value and the row's textRequirement gives the reason.
                 // The lookup happens while the option is applied, so the interface has to exist
                 // by then.
                 draft.command.method.InterfaceIndex = ::if_nametoindex(value.text.c_str());
                 return draft.command.method.InterfaceIndex != 0;
             }},
        {.shortName = 0,
         .longName = "format",
         .valueName = "FORMAT",
         .kind = Kind::Choice,
         .choices = NamesOf(kFormatNames),
         .defaultText = NameOf(kFormatNames, defaults.format),
         .help = {"text (the default: a line per hop as it comes, then the outcome), json (one "
                  "object on one line once the trace is over), jsonl (JSON lines as the run "
                  "goes on, the json report last) or csv (RFC 4180: a header row, then a row "
                  "per hop)"},
         .apply =
             [](Draft& draft, const Value& value) {
                 // The same indexing as for -P, into kFormatNames: "jsonl" is 2 and selects
                 // TTraceFormat::JsonLines.
                 draft.command.format = kFormatNames[static_cast<std::size_t>(value.number)].value;
                 return true;
             }},
        {.shortName = 'c',
         .longName = "cycles",
         .valueName = "COUNT",
         .kind = Kind::Number,
         .low = kMinCycles,
         .high = kMaxCycles,
         .help = {"continuous mode: run COUNT rounds, {range}; 0 runs until interrupted"},
         .apply =
             [](Draft& draft, const Value& value) {
                 // The mode needs its own flag because the default of cycles, kMinCycles, is
                 // itself a count the user may give.
                 draft.command.continuous = true;
                 draft.command.cycles = static_cast<int>(value.number);
                 return true;
             }},
        {.shortName = 'i',
         .longName = "interval",
         .valueName = "SECONDS",
         .kind = Kind::Seconds,
         .low = kMinIntervalUs,
         .high = kMaxIntervalUs,
         .defaultText = SecondsText(defaults.intervalUs),
         .help = {"continuous mode: time between the starts of two rounds, {range} (default "
                  "{default}; fractions such as 0.2 allowed). It is kept at " +
                  std::to_string(1000 / kContinuousProbesPerSecond) +
                  " ms per hop (-m) at least, so no more than " +
                  std::to_string(kContinuousProbesPerSecond) + " probes a second go out."},
         .apply =
             [](Draft& draft, const Value& value) {
                 // -i alone is enough for the continuous mode; cycles then keeps its default.
                 draft.command.continuous = true;
                 // For Kind::Seconds the number is in microseconds, as are the row's low and high,
                 // so 0.5 seconds are stored as 500000. The field is a long long and needs no
                 // cast.
                 draft.command.intervalUs = value.number;
                 return true;
             }},
        {.shortName = 'z',
         .longName = "asn",
         .valueName = nullptr,
         .help = {"continuous mode: show each responder's origin AS number and announced "
                  "prefix, from the DNS TXT records of an IP-to-ASN zone (\"AS | prefix | "
                  "country | registry | date\")"},
         .apply = Switch<&TTraceCommand::asn>},
        {.shortName = 0,
         .longName = "asn-zone",
         .valueName = "ZONE",
         .kind = Kind::Text,
         .defaultText = defaults.asnZone,
         .textRequirement = "give a domain name",
         .help = {"the zone for IPv4 (default {default}), asked for the reversed octets: "
                  "1.2.0.192.ZONE"},
         .apply =
             [](Draft& draft, const Value& value) {
                 // Checked before storing, so a refused name leaves the earlier zone in place.
                 if (!IsZoneName(value.text))
                     return false;
                 draft.command.asnZone = value.text;
                 return true;
             }},
        {.shortName = 0,
         .longName = "asn-zone6",
         .valueName = "ZONE",
         .kind = Kind::Text,
         .defaultText = defaults.asnZone6,
         .textRequirement = "give a domain name",
         .help = {"the zone for IPv6 (default {default}), asked for the 32 reversed nibbles"},
         .apply =
             [](Draft& draft, const Value& value) {
                 // The same rule as for --asn-zone, with a field of its own, so either zone can be
                 // changed without the other.
                 if (!IsZoneName(value.text))
                     return false;
                 draft.command.asnZone6 = value.text;
                 return true;
             }},
        {.shortName = 'h',
         .longName = "help",
         .valueName = nullptr,
         .help = {"show this text and exit"},
         .apply = Switch<&TTraceCommand::help>},
        {.shortName = 'V',
         .longName = "version",
         .valueName = nullptr,
         .help = {"show the program's version and exit"},
         .apply = Switch<&TTraceCommand::version>},
    };
}

// Works on its own copy of text. The argument from must not be empty, since an empty string is
// found at every position and the loop would not end.
std::string ReplaceAll(std::string text, const std::string& from, const std::string& to) {
    // The search goes on behind the inserted text, so a replacement that contains from is not
    // replaced again. That matters when a space is replaced by a space, as happens for a caller
    // that wants no glue.
    for (std::size_t at = text.find(from); at != std::string::npos;
         at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

} // namespace

// The table is made on the first call and kept until the program ends, so references to its rows
// stay valid. Making it on demand also lets kTraceHelpText use it during static initialisation,
// whichever file comes first.
const std::vector<TTraceOption>& TraceOptions() {
    static const std::vector<TTraceOption> kOptions = MakeTraceOptions();
    return kOptions;
}

// Names an option in running text: "-m/--max-hops", or "--flows" for one without a short name.
std::string OptionLabel(const TTraceOption& option) {
    return option.shortName != 0 ? std::string("-") + option.shortName + "/--" + option.longName
                                 : std::string("--") + option.longName;
}

std::string OptionRangeText(const TTraceOption& option) {
    switch (option.kind) {
    case TOptionValueKind::Number:
        // highName replaces the number where the real upper limit is another option's value: -f
        // shows "MAX_HOPS" as its end, while high holds the fixed bound. Without it the text is
        // plain numbers, "1 to 65535" for -p.
        return std::to_string(option.low) + " to " +
               (option.highName != nullptr ? option.highName : std::to_string(option.high));
    case TOptionValueKind::Seconds:
        // The bounds are microseconds and are shown as seconds: 100000 and 3600000000 read "0.1 to
        // 3600".
        return SecondsText(option.low) + " to " + SecondsText(option.high);
    case TOptionValueKind::None:
    case TOptionValueKind::Choice:
    case TOptionValueKind::Text:
        return "";
    }
    // The switch has no default label so that compilers can warn about a kind without a case; this
    // return covers a value that matches none.
    return "";
}

std::string OptionRequirement(const TTraceOption& option) {
    switch (option.kind) {
    case TOptionValueKind::Number:
        // Shows the number in high even where the help shows highName, so for -f the message gives
        // the fixed bound and not "MAX_HOPS".
        return "give a number from " + std::to_string(option.low) + " to " +
               std::to_string(option.high);
    case TOptionValueKind::Seconds:
        return "give seconds from " + OptionRangeText(option);
    case TOptionValueKind::Choice:
        // Lists the words in table order, for -P "give icmp, udp or tcp".
        return "give " + ListText(option.choices);
    case TOptionValueKind::None:
    case TOptionValueKind::Text:
        // What makes a text acceptable is known only to the row's apply, so the row brings its own
        // wording, such as "give a domain name".
        return option.textRequirement;
    }
    return option.textRequirement;
}

std::string OptionHelpText(const TTraceOption& option, const std::string& paragraph,
                           const std::string& space) {
    // This has to come first: the space before {default} can be found only while the placeholder
    // is still there. Tying it keeps "(default" and its value on one line.
    const std::string glued = ReplaceAll(paragraph, " {default}", space + "{default}");
    // The spaces inside the range and the default are replaced before these are inserted, so the
    // paragraph's other spaces stay places to break. With "~" as space, the text of -q begins
    // "probes per hop in the classic mode, 1~to~10 (default~1)". Passing an ordinary space gives
    // the plain sentence.
    return ReplaceAll(ReplaceAll(glued, "{range}", ReplaceAll(OptionRangeText(option), " ", space)),
                      "{default}", ReplaceAll(option.defaultText, " ", space));
}
