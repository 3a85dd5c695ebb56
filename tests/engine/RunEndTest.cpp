// SPDX-License-Identifier: MIT
// How a run ends, decided in one place for every mode: what each answer says of the path,
// which hop ends it, and the mark and name each kind of unreachable gets.
#include "RunEnd.h"

#include "IcmpStatus.h"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

namespace {

// Each row gives UnreachableOf the address family, ICMP type, code and probe status, then passes
// the result on to UnreachableMark, UnreachableKindName and VerdictOf. When there is an ICMP
// message, its type and code decide the kind, because the status is coarser: IPv4 codes 1, 6 and
// 13 all come with IP_DEST_HOST_UNREACHABLE yet give Host, Net and Prohibited. The next test
// covers verdicts that rest on the status alone, and the last one shows how the verdicts of all
// hops settle the end of a run.
TEST(RunEndTest, EachDestinationUnreachableGetsItsKindAndMark) {
    const struct {
        const char* what;
        // The family must come with the type, since the numbers overlap: type 3 is Destination
        // Unreachable in IPv4 but Time Exceeded in IPv6, where type 1 is the unreachable. Type 1
        // read as IPv4 gives no unreachable.
        bool ipv6;
        // Type 0 with code 0 stands for no ICMP error message. The status then picks the kind and
        // the code is filled in: IP_DEST_HOST_UNREACHABLE gives Host with code 1 even in the IPv6
        // row, where a received message would carry code 3.
        std::uint8_t type, code;
        std::uint32_t status;
        // Empty means the answer is no unreachable; the mark and name of such a row are not read.
        std::optional<TUnreachable> unreachable;
        // The mark needs the code as well as the kind: Other gives !V for code 14, !C for 15 and
        // the bare number for 42. Port has no letter, so it shows its code, !3 in IPv4 and !4 in
        // IPv6.
        const char* mark;
        const char* name;
    } cases[] = {
        {"net", false, 3, 0, IP_DEST_NET_UNREACHABLE, TUnreachable{TUnreachableKind::Net, 0}, "!N",
         "net"},
        {"host", false, 3, 1, IP_DEST_HOST_UNREACHABLE, TUnreachable{TUnreachableKind::Host, 1},
         "!H", "host"},
        {"protocol", false, 3, 2, IP_DEST_PROT_UNREACHABLE,
         TUnreachable{TUnreachableKind::Protocol, 2}, "!P", "protocol"},
        {"port: no letter", false, 3, 3, IP_DEST_PORT_UNREACHABLE,
         TUnreachable{TUnreachableKind::Port, 3}, "!3", "port"},
        {"fragmentation needed", false, 3, 4, IP_PACKET_TOO_BIG,
         TUnreachable{TUnreachableKind::FragmentationNeeded, 4}, "!F", "fragmentation_needed"},
        {"source route failed", false, 3, 5, IP_BAD_ROUTE,
         TUnreachable{TUnreachableKind::SourceRouteFailed, 5}, "!S", "source_route_failed"},
        {"network unknown", false, 3, 6, IP_DEST_HOST_UNREACHABLE,
         TUnreachable{TUnreachableKind::Net, 6}, "!N", "net"},
        {"host prohibited", false, 3, 10, IP_DEST_HOST_UNREACHABLE,
         TUnreachable{TUnreachableKind::Prohibited, 10}, "!X", "prohibited"},
        {"communication prohibited", false, 3, 13, IP_DEST_HOST_UNREACHABLE,
         TUnreachable{TUnreachableKind::Prohibited, 13}, "!X", "prohibited"},
        {"precedence violation", false, 3, 14, IP_DEST_HOST_UNREACHABLE,
         TUnreachable{TUnreachableKind::Other, 14}, "!V", "other"},
        {"precedence cut-off", false, 3, 15, IP_DEST_HOST_UNREACHABLE,
         TUnreachable{TUnreachableKind::Other, 15}, "!C", "other"},
        {"a code without a name", false, 3, 42, IP_DEST_HOST_UNREACHABLE,
         TUnreachable{TUnreachableKind::Other, 42}, "!42", "other"},
        {"IPv6 no route", true, 1, 0, IP_DEST_NET_UNREACHABLE,
         TUnreachable{TUnreachableKind::Net, 0}, "!N", "net"},
        {"IPv6 prohibited", true, 1, 1, IP_DEST_HOST_UNREACHABLE,
         TUnreachable{TUnreachableKind::Prohibited, 1}, "!X", "prohibited"},
        {"IPv6 address unreachable", true, 1, 3, IP_DEST_HOST_UNREACHABLE,
         TUnreachable{TUnreachableKind::Host, 3}, "!H", "host"},
        {"IPv6 port", true, 1, 4, IP_DEST_PORT_UNREACHABLE, TUnreachable{TUnreachableKind::Port, 4},
         "!4", "port"},
        {"IPv6 reject route", true, 1, 6, IP_DEST_HOST_UNREACHABLE,
         TUnreachable{TUnreachableKind::Prohibited, 6}, "!X", "prohibited"},
        {"IPv6 source routing", true, 1, 7, IP_DEST_HOST_UNREACHABLE,
         TUnreachable{TUnreachableKind::SourceRouteFailed, 7}, "!S", "source_route_failed"},
        {"IPv6 beyond scope: no name", true, 1, 2, IP_DEST_HOST_UNREACHABLE,
         TUnreachable{TUnreachableKind::Other, 2}, "!2", "other"},
        // No ICMP message: a send this host refused; the status alone says why.
        {"local: no route", false, 0, 0, IP_DEST_NET_UNREACHABLE,
         TUnreachable{TUnreachableKind::Net, 0}, "!N", "net"},
        {"local: no neighbour", true, 0, 0, IP_DEST_HOST_UNREACHABLE,
         TUnreachable{TUnreachableKind::Host, 1}, "!H", "host"},
        // Not unreachables at all.
        {"TTL expired", false, 11, 0, IP_TTL_EXPIRED_TRANSIT, std::nullopt, "", ""},
        {"IPv6 time exceeded, type 3", true, 3, 0, IP_TTL_EXPIRED_TRANSIT, std::nullopt, "", ""},
        {"IPv6's type 1 read as IPv4", false, 1, 0, IP_SUCCESS, std::nullopt, "", ""},
        {"echo reply", false, 0, 0, IP_SUCCESS, std::nullopt, "", ""},
        {"timed out", false, 0, 0, IP_REQ_TIMED_OUT, std::nullopt, "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::optional<TUnreachable> unreachable =
            UnreachableOf(c.ipv6, c.type, c.code, c.status);
        // Comparing the optionals themselves also fails a row where one side is empty, so the
        // early continue below cannot hide a missing result.
        EXPECT_EQ(unreachable, c.unreachable);
        if (!unreachable)
            continue;
        EXPECT_EQ(UnreachableMark(*unreachable), c.mark);
        EXPECT_STREQ(UnreachableKindName(unreachable->kind), c.name);
        // Once an unreachable is present the verdict no longer depends on which status came with
        // it: the rows with IP_PACKET_TOO_BIG and IP_BAD_ROUTE count as Unreachable too.
        EXPECT_EQ(VerdictOf(c.status, unreachable), THopVerdict::Unreachable);
    }
}

// Without an unreachable, VerdictOf goes by the status. Both expiry statuses mean a router handled
// the probe, while a failure on this host counts like silence: None says nothing about the path,
// so it cannot end it.
TEST(RunEndTest, WhatEachAnswerSaysOfThePath) {
    const struct {
        std::uint32_t status;
        THopVerdict verdict;
    } cases[] = {
        {IP_SUCCESS, THopVerdict::Reached},
        {IP_TTL_EXPIRED_TRANSIT, THopVerdict::PassedOn},
        {IP_TTL_EXPIRED_REASSEM, THopVerdict::PassedOn},
        {IP_REQ_TIMED_OUT, THopVerdict::None},
        {IP_GENERAL_FAILURE, THopVerdict::None},
        {IP_NO_RESOURCES, THopVerdict::None},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.status);
        EXPECT_EQ(VerdictOf(c.status, std::nullopt), c.verdict);
    }
}

// RunEndOf and PathEnd get the same hops and must agree. The lowest hop that reached the target
// wins; without one, the lowest unreachable hop; without either, the hop limit ended the run. Hops
// may arrive in any order: refused at 4, passed at 1, refused at 2 ends at hop 2.
TEST(RunEndTest, EveryWayARunEndsIsDecidedByItsHops) {
    const TUnreachable host{TUnreachableKind::Host, 1};
    const TUnreachable net{TUnreachableKind::Net, 0};
    const auto passed = [](int hop) { return THopEnding{hop, THopVerdict::PassedOn, {}}; };
    const auto silent = [](int hop) { return THopEnding{hop, THopVerdict::None, {}}; };
    const auto reached = [](int hop) { return THopEnding{hop, THopVerdict::Reached, {}}; };
    // Only this helper fills in an unreachable; the three above leave it empty.
    const auto refused = [](int hop, TUnreachable kind) {
        return THopEnding{hop, THopVerdict::Unreachable, kind};
    };
    const struct {
        const char* what;
        std::vector<THopEnding> hops;
        TTraceEnd end;
        // Empty exactly where the run ends at its hop limit: routers that passed the probe on and
        // silent hops end no path.
        std::optional<int> endHop;
        std::optional<TUnreachable> unreachable;
    } cases[] = {
        {"the target answered",
         {passed(1), silent(2), reached(3)},
         TTraceEnd::TargetReached,
         3,
         std::nullopt},
        {"a router said unreachable",
         {passed(1), refused(2, host), silent(3)},
         TTraceEnd::Unreachable,
         2,
         host},
        {"the first unreachable in TTL order",
         {refused(4, net), passed(1), refused(2, host)},
         TTraceEnd::Unreachable,
         2,
         host},
        {"the first answer of the target in TTL order",
         {reached(6), passed(1), reached(3)},
         TTraceEnd::TargetReached,
         3,
         std::nullopt},
        {"the target's answer outweighs an earlier unreachable",
         {passed(1), refused(2, host), reached(4)},
         TTraceEnd::TargetReached,
         4,
         std::nullopt},
        {"hop limit: routers and silence",
         {passed(1), silent(2), passed(3)},
         TTraceEnd::HopLimitReached,
         std::nullopt,
         std::nullopt},
        {"no hop at all", {}, TTraceEnd::HopLimitReached, std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(RunEndOf(c.hops), c.end) << TraceEndName(RunEndOf(c.hops));
        const std::optional<THopEnding> end = PathEnd(c.hops);
        // Fatal on purpose: past this line both optionals are set or both are empty, so the check
        // of end alone also covers the dereference of c.endHop.
        ASSERT_EQ(end.has_value(), c.endHop.has_value());
        if (!end)
            continue;
        EXPECT_EQ(end->hop, *c.endHop);
        // For a run that reached its target this must be empty even if an earlier hop refused:
        // refused at 2 and reached at 4 gives hop 4 and no unreachable.
        EXPECT_EQ(end->unreachable, c.unreachable);
    }
}

} // namespace
