// SPDX-License-Identifier: MIT
// Tracing as an ordinary user where the ping range admits nobody ("1 0"): the capability
// helper of an install, given its capability with setcap as a package would, probes for
// them; without it, or without its capability, the trace fails as it always has.
//
// Needs a file system that keeps file capabilities where the scratch folder lies; elsewhere
// the program says so and is skipped.

#include "IcmpHelper.h"
#include "LabHelperInstall.h"
#include "LabPrerequisites.h"
#include "LabTestRunner.h"
#include "LabTestSupport.h"
#include "PythonRun.h"
#include "ScratchFiles.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// The helper's place relative to the programs' folder, as installed.
constexpr const char* kHelperFromBinDir = HOPWARDEN_HELPER_FROM_BINDIR;

// hopwarden-trace laid out as installed under a scratch prefix, with or without the helper.
enum class THelper { None, WithoutCapability, WithCapability };
class TScratchInstall {
public:
    explicit TScratchInstall(THelper helper) {
        fs::create_directories(FPrefix / "bin");
        fs::copy_file(TraceProgram(), Trace());
        const fs::path helperPath = FPrefix / "bin" / kHelperFromBinDir;
        if (helper == THelper::WithCapability) {
            const std::string refused = InstallHelperWithCapability(helperPath);
            if (!refused.empty())
                throw TLabError(refused);
        } else if (helper == THelper::WithoutCapability) {
            fs::create_directories(helperPath.parent_path());
            fs::copy_file(HelperProgram(), helperPath);
        }
    }
    std::string Trace() const { return (FPrefix / "bin" / "hopwarden-trace").string(); }

private:
    ScratchDir FScratch;
    fs::path FPrefix = FScratch.Path() / "prefix";
};

TEST(LabHelper, AnOrdinaryUserTracesThroughTheInstalledHelper) {
    TLabNetwork lab(ClosedPingRangeChain());
    TScratchInstall install(THelper::WithCapability);
    const TLabCommandResult result =
        lab.Run(lab.SourceNamespace(), {install.Trace(), "-w", "300", "10.9.9.9"}, "nobody");
    EXPECT_TRUE(TracedClosedPingRangeChain(result));
}

// What the helper's requests cannot carry is refused, with a line that says so, never
// dropped; the size it can carry goes through.
TEST(LabHelper, WhatTheHelperCannotHonourIsRefused) {
    TLabNetwork lab(ClosedPingRangeChain());
    TScratchInstall install(THelper::WithCapability);
    const std::string refusal =
        "hopwarden-trace: ICMP CreateFile, Error: 95\n"
        "hopwarden-trace: ICMP probes go through the capability helper here, which cannot "
        "honour -Q/--tos, -a/--source, -I/--interface or a -s/--size with more than 64 bytes of "
        "payload; -P udp and -P tcp can\n";
    const struct {
        const char* what;
        std::vector<std::string> arguments;
    } refused[] = {
        {"a type of service", {"-Q", "184"}},
        {"a source address", {"-a", "10.0.0.2"}},
        {"an interface", {"-I", "next"}},
        {"a payload beyond the helper's bound", {"-s", "93"}},
        {"the same in the continuous mode", {"-c", "1", "-Q", "184"}},
    };
    for (const auto& test : refused) {
        SCOPED_TRACE(test.what);
        std::vector<std::string> argv{install.Trace(), "-w", "300"};
        argv.insert(argv.end(), test.arguments.begin(), test.arguments.end());
        argv.push_back("10.9.9.9");
        const TLabCommandResult result = lab.Run(lab.SourceNamespace(), argv, "nobody");
        EXPECT_EQ(result.exitCode, 1);
        EXPECT_EQ(result.errors, refusal);
    }
    const TLabCommandResult fits = lab.Run(
        lab.SourceNamespace(), {install.Trace(), "-w", "300", "-s", "92", "10.9.9.9"}, "nobody");
    EXPECT_TRUE(TracedClosedPingRangeChain(fits));
}

// The continuous mode keeps a channel per TTL, so several helpers probe at once for one run.
TEST(LabHelper, AnOrdinaryUserTracesContinuouslyThroughTheInstalledHelper) {
    TLabNetwork lab(ClosedPingRangeChain());
    TScratchInstall install(THelper::WithCapability);
    const TLabCommandResult result =
        lab.Run(lab.SourceNamespace(),
                {install.Trace(), "-c", "3", "-i", "0.1", "-w", "300", "--format=json", "10.9.9.9"},
                "nobody");
    ASSERT_EQ(result.exitCode, 0) << result.errors;
    const char* const hopsScript = "import json, sys\n"
                                   "for hop in json.load(sys.stdin)['hops']:\n"
                                   "    print(hop['hop'], hop['sent'], hop['received'],\n"
                                   "          ' '.join(r['address'] for r in hop['responders']))\n";
    EXPECT_EQ(RunPython(hopsScript, result.output), "1 3 3 10.0.1.1\n"
                                                    "2 3 3 10.0.2.1\n"
                                                    "3 3 3 10.9.9.9\n");
}

// The helper reads a label-switching router's stack from the Time Exceeded itself and hands
// it back as fields: the ordinary user's trace shows it as a root's would, in text and JSON.
TEST(LabHelper, AnOrdinaryUserSeesTheLabelStackThroughTheHelper) {
    TLabScenario scenario = LabChain(3);
    scenario.datagramSockets = false;
    scenario.routers[1].mplsLabels = {16004, 24001};
    TLabNetwork lab(scenario);
    TScratchInstall install(THelper::WithCapability);

    const TLabCommandResult text = lab.Run(
        lab.SourceNamespace(), {install.Trace(), "-w", "500", scenario.targetAddress}, "nobody");
    ASSERT_EQ(text.exitCode, 0) << text.errors;
    std::vector<std::string> rows; // the hop rows alone, after the title line
    std::istringstream lines(text.output);
    for (std::string line; std::getline(lines, line);)
        if (line.starts_with("00"))
            rows.push_back(line);
    ASSERT_EQ(rows.size(), 4U) << text.output;
    const std::string stack = " [MPLS: Lbl 16004 TC 0 S 0 TTL 1] [MPLS: Lbl 24001 TC 0 S 1 TTL 1]";
    EXPECT_TRUE(rows[1].starts_with("002\t10.0.2.1\t")) << rows[1];
    EXPECT_TRUE(rows[1].ends_with(stack)) << rows[1];
    for (const std::size_t other : {0U, 2U, 3U})
        EXPECT_EQ(rows[other].find("[MPLS"), std::string::npos) << rows[other];

    const TLabCommandResult json =
        lab.Run(lab.SourceNamespace(),
                {install.Trace(), "-w", "500", "--format=json", scenario.targetAddress}, "nobody");
    ASSERT_EQ(json.exitCode, 0) << json.errors;
    EXPECT_EQ(RunPython("import json, sys\n"
                        "for hop in json.load(sys.stdin)['hops']:\n"
                        "    print(hop['hop'], [(l['label'], l['s'], l['ttl']) for l in "
                        "hop.get('mpls', [])])\n",
                        json.output),
              "1 []\n2 [(16004, 0, 1), (24001, 1, 1)]\n3 []\n4 []\n");
}

// Only the helper knows the wire sequence a flow's word depends on: through it, each of an
// ordinary user's flows still keeps to one way past a load balancer that splits by flow, and
// the flows between them show both ways.
TEST(LabHelper, AnOrdinaryUsersFlowsKeepToTheirPathsThroughTheHelper) {
    TLabScenario scenario = LabChain(3);
    scenario.datagramSockets = false;
    scenario.split = TLabSplit{1, "10.0.22.1", true};
    TLabNetwork lab(scenario);
    TScratchInstall install(THelper::WithCapability);
    const TLabCommandResult result = lab.Run(lab.SourceNamespace(),
                                             {install.Trace(), "-c", "8", "-i", "0.1", "-w", "500",
                                              "--flows=4", "--format=json", scenario.targetAddress},
                                             "nobody");
    ASSERT_EQ(result.exitCode, 0) << result.errors;
    // Per hop: the routers met, and whether every flow met one router, every round.
    const char* const script = "import json, sys\n"
                               "for hop in json.load(sys.stdin)['hops']:\n"
                               "    met = [{r['address'] for r in f['responders']} for f in "
                               "hop['flows']]\n"
                               "    one = all(len(m) == 1 and f['received'] == f['sent'] == 2\n"
                               "              for m, f in zip(met, hop['flows']))\n"
                               "    print(hop['hop'], ' '.join(sorted(set().union(*met))), one)\n";
    EXPECT_EQ(RunPython(script, result.output), "1 10.0.1.1 True\n"
                                                "2 10.0.2.1 10.0.22.1 True\n"
                                                "3 10.0.3.1 True\n"
                                                "4 10.9.9.9 True\n")
        << result.output;
}

TEST(LabHelper, WithoutAUsableHelperTheTraceFailsWithTheDatagramSocketsRefusal) {
    TLabNetwork lab(ClosedPingRangeChain());
    const struct {
        const char* what;
        THelper helper;
    } cases[] = {
        {"no helper installed", THelper::None},
        {"a helper without its capability", THelper::WithoutCapability},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.what);
        TScratchInstall install(test.helper);
        const TLabCommandResult result =
            lab.Run(lab.SourceNamespace(), {install.Trace(), "-w", "300", "10.9.9.9"}, "nobody");
        EXPECT_EQ(result.exitCode, 1);
        // 13: EACCES, the datagram socket's refusal, as before the helper existed.
        EXPECT_EQ(result.output, "");
        EXPECT_EQ(result.errors,
                  "hopwarden-trace: ICMP CreateFile, Error: 13\n"
                  "hopwarden-trace: ICMP probes need net.ipv4.ping_group_range to admit your "
                  "group, CAP_NET_RAW or the installed capability helper; -P udp and -P tcp need "
                  "none\n")
            << "the helper's reasons stay its own";
    }
}

// What a child process as nobody in the source namespace got from IcmpCreateFile through
// the helper at helperPath, and whether it had any child process left right after.
struct THandOver {
    bool opened = false;
    TIcmpSocketKind kind = TIcmpSocketKind::Datagram;
    int error = 0;
    bool childLeft = true;
    std::uint32_t probeStatus = 0;
};

THandOver OpenAsNobodyThrough(const TLabNetwork& lab, const fs::path& helperPath) {
    SetIcmpHelperPathForTests(helperPath.string()); // in the child, which has its own copy
    THandOver handOver;
    try {
        handOver = LabInChildAs<THandOver>(lab.SourceNamespace(), "nobody", [](THandOver& result) {
            const HANDLE handle = IcmpCreateFile();
            result.error = errno;
            result.opened = handle != INVALID_HANDLE_VALUE;
            errno = 0;
            if (result.opened) {
                result.kind = IcmpSocketKind(handle);
                std::vector<unsigned char> area(3229, 0);
                IP_OPTION_INFORMATION options{};
                options.Ttl = 64;
                IcmpSendEcho(handle, ::inet_addr("10.9.9.9"), nullptr, 0, &options, area.data(),
                             3228, 2000);
                ICMP_ECHO_REPLY reply;
                std::memcpy(&reply, area.data(), sizeof reply);
                result.probeStatus = reply.Status;
                IcmpCloseHandle(handle);
            }
            errno = 0;
            result.childLeft = !(::waitpid(-1, nullptr, WNOHANG) < 0 && errno == ECHILD);
        });
    } catch (...) {
        SetIcmpHelperPathForTests({});
        throw;
    }
    SetIcmpHelperPathForTests({});
    return handOver;
}

TEST(LabHelper, TheHelperProbesForTheChannelAndIsGoneOnceItCloses) {
    TLabNetwork lab(ClosedPingRangeChain());
    ScratchDir scratch;
    const fs::path helper = scratch / "hopwarden-icmp-helper";
    const std::string refused = InstallHelperWithCapability(helper);
    ASSERT_EQ(refused, "");
    const THandOver handOver = OpenAsNobodyThrough(lab, helper);
    ASSERT_TRUE(handOver.opened) << "errno " << handOver.error;
    EXPECT_EQ(handOver.kind, TIcmpSocketKind::Helper);
    EXPECT_EQ(handOver.probeStatus, IP_SUCCESS) << "the helper did not probe";
    EXPECT_FALSE(handOver.childLeft) << "the helper was neither ended nor reaped";
}

} // namespace

int main(int argc, char** argv) { return RunLabHelperTests(argc, argv); }
