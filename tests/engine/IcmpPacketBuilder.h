// SPDX-License-Identifier: MIT
#pragma once

#include "IcmpExtensions.h"

#include <ctime>
#include <linux/errqueue.h>
#include <netinet/in.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <stdexcept>
#include <vector>

// Crafted packets for the tests of the probe layer: well-formed unless a test edits them.

using Bytes = std::vector<std::uint8_t>;

void PutBigEndian16(Bytes& bytes, std::size_t offset, std::uint16_t value);
void PutAddress(Bytes& bytes, std::size_t offset, std::uint32_t networkOrderAddress);

// An ICMP message with a correct checksum: header (type, code, the 4 bytes after the
// checksum as two 16-bit halves), then body.
Bytes IcmpMessage(std::uint8_t type, std::uint8_t code, std::uint16_t restHigh,
                  std::uint16_t restLow, const Bytes& body = {});
Bytes EchoReply(std::uint16_t identifier, std::uint16_t sequence, const Bytes& payload = {});
Bytes EchoRequest(std::uint16_t identifier, std::uint16_t sequence);

// An IPv4 datagram around payload; optionWords adds IP option space (4 bytes each).
Bytes Ipv4(std::uint32_t source, std::uint32_t destination, const Bytes& payload,
           std::uint8_t protocol = IPPROTO_ICMP, int optionWords = 0);

// An IPv6 packet around payload (no extension headers).
Bytes Ipv6(const in6_addr& source, const in6_addr& destination, const Bytes& payload,
           std::uint8_t nextHeader = IPPROTO_ICMPV6);
// An ICMPv6 message; its checksum is the kernel's business and stays 0.
Bytes Icmp6Message(std::uint8_t type, std::uint8_t code, std::uint16_t restHigh,
                   std::uint16_t restLow, const Bytes& body = {});

// An MPLS label stack object (RFC 4950), outermost entry first.
Bytes MplsObject(const std::vector<TMplsLabel>& stack);
// An ICMP extension structure (RFC 4884) holding objects, its checksum filled in unless told
// otherwise.
Bytes Extension(const std::vector<Bytes>& objects, bool checksum = true, std::uint8_t version = 2);

// A copy of bytes whose last byte sits right before an unmapped page: a parser that reads
// past the end faults here, also in a build without sanitizers.
class GuardedBytes {
public:
    explicit GuardedBytes(const Bytes& bytes) {
        const std::size_t page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
        const std::size_t dataPages = (bytes.size() + page - 1) / page;
        FSize = (dataPages + 1) * page;
        void* mapped =
            ::mmap(nullptr, FSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (mapped == MAP_FAILED)
            throw std::runtime_error("mmap failed");
        FMapping = static_cast<std::uint8_t*>(mapped);
        ::mprotect(FMapping + dataPages * page, page, PROT_NONE);
        FData = FMapping + dataPages * page - bytes.size();
        if (!bytes.empty())
            std::memcpy(FData, bytes.data(), bytes.size());
        FSpan = std::span<const std::uint8_t>(FData, bytes.size());
    }
    ~GuardedBytes() { ::munmap(FMapping, FSize); }
    GuardedBytes(const GuardedBytes&) = delete;
    GuardedBytes& operator=(const GuardedBytes&) = delete;

    std::span<const std::uint8_t> Span() const { return FSpan; }

private:
    std::uint8_t* FMapping = nullptr;
    std::size_t FSize = 0;
    std::uint8_t* FData = nullptr;
    std::span<const std::uint8_t> FSpan;
};

// A control buffer laid out with the system's own macros, as recvmsg fills it.
class ControlBuffer {
public:
    void Add(int level, int type, const void* data, std::size_t size) {
        const std::size_t offset = FBytes.size();
        FBytes.resize(offset + CMSG_SPACE(size));
        cmsghdr header{};
        header.cmsg_len = CMSG_LEN(size);
        header.cmsg_level = level;
        header.cmsg_type = type;
        std::memcpy(FBytes.data() + offset, &header, sizeof header);
        std::memcpy(FBytes.data() + offset + CMSG_LEN(0), data, size);
    }
    void AddTimestamp(timespec stamp) { Add(SOL_SOCKET, SCM_TIMESTAMPNS, &stamp, sizeof stamp); }
    // SO_TIMESTAMPING's record: the software stamp first, then two hardware ones (zero).
    void AddSoftwareTimestamping(timespec stamp) {
        scm_timestamping stamps{};
        stamps.ts[0] = stamp;
        Add(SOL_SOCKET, SCM_TIMESTAMPING, &stamps, sizeof stamps);
    }
    void AddError(const sock_extended_err& error, std::optional<std::uint32_t> offender) {
        struct {
            sock_extended_err error;
            sockaddr_in offender;
        } record{};
        record.error = error;
        if (offender) {
            record.offender.sin_family = AF_INET;
            record.offender.sin_addr.s_addr = *offender;
        }
        Add(SOL_IP, IP_RECVERR, &record, sizeof record);
    }
    void AddError6(const sock_extended_err& error, const in6_addr& offender) {
        struct {
            sock_extended_err error;
            sockaddr_in6 offender;
        } record{};
        record.error = error;
        record.offender.sin6_family = AF_INET6;
        record.offender.sin6_addr = offender;
        Add(SOL_IPV6, IPV6_RECVERR, &record, sizeof record);
    }
    Bytes& Contents() { return FBytes; }

private:
    Bytes FBytes;
};
