// SPDX-License-Identifier: MIT
#include "HelperRun.h"

#include "CarriedDescriptors.h"
#include "HelperProtocol.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace {

struct TUnprivilegedUser {
    uid_t uid;
    gid_t gid;
};

// The user nobody, or its customary numbers where the system has no such entry: a root
// process may switch to an id that no passwd line names.
TUnprivilegedUser UnprivilegedUser() {
    if (const passwd* nobody = ::getpwnam("nobody"))
        return {nobody->pw_uid, nobody->pw_gid};
    return {65534, 65534};
}

} // namespace

// Reads the first message on channel, with room for many descriptors, within a generous
// bound: its record kind and error, and how many descriptors came with it.
void ReadFirstRecord(int channel, THelperRun& run) {
    pollfd watched{channel, POLLIN, 0};
    if (::poll(&watched, 1, 10000) <= 0)
        return;
    THelperReply reply{};
    iovec vector{&reply, sizeof reply};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * 64)]{};
    msghdr message{};
    message.msg_iov = &vector;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    if (::recvmsg(channel, &message, MSG_DONTWAIT | MSG_CMSG_CLOEXEC) <= 0)
        return;
    run.descriptorsReceived += CloseCarriedDescriptors(
        {reinterpret_cast<const std::uint8_t*>(control), message.msg_controllen});
    run.firstRecordKind = reply.Kind;
    run.firstRecordError = reply.Error;
}

std::string ProcessStatus(pid_t pid) {
    std::ifstream file("/proc/" + std::to_string(pid) + "/status");
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

THelperRun RunHelper(const std::vector<std::string>& arguments, TChannel channel, bool unprivileged,
                     const THelperWhileRunning& whileRunning) {
    int ends[2] = {-1, -1};
    if (channel == TChannel::UnixSocket)
        EXPECT_EQ(::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends), 0);
    else if (channel == TChannel::UnixStreamSocket)
        EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
    else if (channel == TChannel::Pipe)
        EXPECT_EQ(::pipe2(ends, O_CLOEXEC), 0);
    else if (channel == TChannel::UdpSocket)
        ends[1] = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    int errorPipe[2];
    EXPECT_EQ(::pipe2(errorPipe, O_CLOEXEC), 0);
    const TUnprivilegedUser user = UnprivilegedUser();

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
        if (unprivileged && ::geteuid() == 0 &&
            (::setgroups(0, nullptr) != 0 || ::setgid(user.gid) != 0 || ::setuid(user.uid) != 0))
            ::_exit(120);
        ::execv(argv[0], argv.data());
        ::_exit(121);
    }
    ::close(errorPipe[1]);
    if (ends[1] >= 0)
        ::close(ends[1]);
    THelperRun run;
    // Any Unix channel is read, so that a helper that took one it should have refused shows
    // it by its record, and ends when the channel closes.
    if (channel == TChannel::UnixSocket || channel == TChannel::UnixStreamSocket) {
        ReadFirstRecord(ends[0], run);
        if (whileRunning)
            whileRunning(child, ends[0]);
    }
    if (ends[0] >= 0)
        ::close(ends[0]); // a helper that serves ends with its channel
    char buffer[256];
    for (ssize_t got; (got = ::read(errorPipe[0], buffer, sizeof buffer)) > 0;)
        run.errors.append(buffer, static_cast<std::size_t>(got));
    ::close(errorPipe[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    if (!copyFolder.empty())
        std::filesystem::remove_all(copyFolder);
    run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return run;
}

void ExpectOneLineReason(const std::string& errors, const char* reason) {
    EXPECT_THAT(errors, ::testing::StartsWith("hopwarden-icmp-helper: "));
    EXPECT_THAT(errors, ::testing::HasSubstr(reason));
    EXPECT_THAT(errors, ::testing::EndsWith("\n"));
    EXPECT_EQ(errors.find('\n'), errors.size() - 1) << errors;
}
