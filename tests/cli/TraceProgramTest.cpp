#include "HopwardenVersion.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <regex>
#include <string>
#include <sys/wait.h>

namespace {

struct ProgramResult {
    int exitStatus = -1;
    std::string output; // stdout and stderr together
};

// Runs the built hopwarden-trace with arguments that the shell passes through unchanged.
ProgramResult RunProgram(const std::string& arguments) {
    const std::string commandLine = std::string(HOPWARDEN_TRACE_PATH) + " " + arguments + " 2>&1";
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
    return result;
}

TEST(TraceProgramTest, BadCommandLinesExitWithTwoNamingTheProblemAndTheUsage) {
    const std::pair<const char*, const char*> cases[] = {
        {"", "hopwarden-trace: missing target\n"},
        {"-m abc 10.0.0.1", "hopwarden-trace: option -m: \"abc\" is not a number\n"},
        {"-q 10.0.0.1", "hopwarden-trace: unknown option \"-q\"\n"},
    };
    const std::string usage = "usage: hopwarden-trace [-4|-6] [-m MAX_HOPS] [-w TIMEOUT_MS] [-r] "
                              "[--format=FORMAT] TARGET\n";
    for (const auto& [arguments, problem] : cases) {
        const ProgramResult result = RunProgram(arguments);
        EXPECT_EQ(result.exitStatus, 2) << arguments;
        EXPECT_EQ(result.output, problem + usage) << arguments;
    }
}

TEST(TraceProgramTest, HelpDescribesEveryOption) {
    const ProgramResult result = RunProgram("--help");
    EXPECT_EQ(result.exitStatus, 0);
    for (const char* option :
         {"-m MAX_HOPS", "-w TIMEOUT_MS", "-r ", "--help", "--version", "EXIT STATUS"})
        EXPECT_NE(result.output.find(option), std::string::npos) << option;
}

TEST(TraceProgramTest, VersionPrintsTheProjectVersionAndNothingElse) {
    const ProgramResult result = RunProgram("--version");
    EXPECT_EQ(result.exitStatus, 0);
    EXPECT_EQ(result.output, std::string("hopwarden-trace ") + kHopwardenVersion + "\n");
    // A version such as 1.5: the generated header was filled in.
    EXPECT_TRUE(std::regex_match(kHopwardenVersion, std::regex("[0-9]+(\\.[0-9]+)+")));
}

TEST(TraceProgramTest, TargetThatIsNoAddressGivesTheResolveError) {
    const ProgramResult result = RunProgram("255.255.255.255");
    EXPECT_EQ(result.exitStatus, 1);
    EXPECT_EQ(result.output, "Unable to resolve target system name, Error: 10110\n");
}

} // namespace
