#include "Event.h"
#include "ScriptedTraceServices.h"
#include "TraceCommandLine.h"
#include "TraceLimits.h"
#include "TraceRun.h"

#include <gtest/gtest.h>

#include <chrono>

#include <cerrno>
#include <sstream>
#include <string>

namespace {

TEST(TraceCommandLineTest, GoodCommandLines) {
    struct Case {
        std::vector<std::string> arguments;
        std::string target;
        int maxHops;
        int timeout;
        bool resolve;
    };
    const Case cases[] = {
        {{"example.lab"}, "example.lab", 30, 2500, false},
        {{"-r", "-m", "5", "-w", "300", "10.0.0.1"}, "10.0.0.1", 5, 300, true},
        {{"-m7", "-w200", "10.0.0.1", "-r"}, "10.0.0.1", 7, 200, true},
        // The hop count goes to the worker as given; the timeout is brought within limits.
        {{"-m", "0", "-w", "0", "t"}, "t", 0, 100, false},
        {{"-m", "-3", "-w", "-50", "t"}, "t", -3, 100, false},
        {{"-m", "999", "-w", "99999999999999", "t"}, "t", 999, 10000, false},
        {{"-w", "99", "t"}, "t", 30, 100, false},
        {{"-w", "10001", "t"}, "t", 30, 10000, false},
        {{"--", "-1"}, "-1", 30, 2500, false},
        {{""}, "", 30, 2500, false},
        {{"-"}, "-", 30, 2500, false},
    };
    for (const Case& c : cases) {
        const TTraceCommandParse parse = ParseTraceCommandLine(c.arguments);
        SCOPED_TRACE(c.target);
        ASSERT_EQ(parse.error, "");
        EXPECT_EQ(parse.command.target, c.target);
        EXPECT_EQ(parse.command.maxHops, c.maxHops);
        EXPECT_EQ(parse.command.timeout, c.timeout);
        EXPECT_EQ(parse.command.resolve, c.resolve);
        EXPECT_FALSE(parse.command.help);
    }
}

TEST(TraceCommandLineTest, BadCommandLinesNameTheProblem) {
    const std::pair<std::vector<std::string>, std::string> cases[] = {
        {{}, "missing target"},
        {{"-r"}, "missing target"},
        {{"-m", "x", "t"}, "option -m: \"x\" is not a number"},
        {{"-m", "", "t"}, "option -m: \"\" is not a number"},
        {{"-m", "12x", "t"}, "option -m: \"12x\" is not a number"},
        {{"-w", "1.5", "t"}, "option -w: \"1.5\" is not a number"},
        {{"-w", " 100", "t"}, "option -w: \" 100\" is not a number"},
        {{"-m", "99999999999", "t"}, "option -m: 99999999999 is out of range"},
        {{"-w", "99999999999999999999999", "t"},
         "option -w: \"99999999999999999999999\" is not a number"},
        {{"t", "-m"}, "option -m needs a number"},
        {{"-x", "t"}, "unknown option \"-x\""},
        {{"--max", "t"}, "unknown option \"--max\""},
        {{"-1"}, "unknown option \"-1\""},
        {{"a", "b"}, "unexpected argument \"b\""},
    };
    for (const auto& [arguments, error] : cases)
        EXPECT_EQ(ParseTraceCommandLine(arguments).error, error);
}

TEST(TraceCommandLineTest, FamilyAndFormatOptions) {
    const struct {
        std::vector<std::string> arguments;
        TTargetFamily family;
        TTraceFormat format;
    } cases[] = {
        {{"t"}, TTargetFamily::Any, TTraceFormat::Text},
        {{"-4", "t"}, TTargetFamily::Inet, TTraceFormat::Text},
        {{"-6", "--format=json", "t"}, TTargetFamily::Inet6, TTraceFormat::Json},
        {{"--format", "csv", "-6", "-4", "t"}, TTargetFamily::Inet, TTraceFormat::Csv},
        {{"t", "--format=text"}, TTargetFamily::Any, TTraceFormat::Text},
    };
    for (const auto& c : cases) {
        const TTraceCommandParse parse = ParseTraceCommandLine(c.arguments);
        ASSERT_EQ(parse.error, "");
        EXPECT_EQ(parse.command.family, c.family);
        EXPECT_EQ(parse.command.format, c.format);
    }
    const std::pair<std::vector<std::string>, std::string> bad[] = {
        {{"--format=xml", "t"}, "option --format: \"xml\" is not text, json or csv"},
        {{"--format=", "t"}, "option --format: \"\" is not text, json or csv"},
        {{"t", "--format"}, "option --format needs text, json or csv"},
        {{"--formats=json", "t"}, "unknown option \"--formats=json\""},
        {{"-46", "t"}, "unknown option \"-46\""},
    };
    for (const auto& [arguments, error] : bad)
        EXPECT_EQ(ParseTraceCommandLine(arguments).error, error);
}

TEST(TraceCommandLineTest, HelpAndVersionNeedNoTarget) {
    const struct {
        const char* option;
        bool help;
        bool version;
    } cases[] = {
        {"-h", true, false},
        {"--help", true, false},
        {"--version", false, true},
    };
    for (const auto& c : cases) {
        const TTraceCommandParse parse = ParseTraceCommandLine({c.option});
        EXPECT_EQ(parse.error, "") << c.option;
        EXPECT_EQ(parse.command.help, c.help) << c.option;
        EXPECT_EQ(parse.command.version, c.version) << c.option;
    }
}

// The help text is written out by hand; it must name the limits the engine applies.
TEST(TraceCommandLineTest, HelpNamesTheEnginesDefaultsAndLimits) {
    const std::string help = kTraceHelpText;
    const std::string facts[] = {
        "default " + std::to_string(kDefaultMaxHops) + ";",
        "at most hop " + std::to_string(kLastPossibleHop),
        std::to_string(kMinTimeoutMs) + " to " + std::to_string(kMaxTimeoutMs),
        "default " + std::to_string(kDefaultTimeoutMs) + ")",
    };
    for (const std::string& fact : facts)
        EXPECT_NE(help.find(fact), std::string::npos) << fact;
}

struct CommandRun {
    TScriptedTraceServices network;
    TEvent stop;
    std::ostringstream out;

    int Run(const TTraceCommand& command) { return RunTraceCommand(command, out, stop, network); }
};

TEST(TraceRunTest, PrintsARowPerHopAndTheOutcome) {
    CommandRun run;
    run.network.addresses["target.lab"] = "192.0.2.9";
    run.network.answers = RouterPath(3, 3, "192.0.2.9");
    run.network.answers[2] = {"0.0.0.0", IP_REQ_TIMED_OUT, 0};
    run.network.names = {{"10.0.0.1", "r1.lab"}, {"192.0.2.9", "target.lab"}};

    TTraceCommand command;
    command.target = "target.lab";
    command.resolve = true;
    EXPECT_EQ(run.Run(command), 0);
    EXPECT_EQ(run.out.str(), "001\t10.0.0.1\tr1.lab\t1 ms\n"
                             "002\t0.0.0.0\t~IP REQ TIMED OUT\t0 ms\n"
                             "003\t192.0.2.9\ttarget.lab\t3 ms\n"
                             "Target Reached (3 Hops)\n");
}

TEST(TraceRunTest, WithoutLookupsTheHostColumnRepeatsTheAddress) {
    CommandRun run;
    run.network.addresses["192.0.2.9"] = "192.0.2.9";
    run.network.answers = RouterPath(2, 0, "192.0.2.9");
    TTraceCommand command;
    command.target = "192.0.2.9";
    command.maxHops = 2;
    EXPECT_EQ(run.Run(command), 0);
    EXPECT_EQ(run.out.str(), "001\t10.0.0.1\t10.0.0.1\t1 ms\n"
                             "002\t10.0.0.2\t10.0.0.2\t2 ms\n"
                             "Target Reached (2 Hops)\n");
}

TEST(TraceRunTest, ARunThatCannotStartExitsWithOne) {
    CommandRun unresolvable;
    TTraceCommand command;
    command.target = "nowhere.invalid";
    EXPECT_EQ(unresolvable.Run(command), 1);
    EXPECT_EQ(unresolvable.out.str(), "Unable to resolve target system name, Error: 10110\n");

    CommandRun noChannel;
    noChannel.network.addresses["192.0.2.9"] = "192.0.2.9";
    noChannel.network.openErrno = EPERM;
    command.target = "192.0.2.9";
    EXPECT_EQ(noChannel.Run(command), 1);
    EXPECT_EQ(noChannel.out.str(), "ICMP CreateFile, Error: " + std::to_string(EPERM) + "\n");
}

TEST(TraceRunTest, AStopRequestEndsTheRunAsCanceled) {
    CommandRun run;
    run.network.addresses["192.0.2.9"] = "192.0.2.9";
    run.network.answers = RouterPath(10, 0, "192.0.2.9");
    run.network.duringProbe = [&run](int ttl) {
        if (ttl == 3)
            run.stop.Set();
    };
    // The probe in flight would wait for minutes: the stop has to end its wait.
    run.network.waitingTtls = {3};
    TTraceCommand command;
    command.target = "192.0.2.9";
    command.timeout = 100'000;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(run.Run(command), 130);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(50));
    const std::string out = run.out.str();
    EXPECT_EQ(out.substr(out.rfind('\n', out.size() - 2) + 1), "Trace Route Canceled\n");
    EXPECT_EQ(out.find("004\t"), std::string::npos);
}

} // namespace
