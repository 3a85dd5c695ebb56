// SPDX-License-Identifier: MIT
#include "TraceRecord.h"

#include "DnsTools.h"
#include "IcmpApi.h"

#include <gtest/gtest.h>

namespace {

// Both front ends write what this says; only a run whose target answered reads "Reached".
TEST(TraceRecordTest, TheOutcomeTextFollowsHowTheRunEnded) {
    const struct {
        const char* name;
        TTraceEnd end;
        int hops;
        // Empty means CompletionText offers no text at all, which differs from an empty string.
        // That holds for Error and Canceled whatever the hop count, as the cancel row with 4 hops
        // shows.
        std::optional<std::string> text;
    } cases[] = {
        {"target reached", TTraceEnd::TargetReached, 3, " Target Reached (3 Hops)"},
        {"target reached at once", TTraceEnd::TargetReached, 1, " Target Reached (1 Hops)"},
        {"hop limit", TTraceEnd::HopLimitReached, 30, " Target Not Reached (30 Hops)"},
        {"hop limit of one", TTraceEnd::HopLimitReached, 1, " Target Not Reached (1 Hops)"},
        {"error: its own text stands", TTraceEnd::Error, 0, std::nullopt},
        {"cancel: its own text stands", TTraceEnd::Canceled, 4, std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CompletionText(c.end, c.hops), c.text) << c.name;
}

// Names are compared exactly, because they are meant to stay the same for readers of the output.
// Code 11024, one past a run of table rows, still gets a name, "unknown", and not a null pointer.
TEST(TraceRecordTest, StatusesAndEndsHaveStableNames) {
    const std::pair<std::uint32_t, const char*> statuses[] = {
        {IP_SUCCESS, "echo_reply"},
        {IP_TTL_EXPIRED_TRANSIT, "ttl_expired"},
        {IP_REQ_TIMED_OUT, "timed_out"},
        {IP_DEST_NET_UNREACHABLE, "dest_net_unreachable"},
        {IP_DEST_HOST_UNREACHABLE, "dest_host_unreachable"},
        {IP_DEST_PORT_UNREACHABLE, "dest_port_unreachable"},
        {IP_PACKET_TOO_BIG, "packet_too_big"},
        {IP_GENERAL_FAILURE, "general_failure"},
        {11024, "unknown"},
    };
    for (const auto& [status, name] : statuses)
        EXPECT_STREQ(IcmpStatusName(status), name) << status;
    const std::pair<TTraceEnd, const char*> ends[] = {
        {TTraceEnd::TargetReached, "target_reached"},
        {TTraceEnd::HopLimitReached, "hop_limit_reached"},
        {TTraceEnd::Error, "error"},
        {TTraceEnd::Canceled, "canceled"},
    };
    for (const auto& [end, name] : ends)
        EXPECT_STREQ(TraceEndName(end), name);
}

// LookupFailureReason works back from a text to its reason. The rows take their texts from
// WinsockErrorText, so rewording that table without adapting the reverse mapping fails here.
TEST(TraceRecordTest, ALookupsTextIsANameOrTheReasonForNone) {
    const struct {
        // The ~ mark alone cannot tell a name from a failure: "Unknown Error" and the empty text
        // carry no mark, yet both mean LookupFailed.
        std::string text;
        TNoHostReason reason;
    } cases[] = {
        {"router.lab", TNoHostReason::None},
        {WinsockErrorText(WSAHOST_NOT_FOUND), TNoHostReason::NotFound},
        {WinsockErrorText(WSATRY_AGAIN), TNoHostReason::ServerFailed},
        {WinsockErrorText(WSANO_DATA), TNoHostReason::NoName},
        {WinsockErrorText(WSANO_RECOVERY), TNoHostReason::LookupFailed},
        {"Unknown Error", TNoHostReason::LookupFailed},
        {"", TNoHostReason::LookupFailed},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(LookupFailureReason(c.text), c.reason) << c.text;
        // Plain words: never the window's marked display text.
        EXPECT_EQ(std::string(NoHostReasonText(c.reason)).find('~'), std::string::npos);
    }
}

} // namespace
