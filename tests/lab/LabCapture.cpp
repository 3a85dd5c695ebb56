// SPDX-License-Identifier: MIT
#include "LabCapture.h"

#include <arpa/inet.h>
#include <linux/if_ether.h>
#include <linux/if_packet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>

// Collects the IP packets that reach one namespace and decodes their headers for the tests. The
// constructor opens the socket inside the namespace and starts a thread on Read, which appends to
// FPackets under FMutex until FStop is set. Stop joins that thread, so it can run once per
// capture, and returns a copy of the packets. SummarizePacket shares no state with the class and
// turns one packet at a time into fields.
TLabCapture::TLabCapture(const TLabNetwork& lab, const std::string& ns) {
    // A socket belongs to the namespace it was made in, whichever thread reads it later.
    lab.InNamespace(
        ns, [this] { FSocket = ::socket(AF_PACKET, SOCK_DGRAM | SOCK_CLOEXEC, htons(ETH_P_ALL)); });
    if (FSocket < 0)
        throw TLabError("cannot open a packet socket for the capture");
    FThread = std::thread([this] { Read(); });
}

TLabCapture::~TLabCapture() {
    // After a call to Stop the thread is no longer joinable, and a second join would throw. The
    // socket is closed only once the thread that reads it has ended.
    if (FThread.joinable())
        Stop();
    ::close(FSocket);
}

void TLabCapture::Read() {
    std::vector<std::uint8_t> buffer(65536);
    while (!FStop.load()) {
        pollfd watched{FSocket, POLLIN, 0};
        // The 20 ms limit lets the loop look at FStop again even when nothing arrives.
        if (::poll(&watched, 1, 20) <= 0)
            continue;
        sockaddr_ll link{};
        socklen_t linkSize = sizeof link;
        const ssize_t got = ::recvfrom(FSocket, buffer.data(), buffer.size(), MSG_DONTWAIT,
                                       reinterpret_cast<sockaddr*>(&link), &linkSize);
        // What the node itself sends is not what reached it.
        if (got <= 0 || link.sll_pkttype == PACKET_OUTGOING)
            continue;
        const std::uint16_t protocol = ntohs(link.sll_protocol);
        if (protocol != ETH_P_IP && protocol != ETH_P_IPV6)
            continue;
        const std::lock_guard lock(FMutex);
        FPackets.push_back({protocol == ETH_P_IPV6,
                            std::vector<std::uint8_t>(buffer.begin(), buffer.begin() + got)});
    }
}

std::vector<TCapturedPacket> TLabCapture::Stop() {
    // FStop is still false during this wait, so Read goes on storing packets.
    std::this_thread::sleep_for(std::chrono::milliseconds(200)); // packets still on the way
    FStop = true;
    FThread.join();
    const std::lock_guard lock(FMutex);
    return FPackets;
}

std::optional<TPacketSummary> SummarizePacket(const TCapturedPacket& packet) {
    const auto& bytes = packet.bytes;
    TPacketSummary summary{};
    std::size_t payload = 0;
    char text[INET6_ADDRSTRLEN] = {};
    if (packet.ipv6) {
        if (bytes.size() < 40)
            return std::nullopt;
        ::inet_ntop(AF_INET6, bytes.data() + 24, text, sizeof text);
        summary.destination = text;
        ::inet_ntop(AF_INET6, bytes.data() + 8, text, sizeof text);
        summary.protocol = bytes[6];
        summary.ttl = bytes[7];
        // The traffic class straddles two bytes: 0x6b and 0x80 give 0xb0 | 0x08 = 0xb8.
        summary.tos = static_cast<std::uint8_t>((bytes[0] & 0x0f) << 4 | bytes[1] >> 4);
        summary.length = 40 + static_cast<std::size_t>(bytes[4] << 8 | bytes[5]);
        payload = 40;
    } else {
        if (bytes.size() < 20)
            return std::nullopt;
        ::inet_ntop(AF_INET, bytes.data() + 16, text, sizeof text);
        summary.destination = text;
        ::inet_ntop(AF_INET, bytes.data() + 12, text, sizeof text);
        summary.protocol = bytes[9];
        summary.ttl = bytes[8];
        summary.tos = bytes[1];
        summary.length = static_cast<std::size_t>(bytes[2] << 8 | bytes[3]);
        // The low four bits count 32-bit words: 0x45 gives 5 * 4 = 20, and IP options move the
        // payload further.
        payload = static_cast<std::size_t>(bytes[0] & 0x0f) * 4;
    }
    // Both branches convert the source last, so text holds it here.
    summary.source = text;
    const bool icmp =
        packet.ipv6 ? summary.protocol == IPPROTO_ICMPV6 : summary.protocol == IPPROTO_ICMP;
    // A shorter ICMP message still gives a summary, with icmpType and the echo fields unset.
    if (icmp && bytes.size() >= payload + 8) {
        summary.icmpType = bytes[payload];
        const bool echo = packet.ipv6 ? (bytes[payload] == 128 || bytes[payload] == 129)
                                      : (bytes[payload] == 8 || bytes[payload] == 0);
        if (echo) {
            summary.echoIdentifier =
                static_cast<std::uint16_t>(bytes[payload + 4] << 8 | bytes[payload + 5]);
            summary.echoChecksum =
                static_cast<std::uint16_t>(bytes[payload + 2] << 8 | bytes[payload + 3]);
        }
    }
    return summary;
}
