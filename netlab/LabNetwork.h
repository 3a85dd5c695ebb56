// SPDX-License-Identifier: MIT
#pragma once

#include "LabError.h"
#include "LabNamespace.h"
#include "LabProcess.h"
#include "LabScenario.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

// A lab network built from a TLabScenario in network namespaces of its own, and removed
// again, helpers and files included, when the object goes away (also when a test fails).
// Needs root, `ip` and network namespaces; see LabPrerequisitesMissing.
//
//   TLabNetwork lab(LabChain(2));
//   TLabCommandResult trace = lab.Run(lab.SourceNamespace(), {"hopwarden-trace", "10.9.9.9"});
//   lab.InNamespace(lab.SourceNamespace(), [&] { worker->Resume(); }); // in-process
//
// Names are unique per process and lab (prefix "hwlab-", the pid, a counter), so tests may
// build labs in parallel. Every router answers without rate limits, all neighbours are
// static (no ARP or neighbour discovery); IPv6 is off in an IPv4 lab. Labs left behind by a
// test process that died are removed by the first lab the next test process builds
// (RemoveAbandonedLabs).
// How late the lab's delay links were (lab_delay_link): how long after its due time (its
// arrival at the link plus the link's delay) each frame went out, since the last time they
// were asked. A frame the forwarder read after its due time counts as late from its due time.
struct TLabLateness {
    std::size_t frames = 0; // on every link, both ways
    std::chrono::nanoseconds median{};
    std::chrono::nanoseconds p95{};
    std::chrono::nanoseconds max{};
    // How long after reaching the link frames were read: lateness only where that passed a
    // frame's due time. Unstamped frames (arrival unknown) started their delays when read,
    // so their late reads went uncounted.
    std::chrono::nanoseconds readP95{};
    std::chrono::nanoseconds readMax{};
    std::size_t unstamped = 0;
    // Per ICMP echo (identifier, sequence): the lateness summed over its request's frames and
    // its answer's (an echo reply, or an error quoting the request), on every link crossed.
    std::map<std::pair<std::uint16_t, std::uint16_t>, std::chrono::nanoseconds> probes;
};

class TLabNetwork {
public:
    // Builds the lab; throws TLabError (having removed what it had built) when it cannot.
    explicit TLabNetwork(const TLabScenario& scenario);
    ~TLabNetwork();
    TLabNetwork(const TLabNetwork&) = delete;
    TLabNetwork& operator=(const TLabNetwork&) = delete;

    const TLabScenario& Scenario() const { return FScenario; }

    // Names of the namespaces (for `ip netns exec` and TLabNamespaceScope).
    const std::string& SourceNamespace() const { return FNamespaces.front(); }
    const std::string& RouterNamespace(int router) const; // 1 to the number of routers
    const std::string& TargetNamespace() const { return FNamespaces.back(); }
    // The second router of the scenario's split hop; empty without one.
    const std::string& SplitNamespace() const { return FSplitNamespace; }
    const std::vector<std::string>& Namespaces() const { return FNamespaces; }

    // Runs a command in namespace ns through `ip netns exec`, so that the source's hosts
    // file and name server apply; with user set (a user name such as "nobody"), as that
    // user with that user's group and no other groups. Waits for its end.
    TLabCommandResult Run(const std::string& ns, const std::vector<std::string>& argv,
                          const std::string& user = {}) const;
    // The same, but returns at once; the caller waits for the process.
    TLabProcess Start(const std::string& ns, const std::vector<std::string>& argv,
                      const std::string& user = {}) const;

    // Runs body in-process on a thread of its own inside namespace ns (see LabInNamespace).
    void InNamespace(const std::string& ns, const std::function<void()>& body) const;

    // One of the ICMP counters of /proc/net/snmp in namespace ns ("InEchos", "OutEchoReps"),
    // or of ICMPv6 in /proc/net/snmp6 ("Icmp6InEchos").
    long IcmpCounter(const std::string& ns, const std::string& counter) const;

    // The true round trip from the source to node hop and back: the sum of the link delays
    // on the way, both directions. Hop number of routers + 1 is the target.
    std::chrono::microseconds RoundTripTo(int hop) const;

    // What the delay links counted of their own lateness since the last call (or their
    // start); all zero in a lab without delayed links. Throws TLabError when the forwarder
    // does not answer.
    TLabLateness DelayLinkLateness() const;

private:
    void Build();
    void TearDown() noexcept;
    void CreateNamespaces();
    void ApplySysctls();
    void StartDelayLinks();
    void CreateVethLinks();
    void ConfigureNodes();
    void WriteNameFiles();
    void StartNameServer();
    const std::string& NameServerNamespace() const;
    std::string NameServerAddress() const;
    void StartEchoResponder();
    void BuildSplit();
    void FilterEchoAtRouters();
    void ListenAtTarget();
    void StartMplsResponders();

    const TLabScenario FScenario;
    std::string FPrefix;
    std::vector<std::string> FNamespaces; // source, routers, target
    std::vector<std::string> FCreated;    // those that exist now
    std::string FSplitNamespace;          // the second router of a split hop
    bool FNameFilesWritten = false;
    std::vector<std::unique_ptr<TLabProcess>> FHelpers;
    TLabProcess* FDelayLinks = nullptr; // among FHelpers, when the lab has delayed links
    std::vector<int> FListeners;        // the target's listening TCP sockets
};

// Removes the namespaces, helpers and files of labs whose process has ended without removing
// them (killed, crashed): every "hwlab-PID-..." namespace whose PID no longer runs.
void RemoveAbandonedLabs();
