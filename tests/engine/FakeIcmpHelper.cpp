// SPDX-License-Identifier: MIT
// Stands in for hopwarden-icmp-helper in tests of the engine's side of the channel. The
// engine starts it, through a symbolic link named for the behaviour asked for, as it starts
// the helper:
//
//     .../helper-MODE FD FAMILY
//
// MODE: "exit" ends without a word; "hang" never ends on its own; "failed" says it could not
// open its socket (EPERM); "descriptor" says it is ready and attaches a UDP socket; "short"
// and "version" send a cut-short record and one of another version; "serve" says it is
// ready, then answers each request first with a stale record of an earlier probe and then
// with the answer (from the probed address, 1.234567 ms, the payload echoed); "silent" says
// it is ready and never answers. Every mode first writes to the file ".../helper-MODE.report"
// its pid, its arguments, the number of its environment entries and its open descriptors,
// one per line.

#include "HelperProtocol.h"

#include <dirent.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

extern char** environ;

namespace {

void Report(const char* path, int argc, char** argv) {
    FILE* file = std::fopen(path, "w");
    if (file == nullptr)
        std::exit(10);
    std::fprintf(file, "pid %d\n", static_cast<int>(::getpid()));
    std::string arguments;
    for (int i = 1; i < argc; ++i)
        arguments += std::string(i > 1 ? " " : "") + argv[i];
    std::fprintf(file, "arguments %s\n", arguments.c_str());
    int entries = 0;
    for (char** entry = environ; *entry != nullptr; ++entry)
        ++entries;
    std::fprintf(file, "environment %d\n", entries);
    std::string fds;
    if (DIR* folder = ::opendir("/proc/self/fd")) {
        const int own = ::dirfd(folder);
        while (const dirent* entry = ::readdir(folder)) {
            if (entry->d_name[0] == '.' || std::atoi(entry->d_name) == own ||
                std::atoi(entry->d_name) == ::fileno(file))
                continue;
            fds += std::string(fds.empty() ? "" : " ") + entry->d_name;
        }
        ::closedir(folder);
    }
    std::fprintf(file, "descriptors %s\n", fds.c_str());
    std::fclose(file);
}

void Send(int channel, const THelperReply& reply, std::size_t size = sizeof(THelperReply),
          int attached = -1) {
    iovec vector{const_cast<THelperReply*>(&reply), size};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))]{};
    msghdr message{};
    message.msg_iov = &vector;
    message.msg_iovlen = 1;
    if (attached >= 0) {
        message.msg_control = control;
        message.msg_controllen = sizeof control;
        cmsghdr* header = CMSG_FIRSTHDR(&message);
        header->cmsg_level = SOL_SOCKET;
        header->cmsg_type = SCM_RIGHTS;
        header->cmsg_len = CMSG_LEN(sizeof(int));
        std::memcpy(CMSG_DATA(header), &attached, sizeof attached);
    }
    if (::sendmsg(channel, &message, 0) < 0)
        std::exit(11);
}

THelperReply Record(THelperReplyKind kind, std::uint32_t sequence = 0) {
    THelperReply reply{};
    reply.Version = kHelperProtocolVersion;
    reply.Kind = static_cast<std::uint16_t>(kind);
    reply.Sequence = sequence;
    return reply;
}

void Serve(int channel) {
    THelperRequest request{};
    while (::recv(channel, &request, sizeof request, 0) == sizeof request) {
        THelperReply stale = Record(THelperReplyKind::Answer, request.Sequence - 1);
        stale.RoundTripNs = 999'000'000;
        Send(channel, stale);
        THelperReply answer = Record(THelperReplyKind::Answer, request.Sequence);
        std::memcpy(answer.Responder, request.Destination, sizeof answer.Responder);
        answer.RoundTripNs = 1'234'567;
        answer.DataSize = request.PayloadSize;
        std::memcpy(answer.Data, request.Payload, request.PayloadSize);
        Send(channel, answer);
    }
}

} // namespace

int main(int argc, char** argv) {
    const std::string self = argv[0];
    const std::string mode = self.substr(self.rfind('-') + 1);
    Report((self + ".report").c_str(), argc, argv);
    const int channel = argc > 1 ? std::atoi(argv[1]) : -1;
    THelperReply ready = Record(THelperReplyKind::Ready);
    ready.Identifier = 0x4242;
    if (mode == "exit")
        return 1;
    if (mode == "hang" || mode == "silent") {
        if (mode == "silent")
            Send(channel, ready);
        for (;;)
            ::pause();
    }
    if (mode == "failed") {
        THelperReply failed = Record(THelperReplyKind::Failed);
        failed.Error = EPERM;
        Send(channel, failed);
    } else if (mode == "descriptor") {
        Send(channel, ready, sizeof ready, ::socket(AF_INET, SOCK_DGRAM, 0));
    } else if (mode == "short") {
        Send(channel, ready, sizeof ready - 1);
    } else if (mode == "version") {
        ready.Version = kHelperProtocolVersion + 1;
        Send(channel, ready);
    } else if (mode == "serve") {
        Send(channel, ready);
        Serve(channel);
    } else {
        return 13;
    }
    return 0;
}
