// SPDX-License-Identifier: MIT
// hopwarden-icmp-helper run by hand with CAP_NET_RAW (as root, as a package's file capability
// gives it): it says it is ready and keeps its socket; while it serves it holds no
// capability in any set, may gain none, is confined by seccomp, and it ends as soon as its
// channel closes. Skipped, with the reason, where this process holds no such privilege.
#include "HelperProtocol.h"
#include "HelperRun.h"
#include "SkipAllTests.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>

namespace {

using ::testing::ContainsRegex;
using ::testing::HasSubstr;

TEST(IcmpSocketHelper, WithTheCapabilityServesConfinedKeepsItsSocketAndEndsWithItsChannel) {
    for (const char* family : {"inet", "inet6"}) {
        SCOPED_TRACE(family);
        std::string status;
        std::chrono::steady_clock::time_point closedAt;
        const THelperRun run =
            RunHelper({"3", family}, TChannel::UnixSocket, false, [&](pid_t helper, int) {
                status = ProcessStatus(helper);
                closedAt = std::chrono::steady_clock::now();
            });
        const auto ended = std::chrono::steady_clock::now() - closedAt;
        EXPECT_EQ(run.firstRecordKind, static_cast<int>(THelperReplyKind::Ready));
        EXPECT_EQ(run.descriptorsReceived, 0) << "the helper handed a descriptor on";
        EXPECT_EQ(run.exitCode, 0);
        EXPECT_EQ(run.errors, "");
        for (const char* set : {"CapInh", "CapPrm", "CapEff", "CapAmb"})
            EXPECT_THAT(status, ContainsRegex(std::string(set) + ":\\s+0+\n")) << set;
        EXPECT_THAT(status, ContainsRegex("NoNewPrivs:\\s+1\n"));
        EXPECT_THAT(status, ContainsRegex("Seccomp:\\s+2\n"));
        // Generous: only a helper that waits for its idle time instead breaks it.
        EXPECT_LT(ended, std::chrono::seconds(10));
    }
}

} // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    if (::geteuid() != 0)
        return SkipAllTests("the helper gets CAP_NET_RAW here only when the tests run as root");
    return RUN_ALL_TESTS();
}
