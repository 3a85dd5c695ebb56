// SPDX-License-Identifier: MIT
#include "HopwardenVersion.h"

#include <gtest/gtest.h>

#include <fstream>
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

std::string ReadFile(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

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
    result.errors = ReadFile(errorsPath);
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

// The part of text from the line that starts with from up to the next that starts with to.
std::string Section(const std::string& text, const std::string& from, const std::string& to) {
    const std::size_t start = text.find("\n" + from);
    if (start == std::string::npos)
        return "";
    return text.substr(start, text.find("\n" + to, start + 1) - start);
}

// --help, the manual page and the README name the same options.
TEST(TraceProgramTest, HelpManualAndReadmeAgreeOnEveryOption) {
    const ProgramResult help = RunProgram("--help");
    ASSERT_EQ(help.exitStatus, 0);
    const std::set<std::string> expected = {
        "-4",         "--ipv4",    "-6",        "--ipv6",     "-m",          "--max-hops",
        "-w",         "--timeout", "-r",        "--resolve",  "--format",    "-h",
        "--help",     "-V",        "--version", "-c",         "--cycles",    "-i",
        "--interval", "-z",        "--asn",     "--asn-zone", "--asn-zone6", "-P",
        "--protocol", "-p",        "--port",    "-f",         "--first-hop", "-q",
        "--flows",    "--queries", "-s",        "--size",     "-Q",          "--tos",
        "-a",         "--source",  "-I",        "--interface"};
    const std::set<std::string> inHelp = OptionsIn(Section(help.output, "OPTIONS", "EXIT"));
    // The manual writes a minus as "\-".
    std::string manual = ReadFile(std::string(HOPWARDEN_SOURCE_DIR) + "/man/hopwarden-trace.1.in");
    manual = std::regex_replace(manual, std::regex(R"(\\-)"), "-");
    manual = std::regex_replace(manual, std::regex(R"(\\f[BIRP])"), "");
    const std::set<std::string> inManual = OptionsIn(Section(manual, ".SH OPTIONS", ".SH"));
    const std::string readme = ReadFile(std::string(HOPWARDEN_SOURCE_DIR) + "/README.md");
    const std::set<std::string> inReadme =
        OptionsIn(Section(readme, "### hopwarden-trace options", "#"));
    for (const auto& [name, found] : {std::pair{"--help", inHelp}, std::pair{"manual", inManual},
                                      std::pair{"README", inReadme}}) {
        std::set<std::string> named = found;
        named.erase("--"); // the end of options, named by all
        EXPECT_EQ(named, expected) << name;
    }
}

} // namespace
