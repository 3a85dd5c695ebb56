// SPDX-License-Identifier: MIT
#include "IcmpHelper.h"

#include "CarriedDescriptors.h"
#include "Event.h"
#include "IcmpStatus.h"
#include "ProbeFamily.h"
#include "ProbeTiming.h"
#include "SocketMessage.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <mutex>
#include <utility>

// Implementation notes
//
// The helper is started with posix_spawn, which is safe in a threaded program (the window's)
// where fork would not be. It gets exactly four descriptors: /dev/null as standard input,
// output and error (its reasons for failing are its own; the caller reports the failure as
// it always has), and its end of the socket pair as descriptor 3; every other descriptor of
// this process stays here. Its environment is empty: it reads none, and what it never gets
// cannot steer it.
//
// Everything received is checked: a record must be exactly one reply record of the
// protocol's version; a message that carries a descriptor is refused whole (the descriptor
// is closed). The wait for the helper's first word and for its end is bounded; a helper still
// running then is killed, and reaped in every case, so no zombie stays behind.

namespace {

constexpr int kHelperChannel = 3;
constexpr std::int64_t kWaitMilliseconds = 3000;
// A helper ends as soon as its channel closes; this only bounds a helper that hangs.
constexpr std::int64_t kEndMilliseconds = 1000;

std::mutex gOverrideMutex;
std::string gOverridePath;

std::int64_t MonotonicMilliseconds() {
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1'000'000;
}

class TFd {
public:
    explicit TFd(int fd = -1) : FFd(fd) {}
    ~TFd() { Reset(); }
    TFd(const TFd&) = delete;
    TFd& operator=(const TFd&) = delete;
    int Get() const { return FFd; }
    int Release() {
        const int fd = FFd;
        FFd = -1;
        return fd;
    }
    void Reset(int fd = -1) {
        if (FFd >= 0) {
            const int savedErrno = errno;
            ::close(FFd);
            errno = savedErrno;
        }
        FFd = fd;
    }

private:
    int FFd;
};

// Starts the helper with childEnd as its descriptor 3; its pid, or -1 with errno set.
pid_t StartHelper(const std::string& path, int childEnd, const char* family) {
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attributes);
    posix_spawn_file_actions_adddup2(&actions, childEnd, kHelperChannel);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addclosefrom_np(&actions, kHelperChannel + 1);
    // Default signal handling and no blocked signals, whatever this thread has.
    sigset_t none;
    sigset_t all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &all);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    const std::string channel = std::to_string(kHelperChannel);
    char* const argv[] = {const_cast<char*>(path.c_str()), const_cast<char*>(channel.c_str()),
                          const_cast<char*>(family), nullptr};
    char* const environment[] = {nullptr};
    pid_t pid = -1;
    const int error = ::posix_spawn(&pid, path.c_str(), &actions, &attributes, argv, environment);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (error != 0) {
        errno = error;
        return -1;
    }
    return pid;
}

// Waits for the helper's end until deadline, kills it then, and reaps it.
void ReapHelper(pid_t pid, std::int64_t deadline) {
    const int savedErrno = errno;
    for (;;) {
        const pid_t ended = ::waitpid(pid, nullptr, WNOHANG);
        if (ended == pid || (ended < 0 && errno != EINTR))
            break;
        if (ended == 0 && MonotonicMilliseconds() >= deadline) {
            ::kill(pid, SIGKILL);
            while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
            }
            break;
        }
        const timespec pause{0, 2'000'000};
        ::nanosleep(&pause, nullptr);
    }
    errno = savedErrno;
}

} // namespace

THelperRead ReadHelperRecord(int channel, THelperReply& reply) {
    // One byte more than a record, so that a longer message shows as longer.
    alignas(THelperReply) std::uint8_t bytes[sizeof(THelperReply) + 1];
    // Room for descriptors, so that any sent are received here and closed, never kept.
    alignas(cmsghdr) std::uint8_t control[CMSG_SPACE(sizeof(int) * 8)]{};
    TReceivedMessage message;
    if (!ReceiveMessage(channel, MSG_CMSG_CLOEXEC, bytes, control, message))
        return errno == EAGAIN ? THelperRead::Empty : THelperRead::Broken;
    if (CloseCarriedDescriptors(message.Control) > 0 ||
        (message.Flags & (MSG_TRUNC | MSG_CTRUNC)) != 0 || message.Size != sizeof reply)
        return THelperRead::Broken;
    std::memcpy(&reply, bytes, sizeof reply);
    return reply.Version == kHelperProtocolVersion ? THelperRead::Record : THelperRead::Broken;
}

namespace {

// Waits up to deadline (CLOCK_MONOTONIC ms) for the helper's first record: Ready, or Failed
// with its errno. Sets errno and returns false for anything else.
bool AwaitReady(TIcmpHelperSession& session, std::int64_t deadline) {
    for (;;) {
        THelperReply reply{};
        const THelperRead read = ReadHelperRecord(session.Channel, reply);
        if (read == THelperRead::Record) {
            if (reply.Kind == static_cast<std::uint16_t>(THelperReplyKind::Ready)) {
                session.Identifier = reply.Identifier;
                return true;
            }
            errno = reply.Kind == static_cast<std::uint16_t>(THelperReplyKind::Failed) &&
                            reply.Error > 0
                        ? reply.Error
                        : EPROTO;
            return false;
        }
        if (read == THelperRead::Broken) {
            errno = EPROTO;
            return false;
        }
        const std::int64_t remaining = deadline - MonotonicMilliseconds();
        if (remaining <= 0 ||
            WaitReadable(session.Channel, nullptr, remaining * kNanosecondsPerMillisecond) ==
                TWaitResult::TimedOut) {
            errno = ETIMEDOUT;
            return false;
        }
    }
}

// The label stack of an answer record, as many entries as it says it holds (within the
// record's room), each field within its width.
std::vector<TMplsLabel> ReplyMplsLabels(const THelperReply& reply) {
    const std::size_t count = std::min<std::size_t>(reply.MplsCount, kMostMplsLabels);
    std::vector<TMplsLabel> labels(count);
    for (std::size_t i = 0; i < count; ++i) {
        labels[i].Label = reply.Mpls[i].Label & 0xfffffU;
        labels[i].TrafficClass = static_cast<std::uint8_t>(reply.Mpls[i].TrafficClass & 0x7U);
        labels[i].BottomOfStack = reply.Mpls[i].BottomOfStack != 0;
        labels[i].Ttl = reply.Mpls[i].Ttl;
    }
    return labels;
}

std::uint32_t RefusalStatus(std::uint16_t reason) {
    switch (static_cast<THelperRefusal>(reason)) {
    case THelperRefusal::BadDestination:
        return IP_BAD_DESTINATION;
    case THelperRefusal::TooManyInFlight:
    case THelperRefusal::RateLimited:
        return IP_NO_RESOURCES;
    case THelperRefusal::PayloadTooLong:
        return IP_PACKET_TOO_BIG;
    case THelperRefusal::BadTtl:
        return IP_BAD_OPTION;
    default:
        return IP_BAD_REQ;
    }
}

} // namespace

std::optional<THelperRequest> HelperRequest(std::uint32_t sequence,
                                            std::span<const std::uint8_t> destination, int ttl,
                                            std::span<const std::uint8_t> payload,
                                            std::uint32_t timeout,
                                            std::optional<std::uint16_t> flow) {
    if (payload.size() > kHelperMaxPayload)
        return std::nullopt;
    THelperRequest request{};
    request.Version = kHelperProtocolVersion;
    request.Kind = static_cast<std::uint16_t>(THelperRequestKind::Probe);
    request.Sequence = sequence;
    std::memcpy(request.Destination, destination.data(),
                std::min(destination.size(), sizeof request.Destination));
    request.TimeoutMs = timeout;
    request.Ttl = static_cast<std::uint8_t>(ttl);
    if (flow) {
        request.Flags = kHelperHoldFlow;
        request.Flow = *flow;
    }
    request.PayloadSize = static_cast<std::uint16_t>(payload.size());
    if (!payload.empty()) // an empty span may hold no pointer at all
        std::memcpy(request.Payload, payload.data(), payload.size());
    return request;
}

THelperSend SendHelperRequest(const TIcmpHelperSession& session, const THelperRequest& request) {
    if (session.Channel < 0)
        return THelperSend::Broken;
    ssize_t sent;
    do
        sent = ::send(session.Channel, &request, sizeof request, MSG_NOSIGNAL | MSG_DONTWAIT);
    while (sent < 0 && errno == EINTR);
    if (sent == static_cast<ssize_t>(sizeof request))
        return THelperSend::Sent;
    return sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) ? THelperSend::Full
                                                                 : THelperSend::Broken;
}

THelperProbeResult HelperRecordResult(const THelperReply& reply) {
    THelperProbeResult result;
    switch (static_cast<THelperReplyKind>(reply.Kind)) {
    case THelperReplyKind::Answer:
        result.Status = reply.Status;
        std::memcpy(result.Responder.data(), reply.Responder, sizeof reply.Responder);
        result.RoundTripNs = reply.RoundTripNs;
        result.IcmpType = reply.IcmpType;
        result.IcmpCode = reply.IcmpCode;
        result.DataSize = std::min<std::uint16_t>(reply.DataSize, kHelperMaxPayload);
        std::memcpy(result.Data.data(), reply.Data, result.DataSize);
        result.Mpls = ReplyMplsLabels(reply);
        break;
    case THelperReplyKind::TimedOut:
        result.Status = IP_REQ_TIMED_OUT;
        break;
    case THelperReplyKind::Refused:
        result.Status = RefusalStatus(reply.Reason);
        break;
    case THelperReplyKind::SendFailed:
        result.Status = reply.Status;
        break;
    default:
        result.Status = IP_GENERAL_FAILURE;
        break;
    }
    return result;
}

std::string IcmpHelperPath() {
    char exe[PATH_MAX];
    const ssize_t size = ::readlink("/proc/self/exe", exe, sizeof exe - 1);
    if (size <= 0)
        return {};
    std::string path(exe, static_cast<std::size_t>(size));
    path.erase(path.rfind('/') + 1);
    return path + HOPWARDEN_ICMP_HELPER_FROM_BINDIR;
}

void SetIcmpHelperPathForTests(std::string path) {
    const std::lock_guard lock(gOverrideMutex);
    gOverridePath = std::move(path);
}

bool StartIcmpHelper(int family, TIcmpHelperSession& session) {
    session = {};
    const TFamilyTraits* traits = FamilyTraits(family);
    if (traits == nullptr) {
        errno = EAFNOSUPPORT;
        return false;
    }
    std::string path;
    {
        const std::lock_guard lock(gOverrideMutex);
        path = gOverridePath;
    }
    if (path.empty())
        path = IcmpHelperPath();
    if (path.empty()) {
        errno = ENOENT;
        return false;
    }

    int ends[2];
    if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends) != 0)
        return false;
    TFd ours(ends[0]);
    // Above the standard descriptors, so that the spawn's own steps cannot overwrite it.
    TFd theirs(::fcntl(ends[1], F_DUPFD_CLOEXEC, kHelperChannel + 1));
    ::close(ends[1]);
    if (theirs.Get() < 0)
        return false;

    const pid_t pid = StartHelper(path, theirs.Get(), traits->Name);
    theirs.Reset(); // only the helper holds its end now: its exit wakes the wait below
    if (pid < 0)
        return false;
    session.Channel = ours.Release();
    session.Process = pid;
    session.Family = family;
    if (!AwaitReady(session, MonotonicMilliseconds() + kWaitMilliseconds)) {
        StopIcmpHelper(session);
        return false;
    }
    return true;
}

void StopIcmpHelper(TIcmpHelperSession& session) {
    const int savedErrno = errno;
    if (session.Channel >= 0)
        ::close(session.Channel);
    if (session.Process > 0)
        ReapHelper(session.Process, MonotonicMilliseconds() + kEndMilliseconds);
    session = {};
    errno = savedErrno;
}

THelperProbeResult HelperProbe(TIcmpHelperSession& session, const TEvent* stopEvent,
                               std::span<const std::uint8_t> destination, int ttl,
                               std::span<const std::uint8_t> payload, std::uint32_t timeout) {
    THelperProbeResult result;
    result.Status = IP_GENERAL_FAILURE;
    if (stopEvent != nullptr && stopEvent->IsSet()) {
        result.Stopped = true; // stopped before it began: nothing is asked for
        return result;
    }
    const std::optional<THelperRequest> request =
        HelperRequest(++session.LastSequence, destination, ttl, payload, timeout, std::nullopt);
    if (!request) {
        result.Status = IP_PACKET_TOO_BIG;
        return result;
    }
    // A request record is far smaller than the channel's buffer: Full means a helper that
    // reads nothing any more.
    if (SendHelperRequest(session, *request) != THelperSend::Sent)
        return result;

    // The helper answers every request by its timeout too; the wait holds its own bound.
    const std::int64_t deadline = MonotonicMilliseconds() + timeout;
    for (;;) {
        THelperReply reply{};
        const THelperRead read = ReadHelperRecord(session.Channel, reply);
        if (read == THelperRead::Broken)
            return result;
        if (read == THelperRead::Record) {
            if (reply.Sequence == request->Sequence) // else a late record of an earlier probe
                return HelperRecordResult(reply);
            continue;
        }
        const std::int64_t remaining = deadline - MonotonicMilliseconds();
        if (remaining <= 0) {
            result.Status = IP_REQ_TIMED_OUT;
            return result;
        }
        const TWaitResult waited =
            WaitReadable(session.Channel, stopEvent, remaining * kNanosecondsPerMillisecond);
        if (waited == TWaitResult::Stopped) {
            result.Stopped = true;
            result.Status = IP_REQ_TIMED_OUT;
            return result;
        }
    }
}
