// SPDX-License-Identifier: MIT
#include "DnsTools.h"

#include <gtest/gtest.h>

#include <string>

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

TEST(DnsToolsTest, TargetsThatTheTextAloneDecidesNeedNoNameServer) {
    const std::string notFound = "~Authoritative Answer Host not found.";
    const std::string noData = "~Valid name, no data record of requested type.";
    const struct {
        std::string target;
        TTargetFamily family;
        std::string result;
    } cases[] = {
        {"fd00:9:0::0:9", TTargetFamily::Any, "fd00:9::9"}, // the standard form
        {"fd00:9::9", TTargetFamily::Inet6, "fd00:9::9"},
        {"::1", TTargetFamily::Any, "::1"},
        {"fd00:9::9", TTargetFamily::Inet, noData},
        {"10.9.9.9", TTargetFamily::Any, "10.9.9.9"},
        {"0x7f.1", TTargetFamily::Inet, "127.0.0.1"},
        {"10.9.9.9", TTargetFamily::Inet6, noData},
        {"10.9.2313", TTargetFamily::Inet6, noData},
        // A zone index names an interface, not a host.
        {"fe80::1%lo", TTargetFamily::Any, notFound},
        {"fe80::1%1", TTargetFamily::Inet6, notFound},
        {"host%lab", TTargetFamily::Inet, notFound},
        {std::string(255, 'a'), TTargetFamily::Any, notFound},
        {std::string(250, 'a') + ".lab", TTargetFamily::Inet6, notFound},
        {"a\tb", TTargetFamily::Any, notFound},
        {"localhost\n", TTargetFamily::Inet, notFound},
        {"a\x7f", TTargetFamily::Any, notFound},
        {std::string("a\0b", 3), TTargetFamily::Any, notFound},
        {"localhost", TTargetFamily::Inet, "127.0.0.1"},
        // An IPv4-mapped address stands for its IPv4 host: never an IPv6 trace.
        {"::ffff:10.9.9.9", TTargetFamily::Any, "10.9.9.9"},
        {"::FFFF:0a09:0909", TTargetFamily::Inet, "10.9.9.9"},
        {"::ffff:10.9.9.9", TTargetFamily::Inet6, noData},
        {"::ffff:10.9.9.9", TTargetFamily::AsTyped, "10.9.9.9"}, // the window: IPv4 as well
        // The window's rule: as typed wherever an IPv4 address comes out, IPv6 elsewhere.
        {"::1", TTargetFamily::AsTypedElseInet6, "::1"},
        {"fd00:9:0::0:9", TTargetFamily::AsTypedElseInet6, "fd00:9::9"},
        {"10.9.9.9", TTargetFamily::AsTypedElseInet6, "10.9.9.9"},
        {"0x7f.1", TTargetFamily::AsTypedElseInet6, "127.0.0.1"},
        {"localhost", TTargetFamily::AsTypedElseInet6, "127.0.0.1"},
        {"fe80::1%lo", TTargetFamily::AsTypedElseInet6, HostToIP("fe80::1%lo")}, // as today
        {"::ffff:10.9.9.9", TTargetFamily::AsTypedElseInet6, "10.9.9.9"},
        {"", TTargetFamily::AsTypedElseInet6, HostToIP("")},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.target.substr(0, 40) + " " +
                     std::to_string(static_cast<int>(test.family)));
        EXPECT_EQ(ResolveTarget(test.target, test.family), test.result);
    }
}

} // namespace
