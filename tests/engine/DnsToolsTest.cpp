#include "DnsTools.h"

#include <gtest/gtest.h>

namespace {

// Only numeric forms and the hosts file's localhost here: nothing may reach a name server.
// Names through a real resolver are tested in the network lab.
TEST(DnsToolsTest, AddressTextComesBackInDottedForm) {
    const std::pair<const char*, const char*> cases[] = {
        {"127.0.0.1", "127.0.0.1"},
        {"192.0.2.1", "192.0.2.1"},
        {"0.0.0.0", "0.0.0.0"},
        {"255.255.255.255", "255.255.255.255"},
        // The system's address syntax accepts the short and hexadecimal forms too.
        {"0x7f.1", "127.0.0.1"},
        {"1.2.3", "1.2.0.3"},
        {"2130706433", "127.0.0.1"},
    };
    for (const auto& [typed, dotted] : cases) {
        EXPECT_EQ(HostToIP(typed), dotted) << typed;
        EXPECT_EQ(LookupIP(typed), dotted) << typed;
    }
}

TEST(DnsToolsTest, LocalhostResolvesBothWays) {
    EXPECT_EQ(HostToIP("localhost"), "127.0.0.1");
    EXPECT_EQ(IPToHost("127.0.0.1"), "localhost");
    EXPECT_EQ(LookupHost("127.0.0.1"), "localhost");
}

} // namespace
