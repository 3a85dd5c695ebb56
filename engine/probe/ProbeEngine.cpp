// SPDX-License-Identifier: MIT
#include "ProbeEngine.h"

#include "ProbeChannel.h"
#include "ProbeChannelKind.h"
#include "ProbeFamily.h"
#include "ProbeKindSupport.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

namespace {

// steady_clock is CLOCK_MONOTONIC on Linux: its time points are comparable with EngineNow().
std::int64_t Monotonic(TProbeClock::time_point time) {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(time.time_since_epoch()).count();
}

// A channel's place: its family and protocol.
using TChannelKey = std::pair<int, TProbeProtocol>;

} // namespace

class TProbeEngine::TImpl final : private TProbeEngineSide {
public:
    explicit TImpl(TProbeChannelOpener opener);
    ~TImpl();

    int Open(int family, const TProbeMethod& method);
    std::uint64_t NewOwner();
    void Send(std::uint64_t owner, TProbeRequest request, TProbeDone done);
    void Cancel(std::uint64_t owner);
    TIcmpSocketKind Kind(int family) const;
    std::uint16_t Identifier(int family) const;
    bool OnItsThread() const { return std::this_thread::get_id() == FThread.get_id(); }
    // The end asked for from within a done, on the engine's own thread: the loop ends when
    // the done returns, and the thread frees self as its last act.
    static void EndFromWithin(std::unique_ptr<TImpl> self);

private:
    struct TProbe : TProbeOnWire {
        std::uint64_t Owner = 0;
        TProbeDone Done;
        std::int64_t Due = 0; // when it is sent, or, in flight, when it times out
    };
    struct TCompletion {
        std::uint64_t Owner;
        TProbeDone Done;
        TProbeResult Result;
    };

    // TProbeEngineSide: what the channel kinds ask of the engine.
    TProbeOnWire& Probe(std::uint64_t id) override { return FProbes.at(id); }
    void Arm(std::uint64_t id, std::int64_t due) override;
    void Finish(std::uint64_t id, const TProbeResult& result) override;

    void Loop();
    void Wake();
    bool OnEngineThread() const { return std::this_thread::get_id() == FEngineThread; }
    TProbeChannelKind* KindOf(const TProbeRequest& request) const;
    void FireTimers();
    void Launch(std::uint64_t id);
    void Withdraw(std::uint64_t id, TProbe& probe);
    void Deliver();

    const TProbeChannelOpener FOpener;
    mutable std::mutex FLock; // guards everything below but FThread
    std::condition_variable FDelivered;
    std::mutex FOpenLock; // one channel opening at a time
    const int FWake;      // an eventfd: new work, a new channel, the end
    bool FEnding = false;
    std::uint64_t FNextOwner = 1;
    std::uint64_t FNextProbe = 1;
    std::unordered_map<std::uint64_t, TProbe> FProbes;
    std::set<std::pair<std::int64_t, std::uint64_t>> FTimers;         // (CLOCK_MONOTONIC ns, probe)
    std::map<TChannelKey, std::unique_ptr<TProbeChannelKind>> FKinds; // one per key
    std::vector<std::unique_ptr<TProbeChannelKind>> FRetired; // broken helpers, closed at the end
    std::deque<TCompletion> FReady;
    std::uint64_t FDeliveringOwner = 0; // whose done runs now on the engine's thread
    std::thread::id FEngineThread;      // set by the thread itself as it starts
    std::unique_ptr<TImpl> FSelf;       // see EndFromWithin
    std::thread FThread;
};

TProbeEngine::TImpl::TImpl(TProbeChannelOpener opener)
    : FOpener(std::move(opener)), FWake(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {
    FThread = std::thread([this] {
        Loop();
        std::unique_ptr<TImpl> self;
        {
            const std::lock_guard lock(FLock);
            self = std::move(FSelf);
        }
    }); // an engine ended from within a done is freed here, by its own thread
}

void TProbeEngine::TImpl::EndFromWithin(std::unique_ptr<TImpl> self) {
    TImpl& engine = *self;
    const std::lock_guard lock(engine.FLock);
    engine.FEnding = true;
    engine.FSelf = std::move(self);
}

TProbeEngine::TImpl::~TImpl() {
    {
        const std::lock_guard lock(FLock);
        FEnding = true;
    }
    Wake();
    // Freed by its own thread (EndFromWithin), which cannot wait for itself.
    if (OnItsThread())
        FThread.detach();
    else
        FThread.join();
    FKinds.clear();
    FRetired.clear();
    if (FWake >= 0)
        ::close(FWake);
}

void TProbeEngine::TImpl::Wake() {
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t written = ::write(FWake, &one, sizeof one);
}

int TProbeEngine::TImpl::Open(int family, const TProbeMethod& method) {
    const TProbeProtocol protocol = method.Protocol;
    if (FamilyTraits(family) == nullptr ||
        (method.SourceFamily != AF_UNSPEC && method.SourceFamily != family))
        return EAFNOSUPPORT;
    const TChannelKey key{family, protocol};
    const std::lock_guard opening(FOpenLock);
    {
        const std::lock_guard lock(FLock);
        const auto open = FKinds.find(key);
        if (open != FKinds.end() && !open->second->Broken())
            return open->second->Honours(family, method) ? 0 : EOPNOTSUPP;
    }
    // Opened outside the lock: starting a helper takes a while, and probes go on meanwhile.
    std::unique_ptr<TProbeChannel> channel =
        protocol == TProbeProtocol::Icmp ? FOpener(family) : OpenTransportChannel(family, protocol);
    if (!channel)
        return errno;
    std::unique_ptr<TProbeChannelKind> kind = ChannelKindOf(std::move(channel));
    const bool honours = kind->Honours(family, method);
    {
        const std::lock_guard lock(FLock);
        std::unique_ptr<TProbeChannelKind>& place = FKinds[key];
        if (place)
            FRetired.push_back(std::move(place));
        place = std::move(kind);
    }
    Wake();
    return honours ? 0 : EOPNOTSUPP;
}

std::uint64_t TProbeEngine::TImpl::NewOwner() {
    const std::lock_guard lock(FLock);
    return FNextOwner++;
}

void TProbeEngine::TImpl::Send(std::uint64_t owner, TProbeRequest request, TProbeDone done) {
    {
        const std::lock_guard lock(FLock);
        const std::uint64_t id = FNextProbe++;
        TProbe& probe = FProbes[id];
        probe.Owner = owner;
        probe.Request = std::move(request);
        probe.Done = std::move(done);
        Arm(id, Monotonic(probe.Request.SendAt));
    }
    Wake();
}

void TProbeEngine::TImpl::Cancel(std::uint64_t owner) {
    std::unique_lock lock(FLock);
    std::vector<std::uint64_t> withdrawn;
    for (const auto& [id, probe] : FProbes)
        if (probe.Owner == owner)
            withdrawn.push_back(id);
    for (std::uint64_t id : withdrawn) {
        Withdraw(id, FProbes.at(id));
        FProbes.erase(id);
    }
    std::erase_if(FReady, [owner](const TCompletion& done) { return done.Owner == owner; });
    if (!OnEngineThread())
        FDelivered.wait(lock, [&] { return FDeliveringOwner != owner; });
}

TIcmpSocketKind TProbeEngine::TImpl::Kind(int family) const {
    const std::lock_guard lock(FLock);
    const auto open = FKinds.find({family, TProbeProtocol::Icmp});
    return open != FKinds.end() ? open->second->Kind() : TIcmpSocketKind::Datagram;
}

std::uint16_t TProbeEngine::TImpl::Identifier(int family) const {
    const std::lock_guard lock(FLock);
    const auto open = FKinds.find({family, TProbeProtocol::Icmp});
    return open != FKinds.end() ? open->second->Identifier() : 0;
}

TProbeChannelKind* TProbeEngine::TImpl::KindOf(const TProbeRequest& request) const {
    const auto open = FKinds.find({request.Family, request.Protocol});
    return open != FKinds.end() ? open->second.get() : nullptr;
}

void TProbeEngine::TImpl::Arm(std::uint64_t id, std::int64_t due) {
    TProbe& probe = FProbes.at(id);
    FTimers.erase({probe.Due, id});
    probe.Due = due;
    FTimers.emplace(due, id);
}

// Takes the probe out of the timers and its channel's flight; the caller erases it.
void TProbeEngine::TImpl::Withdraw(std::uint64_t id, TProbe& probe) {
    FTimers.erase({probe.Due, id});
    if (!probe.InFlight)
        return;
    if (TProbeChannelKind* kind = KindOf(probe.Request))
        kind->Withdraw(probe);
    probe.InFlight = false;
}

void TProbeEngine::TImpl::Finish(std::uint64_t id, const TProbeResult& result) {
    const auto found = FProbes.find(id);
    if (found == FProbes.end())
        return;
    Withdraw(id, found->second);
    FReady.push_back({found->second.Owner, std::move(found->second.Done), result});
    FProbes.erase(found);
}

void TProbeEngine::TImpl::FireTimers() {
    for (;;) {
        const std::int64_t now = EngineNow();
        if (FTimers.empty() || FTimers.begin()->first > now)
            return;
        const std::uint64_t id = FTimers.begin()->second;
        FTimers.erase(FTimers.begin());
        if (FProbes.at(id).InFlight)
            Fail(id, IP_REQ_TIMED_OUT); // nobody, time 0
        else
            Launch(id);
    }
}

void TProbeEngine::TImpl::Launch(std::uint64_t id) {
    TProbeChannelKind* kind = KindOf(FProbes.at(id).Request);
    if (kind == nullptr || kind->Broken()) {
        Fail(id, IP_GENERAL_FAILURE);
        return;
    }
    kind->Send(id, *this);
}

void TProbeEngine::TImpl::Deliver() {
    std::unique_lock lock(FLock);
    while (!FReady.empty()) {
        TCompletion completion = std::move(FReady.front());
        FReady.pop_front();
        FDeliveringOwner = completion.Owner;
        lock.unlock();
        completion.Done(completion.Result);
        lock.lock();
        FDeliveringOwner = 0;
        FDelivered.notify_all();
    }
}

void TProbeEngine::TImpl::Loop() {
    {
        const std::lock_guard lock(FLock);
        FEngineThread = std::this_thread::get_id();
    }
    std::vector<pollfd> polled;
    std::vector<TProbeChannelKind*> kinds; // the kind of each polled descriptor after the eventfd
    for (;;) {
        timespec wait{};
        bool waitForever = true;
        {
            const std::lock_guard lock(FLock);
            if (FEnding)
                return;
            FireTimers();
            polled.assign(1, pollfd{FWake, POLLIN, 0});
            kinds.clear();
            for (const auto& [key, kind] : FKinds) {
                if (kind->Broken())
                    continue;
                kind->AddDescriptors(polled);
                kinds.resize(polled.size() - 1, kind.get());
            }
            if (!FTimers.empty()) {
                const std::int64_t left =
                    std::max<std::int64_t>(0, FTimers.begin()->first - EngineNow());
                wait.tv_sec = left / kNanosecondsPerSecond;
                wait.tv_nsec = left % kNanosecondsPerSecond;
                waitForever = false;
            }
        }
        // A done that sends or withdraws wakes the wait below through the eventfd.
        Deliver();
        ::ppoll(polled.data(), polled.size(), waitForever ? nullptr : &wait, nullptr);
        if (polled[0].revents != 0) {
            std::uint64_t count = 0;
            [[maybe_unused]] const ssize_t read = ::read(FWake, &count, sizeof count);
        }
        {
            const std::lock_guard lock(FLock);
            for (std::size_t i = 0; i < kinds.size(); ++i)
                if (polled[i + 1].revents != 0 && !kinds[i]->Broken())
                    kinds[i]->Read(polled[i + 1], *this);
        }
        Deliver();
    }
}

TProbeEngine::TProbeEngine() : TProbeEngine(OpenProbeChannel) {}

TProbeEngine::TProbeEngine(TProbeChannelOpener opener)
    : FImpl(std::make_unique<TImpl>(std::move(opener))) {}

TProbeEngine::~TProbeEngine() {
    // The last holder letting go from within a done, on the engine's thread: the thread
    // must finish that done before anything of the engine may go.
    if (FImpl->OnItsThread())
        TImpl::EndFromWithin(std::move(FImpl));
}

std::shared_ptr<TProbeEngine> TProbeEngine::Shared() {
    static std::mutex lock;
    static std::weak_ptr<TProbeEngine> shared;
    const std::lock_guard guard(lock);
    std::shared_ptr<TProbeEngine> engine = shared.lock();
    if (!engine) {
        engine = std::make_shared<TProbeEngine>();
        shared = engine;
    }
    return engine;
}

int TProbeEngine::Open(int family, const TProbeMethod& method) {
    return FImpl->Open(family, method);
}

std::uint64_t TProbeEngine::NewOwner() { return FImpl->NewOwner(); }

void TProbeEngine::Send(std::uint64_t owner, TProbeRequest request, TProbeDone done) {
    FImpl->Send(owner, std::move(request), std::move(done));
}

void TProbeEngine::Cancel(std::uint64_t owner) { FImpl->Cancel(owner); }

TIcmpSocketKind TProbeEngine::Kind(int family) const { return FImpl->Kind(family); }

std::uint16_t TProbeEngine::Identifier(int family) const { return FImpl->Identifier(family); }
