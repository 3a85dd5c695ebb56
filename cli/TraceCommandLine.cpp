#include "TraceCommandLine.h"

#include "HopwardenVersion.h"
#include "TraceLimits.h"
#include "TraceTexts.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <optional>

const char* const kTraceUsage = "usage: hopwarden-trace [-m MAX_HOPS] [-w TIMEOUT_MS] [-r] TARGET";

const char* const kTraceHelpText =
    "NAME\n"
    "    hopwarden-trace - trace the route to a host with ICMP echo probes\n"
    "\n"
    "SYNOPSIS\n"
    "    hopwarden-trace [-m MAX_HOPS] [-w TIMEOUT_MS] [-r] TARGET\n"
    "\n"
    "DESCRIPTION\n"
    "    Sends ICMP echo requests to TARGET (a host name or a dotted IPv4 address) with a\n"
    "    time-to-live of 1, 2, 3 and so on, and prints one line per hop: the hop number,\n"
    "    the address that answered, the host text and the round-trip time, separated by\n"
    "    tabs. The host text is the host name with -r, else the address again; a text that\n"
    "    starts with \"~\" says why a probe or a lookup failed. The last line is the outcome.\n"
    "\n"
    "OPTIONS\n"
    "    -m MAX_HOPS    number of the last hop to probe (default 30; at most hop 255)\n"
    "    -w TIMEOUT_MS  time each probe waits for its answer, 100 to 10000 (default 2500)\n"
    "    -r             look up the host name of every hop\n"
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
    "No privileges are needed where net.ipv4.ping_group_range admits the user's group;\n"
    "elsewhere a raw socket is used, which needs CAP_NET_RAW.\n";

std::string TraceVersionText() { return std::string("hopwarden-trace ") + kHopwardenVersion; }

namespace {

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
