// SPDX-License-Identifier: MIT
#include "PrivateNetwork.h"

#include <linux/capability.h>
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <thread>

namespace {

bool BringLoopbackUp() {
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    ifreq request{};
    std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
    // The flags are read first so that IFF_UP is added to those already set; if the read fails,
    // the write below is skipped.
    bool up = ::ioctl(fd, SIOCGIFFLAGS, &request) == 0;
    request.ifr_flags = static_cast<short>(request.ifr_flags | IFF_UP);
    up = up && ::ioctl(fd, SIOCSIFFLAGS, &request) == 0;
    ::close(fd);
    return up;
}

// /proc/sys/net shows the network namespace of the thread that opens it.
bool WriteSetting(const char* name, const char* value) {
    std::ofstream file(std::string("/proc/sys/net/ipv4/") + name);
    file << value << '\n';
    // The stream buffers the value, so a refusal by the kernel may show only once close() flushes
    // it; a failed open also ends in fail().
    file.close();
    return !file.fail();
}

// Capabilities are per thread: only the calling thread loses CAP_NET_RAW.
bool DropRawCapability() {
    // Pid 0 means the calling thread. Version 3 splits each capability set over two 32-bit words,
    // hence the array.
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
    if (::syscall(SYS_capget, &header, data) != 0)
        return false;
    // CAP_NET_RAW is 13, so this clears bit 13 of word 0. Only the effective set changes; the
    // permitted set keeps the capability.
    data[CAP_TO_INDEX(CAP_NET_RAW)].effective &= ~CAP_TO_MASK(CAP_NET_RAW);
    return ::syscall(SYS_capset, &header, data) == 0;
}

} // namespace

bool RunInPrivateNetwork(const TPrivateNetworkSetup& setup, const std::function<void()>& body,
                         std::string& why) {
    // Turns false only on EPERM from unshare; after any other set-up failure the caller still gets
    // true, though body never ran.
    bool permitted = true;
    std::thread thread([&] {
        if (::unshare(CLONE_NEWNET) != 0) {
            if (errno == EPERM) {
                permitted = false;
                why = "creating a network namespace needs root (CAP_SYS_ADMIN)";
            } else {
                ADD_FAILURE() << "unshare(CLONE_NEWNET): " << std::strerror(errno);
            }
            return;
        }
        if (!BringLoopbackUp()) {
            ADD_FAILURE() << "cannot bring up the loopback device: " << std::strerror(errno);
            return;
        }
        if (!WriteSetting("ping_group_range", setup.PingGroupRange) ||
            !WriteSetting("icmp_echo_ignore_all", setup.IgnoreEchoRequests ? "1" : "0")) {
            ADD_FAILURE() << "cannot write the namespace's ICMP settings";
            return;
        }
        if (setup.WithoutRawCapability && !DropRawCapability()) {
            ADD_FAILURE() << "cannot drop CAP_NET_RAW: " << std::strerror(errno);
            return;
        }
        body();
    });
    // Joining before returning keeps the captured references valid and makes the thread's writes
    // to permitted and why visible here.
    thread.join();
    return permitted;
}
