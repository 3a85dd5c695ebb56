// SPDX-License-Identifier: MIT
#include "TraceHelp.h"

#include "HopwardenVersion.h"
#include "TraceOptions.h"

#include <algorithm>
#include <sstream>

// Holds the texts the program prints about itself and joins the long help text once, while the
// program starts. The parts before and after the options are fixed literals with their line breaks
// set by hand; OptionsHelp makes the part between them from the rows of TraceOptions(), so names,
// ranges and defaults there follow the table. Each help paragraph passes first through
// OptionHelpText, which fills in the placeholders and ties words together with kGlue, and then
// through Wrapped, which breaks the lines and turns the glue back into spaces. The usage line and
// the synopsis are literals, so a change in the table does not reach them.
const char* const kTraceUsage = "usage: hopwarden-trace [-4|-6] [-r] [-m MAX_HOPS] [-w TIMEOUT_MS] "
                                "[-P PROTOCOL] [-p PORT] "
                                "[-c COUNT] [-i SECONDS] [-z] [--format=FORMAT] TARGET";

// A const at namespace scope is private to its file by default. The extern declarations in
// TraceHelp.h, included above, are what let other files link to this constant, to kTraceUsage and
// to kTraceHelpText, so that include has to stay.
const char* const kTraceUsageHint = "Try 'hopwarden-trace --help' for more information.";

namespace {

// What --help says before its options, and after them.
const char* const kHelpBeforeOptions =
    "NAME\n"
    "    hopwarden-trace - trace the route to a host with ICMP echo probes\n"
    "\n"
    "SYNOPSIS\n"
    "    hopwarden-trace [-4|-6] [-r] [-m MAX_HOPS] [-w TIMEOUT_MS] [--format=FORMAT] TARGET\n"
    "    hopwarden-trace -c COUNT|-i SECONDS [-z] [other options] TARGET\n"
    "\n"
    "DESCRIPTION\n"
    "    Sends ICMP echo requests to TARGET (a host name, a dotted IPv4 address or an IPv6\n"
    "    address) with a time-to-live (hop limit) of 1, 2, 3 and so on. The first line names\n"
    "    the target, the address it resolved to and the hop limit (\"hopwarden-trace to\n"
    "    www.example.org (192.0.2.7), 30 hops max\"), then one line per hop: the hop number,\n"
    "    the address that answered, the host and the round-trip time in milliseconds to the\n"
    "    microsecond (\"2.048 ms\"), separated by tabs. A probe that drew no answer shows \"*\"\n"
    "    for its address, host and time. The host is the host name with -r, else (and for an\n"
    "    address without a name) the address again. The last line is the outcome: \"Target\n"
    "    Reached (N Hops)\",\n"
    "    \"Target Not Reached (N Hops)\" or \"Trace Route Canceled\". A hop that answered with\n"
    "    a Destination Unreachable ends the path: traceroute's mark follows its time (!N net,\n"
    "    !H host, !P protocol, !X prohibited, !F fragmentation needed, !S source route\n"
    "    failed, !V, !C, or !CODE), and a line such as \"hop 4 (10.0.3.1) answered: host\n"
    "    unreachable\" comes before the outcome, \"Target Not Reached (N Hops)\".\n"
    "    Standard output carries only the report; errors go to standard error.\n"
    "\n"
    "    Continuous mode (-c or -i): every hop probed once per interval (0.5 ms between\n"
    "    sends), up to where the path ends once known (the target, or an unreachable). A\n"
    "    probe without an answer is lost once TIMEOUT_MS has passed; it never holds back\n"
    "    the next round. The table shows per hop: LOSS%, SENT, RECV, and the LAST, AVG,\n"
    "    BEST and WORST round trip, its STDEV (sample) and JITTER (mean difference of\n"
    "    consecutive round trips) in ms, then every address that answered. A \"?\" after the\n"
    "    loss marks a hop that loses probes while a later hop loses none: probably limiting\n"
    "    its own answers rather than dropping traffic. On a terminal the table is drawn\n"
    "    again as answers come, fitted to the terminal: the hop and its address first (with\n"
    "    its name with -r), then the statistics; where the width is short, names are\n"
    "    shortened in the middle and JITTER, STDEV, WORST, BEST, RECV and LAST go in that\n"
    "    order, never the address. Where the height is short, the last hop stays in view and\n"
    "    a line says how many hops are hidden. When the live view ends, the whole table is\n"
    "    printed once below it, so that it stays in the scrollback. Its title gives the\n"
    "    rounds, the source address and the start time. Keys while it runs: q ends the run\n"
    "    (a normal end), p pauses and resumes, r starts the statistics over, n shows or hides\n"
    "    names, the arrow keys, PgUp, PgDn, Home and End scroll; no keys are read when\n"
    "    standard input is no terminal. Off a terminal the table is printed once at the end,\n"
    "    then the outcome. Names (-r) and AS numbers (-z) are looked up beside the probes,\n"
    "    each address once; a round never waits for them. A run without a count (-c 0) ends\n"
    "    normally by Ctrl-C or q: its exit status says whether the target was reached (0 or\n"
    "    3). A run with a count stopped early by a signal is canceled (128+N).\n"
    "\n";

// The lines after the options' own.
const char* const kOptionsTrailer =
    "    --                      end of options (for a target that starts with \"-\")\n"
    "    Short options combine (-4r); a value follows its option (-m 5, -m5, --max-hops 5,\n"
    "    --max-hops=5). A value out of range is refused.\n"
    "\n";

// This text does not go through Wrapped: a line ends only where a literal has \n, and a literal
// without one runs on into the next, as in "(the " followed by "address\n". Keep the lines within
// kHelpWidth by hand. The field names, columns and exit statuses are plain prose that nothing here
// ties to the code that produces them, so a change there has to be repeated here.
const char* const kHelpAfterOptions =
    "EXIT STATUS\n"
    "    0    the target answered\n"
    "    1    the trace could not start (target not resolvable, no ICMP socket), or the\n"
    "         report could not be written\n"
    "    2    bad command line\n"
    "    3    the target was not reached: the last hop went without its answer, or a\n"
    "         Destination Unreachable ended the path\n"
    "    128+N  stopped by signal N (SIGHUP 129, SIGINT 130, SIGTERM 143), after the partial\n"
    "         report; never for a run of -c 0, whose normal end that is\n"
    "    A target without an address is told on standard error in one line, in the\n"
    "    resolver's terms: \"hopwarden-trace: www.example.invalid: name not found\", \"...: no\n"
    "    IPv6 address\", \"...: the name server did not answer\".\n"
    "\n"
    "REPORTS\n"
    "    json: {\"format_version\": 2, \"program\", \"version\", \"target\", \"address\" (the "
    "address\n"
    "    traced, or null), \"source\" (the local address the probes leave from, or null),\n"
    "    \"family\" (\"ipv4\", \"ipv6\" or null), \"started\", \"ended\" (UTC, "
    "ISO\n"
    "    8601), \"duration_ms\", \"options\": {\"max_hops\", \"timeout_ms\", \"resolve\",\n"
    "    \"protocol\", \"port\" (null for icmp), \"flows\"}, \"hops\":\n"
    "    [{\"hop\", \"address\", \"host\", \"no_host_reason\", \"rtt_ms\", \"status\", "
    "\"status_name\",\n"
    "    \"status_text\", \"unreachable\"}], \"outcome\": {\"result\": target_reached, "
    "unreachable,\n"
    "    hop_limit_reached, error or canceled; \"hops\"; \"end_hop\": the hop the target answered\n"
    "    at or that ended the path, else null; \"unreachable\": what ended it; \"text\": the\n"
    "    outcome line; \"error\": {\"code\", \"message\"} for an error}}. \"unreachable\", of a "
    "hop\n"
    "    or of the run, is null or {\"kind\": net, host, protocol, port, prohibited,\n"
    "    fragmentation_needed, source_route_failed or other; \"code\": the ICMP code; \"mark\":\n"
    "    traceroute's mark}. A hop that drew no answer has a null address and time; \"host\" is\n"
    "    the name found with -r, else null, and \"no_host_reason\" then says why in plain\n"
    "    words. Times are milliseconds with three decimals. \"status_name\" is a stable name:\n"
    "    echo_reply, ttl_expired, timed_out, dest_net_unreachable, dest_host_unreachable,\n"
    "    dest_port_unreachable, ...\n"
    "    A hop whose router reported an MPLS label stack (ICMP extensions) has \"mpls\":\n"
    "    [{\"label\", \"tc\", \"s\", \"ttl\"}], outermost first, in both modes; the text shows it\n"
    "    after the hop's time as \"[MPLS: Lbl 24001 TC 0 S 1 TTL 1]\".\n"
    "    Host names are bytes from the network: any byte that is not part of UTF-8 text is\n"
    "    written as the Latin-1 character of that value.\n"
    "    csv: the columns target, address, family, started, ended, duration_ms, max_hops,\n"
    "    timeout_ms, resolve, hop, hop_address, host, no_host_reason, rtt_ms, status,\n"
    "    status_name, status_text, outcome, error_code, outcome_text, end_hop,\n"
    "    unreachable_kind, unreachable_code, unreachable_mark (the run's),\n"
    "    hop_unreachable_kind, hop_unreachable_code, hop_unreachable_mark (the row's hop's),\n"
    "    mpls (the label stack as the text shows it); null values are empty fields; a run\n"
    "    without hops has one row with empty hop fields.\n"
    "    Continuous mode, json: the fields above but hops, and \"mode\": \"continuous\",\n"
    "    \"options\" also with \"cycles\", \"interval_ms\", \"asn\"; \"rounds\"; \"hops\": "
    "[{\"hop\",\n"
    "    \"responders\": [{\"address\", \"received\", \"host\", \"no_host_reason\", \"asn\",\n"
    "    \"as_prefix\"}], \"sent\",\n"
    "    \"received\", \"loss_pct\", \"last_ms\", \"avg_ms\", \"best_ms\", \"worst_ms\", "
    "\"stdev_ms\",\n"
    "    \"jitter_ms\", \"rate_limiting\", \"unreachable\", with --flows above 1 \"flows\":\n"
    "    [{\"flow\", \"responders\": [{\"address\", \"received\"}], \"sent\", \"received\", and\n"
    "    the times as the hop's}], \"verdict\": what the hop's latest answer said of the path\n"
    "    (passed_on, reached or unreachable; null before one did)}]; times are null for a hop\n"
    "    that never answered.\n"
    "    csv: a row per hop and responder with the columns target, address, family,\n"
    "    started, ended, duration_ms, max_hops, timeout_ms, resolve, cycles, interval_ms,\n"
    "    rounds, hop, sent, received, loss_pct, last_ms, avg_ms, best_ms, worst_ms, stdev_ms,\n"
    "    jitter_ms, rate_limiting, responder, responder_received, host, asn, as_prefix,\n"
    "    outcome, error_code, outcome_text, then the seven columns from end_hop to\n"
    "    hop_unreachable_mark, then no_host_reason, mpls, flow and verdict (with --flows\n"
    "    above 1, a row per flow and responder follows each hop's rows, with the flow's own\n"
    "    figures and its number in flow). The table marks a hop that answered with a\n"
    "    Destination Unreachable after its first address.\n"
    "    jsonl: one JSON object a line, written and flushed as the run goes on, each with a\n"
    "    \"type\". The classic mode writes {\"type\": \"hop\", and a hop's fields as above} as\n"
    "    each hop comes; the continuous mode writes, after every round, {\"type\": \"round\",\n"
    "    \"round\" (from 1), \"started\", \"flow\" (with --flows above 1), \"hops\":\n"
    "    [{\"hop\", \"address\" (or null), \"status\" (a status_name), \"rtt_ms\" (or null),\n"
    "    \"unreachable\"}]}, a probe withdrawn at a stop left out. The last line is the json\n"
    "    report with \"type\": \"report\".\n"
    "\n"
    "EXAMPLES\n"
    "    hopwarden-trace -c 0 -i 0.5 -r www.example.org\n"
    "        watch the path live until q or Ctrl-C; exit 0 if the target answered\n"
    "    hopwarden-trace -c 0 --format=jsonl 192.0.2.7 | jq -c 'select(.type == \"round\")'\n"
    "        a round a line for a script or a log shipper\n"
    "\n"
    "A target with a zone index (\"%eth0\"), control characters or more characters than\n"
    "a host name can have, an address of the other family than -4 or -6 asks for, and a\n"
    "name without an address of that family cannot be resolved (exit status 1).\n"
    "\n"
    "No privileges are needed where net.ipv4.ping_group_range admits the user's group;\n"
    "elsewhere a raw socket is used, which needs CAP_NET_RAW, or the capability helper.\n"
    "UDP and TCP probes (-P udp, -P tcp) need no privilege anywhere.\n";

// The help's columns: the options' names at kNameColumn, their texts at kTextColumn, lines
// up to kHelpWidth characters.
constexpr std::size_t kNameColumn = 4;
// With names starting at column 4, there is room for 23 characters of names and one space before
// the text. Longer names push their text to the next line.
constexpr std::size_t kTextColumn = 28;
// Counted from the left edge, indentation included, so the options' texts have 88 - 28 = 60
// characters a line.
constexpr std::size_t kHelpWidth = 88;
// A space that keeps its words on one line ("1 to 255", "(default 30)").
constexpr char kGlue = '\x1f';

// text's words in lines that start at column and end by kHelpWidth; the first line goes
// on after what the caller has written up to column.
std::string Wrapped(const std::string& text, std::size_t column) {
    // Reading with >> splits at white space, so runs of spaces or line breaks in the text collapse
    // to one separator. kGlue does not count as white space, which is why "1 to 10" joined by it
    // comes out as a single word.
    std::istringstream words(text);
    std::string lines;
    // The count starts at column and not at 0 because the caller has already filled the first line
    // that far. The same value also means that the current line has no word yet, which both tests
    // in the loop rely on.
    std::size_t length = column;
    std::string word;
    while (words >> word) {
        // The 1 is the space that would go before the word. At length 80 a word of 7 still fits
        // (80 + 1 + 7 = 88), while one of 8 starts a new line. The first test keeps a word wider
        // than the whole text column from breaking an empty line: it is put there and runs past
        // the edge.
        if (length > column && length + 1 + word.size() > kHelpWidth) {
            lines += "\n" + std::string(column, ' ');
            length = column;
        }
        // A space goes only between two words of a line, so no line begins or ends with a stray
        // one.
        if (length > column) {
            lines += ' ';
            ++length;
        }
        // The glue may become spaces only now, when the word has been read and placed; done on the
        // whole text beforehand, >> would split at those very spaces. One character replaces one,
        // so the length measured above stays right.
        std::replace(word.begin(), word.end(), kGlue, ' ');
        lines += word;
        length += word.size();
    }
    // The line break is added even when the text has no words, so the caller can start its next
    // line straight away.
    return lines + "\n";
}

// The OPTIONS part, a row of the options' table after the other.
std::string OptionsHelp() {
    // Collects one block per option, in the order of the table, so moving a row in
    // MakeTraceOptions moves it in the help as well.
    std::string text = "OPTIONS\n";
    for (const TTraceOption& option : TraceOptions()) {
        // A shortName of 0 marks an option that has only a long name. Starting from a std::string
        // makes + append the character; on a bare literal it would move a pointer instead.
        std::string names = option.shortName != 0
                                ? std::string("-") + option.shortName + ", --" + option.longName
                                : std::string("--") + option.longName;
        // A null valueName marks a switch, which is shown without "=".
        if (option.valueName != nullptr)
            names += std::string("=") + option.valueName;
        text += std::string(kNameColumn, ' ') + names;
        // The comparison is strict so that at least one space separates names and text. "-m,
        // --max-hops=MAX_HOPS" has 23 characters, 4 + 23 = 27, and gets one space; "-w,
        // --timeout=TIMEOUT_MS" has 24 and reaches 28 exactly, so its text begins on the next
        // line.
        if (kNameColumn + names.size() < kTextColumn)
            text += std::string(kTextColumn - kNameColumn - names.size(), ' ');
        else
            text += "\n" + std::string(kTextColumn, ' ');
        // The first paragraph continues the line that the names or the padding have brought to
        // kTextColumn; later ones need their own indentation, as Wrapped indents only the lines it
        // breaks itself. Wrapped also supplies the closing line break, so a row needs at least one
        // paragraph or the next option would run into it.
        for (std::size_t i = 0; i < option.help.size(); ++i)
            text +=
                (i == 0 ? "" : std::string(kTextColumn, ' ')) +
                Wrapped(OptionHelpText(option, option.help[i], std::string(1, kGlue)), kTextColumn);
    }
    // The trailer explains "--", which ends the options and so has no row in the table.
    return text + kOptionsTrailer;
}

} // namespace

// Built during static initialisation, which works because TraceOptions() creates its table on the
// first call and does not depend on the order in which files are initialised. The same does not
// hold for this string: an initialiser in another file must not read it, since it may still be
// empty then.
const std::string kTraceHelpText =
    std::string(kHelpBeforeOptions) + OptionsHelp() + kHelpAfterOptions;

// The text has no line break at its end, unlike kTraceHelpText, so whoever prints it adds one.
std::string TraceVersionText() { return std::string("hopwarden-trace ") + kHopwardenVersion; }
