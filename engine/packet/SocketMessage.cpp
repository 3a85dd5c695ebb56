// SPDX-License-Identifier: MIT
#include "SocketMessage.h"

#include <algorithm>
#include <cerrno>

// Takes one waiting message off a socket without blocking and describes it as views into the
// caller's buffers, so those buffers must outlive the result.
bool ReceiveMessage(int socket, int flags, std::span<std::uint8_t> data,
                    std::span<std::uint8_t> control, TReceivedMessage& received) {
    received = TReceivedMessage{};
    iovec vector{data.data(), data.size()};
    msghdr message{};
    message.msg_name = &received.Sender;
    message.msg_namelen = sizeof received.Sender;
    message.msg_iov = &vector;
    message.msg_iovlen = 1;
    if (!control.empty()) {
        message.msg_control = control.data();
        message.msg_controllen = control.size();
    }
    ssize_t size;
    do
        size = ::recvmsg(socket, &message, flags | MSG_DONTWAIT);
    while (size < 0 && errno == EINTR);
    if (size < 0)
        return false;
    received.Size = static_cast<std::size_t>(size);
    // With MSG_TRUNC in flags, a 1500-byte datagram read into a 512-byte buffer gives Size 1500
    // but 512 bytes of Data; without the min, the view would run past the buffer.
    received.Data = data.first(std::min(received.Size, data.size()));
    received.SenderSize = message.msg_namelen;
    received.Control = control.first(std::min<std::size_t>(message.msg_controllen, control.size()));
    received.Flags = message.msg_flags;
    return true;
}
