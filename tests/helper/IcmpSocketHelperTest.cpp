// hopwarden-icmp-helper run by hand: it refuses every argument but the two it expects, with
// a one-line reason and a non-zero exit status, and hands over exactly one raw socket of the
// family asked for, and only while it may open one.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <netinet/in.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace {

struct THelperRun {
    int exitCode = -1;
    std::string errors;
    int received = -1; // the descriptor it handed over, if any
};

int SocketOption(int fd, int name) {
    int value = -1;
    socklen_t size = sizeof value;
    return ::getsockopt(fd, SOL_SOCKET, name, &value, &size) == 0 ? value : -1;
}

// What the child's descriptor 3 is, set up before the helper starts.
enum class TChannel { UnixSocket, UdpSocket, Pipe, Closed };

// Runs the helper with arguments, its descriptor 3 being channel; as the user nobody when
// unprivileged is set (and this process may switch to it).
THelperRun RunHelper(const std::vector<std::string>& arguments, TChannel channel,
                     bool unprivileged = false) {
    int ends[2] = {-1, -1};
    if (channel == TChannel::UnixSocket)
        EXPECT_EQ(::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends), 0);
    else if (channel == TChannel::Pipe)
        EXPECT_EQ(::pipe2(ends, O_CLOEXEC), 0);
    else if (channel == TChannel::UdpSocket)
        ends[1] = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    int errorPipe[2];
    EXPECT_EQ(::pipe2(errorPipe, O_CLOEXEC), 0);
    const passwd* nobody = ::getpwnam("nobody");

    // The build tree may sit in a folder only its owner can enter (a clone in mktemp -d): the
    // user nobody runs a copy from a folder anyone may enter.
    std::string program = HOPWARDEN_ICMP_HELPER;
    std::string copyFolder;
    if (unprivileged) {
        char folder[] = "/tmp/hopwarden-helper-XXXXXX";
        EXPECT_NE(::mkdtemp(folder), nullptr);
        copyFolder = folder;
        ::chmod(folder, 0755);
        program = copyFolder + "/hopwarden-icmp-helper";
        std::filesystem::copy_file(HOPWARDEN_ICMP_HELPER, program);
        ::chmod(program.c_str(), 0755);
    }
    std::vector<char*> argv{program.data()};
    for (const std::string& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    const pid_t child = ::fork();
    if (child == 0) {
        ::dup2(errorPipe[1], STDERR_FILENO);
        if (ends[1] == 3)
            ::fcntl(3, F_SETFD, 0); // dup2 onto itself would keep it close-on-exec
        else if (ends[1] >= 0)
            ::dup2(ends[1], 3);
        else
            ::close(3);
        if (unprivileged && ::geteuid() == 0 && nobody != nullptr &&
            (::setgroups(0, nullptr) != 0 || ::setgid(nobody->pw_gid) != 0 ||
             ::setuid(nobody->pw_uid) != 0))
            ::_exit(120);
        ::execv(argv[0], argv.data());
        ::_exit(121);
    }
    ::close(errorPipe[1]);
    if (ends[1] >= 0)
        ::close(ends[1]);
    THelperRun run;
    char buffer[256];
    for (ssize_t got; (got = ::read(errorPipe[0], buffer, sizeof buffer)) > 0;)
        run.errors.append(buffer, static_cast<std::size_t>(got));
    ::close(errorPipe[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    if (!copyFolder.empty())
        std::filesystem::remove_all(copyFolder);
    run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    if (channel == TChannel::UnixSocket) {
        char byte = 0;
        iovec vector{&byte, 1};
        alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))]{};
        msghdr message{};
        message.msg_iov = &vector;
        message.msg_iovlen = 1;
        message.msg_control = control;
        message.msg_controllen = sizeof control;
        if (::recvmsg(ends[0], &message, MSG_DONTWAIT | MSG_CMSG_CLOEXEC) == 1) {
            if (const cmsghdr* header = CMSG_FIRSTHDR(&message);
                header != nullptr && header->cmsg_type == SCM_RIGHTS)
                std::memcpy(&run.received, CMSG_DATA(header), sizeof run.received);
        }
    }
    if (ends[0] >= 0)
        ::close(ends[0]);
    return run;
}

// One line, naming the program.
void ExpectOneLineReason(const std::string& errors, const char* reason) {
    EXPECT_THAT(errors, ::testing::StartsWith("hopwarden-icmp-helper: "));
    EXPECT_THAT(errors, ::testing::HasSubstr(reason));
    EXPECT_THAT(errors, ::testing::EndsWith("\n"));
    EXPECT_EQ(errors.find('\n'), errors.size() - 1) << errors;
}

TEST(IcmpSocketHelper, RefusesEveryArgumentButADescriptorOfAUnixSocketAndAFamily) {
    const struct {
        const char* what;
        std::vector<std::string> arguments;
        TChannel channel;
        const char* reason;
    } cases[] = {
        {"no argument", {}, TChannel::UnixSocket, "usage:"},
        {"no family", {"3"}, TChannel::UnixSocket, "usage:"},
        {"one argument too many", {"3", "inet", "inet"}, TChannel::UnixSocket, "usage:"},
        {"empty descriptor", {"", "inet"}, TChannel::UnixSocket, "not a descriptor number"},
        {"not a number", {"three", "inet"}, TChannel::UnixSocket, "not a descriptor number"},
        {"negative", {"-3", "inet"}, TChannel::UnixSocket, "not a descriptor number"},
        {"signed", {"+3", "inet"}, TChannel::UnixSocket, "not a descriptor number"},
        {"leading zero", {"03", "inet"}, TChannel::UnixSocket, "not a descriptor number"},
        {"blank", {" 3", "inet"}, TChannel::UnixSocket, "not a descriptor number"},
        {"trailing text", {"3x", "inet"}, TChannel::UnixSocket, "not a descriptor number"},
        {"too large", {"99999999999", "inet"}, TChannel::UnixSocket, "not a descriptor number"},
        {"not open", {"3", "inet"}, TChannel::Closed, "not a Unix socket"},
        {"a pipe", {"3", "inet"}, TChannel::Pipe, "not a Unix socket"},
        {"another kind of socket", {"3", "inet"}, TChannel::UdpSocket, "not a Unix socket"},
        {"family in capitals", {"3", "INET"}, TChannel::UnixSocket, "inet or inet6"},
        {"unknown family", {"3", "inet4"}, TChannel::UnixSocket, "inet or inet6"},
        {"empty family", {"3", ""}, TChannel::UnixSocket, "inet or inet6"},
        {"family with a blank", {"3", "inet "}, TChannel::UnixSocket, "inet or inet6"},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.what);
        const THelperRun run = RunHelper(test.arguments, test.channel);
        EXPECT_EQ(run.exitCode, 2);
        ExpectOneLineReason(run.errors, test.reason);
        EXPECT_EQ(run.received, -1) << "a socket was handed over";
    }
}

TEST(IcmpSocketHelper, WithoutTheCapabilityHandsNothingOverAndSaysWhy) {
    if (::geteuid() == 0 && ::getpwnam("nobody") == nullptr)
        GTEST_SKIP() << "no user nobody to run the helper without privileges";
    for (const char* family : {"inet", "inet6"}) {
        SCOPED_TRACE(family);
        const THelperRun run = RunHelper({"3", family}, TChannel::UnixSocket, true);
        EXPECT_EQ(run.exitCode, 1);
        ExpectOneLineReason(run.errors, "cannot open a raw ICMP socket");
        EXPECT_EQ(run.received, -1);
    }
}

TEST(IcmpSocketHelper, WithTheCapabilityHandsOverOneRawSocketOfTheFamilyAskedFor) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs CAP_NET_RAW: run as root";
    const struct {
        const char* family;
        int domain;
        int protocol;
    } cases[] = {{"inet", AF_INET, IPPROTO_ICMP}, {"inet6", AF_INET6, IPPROTO_ICMPV6}};
    for (const auto& test : cases) {
        SCOPED_TRACE(test.family);
        const THelperRun run = RunHelper({"3", test.family}, TChannel::UnixSocket);
        EXPECT_EQ(run.exitCode, 0);
        EXPECT_EQ(run.errors, "");
        ASSERT_GE(run.received, 0);
        EXPECT_EQ(SocketOption(run.received, SO_DOMAIN), test.domain);
        EXPECT_EQ(SocketOption(run.received, SO_TYPE), SOCK_RAW);
        EXPECT_EQ(SocketOption(run.received, SO_PROTOCOL), test.protocol);
        ::close(run.received);
    }
}

} // namespace
