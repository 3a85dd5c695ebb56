#include "TraceCommandLine.h"

#include "HopwardenVersion.h"
#include "TraceLimits.h"
#include "TraceTexts.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <optional>

const char* const kTraceUsage =
    "usage: hopwarden-trace [-4|-6] [-m MAX_HOPS] [-w TIMEOUT_MS] [-r] [--format=FORMAT] TARGET";

const char* const kTraceHelpText =
    "NAME\n"
    "    hopwarden-trace - trace the route to a host with ICMP echo probes\n"
    "\n"
    "SYNOPSIS\n"
    "    hopwarden-trace [-4|-6] [-m MAX_HOPS] [-w TIMEOUT_MS] [-r] [--format=FORMAT] TARGET\n"
    "\n"
    "DESCRIPTION\n"
    "    Sends ICMP echo requests to TARGET (a host name, a dotted IPv4 address or an IPv6\n"
    "    address) with a time-to-live (hop limit) of 1, 2, 3 and so on, and prints one line\n"
    "    per hop: the hop number, the address that answered, the host text and the round-trip\n"
    "    time, separated by tabs. The host text is the host name with -r, else the address\n"
    "    again; a text that starts with \"~\" says why a probe or a lookup failed. The last\n"
    "    line is the outcome.\n"
    "    Nothing but the report goes to standard output.\n"
    "\n"
    "OPTIONS\n"
    "    -4             trace over IPv4 only\n"
    "    -6             trace over IPv6 only\n"
    "                   Without either, an IPv6 address is traced over IPv6, and a name to\n"
    "                   its first IPv4 address, or its first IPv6 address when it has none.\n"
    "    -m MAX_HOPS    number of the last hop to probe (default 30; at most hop 255)\n"
    "    -w TIMEOUT_MS  time each probe waits for its answer, 100 to 10000 (default 2500)\n"
    "    -r             look up the host name of every hop\n"
    "    --format=FORMAT text (the default: a line per hop as it comes, then the outcome),\n"
    "                   json (one object on one line once the trace is over) or csv\n"
    "                   (RFC 4180: a header row, then a row per hop)\n"
    "    -h, --help     show this text\n"
    "    --version      show the program's version\n"
    "    --             end of options (for a target that starts with \"-\")\n"
    "\n"
    "EXIT STATUS\n"
    "    0  the trace ran (whether or not the target answered)\n"
    "    1  the trace could not start (target not resolvable, no ICMP socket)\n"
    "    2  bad command line\n"
    "    130 interrupted\n"
    "\n"
    "REPORTS\n"
    "    json: {\"target\", \"address\" (the address traced, or null), \"started\" (UTC,\n"
    "    ISO 8601), \"options\": {\"max_hops\", \"timeout_ms\", \"resolve\"}, \"hops\": "
    "[{\"hop\",\n"
    "    \"address\", \"host\", \"rtt_ms\", \"status\", \"status_text\"}], \"outcome\": "
    "{\"result\":\n"
    "    target_reached, hop_limit_reached, error or interrupted; \"error\": {\"code\",\n"
    "    \"message\"} for an error; \"hops\"; \"text\": the outcome line}}. A hop that drew no\n"
    "    answer has a null address and time; \"host\" is the lookup's text (-r) of an answered\n"
    "    hop, else null. Host names are bytes from the network: any byte that is not part\n"
    "    of UTF-8 text is written as the Latin-1 character of that value.\n"
    "    csv: the columns target, address, started, max_hops, timeout_ms, resolve, hop,\n"
    "    hop_address, host, rtt_ms, status, status_text, outcome, error_code, outcome_text;\n"
    "    null values are empty fields; a run without hops has one row with empty hop fields.\n"
    "\n"
    "A target with a zone index (\"%eth0\"), control characters or more characters than\n"
    "a host name can have, an address of the other family than -4 or -6 asks for, and a\n"
    "name without an address of that family cannot be resolved (exit status 1).\n"
    "\n"
    "No privileges are needed where net.ipv4.ping_group_range admits the user's group;\n"
    "elsewhere a raw socket is used, which needs CAP_NET_RAW.\n";

std::string TraceVersionText() { return std::string("hopwarden-trace ") + kHopwardenVersion; }

namespace {

struct FormatName {
    const char* name;
    TTraceFormat format;
};
constexpr FormatName kFormatNames[] = {
    {"text", TTraceFormat::Text},
    {"json", TTraceFormat::Json},
    {"csv", TTraceFormat::Csv},
};

std::optional<TTraceFormat> ParseFormat(const std::string& name) {
    for (const FormatName& entry : kFormatNames)
        if (name == entry.name)
            return entry.format;
    return std::nullopt;
}

// A whole-text signed decimal number, or nothing.
std::optional<long long> ParseNumber(const std::string& text) {
    if (text.empty())
        return std::nullopt;
    errno = 0;
    char* end = nullptr;
    const long long value = std::strtoll(text.c_str(), &end, 10);
    if (errno != 0 || end != text.c_str() + text.size() || text[0] == ' ' || text[0] == '\t')
        return std::nullopt;
    return value;
}

} // namespace

TTraceCommandParse ParseTraceCommandLine(const std::vector<std::string>& arguments) {
    TTraceCommandParse result;
    TTraceCommand& command = result.command;
    bool haveTarget = false;
    bool optionsEnded = false;

    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        if (optionsEnded || argument.empty() || argument[0] != '-' || argument == "-") {
            if (haveTarget) {
                result.error = "unexpected argument \"" + argument + "\"";
                return result;
            }
            command.target = argument;
            haveTarget = true;
            continue;
        }
        if (argument == "--") {
            optionsEnded = true;
        } else if (argument == "-h" || argument == "--help") {
            command.help = true;
        } else if (argument == "--version") {
            command.version = true;
        } else if (argument == "-r") {
            command.resolve = true;
        } else if (argument == "-4") {
            command.family = TTargetFamily::Inet;
        } else if (argument == "-6") {
            command.family = TTargetFamily::Inet6;
        } else if (argument == "--format" || argument.rfind("--format=", 0) == 0) {
            std::string name;
            if (argument.size() > 8) {
                name = argument.substr(9);
            } else if (i + 1 < arguments.size()) {
                name = arguments[++i];
            } else {
                result.error = "option --format needs text, json or csv";
                return result;
            }
            const std::optional<TTraceFormat> format = ParseFormat(name);
            if (!format) {
                result.error = "option --format: \"" + name + "\" is not text, json or csv";
                return result;
            }
            command.format = *format;
        } else if (argument.rfind("-m", 0) == 0 || argument.rfind("-w", 0) == 0) {
            const char option = argument[1];
            std::string value;
            if (argument.size() > 2) {
                value = argument.substr(2);
            } else if (i + 1 < arguments.size()) {
                value = arguments[++i];
            } else {
                result.error = std::string("option -") + option + " needs a number";
                return result;
            }
            const std::optional<long long> number = ParseNumber(value);
            if (!number) {
                result.error =
                    std::string("option -") + option + ": \"" + value + "\" is not a number";
                return result;
            }
            if (option == 'w') {
                command.timeout = BoundedTimeout(*number);
            } else if (*number < INT_MIN || *number > INT_MAX) {
                result.error = "option -m: " + value + " is out of range";
                return result;
            } else {
                command.maxHops = static_cast<int>(*number);
            }
        } else {
            result.error = "unknown option \"" + argument + "\"";
            return result;
        }
    }
    if (!haveTarget && !command.help && !command.version)
        result.error = "missing target";
    return result;
}
