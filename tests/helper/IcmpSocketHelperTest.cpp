// SPDX-License-Identifier: MIT
// hopwarden-icmp-helper run by hand without privileges: it refuses every argument but the two
// it expects, with a one-line reason and a non-zero exit status, and says why it cannot serve
// while it may not open a raw socket. Never does a descriptor come over its channel.
#include "HelperRun.h"

#include "HelperProtocol.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>

namespace {

// Starts the helper once per case through RunHelper and compares its exit status, its error line
// and whatever arrived on its channel. The first test varies the arguments and the kind of
// descriptor 3, expecting status 2 and silence on the channel; the second passes valid arguments
// without the privilege, expecting status 1 and a Failed record. The two statuses thus keep a
// wrong call apart from a system that denies the socket.
TEST(IcmpSocketHelper, RefusesEveryArgumentButADescriptorOfAUnixPacketSocketAndAFamily) {
    const struct {
        const char* what;
        std::vector<std::string> arguments;
        TChannel channel;
        const char* reason;
    } cases[] = {
        {"no argument", {}, TChannel::UnixSocket, "usage:"},
        {"no family", {"3"}, TChannel::UnixSocket, "usage:"},
        {"one argument too many", {"3", "inet", "inet"}, TChannel::UnixSocket, "usage:"},
        {"empty descriptor", {"", "inet"}, TChannel::UnixSocket, "not a descriptor number"},
        {"not a number", {"three", "inet"}, TChannel::UnixSocket, "not a descriptor number"},
        {"negative", {"-3", "inet"}, TChannel::UnixSocket, "not a descriptor number"},
        {"signed", {"+3", "inet"}, TChannel::UnixSocket, "not a descriptor number"},
        {"leading zero", {"03", "inet"}, TChannel::UnixSocket, "not a descriptor number"},
        {"blank", {" 3", "inet"}, TChannel::UnixSocket, "not a descriptor number"},
        {"trailing text", {"3x", "inet"}, TChannel::UnixSocket, "not a descriptor number"},
        {"too large", {"99999999999", "inet"}, TChannel::UnixSocket, "not a descriptor number"},
        {"not open", {"3", "inet"}, TChannel::Closed, "not a Unix sequenced-packet socket"},
        {"a pipe", {"3", "inet"}, TChannel::Pipe, "not a Unix sequenced-packet socket"},
        {"another kind of socket",
         {"3", "inet"},
         TChannel::UdpSocket,
         "not a Unix sequenced-packet socket"},
        {"a Unix stream socket",
         {"3", "inet"},
         TChannel::UnixStreamSocket,
         "not a Unix sequenced-packet socket"},
        {"family in capitals", {"3", "INET"}, TChannel::UnixSocket, "inet or inet6"},
        {"unknown family", {"3", "inet4"}, TChannel::UnixSocket, "inet or inet6"},
        {"empty family", {"3", ""}, TChannel::UnixSocket, "inet or inet6"},
        {"family with a blank", {"3", "inet "}, TChannel::UnixSocket, "inet or inet6"},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.what);
        const THelperRun run = RunHelper(test.arguments, test.channel);
        // The exact value matters: RunHelper reports 121 when the program could not be executed
        // and 128 plus the signal number after a crash, so neither passes for a refusal.
        EXPECT_EQ(run.exitCode, 2);
        ExpectOneLineReason(run.errors, test.reason);
        // Carries weight for the two Unix channels, where RunHelper waits for a record; the other
        // kinds are not read and keep the initial 0.
        EXPECT_EQ(run.firstRecordKind, 0) << "it spoke on a channel it refused";
        EXPECT_EQ(run.descriptorsReceived, 0);
    }
}

// The reason arrives twice, as text on standard error and as a record with the errno value, so a
// caller holding only the channel learns it too.
TEST(IcmpSocketHelper, WithoutTheCapabilityTellsTheCallerWhyAndEnds) {
    for (const char* family : {"inet", "inet6"}) {
        SCOPED_TRACE(family);
        // With true, a root test process switches the child to an unprivileged user before the
        // helper starts; otherwise root would be allowed the raw socket. A failed switch exits
        // with 120 and so fails the check below.
        const THelperRun run = RunHelper({"3", family}, TChannel::UnixSocket, true);
        EXPECT_EQ(run.exitCode, 1);
        ExpectOneLineReason(run.errors, "cannot open a raw ICMP socket");
        EXPECT_EQ(run.firstRecordKind, static_cast<int>(THelperReplyKind::Failed));
        // EPERM is what Linux returns for a raw socket without CAP_NET_RAW.
        EXPECT_EQ(run.firstRecordError, EPERM);
        EXPECT_EQ(run.descriptorsReceived, 0);
    }
}

} // namespace
