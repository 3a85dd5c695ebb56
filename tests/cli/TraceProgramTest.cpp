// SPDX-License-Identifier: MIT
#include "HopwardenVersion.h"
#include "ManualPage.h"
#include "TraceOptions.h"

#include <gtest/gtest.h>

#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <sys/wait.h>

namespace {

struct ProgramResult {
    int exitStatus = -1;
    std::string output; // standard output
    std::string errors; // standard error
};

// Runs the built hopwarden-trace with arguments that the shell passes through unchanged.
ProgramResult RunProgram(const std::string& arguments) {
    const std::string errorsPath = ::testing::TempDir() + "hopwarden-trace-errors";
    const std::string commandLine =
        std::string(HOPWARDEN_TRACE_PATH) + " " + arguments + " 2>" + errorsPath;
    ProgramResult result;
    FILE* pipe = ::popen(commandLine.c_str(), "r");
    if (pipe == nullptr)
        return result;
    char buffer[4096];
    std::size_t count;
    while ((count = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
        result.output.append(buffer, count);
    const int status = ::pclose(pipe);
    result.exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    result.errors = ReadTextOf(errorsPath);
    return result;
}

TEST(TraceProgramTest, BadCommandLinesExitWithTwoAndOneReasonOnStandardError) {
    const std::pair<const char*, const char*> cases[] = {
        {"", "hopwarden-trace: missing target\n"},
        {"-m abc 10.0.0.1",
         "hopwarden-trace: invalid value \"abc\" for -m/--max-hops: give a number from 1 to 255\n"},
        {"-w 5 10.0.0.1",
         "hopwarden-trace: invalid value \"5\" for -w/--timeout: give a number from 100 to "
         "10000\n"},
        {"-x 10.0.0.1", "hopwarden-trace: unknown option -x\n"},
        {"-c -1 10.0.0.1", "hopwarden-trace: invalid value \"-1\" for -c/--cycles: give a number "
                           "from 0 to 1000000\n"},
        {"-i 0.05 10.0.0.1", "hopwarden-trace: invalid value \"0.05\" for -i/--interval: give "
                             "seconds from 0.1 to 3600\n"},
        {"-z 10.0.0.1", "hopwarden-trace: option -z/--asn needs the continuous mode: add "
                        "-c/--cycles or -i/--interval\n"},
    };
    const std::string hint = "Try 'hopwarden-trace --help' for more information.\n";
    for (const auto& [arguments, problem] : cases) {
        const ProgramResult result = RunProgram(arguments);
        EXPECT_EQ(result.exitStatus, 2) << arguments;
        EXPECT_EQ(result.output, "") << arguments;
        EXPECT_EQ(result.errors, problem + hint) << arguments;
    }
}

TEST(TraceProgramTest, VersionPrintsTheProjectVersionAndNothingElse) {
    for (const char* option : {"--version", "-V"}) {
        const ProgramResult result = RunProgram(option);
        EXPECT_EQ(result.exitStatus, 0);
        EXPECT_EQ(result.output, std::string("hopwarden-trace ") + kHopwardenVersion + "\n");
    }
    // A version such as 1.5: the generated header was filled in.
    EXPECT_TRUE(std::regex_match(kHopwardenVersion, std::regex("[0-9]+(\\.[0-9]+)+")));
}

TEST(TraceProgramTest, TargetThatIsNoAddressGivesTheResolveErrorOnStandardError) {
    const ProgramResult result = RunProgram("255.255.255.255");
    EXPECT_EQ(result.exitStatus, 1);
    EXPECT_EQ(result.output, "");
    EXPECT_EQ(result.errors, "hopwarden-trace: 255.255.255.255: no usable address\n");
}

// The options named in a text: "--long" words, and "-x" letters standing alone.
std::set<std::string> OptionsIn(const std::string& text) {
    std::set<std::string> options;
    const std::regex option(R"((^|[^\w-])(--[a-z][a-z0-9-]*|-[a-zA-Z0-9])(?![\w-]))");
    for (auto it = std::sregex_iterator(text.begin(), text.end(), option);
         it != std::sregex_iterator(); ++it)
        options.insert((*it)[2]);
    return options;
}

// The manual's OPTIONS section, its minus signs ("\\-") and font changes read as plain text.
std::string ManualOptions() {
    return Section(ManualText(std::string(HOPWARDEN_SOURCE_DIR) + "/man/hopwarden-trace.1.in"),
                   ".SH OPTIONS", ".SH");
}

// The README's table of options.
std::string ReadmeOptions() {
    const std::string readme = ReadTextOf(std::string(HOPWARDEN_SOURCE_DIR) + "/README.md");
    return Section(readme, "### hopwarden-trace options", "#");
}

// --help, the manual page and the README name the same options.
TEST(TraceProgramTest, HelpManualAndReadmeAgreeOnEveryOption) {
    const ProgramResult help = RunProgram("--help");
    ASSERT_EQ(help.exitStatus, 0);
    std::set<std::string> expected;
    for (const TTraceOption& option : TraceOptions()) {
        if (option.shortName != 0)
            expected.insert(std::string("-") + option.shortName);
        expected.insert(std::string("--") + option.longName);
    }
    const std::set<std::string> inHelp = OptionsIn(Section(help.output, "OPTIONS", "EXIT"));
    const std::set<std::string> inManual = OptionsIn(ManualOptions());
    const std::set<std::string> inReadme = OptionsIn(ReadmeOptions());
    for (const auto& [name, found] : {std::pair{"--help", inHelp}, std::pair{"manual", inManual},
                                      std::pair{"README", inReadme}}) {
        std::set<std::string> named = found;
        named.erase("--"); // the end of options, named by all
        EXPECT_EQ(named, expected) << name;
    }
}

// A document's entries, each the text that describes the options it names, on one line.
using TEntries = std::vector<std::pair<std::set<std::string>, std::string>>;

// --help: an entry starts where a line names an option at the options' column.
TEntries HelpEntries(const std::string& options) {
    static const std::regex kOptionLine(
        R"(^    ((-[A-Za-z0-9], )?--[a-z][a-z0-9-]*(=[A-Z_]+)?|-[A-Za-z0-9]|--)( |$))");
    TEntries entries;
    std::istringstream lines(options);
    std::string line;
    while (std::getline(lines, line)) {
        if (std::regex_search(line, kOptionLine))
            entries.push_back({OptionsIn(line.substr(0, line.find("  ", 4))), ""});
        if (!entries.empty())
            entries.back().second += line + "\n";
    }
    for (auto& entry : entries)
        entry.second = OneLine(entry.second);
    return entries;
}

// The manual: an entry is a tagged paragraph (.TP), the options in its tag.
TEntries OptionEntries(const std::vector<TManualEntry>& paragraphs) {
    TEntries entries;
    for (const TManualEntry& paragraph : paragraphs)
        entries.push_back({OptionsIn(paragraph.tag), paragraph.text});
    return entries;
}

// The README: a row of the table, the options in its first cell; code marks go.
TEntries ReadmeEntries(const std::string& options) {
    TEntries entries;
    std::istringstream lines(options);
    std::string line;
    while (std::getline(lines, line))
        if (line.starts_with("| `-")) {
            const std::size_t cellEnd = line.find(" | ");
            entries.push_back({OptionsIn(line.substr(0, cellEnd)),
                               std::regex_replace(line.substr(cellEnd), std::regex("`"), "")});
        }
    return entries;
}

// Every document states each option's range, choices and default as its row does, in the
// one entry that describes it.
TEST(TraceProgramTest, HelpManualAndReadmeStateEachOptionsRangeAndDefault) {
    const ProgramResult help = RunProgram("--help");
    ASSERT_EQ(help.exitStatus, 0);
    const std::map<std::string, TEntries> documents = {
        {"--help", HelpEntries(Section(help.output, "OPTIONS", "EXIT"))},
        {"manual", OptionEntries(ManualEntries(ManualOptions()))},
        {"README", ReadmeEntries(ReadmeOptions())},
    };
    for (const auto& [document, entries] : documents)
        for (const TTraceOption& option : TraceOptions()) {
            const std::string name = std::string("--") + option.longName;
            int found = 0;
            for (const auto& [named, text] : entries) {
                if (named.count(name) == 0)
                    continue;
                ++found;
                const std::string range = OptionRangeText(option);
                EXPECT_NE(text.find(range), std::string::npos)
                    << document << " " << name << ": no range \"" << range << "\" in: " << text;
                for (const std::string& choice : option.choices)
                    EXPECT_TRUE(std::regex_search(text, std::regex("\\b" + choice + "\\b")))
                        << document << " " << name << ": no choice \"" << choice
                        << "\" in: " << text;
                if (!option.defaultText.empty()) {
                    EXPECT_TRUE(StatesDefault(text, option.defaultText))
                        << document << " " << name << ": no default \"" << option.defaultText
                        << "\" in: " << text;
                }
            }
            EXPECT_EQ(found, 1) << document << " describes " << name << " in one entry";
        }
}

} // namespace
