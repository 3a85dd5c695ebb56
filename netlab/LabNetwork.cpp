// SPDX-License-Identifier: MIT
#include "LabNetwork.h"

#include "LabCapabilities.h"

#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <netinet/in.h>
#include <pwd.h>
#include <set>
#include <sstream>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

// Implementation notes: a lab is IPv4 or IPv6 throughout, as its source address says. An IPv6
// lab keeps duplicate address detection, router solicitations and advertisements off, so
// that addresses are usable at once and nothing but the probes travels; its internal
// addresses are fd64:N::1 where an IPv4 lab has 100.64.N.1.
//
// Links are numbered from the source: link i joins node i (its device
// "next") and node i + 1 (its device "prev"); node 0 is the source, node n + 1 the target.
// Every link is point-to-point ("addr add A peer B"), so a scenario may give any addresses.
// A node's address on "prev" is the one the scenario names; its address on "next" is an
// internal one (the source's own address for the source). Routers route everything towards
// the target and the source's address back, so every answer comes back along the chain.

namespace {

using namespace std::chrono_literals;

// Builds a chain of network namespaces from a TLabScenario and runs commands in it. The
// constructor names the namespaces, then Build checks the scenario and sets up namespaces,
// sysctls, links, addresses and routes before the helper processes, nftables rules and listeners
// that rely on them. Those steps find a node by its index in FNamespaces, source first and target
// last. FCreated, FHelpers, FListeners and FNameFilesWritten record what exists so far, and
// TearDown undoes what they record, after a failed Build as well as at the end.
constexpr const char* kNamePrefix = "hwlab-";
constexpr int kMaxRouters = 254;
// Values for ping_group_range, which names the groups that may open ICMP datagram sockets. This
// one spans the group IDs from 0 to the highest the kernel takes.
constexpr const char* kAllGroups = "0 2147483647";
// A first group above the last makes an empty range, so nobody may open such a socket, root
// included.
constexpr const char* kNoGroup = "1 0";

// Where routers' own packets go when they must stay silent, and the target's route when
// they must not reach it.
constexpr const char* kSilentTable = "100";
constexpr const char* kUnreachableTable = "101";
// Where a split hop's router sends the probes it marks.
constexpr const char* kSplitTable = "102";

// inet_pton gives 1 only for a complete address. A host name, an empty string or a prefix such as
// "fd00::2/64" gives 0 and so counts as not IPv6.
bool IsIpv6Address(const std::string& text) {
    in6_addr address{};
    return ::inet_pton(AF_INET6, text.c_str(), &address) == 1;
}

bool IsIpv6Lab(const TLabScenario& scenario) { return IsIpv6Address(scenario.sourceAddress); }

std::string OutboundAddress(std::size_t node, const TLabScenario& scenario) {
    if (node == 0)
        return scenario.sourceAddress;
    return IsIpv6Lab(scenario) ? "fd64:" + std::to_string(node) + "::1"
                               : "100.64." + std::to_string(node) + ".1";
}

// The prefix length of one host's route.
const char* HostRoute(const TLabScenario& scenario) { return IsIpv6Lab(scenario) ? "/128" : "/32"; }

// The node's address on "prev". With three routers, node 1 gives routers[0] and node 4 the target.
// The node must be at least 1: the source has no "prev", and 0 would index before the first
// router.
std::string InboundAddress(std::size_t node, const TLabScenario& scenario) {
    return node <= scenario.routers.size() ? scenario.routers[node - 1].address
                                           : scenario.targetAddress;
}

// Link i ends at node i + 1, which is routers[i], so a router's linkDelay belongs to the link on
// its source side. The last link has no router at its far end and takes targetLinkDelay.
std::chrono::microseconds LinkDelay(std::size_t link, const TLabScenario& scenario) {
    return link < scenario.routers.size() ? scenario.routers[link].linkDelay
                                          : scenario.targetLinkDelay;
}

// Fixed hardware addresses, so that neighbour entries can be static.
std::string LinkMac(std::size_t link, bool nextSide) {
    // The first byte, 02, marks a locally administered unicast address. Link 258 gives
    // 02:4c:01:02:00:01 on its "next" side and the same ending in 02 on its "prev" side, so both
    // ends can work out each other's address without asking.
    char text[32];
    std::snprintf(text, sizeof text, "02:4c:%02x:%02x:00:%02x", unsigned(link >> 8),
                  unsigned(link & 0xff), nextSide ? 1u : 2u);
    return text;
}

// inet_pton wants all four decimal parts, so a short form such as "10.1" is refused.
bool IsDottedAddress(const std::string& text) {
    in_addr address{};
    return ::inet_pton(AF_INET, text.c_str(), &address) == 1;
}

// Feeds all commands, one a line, to a single ip process through its standard input. Without
// -force, ip stops at the first command that fails, so later lines may rely on earlier ones. An
// empty ns runs the batch in the caller's own namespace.
void IpBatch(const std::string& ns, const std::string& commands, bool ipv6 = false) {
    std::vector<std::string> argv{"ip"};
    if (ipv6) // rules and routes without an address in them default to IPv4
        argv.push_back("-6");
    if (!ns.empty())
        argv.insert(argv.end(), {"-n", ns});
    argv.insert(argv.end(), {"-batch", "-"});
    LabRunChecked(argv, commands);
}

// {10, 250} becomes "10,250", and an empty list an empty string.
std::string Join(const std::vector<int>& values) {
    std::string text;
    for (int value : values)
        text += (text.empty() ? "" : ",") + std::to_string(value);
    return text;
}

// Signal 0 delivers nothing and only checks the process. EPERM means that it exists but belongs to
// someone else, so ESRCH alone counts as gone.
bool ProcessExists(pid_t pid) { return ::kill(pid, 0) == 0 || errno != ESRCH; }

void WaitForTcpPort(const std::string& ns, const std::string& host, std::uint16_t port,
                    std::chrono::milliseconds limit) {
    LabInNamespace(ns, [&] {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        for (;;) {
            // A new socket for each try: after a failed connect the state of the old one is
            // unspecified.
            const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_in address{};
            address.sin_family = AF_INET;
            address.sin_port = htons(port);
            ::inet_pton(AF_INET, host.c_str(), &address.sin_addr);
            const bool connected =
                ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
            ::close(fd);
            if (connected)
                return;
            // Checked after the attempt, so even a limit of zero tries once.
            if (std::chrono::steady_clock::now() >= deadline)
                throw TLabError("nothing listens on port " + std::to_string(port) + " in " + ns);
            std::this_thread::sleep_for(5ms);
        }
    });
}

} // namespace

// Cleans up after lab processes that ended without TearDown. It relies on the names the
// TLabNetwork constructor makes, with the owner's process ID right after the prefix; a change to
// that format must be made in both places.
void RemoveAbandonedLabs() {
    std::error_code error;
    std::set<std::string> abandoned;
    // With the error code, a missing /run/netns gives an empty loop instead of an exception. Names
    // are gathered first and deleted later, so the directory does not change while it is being
    // read.
    for (const auto& entry : std::filesystem::directory_iterator("/run/netns", error)) {
        const std::string name = entry.path().filename().string();
        if (name.rfind(kNamePrefix, 0) != 0)
            continue;
        // atol stops at the first character that is no digit: "hwlab-4242-1-src" gives 4242. A
        // name with no number there gives 0, which the next check leaves alone.
        const pid_t owner = static_cast<pid_t>(std::atol(name.c_str() + std::strlen(kNamePrefix)));
        if (owner > 0 && owner != ::getpid() && !ProcessExists(owner))
            abandoned.insert(name);
    }
    for (const std::string& name : abandoned) {
        // Only helpers of the dead lab run there: the lab's own processes.
        std::istringstream pids(LabRun({"ip", "netns", "pids", name}).output);
        // Killed before the namespace is deleted: deleting removes only the name, and a running
        // process would keep the namespace itself alive, out of reach of `ip netns pids`.
        for (pid_t pid; pids >> pid;)
            ::kill(pid, SIGKILL);
        LabRun({"ip", "netns", "del", name});
        std::filesystem::remove_all("/etc/netns/" + name, error);
    }
}

// Takes the modes and delays of LabChain and replaces the addresses. Router 2 becomes fd00:2::1.
// The number is written in decimal but read as hexadecimal, which still gives each router its own
// address. Router 9 shares the target's fd00:9 beginning, yet fd00:9::1 and fd00:9::9 differ.
TLabScenario LabChain6(int routerCount, std::chrono::microseconds linkDelay) {
    TLabScenario scenario = LabChain(routerCount, linkDelay);
    scenario.sourceAddress = "fd00::2";
    for (int router = 1; router <= routerCount; ++router)
        scenario.routers[static_cast<std::size_t>(router) - 1].address =
            "fd00:" + std::to_string(router) + "::1";
    scenario.targetAddress = "fd00:9::9";
    return scenario;
}

// Router 3 gets 10.0.3.1. Each link has the same delay, the last one included, so the round trip
// to hop h is 2 * h * linkDelay. The source and target addresses stay at the defaults of
// TLabScenario.
TLabScenario LabChain(int routerCount, std::chrono::microseconds linkDelay) {
    TLabScenario scenario;
    for (int router = 1; router <= routerCount; ++router)
        scenario.routers.push_back(
            {"10.0." + std::to_string(router) + ".1", TLabRouterMode::Answers, linkDelay});
    scenario.targetLinkDelay = linkDelay;
    return scenario;
}

TLabNetwork::TLabNetwork(const TLabScenario& scenario) : FScenario(scenario) {
    // Tells apart several labs of one process, also when threads build them at the same time. The
    // second lab of process 4242 has names such as hwlab-4242-2-r1.
    static std::atomic<int> counter{0};
    FPrefix = kNamePrefix + std::to_string(::getpid()) + "-" + std::to_string(++counter) + "-";
    // The order of these entries is the node numbering: source at 0, router r at r, target last.
    // The namespace of a split hop is kept out of this list, since the loops over it take
    // neighbouring entries as linked.
    FNamespaces.push_back(FPrefix + "src");
    for (std::size_t router = 1; router <= FScenario.routers.size(); ++router)
        FNamespaces.push_back(FPrefix + "r" + std::to_string(router));
    FNamespaces.push_back(FPrefix + "dst");
    try {
        Build();
    } catch (...) {
        // The destructor does not run for an object whose constructor threw, so whatever Build had
        // made is removed here.
        TearDown();
        throw;
    }
}

TLabNetwork::~TLabNetwork() { TearDown(); }

// Routers count from 1. As the source holds entry 0 of FNamespaces, the router's number is its
// index there without any shift.
const std::string& TLabNetwork::RouterNamespace(int router) const {
    if (router < 1 || router > static_cast<int>(FScenario.routers.size()))
        throw TLabError("no router " + std::to_string(router) + " in this lab");
    return FNamespaces[static_cast<std::size_t>(router)];
}

void TLabNetwork::Build() {
    // The scenario is checked before anything is made on the machine, so a bad one leaves nothing
    // to undo.
    if (FScenario.routers.size() > static_cast<std::size_t>(kMaxRouters))
        throw TLabError("a lab has at most " + std::to_string(kMaxRouters) + " routers");
    std::vector<std::string> addresses{FScenario.sourceAddress, FScenario.targetAddress};
    for (const TLabRouter& router : FScenario.routers)
        addresses.push_back(router.address);
    const bool ipv6 = IsIpv6Lab(FScenario);
    for (const std::string& address : addresses)
        if (ipv6 ? !IsIpv6Address(address) || address.rfind("fd64:", 0) == 0
                 : !IsDottedAddress(address) || address.rfind("100.64.", 0) == 0)
            throw TLabError("not a usable lab address: \"" + address + "\"");

    static std::once_flag abandonedRemoved;
    // Runs once for the process, before its first lab. If it throws, call_once does not count the
    // call as done and the next lab tries again.
    std::call_once(abandonedRemoved, RemoveAbandonedLabs);
    CreateNamespaces();
    // Must come before the links: a new device takes its settings from conf/default at the moment
    // it is made.
    ApplySysctls();
    // Both this step and CreateVethLinks come before ConfigureNodes, which expects a "next" and a
    // "prev" device on each link, whoever made them.
    StartDelayLinks();
    CreateVethLinks();
    ConfigureNodes();
    WriteNameFiles();
    if (FScenario.dns)
        StartNameServer();
    if (FScenario.responder)
        StartEchoResponder();
    if (FScenario.split)
        BuildSplit();
    FilterEchoAtRouters();
    ListenAtTarget();
    StartMplsResponders();
}

// For each router with labels, drops the expiring probes in the kernel and starts a responder that
// answers them instead. Packet sockets see a frame before the prerouting hook does, so the drop
// does not hide the probe from the responder.
void TLabNetwork::StartMplsResponders() {
    for (std::size_t router = 0; router < FScenario.routers.size(); ++router) {
        const std::vector<std::uint32_t>& labels = FScenario.routers[router].mplsLabels;
        if (labels.empty())
            continue;
        if (IsIpv6Lab(FScenario))
            throw TLabError("a router with MPLS labels needs an IPv4 lab");
        // routers[0] is node 1, hence the shift by one.
        const std::string& ns = FNamespaces[router + 1];
        // Probes whose TTL runs out here never reach the kernel's forwarding, which would
        // answer them too: the responder answers them from its packet socket.
        LabRunChecked({"ip", "netns", "exec", ns, "nft", "-f", "-"},
                      "table ip hwlab_mpls {\n"
                      "  chain prerouting {\n"
                      "    type filter hook prerouting priority -300; policy accept;\n"
                      "    ip daddr " +
                          FScenario.targetAddress +
                          " ip ttl 1 drop\n"
                          "  }\n"
                          "}\n");
        std::string stack;
        for (const std::uint32_t label : labels)
            stack += (stack.empty() ? "" : ",") + std::to_string(label);
        auto process = std::make_unique<TLabProcess>(
            std::vector<std::string>{"ip", "netns", "exec", ns, HOPWARDEN_LAB_MPLS_RESPONDER,
                                     "prev", FScenario.targetAddress, stack});
        // The helper's first line tells whether it started. Waiting for it means that no probe is
        // sent before the responder can answer; any other text goes into the error.
        const std::string line = process->ReadLine(10s);
        if (line != "ready")
            throw TLabError("MPLS responder: " + line);
        FHelpers.push_back(std::move(process));
    }
}

// The forward hook sees only packets passing through. Echo requests to the router itself are still
// answered, and so are probes whose TTL runs out here, as Linux checks the TTL before this hook.
// Only echo requests meant for nodes further on are lost.
void TLabNetwork::FilterEchoAtRouters() {
    for (std::size_t router = 0; router < FScenario.routers.size(); ++router)
        if (FScenario.routers[router].dropsEcho)
            LabRunChecked({"ip", "netns", "exec", FNamespaces[router + 1], "nft", "-f", "-"},
                          "table inet hwlab_echo {\n"
                          "  chain forward {\n"
                          "    type filter hook forward priority 0; policy accept;\n"
                          "    icmp type echo-request drop\n"
                          "    icmpv6 type echo-request drop\n"
                          "  }\n"
                          "}\n");
}

// A socket stays in the namespace where it was made, so these go on listening in the target after
// the worker thread has ended. Nothing here accepts: the kernel completes the handshakes by itself
// until the backlog is full.
void TLabNetwork::ListenAtTarget() {
    const bool ipv6 = IsIpv6Lab(FScenario);
    LabInNamespace(TargetNamespace(), [&] {
        for (const int port : FScenario.targetTcpPorts) {
            const int fd = ::socket(ipv6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            if (fd < 0)
                throw TLabError(LabSystemError("a listening socket in the target", errno));
            // Recorded before bind and listen, so that TearDown closes the descriptor when one of
            // them fails. The caller waits for the worker thread meanwhile, so the two do not
            // touch the list at once.
            FListeners.push_back(fd);
            // Zeroed, so the address part is the wildcard and the port listens on each address of
            // the target.
            sockaddr_storage address{};
            socklen_t size = sizeof(sockaddr_in);
            if (ipv6) {
                auto& address6 = reinterpret_cast<sockaddr_in6&>(address);
                address6.sin6_family = AF_INET6;
                address6.sin6_port = htons(static_cast<std::uint16_t>(port));
                size = sizeof address6;
            } else {
                auto& address4 = reinterpret_cast<sockaddr_in&>(address);
                address4.sin_family = AF_INET;
                address4.sin_port = htons(static_cast<std::uint16_t>(port));
            }
            if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), size) != 0 ||
                ::listen(fd, 1024) != 0)
                throw TLabError(LabSystemError(
                    "listening on TCP port " + std::to_string(port) + " in the target", errno));
        }
    });
}

void TLabNetwork::CreateNamespaces() {
    std::string commands;
    for (const std::string& ns : FNamespaces)
        commands += "netns add " + ns + "\n";
    // The batch stops at the first name it cannot add, and the exit code does not say how many
    // were made. The files under /run/netns do, so they decide what TearDown has to delete.
    const TLabCommandResult result = LabRun({"ip", "-batch", "-"}, commands);
    for (const std::string& ns : FNamespaces)
        if (std::filesystem::exists(LabNamespacePath(ns)))
            FCreated.push_back(ns);
    if (result.exitCode != 0 || FCreated.size() != FNamespaces.size())
        throw TLabError("cannot create network namespaces: " + result.errors);
}

// Writes each node's settings by its role. Router and target limits on ICMP are lifted because a
// lost answer would look like a lost probe. The files of IPv6 settings exist only with kernel
// support, and LabWriteNetSysctls throws on a file it cannot open, hence the check for them first.
void TLabNetwork::ApplySysctls() {
    const bool haveIpv6 = std::filesystem::exists("/proc/sys/net/ipv6");
    const bool ipv6 = IsIpv6Lab(FScenario);
    if (ipv6 && !haveIpv6)
        throw TLabError("an IPv6 lab needs a kernel with IPv6");
    const std::size_t target = FNamespaces.size() - 1;
    for (std::size_t node = 0; node < FNamespaces.size(); ++node) {
        std::vector<TLabSysctl> settings;
        if (haveIpv6 && !ipv6) // no router solicitations or address probes on the links
            settings.insert(settings.end(), {{"ipv6/conf/all/disable_ipv6", "1"},
                                             {"ipv6/conf/default/disable_ipv6", "1"}});
        if (ipv6) {
            // Addresses usable at once, and no traffic of the links' own.
            for (const char* scope : {"all", "default"})
                for (const char* key :
                     {"accept_dad", "dad_transmits", "router_solicitations", "accept_ra",
                      "mldv1_unsolicited_report_interval", "mldv2_unsolicited_report_interval"})
                    settings.push_back({std::string("ipv6/conf/") + scope + "/" + key, "0"});
            if (node > 0 && node < target)
                settings.insert(settings.end(),
                                {{"ipv6/conf/all/forwarding", "1"}, {"ipv6/icmp/ratelimit", "0"}});
            if (node == target)
                settings.push_back({"ipv6/icmp/ratelimit", "0"});
            // The kernel must not answer echo requests when the target is to stay silent, or when
            // the echo responder answers in its place; otherwise each probe would get an extra
            // reply.
            if (node == target && (!FScenario.targetAnswers || FScenario.responder))
                settings.push_back({"ipv6/icmp/echo_ignore_all", "1"});
        }
        // Reverse path filtering uses the higher of the "all" and the device value, so both are
        // cleared. With a split hop, probes reach the joining node on a device its route to the
        // source does not use, and a strict filter would drop them.
        settings.insert(settings.end(),
                        {{"ipv4/conf/all/rp_filter", "0"}, {"ipv4/conf/default/rp_filter", "0"}});
        // Only the source sends probes, so only there does it matter who may open ICMP datagram
        // sockets.
        if (node == 0)
            settings.push_back(
                {"ipv4/ping_group_range", FScenario.datagramSockets ? kAllGroups : kNoGroup});
        if (node == target)
            // The target's Port Unreachable answers UDP probes: every one of them.
            settings.insert(settings.end(), {{"ipv4/icmp_ratelimit", "0"},
                                             {"ipv4/icmp_msgs_per_sec", "1000000"},
                                             {"ipv4/icmp_msgs_burst", "1000000"}});
        if (node > 0 && node < target)
            // Routers answer every probe: rate limits would lose answers of repeated traces.
            settings.insert(settings.end(), {{"ipv4/ip_forward", "1"},
                                             {"ipv4/icmp_ratelimit", "0"},
                                             {"ipv4/icmp_msgs_per_sec", "1000000"},
                                             {"ipv4/icmp_msgs_burst", "1000000"}});
        if (node == target && (!FScenario.targetAnswers || FScenario.responder))
            settings.push_back({"ipv4/icmp_echo_ignore_all", "1"});
        LabWriteNetSysctls(FNamespaces[node], settings);
    }
}

// One forwarder process serves all links that have a delay. A link of 5 ms between the source and
// router 1 is passed as "SRC:next:R1:prev:5000", with the two namespace names and the delay in
// microseconds.
void TLabNetwork::StartDelayLinks() {
    std::vector<std::string> argv{HOPWARDEN_LAB_DELAY_LINK};
    for (std::size_t link = 0; link + 1 < FNamespaces.size(); ++link) {
        const std::chrono::microseconds delay = LinkDelay(link, FScenario);
        if (delay > 0us)
            argv.push_back(FNamespaces[link] + ":next:" + FNamespaces[link + 1] +
                           ":prev:" + std::to_string(delay.count()));
    }
    // Only the program name is there, so no link has a delay. FDelayLinks then stays null, which
    // DelayLinkLateness takes as nothing to report.
    if (argv.size() == 1)
        return;
    auto forwarder = std::make_unique<TLabProcess>(argv);
    std::string line = forwarder->ReadLine(10s);
    // Any number of warning lines may come before the line that tells the outcome.
    for (; line.rfind("warning ", 0) == 0; line = forwarder->ReadLine(10s)) {
        // E.g. no real-time priority: every lab of this process runs the same way, say it once.
        static std::mutex toldLock;
        // Shared by all labs of the process, which may be built on several threads, hence the
        // lock. insert reports true only for a line not seen before, and the 8 skipped characters
        // are "warning ".
        static std::set<std::string> told;
        const std::lock_guard lock(toldLock);
        if (told.insert(line).second)
            std::fprintf(stderr, "lab_delay_link: %s\n", line.c_str() + 8);
    }
    if (line != "ready")
        throw TLabError("delay link forwarder: " + line);
    // Taken before the move, which empties the unique_ptr. FHelpers owns the process; this pointer
    // is good only until TearDown removes it.
    FDelayLinks = forwarder.get();
    FHelpers.push_back(std::move(forwarder));
}

// Asks the forwarder for its figures and reads lines until "end". The first word of a line says
// which fields follow, with times in nanoseconds. Without a forwarder the result is an empty
// TLabLateness. Question and answer share one pipe, so only one thread may ask at a time.
TLabLateness TLabNetwork::DelayLinkLateness() const {
    TLabLateness lateness;
    if (FDelayLinks == nullptr)
        return lateness;
    FDelayLinks->WriteInput("lateness\n");
    for (;;) {
        std::istringstream line(FDelayLinks->ReadLine(10s));
        std::string word;
        line >> word;
        if (word == "end")
            return lateness;
        if (word == "frames") {
            long long median = 0, p95 = 0, max = 0;
            line >> lateness.frames >> median >> p95 >> max;
            lateness.median = std::chrono::nanoseconds(median);
            lateness.p95 = std::chrono::nanoseconds(p95);
            lateness.max = std::chrono::nanoseconds(max);
        } else if (word == "reads") {
            long long count = 0, median = 0, p95 = 0, max = 0;
            // The count and the median have to be read to reach the fields after them, but are not
            // kept.
            line >> count >> median >> p95 >> max >> lateness.unstamped;
            lateness.readP95 = std::chrono::nanoseconds(p95);
            lateness.readMax = std::chrono::nanoseconds(max);
        } else if (word == "probe") {
            unsigned identifier = 0, sequence = 0;
            long long total = 0;
            line >> identifier >> sequence >> total;
            // Keyed by the 16-bit identifier and sequence number of an echo probe: "probe 4242 7
            // 15000" stores 15000 ns under {4242, 7}. A later line for the same pair replaces the
            // earlier one.
            lateness.probes[{static_cast<std::uint16_t>(identifier),
                             static_cast<std::uint16_t>(sequence)}] =
                std::chrono::nanoseconds(total);
        } else {
            throw TLabError("delay link forwarder: unexpected \"" + line.str() + "\"");
        }
    }
}

void TLabNetwork::CreateVethLinks() {
    std::string commands;
    for (std::size_t link = 0; link + 1 < FNamespaces.size(); ++link)
        if (LinkDelay(link, FScenario) <= 0us)
            commands += "link add next netns " + FNamespaces[link] +
                        " type veth peer name prev netns " + FNamespaces[link + 1] + "\n";
    // The batch runs in the caller's namespace, but each end is created directly in its own node.
    // The many devices called "next" and "prev" therefore never meet under one name.
    if (!commands.empty())
        IpBatch({}, commands);
}

void TLabNetwork::ConfigureNodes() {
    const std::size_t target = FNamespaces.size() - 1;
    const bool ipv6 = IsIpv6Lab(FScenario);
    for (std::size_t node = 0; node <= target; ++node) {
        std::string commands = "link set dev lo up\n";
        auto side = [&](const std::string& device, std::size_t link, bool nextSide,
                        const std::string& own, const std::string& peer) {
            commands += "link set dev " + device + " address " + LinkMac(link, nextSide) + "\n";
            commands += "addr add " + own + " peer " + peer + " dev " + device +
                        (ipv6 ? " nodad" : "") + "\n";
            commands += "link set dev " + device + " up\n";
            // IPv6 makes the route to the peer only while the link has a carrier, and may drop
            // it when the other end comes up: the lab adds its own.
            if (ipv6)
                commands += "route replace " + peer + "/128 dev " + device + "\n";
            // A permanent entry with the other end's fixed address means no ARP or neighbour
            // discovery on the link, so even the first probe travels without waiting for a lookup.
            commands += "neigh replace " + peer + " lladdr " + LinkMac(link, !nextSide) + " dev " +
                        device + " nud permanent\n";
        };
        if (node > 0)
            side("prev", node - 1, false, InboundAddress(node, FScenario),
                 OutboundAddress(node - 1, FScenario));
        if (node < target)
            side("next", node, true, OutboundAddress(node, FScenario),
                 InboundAddress(node + 1, FScenario));

        if (node < target)
            commands +=
                "route add default via " + InboundAddress(node + 1, FScenario) + " dev next\n";
        else
            commands +=
                "route add default via " + OutboundAddress(node - 1, FScenario) + " dev prev\n";
        // Router 1 needs no such route, as the source is its direct peer on "prev". The target
        // needs none either, since its default route already leads back.
        if (node > 1 && node < target)
            commands += "route add " + FScenario.sourceAddress + HostRoute(FScenario) + " via " +
                        OutboundAddress(node - 1, FScenario) + " dev prev\n";
        if (node > 0 && node < target) {
            switch (FScenario.routers[node - 1].mode) {
            case TLabRouterMode::Answers:
                break;
            // "iif lo" matches packets the router makes itself. Preference 100 comes before the
            // main table, so they meet the blackhole route and vanish, while probes in transit do
            // not match the rule.
            case TLabRouterMode::Silent:
                // The router's own packets (its ICMP errors) find no route; forwarding still
                // uses the main table.
                commands += std::string("rule add iif lo lookup ") + kSilentTable + " pref 100\n";
                commands += std::string("route add blackhole default table ") + kSilentTable + "\n";
                break;
            case TLabRouterMode::Unreachable:
                // Only packets to the target match. The unreachable route makes the router send an
                // ICMP error to the source, and that error still finds its way by the main table.
                commands += "rule add to " + FScenario.targetAddress + HostRoute(FScenario) +
                            " lookup " + kUnreachableTable + " pref 101\n";
                commands +=
                    std::string("route add unreachable default table ") + kUnreachableTable + "\n";
                break;
            }
        }
        IpBatch(FNamespaces[node], commands, ipv6);
    }
}

void TLabNetwork::WriteNameFiles() {
    // The source never asks the machine's own resolver: its hosts file and name server are
    // the lab's. The files apply to commands run through `ip netns exec`.
    const std::filesystem::path directory = "/etc/netns/" + SourceNamespace();
    std::filesystem::create_directories(directory);
    // Set as soon as the directory exists, so TearDown removes it even if writing the files fails.
    FNameFilesWritten = true;
    std::ofstream hosts(directory / "hosts");
    hosts << "127.0.0.1\tlocalhost\n";
    for (const TLabName& entry : FScenario.hostsFile)
        hosts << entry.address << '\t' << entry.name << '\n';
    std::ofstream resolver(directory / "resolv.conf");
    resolver << "nameserver " << NameServerAddress() << '\n';
    if (!FScenario.resolverOptions.empty())
        resolver << "options " << FScenario.resolverOptions << '\n';
    // Flushing brings a failed write to light here. A stream that could not be opened has failed
    // already and is caught by the same test.
    if (!hosts.flush() || !resolver.flush())
        throw TLabError("cannot write the name files in " + directory.string());
}

const std::string& TLabNetwork::NameServerNamespace() const {
    return FScenario.nameServerInTarget ? TargetNamespace() : SourceNamespace();
}

std::string TLabNetwork::NameServerAddress() const {
    return FScenario.nameServerInTarget ? FScenario.targetAddress : "127.0.0.1";
}

// Starts dnsmasq as a helper and waits until it accepts connections. It answers from the given
// records alone: "--local=/#/" keeps it from forwarding any name, except in the failing domains
// below, whose more specific entries win. An empty "--pid-file" writes no such file, so several
// labs do not collide, and "--log-facility=-" logs to standard error.
void TLabNetwork::StartNameServer() {
    const std::string& ns = NameServerNamespace();
    const std::string address = NameServerAddress();
    std::vector<std::string> argv{"ip",
                                  "netns",
                                  "exec",
                                  ns,
                                  "dnsmasq",
                                  "--keep-in-foreground",
                                  "--conf-file=/dev/null",
                                  "--no-resolv",
                                  "--no-hosts",
                                  "--local=/#/",
                                  "--listen-address=" + address,
                                  "--bind-interfaces",
                                  "--pid-file",
                                  "--user=root",
                                  "--log-facility=-"};
    for (const TLabName& entry : FScenario.dnsNames)
        argv.push_back("--host-record=" + entry.name + "," + entry.address);
    for (const TLabTextRecord& record : FScenario.dnsTextRecords)
        argv.push_back("--txt-record=" + record.name + "," + record.text);
    // Sent on to a port of the name server's own loopback where nothing listens.
    for (const std::string& domain : FScenario.failingDomains)
        argv.push_back("--server=/" + domain + "/127.0.0.1#1");
    FHelpers.push_back(std::make_unique<TLabProcess>(argv));
    try {
        WaitForTcpPort(ns, address, 53, 10s);
    } catch (const TLabError& error) {
        // The timeout alone does not say why. If dnsmasq gave up, for example over a bad record,
        // its own message is in the error output and is added here.
        const TLabCommandResult result = FHelpers.back()->Wait(1s);
        throw TLabError(std::string(error.what()) + ": dnsmasq: " + result.errors);
    }
    if (FScenario.nameServerDropsQueries)
        // Added once the server is up (the wait above needs it to answer): from here on,
        // every query is lost on its way in.
        LabRunChecked({"ip", "netns", "exec", ns, "nft", "-f", "-"},
                      "table inet hwlab {\n"
                      "  chain input {\n"
                      "    type filter hook input priority 0; policy accept;\n"
                      "    udp dport 53 drop\n"
                      "    tcp dport 53 drop\n"
                      "  }\n"
                      "}\n");
}

// ApplySysctls has already turned off the kernel's echo replies in the target for a scenario with
// a responder, so the replies come from this process alone. Delays of 10 and 250 ms are passed as
// "10,250".
void TLabNetwork::StartEchoResponder() {
    const TLabEchoResponder& responder = *FScenario.responder;
    std::vector<std::string> argv{"ip",
                                  "netns",
                                  "exec",
                                  TargetNamespace(),
                                  HOPWARDEN_LAB_ECHO_RESPONDER,
                                  "--delays",
                                  Join(responder.delaysMs),
                                  "--copies",
                                  std::to_string(responder.copies),
                                  "--copy-gap",
                                  std::to_string(responder.copyGapMs)};
    if (IsIpv6Lab(FScenario))
        argv.push_back("--ipv6");
    if (responder.strays)
        argv.push_back("--strays");
    if (!responder.strayAddress.empty())
        argv.insert(argv.end(), {"--stray-source", responder.strayAddress});
    auto process = std::make_unique<TLabProcess>(argv);
    const std::string line = process->ReadLine(10s);
    if (line != "ready")
        throw TLabError("echo responder: " + line);
    FHelpers.push_back(std::move(process));
}

// Adds a second router beside the one after afterRouter, joined to the nodes before and after it.
// Runs after ConfigureNodes, as it adds devices and routes to nodes that are already set up. The
// new links carry no delay and no fixed neighbour entries, so they resolve addresses by ARP.
void TLabNetwork::BuildSplit() {
    const TLabSplit& split = *FScenario.split;
    const int routers = static_cast<int>(FScenario.routers.size());
    // afterRouter must have a router behind it, so with three routers it may be 1 or 2. The
    // "100.6" test keeps the address out of both 100.64, used by the chain, and 100.65, used
    // below; it also refuses others such as 100.6.0.1.
    if (IsIpv6Lab(FScenario) || split.afterRouter < 1 || split.afterRouter >= routers ||
        !IsDottedAddress(split.address) || split.address.rfind("100.6", 0) == 0)
        throw TLabError("a split hop needs an IPv4 lab, a router after it and a lab address");
    const auto splitter = static_cast<std::size_t>(split.afterRouter);
    // With afterRouter 1, the splitter is node 1, the hop with two routers is node 2 and both ways
    // meet at node 3. As afterRouter is below the number of routers, this node is at most the
    // target.
    const std::size_t joined = splitter + 2; // the node after the hop that is split
    FSplitNamespace = FPrefix + "split";
    LabRunChecked({"ip", "netns", "add", FSplitNamespace});
    // Recorded at once, so that TearDown deletes it if a later step fails.
    FCreated.push_back(FSplitNamespace);
    LabWriteNetSysctls(FSplitNamespace, {{"ipv4/conf/all/rp_filter", "0"},
                                         {"ipv4/conf/default/rp_filter", "0"},
                                         {"ipv4/ip_forward", "1"},
                                         {"ipv4/icmp_ratelimit", "0"},
                                         {"ipv4/icmp_msgs_per_sec", "1000000"},
                                         {"ipv4/icmp_msgs_burst", "1000000"}});
    const std::string splitterSide = "100.65.0.1", joinedSide = "100.65.1.2",
                      outbound = "100.65.1.1";
    // The new router has "prev" and "next" like any other. The splitter and the joining node
    // already use those names, so their extra device is called "split".
    IpBatch({}, "link add split netns " + FNamespaces[splitter] +
                    " type veth peer name prev netns " + FSplitNamespace + "\n" +
                    "link add next netns " + FSplitNamespace + " type veth peer name split netns " +
                    FNamespaces[joined] + "\n");
    const auto link = [](const std::string& device, const std::string& own,
                         const std::string& peer) {
        return "addr add " + own + " peer " + peer + " dev " + device + "\nlink set dev " + device +
               " up\n";
    };
    // Probes leave towards the joining node by default, while the route to the source sends this
    // router's own answers back through the splitter.
    IpBatch(FSplitNamespace, "link set dev lo up\n" + link("prev", split.address, splitterSide) +
                                 link("next", outbound, joinedSide) + "route add default via " +
                                 joinedSide + " dev next\nroute add " + FScenario.sourceAddress +
                                 "/32 via " + splitterSide + " dev prev\n");
    // Only the link is added. The joining node keeps its route to the source over the chain, so
    // answers from there on come back through the first of the two routers.
    IpBatch(FNamespaces[joined], link("split", joinedSide, outbound));
    // Packets with mark 1 use the extra table and go to the new router; the rest follow the main
    // table. The mark is set in prerouting, before the route is chosen.
    IpBatch(FNamespaces[splitter], link("split", splitterSide, split.address) +
                                       "rule add fwmark 1 lookup " + kSplitTable +
                                       " pref 102\nroute add default via " + split.address +
                                       " dev split table " + kSplitTable + "\n");
    // Round robin: a probe that arrives with TTL 2 runs out at the next hop.
    const std::string rule =
        split.byFlow ? "ip daddr " + FScenario.targetAddress + " @th,31,1 1 meta mark set 1"
                     : "ip ttl 2 icmp type echo-request meta mark set numgen inc mod 2";
    LabRunChecked({"ip", "netns", "exec", FNamespaces[splitter], "nft", "-f", "-"},
                  "table ip hwlab_split {\n"
                  "  chain prerouting {\n"
                  "    type filter hook prerouting priority mangle; policy accept;\n"
                  "    " +
                      rule +
                      "\n"
                      "  }\n"
                      "}\n");
}

// Called by the destructor and by a failed constructor, so it copes with a lab built only in part.
// Each list is emptied once dealt with. Nothing may be thrown from here, so failures are printed.
void TLabNetwork::TearDown() noexcept {
    for (const int listener : FListeners)
        ::close(listener);
    FListeners.clear();
    try {
        // Helpers end in reverse order of their start, and before the namespaces go, since a
        // running process would keep its namespace alive.
        while (!FHelpers.empty()) {
            TLabProcess& helper = *FHelpers.back();
            // A helper that died while the lab was in use explains a failing test.
            if (helper.HasEnded()) {
                const TLabCommandResult result = helper.Wait(std::chrono::seconds(1));
                std::fprintf(stderr, "lab %s: a helper ended early (exit %d): %s\n",
                             FPrefix.c_str(), result.exitCode, result.errors.c_str());
            }
            helper.Stop();
            FHelpers.pop_back();
        }
        std::string commands;
        for (const std::string& ns : FCreated)
            commands += "netns del " + ns + "\n";
        // With -force the batch carries on after a failed deletion, so one stuck namespace does
        // not keep the others. The result is not looked at.
        if (!commands.empty())
            LabRun({"ip", "-force", "-batch", "-"}, commands);
        FCreated.clear();
        if (FNameFilesWritten) {
            std::error_code error;
            std::filesystem::remove_all("/etc/netns/" + SourceNamespace(), error);
            FNameFilesWritten = false;
        }
    } catch (const std::exception& error) {
        std::fprintf(stderr, "lab %s: cleaning up failed: %s\n", FPrefix.c_str(), error.what());
    }
}

// Start followed by a wait for the end of the command; an unknown user throws before anything
// runs.
TLabCommandResult TLabNetwork::Run(const std::string& ns, const std::vector<std::string>& argv,
                                   const std::string& user) const {
    return Start(ns, argv, user).Wait();
}

TLabProcess TLabNetwork::Start(const std::string& ns, const std::vector<std::string>& argv,
                               const std::string& user) const {
    // Entering the namespace needs root, so `ip netns exec` comes first and setpriv changes the
    // user inside it. It also puts the lab's hosts and resolver files in place for the source.
    std::vector<std::string> command{"ip", "netns", "exec", ns};
    if (!user.empty()) {
        const passwd* account = ::getpwnam(user.c_str());
        if (account == nullptr)
            throw TLabError("no user \"" + user + "\"");
        // The IDs are copied into strings here, because getpwnam's record may be overwritten by
        // its next call. --clear-groups drops the caller's extra groups, and "--" keeps setpriv
        // from reading the command's options as its own.
        command.insert(command.end(),
                       {"setpriv", "--reuid=" + std::to_string(account->pw_uid),
                        "--regid=" + std::to_string(account->pw_gid), "--clear-groups", "--"});
    }
    command.insert(command.end(), argv.begin(), argv.end());
    return TLabProcess(command);
}

// Runs body on a thread in ns. Only in the source, and only if the scenario sends probes through a
// helper, does the thread first give up CAP_NET_RAW, so that body cannot open raw sockets itself.
void TLabNetwork::InNamespace(const std::string& ns, const std::function<void()>& body) const {
    if (!FScenario.probesThroughHelper || ns != SourceNamespace()) {
        LabInNamespace(ns, body);
        return;
    }
    LabInNamespace(ns, [&] {
        // Capabilities belong to a thread: only this one, and the threads it starts, lose it.
        DropEffectiveCapability(CAP_NET_RAW);
        body();
    });
}

// Names follow the kernel: IPv6 counters carry the Icmp6 prefix, IPv4 ones have none, as in
// "InMsgs". The value -1 stands for not found, as the kernel's counts are never negative.
long TLabNetwork::IcmpCounter(const std::string& ns, const std::string& counter) const {
    long value = -1;
    LabInNamespace(ns, [&] {
        // The thread's own view: /proc/self/net would show the namespace of the process.
        if (counter.rfind("Icmp6", 0) == 0) {
            // One counter a line: "Icmp6InEchos   3".
            std::ifstream snmp6("/proc/thread-self/net/snmp6");
            std::string name;
            long number = 0;
            while (snmp6 >> name >> number)
                if (name == counter)
                    value = number;
            return;
        }
        std::ifstream snmp("/proc/thread-self/net/snmp");
        std::string header, values;
        // Skips to the line of names; the space after the colon keeps out "IcmpMsg:". The line of
        // values follows directly.
        while (std::getline(snmp, header) && header.rfind("Icmp: ", 0) != 0) {
        }
        std::getline(snmp, values);
        std::istringstream names(header), numbers(values);
        std::string name, number;
        // Both lines are read in step, word by word: "Icmp: InMsgs InErrors" over "Icmp: 12 0"
        // gives 12 for InMsgs. The values are read as text because the first word, "Icmp:", is no
        // number.
        while (names >> name && numbers >> number)
            if (name == counter)
                value = std::stol(number);
    });
    if (value < 0)
        throw TLabError("no ICMP counter " + counter);
    return value;
}

// Adds the delays of the links up to the hop and doubles the sum, as answers return over the same
// links. With 5 ms and 10 ms on the first two, hop 2 gives 30 ms. Hop 0 gives zero, and a hop past
// the target the whole path. It is the configured delay only, without processing time.
std::chrono::microseconds TLabNetwork::RoundTripTo(int hop) const {
    std::chrono::microseconds oneWay{0};
    const std::size_t links = FScenario.routers.size() + 1;
    for (std::size_t link = 0; link < links && link < static_cast<std::size_t>(hop); ++link)
        oneWay += LinkDelay(link, FScenario);
    return 2 * oneWay;
}
