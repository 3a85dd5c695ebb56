#include "IcmpHelper.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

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
// Everything received is checked: exactly one descriptor, which must be a raw socket of the
// family and protocol asked for; anything else is closed and counts as a failure. The wait
// for the socket and for the helper's end is bounded; a helper still running then is killed,
// and reaped in every case, so no zombie stays behind.

namespace {

constexpr int kHelperChannel = 3;
constexpr std::int64_t kWaitMilliseconds = 3000;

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

bool WaitReadable(int fd, std::int64_t deadline) {
    for (;;) {
        const std::int64_t remaining = deadline - MonotonicMilliseconds();
        if (remaining <= 0)
            return false;
        pollfd watched{fd, POLLIN, 0};
        const int ready = ::poll(&watched, 1, static_cast<int>(remaining));
        if (ready > 0)
            return true;
        if (ready < 0 && errno != EINTR)
            return false;
    }
}

bool SocketOption(int fd, int name, int expected) {
    int value = 0;
    socklen_t size = sizeof value;
    return ::getsockopt(fd, SOL_SOCKET, name, &value, &size) == 0 && value == expected;
}

// The one descriptor the helper sent, when it is a raw ICMP socket of the family asked for;
// else -1 (every descriptor received is closed).
int ReceiveSocket(int channel, int family) {
    char byte = 0;
    iovec vector{&byte, 1};
    // Room for more than one, so that extra descriptors are received, and closed, not lost.
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * 8)]{};
    msghdr message{};
    message.msg_iov = &vector;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    ssize_t got;
    do
        got = ::recvmsg(channel, &message, MSG_CMSG_CLOEXEC | MSG_DONTWAIT);
    while (got < 0 && errno == EINTR);

    TFd received;
    int count = 0;
    if (got >= 0) {
        for (cmsghdr* header = CMSG_FIRSTHDR(&message); header != nullptr;
             header = CMSG_NXTHDR(&message, header)) {
            if (header->cmsg_level != SOL_SOCKET || header->cmsg_type != SCM_RIGHTS)
                continue;
            const std::size_t fds = (header->cmsg_len - CMSG_LEN(0)) / sizeof(int);
            for (std::size_t i = 0; i < fds; ++i) {
                int fd = -1;
                std::memcpy(&fd, CMSG_DATA(header) + i * sizeof(int), sizeof fd);
                if (count++ == 0)
                    received.Reset(fd);
                else
                    ::close(fd);
            }
        }
    }
    const int protocol = family == AF_INET ? int{IPPROTO_ICMP} : int{IPPROTO_ICMPV6};
    if (got != 1 || count != 1 || (message.msg_flags & MSG_CTRUNC) != 0 ||
        !SocketOption(received.Get(), SO_DOMAIN, family) ||
        !SocketOption(received.Get(), SO_TYPE, SOCK_RAW) ||
        !SocketOption(received.Get(), SO_PROTOCOL, protocol)) {
        errno = EPROTO;
        return -1;
    }
    return received.Release();
}

} // namespace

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

int IcmpHelperRawSocket(int family) {
    if (family != AF_INET && family != AF_INET6) {
        errno = EAFNOSUPPORT;
        return -1;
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
        return -1;
    }

    int ends[2];
    if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends) != 0)
        return -1;
    TFd ours(ends[0]);
    // Above the standard descriptors, so that the spawn's own steps cannot overwrite it.
    TFd theirs(::fcntl(ends[1], F_DUPFD_CLOEXEC, kHelperChannel + 1));
    ::close(ends[1]);
    if (theirs.Get() < 0)
        return -1;

    const pid_t pid = StartHelper(path, theirs.Get(), family == AF_INET ? "inet" : "inet6");
    theirs.Reset(); // only the helper holds its end now: its exit wakes the wait below
    if (pid < 0)
        return -1;
    const std::int64_t deadline = MonotonicMilliseconds() + kWaitMilliseconds;
    int fd = -1;
    if (WaitReadable(ours.Get(), deadline))
        fd = ReceiveSocket(ours.Get(), family);
    else
        errno = ETIMEDOUT;
    ReapHelper(pid, deadline);
    return fd;
}
