// hopwarden-icmp-helper: the one installed program that holds a privilege (the file
// capability cap_net_raw=ep, never setuid). The trace engine starts it where neither an ICMP
// datagram socket nor a raw ICMP socket may be opened by the user, with one end of a Unix
// socket pair:
//
//     hopwarden-icmp-helper FD FAMILY      FAMILY: inet or inet6
//
// It opens one raw ICMP (inet) or ICMPv6 (inet6) socket, gives up every capability, passes
// the socket back through FD with SCM_RIGHTS and exits. It reads nothing from the network
// and nothing from its environment, parses nothing but its two arguments, and refuses to
// run, with a one-line reason on standard error and exit status 2, when FD is not a Unix
// socket or FAMILY is not one of the two words. Exit status 1: the socket could not be
// opened or handed over.
//
// Deliberately self-contained (only libc and kernel headers): what runs with a privilege
// should be small enough to read at once.

#include <linux/capability.h>
#include <netinet/in.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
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

bool IsUnixSocket(int fd) {
    struct stat status {};
    if (::fstat(fd, &status) != 0 || !S_ISSOCK(status.st_mode))
        return false;
    int domain = 0;
    socklen_t size = sizeof domain;
    return ::getsockopt(fd, SOL_SOCKET, SO_DOMAIN, &domain, &size) == 0 && domain == AF_UNIX;
}

// Empties the effective, permitted and inheritable sets, and the ambient set that would
// otherwise survive an exec: nothing done after the socket exists runs with a privilege.
bool DropCapabilities() {
    __user_cap_header_struct header{};
    header.version = _LINUX_CAPABILITY_VERSION_3;
    __user_cap_data_struct none[_LINUX_CAPABILITY_U32S_3]{};
    if (::syscall(SYS_capset, &header, none) != 0)
        return false;
    ::prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_CLEAR_ALL, 0, 0, 0);
    return true;
}

bool SendDescriptor(int channel, int fd) {
    char byte = 'S';
    iovec vector{&byte, 1};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))]{};
    msghdr message{};
    message.msg_iov = &vector;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    cmsghdr* header = CMSG_FIRSTHDR(&message);
    header->cmsg_level = SOL_SOCKET;
    header->cmsg_type = SCM_RIGHTS;
    header->cmsg_len = CMSG_LEN(sizeof(int));
    std::memcpy(CMSG_DATA(header), &fd, sizeof fd);
    ssize_t sent;
    do
        sent = ::sendmsg(channel, &message, MSG_NOSIGNAL);
    while (sent < 0 && errno == EINTR);
    return sent == 1;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 3)
        return Say(kRefused, "usage: hopwarden-icmp-helper FD inet|inet6 (started by Hopwarden)");
    const int channel = ParseDescriptor(argv[1]);
    if (channel < 0)
        return Say(kRefused, "refused: the first argument is not a descriptor number");
    if (!IsUnixSocket(channel))
        return Say(kRefused, "refused: the descriptor given is not a Unix socket");
    int family = AF_UNSPEC;
    if (std::strcmp(argv[2], "inet") == 0)
        family = AF_INET;
    else if (std::strcmp(argv[2], "inet6") == 0)
        family = AF_INET6;
    else
        return Say(kRefused, "refused: the family must be inet or inet6");

    const int fd = ::socket(family, SOCK_RAW | SOCK_CLOEXEC,
                            family == AF_INET ? int{IPPROTO_ICMP} : int{IPPROTO_ICMPV6});
    const int openError = errno;
    if (!DropCapabilities())
        return Say(kFailed, "cannot give up its capabilities", errno);
    if (fd < 0)
        return Say(kFailed, "cannot open a raw ICMP socket", openError);
    if (!SendDescriptor(channel, fd))
        return Say(kFailed, "cannot hand the socket over", errno);
    return 0;
}
