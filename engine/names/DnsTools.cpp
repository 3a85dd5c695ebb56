// SPDX-License-Identifier: MIT
#include "DnsTools.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>
#include <optional>

// Implementation notes: getaddrinfo and getnameinfo are thread-safe and need no library
// start or release, so HostToIP and IPToHost are the lookups themselves. Their EAI_* codes
// are mapped onto the resolver codes the texts are keyed by.

namespace {

// A failure whose meaning no code of the table fits.
constexpr std::int32_t kUnlistedResolverError = -1;

// The longest text a domain name can have: 253 characters, and a final dot.
constexpr std::size_t kLongestHostName = 254;

// Whether text can name a host or an address at all: bounded, without control characters,
// and without a zone index (which would pick an interface, not a host).
bool CanNameAHost(const std::string& text) {
    if (text.size() > kLongestHostName)
        return false;
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F || c == '%')
            return false;
    }
    return true;
}

bool IsIpv4Literal(const std::string& text) {
    in_addr address{};
    return ::inet_aton(text.c_str(), &address) != 0;
}

// The IPv4 address an IPv4-mapped IPv6 address (::ffff:a.b.c.d) stands for, as dotted text;
// none for any other address.
std::optional<std::string> MappedIpv4Text(const in6_addr& address) {
    if (!IN6_IS_ADDR_V4MAPPED(&address))
        return std::nullopt;
    in_addr ipv4{};
    std::memcpy(&ipv4, address.s6_addr + 12, sizeof ipv4);
    char text[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &ipv4, text, sizeof text);
    return std::string(text);
}

std::string AddressText(const sockaddr* address) {
    char text[INET6_ADDRSTRLEN] = {};
    if (address->sa_family == AF_INET6)
        ::inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr, text,
                    sizeof text);
    else
        ::inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(address)->sin_addr, text,
                    sizeof text);
    return text;
}

// The first address of name in family (AF_INET6, or AF_UNSPEC: the first IPv4 address,
// else the first IPv6 one), or an error text.
std::string LookupAddress(const std::string& name, int family) {
    addrinfo hints{};
    hints.ai_family = family;
    hints.ai_socktype = SOCK_RAW; // one entry per address
    addrinfo* results = nullptr;
    const int status = ::getaddrinfo(name.c_str(), nullptr, &hints, &results);
    if (status != 0)
        return WinsockErrorText(ResolverErrorCode(status, errno));
    // An IPv4-mapped entry is an IPv4 address: the first IPv4 address when IPv4 will do,
    // never a reason to send IPv6 probes.
    std::optional<std::string> ipv4;
    std::optional<std::string> ipv6;
    for (const addrinfo* entry = results; entry != nullptr && !ipv4; entry = entry->ai_next) {
        if (entry->ai_addr == nullptr)
            continue;
        if (entry->ai_family == AF_INET && entry->ai_addrlen >= sizeof(sockaddr_in) &&
            family != AF_INET6) {
            ipv4 = AddressText(entry->ai_addr);
        } else if (entry->ai_family == AF_INET6 && entry->ai_addrlen >= sizeof(sockaddr_in6)) {
            const in6_addr& address =
                reinterpret_cast<const sockaddr_in6*>(entry->ai_addr)->sin6_addr;
            if (const auto mapped = MappedIpv4Text(address)) {
                if (family != AF_INET6)
                    ipv4 = mapped;
            } else if (!ipv6) {
                ipv6 = AddressText(entry->ai_addr);
            }
        }
    }
    ::freeaddrinfo(results);
    if (ipv4)
        return *ipv4;
    return ipv6 ? *ipv6 : WinsockErrorText(WSANO_DATA);
}

struct ErrorText {
    std::int32_t code;
    const char* text;
};

constexpr ErrorText kErrorTexts[] = {
    {WSAEINTR, "~The (blocking) call was canceled using WSACancelBlockingCall."},
    {WSAEINVAL,
     "~The Windows Sockets version specified by the application is not supported by this DLL."},
    {WSAEINPROGRESS, "~A blocking Windows Sockets operation is in progress."},
    {WSAENETDOWN,
     "~The Windows Sockets implementation has detected that the network subsystem has failed."},
    {WSASYSNOTREADY,
     "~Indicates that the underlying network subsystem is not ready for network communication."},
    {WSAVERNOTSUPPORTED, "~The version of Windows Sockets support requested is not provided by "
                         "this particular Windows Sockets implementation."},
    {WSANOTINITIALISED, "~A successful WSAStartup must occur before using this function."},
    {WSAHOST_NOT_FOUND, "~Authoritative Answer Host not found."},
    {WSATRY_AGAIN, "~Non-Authoritative Host not found, or SERVERFAIL."},
    {WSANO_RECOVERY, "~Nonrecoverable errors: FORMERR, REFUSED, NOTIMP."},
    {WSANO_DATA, "~Valid name, no data record of requested type."},
};

} // namespace

std::string WinsockErrorText(std::int32_t code) {
    for (const ErrorText& entry : kErrorTexts)
        if (entry.code == code)
            return entry.text;
    return "Unknown Error";
}

std::int32_t ResolverErrorCodeOfText(const std::string& text) {
    for (const ErrorText& entry : kErrorTexts)
        if (text == entry.text)
            return entry.code;
    return 0;
}

std::int32_t ResolverErrorCode(int eaiCode, int savedErrno) {
    switch (eaiCode) {
    case EAI_NONAME:
        return WSAHOST_NOT_FOUND;
    case EAI_AGAIN:
        return WSATRY_AGAIN;
    case EAI_FAIL:
        return WSANO_RECOVERY;
    case EAI_NODATA:
    case EAI_ADDRFAMILY:
        return WSANO_DATA;
    case EAI_BADFLAGS:
        return WSAEINVAL;
    case EAI_SYSTEM:
        switch (savedErrno) {
        case EINTR:
            return WSAEINTR;
        case ENETDOWN:
            return WSAENETDOWN;
        default:
            return kUnlistedResolverError;
        }
    default:
        return kUnlistedResolverError;
    }
}

std::string HostToIP(const std::string& name) { return LookupIP(name); }

namespace {

// HostToIP as it is; only where it finds no IPv4 address (not found, no record of that
// type, or no name server reached after the hosts file, which may still hold an IPv6
// address) an IPv6 literal or a name's first IPv6 address. A resolver that failed outright
// is not asked twice, and a name without either keeps HostToIP's error.
std::string HostToIPElseIpv6(const std::string& target) {
    const std::string ipv4 = HostToIP(target);
    const bool noIpv4 = ipv4 == WinsockErrorText(WSAHOST_NOT_FOUND) ||
                        ipv4 == WinsockErrorText(WSANO_DATA) ||
                        ipv4 == WinsockErrorText(WSATRY_AGAIN);
    if (!noIpv4 || !CanNameAHost(target))
        return ipv4;
    const std::string ipv6 = LookupAddress(target, AF_INET6);
    return ipv6.starts_with('~') ? ipv4 : ipv6;
}

} // namespace

bool IsIpv6Literal(const std::string& text) {
    in6_addr address{};
    return ::inet_pton(AF_INET6, text.c_str(), &address) == 1;
}

std::string ResolveTarget(const std::string& target, TTargetFamily family) {
    if (family == TTargetFamily::AsTyped)
        return HostToIP(target);
    if (family == TTargetFamily::AsTypedElseInet6)
        return HostToIPElseIpv6(target);
    if (!CanNameAHost(target))
        return WinsockErrorText(WSAHOST_NOT_FOUND);
    in6_addr literal{};
    if (::inet_pton(AF_INET6, target.c_str(), &literal) == 1) {
        // ::ffff:a.b.c.d names an IPv4 host: traced over IPv4, refused where only IPv6 may go.
        if (const auto mapped = MappedIpv4Text(literal))
            return family == TTargetFamily::Inet6 ? WinsockErrorText(WSANO_DATA) : *mapped;
        if (family == TTargetFamily::Inet)
            return WinsockErrorText(WSANO_DATA);
        return LookupAddress(target, AF_INET6); // in its standard form
    }
    if (IsIpv4Literal(target)) {
        if (family == TTargetFamily::Inet6)
            return WinsockErrorText(WSANO_DATA);
        return HostToIP(target);
    }
    switch (family) {
    case TTargetFamily::Inet6:
        return LookupAddress(target, AF_INET6);
    case TTargetFamily::Any:
        return LookupAddress(target, AF_UNSPEC);
    default:
        return HostToIP(target);
    }
}

std::string IPToHost(const std::string& address) { return LookupHost(address); }

std::string LookupIP(const std::string& name) {
    addrinfo hints{};
    hints.ai_family = AF_INET;
    // One entry per address: without a socket type each address would come back once per
    // type, and only the first entry is read anyway.
    hints.ai_socktype = SOCK_RAW;
    addrinfo* results = nullptr;
    const int status = ::getaddrinfo(name.c_str(), nullptr, &hints, &results);
    if (status != 0)
        return WinsockErrorText(ResolverErrorCode(status, errno));

    std::string text;
    if (results->ai_addr != nullptr && results->ai_addrlen >= sizeof(sockaddr_in)) {
        const auto* address = reinterpret_cast<const sockaddr_in*>(results->ai_addr);
        const auto* bytes = reinterpret_cast<const unsigned char*>(&address->sin_addr.s_addr);
        for (std::size_t i = 0; i < sizeof address->sin_addr.s_addr; ++i)
            text += "." + std::to_string(bytes[i]);
        text.erase(0, 1);
    }
    ::freeaddrinfo(results);
    return text;
}

namespace {

// The official name of the host at address, or an error text.
std::string NameOf(const sockaddr* address, socklen_t size) {
    char host[NI_MAXHOST] = {};
    const int status = ::getnameinfo(address, size, host, sizeof host, nullptr, 0, NI_NAMEREQD);
    if (status != 0)
        return WinsockErrorText(ResolverErrorCode(status, errno));
    return host;
}

} // namespace

std::string LookupHost(const std::string& address) {
    sockaddr_in6 address6{};
    if (::inet_pton(AF_INET6, address.c_str(), &address6.sin6_addr) == 1) {
        address6.sin6_family = AF_INET6;
        return NameOf(reinterpret_cast<const sockaddr*>(&address6), sizeof address6);
    }
    sockaddr_in socketAddress{};
    socketAddress.sin_family = AF_INET;
    socketAddress.sin_addr.s_addr = ::inet_addr(address.c_str());
    return NameOf(reinterpret_cast<const sockaddr*>(&socketAddress), sizeof socketAddress);
}
