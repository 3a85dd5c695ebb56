// SPDX-License-Identifier: MIT
// hopwarden-icmp-helper: the one installed program that holds a privilege (the file
// capability cap_net_raw=ep, never setuid). The trace engine starts it where neither an ICMP
// datagram socket nor a raw ICMP socket may be opened by the user, with one end of a Unix
// SOCK_SEQPACKET socket pair:
//
//     hopwarden-icmp-helper FD FAMILY      FAMILY: inet or inet6
//
// It opens one raw ICMP (inet) or ICMPv6 (inet6) socket, then gives up every capability,
// sets no-new-privileges and confines itself to the system calls of its serving loop. It
// keeps the socket for itself: it never passes a descriptor on. Over FD it takes fixed-size
// probe requests (HelperProtocol.h), checks each field, sends the echo requests it builds
// itself (with a random identifier, first sequence and cookie) at a bounded rate, and writes
// back structured records of the answers to its own probes only. What any local user can do
// through it is what a kernel ping socket allows: send echo requests with a chosen TTL and
// read the answers to them. The rate is this process's: a user may start several helpers,
// each with its own, as they may open several ping sockets.
//
// It refuses to run, with a one-line reason on standard error and exit status 2, when FD is
// not a Unix sequenced-packet socket or FAMILY is not one of the two words. Exit status 1: the
// socket could not be opened, the kernel gave no random numbers or the confinement failed (a
// Failed record tells the caller first). It
// ends with status 0 when the channel closes or stays idle.

#include "HelperConfinement.h"
#include "ProbeServer.h"
#include "ProbeTiming.h"
#include "RawSocketSetup.h"
#include "ServeChannel.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>

namespace {

constexpr int kRefused = 2;
constexpr int kFailed = 1;

int Say(int status, const char* what, int error = 0) {
    if (error != 0)
        std::fprintf(stderr, "hopwarden-icmp-helper: %s: %s\n", what, std::strerror(error));
    else
        std::fprintf(stderr, "hopwarden-icmp-helper: %s\n", what);
    return status;
}

// A descriptor number written as plain decimal digits, without sign, blanks or leading
// zeros; -1 for anything else.
int ParseDescriptor(const char* text) {
    if (text[0] < '0' || text[0] > '9' || (text[0] == '0' && text[1] != '\0'))
        return -1;
    long value = 0;
    for (const char* digit = text; *digit != '\0'; ++digit) {
        if (*digit < '0' || *digit > '9')
            return -1;
        value = value * 10 + (*digit - '0');
        if (value > INT_MAX)
            return -1;
    }
    return static_cast<int>(value);
}

// The channel keeps each record whole and apart only as a Unix sequenced-packet socket.
bool IsUnixPacketSocket(int fd) {
    struct stat status {};
    if (::fstat(fd, &status) != 0 || !S_ISSOCK(status.st_mode))
        return false;
    int domain = 0;
    int type = 0;
    socklen_t domainSize = sizeof domain;
    socklen_t typeSize = sizeof type;
    return ::getsockopt(fd, SOL_SOCKET, SO_DOMAIN, &domain, &domainSize) == 0 &&
           domain == AF_UNIX && ::getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &typeSize) == 0 &&
           type == SOCK_SEQPACKET;
}

void SendStartRecord(int channel, const THelperReply& record) {
    ssize_t sent;
    do
        sent = ::send(channel, &record, sizeof record, MSG_NOSIGNAL);
    while (sent < 0 && errno == EINTR);
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 3)
        return Say(kRefused, "usage: hopwarden-icmp-helper FD inet|inet6 (started by Hopwarden)");
    const int channel = ParseDescriptor(argv[1]);
    if (channel < 0)
        return Say(kRefused, "refused: the first argument is not a descriptor number");
    if (!IsUnixPacketSocket(channel))
        return Say(kRefused, "refused: the descriptor given is not a Unix sequenced-packet socket");
    int family = AF_UNSPEC;
    if (std::strcmp(argv[2], "inet") == 0)
        family = AF_INET;
    else if (std::strcmp(argv[2], "inet6") == 0)
        family = AF_INET6;
    else
        return Say(kRefused, "refused: the family must be inet or inet6");

    const int fd = ::socket(family, SOCK_RAW | SOCK_CLOEXEC,
                            family == AF_INET ? int{IPPROTO_ICMP} : int{IPPROTO_ICMPV6});
    int openError = fd < 0 ? errno : 0;
    // The filter is locked before the privilege goes, so that nothing later can widen it.
    if (fd >= 0 && !PrepareRawProbeSocket(fd, family, true)) {
        openError = errno;
        ::close(fd);
    }
    const bool opened = fd >= 0 && openError == 0;
    // Before the confinement, which allows no such option: without transmit stamps (an older
    // kernel) the time read before each send stands in.
    if (opened)
        EnableTransmitStamps(fd);
    if (!DropAllCapabilities() || !ForbidNewPrivileges()) {
        const int error = errno;
        SendStartRecord(channel, TProbeServer::FailedRecord(error));
        return Say(kFailed, "cannot give up its capabilities", error);
    }
    if (!opened) {
        SendStartRecord(channel, TProbeServer::FailedRecord(openError));
        return Say(kFailed, "cannot open a raw ICMP socket", openError);
    }
    // Drawn before the confinement, which leaves getrandom out. Without them any local user
    // could forge answers or read others' echo replies, so the helper does not serve.
    const auto secrets = DrawProbeSecrets();
    if (!secrets) {
        const int error = errno;
        SendStartRecord(channel, TProbeServer::FailedRecord(error));
        return Say(kFailed, "cannot draw random numbers", error);
    }
    TProbeServer server(family, *secrets);
    if (!ConfineSystemCalls(family, fd)) {
        const int error = errno;
        SendStartRecord(channel, TProbeServer::FailedRecord(error));
        return Say(kFailed, "cannot confine its system calls", error);
    }
    SendStartRecord(channel, server.ReadyRecord());
    return ServeChannel(channel, fd, family, server);
}
