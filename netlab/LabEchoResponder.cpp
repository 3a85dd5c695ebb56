// lab_echo_responder: answers ICMP echo requests in place of the kernel of the namespace it
// runs in (which must ignore them: net.ipv4.icmp_echo_ignore_all=1), in ways a prober must
// cope with.
//
//   lab_echo_responder [--delays MS,MS,...] [--copies N] [--copy-gap MS] [--strays]
//                      [--stray-source ADDRESS]
//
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

struct Options {
    std::vector<int> delays{0};
    int copies = 1;
    int copyGap = 0;
    bool strays = false;
    in_addr straySource{};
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
    for (int i = 1; i < argc; ++i) {
        const std::string option = argv[i];
        const bool hasValue = i + 1 < argc;
        if (option == "--strays") {
            options.strays = true;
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
            if (::inet_pton(AF_INET, argv[++i], &options.straySource) != 1)
                Fail(std::string("not an address: ") + argv[i]);
            options.haveStraySource = true;
        } else {
            Fail("bad argument: " + option);
        }
    }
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
    in_addr from;
    in_addr to;
    std::uint16_t identifier; // network byte order, as on the wire
    std::uint16_t sequence;   // network byte order
    std::vector<unsigned char> payload;
};

// A whole IPv4 packet holding an echo reply, for a socket with IP_HDRINCL.
std::vector<unsigned char> EchoReply(const Request& request, in_addr source,
                                     std::uint16_t identifier, std::uint16_t sequence) {
    std::vector<unsigned char> packet(sizeof(iphdr) + sizeof(icmphdr) + request.payload.size());
    iphdr ip{};
    ip.version = 4;
    ip.ihl = sizeof(iphdr) / 4;
    ip.tot_len = htons(static_cast<std::uint16_t>(packet.size()));
    ip.ttl = 64;
    ip.protocol = IPPROTO_ICMP;
    ip.saddr = source.s_addr; // the kernel fills in the identification and the checksum
    ip.daddr = request.from.s_addr;
    std::memcpy(packet.data(), &ip, sizeof ip);
    unsigned char* icmp = packet.data() + sizeof(iphdr);
    icmp[0] = ICMP_ECHOREPLY;
    icmp[1] = 0;
    std::memcpy(icmp + 4, &identifier, 2);
    std::memcpy(icmp + 6, &sequence, 2);
    if (!request.payload.empty()) // probes often carry none
        std::memcpy(icmp + sizeof(icmphdr), request.payload.data(), request.payload.size());
    const std::uint16_t sum = htons(Checksum(icmp, packet.size() - sizeof(iphdr)));
    std::memcpy(icmp + 2, &sum, 2);
    return packet;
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
    request.from.s_addr = ip.saddr;
    request.to.s_addr = ip.daddr;
    std::memcpy(&request.identifier, icmp + 4, 2);
    std::memcpy(&request.sequence, icmp + 6, 2);
    request.payload.assign(icmp + sizeof(icmphdr),
                           static_cast<const unsigned char*>(packet) + size);
    return true;
}

struct Scheduled {
    Milliseconds due;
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

    const int listener = ::socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_ICMP);
    const int sender = ::socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_RAW);
    if (listener < 0 || sender < 0)
        Fail(std::string("raw socket: ") + std::strerror(errno));
    std::printf("ready\n");
    std::fflush(stdout);

    std::priority_queue<Scheduled, std::vector<Scheduled>, std::greater<>> pending;
    std::uint64_t made = 0;
    std::size_t requests = 0;
    while (!gStop) {
        const Milliseconds now = Now();
        while (!pending.empty() && pending.top().due <= now) {
            const std::vector<unsigned char>& packet = pending.top().packet;
            sockaddr_in to{};
            to.sin_family = AF_INET;
            std::memcpy(&to.sin_addr.s_addr, packet.data() + offsetof(iphdr, daddr),
                        sizeof to.sin_addr.s_addr);
            (void)!::sendto(sender, packet.data(), packet.size(), 0,
                            reinterpret_cast<const sockaddr*>(&to), sizeof to);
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
        if (!ReadRequest(listener, request))
            continue;

        const Milliseconds arrived = Now();
        const int delay = options.delays[std::min(requests++, options.delays.size() - 1)];
        if (options.strays) {
            const std::uint16_t otherId = request.identifier ^ htons(0x8000);
            const std::uint16_t otherSeq = request.sequence ^ htons(0x8000);
            pending.push(
                {arrived, made++, EchoReply(request, request.to, otherId, request.sequence)});
            pending.push(
                {arrived, made++, EchoReply(request, request.to, request.identifier, otherSeq)});
            if (options.haveStraySource)
                pending.push({arrived, made++,
                              EchoReply(request, options.straySource, request.identifier,
                                        request.sequence)});
        }
        if (delay < 0)
            continue;
        for (int copy = 0; copy < options.copies; ++copy)
            pending.push({arrived + delay + Milliseconds(copy) * options.copyGap, made++,
                          EchoReply(request, request.to, request.identifier, request.sequence)});
    }
    return 0;
}
