#pragma once

// What the lab test programs share: the socket kinds a probe may use, an in-process trace
// through the lab, and the rows hopwarden-trace prints.

#include "IcmpApi.h"
#include "LabNetwork.h"
#include "LabTraceOutput.h"

#include <string>
#include <vector>

// The two ways a probe channel can be opened; a scenario with this kind admits (datagram)
// or refuses (raw, for a privileged user) ICMP datagram sockets in the source.
struct TLabSocketKind {
    TIcmpSocketKind kind;
    const char* name;
};
inline constexpr TLabSocketKind kLabSocketKinds[] = {
    {TIcmpSocketKind::Datagram, "Datagram"},
    {TIcmpSocketKind::Raw, "Raw"},
};
TLabScenario WithSocketKind(TLabScenario scenario, TIcmpSocketKind kind);
// For INSTANTIATE_TEST_SUITE_P over kLabSocketKinds.
std::string SocketKindTestName(const TLabSocketKind& kind);

// Two routers, and a source whose net.ipv4.ping_group_range admits no group ("1 0"): an
// ordinary user there gets no ICMP datagram socket.
TLabScenario ClosedPingRangeChain();
// The rows of hopwarden-trace's output as "HOP ADDRESS", to compare with a route.
std::vector<std::string> HopAddresses(const TLabTraceOutput& trace);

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
TLabTraceRecord LabTrace(const TLabNetwork& lab, const std::string& target, int maxHops,
                         int timeoutMs);

// The path of the hopwarden-trace program under test.
const char* TraceProgram();
