// SPDX-License-Identifier: MIT
#pragma once

// What the lab test programs share: the socket kinds a probe may use, an in-process trace
// through the lab, and the rows hopwarden-trace prints.

#include "DnsTools.h"
#include "IcmpApi.h"
#include "LabNetwork.h"
#include "LabTraceOutput.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <tuple>
#include <type_traits>
#include <vector>

// The three ways a probe channel can be opened; a scenario with this kind admits (datagram)
// or refuses ICMP datagram sockets in the source, and in the latter case lets code run
// in-process there open raw sockets itself (raw, a privileged user) or only through the
// capability helper (helper, as for an ordinary user).
struct TLabSocketKind {
    TIcmpSocketKind kind;
    const char* name;
};
inline constexpr TLabSocketKind kLabSocketKinds[] = {
    {TIcmpSocketKind::Datagram, "Datagram"},
    {TIcmpSocketKind::Raw, "Raw"},
    {TIcmpSocketKind::Helper, "Helper"},
};
// The kinds a program run as root in the lab can use: it always may open raw sockets.
inline constexpr TLabSocketKind kLabCommandSocketKinds[] = {
    {TIcmpSocketKind::Datagram, "Datagram"},
    {TIcmpSocketKind::Raw, "Raw"},
};
TLabScenario WithSocketKind(TLabScenario scenario, TIcmpSocketKind kind);

// The two families a lab is built in, and what differs between them for a test.
struct TLabFamily {
    bool ipv6;
    const char* name;
};
inline constexpr TLabFamily kLabFamilies[] = {{false, "Ipv4"}, {true, "Ipv6"}};
// A chain of routers in family (LabChain or LabChain6).
TLabScenario LabFamilyChain(const TLabFamily& family, int routers,
                            std::chrono::microseconds linkDelay = {});
// The address a hop without an answer shows: "0.0.0.0" or "::".
const char* NoAnswerAddress(const TLabFamily& family);
// How the worker is to take the target: as typed (the window's IPv4 rule) or over IPv6.
TTargetFamily TraceFamily(const TLabFamily& family);

// One way through a lab: a socket kind in a family. LabPaths() lists them all, for
// INSTANTIATE_TEST_SUITE_P with LabPathTestName.
using TLabPath = std::tuple<TLabSocketKind, TLabFamily>;
inline auto LabPaths() {
    return ::testing::Combine(::testing::ValuesIn(kLabSocketKinds),
                              ::testing::ValuesIn(kLabFamilies));
}
std::string LabPathTestName(const ::testing::TestParamInfo<TLabPath>& info);
// The test-name generator for INSTANTIATE_TEST_SUITE_P over kLabSocketKinds.
std::string SocketKindTestName(const ::testing::TestParamInfo<TLabSocketKind>& info);

// Two routers, and a source whose net.ipv4.ping_group_range admits no group ("1 0"): an
// ordinary user there gets no ICMP datagram socket.
TLabScenario ClosedPingRangeChain();
// Whether a run of hopwarden-trace to 10.9.9.9 in such a lab traced its whole route: exit
// status 0, nothing on standard error, a row for each router and the target, the outcome.
::testing::AssertionResult TracedClosedPingRangeChain(const TLabCommandResult& result);

// One trace by the engine's worker, in this process, from the lab's source: the worker is
// started from a thread inside the source namespace (so its probe socket is made there) and
// its hand-overs run on this, the main, thread. Without reverse lookups: in this process the
// machine's resolver would answer them, not the lab's (hopwarden-trace -r through
// TLabNetwork::Run has the lab's names).
struct TLabTraceRecord {
    std::vector<TLabHopRow> hops;
    bool failed = false; // OnError came
    std::string errorMessage;
    int errorCode = 0;
    bool finished = false; // OnTerminate came within the time allowed
};
// family: as the worker takes it; AsTyped (the window's rule) traces IPv4 only.
TLabTraceRecord LabTrace(const TLabNetwork& lab, const std::string& target, int maxHops,
                         int timeoutMs, TTargetFamily family = TTargetFamily::AsTyped);

// The rows hopwarden-trace printed, each as "HOP ADDRESS HOST" (without its time).
std::vector<std::string> LabHopRows(const TLabTraceOutput& trace);

// The path of the hopwarden-trace program under test.
const char* TraceProgram();

// Runs body in a child process that has entered namespace ns as user (empty: root; else that
// user, with its own group only), and returns the record body filled there. Throws TLabError
// when the child could not get there or did not report.
void LabRunInChildAs(const std::string& ns, const std::string& user, void* record, std::size_t size,
                     const std::function<void(void*)>& body);
template <typename TRecord>
TRecord LabInChildAs(const std::string& ns, const std::string& user,
                     const std::function<void(TRecord&)>& body) {
    static_assert(std::is_trivially_copyable_v<TRecord>, "copied back as bytes");
    TRecord record{};
    LabRunInChildAs(ns, user, &record, sizeof record,
                    [&](void* bytes) { body(*static_cast<TRecord*>(bytes)); });
    return record;
}

// Whether errors is hopwarden-trace's one line for a target without an address: the target
// (control characters as "?") and one of the resolver's reasons in plain words.
bool IsResolveFailureLine(const std::string& errors, const std::string& target);
