// SPDX-License-Identifier: MIT
#include "SourceAddress.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <unistd.h>

#include <cstring>

namespace {

// Any port will do: the socket only asks the routing table.
constexpr std::uint16_t kRoutingPort = 33434;

} // namespace

std::optional<std::string> SourceAddressTowards(const sockaddr* destination, socklen_t size) {
    const int family = destination->sa_family;
    if (family != AF_INET && family != AF_INET6)
        return std::nullopt;
    sockaddr_storage target{};
    // A longer size would make the copy below run past target.
    if (size > sizeof target)
        return std::nullopt;
    // The caller's address is const, so the routing port is written into a copy; whatever else the
    // address holds, such as an IPv6 scope, goes to connect unchanged.
    std::memcpy(&target, destination, size);
    if (family == AF_INET)
        reinterpret_cast<sockaddr_in&>(target).sin_port = htons(kRoutingPort);
    else
        reinterpret_cast<sockaddr_in6&>(target).sin6_port = htons(kRoutingPort);
    const int socket = ::socket(family, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (socket < 0)
        return std::nullopt;
    sockaddr_storage local{};
    socklen_t localSize = sizeof local;
    // connect makes the kernel pick a route and with it a local address, which getsockname then
    // reads. Without a route the second call is skipped, and the socket is closed on either path
    // before the result is looked at.
    const bool found = ::connect(socket, reinterpret_cast<const sockaddr*>(&target), size) == 0 &&
                       ::getsockname(socket, reinterpret_cast<sockaddr*>(&local), &localSize) == 0;
    ::close(socket);
    if (!found)
        return std::nullopt;
    // Sized for IPv6 text, which is longer than any IPv4 text.
    char text[INET6_ADDRSTRLEN] = {};
    const void* bytes =
        family == AF_INET
            ? static_cast<const void*>(&reinterpret_cast<sockaddr_in&>(local).sin_addr)
            : static_cast<const void*>(&reinterpret_cast<sockaddr_in6&>(local).sin6_addr);
    if (::inet_ntop(family, bytes, text, sizeof text) == nullptr)
        return std::nullopt;
    return std::string(text);
}
