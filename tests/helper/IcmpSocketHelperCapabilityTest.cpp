// hopwarden-icmp-helper run by hand with CAP_NET_RAW (as root, as a package's file capability
// gives it): it hands over exactly one raw socket of the family asked for. Skipped, with the
// reason, where this process holds no such privilege.
#include "HelperRun.h"
#include "SkipAllTests.h"

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

TEST(IcmpSocketHelper, WithTheCapabilityHandsOverOneRawSocketOfTheFamilyAskedFor) {
    const struct {
        const char* family;
        int domain;
        int protocol;
    } cases[] = {{"inet", AF_INET, IPPROTO_ICMP}, {"inet6", AF_INET6, IPPROTO_ICMPV6}};
    for (const auto& test : cases) {
        SCOPED_TRACE(test.family);
        const THelperRun run = RunHelper({"3", test.family}, TChannel::UnixSocket);
        EXPECT_EQ(run.exitCode, 0);
        EXPECT_EQ(run.errors, "");
        ASSERT_GE(run.received, 0);
        EXPECT_EQ(SocketOption(run.received, SO_DOMAIN), test.domain);
        EXPECT_EQ(SocketOption(run.received, SO_TYPE), SOCK_RAW);
        EXPECT_EQ(SocketOption(run.received, SO_PROTOCOL), test.protocol);
        ::close(run.received);
    }
}

} // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    if (::geteuid() != 0)
        return SkipAllTests("the helper gets CAP_NET_RAW here only when the tests run as root");
    return RUN_ALL_TESTS();
}
