// SPDX-License-Identifier: MIT
#include "Event.h"
#include "ScriptedTraceServices.h"
#include "TraceCommandLine.h"
#include "TraceHelp.h"
#include "TraceLimits.h"
#include "TraceRun.h"

#include <gtest/gtest.h>

#include <sys/socket.h>

#include <chrono>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <map>
#include <sstream>
#include <streambuf>
#include <string>

namespace {

// A call counts when its recorded text begins with "IcmpSendEcho". Searching backwards from
// position 0 can match only at the start of the string, so a call that merely holds the name
// further on adds 0.
int CountProbes(const TScriptedTraceServices& network) {
    int probes = 0;
    for (const std::string& call : network.Calls())
        probes += call.rfind("IcmpSendEcho", 0) == 0;
    return probes;
}

TEST(TraceCommandLineTest, GoodCommandLinesInEveryForm) {
    // The rows fill the members by position, so a new member belongs at the end with a default, as
    // family and format have. Rows that leave those two out expect any family and the text format.
    struct Case {
        std::vector<std::string> arguments;
        std::string target;
        int maxHops;
        int timeout;
        bool resolve;
        TTargetFamily family = TTargetFamily::Any;
        TTraceFormat format = TTraceFormat::Text;
    };
    // In a cluster such as "-r6m9", r and 6 are flags and m takes the rest, "9", as its value. Of
    // "-6" and "-4" the later one wins. After "--" nothing is an option any more, so "-1" and "-m"
    // become targets, and so do a lone "-" and an empty argument. Where a row gives no value it
    // expects 30 hops, 2500 ms and no name lookup.
    const Case cases[] = {
        {{"example.lab"}, "example.lab", 30, 2500, false},
        {{"-r", "-m", "5", "-w", "300", "10.0.0.1"}, "10.0.0.1", 5, 300, true},
        {{"-m7", "-w200", "10.0.0.1", "-r"}, "10.0.0.1", 7, 200, true},
        {{"-4r", "t"}, "t", 30, 2500, true, TTargetFamily::Inet},
        {{"-r6m9", "t"}, "t", 9, 2500, true, TTargetFamily::Inet6},
        {{"--max-hops=12", "--timeout", "400", "--resolve", "--ipv4", "t"},
         "t",
         12,
         400,
         true,
         TTargetFamily::Inet},
        {{"--ipv6", "--max-hops", "1", "--timeout=10000", "t"},
         "t",
         1,
         10000,
         false,
         TTargetFamily::Inet6},
        {{"--max-h=255", "--time=100", "t"}, "t", 255, 100, false}, // unique abbreviations
        {{"--format", "csv", "-6", "-4", "t"},
         "t",
         30,
         2500,
         false,
         TTargetFamily::Inet,
         TTraceFormat::Csv},
        {{"t", "--format=json"}, "t", 30, 2500, false, TTargetFamily::Any, TTraceFormat::Json},
        {{"--", "-1"}, "-1", 30, 2500, false},
        {{"-r", "--", "-m"}, "-m", 30, 2500, true},
        {{""}, "", 30, 2500, false},
        {{"-"}, "-", 30, 2500, false},
    };
    for (const Case& c : cases) {
        const TTraceCommandParse parse = ParseTraceCommandLine(c.arguments);
        SCOPED_TRACE(::testing::PrintToString(c.arguments));
        // A failed ASSERT leaves the whole test, so a row that does not parse also keeps the later
        // rows from running; the trace above names the row.
        ASSERT_EQ(parse.error, "");
        EXPECT_EQ(parse.command.target, c.target);
        EXPECT_EQ(parse.command.maxHops, c.maxHops);
        EXPECT_EQ(parse.command.timeout, c.timeout);
        EXPECT_EQ(parse.command.resolve, c.resolve);
        EXPECT_EQ(parse.command.family, c.family);
        EXPECT_EQ(parse.command.format, c.format);
        EXPECT_FALSE(parse.command.help);
    }
}

// Either -c or -i is enough to turn the continuous mode on, and the one left out takes its
// default: 0 cycles, which means until interrupted, or an interval of one second. The zone keeps
// its default whether or not AS numbers are asked for.
TEST(TraceCommandLineTest, ContinuousModeOptions) {
    const struct {
        const char* name;
        std::vector<std::string> arguments;
        bool continuous;
        int cycles;
        // The interval is kept in whole microseconds, so "0.2" becomes 200'000 and "2.000001"
        // becomes 2'000'001 with no rounding. The ceiling of 3600 seconds is 3'600'000'000, more
        // than a 32-bit int can hold, hence the wider type.
        long long intervalUs;
        bool asn;
        std::string asnZone;
    } cases[] = {
        {"classic", {"t"}, false, 0, 1'000'000, false, kDefaultAsnZone},
        {"cycles alone", {"-c", "5", "t"}, true, 5, 1'000'000, false, kDefaultAsnZone},
        {"until interrupted", {"--cycles=0", "t"}, true, 0, 1'000'000, false, kDefaultAsnZone},
        {"interval alone", {"-i", "0.2", "t"}, true, 0, 200'000, false, kDefaultAsnZone},
        {"floor", {"--interval=0.1", "-c3", "t"}, true, 3, 100'000, false, kDefaultAsnZone},
        {"no whole part", {"-i.5", "-c1", "t"}, true, 1, 500'000, false, kDefaultAsnZone},
        {"microseconds",
         {"-i", "2.000001", "-c1", "t"},
         true,
         1,
         2'000'001,
         false,
         kDefaultAsnZone},
        {"ceiling", {"-i", "3600", "-c1", "t"}, true, 1, 3'600'000'000, false, kDefaultAsnZone},
        {"AS numbers",
         {"-zc", "2", "--asn-zone", "origin.asn.lab", "t"},
         true,
         2,
         1'000'000,
         true,
         "origin.asn.lab"},
    };
    for (const auto& c : cases) {
        const TTraceCommandParse parse = ParseTraceCommandLine(c.arguments);
        ASSERT_EQ(parse.error, "") << c.name;
        EXPECT_EQ(parse.command.continuous, c.continuous) << c.name;
        EXPECT_EQ(parse.command.cycles, c.cycles) << c.name;
        EXPECT_EQ(parse.command.intervalUs, c.intervalUs) << c.name;
        EXPECT_EQ(parse.command.asn, c.asn) << c.name;
        EXPECT_EQ(parse.command.asnZone, c.asnZone) << c.name;
        EXPECT_EQ(parse.command.target, "t") << c.name;
    }
}

// -P and -p: the protocol, and the port given or the protocol's own.
TEST(TraceCommandLineTest, ProbeProtocolPortAndFlows) {
    // Without -p the port follows the protocol: 33434 for UDP, 80 for TCP and 0 for ICMP. The row
    // with "-p 53" before "--protocol udp" shows that the order does not matter: a protocol read
    // later must not put its own port over the one given.
    const struct {
        std::vector<std::string> arguments;
        TProbeProtocol protocol;
        std::uint16_t port;
        int flows; // one held unless asked otherwise; TCP holds none
    } cases[] = {
        {{"t"}, TProbeProtocol::Icmp, 0, 1},
        {{"-P", "icmp", "t"}, TProbeProtocol::Icmp, 0, 1},
        {{"-P", "udp", "t"}, TProbeProtocol::Udp, 33434, 1},
        {{"--protocol=tcp", "t"}, TProbeProtocol::Tcp, 80, 0},
        {{"-Ptcp", "-p443", "--flows=0", "t"}, TProbeProtocol::Tcp, 443, 0},
        {{"--flows=4", "-c", "2", "-P", "udp", "t"}, TProbeProtocol::Udp, 33434, 4},
        {{"--flows", "0", "t"}, TProbeProtocol::Icmp, 0, 0},
        {{"-p", "53", "--protocol", "udp", "t"}, TProbeProtocol::Udp, 53, 1},
        {{"-P", "udp", "--port=65535", "-c", "2", "t"}, TProbeProtocol::Udp, 65535, 1},
    };
    for (const auto& test : cases) {
        const TTraceCommandParse parse = ParseTraceCommandLine(test.arguments);
        EXPECT_EQ(parse.error, "") << ::testing::PrintToString(test.arguments);
        // The expected method starts from the defaults and changes only protocol, port and flows.
        // Comparing it as one value also catches an option that disturbs another compared member
        // by accident.
        TProbeMethod expected{test.protocol, test.port};
        expected.Flows = test.flows;
        EXPECT_TRUE(parse.command.method == expected) << ::testing::PrintToString(test.arguments);
    }
}

// -f, -q, -s, -Q, -a, -I as the run gets them.
TEST(TraceCommandLineTest, ProbeControls) {
    // Each value given here differs from the default, so an option that is parsed but not passed
    // on shows up. The line has to stay in the classic mode, because -q together with -c is
    // refused.
    const TTraceCommandParse parse = ParseTraceCommandLine(
        {"-f", "3", "-q", "2", "-s", "120", "-Q", "184", "-a", "192.0.2.5", "-I", "lo", "t"});
    ASSERT_EQ(parse.error, "");
    const TTraceCommand& command = parse.command;
    EXPECT_EQ(command.firstHop, 3);
    EXPECT_EQ(command.queries, 2);
    EXPECT_EQ(command.method.PacketSize, 120u);
    EXPECT_EQ(command.method.Tos, 184);
    EXPECT_EQ(command.method.SourceFamily, AF_INET);
    EXPECT_EQ(command.method.Source[0], 192);
    EXPECT_EQ(command.method.Source[3], 5);
    EXPECT_EQ(command.method.InterfaceIndex, 1u); // lo is always the first
    EXPECT_EQ(command.family, TTargetFamily::Inet) << "a source address names the family";

    // The same rule for the other family: with no -6 on the line, the IPv6 source alone has to
    // settle the target's family.
    const TTraceCommandParse six = ParseTraceCommandLine({"--source=2001:db8::5", "t"});
    ASSERT_EQ(six.error, "");
    EXPECT_EQ(six.command.method.SourceFamily, AF_INET6);
    EXPECT_EQ(six.command.family, TTargetFamily::Inet6);

    const TTraceCommandParse defaults = ParseTraceCommandLine({"t"});
    EXPECT_EQ(defaults.command.firstHop, 1);
    EXPECT_EQ(defaults.command.queries, 1);
    // A plain command holds one flow, and the other members of the method stay as their
    // initializers leave them.
    EXPECT_TRUE(defaults.command.method == TProbeMethod{.Flows = 1});
}

// The error is compared as a whole, so the wording is part of what is tested: a bad value is
// quoted exactly as typed, and the option is named in both its short and long form where it has
// both, even if only one was used.
TEST(TraceCommandLineTest, BadCommandLinesAndValuesOutOfRangeNameTheProblem) {
    // These endings are shared by the rows below. Whoever changes a limit has to change the
    // matching text here and also the rows that sit just outside it, such as 0 and 256 for the
    // hops or 99 and 10001 for the timeout.
    const std::string hops = "give a number from 1 to 255";
    const std::string timeout = "give a number from 100 to 10000";
    const std::string cycles = "give a number from 0 to 1000000";
    const std::string interval = "give seconds from 0.1 to 3600";
    // A value must be used up to its last character, so "12x" and " 100" fail, and a number too
    // long for a 64-bit integer must be refused rather than wrapped into range. Intervals are
    // plain decimals with at most six places: "1e3", "nan" and "0.1234567" fail. Rules between
    // options look at the finished line, so a port given for UDP is refused once a later -P icmp
    // wins. Three flows from port 65534 would need 65534, 65535 and 65536, one too many.
    const std::pair<std::vector<std::string>, std::string> cases[] = {
        {{}, "missing target"},
        {{"-r"}, "missing target"},
        {{"-m", "0", "t"}, "invalid value \"0\" for -m/--max-hops: " + hops},
        {{"-m", "-1", "t"}, "invalid value \"-1\" for -m/--max-hops: " + hops},
        {{"-m", "256", "t"}, "invalid value \"256\" for -m/--max-hops: " + hops},
        {{"--max-hops=1000", "t"}, "invalid value \"1000\" for -m/--max-hops: " + hops},
        {{"-m", "x", "t"}, "invalid value \"x\" for -m/--max-hops: " + hops},
        {{"-m", "", "t"}, "invalid value \"\" for -m/--max-hops: " + hops},
        {{"-m", "12x", "t"}, "invalid value \"12x\" for -m/--max-hops: " + hops},
        {{"-m", "99999999999999999999999", "t"},
         "invalid value \"99999999999999999999999\" for -m/--max-hops: " + hops},
        {{"-w", "5", "t"}, "invalid value \"5\" for -w/--timeout: " + timeout},
        {{"-w", "0", "t"}, "invalid value \"0\" for -w/--timeout: " + timeout},
        {{"-w", "-5", "t"}, "invalid value \"-5\" for -w/--timeout: " + timeout},
        {{"-w", "99", "t"}, "invalid value \"99\" for -w/--timeout: " + timeout},
        {{"--timeout=10001", "t"}, "invalid value \"10001\" for -w/--timeout: " + timeout},
        {{"-w", "1.5", "t"}, "invalid value \"1.5\" for -w/--timeout: " + timeout},
        {{"-w", " 100", "t"}, "invalid value \" 100\" for -w/--timeout: " + timeout},
        {{"--format=xml", "t"},
         "invalid value \"xml\" for --format: give text, json, jsonl or csv"},
        {{"--format=", "t"}, "invalid value \"\" for --format: give text, json, jsonl or csv"},
        {{"t", "-m"}, "option -m/--max-hops needs a value"},
        {{"t", "--timeout"}, "option -w/--timeout needs a value"},
        {{"t", "--format"}, "option --format needs a value"},
        {{"-x", "t"}, "unknown option -x"},
        {{"-4x", "t"}, "unknown option -x"},
        {{"-1"}, "unknown option -1"},
        {{"--ipv", "t"}, "unknown or ambiguous option --ipv"}, // --ipv4 or --ipv6
        {{"--formats=json", "t"}, "unknown or ambiguous option --formats"},
        {{"--resolve=yes", "t"}, "option --resolve takes no value"},
        {{"a", "b"}, "unexpected argument \"b\""},
        {{"-c", "-1", "t"}, "invalid value \"-1\" for -c/--cycles: " + cycles},
        {{"-c", "1000001", "t"}, "invalid value \"1000001\" for -c/--cycles: " + cycles},
        {{"--cycles=x", "t"}, "invalid value \"x\" for -c/--cycles: " + cycles},
        {{"-i", "0.09", "t"}, "invalid value \"0.09\" for -i/--interval: " + interval},
        {{"-i", "0", "t"}, "invalid value \"0\" for -i/--interval: " + interval},
        {{"-i", "3600.5", "t"}, "invalid value \"3600.5\" for -i/--interval: " + interval},
        {{"-i", "1e3", "t"}, "invalid value \"1e3\" for -i/--interval: " + interval},
        {{"-i", "-1", "t"}, "invalid value \"-1\" for -i/--interval: " + interval},
        {{"-i", ".", "t"}, "invalid value \".\" for -i/--interval: " + interval},
        {{"-i", "0.1234567", "t"}, "invalid value \"0.1234567\" for -i/--interval: " + interval},
        {{"-i", "nan", "t"}, "invalid value \"nan\" for -i/--interval: " + interval},
        {{"t", "-c"}, "option -c/--cycles needs a value"},
        {{"--asn-zone=", "-c1", "t"}, "invalid value \"\" for --asn-zone: give a domain name"},
        {{"-z", "t"},
         "option -z/--asn needs the continuous mode: add -c/--cycles or -i/--interval"},
        {{"-P", "sctp", "t"}, "invalid value \"sctp\" for -P/--protocol: give icmp, udp or tcp"},
        {{"--protocol=UDP", "t"}, "invalid value \"UDP\" for -P/--protocol: give icmp, udp or tcp"},
        {{"-P", "udp", "-p", "0", "t"},
         "invalid value \"0\" for -p/--port: give a number from 1 to 65535"},
        {{"-Pudp", "--port=65536", "t"},
         "invalid value \"65536\" for -p/--port: give a number from 1 to 65535"},
        {{"-p", "80", "t"}, "option -p/--port needs -P udp or -P tcp: ICMP has no ports"},
        {{"-P", "udp", "-p", "80", "-P", "icmp", "t"},
         "option -p/--port needs -P udp or -P tcp: ICMP has no ports"},
        {{"t", "-P"}, "option -P/--protocol needs a value"},
        {{"-f", "0", "t"}, "invalid value \"0\" for -f/--first-hop: " + hops},
        {{"-f", "6", "-m", "5", "t"},
         "option -f/--first-hop is beyond the last hop (-m/--max-hops 5)"},
        {{"-q", "11", "t"}, "invalid value \"11\" for -q/--queries: give a number from 1 to 10"},
        {{"-q", "2", "-c", "3", "t"},
         "option -q/--queries is for the classic mode: the continuous mode probes every hop once "
         "a round"},
        {{"-s", "65001", "t"},
         "invalid value \"65001\" for -s/--size: give a number from 0 to 65000"},
        {{"-P", "tcp", "-s", "100", "t"},
         "option -s/--size cannot be honoured by -P tcp: its SYN carries no payload"},
        {{"-Q", "256", "t"}, "invalid value \"256\" for -Q/--tos: give a number from 0 to 255"},
        {{"--flows=17", "-c", "2", "t"},
         "invalid value \"17\" for --flows: give a number from 0 to 16"},
        {{"--flows=2", "t"},
         "option --flows above 1 needs the continuous mode: add -c/--cycles or -i/--interval"},
        {{"-P", "tcp", "--flows=1", "t"},
         "option --flows cannot be honoured by -P tcp: without privilege each TCP probe leaves "
         "from a port of its own; -P udp and -P icmp hold flows"},
        {{"-P", "udp", "-p", "65534", "--flows=3", "-c", "2", "t"},
         "option --flows: the flows' ports (from -p/--port up) would pass 65535"},
        {{"-a", "host.lab", "t"},
         "invalid value \"host.lab\" for -a/--source: give an IPv4 or IPv6 address of this host"},
        {{"-6", "-a", "192.0.2.5", "t"},
         "option -a/--source names an address of the other family than -6 asks for"},
        {{"-I", "no-such-interface", "t"},
         "invalid value \"no-such-interface\" for -I/--interface: no interface of that name"},
    };
    // EXPECT lets the remaining rows run after a mismatch, and the printed arguments tell which
    // row it was.
    for (const auto& [arguments, error] : cases)
        EXPECT_EQ(ParseTraceCommandLine(arguments).error, error)
            << ::testing::PrintToString(arguments);
}

// The option is the only argument. An ordinary option alone, such as -r, ends in "missing target",
// so the parser has to let these two pass that check. Both flags are compared in each row, so that
// asking for help does not also ask for the version.
TEST(TraceCommandLineTest, HelpAndVersionNeedNoTarget) {
    const struct {
        const char* option;
        bool help;
        bool version;
    } cases[] = {
        {"-h", true, false},
        {"--help", true, false},
        {"-V", false, true},
        {"--version", false, true},
    };
    for (const auto& c : cases) {
        const TTraceCommandParse parse = ParseTraceCommandLine({c.option});
        EXPECT_EQ(parse.error, "") << c.option;
        EXPECT_EQ(parse.command.help, c.help) << c.option;
        EXPECT_EQ(parse.command.version, c.version) << c.option;
    }
}

// The help text states the limits the engine applies.
TEST(TraceCommandLineTest, HelpNamesTheEnginesDefaultsAndLimits) {
    // The phrases are built from the engine's constants, so changing a constant without the help
    // text fails here. With limits 1 and 255 and default 30, the first reads "1 to 255 (default
    // 30)". The timeout's range and its default are searched for separately and may stand apart in
    // the text.
    const std::string help = kTraceHelpText;
    const std::string facts[] = {
        std::to_string(kMinMaxHops) + " to " + std::to_string(kMaxMaxHops) + " (default " +
            std::to_string(kDefaultMaxHops) + ")",
        std::to_string(kMinTimeoutMs) + " to " + std::to_string(kMaxTimeoutMs),
        "(default " + std::to_string(kDefaultTimeoutMs) + ")",
    };
    for (const std::string& fact : facts)
        EXPECT_NE(help.find(fact), std::string::npos) << fact;
}

// Holds what one run borrows by reference, so it must outlive the run. Tests take a fresh one for
// each run, since a stop event once set, the text already written and the recorded calls would
// otherwise carry over into the next.
struct CommandRun {
    TScriptedTraceServices network;
    TEvent stop;
    std::ostringstream out;
    std::ostringstream errors;

    // Gives the exit status for a finished run. The signal number only goes into working out that
    // status: it raises no signal and does not set the stop event, so a test that wants a canceled
    // run has to set stop itself.
    int Run(const TTraceCommand& command, int stopSignal = 0) {
        return TraceExitStatus(RunTraceCommand(command, out, errors, stop, network), stopSignal);
    }
};

TEST(TraceRunTest, PrintsARowPerHopAndTheOutcome) {
    CommandRun run;
    // The scripted resolver knows only the names entered here; a target without an entry fails as
    // not found.
    run.network.addresses["target.lab"] = "192.0.2.9";
    run.network.answers = RouterPath(3, 3, "192.0.2.9");
    run.network.answers[1].fractionUs = 48;
    run.network.answers[2] = {"0.0.0.0", IP_REQ_TIMED_OUT, 0};
    run.network.names = {{"10.0.0.1", "r1.lab"}, {"192.0.2.9", "target.lab"}};

    TTraceCommand command;
    command.target = "target.lab";
    command.resolve = true;
    EXPECT_EQ(run.Run(command), kExitTargetReached);
    // A title line with the address the name resolved to; a hop without a name shows its
    // address, never a "~" text.
    EXPECT_EQ(run.out.str(), "hopwarden-trace to target.lab (192.0.2.9), 30 hops max\n"
                             "001\t10.0.0.1\tr1.lab\t1.048 ms\n"
                             "002\t*\t*\t*\n"
                             "003\t192.0.2.9\ttarget.lab\t3.000 ms\n"
                             "Target Reached (3 Hops)\n");
    EXPECT_EQ(run.errors.str(), "");
}

// Three ways to miss the target within three hops: silence after the first router, a router at
// each hop, and a target that would answer only at hop 8. All three must give the same last line
// and the same exit status.
TEST(TraceRunTest, ATargetThatNeverAnsweredIsNotReached) {
    const struct {
        const char* name;
        std::map<int, TScriptedTraceServices::Answer> answers;
    } cases[] = {
        {"silent beyond hop 1", RouterPath(1, 0, "192.0.2.9")},
        {"routers all the way", RouterPath(3, 0, "192.0.2.9")},
        {"target further away", RouterPath(8, 8, "192.0.2.9")},
    };
    for (const auto& c : cases) {
        CommandRun run;
        run.network.addresses["192.0.2.9"] = "192.0.2.9";
        run.network.answers = c.answers;
        TTraceCommand command;
        command.target = "192.0.2.9";
        command.maxHops = 3;
        EXPECT_EQ(run.Run(command), kExitTargetNotReached) << c.name;
        const std::string out = run.out.str();
        // Cuts out the last line. The text ends in a newline, so the search starts one character
        // before it and finds the newline that closes the line above. For "a\nb\n", of size 4, it
        // starts at 2, finds 1 and yields "b\n". With a single line nothing is found, and npos + 1
        // wraps to 0, which takes the whole text.
        EXPECT_EQ(out.substr(out.rfind('\n', out.size() - 2) + 1), "Target Not Reached (3 Hops)\n")
            << c.name;
        // "Target Not Reached" does not contain "Target Reached", so this search over the whole
        // report is a real check and not one that the line above contradicts.
        EXPECT_EQ(out.find("Target Reached"), std::string::npos) << c.name;
    }
}

TEST(TraceRunTest, ARunThatCannotStartSaysWhyOnStandardErrorAndExitsWithOne) {
    CommandRun unresolvable;
    TTraceCommand command;
    command.target = "nowhere.invalid";
    EXPECT_EQ(unresolvable.Run(command), kExitFailure);
    // Not even the title line may appear: standard output stays empty when no trace was started,
    // so a reader of the report never sees half of one.
    EXPECT_EQ(unresolvable.out.str(), "");
    EXPECT_EQ(unresolvable.errors.str(), "hopwarden-trace: nowhere.invalid: name not found\n");

    // This target has an address, so the run gets past the lookup and fails only when the probe
    // channel is opened, with the scripted errno. The second message line is the advice for that
    // case.
    CommandRun noChannel;
    noChannel.network.addresses["192.0.2.9"] = "192.0.2.9";
    noChannel.network.openErrno = EPERM;
    command.target = "192.0.2.9";
    EXPECT_EQ(noChannel.Run(command), kExitFailure);
    EXPECT_EQ(noChannel.out.str(), "");
    EXPECT_EQ(noChannel.errors.str(),
              "hopwarden-trace: ICMP CreateFile, Error: " + std::to_string(EPERM) +
                  "\n"
                  "hopwarden-trace: ICMP probes need net.ipv4.ping_group_range to admit your "
                  "group, CAP_NET_RAW or the installed capability helper; -P udp and -P tcp need "
                  "none\n");
}

TEST(TraceRunTest, AStopRequestEndsTheRunAsCanceledWithTheSignalsStatus) {
    // The status follows the shell's convention of 128 plus the signal number: SIGINT is 2 and
    // gives 130, SIGTERM is 15 and gives 143, SIGHUP is 1 and gives 129.
    const std::pair<int, int> signals[] = {{SIGINT, 130}, {SIGTERM, 143}, {SIGHUP, 129}};
    for (const auto& [signalNumber, status] : signals) {
        CommandRun run;
        run.network.addresses["192.0.2.9"] = "192.0.2.9";
        run.network.answers = RouterPath(10, 0, "192.0.2.9");
        // The stop comes from inside the probe of hop 3, so it arrives at a known point of the run
        // and no second thread or sleep is needed. The lambda refers to the object that stores it,
        // which is fine as long as run is not copied or moved.
        run.network.duringProbe = [&run](int ttl) {
            if (ttl == 3)
                run.stop.Set();
        };
        // The probe in flight would wait for minutes: the stop has to end its wait.
        run.network.waitingTtls = {3};
        TTraceCommand command;
        command.target = "192.0.2.9";
        // Milliseconds, so 100 seconds. That is beyond the 10000 the command line accepts, which
        // works because the command is filled in directly without the parser.
        command.timeout = 100'000;
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(run.Run(command, signalNumber), status);
        // The bound lies well below the 100 seconds of the probe's timeout, so a run that sat the
        // wait out fails here, while a slow machine still has ample room.
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(50));
        // Hop 3 was interrupted and gets no row; the outcome follows hop 2 directly. Names were
        // not asked for, so the address fills the name column too.
        EXPECT_EQ(run.out.str(), "hopwarden-trace to 192.0.2.9 (192.0.2.9), 30 hops max\n"
                                 "001\t10.0.0.1\t10.0.0.1\t1.000 ms\n"
                                 "002\t10.0.0.2\t10.0.0.2\t2.000 ms\n"
                                 "Trace Route Canceled\n");
    }
}

// A stream that refuses every write, as a full disk does.
class TFailingBuffer : public std::streambuf {
protected:
    // The buffer never sets up a put area, so each character written ends up here. Returning eof
    // makes the stream go bad, and errno supplies the reason that the error message is expected to
    // give.
    int_type overflow(int_type) override {
        errno = ENOSPC;
        return traits_type::eof();
    }
};

// JSON probes all five hops although nothing can be written, because its report does not go out
// row by row. Both formats must still end with the failure status, even though the target itself
// answered at hop 5 in the JSON case.
TEST(TraceRunTest, AFailedWriteStopsTheRunAndIsAnError) {
    const struct {
        TTraceFormat format;
        int hopsProbed; // the text rows go out as they come: the first failure stops the run
    } cases[] = {{TTraceFormat::Text, 1}, {TTraceFormat::Json, 5}};
    for (const auto& c : cases) {
        TScriptedTraceServices network;
        network.addresses["192.0.2.9"] = "192.0.2.9";
        network.answers = RouterPath(5, 5, "192.0.2.9");
        TEvent stop;
        TFailingBuffer failing;
        // CommandRun cannot serve here, as its output is a string stream that takes what it is
        // given. The buffer is declared before the stream that uses it, so it is destroyed after
        // it.
        std::ostream out(&failing);
        std::ostringstream errors;
        TTraceCommand command;
        command.target = "192.0.2.9";
        command.format = c.format;
        const TTraceRunResult result = RunTraceCommand(command, out, errors, stop, network);
        EXPECT_EQ(TraceExitStatus(result, 0), kExitFailure);
        // Exactly one message is expected, however many writes failed. Its reason comes from
        // errno, so the code under test has to pick that up before a later call can overwrite it.
        EXPECT_EQ(errors.str(), "hopwarden-trace: cannot write the report: " +
                                    std::string(std::strerror(ENOSPC)) + "\n");
        EXPECT_EQ(CountProbes(network), c.hopsProbed);
    }
}

} // namespace
