// SPDX-License-Identifier: MIT
// scripts/run's choice between the window and hopwarden-trace. The script runs from a scratch
// copy of the tree whose build is already there (the programs under test, a window that only
// records its start) and whose cmake and package tools only record their calls, so nothing
// is built or installed; it runs in a network namespace of its own with only its loopback,
// so the trace it starts probes nothing outside it.
#include "LabProcess.h"
#include "ScratchFiles.h"
#include "SkipAllTests.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// The private network: the command runs with loopback up and nothing else.
std::vector<std::string> InPrivateNetwork(const std::vector<std::string>& command) {
    std::vector<std::string> wrapped = {
        "unshare", "--net", "sh", "-c", "ip link set dev lo up && exec \"$@\"", "sh"};
    wrapped.insert(wrapped.end(), command.begin(), command.end());
    return wrapped;
}

void WriteProgram(const fs::path& path, const std::string& text) {
    WriteWholeFile(path, "#!/bin/sh\n" + text);
    fs::permissions(path, fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read);
}

class RunScriptTest : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(FRepo / "scripts");
        for (const char* script : {"run", "common.sh"})
            fs::copy_file(fs::path(HOPWARDEN_SOURCE_DIR) / "scripts" / script,
                          FRepo / "scripts" / script);
        fs::create_directories(FRepo / "build" / "app");
        fs::create_directories(FRepo / "build" / "cli");
        fs::create_symlink(HOPWARDEN_TRACE_PATH, FRepo / "build/cli/hopwarden-trace");
        fs::create_symlink(HOPWARDEN_DISPLAY_CHECK_PATH,
                           FRepo / "build/app/hopwarden-display-check");
        WriteProgram(FRepo / "build/app/hopwarden", "echo \"$*\" >>'" + Log("window") + "'\n");
        fs::create_directories(FTools);
        WriteProgram(FTools / "cmake", "echo \"$*\" >>'" + Log("cmake") + "'\n");
        SetMissingPackage("");
    }

    // dpkg-query reports every package installed but this one; apt-get only says it ran.
    void SetMissingPackage(const std::string& package) {
        WriteProgram(FTools / "dpkg-query", "for last; do :; done\n[ \"$last\" = '" + package +
                                                "' ] && exit 1\nprintf 'install ok installed'\n");
        WriteProgram(FTools / "apt-get", "echo \"apt-get $*\"\n");
    }

    std::string Log(const char* name) const {
        return (FScratch / (std::string(name) + ".log")).string();
    }
    std::string LogText(const char* name) const {
        return fs::exists(Log(name)) ? ReadWholeFile(Log(name)) : std::string();
    }

    // scripts/run with these arguments and only the variables given (no display unless one
    // is given).
    TLabCommandResult RunScript(const std::vector<std::string>& variables,
                                const std::vector<std::string>& arguments) {
        std::vector<std::string> command = {"env", "-i",
                                            "PATH=" + FTools.string() + ":/usr/sbin:/usr/bin:/bin",
                                            "HOME=" + FScratch.Path().string()};
        command.insert(command.end(), variables.begin(), variables.end());
        command.push_back("bash");
        command.push_back((FRepo / "scripts/run").string());
        command.insert(command.end(), arguments.begin(), arguments.end());
        return LabRun(InPrivateNetwork(command), {}, std::chrono::seconds(60));
    }

    static std::vector<std::string> TestDisplay() {
        std::vector<std::string> variables;
        for (const char* name : {"DISPLAY", "XAUTHORITY"})
            if (const char* value = std::getenv(name))
                variables.push_back(std::string(name) + "=" + value);
        return variables;
    }

    ScratchDir FScratch;
    const fs::path FRepo = FScratch / "tree";
    const fs::path FTools = FScratch / "tools";
};

TEST_F(RunScriptTest, WithoutADisplayItTracesInTheTerminalWithADisplayItStartsTheWindow) {
    ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "needs an X server: run under xvfb-run";
    const struct {
        const char* name;
        std::vector<std::string> variables;
        std::vector<std::string> arguments;
        std::string window;              // what the window was started with, or empty
        std::vector<std::string> errors; // parts of standard error
        const char* tracedTo;            // a row of the trace names it; null: no trace
    } cases[] = {
        {"no display, no target",
         {},
         {},
         "",
         {"hopwarden: no display for the window: DISPLAY is not set",
          "tracing in this terminal with hopwarden-trace", "no target given, so tracing 127.0.0.1"},
         "\t127.0.0.1\t"},
        {"no display, a target",
         {},
         {"-m", "2", "127.0.0.2"},
         "",
         {"hopwarden: no display for the window", "tracing in this terminal"},
         "\t127.0.0.2\t"},
        {"a display", TestDisplay(), {"127.0.0.2"}, "127.0.0.2\n", {}, nullptr},
    };
    for (const auto& c : cases) {
        fs::remove(Log("window"));
        fs::remove(Log("cmake"));
        const TLabCommandResult result = RunScript(c.variables, c.arguments);
        EXPECT_EQ(result.exitCode, 0) << c.name << '\n' << result.output << result.errors;
        EXPECT_EQ(LogText("window"), c.window) << c.name;
        for (const std::string& part : c.errors)
            EXPECT_NE(result.errors.find(part), std::string::npos)
                << c.name << ": no \"" << part << "\" in\n"
                << result.errors;
        if (c.tracedTo != nullptr) {
            EXPECT_NE(result.output.find(c.tracedTo), std::string::npos) << c.name << '\n'
                                                                         << result.output;
            EXPECT_EQ(result.errors.find("no target given") == std::string::npos,
                      c.arguments.size() > 0)
                << c.name;
        } else {
            EXPECT_EQ(result.output, "") << c.name;
            EXPECT_EQ(result.errors, "") << c.name;
        }
        // Configured and built once, as the script always does, and never again for the
        // trace program.
        const std::string calls = LogText("cmake");
        const std::string configure = "-S " + FRepo.string() + " -B build -G Ninja ";
        EXPECT_TRUE(calls.starts_with(configure)) << c.name << '\n' << calls;
        EXPECT_EQ(std::count(calls.begin(), calls.end(), '\n'), 2) << c.name << '\n' << calls;
        EXPECT_EQ(calls.find("\n--build build "), calls.find('\n')) << c.name << '\n' << calls;
    }
}

TEST_F(RunScriptTest, SaysWhichPackagesItInstallsBeforeInstallingThem) {
    SetMissingPackage("xauth");
    const TLabCommandResult result = RunScript({}, {});
    EXPECT_EQ(result.exitCode, 0) << result.errors;
    const std::size_t said = result.output.find("Installing missing packages: xauth\n");
    const std::size_t installed = result.output.find("apt-get install");
    ASSERT_NE(said, std::string::npos) << result.output;
    ASSERT_NE(installed, std::string::npos) << result.output;
    EXPECT_LT(said, installed);
    EXPECT_NE(result.output.find("--no-install-recommends xauth\n"), std::string::npos)
        << "only the missing package";
}

} // namespace

int main(int argc, char** argv) {
    const TLabCommandResult probe = LabRun(InPrivateNetwork({"true"}));
    if (probe.exitCode != 0)
        return SkipAllTests("scripts/run's trace runs in a network namespace of its own, which "
                            "this user may not create: " +
                            probe.errors);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
