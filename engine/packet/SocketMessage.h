// SPDX-License-Identifier: MIT
#pragma once

#include <sys/socket.h>

#include <cstddef>
#include <cstdint>
#include <span>

// One recvmsg without waiting, for the probe sockets and the helper's channel alike: the
// message's bytes, its sender and its control data, each in a buffer of the caller's.

struct TReceivedMessage {
    std::size_t Size = 0;               // recvmsg's count; 0 at the end of a channel
    std::span<const std::uint8_t> Data; // the bytes kept: a longer datagram is cut to the buffer
    sockaddr_storage Sender{};
    socklen_t SenderSize = 0;              // 0 when the socket names no sender
    std::span<const std::uint8_t> Control; // the control data kept, inside the caller's buffer
    int Flags = 0;                         // msg_flags: MSG_TRUNC, MSG_CTRUNC
};

// Receives one message from socket (flags, and MSG_DONTWAIT) into data, with control data
// into control; an empty control takes none, so that a descriptor sent along is dropped by
// the kernel, never installed here. Repeated when a signal interrupts it. False with errno set
// when nothing was received (EAGAIN: nothing waits).
bool ReceiveMessage(int socket, int flags, std::span<std::uint8_t> data,
                    std::span<std::uint8_t> control, TReceivedMessage& received);
