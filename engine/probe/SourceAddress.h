// SPDX-License-Identifier: MIT
#pragma once

#include <sys/socket.h>

#include <optional>
#include <string>

// The local address the kernel would send from towards destination (its route's source), as
// text, or none when no route leads there. A datagram socket is connected and asked for its
// own address: connecting a datagram socket sends nothing.
std::optional<std::string> SourceAddressTowards(const sockaddr* destination, socklen_t size);
