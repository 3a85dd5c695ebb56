// SPDX-License-Identifier: MIT
// The probe layer on real sockets, each test inside a network namespace of its own with
// only loopback: both socket kinds, timeouts, local errors, strays and concurrent channels.
#include "IcmpApi.h"
#include "Event.h"
#include "IcmpPacket.h"
#include "IcmpPacketBuilder.h"
#include "PrivateNetwork.h"
#include "SkipAllTests.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// The reply area as the trace worker hands it over.
constexpr std::uint32_t kReplyAreaOffered = 3228;
// Far beyond any probe's own time, so that only a hang breaks it.
constexpr auto kHangBound = 5s;

// The value is in network byte order, as inet_addr gives it, so it compares directly with
// ICMP_ECHO_REPLY::Address and can be put into a packet as it stands.
std::uint32_t Address(const char* dotted) { return ::inet_addr(dotted); }

// What one call of Probe gave: the returned count, a copy of the reply record, and the time
// measured by the test's own steady clock, which does not depend on the round trip the record
// claims.
struct ProbeResult {
    std::uint32_t returned;
    ICMP_ECHO_REPLY reply;
    Clock::duration elapsed;
};

ProbeResult Probe(HANDLE handle, const char* destination, int ttl, std::uint32_t timeoutMs) {
    // The vector holds one byte more than the call is told of, and starts zeroed.
    std::vector<unsigned char> area(kReplyAreaOffered + 1, 0);
    IP_OPTION_INFORMATION options{};
    options.Ttl = static_cast<std::uint8_t>(ttl);
    const Clock::time_point start = Clock::now();
    const std::uint32_t returned = IcmpSendEcho(handle, Address(destination), nullptr, 0, &options,
                                                area.data(), kReplyAreaOffered, timeoutMs);
    ProbeResult result{returned, {}, Clock::now() - start};
    // The record is copied out of the byte buffer instead of being read through a cast pointer.
    // Its Data member must not be followed afterwards: it points into area, which is gone once
    // this function returns.
    std::memcpy(&result.reply, area.data(), sizeof result.reply);
    return result;
}

// A channel closed at the end of the scope.
struct Channel {
    // When opening fails this is INVALID_HANDLE_VALUE and the destructor closes nothing, so a test
    // has to check the handle before it probes.
    HANDLE handle = IcmpCreateFile();
    ~Channel() {
        if (handle != INVALID_HANDLE_VALUE)
            IcmpCloseHandle(handle);
    }
};

struct KindCase {
    const char* name;
    // Lowest and highest admitted group. In "1 0" the lowest lies above the highest, so the range
    // is empty and admits nobody.
    const char* pingGroupRange;
    TIcmpSocketKind kind;
};

// The datagram socket where the namespace admits every group, the raw one where it
// admits none (root keeps CAP_NET_RAW).
constexpr KindCase kKinds[] = {
    {"datagram", "0 2147483647", TIcmpSocketKind::Datagram},
    {"raw", "1 0", TIcmpSocketKind::Raw},
};

// Runs body once per socket kind, each time in a fresh private network. main() made sure
// that this process may create one: a refusal here is a failure.
void ForEachSocketKind(TPrivateNetworkSetup setup,
                       const std::function<void(const KindCase&)>& body) {
    for (const KindCase& kind : kKinds) {
        // setup is this function's own copy: only the group range is replaced for each kind, while
        // the caller's other choices, such as IgnoreEchoRequests, hold for both.
        setup.PingGroupRange = kind.pingGroupRange;
        std::string why;
        const auto traced = [&] {
            SCOPED_TRACE(kind.name); // on the thread where the assertions run
            body(kind);
        };
        // A refusal ends the loop, so the remaining kind is not tried. An ASSERT that fails inside
        // body returns from body alone, not from the test.
        if (!RunInPrivateNetwork(setup, traced, why)) {
            ADD_FAILURE() << "no private network: " << why;
            return;
        }
    }
}

// A raw socket that sends hand-made IPv4 datagrams, any source address included.
class PacketForger {
public:
    // With IPPROTO_RAW the kernel expects the IPv4 header in the data handed to it, which is what
    // lets a test choose the source address. Such a socket only sends, and opening it needs
    // CAP_NET_RAW.
    PacketForger() : FSocket(::socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_RAW)) {}
    ~PacketForger() {
        if (FSocket >= 0)
            ::close(FSocket);
    }
    bool Ok() const { return FSocket >= 0; }
    // datagram must start with a full IPv4 header of 20 bytes, since the destination is read from
    // it. The result of sendto is ignored: one stray less changes nothing for the tests.
    void Send(const Bytes& datagram) const {
        sockaddr_in to{};
        to.sin_family = AF_INET;
        // Bytes 16 to 19 of an IPv4 header are the destination, already in network order, so the
        // routing target and the header agree.
        std::memcpy(&to.sin_addr.s_addr, datagram.data() + 16, 4);
        ::sendto(FSocket, datagram.data(), datagram.size(), 0, reinterpret_cast<sockaddr*>(&to),
                 sizeof to);
    }

private:
    int FSocket;
};

// Keeps sending packets that look like answers to channel's probes but are none: replies
// from the wrong address, replies to another identifier, errors about another target or
// about other sequence numbers. Sequence numbers 0 to 63 cover this test's probes.
class StrayFlood {
public:
    // Builds all packets first and starts the sending thread last. identifier has to be the one
    // the channel under test uses, or the strays would differ from real answers in more than the
    // one respect intended.
    StrayFlood(std::uint16_t identifier, const char* probed) {
        const std::uint32_t us = Address("127.0.0.1");
        const std::uint32_t target = Address(probed);
        // Each pass adds four packets, one of each sort, so 64 passes make the 256 of a burst.
        for (std::uint16_t sequence = 0; sequence < 64; ++sequence) {
            FStrays.push_back(Ipv4(Address("127.0.0.2"), us, EchoReply(identifier, sequence)));
            // Source and sequence match, the identifier is one too high. The cast lets 65535 wrap
            // to 0, which is still another identifier.
            FStrays.push_back(
                Ipv4(target, us, EchoReply(static_cast<std::uint16_t>(identifier + 1), sequence)));
            const Bytes otherTarget =
                Ipv4(us, Address("127.0.0.9"), EchoRequest(identifier, sequence));
            FStrays.push_back(Ipv4(Address("127.0.0.3"), us,
                                   IcmpMessage(kIcmpTimeExceeded, 0, 0, 0, otherTarget)));
            // The quote names the right target and identifier, but sequences 1000 to 1063, clear
            // of the 0 to 63 that the probes use.
            const Bytes otherSequence = Ipv4(
                us, target, EchoRequest(identifier, static_cast<std::uint16_t>(sequence + 1000)));
            FStrays.push_back(Ipv4(Address("127.0.0.3"), us,
                                   IcmpMessage(kIcmpTimeExceeded, 0, 0, 0, otherSequence)));
        }
        // Bounded: a burst of 256 strays every 10 ms, some 25,000 a second, is more stray
        // ICMP than any network delivers, yet leaves a busy machine's reader the time a real
        // one has, so that only a reader that loses or mistakes its answer fails.
        FThread = std::thread([this] {
            while (!FStop.load()) {
                for (const Bytes& stray : FStrays)
                    FForger.Send(stray);
                // Counted after the whole burst, so a value above 0 means that each stray has been
                // handed to the socket at least once.
                ++FRounds;
                // The pause also bounds the destructor's wait: the stop flag is looked at once per
                // burst.
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
        });
    }
    ~StrayFlood() {
        // The flag has to be set before the join, or the loop would run on and the join would not
        // return. Joining here, before the members are destroyed, keeps the socket and the packets
        // alive as long as the thread uses them.
        FStop = true;
        FThread.join();
    }
    bool Ok() const { return FForger.Ok(); }
    int Rounds() const { return FRounds.load(); }

private:
    PacketForger FForger; // made on the constructing thread, so in its namespace
    std::vector<Bytes> FStrays;
    std::atomic<bool> FStop{false};
    std::atomic<int> FRounds{0};
    std::thread FThread;
};

// Reads the numbers from /proc/self/fd. The listing opens a descriptor of its own, which is left
// out along with "." and "..", since it would otherwise look like one the code under test had
// opened. If the folder cannot be opened the set is empty.
std::set<int> OpenDescriptors() {
    std::set<int> descriptors;
    if (DIR* directory = ::opendir("/proc/self/fd")) {
        while (const dirent* entry = ::readdir(directory))
            if (entry->d_name[0] != '.' && std::atoi(entry->d_name) != ::dirfd(directory))
                descriptors.insert(std::atoi(entry->d_name));
        ::closedir(directory);
    }
    return descriptors;
}

// ---------------------------------------------------------------------------------------

TEST(IcmpChannelTest, OpensTheKindTheSystemAdmitsAndReachesTheTarget) {
    ForEachSocketKind(TPrivateNetworkSetup{}, [&](const KindCase& kindCase) {
        Channel channel;
        ASSERT_NE(channel.handle, INVALID_HANDLE_VALUE) << std::strerror(errno);
        EXPECT_EQ(IcmpSocketKind(channel.handle), kindCase.kind);
        // Several probes on one handle: the channel has to stay usable after an answer.
        for (int round = 0; round < 3; ++round) {
            // A TTL of 1 is enough, because a loopback target is reached without any router
            // lowering it.
            const ProbeResult result = Probe(channel.handle, "127.0.0.1", 1, 2000);
            EXPECT_EQ(result.returned, 1U);
            EXPECT_EQ(result.reply.Status, IP_SUCCESS);
            EXPECT_EQ(result.reply.Address, Address("127.0.0.1"));
            EXPECT_LT(result.reply.RoundTripTime, 1000U);
            EXPECT_LT(result.elapsed, kHangBound);
        }
    });
}

TEST(IcmpChannelTest, ReportsThePermissionRefusalWhenNoSocketIsAdmitted) {
    struct Case {
        const char* name;
        const char* pingGroupRange;
        bool opens;
    };
    // Neither case has the raw capability, so there is no raw socket to fall back on and the group
    // range alone decides whether a channel opens.
    const Case cases[] = {
        {"no group admitted, no raw capability", "1 0", false},
        {"all groups admitted, no raw capability", "0 2147483647", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TPrivateNetworkSetup setup;
        setup.PingGroupRange = c.pingGroupRange;
        setup.WithoutRawCapability = true;
        std::string why;
        if (!RunInPrivateNetwork(
                setup,
                [&] {
                    // errno is cleared before the opening and saved right after it, so that the
                    // value checked comes from IcmpCreateFile and not from an earlier call or from
                    // the assertions.
                    errno = 0;
                    Channel channel;
                    const int error = errno;
                    if (!c.opens) {
                        EXPECT_EQ(channel.handle, INVALID_HANDLE_VALUE);
                        // The group setting is what a user can change.
                        EXPECT_EQ(error, EACCES) << std::strerror(error);
                    } else {
                        ASSERT_NE(channel.handle, INVALID_HANDLE_VALUE);
                        // An open channel can only be a datagram one here, as a raw socket needs
                        // the capability that was taken away.
                        EXPECT_EQ(IcmpSocketKind(channel.handle), TIcmpSocketKind::Datagram);
                    }
                },
                why))
            ADD_FAILURE() << "no private network: " << why;
    }
}

TEST(IcmpChannelTest, SocketsDoNotLeakIntoChildPrograms) {
    ForEachSocketKind(TPrivateNetworkSetup{}, [&](const KindCase&) {
        // Taken before the channel opens, so descriptors the test process already had are not
        // counted as the channel's.
        const std::set<int> before = OpenDescriptors();
        Channel channel;
        ASSERT_NE(channel.handle, INVALID_HANDLE_VALUE);
        int opened = 0;
        for (int fd : OpenDescriptors()) {
            if (before.count(fd))
                continue;
            ++opened;
            // FD_CLOEXEC makes the kernel close the descriptor on exec; without it a program
            // started by this process would inherit the socket.
            EXPECT_TRUE(::fcntl(fd, F_GETFD) & FD_CLOEXEC) << "descriptor " << fd;
        }
        // The channel's socket and the probe engine's wake-up descriptor.
        EXPECT_EQ(opened, 2);
    });
}

TEST(IcmpChannelTest, ChannelsGetOnlyTheirOwnAnswers) {
    ForEachSocketKind(TPrivateNetworkSetup{}, [&](const KindCase&) {
        Channel first;
        Channel second;
        ASSERT_NE(first.handle, INVALID_HANDLE_VALUE);
        ASSERT_NE(second.handle, INVALID_HANDLE_VALUE);
        // Handles of one process share the engine's channel: their probes differ by
        // sequence alone.
        EXPECT_EQ(IcmpEchoIdentifier(first.handle), IcmpEchoIdentifier(second.handle));
        // Both probe at once, each its own loopback address: an answer taken by the wrong
        // handle shows as the other's address.
        auto trace = [](HANDLE handle, const char* target, int& wrong) {
            for (int round = 0; round < 20; ++round) {
                const ProbeResult result = Probe(handle, target, 64, 2000);
                if (result.reply.Status != IP_SUCCESS || result.reply.Address != Address(target))
                    ++wrong;
            }
        };
        // Each thread counts into a variable of its own, and both are read only after the join, so
        // no lock or atomic is needed.
        int wrongFirst = 0;
        int wrongSecond = 0;
        std::thread other([&] { trace(second.handle, "127.0.0.2", wrongSecond); });
        // Runs on this thread while the other one is probing; starting it after the join would
        // leave nothing concurrent to test.
        trace(first.handle, "127.0.0.1", wrongFirst);
        other.join();
        EXPECT_EQ(wrongFirst, 0);
        EXPECT_EQ(wrongSecond, 0);
    });
}

// ---------------------------------------------------------------------------------------

TEST(IcmpProbeTest, SendsOneBareRequestWithTheRequestedTtl) {
    ForEachSocketKind(TPrivateNetworkSetup{}, [&](const KindCase&) {
        // On loopback our own request arrives too; a raw socket of the test sees it.
        const int sniffer = ::socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_ICMP);
        // A raw socket gets copies only of packets that arrive after it was opened, so it has to
        // exist before the first probe.
        ASSERT_GE(sniffer, 0) << std::strerror(errno);
        Channel channel;
        ASSERT_NE(channel.handle, INVALID_HANDLE_VALUE);
        std::set<int> sequences;
        // 1 and 255 are the lowest usable and the highest value of the 8-bit TTL field.
        for (int ttl : {1, 2, 64, 255}) {
            SCOPED_TRACE("TTL " + std::to_string(ttl));
            // Once the answer is back, the request has arrived as well and its copy waits in the
            // sniffer's queue, so the loop below can read without blocking.
            EXPECT_EQ(Probe(channel.handle, "127.0.0.1", ttl, 2000).reply.Status, IP_SUCCESS);
            // Large enough for any IPv4 datagram, whose length is at most 65535, so recv does not
            // cut one short and the size check below means something.
            std::vector<std::uint8_t> packet(65536);
            bool seen = false;
            for (;;) {
                // Reads until the queue is empty, when MSG_DONTWAIT makes recv fail. Draining it
                // fully keeps packets of this TTL from being checked against the next one.
                const ssize_t size = ::recv(sniffer, packet.data(), packet.size(), MSG_DONTWAIT);
                if (size < 0)
                    break;
                // A raw socket delivers the IP header too: 20 bytes, then the ICMP type at byte
                // 20. 28 is that header plus the 8-byte echo header. The echo replies reach the
                // sniffer as well and are passed over here.
                if (size < 28 || packet[20] != kIcmpEchoRequest)
                    continue;
                seen = true;
                // Byte 8 of the IP header is the TTL, unchanged on arrival because loopback
                // forwards nothing.
                EXPECT_EQ(packet[8], ttl);
                EXPECT_EQ(size, 28) << "an IP header and an echo header, no payload";
                // Bytes 24 and 25 hold the identifier, high byte first: 0x12 and 0x34 make 0x1234.
                // The sequence follows in bytes 26 and 27 in the same order.
                EXPECT_EQ((packet[24] << 8) | packet[25], IcmpEchoIdentifier(channel.handle));
                sequences.insert((packet[26] << 8) | packet[27]);
            }
            EXPECT_TRUE(seen);
        }
        EXPECT_EQ(sequences.size(), 4U) << "every probe has a sequence number of its own";
        ::close(sniffer);
    });
}

TEST(IcmpProbeTest, TimesOutWithNoAddressWhenNobodyAnswers) {
    TPrivateNetworkSetup silent;
    // The target exists but stays mute, so the probe can end only by its timeout.
    silent.IgnoreEchoRequests = true;
    ForEachSocketKind(silent, [&](const KindCase&) {
        Channel channel;
        ASSERT_NE(channel.handle, INVALID_HANDLE_VALUE);
        const ProbeResult result = Probe(channel.handle, "127.0.0.1", 64, 200);
        // A timeout still yields one record, so the count is 1 and the status tells what happened;
        // a stopped probe returns 0 instead.
        EXPECT_EQ(result.returned, 1U);
        EXPECT_EQ(result.reply.Status, IP_REQ_TIMED_OUT);
        EXPECT_EQ(result.reply.Address, 0U);
        EXPECT_EQ(result.reply.RoundTripTime, 0U);
        // The lower bound catches a wait that gives up early. The upper one is generous, so that a
        // busy machine does not fail the test.
        EXPECT_GE(result.elapsed, 200ms);
        EXPECT_LT(result.elapsed, 200ms + kHangBound);
    });
}

TEST(IcmpProbeTest, AStopEventEndsTheWaitAtOnce) {
    struct Case {
        const char* name;
        bool setBeforeTheCall; // else from another thread while the probe waits
    };
    const Case cases[] = {{"set while waiting", false}, {"set before the call", true}};
    TPrivateNetworkSetup silent;
    silent.IgnoreEchoRequests = true;
    ForEachSocketKind(silent, [&](const KindCase&) {
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            Channel channel;
            ASSERT_NE(channel.handle, INVALID_HANDLE_VALUE);
            // A fresh event for each case, since one set in the case before would end the next
            // probe at once. It outlives both the call and the thread, which is joined below.
            TEvent stop;
            if (c.setBeforeTheCall)
                stop.Set();
            // The thread is started in both cases, so the join needs no condition; when the event
            // is already set it just ends.
            std::thread stopper([&] {
                if (!c.setBeforeTheCall) {
                    // Gives the probe time to begin waiting. Should the event come first after
                    // all, the case turns into the other one and the expectations still hold.
                    std::this_thread::sleep_for(50ms);
                    stop.Set();
                }
            });
            // Filled with a pattern, not zeros, so that the address 0 and the timeout status
            // expected below must have been written by the call.
            std::vector<unsigned char> area(kReplyAreaOffered + 1, 0xAB);
            IP_OPTION_INFORMATION options{};
            options.Ttl = 64;
            const Clock::time_point start = Clock::now();
            // Without the stop this waits ten minutes.
            const std::uint32_t returned =
                IcmpSendEcho2(channel.handle, &stop, Address("127.0.0.1"), nullptr, 0, &options,
                              area.data(), kReplyAreaOffered, 600'000);
            // Saved at once, before the join or an assertion can overwrite errno.
            const int error = errno;
            const Clock::duration elapsed = Clock::now() - start;
            stopper.join();
            ICMP_ECHO_REPLY reply;
            std::memcpy(&reply, area.data(), sizeof reply);
            // A stop is told from a timeout by the return value 0 and ECANCELED, since the record
            // itself reads like a timeout.
            EXPECT_EQ(returned, 0U);
            EXPECT_EQ(error, ECANCELED);
            EXPECT_EQ(reply.Status, IP_REQ_TIMED_OUT);
            EXPECT_EQ(reply.Address, 0U);
            EXPECT_LT(elapsed, kHangBound);
        }
    });
}

TEST(IcmpProbeTest, AnUnsetStopEventLeavesTheAnswerAndTheTimeout) {
    struct Case {
        const char* name;
        bool silent;
        std::uint32_t status;
    };
    const Case cases[] = {{"answered", false, IP_SUCCESS},
                          {"nobody answers", true, IP_REQ_TIMED_OUT}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TPrivateNetworkSetup setup;
        setup.IgnoreEchoRequests = c.silent;
        ForEachSocketKind(setup, [&](const KindCase&) {
            Channel channel;
            ASSERT_NE(channel.handle, INVALID_HANDLE_VALUE);
            // Nobody sets this event. Handing it over must change neither the answer nor the
            // length of the wait.
            TEvent stop;
            std::vector<unsigned char> area(kReplyAreaOffered + 1, 0);
            IP_OPTION_INFORMATION options{};
            options.Ttl = 64;
            const Clock::time_point start = Clock::now();
            EXPECT_EQ(IcmpSendEcho2(channel.handle, &stop, Address("127.0.0.1"), nullptr, 0,
                                    &options, area.data(), kReplyAreaOffered, 200),
                      1U);
            const Clock::duration elapsed = Clock::now() - start;
            ICMP_ECHO_REPLY reply;
            std::memcpy(&reply, area.data(), sizeof reply);
            EXPECT_EQ(reply.Status, c.status);
            // Only the silent case has a lower bound; an answer may come long before the 200 ms
            // are over.
            if (c.silent) {
                EXPECT_GE(elapsed, 200ms);
            }
            EXPECT_LT(elapsed, kHangBound);
        });
    }
}

TEST(IcmpProbeTest, ReportsAMissingRouteAtOnce) {
    ForEachSocketKind(TPrivateNetworkSetup{}, [&](const KindCase&) {
        Channel channel;
        ASSERT_NE(channel.handle, INVALID_HANDLE_VALUE);
        // The namespace has loopback only: no route leads anywhere else.
        const ProbeResult result = Probe(channel.handle, "10.1.2.3", 64, 10000);
        // The send fails locally, yet the outcome comes as one ordinary record with a status, as
        // for a timeout.
        EXPECT_EQ(result.returned, 1U);
        EXPECT_EQ(result.reply.Status, IP_DEST_NET_UNREACHABLE);
        // No host reported the error, so there is no address to name.
        EXPECT_EQ(result.reply.Address, 0U);
        // The timeout given is 10 s and the bound 5 s, so sitting out the timeout instead of
        // returning at the failed send would break this.
        EXPECT_LT(result.elapsed, kHangBound);
    });
}

TEST(IcmpProbeTest, StraysNeitherEndNorExtendTheWait) {
    TPrivateNetworkSetup silent;
    silent.IgnoreEchoRequests = true;
    ForEachSocketKind(silent, [&](const KindCase&) {
        Channel channel;
        ASSERT_NE(channel.handle, INVALID_HANDLE_VALUE);
        // The flood is running before the first probe and goes on through every round.
        StrayFlood flood(IcmpEchoIdentifier(channel.handle), "127.0.0.1");
        // Without its socket the flood would send nothing and the test would pass without having
        // tried anything.
        ASSERT_TRUE(flood.Ok());
        for (int round = 0; round < 3; ++round) {
            const ProbeResult result = Probe(channel.handle, "127.0.0.1", 64, 300);
            EXPECT_EQ(result.reply.Status, IP_REQ_TIMED_OUT);
            EXPECT_EQ(result.reply.Address, 0U);
            // A stray taken for an answer would end the wait before the 300 ms are up.
            EXPECT_GE(result.elapsed, 300ms);
            // Strays come about every 10 ms, so a reader that began its 300 ms anew at each one
            // would not finish within the bound.
            EXPECT_LT(result.elapsed, 300ms + kHangBound);
        }
        EXPECT_GT(flood.Rounds(), 0);
    });
}

TEST(IcmpProbeTest, FindsItsAnswerAmongStrays) {
    ForEachSocketKind(TPrivateNetworkSetup{}, [&](const KindCase&) {
        Channel channel;
        ASSERT_NE(channel.handle, INVALID_HANDLE_VALUE);
        StrayFlood flood(IcmpEchoIdentifier(channel.handle), "127.0.0.1");
        ASSERT_TRUE(flood.Ok());
        for (int round = 0; round < 5; ++round) {
            // The target answers here, so the true reply arrives among the strays and has to be
            // picked out by address, identifier and sequence together.
            const ProbeResult result = Probe(channel.handle, "127.0.0.1", 64, 3000);
            EXPECT_EQ(result.reply.Status, IP_SUCCESS);
            EXPECT_EQ(result.reply.Address, Address("127.0.0.1"));
            EXPECT_LT(result.elapsed, kHangBound);
        }
    });
}

// ---------------------------------------------------------------------------------------

TEST(IcmpEchoContractTest, RefusesUnusableCallsWithoutWritingPastTheBuffer) {
    std::string why;
    const bool ran = RunInPrivateNetwork(
        {},
        [&] {
            Channel channel;
            ASSERT_NE(channel.handle, INVALID_HANDLE_VALUE);
            std::uint8_t payload[16] = {};
            struct Case {
                const char* name;
                HANDLE handle;
                void* requestData;
                std::uint16_t requestSize;
                // The size the call is told, not the size of the buffer, which is larger in every
                // case so that an overrun can be seen.
                std::uint32_t replySize;
                std::uint32_t status;
            };
            // The sizes stop just below what is needed: one byte less than a record, and for the
            // 16-byte payload one byte less than record and payload together.
            const Case cases[] = {
                {"no room at all", channel.handle, nullptr, 0, 0, IP_BUF_TOO_SMALL},
                {"room for the address only", channel.handle, nullptr, 0, 4, IP_BUF_TOO_SMALL},
                {"room for address and status", channel.handle, nullptr, 0, 8, IP_BUF_TOO_SMALL},
                {"one byte short of a record", channel.handle, nullptr, 0,
                 sizeof(ICMP_ECHO_REPLY) - 1, IP_BUF_TOO_SMALL},
                {"no room for the echoed payload", channel.handle, payload, sizeof payload,
                 sizeof(ICMP_ECHO_REPLY) + sizeof payload - 1, IP_BUF_TOO_SMALL},
                {"payload size without payload", channel.handle, nullptr, 4, kReplyAreaOffered,
                 IP_BAD_REQ},
                {"invalid handle", INVALID_HANDLE_VALUE, nullptr, 0, kReplyAreaOffered,
                 IP_GENERAL_FAILURE},
            };
            for (const Case& c : cases) {
                SCOPED_TRACE(c.name);
                // 64 bytes more than the largest size stated below, all 0xaa, so a byte written
                // too far shows as a changed one, even where the full 3228 are offered.
                std::vector<std::uint8_t> area(kReplyAreaOffered + 64, 0xaa);
                IP_OPTION_INFORMATION options{};
                options.Ttl = 64;
                EXPECT_EQ(IcmpSendEcho(c.handle, Address("127.0.0.1"), c.requestData, c.requestSize,
                                       &options, area.data(), c.replySize, 2000),
                          0U);
                // Begins at the first byte the call was not given; with a stated size of 0 that is
                // the whole buffer.
                for (std::size_t i = c.replySize; i < area.size(); ++i)
                    ASSERT_EQ(area[i], 0xaa) << "written past the stated size at " << i;
                // The status is checked only where it fits. It lies behind the 4-byte address, so
                // a size of 8 is the smallest that holds it, and the cases with 0 and 4 check the
                // return value and the untouched bytes alone.
                if (c.replySize >= offsetof(ICMP_ECHO_REPLY, Status) + 4) {
                    std::uint32_t status = 0;
                    std::memcpy(&status, area.data() + offsetof(ICMP_ECHO_REPLY, Status),
                                sizeof status);
                    EXPECT_EQ(status, c.status);
                }
            }
            EXPECT_FALSE(IcmpCloseHandle(INVALID_HANDLE_VALUE));
        },
        why);
    EXPECT_TRUE(ran) << "no private network: " << why;
}

TEST(IcmpEchoContractTest, HandsBackTheEchoedPayloadAfterTheRecord) {
    ForEachSocketKind(TPrivateNetworkSetup{}, [&](const KindCase&) {
        Channel channel;
        ASSERT_NE(channel.handle, INVALID_HANDLE_VALUE);
        // Filled with multiples of 7 from 0 to 252. All 37 values differ, so an echo that is
        // shifted or cut cannot compare equal.
        std::uint8_t payload[37];
        for (std::size_t i = 0; i < sizeof payload; ++i)
            payload[i] = static_cast<std::uint8_t>(i * 7);
        std::vector<std::uint8_t> area(kReplyAreaOffered, 0);
        IP_OPTION_INFORMATION options{};
        options.Ttl = 64;
        ASSERT_EQ(IcmpSendEcho(channel.handle, Address("127.0.0.1"), payload, sizeof payload,
                               &options, area.data(), kReplyAreaOffered, 2000),
                  1U);
        ICMP_ECHO_REPLY reply;
        std::memcpy(&reply, area.data(), sizeof reply);
        EXPECT_EQ(reply.Status, IP_SUCCESS);
        // An ASSERT, because the comparison below makes sense only if the whole payload came back.
        ASSERT_EQ(reply.DataSize, sizeof payload);
        // Data points into the caller's own buffer, right behind the record, and so is valid only
        // as long as that buffer.
        EXPECT_EQ(reply.Data, area.data() + sizeof reply);
        EXPECT_EQ(std::memcmp(area.data() + sizeof reply, payload, sizeof payload), 0);
    });
}

} // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    std::string why;
    // A trial with an empty body before any test runs. If it is refused, the result of
    // SkipAllTests becomes the exit status; once it has succeeded, the tests treat a later refusal
    // as a failure.
    if (!RunInPrivateNetwork(
            TPrivateNetworkSetup{}, [] {}, why))
        return SkipAllTests("the socket tests need a private network namespace: " + why);
    return RUN_ALL_TESTS();
}
