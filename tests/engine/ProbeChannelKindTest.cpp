// SPDX-License-Identifier: MIT
// What every kind of probe channel must do alike, over every kind this machine allows: ICMP
// datagram sockets (where net.ipv4.ping_group_range admits the user), ICMP raw sockets (with
// CAP_NET_RAW), the capability helper (its stand-in, FakeIcmpHelper.cpp's "script" mode),
// UDP and TCP. Every probe gets exactly its own outcome, once; an answer that comes after its
// probe's timeout goes to nobody; a withdrawn probe gets none. Only loopback addresses are
// probed, and no kind here needs root.
#include "ProbeEngine.h"

#include "HelperProbeKind.h"
#include "IcmpHelper.h"
#include "IcmpStatus.h"
#include "ProbeChannel.h"

#include "ProbeOutcomes.h"
#include "ScratchFiles.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using Clock = TProbeClock;

// For probes answered at once over loopback: never reached on a loaded machine.
constexpr std::uint32_t kAnsweredMs = 5000;
// The stand-in answers a probe of this TTL only with a TimedOut record at its timeout, then
// at once with a late answer; any TTL it has no row for draws the destination's echo reply.
constexpr int kHelperLateTtl = 5;
constexpr std::uint32_t kHelperLateMs = 200;
constexpr int kHelperSilentTtl = 2;
constexpr int kHelperEchoTtl = 64;

enum class TKind { IcmpDatagram, IcmpRaw, Helper, Udp, Tcp };

struct TKindCase {
    const char* name;
    TKind kind;
};

const TKindCase kKinds[] = {
    {"IcmpDatagramSocket", TKind::IcmpDatagram},
    {"IcmpRawSocket", TKind::IcmpRaw},
    {"CapabilityHelper", TKind::Helper},
    {"Udp", TKind::Udp},
    {"Tcp", TKind::Tcp},
};

bool IsIcmp(TKind kind) { return kind != TKind::Udp && kind != TKind::Tcp; }

TProbeMethod MethodOf(TKind kind) {
    TProbeMethod method;
    method.Protocol = kind == TKind::Udp   ? TProbeProtocol::Udp
                      : kind == TKind::Tcp ? TProbeProtocol::Tcp
                                           : TProbeProtocol::Icmp;
    return method;
}

// The ICMP channel of the one socket kind asked for, or none (errno EPERM) where the system
// hands out another.
std::unique_ptr<TProbeChannel> OpenSocketOfKind(int family, TIcmpSocketKind kind) {
    std::unique_ptr<TProbeChannel> channel = OpenProbeChannel(family);
    if (channel && channel->Kind != kind) {
        CloseProbeChannel(*channel);
        errno = EPERM;
        return nullptr;
    }
    return channel;
}

std::unique_ptr<TProbeChannel> OpenStandIn(int family) {
    TIcmpHelperSession session;
    if (!StartIcmpHelper(family, session))
        return nullptr;
    return HelperProbeChannel(family, session);
}

TProbeChannelOpener OpenerOf(TKind kind) {
    switch (kind) {
    case TKind::IcmpDatagram:
        return [](int family) { return OpenSocketOfKind(family, TIcmpSocketKind::Datagram); };
    case TKind::IcmpRaw:
        return [](int family) { return OpenSocketOfKind(family, TIcmpSocketKind::Raw); };
    case TKind::Helper:
        return OpenStandIn;
    case TKind::Udp:
    case TKind::Tcp:
        break;
    }
    return OpenProbeChannel; // unused: UDP and TCP open their own channels
}

// Whether this machine lets the test have the kind (the stand-in always).
bool Allowed(TKind kind) {
    if (kind == TKind::Helper)
        return true;
    TProbeEngine engine(OpenerOf(kind));
    return engine.Open(AF_INET, MethodOf(kind)) == 0;
}

// Asked once: the list serves both the cases and their names.
const std::vector<TKindCase>& AllowedKinds() {
    static const std::vector<TKindCase> allowed = [] {
        std::vector<TKindCase> kinds;
        for (const TKindCase& kind : kKinds) {
            if (Allowed(kind.kind))
                kinds.push_back(kind);
            else
                std::cout << "ProbeChannelKindTest: " << kind.name
                          << " left out: this machine does not allow it here\n";
        }
        return kinds;
    }();
    return allowed;
}

sockaddr_storage Loopback4(int host) {
    sockaddr_storage target{};
    auto& address = reinterpret_cast<sockaddr_in&>(target);
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(0x7f000000U | static_cast<std::uint32_t>(host));
    return target;
}

TProbeAddress AddressBytes(const sockaddr_storage& target) {
    TProbeAddress bytes{};
    std::memcpy(bytes.data(), &reinterpret_cast<const sockaddr_in&>(target).sin_addr, 4);
    return bytes;
}

// A loopback port of the test's own: a UDP socket bound there (which swallows probes: they
// draw no answer) or a listening TCP socket. Closed with the test.
class TLoopbackPort {
public:
    explicit TLoopbackPort(int type) : FSocket(::socket(AF_INET, type | SOCK_CLOEXEC, 0)) {
        sockaddr_in local{};
        local.sin_family = AF_INET;
        local.sin_addr.s_addr = htonl(INADDR_ANY);
        socklen_t size = sizeof local;
        EXPECT_EQ(::bind(FSocket, reinterpret_cast<const sockaddr*>(&local), size), 0);
        if (type == SOCK_STREAM) {
            EXPECT_EQ(::listen(FSocket, 64), 0);
        }
        EXPECT_EQ(::getsockname(FSocket, reinterpret_cast<sockaddr*>(&local), &size), 0);
        FPort = ntohs(local.sin_port);
    }
    ~TLoopbackPort() { ::close(FSocket); }
    TLoopbackPort(const TLoopbackPort&) = delete;
    TLoopbackPort& operator=(const TLoopbackPort&) = delete;
    std::uint16_t Port() const { return FPort; }

private:
    int FSocket;
    std::uint16_t FPort = 0;
};

class ProbeChannelKindTest : public ::testing::TestWithParam<TKindCase> {
protected:
    void SetUp() override {
        FHelper = FScratch / "helper-script";
        std::filesystem::create_symlink(FAKE_ICMP_HELPER, FHelper);
        SetIcmpHelperPathForTests(FHelper.string());
        FEngine = std::make_unique<TProbeEngine>(OpenerOf(Kind()));
        ASSERT_EQ(FEngine->Open(AF_INET, MethodOf(Kind())), 0);
    }
    void TearDown() override {
        FEngine.reset();
        SetIcmpHelperPathForTests({});
    }
    TKind Kind() const { return GetParam().kind; }

    TProbeRequest Base(int host, std::uint32_t timeoutMs) const {
        TProbeRequest request;
        request.Family = AF_INET;
        request.Target = Loopback4(host);
        request.TimeoutMs = timeoutMs;
        ApplyProbeMethod(request, MethodOf(Kind()));
        request.Flow = 0; // UDP: the port asked for, not one that rises per probe
        return request;
    }
    // A probe that its target answers at once: the answer names the target (and, for ICMP,
    // echoes a payload of this probe's own).
    TProbeRequest Answered(int host) const {
        TProbeRequest request = Base(host, kAnsweredMs);
        if (IsIcmp(Kind())) {
            const std::string payload = "probe " + std::to_string(host);
            request.Payload.assign(payload.begin(), payload.end());
            request.Flow.reset();
        }
        request.Ttl = Kind() == TKind::Helper ? kHelperEchoTtl : 0;
        request.Port = FListening.Port(); // TCP: a listener; UDP: the port after it is closed
        if (Kind() == TKind::Udp)
            request.Port = FClosedUdpPort;
        return request;
    }
    // A probe whose answer comes only after its timeout has passed.
    TProbeRequest Late(int host) const {
        if (Kind() == TKind::Helper) {
            TProbeRequest request = Base(host, kHelperLateMs);
            request.Ttl = kHelperLateTtl;
            return request;
        }
        TProbeRequest request = Answered(host);
        request.TimeoutMs = 0; // timed out as it is sent: the answer finds it gone
        return request;
    }
    // A probe that nothing answers before its timeout, where the kind can have one here.
    std::optional<TProbeRequest> Silent(int host) const {
        if (Kind() == TKind::Helper) {
            TProbeRequest request = Base(host, kAnsweredMs);
            request.Ttl = kHelperSilentTtl;
            return request;
        }
        if (Kind() == TKind::Udp) {
            TProbeRequest request = Base(host, kAnsweredMs);
            request.Port = FSwallowingUdp.Port();
            return request;
        }
        return std::nullopt;
    }
    void ExpectOwnAnswer(const std::vector<TOutcome>& got, const TProbeRequest& sent,
                         const std::string& what) const {
        ASSERT_EQ(got.size(), 1u) << what << ": one outcome per probe";
        EXPECT_EQ(got[0].result.Status, IP_SUCCESS) << what;
        EXPECT_TRUE(got[0].result.Answered) << what;
        EXPECT_EQ(got[0].result.Responder, AddressBytes(sent.Target))
            << what << ": another's answer";
        EXPECT_EQ(got[0].result.Data, sent.Payload.empty() || !IsIcmp(Kind())
                                          ? std::vector<std::uint8_t>{}
                                          : sent.Payload)
            << what;
    }

    ScratchDir FScratch;
    std::filesystem::path FHelper;
    TLoopbackPort FListening{SOCK_STREAM};
    TLoopbackPort FSwallowingUdp{SOCK_DGRAM};
    std::uint16_t FClosedUdpPort = TLoopbackPort(SOCK_DGRAM).Port(); // closed again at once
    std::unique_ptr<TProbeEngine> FEngine;
};

TEST_P(ProbeChannelKindTest, EveryProbeGetsExactlyItsOwnOutcomeOnceAndLateAnswersNone) {
    // Answered and late probes interleaved, all in flight at once, each to a loopback address
    // of its own (127.0.0.N), so that an answer shows whose it is.
    constexpr int kPairs = 8; // the kernel's ICMP errors come in a burst of at most 50
    const std::uint64_t owner = FEngine->NewOwner();
    TOutcomes outcomes;
    std::map<int, TProbeRequest> answered, late;
    std::vector<int> probes;
    for (int i = 0; i < kPairs; ++i) {
        const int answeredHost = 1 + 2 * i;
        const int lateHost = 2 + 2 * i;
        late[lateHost] = Late(lateHost);
        answered[answeredHost] = Answered(answeredHost);
        FEngine->Send(owner, late[lateHost], outcomes.For(lateHost));
        FEngine->Send(owner, answered[answeredHost], outcomes.For(answeredHost));
        probes.push_back(lateHost);
        probes.push_back(answeredHost);
    }
    ASSERT_TRUE(outcomes.AwaitEach(probes)) << "a probe never got its outcome";
    // Probes sent after the late answers have come: theirs must not be taken for them, and
    // once they have their own, the late answers have been read and dropped.
    std::vector<int> after;
    for (int i = 0; i < kPairs; ++i) {
        const int host = 100 + i;
        answered[host] = Answered(host);
        FEngine->Send(owner, answered[host], outcomes.For(host));
        after.push_back(host);
    }
    ASSERT_TRUE(outcomes.AwaitEach(after));

    for (const auto& [host, request] : answered)
        ExpectOwnAnswer(outcomes.Of(host), request,
                        "answered probe to 127.0.0." + std::to_string(host));
    for (const auto& [host, request] : late) {
        const std::vector<TOutcome> got = outcomes.Of(host);
        ASSERT_EQ(got.size(), 1u) << "late probe to 127.0.0." << host << ": one outcome";
        // Over loopback a UDP probe's error is there at once, and the next send, refused by
        // the pending error it leaves, reads it; a TCP attempt may settle within connect():
        // either can be read before the zero timeout's timer has fired. Then it is the
        // probe's own answer, and still its only outcome.
        if (!IsIcmp(Kind()) && got[0].result.Status == IP_SUCCESS)
            ExpectOwnAnswer(got, request, "transport probe answered before its timer fired");
        else {
            EXPECT_EQ(got[0].result.Status, IP_REQ_TIMED_OUT) << "late probe to 127.0.0." << host;
            EXPECT_FALSE(got[0].result.Answered);
        }
    }
}

TEST_P(ProbeChannelKindTest, AWithdrawnProbeGetsNoOutcomeAndTheOtherOwnersProbesGoOn) {
    const std::uint64_t withdrawn = FEngine->NewOwner();
    const std::uint64_t kept = FEngine->NewOwner();
    TOutcomes outcomes;
    // Probes not yet due, and where the kind can have one, a probe in flight that nothing
    // answers: all withdrawn.
    const Clock::time_point due = Clock::now() + 300ms;
    for (int host = 1; host <= 4; ++host) {
        TProbeRequest request = Answered(host);
        request.SendAt = due;
        FEngine->Send(withdrawn, request, outcomes.For(host));
    }
    if (const std::optional<TProbeRequest> silent = Silent(5))
        FEngine->Send(withdrawn, *silent, outcomes.For(5));
    std::map<int, TProbeRequest> others;
    std::vector<int> otherProbes;
    for (int host = 11; host <= 14; ++host) {
        others[host] = Answered(host);
        others[host].SendAt = due;
        FEngine->Send(kept, others[host], outcomes.For(host));
        otherProbes.push_back(host);
    }
    std::this_thread::sleep_for(50ms); // the silent probe in flight
    FEngine->Cancel(withdrawn);

    ASSERT_TRUE(outcomes.AwaitEach(otherProbes));
    for (const auto& [host, request] : others)
        ExpectOwnAnswer(outcomes.Of(host), request,
                        "kept probe to 127.0.0." + std::to_string(host));
    // The withdrawn ones were due together with the kept ones, which have had their answers;
    // a probe sent after those has its own once anything sent with them has been read.
    constexpr int kBarrier = 20;
    FEngine->Send(kept, Answered(kBarrier), outcomes.For(kBarrier));
    ASSERT_TRUE(outcomes.AwaitEach({kBarrier}));
    for (int host = 1; host <= 5; ++host)
        EXPECT_TRUE(outcomes.Of(host).empty()) << "withdrawn probe to 127.0.0." << host;
}

INSTANTIATE_TEST_SUITE_P(EveryAllowedKind, ProbeChannelKindTest,
                         ::testing::ValuesIn(AllowedKinds()),
                         [](const ::testing::TestParamInfo<TKindCase>& kind) {
                             return std::string(kind.param.name);
                         });

} // namespace
