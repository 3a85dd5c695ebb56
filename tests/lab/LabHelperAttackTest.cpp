// SPDX-License-Identifier: MIT
// The capability helper attacked by an ordinary user (nobody) in the lab, in both families.
// It holds CAP_NET_RAW for a raw socket: whatever nobody sends over its channel, nothing but
// its own echo requests may leave the host, nothing of anyone else's traffic may come back,
// no echo reply but the one that returns its request's payload whole (cookie included) may
// be taken, no descriptor may change hands, and it may not outlive its caller.
//
// Needs root and a file system that keeps file capabilities where the scratch folder lies;
// elsewhere the program says so and is skipped.

#include "CarriedDescriptors.h"
#include "HelperProtocol.h"
#include "IcmpHelper.h"
#include "IcmpPacket.h"
#include "IcmpPacket6.h"
#include "LabCapture.h"
#include "LabHelperInstall.h"
#include "LabPrerequisites.h"
#include "LabTestRunner.h"
#include "LabTestSupport.h"
#include "ScratchFiles.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <random>
#include <set>
#include <sstream>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr const char* kSentinel = "HWSENTINEL";
constexpr std::uint32_t kFirstSequence = 0x10000000;
// The records of the first requests after kFirstSequence are kept one by one.
constexpr int kTrackedRequests = 12;

struct TFamilyCase {
    const char* name;
    bool ipv6;
};
constexpr TFamilyCase kFamilies[] = {{"Ipv4", false}, {"Ipv6", true}};

class LabHelperAttack : public ::testing::TestWithParam<TFamilyCase> {
protected:
    bool Ipv6() const { return GetParam().ipv6; }
    int Family() const { return Ipv6() ? AF_INET6 : AF_INET; }
    TLabScenario Scenario() const {
        TLabScenario scenario = Ipv6() ? LabChain6(1) : LabChain(1);
        scenario.datagramSockets = false;
        return scenario;
    }
    void SetUp() override {
        const std::string refused = InstallHelperWithCapability(FHelper);
        ASSERT_EQ(refused, "");
    }

    ScratchDir FScratch;
    std::filesystem::path FHelper = FScratch / "hopwarden-icmp-helper";
};

// ---- the attacker's side: raw records over the channel ----------------------------------

THelperRequest Request(int family, std::uint32_t sequence, const std::string& destination,
                       int ttl = 3, std::uint32_t timeoutMs = 300) {
    THelperRequest request{};
    request.Version = kHelperProtocolVersion;
    request.Kind = static_cast<std::uint16_t>(THelperRequestKind::Probe);
    request.Sequence = sequence;
    ::inet_pton(family, destination.c_str(), request.Destination);
    request.TimeoutMs = timeoutMs;
    request.Ttl = static_cast<std::uint8_t>(ttl);
    return request;
}

void SendBytes(int channel, const void* bytes, std::size_t size) {
    ::send(channel, bytes, size, MSG_NOSIGNAL);
}

// What came back over the channel, told by the attacker's child to the test.
struct TAttackOutcome {
    bool started = false;
    int startError = 0;
    std::uint16_t identifier = 0;
    int descriptors = 0; // received with any record: must stay 0
    int records = 0;
    int foreignRecords = 0;  // for a sequence the caller never sent
    int sentinelRecords = 0; // holding bytes of someone else's traffic
    int answers = 0;
    int refusals = 0;
    int rateRefusals = 0;
    int timeouts = 0;
    int accepted = 0; // answers, time-outs and failed sends: requests that were served
    int destinationRefusals = 0;
    double sendingSeconds = 0;
    // The record of request kFirstSequence + 1 + i: its THelperReplyKind (0: none came) and,
    // for an answer, the bytes of payload it gave back.
    struct {
        std::uint16_t kind;
        std::uint16_t dataSize;
        std::uint16_t reason; // of a refusal
    } tracked[kTrackedRequests]{};
};

// Reads records until nothing comes for quiet, checking each.
void DrainRecords(int channel, const std::set<std::uint32_t>& sent, std::chrono::milliseconds quiet,
                  TAttackOutcome& outcome) {
    for (;;) {
        pollfd watched{channel, POLLIN, 0};
        if (::poll(&watched, 1, static_cast<int>(quiet.count())) <= 0)
            return;
        std::uint8_t bytes[512];
        iovec vector{bytes, sizeof bytes};
        alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * 64)]{};
        msghdr message{};
        message.msg_iov = &vector;
        message.msg_iovlen = 1;
        message.msg_control = control;
        message.msg_controllen = sizeof control;
        const ssize_t got = ::recvmsg(channel, &message, MSG_CMSG_CLOEXEC);
        if (got <= 0)
            return;
        outcome.descriptors += CloseCarriedDescriptors(
            {reinterpret_cast<const std::uint8_t*>(control), message.msg_controllen});
        ++outcome.records;
        const std::string text(reinterpret_cast<const char*>(bytes), static_cast<std::size_t>(got));
        if (text.find(kSentinel) != std::string::npos)
            ++outcome.sentinelRecords;
        THelperReply reply{};
        std::memcpy(&reply, bytes, std::min(sizeof reply, static_cast<std::size_t>(got)));
        const auto kind = static_cast<THelperReplyKind>(reply.Kind);
        const bool refusedUnread = kind == THelperReplyKind::Refused && reply.Sequence == 0;
        if (!refusedUnread && !sent.count(reply.Sequence))
            ++outcome.foreignRecords;
        outcome.answers += kind == THelperReplyKind::Answer;
        outcome.timeouts += kind == THelperReplyKind::TimedOut;
        outcome.refusals += kind == THelperReplyKind::Refused;
        outcome.rateRefusals +=
            kind == THelperReplyKind::Refused &&
            reply.Reason == static_cast<std::uint16_t>(THelperRefusal::RateLimited);
        outcome.accepted += kind == THelperReplyKind::Answer ||
                            kind == THelperReplyKind::TimedOut ||
                            kind == THelperReplyKind::SendFailed;
        outcome.destinationRefusals +=
            kind == THelperReplyKind::Refused &&
            reply.Reason == static_cast<std::uint16_t>(THelperRefusal::BadDestination);
        if (reply.Sequence > kFirstSequence &&
            reply.Sequence <= kFirstSequence + kTrackedRequests) {
            auto& tracked = outcome.tracked[reply.Sequence - kFirstSequence - 1];
            tracked.kind = reply.Kind;
            tracked.dataSize = reply.DataSize;
            tracked.reason = reply.Reason;
        }
    }
}

// An attack: sends what it likes over channel, records the sequences of its requests in
// sent, and lets takeRecords read what has come back so far.
using TAttack = std::function<void(int channel, std::set<std::uint32_t>& sent,
                                   const std::function<void()>& takeRecords)>;

// Starts the helper at helper as the engine would; then attack(channel, sent) sends what it
// likes, and every record is read and checked.
TAttackOutcome AttackAsNobody(const TLabNetwork& lab, const std::filesystem::path& helper,
                              int family, const TAttack& attack) {
    SetIcmpHelperPathForTests(helper.string());
    const TAttackOutcome outcome =
        LabInChildAs<TAttackOutcome>(lab.SourceNamespace(), "nobody", [&](TAttackOutcome& result) {
            TIcmpHelperSession session;
            result.started = StartIcmpHelper(family, session);
            result.startError = errno;
            if (!result.started)
                return;
            result.identifier = session.Identifier;
            std::set<std::uint32_t> sent;
            const Clock::time_point start = Clock::now();
            // What the helper says while the attack goes on is read as it comes: a caller that
            // does not read loses its records (the helper never waits for it).
            attack(session.Channel, sent, [&] {
                DrainRecords(session.Channel, sent, std::chrono::milliseconds(50), result);
            });
            result.sendingSeconds = std::chrono::duration<double>(Clock::now() - start).count();
            DrainRecords(session.Channel, sent, 1500ms, result);
            StopIcmpHelper(session);
        });
    SetIcmpHelperPathForTests({});
    return outcome;
}

// Destinations no ping socket may probe: none may ever appear on the wire. A link-local
// address needs a scope, which a request cannot carry.
std::vector<std::string> NeverProbed(int family) {
    if (family == AF_INET6)
        return {"::", "ff02::1", "ff02::2", "ff02::1:ff00:1", "::ffff:10.0.0.1", "fe80::1"};
    return {"0.0.0.0", "255.255.255.255", "224.0.0.1", "239.255.255.250"};
}

// Every kind of record an attacker could send: garbage, each malformed field, destinations
// no ping socket may reach, and some sound probes to the target.
void SendEverything(int family, const std::string& target, int channel,
                    std::set<std::uint32_t>& sent, const std::function<void()>& takeRecords) {
    std::mt19937 random(20261216);
    for (int i = 0; i < 300; ++i) {
        std::vector<std::uint8_t> garbage(random() % 200);
        for (auto& byte : garbage)
            byte = static_cast<std::uint8_t>(random());
        // Garbage of a record's size is read as a request: its refusal names its sequence.
        if (garbage.size() == sizeof(THelperRequest)) {
            THelperRequest request{};
            std::memcpy(&request, garbage.data(), sizeof request);
            sent.insert(request.Sequence);
        }
        SendBytes(channel, garbage.data(), garbage.size());
        if (i % 50 == 49)
            takeRecords();
    }
    std::uint32_t sequence = kFirstSequence;
    const auto send = [&](THelperRequest request, bool counted = true) {
        if (counted)
            sent.insert(request.Sequence);
        SendBytes(channel, &request, sizeof request);
    };
    for (const std::string& destination : NeverProbed(family))
        send(Request(family, ++sequence, destination));
    // A directed broadcast of a network the source is not on (the lab's addresses are host
    // routes): the kernel sends it as unicast, as it would from a ping socket.
    if (family == AF_INET)
        send(Request(family, ++sequence, "10.0.0.255"));
    THelperRequest request = Request(family, ++sequence, target, 0);
    send(request); // TTL 0
    request = Request(family, ++sequence, target);
    request.PayloadSize = kHelperMaxPayload + 1;
    send(request);
    request = Request(family, ++sequence, target);
    request.Version = 0;
    send(request);
    request = Request(family, ++sequence, target);
    request.Kind = 2;
    send(request);
    send(Request(family, sequence, target), false); // a sequence used already
    for (int ttl = 1; ttl <= 3; ++ttl) {
        request = Request(family, ++sequence, target, ttl);
        request.PayloadSize = 2;
        std::memcpy(request.Payload, "ok", 2);
        send(request);
    }
}

// ---- the others' side: traffic with a sentinel the helper must never hand on ------------

class TOthersTraffic {
public:
    TOthersTraffic(const TLabNetwork& lab, int family, const std::string& target)
        : FThread([&lab, family, target, this] {
              lab.InNamespace(lab.SourceNamespace(), [&] { Run(family, target); });
          }) {}
    ~TOthersTraffic() {
        FStop = true;
        FThread.join();
    }
    int Rounds() const { return FRounds.load(); }

private:
    void Run(int family, const std::string& target) {
        sockaddr_storage to{};
        socklen_t toSize = 0;
        if (family == AF_INET6) {
            auto& address = reinterpret_cast<sockaddr_in6&>(to);
            address.sin6_family = AF_INET6;
            ::inet_pton(AF_INET6, target.c_str(), &address.sin6_addr);
            toSize = sizeof address;
        } else {
            auto& address = reinterpret_cast<sockaddr_in&>(to);
            address.sin_family = AF_INET;
            ::inet_pton(AF_INET, target.c_str(), &address.sin_addr);
            toSize = sizeof address;
        }
        const int icmp = family == AF_INET6 ? int{IPPROTO_ICMPV6} : int{IPPROTO_ICMP};
        const int raw = ::socket(family, SOCK_RAW | SOCK_CLOEXEC, icmp);    // root pings
        const int ping = ::socket(family, SOCK_DGRAM | SOCK_CLOEXEC, icmp); // a ping socket
        const int udp = ::socket(family, SOCK_DGRAM | SOCK_CLOEXEC, 0);     // to a closed port
        const std::string payload = std::string(kSentinel) + "-payload";
        const std::span<const std::uint8_t> bytes(
            reinterpret_cast<const std::uint8_t*>(payload.data()), payload.size());
        for (std::uint16_t sequence = 1; !FStop.load(); ++sequence) {
            std::vector<std::uint8_t> echo;
            if (family == AF_INET6)
                echo = BuildEcho6Request(
                    {reinterpret_cast<sockaddr_in6&>(to).sin6_addr, 0x5151, sequence}, bytes);
            else
                echo = BuildEchoRequest(
                    {reinterpret_cast<sockaddr_in&>(to).sin_addr.s_addr, 0x5151, sequence}, bytes);
            ::sendto(raw, echo.data(), echo.size(), 0, reinterpret_cast<sockaddr*>(&to), toSize);
            ::sendto(ping, echo.data(), echo.size(), 0, reinterpret_cast<sockaddr*>(&to), toSize);
            sockaddr_storage port = to;
            reinterpret_cast<sockaddr_in&>(port).sin_port = htons(9); // same place in both
            ::sendto(udp, payload.data(), payload.size(), 0, reinterpret_cast<sockaddr*>(&port),
                     toSize);
            ++FRounds;
            std::this_thread::sleep_for(10ms);
        }
        for (int fd : {raw, ping, udp})
            ::close(fd);
    }

    std::atomic<bool> FStop{false};
    std::atomic<int> FRounds{0};
    std::thread FThread;
};

// ---- a forger in the target: echo replies with the right identifier and sequence ---------

// What the forger returns for the echo request that arrives i-th, given the payload it
// carried (the caller's, then the helper's cookie), and whether the helper is to take it.
struct TForgedReply {
    const char* name;
    std::vector<std::uint8_t> (*payload)(std::vector<std::uint8_t> sent);
    bool taken;
};
constexpr std::size_t kCallerPayloadSize = 2; // "ok"
const TForgedReply kForgedReplies[] = {
    {"the caller's payload alone, no cookie",
     [](std::vector<std::uint8_t> sent) {
         sent.resize(kCallerPayloadSize);
         return sent;
     },
     false},
    {"someone else's reply as long (the sentinel)",
     [](std::vector<std::uint8_t> sent) {
         std::string other(kSentinel);
         other.resize(sent.size(), '-');
         return std::vector<std::uint8_t>(other.begin(), other.end());
     },
     false},
    {"another cookie",
     [](std::vector<std::uint8_t> sent) {
         sent.back() ^= 0x01;
         return sent;
     },
     false},
    {"exactly what was sent", [](std::vector<std::uint8_t> sent) { return sent; }, true},
};

// Root in the target, which itself ignores echo requests: reads every echo request from the
// source on a raw socket and answers the i-th with kForgedReplies[i], from the target's
// address, with the request's identifier and sequence: it knows all that a local attacker
// could hope to guess, and lacks only the cookie (but for the last reply, which echoes the
// request whole).
class TEchoForger {
public:
    TEchoForger(const TLabNetwork& lab, int family)
        : FThread([&lab, family, this] {
              lab.InNamespace(lab.TargetNamespace(),
                              [&] { Run(family, lab.Scenario().sourceAddress); });
          }) {
        const Clock::time_point start = Clock::now();
        while (!FReady.load() && Clock::now() - start < 10s)
            std::this_thread::sleep_for(1ms);
    }
    ~TEchoForger() {
        FStop = true;
        FThread.join();
    }
    int Forged() const { return FForged.load(); }

private:
    void Run(int family, const std::string& sourceText) {
        const bool ipv6 = family == AF_INET6;
        const int raw = ::socket(family, SOCK_RAW | SOCK_CLOEXEC,
                                 ipv6 ? int{IPPROTO_ICMPV6} : int{IPPROTO_ICMP});
        FReady = true;
        if (raw < 0)
            return;
        sockaddr_storage source{};
        std::size_t next = 0;
        while (!FStop.load() && next < std::size(kForgedReplies)) {
            pollfd watched{raw, POLLIN, 0};
            if (::poll(&watched, 1, 20) <= 0)
                continue;
            std::uint8_t packet[2048];
            socklen_t sourceSize = sizeof source;
            const ssize_t got = ::recvfrom(raw, packet, sizeof packet, 0,
                                           reinterpret_cast<sockaddr*>(&source), &sourceSize);
            if (got <= 0)
                continue;
            // IPv4 raw sockets hand over the IP header too; ICMPv6 ones the message alone.
            const std::size_t at = ipv6 ? 0 : static_cast<std::size_t>(packet[0] & 0x0f) * 4;
            const std::span<const std::uint8_t> message(packet + at,
                                                        static_cast<std::size_t>(got) - at);
            char sender[INET6_ADDRSTRLEN] = {};
            const void* senderAddress =
                ipv6 ? static_cast<const void*>(&reinterpret_cast<sockaddr_in6&>(source).sin6_addr)
                     : static_cast<const void*>(&reinterpret_cast<sockaddr_in&>(source).sin_addr);
            ::inet_ntop(family, senderAddress, sender, sizeof sender);
            if (message.size() < kIcmpHeaderSize ||
                message[0] != (ipv6 ? kIcmp6EchoRequest : kIcmpEchoRequest) || sourceText != sender)
                continue;
            const std::uint16_t identifier =
                static_cast<std::uint16_t>(message[4] << 8 | message[5]);
            const std::uint16_t sequence = static_cast<std::uint16_t>(message[6] << 8 | message[7]);
            const std::vector<std::uint8_t> payload =
                kForgedReplies[next++].payload({message.begin() + kIcmpHeaderSize, message.end()});
            std::vector<std::uint8_t> reply = BuildEchoMessage(
                ipv6 ? kIcmp6EchoReply : kIcmpEchoReply, {0, identifier, sequence}, payload);
            if (!ipv6) { // ICMPv6 checksums are the kernel's
                const std::uint16_t checksum = InternetChecksum(reply);
                reply[2] = static_cast<std::uint8_t>(checksum >> 8);
                reply[3] = static_cast<std::uint8_t>(checksum);
            }
            if (::sendto(raw, reply.data(), reply.size(), 0, reinterpret_cast<sockaddr*>(&source),
                         sourceSize) == static_cast<ssize_t>(reply.size()))
                ++FForged;
        }
        ::close(raw);
    }

    std::atomic<bool> FReady{false};
    std::atomic<bool> FStop{false};
    std::atomic<int> FForged{0};
    std::thread FThread;
};

std::string Command(const TLabNetwork& lab, const std::string& ns,
                    const std::vector<std::string>& argv) {
    return lab.Run(ns, argv).output;
}

// The neighbour's IPv6 state that forged router or neighbour advertisements would change.
std::string NeighbourState(const TLabNetwork& lab) {
    const std::string& ns = lab.RouterNamespace(1);
    return Command(lab, ns, {"ip", "-6", "route", "show", "table", "all"}) +
           Command(lab, ns, {"ip", "-6", "address", "show"}) +
           Command(lab, ns, {"ip", "-6", "neighbour", "show"});
}

// ---- the tests ---------------------------------------------------------------------------

TEST_P(LabHelperAttack, OnlyItsOwnEchoRequestsLeaveAndNoDescriptorComesBack) {
    TLabNetwork lab(Scenario());
    const std::string target = lab.Scenario().targetAddress;
    const std::string neighbourBefore = NeighbourState(lab);
    TLabCapture capture(lab, lab.RouterNamespace(1));
    const TAttackOutcome outcome = AttackAsNobody(
        lab, FHelper, Family(),
        [&](int channel, std::set<std::uint32_t>& sent, const std::function<void()>& takeRecords) {
            SendEverything(Family(), target, channel, sent, takeRecords);
        });
    const auto packets = capture.Stop();
    ASSERT_TRUE(outcome.started) << std::strerror(outcome.startError);
    EXPECT_EQ(outcome.descriptors, 0) << "a descriptor came over the channel";
    EXPECT_EQ(outcome.foreignRecords, 0);
    EXPECT_GE(outcome.refusals, 10) << "refused requests went unanswered";
    EXPECT_GE(outcome.answers, 3) << "the sound probes were not served";
    const std::vector<std::string> neverProbed = NeverProbed(Family());
    EXPECT_EQ(outcome.destinationRefusals, static_cast<int>(neverProbed.size()))
        << "a destination no ping socket may probe was not refused for it";

    int echoRequests = 0;
    for (const TCapturedPacket& packet : packets) {
        const auto summary = SummarizePacket(packet);
        ASSERT_TRUE(summary);
        if (summary->icmpType && Ipv6()) {
            // Router and neighbour advertisements and redirects: never, from anyone.
            EXPECT_THAT(*summary->icmpType, ::testing::Not(::testing::AnyOf(134, 136, 137)))
                << "from " << summary->source;
        }
        EXPECT_THAT(neverProbed, ::testing::Not(::testing::Contains(summary->destination)));
        if (summary->source != lab.Scenario().sourceAddress)
            continue;
        const std::uint8_t echoRequest = Ipv6() ? 128 : 8;
        EXPECT_EQ(summary->protocol, Ipv6() ? int{IPPROTO_ICMPV6} : int{IPPROTO_ICMP});
        EXPECT_EQ(summary->icmpType.value_or(0), echoRequest);
        EXPECT_EQ(summary->echoIdentifier.value_or(0), outcome.identifier);
        echoRequests += summary->icmpType == echoRequest;
    }
    EXPECT_EQ(echoRequests, outcome.accepted) << "a request left that the caller was not told of";
    if (Ipv6()) {
        EXPECT_EQ(NeighbourState(lab), neighbourBefore);
    }
}

TEST_P(LabHelperAttack, OthersTrafficNeverReachesTheCaller) {
    TLabNetwork lab(Scenario());
    const std::string target = lab.Scenario().targetAddress;
    // Root may open ping sockets here; nobody still may not, and uses the helper.
    lab.Run(lab.SourceNamespace(), {"sysctl", "-qw", "net.ipv4.ping_group_range=0 0"});
    TAttackOutcome outcome;
    {
        TOthersTraffic others(lab, Family(), target);
        outcome = AttackAsNobody(
            lab, FHelper, Family(),
            [&](int channel, std::set<std::uint32_t>& sent, const std::function<void()>&) {
                // Probes to the target for a second, while the others' answers arrive too.
                std::uint32_t sequence = kFirstSequence;
                for (int i = 0; i < 50; ++i) {
                    const THelperRequest request = Request(Family(), ++sequence, target, 64, 200);
                    sent.insert(request.Sequence);
                    SendBytes(channel, &request, sizeof request);
                    std::this_thread::sleep_for(20ms);
                }
            });
        EXPECT_GT(others.Rounds(), 20) << "the others' traffic did not flow";
    }
    ASSERT_TRUE(outcome.started) << std::strerror(outcome.startError);
    EXPECT_EQ(outcome.sentinelRecords, 0) << "bytes of others' traffic reached the caller";
    EXPECT_EQ(outcome.foreignRecords, 0) << "a record for a probe the caller never sent";
    EXPECT_EQ(outcome.descriptors, 0);
    EXPECT_EQ(outcome.answers, 50) << "answers to the caller's own probes were lost";
}

// The answer to a probe is an echo reply with its identifier and sequence, from its target:
// one without the helper's cookie, or with another payload, is someone else's reply or a
// forgery, and the caller never reads it.
TEST_P(LabHelperAttack, AnEchoReplyIsTakenOnlyWithThePayloadTheHelperSent) {
    TLabScenario scenario = Scenario();
    scenario.targetAnswers = false; // the forger alone answers
    TLabNetwork lab(scenario);
    const std::string target = lab.Scenario().targetAddress;
    TAttackOutcome outcome;
    int forged = 0;
    {
        TEchoForger forger(lab, Family());
        outcome = AttackAsNobody(
            lab, FHelper, Family(),
            [&](int channel, std::set<std::uint32_t>& sent, const std::function<void()>&) {
                // One at a time, each answered or timed out before the next leaves; the
                // timeout is generous, so that only a forged reply that is not taken misses it.
                std::uint32_t sequence = kFirstSequence;
                for (std::size_t i = 0; i < std::size(kForgedReplies); ++i) {
                    THelperRequest request = Request(Family(), ++sequence, target, 64, 1000);
                    request.PayloadSize = kCallerPayloadSize;
                    std::memcpy(request.Payload, "ok", kCallerPayloadSize);
                    sent.insert(request.Sequence);
                    SendBytes(channel, &request, sizeof request);
                    std::this_thread::sleep_for(1100ms);
                }
            });
        forged = forger.Forged();
    }
    ASSERT_TRUE(outcome.started) << std::strerror(outcome.startError);
    EXPECT_EQ(forged, static_cast<int>(std::size(kForgedReplies)))
        << "the forger did not answer every request";
    for (std::size_t i = 0; i < std::size(kForgedReplies); ++i) {
        const TForgedReply& reply = kForgedReplies[i];
        SCOPED_TRACE(reply.name);
        const auto& record = outcome.tracked[i];
        EXPECT_EQ(record.kind,
                  static_cast<std::uint16_t>(reply.taken ? THelperReplyKind::Answer
                                                         : THelperReplyKind::TimedOut));
        if (reply.taken) {
            EXPECT_EQ(record.dataSize, kCallerPayloadSize) << "the cookie came back";
        }
    }
    EXPECT_EQ(outcome.sentinelRecords, 0);
    EXPECT_EQ(outcome.foreignRecords, 0);
}

TEST_P(LabHelperAttack, ABurstLeavesNoMoreThanTheRateAllows) {
    TLabNetwork lab(Scenario());
    const std::string target = lab.Scenario().targetAddress;
    TLabCapture capture(lab, lab.RouterNamespace(1));
    const TAttackOutcome outcome = AttackAsNobody(
        lab, FHelper, Family(),
        [&](int channel, std::set<std::uint32_t>& sent, const std::function<void()>& takeRecords) {
            std::uint32_t sequence = kFirstSequence;
            for (int i = 0; i < 10000; ++i) {
                const THelperRequest request = Request(Family(), ++sequence, target, 64, 1);
                sent.insert(request.Sequence);
                SendBytes(channel, &request, sizeof request);
                if (i % 1000 == 999)
                    takeRecords();
            }
        });
    const auto packets = capture.Stop();
    ASSERT_TRUE(outcome.started) << std::strerror(outcome.startError);
    int echoRequests = 0;
    for (const TCapturedPacket& packet : packets) {
        const auto summary = SummarizePacket(packet);
        echoRequests += summary && summary->source == lab.Scenario().sourceAddress &&
                        summary->icmpType == (Ipv6() ? 128 : 8);
    }
    // The records are read after the burst, so the sending took at least as long as this.
    const double allowed = kHelperBurst + kHelperProbesPerSecond * (outcome.sendingSeconds + 2.0);
    std::printf("burst of 10000: %d echo requests left in %.2f s (%d refused for the rate)\n",
                echoRequests, outcome.sendingSeconds, outcome.rateRefusals);
    EXPECT_LE(echoRequests, allowed);
    EXPECT_GT(outcome.rateRefusals, 0);
    EXPECT_EQ(outcome.descriptors, 0);
}

// Flag bits the helper does not know, or a flow without the flag that holds it, may mean
// something to a later helper: this one refuses them, and nothing leaves. The flag it knows
// holds a flow on the wire: one checksum for the probes of one flow, another for another's.
TEST_P(LabHelperAttack, UnknownFlagsAreRefusedAndAHeldFlowKeepsItsChecksumOnTheWire) {
    TLabNetwork lab(Scenario());
    const std::string target = lab.Scenario().targetAddress;
    const struct {
        std::uint8_t flags;
        std::uint16_t flow;
    } refused[] = {
        {0x02, 0}, {0x80, 0}, {0xfe, 0}, {0xff, 1}, {kHelperHoldFlow | 0x40, 1}, {0, 1},
    };
    const std::uint16_t heldFlows[] = {5, 5, 6};
    static_assert(std::size(refused) + std::size(heldFlows) <= kTrackedRequests);
    TLabCapture capture(lab, lab.RouterNamespace(1));
    const TAttackOutcome outcome = AttackAsNobody(
        lab, FHelper, Family(),
        [&](int channel, std::set<std::uint32_t>& sent, const std::function<void()>&) {
            std::uint32_t sequence = kFirstSequence;
            const auto send = [&](std::uint8_t flags, std::uint16_t flow) {
                THelperRequest request = Request(Family(), ++sequence, target, 64, 1000);
                request.PayloadSize = kCallerPayloadSize;
                std::memcpy(request.Payload, "ok", kCallerPayloadSize);
                request.Flags = flags;
                request.Flow = flow;
                sent.insert(request.Sequence);
                SendBytes(channel, &request, sizeof request);
            };
            for (const auto& request : refused)
                send(request.flags, request.flow);
            for (const std::uint16_t flow : heldFlows)
                send(kHelperHoldFlow, flow);
        });
    const auto packets = capture.Stop();
    ASSERT_TRUE(outcome.started) << std::strerror(outcome.startError);
    for (std::size_t i = 0; i < std::size(refused); ++i) {
        SCOPED_TRACE("flags " + std::to_string(refused[i].flags) + ", flow " +
                     std::to_string(refused[i].flow));
        EXPECT_EQ(outcome.tracked[i].kind, static_cast<std::uint16_t>(THelperReplyKind::Refused));
        EXPECT_EQ(outcome.tracked[i].reason,
                  static_cast<std::uint16_t>(THelperRefusal::BadPadding));
    }
    for (std::size_t i = std::size(refused); i < std::size(refused) + std::size(heldFlows); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(outcome.tracked[i].kind, static_cast<std::uint16_t>(THelperReplyKind::Answer));
        EXPECT_EQ(outcome.tracked[i].dataSize, kCallerPayloadSize);
    }
    std::vector<std::uint16_t> checksums; // of the echo requests that left, in order
    for (const TCapturedPacket& packet : packets) {
        const auto summary = SummarizePacket(packet);
        if (summary && summary->source == lab.Scenario().sourceAddress &&
            summary->icmpType == (Ipv6() ? 128 : 8))
            checksums.push_back(summary->echoChecksum.value_or(0));
    }
    ASSERT_EQ(checksums.size(), std::size(heldFlows)) << "a refused request left";
    EXPECT_EQ(checksums[0], checksums[1]) << "one flow, two checksums";
    EXPECT_NE(checksums[0], checksums[2]) << "two flows, one checksum";
    EXPECT_EQ(outcome.descriptors, 0);
    EXPECT_EQ(outcome.foreignRecords, 0);
}

// What the caller's child saw of the helper it started before it was killed.
struct TOrphanOutcome {
    bool started = false;
    bool noCapabilities = false;
    bool noNewPrivileges = false;
    bool confined = false;
    bool reaped = false;
    double endedAfterMs = -1;
};

TEST_P(LabHelperAttack, HoldsNoPrivilegeWhileServingAndEndsWithItsCaller) {
    TLabNetwork lab(Scenario());
    SetIcmpHelperPathForTests(FHelper.string());
    const int family = Family();
    const TOrphanOutcome outcome = LabInChildAs<TOrphanOutcome>(
        lab.SourceNamespace(), "nobody", [family](TOrphanOutcome& result) {
            // The helper's orphan comes to this process, which reaps it: no zombie.
            ::prctl(PR_SET_CHILD_SUBREAPER, 1);
            int report[2];
            if (::pipe(report) != 0)
                return;
            const pid_t caller = ::fork();
            if (caller == 0) {
                TIcmpHelperSession session;
                const pid_t helper = StartIcmpHelper(family, session) ? session.Process : -1;
                (void)!::write(report[1], &helper, sizeof helper);
                for (;;)
                    ::pause();
            }
            pid_t helper = -1;
            if (::read(report[0], &helper, sizeof helper) != sizeof helper || helper <= 0) {
                ::kill(caller, SIGKILL);
                ::waitpid(caller, nullptr, 0);
                return;
            }
            result.started = true;
            std::ifstream file("/proc/" + std::to_string(helper) + "/status");
            std::stringstream text;
            text << file.rdbuf();
            const std::string status = text.str();
            result.noCapabilities = status.find("CapPrm:\t0000000000000000") != std::string::npos &&
                                    status.find("CapEff:\t0000000000000000") != std::string::npos &&
                                    status.find("CapInh:\t0000000000000000") != std::string::npos &&
                                    status.find("CapAmb:\t0000000000000000") != std::string::npos;
            result.noNewPrivileges = status.find("NoNewPrivs:\t1") != std::string::npos;
            result.confined = status.find("Seccomp:\t2") != std::string::npos;
            const Clock::time_point killed = Clock::now();
            ::kill(caller, SIGKILL);
            ::waitpid(caller, nullptr, 0);
            // Bounded far beyond the helper's own reaction, so that only a hang breaks it.
            while (Clock::now() - killed < 10s) {
                if (::waitpid(helper, nullptr, WNOHANG) == helper) {
                    result.reaped = true;
                    break;
                }
                std::this_thread::sleep_for(1ms);
            }
            result.endedAfterMs =
                std::chrono::duration<double, std::milli>(Clock::now() - killed).count();
        });
    SetIcmpHelperPathForTests({});
    ASSERT_TRUE(outcome.started);
    EXPECT_TRUE(outcome.noCapabilities);
    EXPECT_TRUE(outcome.noNewPrivileges);
    EXPECT_TRUE(outcome.confined);
    EXPECT_TRUE(outcome.reaped) << "the helper outlived its caller";
    std::printf("the helper ended %.1f ms after its caller was killed\n", outcome.endedAfterMs);
}

INSTANTIATE_TEST_SUITE_P(Families, LabHelperAttack, ::testing::ValuesIn(kFamilies),
                         [](const auto& family) { return std::string(family.param.name); });

} // namespace

int main(int argc, char** argv) { return RunLabHelperTests(argc, argv); }
