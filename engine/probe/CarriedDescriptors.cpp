// SPDX-License-Identifier: MIT
#include "CarriedDescriptors.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

// Walks a received message's control data and closes each descriptor in it, which the kernel has
// already opened in this process and which would otherwise leak.
int CloseCarriedDescriptors(std::span<const std::uint8_t> control) {
    msghdr message{};
    message.msg_control = const_cast<std::uint8_t*>(control.data());
    message.msg_controllen = control.size();
    int count = 0;
    for (cmsghdr* header = CMSG_FIRSTHDR(&message); header != nullptr;
         header = CMSG_NXTHDR(&message, header)) {
        if (header->cmsg_level != SOL_SOCKET || header->cmsg_type != SCM_RIGHTS)
            continue;
        // With 4-byte ints, two descriptors make 8 bytes after the header, so 8 / 4 = 2.
        const std::size_t fds = (header->cmsg_len - CMSG_LEN(0)) / sizeof(int);
        for (std::size_t i = 0; i < fds; ++i, ++count) {
            int fd = -1;
            std::memcpy(&fd, CMSG_DATA(header) + i * sizeof(int), sizeof fd);
            ::close(fd);
        }
    }
    return count;
}
