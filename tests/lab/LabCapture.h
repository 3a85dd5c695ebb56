// SPDX-License-Identifier: MIT
#pragma once

#include "LabNetwork.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

// Every IP packet that arrives in one namespace of a lab, as a packet socket sees it, from
// construction until Stop: what a capture on the wire next to a node shows.
struct TCapturedPacket {
    bool ipv6 = false;
    std::vector<std::uint8_t> bytes; // the IP packet, header first
};

class TLabCapture {
public:
    TLabCapture(const TLabNetwork& lab, const std::string& ns);
    ~TLabCapture();
    TLabCapture(const TLabCapture&) = delete;
    TLabCapture& operator=(const TLabCapture&) = delete;

    // Ends the capture after a short settling time and returns what arrived.
    std::vector<TCapturedPacket> Stop();

private:
    void Read();

    int FSocket = -1;
    std::atomic<bool> FStop{false};
    std::mutex FMutex;
    std::vector<TCapturedPacket> FPackets;
    std::thread FThread;
};

// What a captured packet is, as far as the lab's tests care.
struct TPacketSummary {
    std::string source;      // the IP source address, as text
    std::string destination; // and its destination
    std::uint8_t protocol;   // IPv4 protocol or IPv6 next header
    std::uint8_t ttl;        // the TTL (hop limit) it arrived with
    std::uint8_t tos;        // its type of service (traffic class) byte
    std::size_t length;      // the whole packet, IP header included, as its header says
    std::optional<std::uint8_t> icmpType;
    std::optional<std::uint16_t> echoIdentifier; // of an echo request or reply
    std::optional<std::uint16_t> echoChecksum;   // of an echo request or reply, as sent
};
std::optional<TPacketSummary> SummarizePacket(const TCapturedPacket& packet);
