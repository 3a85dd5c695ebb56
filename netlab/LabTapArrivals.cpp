// SPDX-License-Identifier: MIT
#include "LabTapArrivals.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <linux/filter.h>
#include <linux/if_ether.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>
#include <utility>

namespace {

constexpr int kReceiveBuffer = 4 << 20; // copies of a burst the forwarder was late for

std::int64_t Clock(clockid_t clock) {
    timespec now{};
    ::clock_gettime(clock, &now);
    return std::int64_t(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

// A packet socket that gets, stamped, a copy of each frame the kernel sends out of `device`
// (the ones the forwarder reads); -1, with refusal set, when the kernel refuses one.
int OpenCopySocket(const std::string& device, std::string& refusal) {
    // No protocol until bound: nothing from other devices queues up before the bind.
    const int fd = ::socket(AF_PACKET, SOCK_RAW | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    const auto refuse = [&](const char* step) {
        refusal = "no arrival times on " + device + " (" + step + ": " + std::strerror(errno) + ")";
        if (fd >= 0)
            ::close(fd);
        return -1;
    };
    if (fd < 0)
        return refuse("packet socket");
    sock_filter outgoingOnly[] = {
        BPF_STMT(BPF_LD | BPF_B | BPF_ABS, static_cast<std::uint32_t>(SKF_AD_OFF + SKF_AD_PKTTYPE)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, PACKET_OUTGOING, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, 0xffffffffU),
        BPF_STMT(BPF_RET | BPF_K, 0),
    };
    const sock_fprog program{static_cast<unsigned short>(std::size(outgoingOnly)), outgoingOnly};
    const int on = 1;
    if (::setsockopt(fd, SOL_SOCKET, SO_ATTACH_FILTER, &program, sizeof program) != 0)
        return refuse("filter");
    if (::setsockopt(fd, SOL_SOCKET, SO_TIMESTAMPNS, &on, sizeof on) != 0)
        return refuse("time stamps");
    if (::setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &kReceiveBuffer, sizeof kReceiveBuffer) != 0)
        ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &kReceiveBuffer, sizeof kReceiveBuffer);
    sockaddr_ll address{};
    address.sll_family = AF_PACKET;
    address.sll_protocol = htons(ETH_P_ALL);
    address.sll_ifindex = static_cast<int>(::if_nametoindex(device.c_str()));
    if (address.sll_ifindex == 0)
        return refuse("device index");
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
        return refuse("bind");
    return fd;
}

} // namespace

TTapArrivals::TTapArrivals(const std::string& device) : FSocket(OpenCopySocket(device, FRefusal)) {}

TTapArrivals::~TTapArrivals() {
    if (FSocket >= 0)
        ::close(FSocket);
}

TTapArrivals::TTapArrivals(TTapArrivals&& other) noexcept
    : FRefusal(std::move(other.FRefusal)), FSocket(std::exchange(other.FSocket, -1)),
      FCopies(std::move(other.FCopies)) {}

void TTapArrivals::Collect() {
    // The kernel stamps with the real-time clock; the forwarder keeps monotonic time.
    const std::int64_t realToMonotonic = Clock(CLOCK_MONOTONIC) - Clock(CLOCK_REALTIME);
    for (;;) {
        TCopy copy{};
        iovec data{copy.head.data(), copy.head.size()};
        alignas(cmsghdr) unsigned char control[CMSG_SPACE(sizeof(timespec))];
        msghdr message{};
        message.msg_iov = &data;
        message.msg_iovlen = 1;
        message.msg_control = control;
        message.msg_controllen = sizeof control;
        const ssize_t size = ::recvmsg(FSocket, &message, MSG_TRUNC); // the whole length
        // A socket bound while its device was down says so once (and gets copies once it is up).
        if (size < 0 && errno == ENETDOWN)
            continue;
        if (size < 0)
            return;
        const cmsghdr* header = CMSG_FIRSTHDR(&message);
        if (header == nullptr || header->cmsg_level != SOL_SOCKET ||
            header->cmsg_type != SCM_TIMESTAMPNS)
            continue;
        timespec stamp{};
        std::memcpy(&stamp, CMSG_DATA(header), sizeof stamp);
        copy.arrived = std::int64_t(stamp.tv_sec) * 1'000'000'000 + stamp.tv_nsec + realToMonotonic;
        copy.size = static_cast<std::size_t>(size);
        if (FCopies.size() == kMaxCopies)
            FCopies.pop_front();
        FCopies.push_back(copy);
    }
}

std::optional<std::int64_t> TTapArrivals::ArrivalOf(const unsigned char* frame, std::size_t size) {
    if (FSocket < 0)
        return std::nullopt;
    Collect();
    const std::size_t compared = std::min(size, kCompared);
    const auto match = std::find_if(FCopies.begin(), FCopies.end(), [&](const TCopy& copy) {
        return copy.size == size && std::memcmp(copy.head.data(), frame, compared) == 0;
    });
    if (match == FCopies.end())
        return std::nullopt;
    const std::int64_t arrived = match->arrived;
    // Copies before it are of frames the device dropped (its queue was full).
    FCopies.erase(FCopies.begin(), match + 1);
    return arrived;
}
