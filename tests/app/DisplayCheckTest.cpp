// SPDX-License-Identifier: MIT
// The window without a display: the check against displays of the test's own (sockets that
// refuse, a Wayland socket that answers) and the X server the GUI tests run in; and the
// programs themselves, started without one: one line, exit status 1, never an abort.
#include "DisplayCheck.h"
#include "HopwardenVersion.h"
#include "LabProcess.h"
#include "ScratchFiles.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace {

using TVariables = std::map<std::string, std::string>;

// An X display without a server: neither its socket file nor its abstract socket exists.
std::string UnusedXDisplay() {
    // Read once before the search, so every number is checked against the same list of sockets.
    const std::string sockets = ReadWholeFile("/proc/net/unix");
    for (int number = 4000;; ++number) {
        const std::string path = "/tmp/.X11-unix/X" + std::to_string(number);
        // The kernel lists an abstract socket with a leading "@". The newline in the search text
        // ends the name, so X4000 is not taken for used because X40001 is. Both checks are needed,
        // as a server may listen on either kind of socket.
        if (!std::filesystem::exists(path) && sockets.find("@" + path + "\n") == std::string::npos)
            return ":" + std::to_string(number);
    }
}

// Unix sockets in a scratch folder: one that accepts connections and one that exists but
// refuses them (bound, never listening), as a display whose server has gone does; and the
// X server the test runs in.
class DisplayCheckTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A failed assertion here ends SetUp and skips the test's body, but TearDown still runs
        // and closes the sockets opened so far.
        ASSERT_TRUE(BindSocket(FLive, true));
        ASSERT_TRUE(BindSocket(FDead, false));
        FRealDisplay = ProcessEnvironment("DISPLAY");
        // The result is a display name such as ":4000", ready to use as a DISPLAY value or a
        // -display argument.
        FNoXServer = UnusedXDisplay();
        ASSERT_FALSE(FRealDisplay.empty()) << "needs an X server: run under xvfb-run";
    }
    void TearDown() override {
        // The list may hold -1 from a failed socket call; closing that fails with an error and
        // does nothing else.
        for (const int fd : FSockets)
            ::close(fd);
    }

    // Makes a Unix stream socket at the path and returns false if any step fails. The descriptor
    // must stay open for the whole test: once it is closed, a live socket would refuse connections
    // as well.
    bool BindSocket(const std::filesystem::path& path, bool listening) {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        // Copies at most one byte less than the array holds; the address was zeroed above, so the
        // path always ends in a null.
        std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
        // Stored before the steps that can fail, so TearDown closes it even when bind or listen
        // does not succeed.
        FSockets.push_back(fd);
        // Nobody calls accept: the kernel completes a connection to a listening socket as long as
        // the backlog has room, which is enough for a check that only connects. Without listen,
        // the same connect is refused.
        return fd >= 0 &&
               ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 &&
               (!listening || ::listen(fd, 4) == 0);
    }

    // What a program started with only these variables gets (no DISPLAY unless given).
    static TVariables WithXAuthority(TVariables variables) {
        // The programs start with an emptied environment, so the X authority file must be handed
        // over by name, or a server that asks for authorization may turn them away.
        if (const std::string file = ProcessEnvironment("XAUTHORITY"); !file.empty())
            variables["XAUTHORITY"] = file;
        return variables;
    }

    ScratchDir FScratch;
    // Must stay below FScratch: members are initialized in the order of their declaration, and
    // both paths are built from it.
    const std::filesystem::path FLive = FScratch / "wayland-live";
    const std::filesystem::path FDead = FScratch / "display-gone";
    std::vector<int> FSockets;
    std::string FRealDisplay;
    std::string FNoXServer;
};

// Runs the check inside the test process with a made-up command line and environment. The
// variables come from the map alone, so the real environment neither changes nor shows through. An
// empty result means that no problem was found.
std::string ProblemWith(const TVariables& variables, std::vector<std::string> arguments = {}) {
    arguments.insert(arguments.begin(), "hopwarden");
    std::vector<char*> argv;
    // The pointers lead into the strings of arguments, so the program's name has to be inserted
    // before this loop; a later insertion could move the strings and leave the pointers dangling.
    for (std::string& argument : arguments)
        argv.push_back(argument.data());
    // Ends the array with a null as main's argv does; the count passed below leaves it out.
    argv.push_back(nullptr);
    const TDisplayCheck check(static_cast<int>(arguments.size()), argv.data(),
                              [&variables](const char* name) {
                                  const auto found = variables.find(name);
                                  // A variable missing from the map reads as an empty string, so
                                  // the check sees no difference between unset and empty here.
                                  return found == variables.end() ? std::string() : found->second;
                              });
    return check.Problem();
}

TEST_F(DisplayCheckTest, NamesTheMissingVariableOrTheDisplayThatRefusedAndPassesOnesThatAnswer) {
    const std::string scratch = FScratch.Path().string();
    const std::string dead = FDead.string();
    // Each case gives the whole environment and the arguments after the program's name. The
    // Wayland cases cover both forms of WAYLAND_DISPLAY: a bare name such as wayland-7 is looked
    // up in XDG_RUNTIME_DIR, while a full path needs no such folder. The list "wayland;xcb" must
    // report the failure of both platforms in one text.
    const struct {
        const char* name;
        TVariables variables;
        std::vector<std::string> arguments;
        std::vector<std::string> problemParts; // none: the window may start
    } cases[] = {
        {"nothing set: X, as Qt chooses outside a Wayland session", {}, {}, {"DISPLAY is not set"}},
        {"an X display that answers", {{"DISPLAY", FRealDisplay}}, {}, {}},
        {"an X display without a server",
         {{"DISPLAY", FNoXServer}},
         {},
         {"the X display \"" + FNoXServer + "\" (DISPLAY) refused the connection"}},
        {"-display wins over DISPLAY",
         {{"DISPLAY", FRealDisplay}},
         {"-display", FNoXServer},
         {"\"" + FNoXServer + "\" (-display) refused"}},
        {"a DISPLAY that names no display",
         {{"DISPLAY", "nowhere"}},
         {},
         {"DISPLAY \"nowhere\" is no X display name"}},
        {"offscreen needs no display", {{"QT_QPA_PLATFORM", "offscreen"}}, {}, {}},
        {"a platform's arguments and case", {{"QT_QPA_PLATFORM", "VNC:size=800x600"}}, {}, {}},
        {"-platform wins over QT_QPA_PLATFORM",
         {{"QT_QPA_PLATFORM", "xcb"}},
         {"--platform", "offscreen"},
         {}},
        {"a Wayland display that answers",
         {{"QT_QPA_PLATFORM", "wayland"},
          {"XDG_RUNTIME_DIR", scratch},
          {"WAYLAND_DISPLAY", "wayland-live"}},
         {},
         {}},
        {"a Wayland display given by its path",
         {{"QT_QPA_PLATFORM", "wayland"}, {"WAYLAND_DISPLAY", FLive.string()}},
         {},
         {}},
        {"a Wayland display without its socket",
         {{"QT_QPA_PLATFORM", "wayland"},
          {"XDG_RUNTIME_DIR", scratch},
          {"WAYLAND_DISPLAY", "wayland-7"}},
         {},
         {"the Wayland display \"" + scratch + "/wayland-7\" (WAYLAND_DISPLAY) is not running"}},
        {"a Wayland display that refuses",
         {{"QT_QPA_PLATFORM", "wayland"}, {"WAYLAND_DISPLAY", dead}},
         {},
         {"\"" + dead + "\" (WAYLAND_DISPLAY) refused the connection"}},
        {"Wayland without XDG_RUNTIME_DIR",
         {{"QT_QPA_PLATFORM", "wayland"}},
         {},
         {"XDG_RUNTIME_DIR is not set, so the Wayland display \"wayland-0\" cannot be found"}},
        {"a Wayland session falls back to X",
         {{"XDG_SESSION_TYPE", "wayland"}, {"XDG_RUNTIME_DIR", scratch}, {"DISPLAY", FRealDisplay}},
         {},
         {}},
        {"neither platform of a list",
         {{"QT_QPA_PLATFORM", "wayland;xcb"}, {"XDG_RUNTIME_DIR", scratch}},
         {},
         {"\"" + scratch + "/wayland-0\" is not running", ", and DISPLAY is not set"}},
    };
    for (const auto& c : cases) {
        const std::string problem = ProblemWith(c.variables, c.arguments);
        // A case without parts demands an empty problem, not merely one that lacks certain words.
        if (c.problemParts.empty()) {
            EXPECT_EQ(problem, "") << c.name;
        }
        // The parts are looked up separately, so their order and the words between them are left
        // open.
        for (const std::string& part : c.problemParts)
            EXPECT_NE(problem.find(part), std::string::npos)
                << c.name << ": \"" << problem << "\" lacks \"" << part << "\"";
    }
}

// The built programs, started with only the variables given: no abort, one line, status 1.
TEST_F(DisplayCheckTest, ProgramsWithoutADisplaySaySoInOneLineAndExitWithOne) {
    // Shared by the window and the check program, which must print the same line. It ends in a
    // newline, so as a prefix it covers the complete line.
    const std::string noDisplayLine = "hopwarden: no display for the window: DISPLAY is not set; "
                                      "hopwarden-trace traces without one\n";
    const struct {
        const char* name;
        const char* program;
        std::vector<std::string> arguments;
        TVariables variables;
        int exitCode;
        std::string output;       // exactly
        std::string errorsPrefix; // the whole of standard error starts so and is one line
    } cases[] = {
        {"the window, nothing set", HOPWARDEN_PATH, {}, {}, 1, "", noDisplayLine},
        {"the window, an X display without a server",
         HOPWARDEN_PATH,
         {},
         {{"DISPLAY", FNoXServer}},
         1,
         "",
         "hopwarden: no display for the window: the X display \"" + FNoXServer + "\""},
        {"the window's version",
         HOPWARDEN_PATH,
         {"--version"},
         {},
         0,
         std::string("hopwarden ") + kHopwardenVersion + "\n",
         ""},
        {"the check, nothing set", HOPWARDEN_DISPLAY_CHECK_PATH, {}, {}, 1, "", noDisplayLine},
        {"the check, the test's display",
         HOPWARDEN_DISPLAY_CHECK_PATH,
         {},
         WithXAuthority({{"DISPLAY", FRealDisplay}}),
         0,
         "",
         ""},
    };
    for (const auto& c : cases) {
        // With -i, env drops everything inherited, so a DISPLAY of the test's own cannot leak into
        // a case that is meant to have none. HOME leads to the scratch folder, which keeps files
        // written below it out of the user's home.
        std::vector<std::string> command = {"env", "-i", "PATH=/usr/bin:/bin",
                                            "HOME=" + FScratch.Path().string()};
        // The assignments must come before the program: env takes the first word without "=" as
        // the command and passes the rest on as its arguments.
        for (const auto& [name, value] : c.variables)
            command.push_back(name + "=" + value);
        command.push_back(c.program);
        command.insert(command.end(), c.arguments.begin(), c.arguments.end());
        const TLabCommandResult result = LabRun(command, {}, std::chrono::seconds(30));
        // The 134 in the message is 128 + 6, the usual exit status for a process ended by SIGABRT.
        EXPECT_EQ(result.exitCode, c.exitCode) << c.name << " (134: aborted)\n" << result.errors;
        EXPECT_EQ(result.output, c.output) << c.name;
        EXPECT_TRUE(result.errors.starts_with(c.errorsPrefix)) << c.name << ": " << result.errors;
        // Counts newlines, so a second complete line fails the case even when the first one
        // matches the prefix.
        EXPECT_LE(std::count(result.errors.begin(), result.errors.end(), '\n'), 1) << c.name;
    }
}

// Sets neither a display nor a platform, so a help text that needed a connection would fail here.
// Standard error has to stay empty, and the usage must name the variables that choose the display
// as well as the program that works without one.
TEST_F(DisplayCheckTest, HelpNeedsNoDisplayAndPointsToTheTraceProgram) {
    const TLabCommandResult result =
        LabRun({"env", "-i", "PATH=/usr/bin:/bin", HOPWARDEN_PATH, "--help"}, {},
               std::chrono::seconds(30));
    EXPECT_EQ(result.exitCode, 0) << result.errors;
    EXPECT_EQ(result.errors, "");
    // Looks for fragments only, so the rest of the help text can be reworded without touching this
    // test.
    for (const char* part : {"usage: hopwarden [--help] [--version]", "DISPLAY", "WAYLAND_DISPLAY",
                             "QT_QPA_PLATFORM", "hopwarden-trace"})
        EXPECT_NE(result.output.find(part), std::string::npos) << part;
}

} // namespace
