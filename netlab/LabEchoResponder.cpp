// SPDX-License-Identifier: MIT
// lab_echo_responder: answers ICMP echo requests in place of the kernel of the namespace it
// runs in (which must ignore them: net.ipv4.icmp_echo_ignore_all=1, for IPv6
// net.ipv6.icmp.echo_ignore_all=1), in ways a prober must cope with.
//
//   lab_echo_responder [--ipv6] [--delays MS,MS,...] [--copies N] [--copy-gap MS] [--strays]
//                      [--stray-source ADDRESS]
//
// --ipv6        answer ICMPv6 echo requests instead of ICMP ones
// --delays      delay of the answer to the 1st, 2nd, ... request; the last one holds for all
//               later requests; -1: no answer (default 0)
// --copies      send every answer N times (default 1), --copy-gap MS apart (default 0)
// --strays      before each answer, at once, send echo replies that are not it: one with
//               another identifier, one with another sequence number, and with
//               --stray-source a right one from ADDRESS
//
// Prints "ready" once it listens; ends on SIGTERM or when its standard input closes.

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <netinet/icmp6.h>
#include <netinet/in.h>
#include <netinet/ip.h>
#include <netinet/ip_icmp.h>
#include <poll.h>
#include <queue>
#include <string>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>
#include <vector>

namespace {

using Milliseconds = std::int64_t;

volatile std::sig_atomic_t gStop = 0;
extern "C" void RequestStop(int) { gStop = 1; }

[[noreturn]] void Fail(const std::string& what) {
    std::fprintf(stderr, "lab_echo_responder: %s\n", what.c_str());
    std::exit(1);
}

Milliseconds Now() {
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return Milliseconds(now.tv_sec) * 1000 + now.tv_nsec / 1'000'000;
}

// An address of either family: 4 or 16 bytes, as on the wire.
struct Address {
    int family = AF_INET;
    unsigned char bytes[16] = {};
    std::size_t Size() const { return family == AF_INET6 ? 16 : 4; }
};

struct Options {
    bool ipv6 = false;
    std::vector<int> delays{0};
    int copies = 1;
    int copyGap = 0;
    bool strays = false;
    Address straySource;
    bool haveStraySource = false;
};

int Number(const char* text) {
    char* end = nullptr;
    const long value = std::strtol(text, &end, 10);
    if (*text == '\0' || *end != '\0')
        Fail(std::string("not a number: ") + text);
    return static_cast<int>(value);
}

Options ParseOptions(int argc, char** argv) {
    Options options;
    std::string stray;
    for (int i = 1; i < argc; ++i) {
        const std::string option = argv[i];
        const bool hasValue = i + 1 < argc;
        if (option == "--strays") {
            options.strays = true;
        } else if (option == "--ipv6") {
            options.ipv6 = true;
        } else if (option == "--delays" && hasValue) {
            options.delays.clear();
            std::string item;
            for (const char* c = argv[++i];; ++c) {
                if (*c == ',' || *c == '\0') {
                    options.delays.push_back(Number(item.c_str()));
                    item.clear();
                    if (*c == '\0')
                        break;
                } else {
                    item += *c;
                }
            }
        } else if (option == "--copies" && hasValue) {
            options.copies = Number(argv[++i]);
        } else if (option == "--copy-gap" && hasValue) {
            options.copyGap = Number(argv[++i]);
        } else if (option == "--stray-source" && hasValue) {
            stray = argv[++i];
            options.haveStraySource = true;
        } else {
            Fail("bad argument: " + option);
        }
    }
    options.straySource.family = options.ipv6 ? AF_INET6 : AF_INET;
    if (options.haveStraySource &&
        ::inet_pton(options.straySource.family, stray.c_str(), options.straySource.bytes) != 1)
        Fail("not an address: " + stray);
    return options;
}

std::uint16_t Checksum(const unsigned char* data, std::size_t size) {
    std::uint32_t sum = 0;
    for (std::size_t i = 0; i + 1 < size; i += 2)
        sum += std::uint32_t(data[i] << 8 | data[i + 1]);
    if (size % 2)
        sum += std::uint32_t(data[size - 1] << 8);
    while (sum >> 16)
        sum = (sum & 0xffff) + (sum >> 16);
    return static_cast<std::uint16_t>(~sum);
}

// An echo request as it arrived.
struct Request {
    Address from;
    Address to;
    std::uint16_t identifier; // network byte order, as on the wire
    std::uint16_t sequence;   // network byte order
    std::vector<unsigned char> payload;
};

// The ICMP or ICMPv6 echo reply message (header and payload, checksum not yet set).
std::vector<unsigned char> ReplyMessage(const Request& request, std::uint8_t type,
                                        std::uint16_t identifier, std::uint16_t sequence) {
    std::vector<unsigned char> message(8 + request.payload.size());
    message[0] = type;
    std::memcpy(message.data() + 4, &identifier, 2);
    std::memcpy(message.data() + 6, &sequence, 2);
    if (!request.payload.empty()) // probes often carry none
        std::memcpy(message.data() + 8, request.payload.data(), request.payload.size());
    return message;
}

// A whole IP packet holding an echo reply, for a socket that sends IP headers as given.
std::vector<unsigned char> EchoReply(const Request& request, const Address& source,
                                     std::uint16_t identifier, std::uint16_t sequence) {
    if (request.from.family == AF_INET6) {
        std::vector<unsigned char> message =
            ReplyMessage(request, ICMP6_ECHO_REPLY, identifier, sequence);
        // The checksum covers a pseudo-header: addresses, length, next header.
        std::vector<unsigned char> summed(source.bytes, source.bytes + 16);
        summed.insert(summed.end(), request.from.bytes, request.from.bytes + 16);
        const std::uint32_t length = htonl(static_cast<std::uint32_t>(message.size()));
        summed.insert(summed.end(), reinterpret_cast<const unsigned char*>(&length),
                      reinterpret_cast<const unsigned char*>(&length) + 4);
        summed.insert(summed.end(), {0, 0, 0, IPPROTO_ICMPV6});
        summed.insert(summed.end(), message.begin(), message.end());
        const std::uint16_t sum = htons(Checksum(summed.data(), summed.size()));
        std::memcpy(message.data() + 2, &sum, 2);
        std::vector<unsigned char> packet(40);
        packet[0] = 0x60;
        packet[4] = static_cast<unsigned char>(message.size() >> 8);
        packet[5] = static_cast<unsigned char>(message.size());
        packet[6] = IPPROTO_ICMPV6;
        packet[7] = 64;
        std::memcpy(packet.data() + 8, source.bytes, 16);
        std::memcpy(packet.data() + 24, request.from.bytes, 16);
        packet.insert(packet.end(), message.begin(), message.end());
        return packet;
    }
    std::vector<unsigned char> message =
        ReplyMessage(request, ICMP_ECHOREPLY, identifier, sequence);
    const std::uint16_t sum = htons(Checksum(message.data(), message.size()));
    std::memcpy(message.data() + 2, &sum, 2);
    std::vector<unsigned char> packet(sizeof(iphdr));
    iphdr ip{};
    ip.version = 4;
    ip.ihl = sizeof(iphdr) / 4;
    ip.tot_len = htons(static_cast<std::uint16_t>(packet.size() + message.size()));
    ip.ttl = 64;
    ip.protocol = IPPROTO_ICMP;
    std::memcpy(&ip.saddr, source.bytes,
                4); // the kernel fills in the identification and the checksum
    std::memcpy(&ip.daddr, request.from.bytes, 4);
    std::memcpy(packet.data(), &ip, sizeof ip);
    packet.insert(packet.end(), message.begin(), message.end());
    return packet;
}

// Reads one ICMPv6 echo request (the message alone; the addresses from the socket).
bool ReadRequest6(int fd, Request& request) {
    unsigned char message[65536];
    alignas(cmsghdr) unsigned char control[256];
    sockaddr_in6 from{};
    iovec vector{message, sizeof message};
    msghdr header{};
    header.msg_name = &from;
    header.msg_namelen = sizeof from;
    header.msg_iov = &vector;
    header.msg_iovlen = 1;
    header.msg_control = control;
    header.msg_controllen = sizeof control;
    const ssize_t size = ::recvmsg(fd, &header, 0);
    if (size < 8 || message[0] != ICMP6_ECHO_REQUEST || message[1] != 0)
        return false;
    bool haveDestination = false;
    for (cmsghdr* c = CMSG_FIRSTHDR(&header); c != nullptr; c = CMSG_NXTHDR(&header, c)) {
        if (c->cmsg_level == IPPROTO_IPV6 && c->cmsg_type == IPV6_PKTINFO) {
            in6_pktinfo info{};
            std::memcpy(&info, CMSG_DATA(c), sizeof info);
            std::memcpy(request.to.bytes, &info.ipi6_addr, 16);
            haveDestination = true;
        }
    }
    if (!haveDestination)
        return false;
    request.from.family = request.to.family = AF_INET6;
    std::memcpy(request.from.bytes, &from.sin6_addr, 16);
    std::memcpy(&request.identifier, message + 4, 2);
    std::memcpy(&request.sequence, message + 6, 2);
    request.payload.assign(message + 8, message + size);
    return true;
}

// Reads one echo request from the raw socket; false for anything else.
bool ReadRequest(int fd, Request& request) {
    unsigned char packet[65536];
    const ssize_t size = ::recv(fd, packet, sizeof packet, 0);
    if (size < static_cast<ssize_t>(sizeof(iphdr)))
        return false;
    iphdr ip{};
    std::memcpy(&ip, packet, sizeof ip); // the buffer has no alignment to read it in place
    const std::size_t headerSize = std::size_t(ip.ihl) * 4;
    if (ip.version != 4 || headerSize < sizeof(iphdr) ||
        static_cast<std::size_t>(size) < headerSize + sizeof(icmphdr))
        return false;
    const unsigned char* icmp = packet + headerSize;
    if (icmp[0] != ICMP_ECHO || icmp[1] != 0)
        return false;
    std::memcpy(request.from.bytes, &ip.saddr, 4);
    std::memcpy(request.to.bytes, &ip.daddr, 4);
    std::memcpy(&request.identifier, icmp + 4, 2);
    std::memcpy(&request.sequence, icmp + 6, 2);
    request.payload.assign(icmp + sizeof(icmphdr),
                           static_cast<const unsigned char*>(packet) + size);
    return true;
}

struct Scheduled {
    Milliseconds due;
    Address to;
    std::uint64_t order; // keeps packets due at the same time in the order they were made
    std::vector<unsigned char> packet;
    bool operator>(const Scheduled& other) const {
        return due != other.due ? due > other.due : order > other.order;
    }
};

} // namespace

int main(int argc, char** argv) {
    const Options options = ParseOptions(argc, argv);
    std::signal(SIGTERM, RequestStop);
    std::signal(SIGINT, RequestStop);

    const int family = options.ipv6 ? AF_INET6 : AF_INET;
    const int listener = ::socket(family, SOCK_RAW | SOCK_CLOEXEC,
                                  options.ipv6 ? int(IPPROTO_ICMPV6) : int(IPPROTO_ICMP));
    // IPPROTO_RAW: the packets carry their own IP header, so any source can be given.
    const int sender = ::socket(family, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_RAW);
    if (listener < 0 || sender < 0)
        Fail(std::string("raw socket: ") + std::strerror(errno));
    if (options.ipv6) {
        icmp6_filter filter{};
        ICMP6_FILTER_SETBLOCKALL(&filter);
        ICMP6_FILTER_SETPASS(ICMP6_ECHO_REQUEST, &filter);
        const int on = 1;
        if (::setsockopt(listener, IPPROTO_ICMPV6, ICMP6_FILTER, &filter, sizeof filter) != 0 ||
            ::setsockopt(listener, IPPROTO_IPV6, IPV6_RECVPKTINFO, &on, sizeof on) != 0)
            Fail(std::string("ICMPv6 socket options: ") + std::strerror(errno));
    }
    std::printf("ready\n");
    std::fflush(stdout);

    std::priority_queue<Scheduled, std::vector<Scheduled>, std::greater<>> pending;
    std::uint64_t made = 0;
    std::size_t requests = 0;
    while (!gStop) {
        const Milliseconds now = Now();
        while (!pending.empty() && pending.top().due <= now) {
            const Scheduled& next = pending.top();
            sockaddr_storage to{};
            socklen_t toSize = sizeof(sockaddr_in);
            if (next.to.family == AF_INET6) {
                auto* to6 = reinterpret_cast<sockaddr_in6*>(&to);
                to6->sin6_family = AF_INET6;
                std::memcpy(&to6->sin6_addr, next.to.bytes, 16);
                toSize = sizeof(sockaddr_in6);
            } else {
                auto* to4 = reinterpret_cast<sockaddr_in*>(&to);
                to4->sin_family = AF_INET;
                std::memcpy(&to4->sin_addr, next.to.bytes, 4);
            }
            (void)!::sendto(sender, next.packet.data(), next.packet.size(), 0,
                            reinterpret_cast<const sockaddr*>(&to), toSize);
            pending.pop();
        }

        pollfd fds[2] = {{listener, POLLIN, 0}, {STDIN_FILENO, POLLIN, 0}};
        const int wait = pending.empty()
                             ? -1
                             : static_cast<int>(std::max<Milliseconds>(0, pending.top().due - now));
        if (::poll(fds, 2, wait) < 0 && errno != EINTR)
            Fail(std::string("poll: ") + std::strerror(errno));
        if (fds[1].revents != 0) {
            char byte;
            if (::read(STDIN_FILENO, &byte, 1) <= 0)
                break; // the parent is gone
        }
        if (!(fds[0].revents & POLLIN))
            continue;
        Request request;
        if (!(options.ipv6 ? ReadRequest6(listener, request) : ReadRequest(listener, request)))
            continue;

        const Milliseconds arrived = Now();
        const int delay = options.delays[std::min(requests++, options.delays.size() - 1)];
        if (options.strays) {
            const std::uint16_t otherId = request.identifier ^ htons(0x8000);
            const std::uint16_t otherSeq = request.sequence ^ htons(0x8000);
            pending.push({arrived, request.from, made++,
                          EchoReply(request, request.to, otherId, request.sequence)});
            pending.push({arrived, request.from, made++,
                          EchoReply(request, request.to, request.identifier, otherSeq)});
            if (options.haveStraySource)
                pending.push({arrived, request.from, made++,
                              EchoReply(request, options.straySource, request.identifier,
                                        request.sequence)});
        }
        if (delay < 0)
            continue;
        for (int copy = 0; copy < options.copies; ++copy)
            pending.push({arrived + delay + Milliseconds(copy) * options.copyGap, request.from,
                          made++,
                          EchoReply(request, request.to, request.identifier, request.sequence)});
    }
    return 0;
}
