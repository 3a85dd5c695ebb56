// SPDX-License-Identifier: MIT
#include "RawSocketSetup.h"

#include "ProbeFamily.h"

#include <linux/filter.h>
#include <linux/icmp.h>
#include <netinet/icmp6.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <array>
#include <cerrno>
#include <cstdint>

namespace {

// Far more than the answers a trace or a round of probes awaits; the kernel caps it at
// net.core.rmem_max for a program without CAP_NET_ADMIN, which is still several times the
// default.
constexpr int kReceiveBufferBytes = 1 << 20;

bool EnableOption(int socket, int level, int name) {
    const int on = 1;
    return ::setsockopt(socket, level, name, &on, sizeof on) == 0;
}

// The kernel's ICMP type filter, set to the types that can answer a probe.
bool SetTypeFilter(int fd, const TFamilyTraits& family) {
    if (family.Family == AF_INET6) {
        icmp6_filter filter{};
        ICMP6_FILTER_SETBLOCKALL(&filter);
        for (std::uint8_t type : family.AnswerTypes)
            ICMP6_FILTER_SETPASS(type, &filter);
        return ::setsockopt(fd, IPPROTO_ICMPV6, ICMP6_FILTER, &filter, sizeof filter) == 0;
    }
    // A set bit blocks its type.
    icmp_filter filter{};
    filter.data = ~0U;
    for (std::uint8_t type : family.AnswerTypes)
        filter.data &= ~(1U << type);
    return ::setsockopt(fd, SOL_RAW, ICMP_FILTER, &filter, sizeof filter) == 0;
}

sock_filter Statement(std::uint16_t code, std::uint32_t k) { return sock_filter{code, 0, 0, k}; }

sock_filter Jump(std::uint16_t code, std::uint32_t k, std::uint8_t whenTrue,
                 std::uint8_t whenFalse) {
    return sock_filter{code, whenTrue, whenFalse, k};
}

// A second wall beside the type filter, in classic BPF: load the ICMP type (behind the IPv4
// header, whose length the first instruction reads, or first in an ICMPv6 message), admit
// the five types, drop the rest.
bool AttachSocketFilter(int fd, const TFamilyTraits& family, bool lockFilter) {
    const auto& admitted = family.AnswerTypes;
    std::array<sock_filter, 10> program{};
    std::size_t at = 0;
    if (family.Family == AF_INET6) {
        program[at++] = Statement(BPF_LD | BPF_B | BPF_ABS, 0);
    } else {
        program[at++] = Statement(BPF_LDX | BPF_B | BPF_MSH, 0);
        program[at++] = Statement(BPF_LD | BPF_B | BPF_IND, 0);
    }
    // Each test jumps to the accepting return on a match; the last falls through to drop.
    const std::size_t tests = admitted.size();
    for (std::size_t i = 0; i < tests; ++i)
        program[at++] =
            Jump(BPF_JMP | BPF_JEQ | BPF_K, admitted[i], static_cast<std::uint8_t>(tests - i), 0);
    program[at++] = Statement(BPF_RET | BPF_K, 0);
    program[at++] = Statement(BPF_RET | BPF_K, 0xffffffffU);
    sock_fprog filter{static_cast<unsigned short>(at), program.data()};
    if (::setsockopt(fd, SOL_SOCKET, SO_ATTACH_FILTER, &filter, sizeof filter) != 0)
        return false;
    return !lockFilter || EnableOption(fd, SOL_SOCKET, SO_LOCK_FILTER);
}

} // namespace

bool PrepareRawProbeSocket(int fd, int family, bool lockFilter) {
    const TFamilyTraits* traits = FamilyTraits(family);
    if (traits == nullptr) {
        errno = EAFNOSUPPORT;
        return false;
    }
    return SetTypeFilter(fd, *traits) && AttachSocketFilter(fd, *traits, lockFilter) &&
           ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &kReceiveBufferBytes,
                        sizeof kReceiveBufferBytes) == 0 &&
           EnableOption(fd, SOL_SOCKET, SO_TIMESTAMPNS);
}
