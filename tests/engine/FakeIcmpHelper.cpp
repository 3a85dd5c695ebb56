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
// it is ready and never answers; "script" says it is ready and answers each request by its
// TTL from the table below, each reply when it falls due, so that replies come later than
// their requests and out of order. Every mode first writes to the file ".../helper-MODE.report"
// its pid, its arguments, the number of its environment entries and its open descriptors,
// one per line; "script" then appends to ".../helper-script.requests" one line per request,
// "SEQUENCE TTL TIMEOUT_MS RECEIVED_NS FLAGS FLOW" (CLOCK_MONOTONIC), as it reads it.
//
// The script, by TTL (a router is 10.0.0.TTL, or fd00::TTL for IPv6; every answer says its
// round trip was TTL ms, so that a test can tell whose answer a probe got):
//
//     1   TTL expired, from the router, after 7 ms
//     2   silent: a TimedOut record once its timeout has passed
//     3   TTL expired, from the router, after 5 ms, sent twice (a duplicate)
//     4   after 4 ms a stray record of a sequence never asked for, then TTL expired from the
//         router
//     5   a TimedOut record once its timeout has passed, then at once a late answer
//     6   Destination Unreachable (type 3, code 13: communication prohibited) from the router,
//         after 2 ms
//     7   the destination's echo reply, the payload echoed, after 1 ms
//     9   the helper ends at once, without a word
//     200 TTL expired, from the router, after 8 ms, with the MPLS label stack
//         {16004, TC 5, TTL 254}, {24001, TC 0, bottom of stack, TTL 1}
//     any other: as 7

#include "HelperProtocol.h"
#include "IcmpStatus.h"

#include <dirent.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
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

std::int64_t MonotonicNs() {
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return std::int64_t{now.tv_sec} * 1'000'000'000 + now.tv_nsec;
}

constexpr std::int64_t kMillisecond = 1'000'000;
constexpr std::uint8_t kIcmpTimeExceeded = 11;
constexpr std::uint8_t kIcmpDestUnreachable = 3;
constexpr std::uint8_t kIcmp6TimeExceeded = 3;
constexpr std::uint8_t kIcmp6DestUnreachable = 1;
constexpr std::uint8_t kIcmp6EchoReply = 129;
constexpr std::uint8_t kProhibitedCode = 13;

// Replies waiting for their time, in the order they fall due; replies due at the same time
// keep the order they were scheduled in.
using TDueReplies = std::multimap<std::int64_t, THelperReply>;

// The script's answer to request: from the router at its TTL (or the destination), round
// trip TTL ms.
THelperReply ScriptAnswer(const THelperRequest& request, bool ipv6, std::uint32_t status,
                          std::uint8_t type, std::uint8_t code, bool fromDestination) {
    THelperReply answer = Record(THelperReplyKind::Answer, request.Sequence);
    if (fromDestination) {
        std::memcpy(answer.Responder, request.Destination, sizeof answer.Responder);
        answer.DataSize = request.PayloadSize;
        std::memcpy(answer.Data, request.Payload, request.PayloadSize);
    } else if (ipv6) {
        answer.Responder[0] = 0xfd;
        answer.Responder[15] = request.Ttl;
    } else {
        answer.Responder[0] = 10;
        answer.Responder[3] = request.Ttl;
    }
    answer.Status = status;
    answer.IcmpType = type;
    answer.IcmpCode = code;
    answer.RoundTripNs = std::int64_t{request.Ttl} * kMillisecond;
    return answer;
}

// Schedules the script's replies to request, received at now; false: the helper ends.
bool ScheduleScript(const THelperRequest& request, bool ipv6, std::int64_t now, TDueReplies& due) {
    const std::uint8_t timeExceeded = ipv6 ? kIcmp6TimeExceeded : kIcmpTimeExceeded;
    const THelperReply expired =
        ScriptAnswer(request, ipv6, IP_TTL_EXPIRED_TRANSIT, timeExceeded, 0, false);
    const std::int64_t timeout = now + std::int64_t{request.TimeoutMs} * kMillisecond;
    switch (request.Ttl) {
    case 1:
        due.emplace(now + 7 * kMillisecond, expired);
        break;
    case 2:
        due.emplace(timeout, Record(THelperReplyKind::TimedOut, request.Sequence));
        break;
    case 3:
        due.emplace(now + 5 * kMillisecond, expired);
        due.emplace(now + 5 * kMillisecond, expired);
        break;
    case 4: {
        THelperReply stray = expired;
        stray.Sequence = 0xffff'fff0U;
        due.emplace(now + 4 * kMillisecond, stray);
        due.emplace(now + 4 * kMillisecond, expired);
        break;
    }
    case 5:
        due.emplace(timeout, Record(THelperReplyKind::TimedOut, request.Sequence));
        due.emplace(timeout, expired);
        break;
    case 6:
        due.emplace(now + 2 * kMillisecond,
                    ScriptAnswer(request, ipv6, IP_DEST_HOST_UNREACHABLE,
                                 ipv6 ? kIcmp6DestUnreachable : kIcmpDestUnreachable,
                                 ipv6 ? 1 : kProhibitedCode, false));
        break;
    case 200: {
        THelperReply labelled = expired;
        labelled.MplsCount = 2;
        labelled.Mpls[0] = {16004, 5, 0, 254, 0};
        labelled.Mpls[1] = {24001, 0, 1, 1, 0};
        due.emplace(now + 8 * kMillisecond, labelled);
        break;
    }
    case 9:
        return false;
    default:
        due.emplace(now + kMillisecond,
                    ScriptAnswer(request, ipv6, IP_SUCCESS, ipv6 ? kIcmp6EchoReply : 0, 0, true));
        break;
    }
    return true;
}

// Reads requests and sends each reply of the script when it falls due, until the channel
// closes or the script ends the helper.
void ServeScript(int channel, bool ipv6, const std::string& log) {
    FILE* requests = std::fopen(log.c_str(), "w");
    if (requests == nullptr)
        std::exit(10);
    TDueReplies due;
    for (;;) {
        const std::int64_t now = MonotonicNs();
        while (!due.empty() && due.begin()->first <= now) {
            Send(channel, due.begin()->second);
            due.erase(due.begin());
        }
        timespec wait{};
        if (!due.empty()) {
            const std::int64_t left = due.begin()->first - now;
            wait.tv_sec = left / 1'000'000'000;
            wait.tv_nsec = left % 1'000'000'000;
        }
        pollfd polled{channel, POLLIN, 0};
        if (::ppoll(&polled, 1, due.empty() ? nullptr : &wait, nullptr) <= 0)
            continue;
        THelperRequest request{};
        const ssize_t size = ::recv(channel, &request, sizeof request, 0);
        if (size != static_cast<ssize_t>(sizeof request))
            return; // the channel closed: the engine let go
        const std::int64_t received = MonotonicNs();
        std::fprintf(requests, "%u %u %u %lld %u %u\n", request.Sequence,
                     static_cast<unsigned>(request.Ttl), request.TimeoutMs,
                     static_cast<long long>(received), static_cast<unsigned>(request.Flags),
                     static_cast<unsigned>(request.Flow));
        std::fflush(requests);
        if (!ScheduleScript(request, ipv6, received, due))
            std::exit(0);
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
    } else if (mode == "script") {
        Send(channel, ready);
        ServeScript(channel, argc > 2 && std::string(argv[2]) == "inet6", self + ".requests");
    } else {
        return 13;
    }
    return 0;
}
