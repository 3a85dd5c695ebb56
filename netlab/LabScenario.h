// SPDX-License-Identifier: MIT
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// A lab network as data: a source, a chain of routers and a target, each in a network
// namespace of its own, joined by links in that order:
//
//   source -- router 1 -- router 2 -- ... -- router n -- target
//
// Probes are sent from the source. Every address below is an address inside the lab. A lab
// is IPv4 or IPv6 throughout, as its source address is (names may point anywhere).

enum class TLabRouterMode {
    Answers, // forwards, and answers a probe whose TTL runs out with Time Exceeded
    Silent,  // forwards, but sends no ICMP message of its own
    // Has no route to the target: answers probes for it with host unreachable (IPv6: no
    // route, which reads as net unreachable). The kernel
    // limits these answers to about five at once, then one a second, per router (set by
    // net.ipv4.route.error_cost, which is machine-wide and left alone): a test should not
    // need more from one router.
    Unreachable,
};

struct TLabRouter {
    // Its address on the link towards the source: the one its answers come from.
    std::string address;
    TLabRouterMode mode = TLabRouterMode::Answers;
    // One-way delay of the link from the previous node to this router, each direction.
    // Links without delay are veth pairs; delayed links go through a user-space forwarder.
    std::chrono::microseconds linkDelay{0};
    // Drops the ICMP echo requests it would forward (an nftables rule), and forwards UDP and
    // TCP as ever: a path that echo probes cannot show.
    bool dropsEcho = false;
    // IPv4 labs: answers the probes whose TTL runs out here itself, with a Time Exceeded
    // that carries this MPLS label stack (outermost first) in its ICMP extensions, as a
    // label-switching router does. Empty: the kernel answers, without extensions.
    std::vector<std::uint32_t> mplsLabels{};
};

// A user-space echo responder in the target, which then ignores echo requests itself.
struct TLabEchoResponder {
    static constexpr int kNoAnswer = -1;
    // Delay of the answer to each echo request, in the order the requests arrive; the last
    // entry holds for all later requests. kNoAnswer: that request is not answered.
    std::vector<int> delaysMs{0};
    int copies = 1;    // every answer is sent this many times...
    int copyGapMs = 0; // ...this far apart
    // Before each answer, at once: an echo reply with another identifier, one with another
    // sequence number, and, when strayAddress is set, a right one from strayAddress (not an
    // address of a router: a router drops packets that claim to come from itself).
    bool strays = false;
    std::string strayAddress;
};

struct TLabName {
    std::string name;
    std::string address;
};

// A DNS TXT record the lab's name server serves.
struct TLabTextRecord {
    std::string name;
    std::string text;
};

// A hop whose traffic is split: router afterRouter sends every other probe whose TTL runs
// out at the next hop to a second router beside router afterRouter + 1 (an nftables
// counter, numgen inc mod 2: the first such probe goes the usual way, the second to the
// second router, and so on), which answers from address and forwards to the node after
// router afterRouter + 1. IPv4 labs; afterRouter from 1 to the number of routers - 1.
struct TLabSplit {
    int afterRouter = 1;
    std::string address;
    // Splits by flow instead, as load balancers that hash flows do: every packet for the
    // target goes the usual way or the second router's by the lowest bit of bytes 2 and 3 of
    // its transport header (UDP and TCP: the destination port; ICMP: the checksum). Probes of
    // one flow so always take the same way; flows numbered one apart take different ways.
    bool byFlow = false;
};

struct TLabScenario {
    std::string sourceAddress = "10.0.0.2";
    std::vector<TLabRouter> routers;
    std::string targetAddress = "10.9.9.9";
    std::chrono::microseconds targetLinkDelay{0}; // link from the last router to the target
    bool targetAnswers = true;                    // false: the target ignores echo requests
    std::optional<TLabEchoResponder> responder;
    std::optional<TLabSplit> split;
    // TCP ports the target listens on: the lab holds a listening socket there, whose
    // handshakes complete (SYN-ACK) without anyone accepting them. On other ports the
    // target's kernel answers a SYN with a reset.
    std::vector<int> targetTcpPorts;
    // Whether net.ipv4.ping_group_range of the source admits every group: then ICMP
    // datagram sockets may be opened there; else only raw sockets, by privileged users.
    bool datagramSockets = true;
    // Whether code run in-process in the source (TLabNetwork::InNamespace) goes without
    // CAP_NET_RAW of its own, as an ordinary user does: its raw ICMP sockets then come from
    // the capability helper, which it starts as root and which so gets the capability back.
    bool probesThroughHelper = false;
    // Names for programs run in the source (through TLabNetwork::Run): its /etc/hosts...
    std::vector<TLabName> hostsFile;
    // ...and its name server, a dnsmasq that knows dnsNames (forward and reverse) and
    // answers every other name and address "not found" at once. Without dns, the source's
    // resolver points at a port where nothing listens.
    bool dns = false;
    std::vector<TLabName> dnsNames;
    std::vector<TLabTextRecord> dnsTextRecords; // TXT records of that name server
    // Domains ("fail.lab") whose names that name server cannot get an answer for: lookups
    // under them fail as with a name server that is down (try again later).
    std::vector<std::string> failingDomains;
    // The name server runs in the target instead, on targetAddress, so that every query
    // crosses the chain and its delays (targetLinkDelay in front of it): a slow server.
    bool nameServerInTarget = false;
    // An nftables rule where the name server runs drops every query: a server that never
    // answers.
    bool nameServerDropsQueries = false;
    // The source's resolver options ("options" of its resolv.conf); empty: the system's
    // defaults (5 s per try, 2 tries).
    std::string resolverOptions = "timeout:1 attempts:1";
};

// A chain of routerCount routers that answer, at 10.0.k.1 for router k, every link (target
// link included) with the same one-way delay.
TLabScenario LabChain(int routerCount, std::chrono::microseconds linkDelay = {});
// The same over IPv6: source fd00::2, router k at fd00:k::1, target fd00:9::9.
TLabScenario LabChain6(int routerCount, std::chrono::microseconds linkDelay = {});
