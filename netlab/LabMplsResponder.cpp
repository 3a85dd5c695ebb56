// SPDX-License-Identifier: MIT
// lab_mpls_responder: answers, in place of the kernel of the router it runs in, the IPv4
// probes whose TTL runs out there with a Time Exceeded that carries an MPLS label stack in
// its ICMP extensions (RFC 4884, RFC 4950), as a label-switching router does. The lab drops
// those probes before the kernel's forwarding sees them (an nftables rule), so that this is
// the only answer.
//
//   lab_mpls_responder DEVICE TARGET LABEL[,LABEL...]
//
// DEVICE   the router's interface towards the source, where the probes arrive
// TARGET   the address the probes go to: packets to it with TTL 1 are answered
// LABEL    the stack, outermost first (traffic class 0, TTL 1; the last one bottom of stack)
//
// Prints "ready" once it listens; ends on SIGTERM or when its standard input closes.

#include <arpa/inet.h>
#include <linux/if_ether.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr std::size_t kQuoted = 128; // the original datagram's field, RFC 4884's least

volatile std::sig_atomic_t gStop = 0;
extern "C" void RequestStop(int) { gStop = 1; }

[[noreturn]] void Fail(const std::string& what) {
    std::fprintf(stderr, "lab_mpls_responder: %s: %s\n", what.c_str(), std::strerror(errno));
    std::exit(1);
}

std::uint16_t Checksum(const Bytes& bytes) {
    std::uint32_t sum = 0;
    for (std::size_t i = 0; i < bytes.size(); i += 2)
        sum +=
            static_cast<std::uint32_t>(bytes[i] << 8 | (i + 1 < bytes.size() ? bytes[i + 1] : 0));
    while (sum >> 16)
        sum = (sum & 0xffff) + (sum >> 16);
    return static_cast<std::uint16_t>(~sum);
}

void PutChecksum(Bytes& bytes, std::size_t at, std::size_t from) {
    const std::uint16_t sum = Checksum(Bytes(bytes.begin() + static_cast<long>(from), bytes.end()));
    bytes[at] = static_cast<std::uint8_t>(sum >> 8);
    bytes[at + 1] = static_cast<std::uint8_t>(sum);
}

// The Time Exceeded for packet: its first 128 bytes quoted, then the label stack.
Bytes TimeExceeded(const std::uint8_t* packet, std::size_t size,
                   const std::vector<std::uint32_t>& labels) {
    Bytes message{11, 0, 0, 0, 0, static_cast<std::uint8_t>(kQuoted / 4), 0, 0};
    const std::size_t quoted = std::min(size, kQuoted);
    message.insert(message.end(), packet, packet + quoted);
    message.resize(8 + kQuoted, 0);
    const std::size_t extension = message.size();
    message.insert(message.end(), {0x20, 0, 0, 0});
    const auto objectLength = static_cast<std::uint16_t>(4 + 4 * labels.size());
    message.insert(message.end(), {static_cast<std::uint8_t>(objectLength >> 8),
                                   static_cast<std::uint8_t>(objectLength), 1, 1});
    for (std::size_t i = 0; i < labels.size(); ++i) {
        const std::uint32_t label = labels[i];
        const bool bottom = i + 1 == labels.size();
        message.insert(message.end(),
                       {static_cast<std::uint8_t>(label >> 12),
                        static_cast<std::uint8_t>(label >> 4),
                        static_cast<std::uint8_t>((label & 0xf) << 4 | (bottom ? 1 : 0)), 1});
    }
    PutChecksum(message, extension + 2, extension);
    PutChecksum(message, 2, 0);
    return message;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: lab_mpls_responder DEVICE TARGET LABEL[,LABEL...]\n");
        return 2;
    }
    in_addr target{};
    if (::inet_pton(AF_INET, argv[2], &target) != 1) {
        errno = EINVAL;
        Fail("target");
    }
    std::vector<std::uint32_t> labels;
    for (std::string list = argv[3]; !list.empty();) {
        const std::size_t comma = list.find(',');
        labels.push_back(static_cast<std::uint32_t>(std::stoul(list.substr(0, comma))) & 0xfffff);
        list = comma == std::string::npos ? "" : list.substr(comma + 1);
    }
    struct sigaction action {};
    action.sa_handler = RequestStop;
    ::sigaction(SIGTERM, &action, nullptr);

    const int capture = ::socket(AF_PACKET, SOCK_DGRAM | SOCK_CLOEXEC, htons(ETH_P_IP));
    if (capture < 0)
        Fail("packet socket");
    sockaddr_ll device{};
    device.sll_family = AF_PACKET;
    device.sll_protocol = htons(ETH_P_IP);
    device.sll_ifindex = static_cast<int>(::if_nametoindex(argv[1]));
    if (device.sll_ifindex == 0 ||
        ::bind(capture, reinterpret_cast<const sockaddr*>(&device), sizeof device) != 0)
        Fail("binding to the device");
    const int sender = ::socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_ICMP);
    if (sender < 0)
        Fail("raw socket");
    std::printf("ready\n");
    std::fflush(stdout);

    std::uint8_t packet[65536];
    while (gStop == 0) {
        pollfd waits[] = {{capture, POLLIN, 0}, {STDIN_FILENO, POLLIN, 0}};
        if (::poll(waits, 2, 200) < 0)
            continue;
        if (waits[1].revents != 0)
            break; // the lab went away
        if (waits[0].revents == 0)
            continue;
        const ssize_t size = ::recv(capture, packet, sizeof packet, MSG_DONTWAIT);
        if (size < 20 || packet[0] >> 4 != 4 || packet[8] != 1 ||
            std::memcmp(packet + 16, &target, sizeof target) != 0)
            continue;
        const Bytes answer = TimeExceeded(packet, static_cast<std::size_t>(size), labels);
        sockaddr_in source{};
        source.sin_family = AF_INET;
        std::memcpy(&source.sin_addr, packet + 12, sizeof source.sin_addr);
        ::sendto(sender, answer.data(), answer.size(), 0,
                 reinterpret_cast<const sockaddr*>(&source), sizeof source);
    }
    return 0;
}
