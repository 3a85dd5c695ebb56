// SPDX-License-Identifier: MIT
// The lab fixture itself: what it builds is where a test expects it, and nothing of it is
// left behind.

#include "LabNetwork.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <net/if.h>
#include <signal.h>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;

// Tests for the file behind the namespace's name, so a name already removed is a plain false and
// not a failing command.
bool NamespaceExists(const std::string& name) {
    return std::filesystem::exists(LabNamespacePath(name));
}

// Reads the pids that `ip netns pids` prints as whitespace-separated numbers. The extraction fails
// at the end of the text and ends the loop, so a namespace without processes gives an empty list.
std::vector<pid_t> ProcessesIn(const std::string& ns) {
    std::vector<pid_t> pids;
    std::istringstream text(LabRunChecked({"ip", "netns", "pids", ns}));
    for (pid_t pid; text >> pid;)
        pids.push_back(pid);
    return pids;
}

// Takes the names that begin with "hwlab-", this process's pid and a dash. The closing dash
// matters: without it pid 12 would also claim the labs of pid 123. The directory must exist, since
// the iterator throws otherwise.
std::vector<std::string> OurNamespaces() {
    std::vector<std::string> names;
    const std::string ours = "hwlab-" + std::to_string(::getpid()) + "-";
    for (const auto& entry : std::filesystem::directory_iterator("/run/netns"))
        if (entry.path().filename().string().rfind(ours, 0) == 0)
            names.push_back(entry.path().filename().string());
    return names;
}

// A scenario that needs every kind of helper: delay links, a name server, a responder.
TLabScenario ScenarioWithHelpers() {
    TLabScenario scenario = LabChain(2, 1ms);
    scenario.dns = true;
    scenario.responder = TLabEchoResponder{};
    return scenario;
}

// A child that ends before the line a test waits for says how it ended and what it said.
TEST(LabProcessEnd, AnEarlyEndReportsItsStatusOrSignalAndItsErrors) {
    struct Case {
        const char* script;
        const char* how;
    };
    // In the shell `$$` is its own pid, so the shell itself dies of the signal, after the echo has
    // written. Nothing goes to standard output, which leaves ReadLine without a line in each case.
    const Case cases[] = {
        {"echo 'no display' >&2; exit 3", "exit status 3"},
        {"echo 'no display' >&2; kill -KILL $$", "signal 9 (SIGKILL)"},
        {"echo 'no display' >&2; kill -SEGV $$", "signal 11 (SIGSEGV)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.script);
        TLabProcess child({"sh", "-c", c.script});
        try {
            // The thirty seconds are only a ceiling: the child ends at once, and ReadLine has to
            // notice that and throw rather than wait them out.
            child.ReadLine(30s);
            ADD_FAILURE() << "a line was read";
        } catch (const TLabError& error) {
            EXPECT_THAT(error.what(), HasSubstr(std::string("with ") + c.how));
            EXPECT_THAT(error.what(), HasSubstr("standard error: no display"));
        }
    }
}

TEST(LabNetworkLifetime, RemovesNamespacesFilesAndHelpers) {
    // Declared outside the block because they are compared with the system after the lab's
    // destructor has run.
    std::vector<std::string> namespaces;
    std::vector<pid_t> helpers;
    std::string source;
    {
        TLabNetwork lab(ScenarioWithHelpers());
        namespaces = lab.Namespaces();
        source = lab.SourceNamespace();
        // Two routers, the source and the target make four.
        ASSERT_EQ(namespaces.size(), 4u);
        for (const std::string& ns : namespaces) {
            EXPECT_TRUE(NamespaceExists(ns)) << ns;
            for (pid_t pid : ProcessesIn(ns))
                helpers.push_back(pid);
        }
        EXPECT_TRUE(std::filesystem::exists("/etc/netns/" + source + "/hosts"));
        EXPECT_EQ(helpers.size(), 2u) << "the name server and the echo responder";
    }
    for (const std::string& ns : namespaces)
        EXPECT_FALSE(NamespaceExists(ns)) << ns;
    EXPECT_FALSE(std::filesystem::exists("/etc/netns/" + source));
    // Signal 0 delivers nothing and only asks whether the pid exists. An ended child that nobody
    // has reaped still exists, so the helpers must be both stopped and reaped by the time the
    // destructor returns.
    for (pid_t pid : helpers)
        EXPECT_NE(::kill(pid, 0), 0) << "helper " << pid << " still runs";
}

TEST(LabNetworkLifetime, FailedBuildLeavesNothingBehind) {
    // Each row starts from a working chain and spoils one thing in it, through a lambda called on
    // the spot, so the build can only fail for the reason named.
    const struct {
        const char* what;
        TLabScenario scenario;
    } cases[] = {
        {"a router without a usable address",
         [] {
             TLabScenario scenario = LabChain(2);
             scenario.routers[1].address = "10.0.2";
             return scenario;
         }()},
        {"a target the lab keeps for itself",
         [] {
             TLabScenario scenario = LabChain(1);
             scenario.targetAddress = "100.64.1.1";
             return scenario;
         }()},
        {"a responder that cannot start",
         [] {
             TLabScenario scenario = LabChain(1);
             scenario.responder = TLabEchoResponder{};
             scenario.responder->strayAddress = "not-an-address";
             return scenario;
         }()},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.what);
        // No destructor runs for an object whose constructor throws, so what had been built by
        // then must be undone on the way out of the constructor.
        EXPECT_THROW(TLabNetwork lab(test.scenario), TLabError);
        EXPECT_THAT(OurNamespaces(), ::testing::IsEmpty());
    }
}

TEST(LabNetworkLifetime, LabsBuiltAtOnceDoNotCollide) {
    TLabNetwork first(LabChain(1));
    TLabNetwork second(LabChain(1));
    EXPECT_NE(first.SourceNamespace(), second.SourceNamespace());
    // Three namespaces for each lab: source, router and target. The count covers the whole
    // process, so it also relies on earlier tests having left none.
    EXPECT_EQ(OurNamespaces().size(), 6u);
}

TEST(LabNetworkLifetime, LabsOfAProcessThatDiedAreRemoved) {
    // Stays alive through the sweep below, to show that labs of a running process are spared.
    TLabNetwork ours(LabChain(1));
    // The pid of a process that has surely ended: a child that exited and was reaped.
    const pid_t child = ::fork();
    // `_exit` ends the child without running exit handlers or flushing output buffers copied from
    // the test process.
    if (child == 0)
        ::_exit(0);
    ASSERT_GT(child, 0);
    ::waitpid(child, nullptr, 0);
    // Follows the naming of real labs, with the dead child's pid where the owner's stands.
    const std::string abandoned = "hwlab-" + std::to_string(child) + "-1-src";
    LabRunChecked({"ip", "netns", "add", abandoned});
    std::filesystem::create_directories("/etc/netns/" + abandoned);
    // Sleeps far longer than the wait below, so an end within five seconds can only come from the
    // sweep.
    TLabProcess leftHelper({"ip", "netns", "exec", abandoned, "sleep", "60"});

    RemoveAbandonedLabs();

    EXPECT_FALSE(NamespaceExists(abandoned));
    EXPECT_FALSE(std::filesystem::exists("/etc/netns/" + abandoned));
    // An end by signal is reported the shell's way, 128 plus the signal number: 137 for SIGKILL.
    EXPECT_EQ(leftHelper.Wait(5s).exitCode, 128 + SIGKILL);
    for (const std::string& ns : ours.Namespaces())
        EXPECT_TRUE(NamespaceExists(ns)) << "a living lab was removed: " << ns;
}

TEST(LabNetworkAccess, InNamespaceSeesTheNamespacesDevices) {
    TLabNetwork lab(LabChain(1));
    // `if_nametoindex` gives 0 for an unknown name. This precondition is what lets a nonzero index
    // below mean that the lab's device was seen.
    ASSERT_EQ(::if_nametoindex("prev"), 0u) << "the test's own namespace has a device \"prev\"";
    unsigned routerDevice = 0;
    // The index is carried out through the captured reference and judged once the call is back.
    lab.InNamespace(lab.RouterNamespace(1), [&] { routerDevice = ::if_nametoindex("prev"); });
    EXPECT_NE(routerDevice, 0u);

    // A scope moves the calling thread there and back.
    {
        TLabNamespaceScope scope(lab.TargetNamespace());
        EXPECT_NE(::if_nametoindex("prev"), 0u);
        EXPECT_EQ(::if_nametoindex("next"), 0u) << "the target has no link beyond it";
    }
    EXPECT_EQ(::if_nametoindex("prev"), 0u);

    // An exception thrown inside the namespace must reach the caller with its type intact.
    EXPECT_THROW(lab.InNamespace(lab.SourceNamespace(), [] { throw TLabError("inside"); }),
                 TLabError);
}

TEST(LabNetworkAccess, RunsCommandsInANamespaceAsAUser) {
    TLabNetwork lab(LabChain(1));
    // An empty user runs the command as root, uid 0; nobody is uid 65534. The newline is part of
    // what `id -u` prints.
    const struct {
        std::string user;
        std::string expected;
    } cases[] = {{"", "0\n"}, {"nobody", "65534\n"}};
    for (const auto& test : cases) {
        const TLabCommandResult result = lab.Run(lab.SourceNamespace(), {"id", "-u"}, test.user);
        EXPECT_EQ(result.exitCode, 0) << result.errors;
        EXPECT_EQ(result.output, test.expected) << test.user;
    }
    const TLabCommandResult links =
        lab.Run(lab.SourceNamespace(), {"ip", "-o", "addr", "show", "dev", "next"});
    EXPECT_THAT(links.output, HasSubstr("inet 10.0.0.2 peer 10.0.1.1/32"));
    // Uses both streams and a nonzero status at once, so mixing up any two of the three shows.
    const TLabCommandResult failing =
        lab.Run(lab.SourceNamespace(), {"sh", "-c", "echo out; echo err >&2; exit 3"});
    EXPECT_EQ(failing.exitCode, 3);
    EXPECT_EQ(failing.output, "out\n");
    EXPECT_EQ(failing.errors, "err\n");
}

TEST(LabNetworkAccess, RoundTripsAddUpTheLinksOnTheWay) {
    TLabScenario scenario = LabChain(2);
    scenario.routers[0].linkDelay = 1500us;
    scenario.routers[1].linkDelay = 0us;
    scenario.targetLinkDelay = 4ms;
    TLabNetwork lab(scenario);
    const struct {
        int hop;
        std::chrono::microseconds expected;
    } cases[] = {{1, 3ms}, {2, 3ms}, {3, 11ms}, {4, 11ms}};
    // Each link counts twice, there and back. Hop 1 is 2 x 1.5 ms = 3 ms, the second link adds
    // nothing, and the target's adds 2 x 4 ms, giving 11 ms. Hop 4 lies beyond the target and
    // stays at the target's 11 ms.
    for (const auto& test : cases)
        EXPECT_EQ(lab.RoundTripTo(test.hop), test.expected) << "hop " << test.hop;
}

} // namespace
