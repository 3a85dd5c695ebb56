// SPDX-License-Identifier: MIT
// The engine's side of the channel to the capability helper, against stand-ins that behave
// or misbehave in the ways a real helper could: missing, failing, hanging, sending the wrong
// thing. Every failure must end plainly, with nothing left behind: no child process, no
// descriptor. (The real helper, with its capability, is tried in the network lab.)
#include "IcmpHelper.h"

#include "Event.h"
#include "IcmpStatus.h"

#include "ScratchFiles.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <dirent.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Far beyond the engine's own bound on the wait, so that only a hang breaks it.
constexpr auto kHangBound = 20s;

std::size_t OpenDescriptorCount() {
    std::size_t count = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd"))
        ++count;
    return count;
}

bool HasChildren() {
    errno = 0;
    return !(::waitpid(-1, nullptr, WNOHANG) < 0 && errno == ECHILD);
}

// What the stand-in wrote about itself: "pid", "arguments", "environment", "descriptors".
std::map<std::string, std::string> ReadReport(const std::filesystem::path& path) {
    std::map<std::string, std::string> report;
    std::istringstream lines(ReadWholeFile(path));
    std::string line;
    while (std::getline(lines, line)) {
        const auto blank = line.find(' ');
        report[line.substr(0, blank)] = blank == std::string::npos ? "" : line.substr(blank + 1);
    }
    return report;
}

class IcmpHelperHandOver : public ::testing::Test {
protected:
    // A helper that behaves as mode says (see FakeIcmpHelper.cpp): the path the engine is
    // told to start.
    std::filesystem::path HelperInMode(const std::string& mode) {
        FHelper = FScratch / ("helper-" + mode);
        std::filesystem::create_symlink(FAKE_ICMP_HELPER, FHelper);
        return FHelper;
    }
    std::filesystem::path Report() const { return FHelper.string() + ".report"; }

    void TearDown() override { SetIcmpHelperPathForTests({}); }

    ScratchDir FScratch;
    std::filesystem::path FHelper;
};

TEST_F(IcmpHelperHandOver, EveryFailureToStartEndsWithNoChildAndNoDescriptorLeft) {
    const struct {
        const char* mode;
        int error;
    } cases[] = {
        {"exit", EPROTO},       // ends without a word
        {"failed", EPERM},      // could not open its socket: its own reason
        {"descriptor", EPROTO}, // a record with a descriptor attached: refused, closed
        {"short", EPROTO},      // not a whole record
        {"version", EPROTO},    // a record of another protocol version
        {"hang", ETIMEDOUT},    // never answers: killed after the bounded wait
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.mode);
        SetIcmpHelperPathForTests(HelperInMode(test.mode));
        const std::size_t descriptorsBefore = OpenDescriptorCount();
        const Clock::time_point start = Clock::now();
        errno = 0;
        TIcmpHelperSession session;
        EXPECT_FALSE(StartIcmpHelper(AF_INET, session));
        EXPECT_EQ(errno, test.error);
        EXPECT_LT(Clock::now() - start, kHangBound);
        EXPECT_EQ(OpenDescriptorCount(), descriptorsBefore);
        EXPECT_FALSE(HasChildren()) << "a helper process was left behind";
        const auto report = ReadReport(Report());
        ASSERT_TRUE(report.count("pid")) << "the stand-in did not run";
        EXPECT_NE(::kill(std::stoi(report.at("pid")), 0), 0) << "the helper still runs";
    }
}

TEST_F(IcmpHelperHandOver, MissingHelperFailsAtOnce) {
    SetIcmpHelperPathForTests((FScratch / "no-such-helper").string());
    errno = 0;
    TIcmpHelperSession session;
    EXPECT_FALSE(StartIcmpHelper(AF_INET, session));
    EXPECT_EQ(errno, ENOENT);
    EXPECT_FALSE(HasChildren());
}

TEST_F(IcmpHelperHandOver, HelperGetsTheFamilyTheDescriptorAndNothingElse) {
    const struct {
        int family;
        const char* arguments;
    } cases[] = {{AF_INET, "3 inet"}, {AF_INET6, "3 inet6"}};
    SetIcmpHelperPathForTests(HelperInMode("exit"));
    for (const auto& test : cases) {
        SCOPED_TRACE(test.arguments);
        std::filesystem::remove(Report());
        TIcmpHelperSession session;
        EXPECT_FALSE(StartIcmpHelper(test.family, session));
        const auto report = ReadReport(Report());
        EXPECT_EQ(report.at("arguments"), test.arguments);
        EXPECT_EQ(report.at("environment"), "0") << "no environment reaches the helper";
        EXPECT_EQ(report.at("descriptors"), "0 1 2 3") << "only its standard ones and its end";
    }
}

TEST_F(IcmpHelperHandOver, OtherFamiliesAreNotAskedFor) {
    SetIcmpHelperPathForTests(HelperInMode("exit"));
    errno = 0;
    TIcmpHelperSession session;
    EXPECT_FALSE(StartIcmpHelper(AF_UNIX, session));
    EXPECT_EQ(errno, EAFNOSUPPORT);
    EXPECT_FALSE(std::filesystem::exists(Report())) << "the helper was started";
}

TEST_F(IcmpHelperHandOver, AProbeTakesItsOwnRecordAndDropsAnEarlierProbesRecord) {
    SetIcmpHelperPathForTests(HelperInMode("serve"));
    TIcmpHelperSession session;
    ASSERT_TRUE(StartIcmpHelper(AF_INET, session)) << errno;
    EXPECT_EQ(session.Identifier, 0x4242);
    const std::uint8_t destination[4] = {10, 9, 9, 9};
    const std::uint8_t payload[3] = {'a', 'b', 'c'};
    for (int probe = 1; probe <= 3; ++probe) {
        SCOPED_TRACE(probe);
        const THelperProbeResult result =
            HelperProbe(session, nullptr, destination, 5, payload, 2000);
        EXPECT_FALSE(result.Stopped);
        EXPECT_EQ(result.Status, IP_SUCCESS);
        EXPECT_EQ(result.RoundTripNs, 1'234'567)
            << "the stale record of an earlier probe was taken";
        EXPECT_EQ(std::vector<std::uint8_t>(result.Responder.begin(), result.Responder.begin() + 4),
                  std::vector<std::uint8_t>(std::begin(destination), std::end(destination)));
        EXPECT_EQ(std::string(result.Data.begin(), result.Data.begin() + result.DataSize), "abc");
    }
    const int pid = session.Process;
    StopIcmpHelper(session);
    EXPECT_FALSE(HasChildren()) << "the helper was not reaped";
    EXPECT_NE(::kill(pid, 0), 0) << "the helper still runs";
}

TEST_F(IcmpHelperHandOver, AStopOrTheTimeoutEndsTheWaitForASilentHelper) {
    SetIcmpHelperPathForTests(HelperInMode("silent"));
    TIcmpHelperSession session;
    ASSERT_TRUE(StartIcmpHelper(AF_INET6, session)) << errno;
    const std::uint8_t destination[16] = {0xfd, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};

    const Clock::time_point start = Clock::now();
    const THelperProbeResult timedOut = HelperProbe(session, nullptr, destination, 1, {}, 200);
    EXPECT_FALSE(timedOut.Stopped);
    EXPECT_EQ(timedOut.Status, IP_REQ_TIMED_OUT);
    EXPECT_LT(Clock::now() - start, kHangBound);

    TEvent stop;
    std::thread stopper([&stop] {
        std::this_thread::sleep_for(50ms);
        stop.Set();
    });
    const THelperProbeResult stopped = HelperProbe(session, &stop, destination, 1, {}, 60000);
    stopper.join();
    EXPECT_TRUE(stopped.Stopped);
    EXPECT_LT(Clock::now() - start, kHangBound);

    // A helper that never ends by itself is killed and reaped.
    StopIcmpHelper(session);
    EXPECT_FALSE(HasChildren());
}

TEST(IcmpHelperPath, IsTheLibexecFolderBesideTheProgramsFolder) {
    const std::string path = IcmpHelperPath();
    const std::string programFolder =
        std::filesystem::read_symlink("/proc/self/exe").parent_path().string() + "/";
    EXPECT_THAT(path, ::testing::StartsWith(programFolder));
    EXPECT_THAT(path, ::testing::EndsWith("/hopwarden/hopwarden-icmp-helper"));
}

// The label stack in an answer record becomes the probe's, each field within its width and
// never more entries than the record holds, whatever count a broken helper writes.
TEST(HelperRecords, AnAnswersLabelStackBecomesTheProbesWithinItsBounds) {
    const auto answer = [](std::uint16_t count, std::vector<THelperMplsLabel> entries,
                           THelperReplyKind kind = THelperReplyKind::Answer) {
        THelperReply reply{};
        reply.Version = kHelperProtocolVersion;
        reply.Kind = static_cast<std::uint16_t>(kind);
        reply.Status = IP_TTL_EXPIRED_TRANSIT;
        reply.MplsCount = count;
        std::copy(entries.begin(), entries.end(), std::begin(reply.Mpls));
        return reply;
    };
    const THelperMplsLabel outer{16004, 5, 0, 254, 0};
    const THelperMplsLabel inner{24001, 0, 1, 1, 0};
    const TMplsLabel outerLabel{16004, 5, false, 254};
    const TMplsLabel innerLabel{24001, 0, true, 1};
    const struct {
        const char* name;
        THelperReply reply;
        std::vector<TMplsLabel> labels;
    } cases[] = {
        {"a stack of two, outermost first", answer(2, {outer, inner}), {outerLabel, innerLabel}},
        {"no stack", answer(0, {outer, inner}), {}},
        {"the count says how many are used", answer(1, {outer, inner}), {outerLabel}},
        {"a count beyond the record's room",
         answer(0xffff, std::vector<THelperMplsLabel>(kMostMplsLabels, outer)),
         std::vector<TMplsLabel>(kMostMplsLabels, outerLabel)},
        {"fields wider than their bits",
         answer(1, {{0xffffffffU, 0xff, 7, 9, 0}}),
         {{0xfffff, 7, true, 9}}},
        {"a record that is no answer", answer(2, {outer, inner}, THelperReplyKind::TimedOut), {}},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        EXPECT_EQ(HelperRecordResult(test.reply).Mpls, test.labels);
    }
}

// A request holds the probe's flow exactly when one is given, for any flow number.
TEST(HelperRecords, ARequestAsksToHoldTheFlowOnlyWhenGivenOne) {
    const std::uint8_t destination[4] = {10, 9, 9, 9};
    const std::uint8_t payload[3] = {'a', 'b', 'c'};
    const struct {
        std::optional<std::uint16_t> flow;
        std::uint8_t flags;
        std::uint16_t number;
    } cases[] = {
        {std::nullopt, 0, 0},
        {0, kHelperHoldFlow, 0},
        {7, kHelperHoldFlow, 7},
        {0xffff, kHelperHoldFlow, 0xffff},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.flow ? std::to_string(*test.flow) : "none");
        const std::optional<THelperRequest> request =
            HelperRequest(5, destination, 3, payload, 1000, test.flow);
        ASSERT_TRUE(request);
        EXPECT_EQ(request->Flags, test.flags);
        EXPECT_EQ(request->Flow, test.number);
        EXPECT_EQ(request->Unused, 0);
        EXPECT_EQ(request->PayloadSize, 3) << "the word is the helper's to put in";
        EXPECT_EQ(std::string(request->Payload, request->Payload + 3), "abc");
    }
}

} // namespace
