/*
 * Looks up the IPv4 address of a host name and the host name of an IPv4 address through the system
 * resolver, blocking the calling thread until it answers. Both directions return a plain string,
 * which is either the answer or an error text. On failure the resolver's status and errno go
 * through ResolverErrorCode to a table code, and WinsockErrorText turns that code into the text.
 * The functions keep no state between calls, so they can be used in any order.
 */
#include "DnsTools.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>

// Implementation notes: getaddrinfo and getnameinfo are thread-safe and need no library
// start or release, so HostToIP and IPToHost are the lookups themselves. Their EAI_* codes
// are mapped onto the resolver codes the texts are keyed by.

namespace {

// A failure whose meaning no code of the table fits.
constexpr std::int32_t kUnlistedResolverError = -1;

struct ErrorText {
    std::int32_t code;
    const char* text;
};

// Each text here starts with '~', which a dotted address never does. The fallback text of
// WinsockErrorText has no such mark.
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

// savedErrno counts only for EAI_SYSTEM, where the resolver reports the real cause through errno;
// for other statuses its value is ignored.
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
            // ECONNREFUSED, for example, ends up here and is shown as "Unknown Error", since the
            // table has no entry for -1.
            return kUnlistedResolverError;
        }
    default:
        return kUnlistedResolverError;
    }
}

std::string HostToIP(const std::string& name) { return LookupIP(name); }

std::string IPToHost(const std::string& address) { return LookupHost(address); }

std::string LookupIP(const std::string& name) {
    addrinfo hints{};
    // Restricts the answer to IPv4, which the sockaddr_in cast below relies on.
    hints.ai_family = AF_INET;
    // One entry per address: without a socket type each address would come back once per
    // type, and only the first entry is read anyway.
    hints.ai_socktype = SOCK_RAW;
    addrinfo* results = nullptr;
    const int status = ::getaddrinfo(name.c_str(), nullptr, &hints, &results);
    // errno is read before another call can change it. A failed lookup leaves no list to free, so
    // returning here leaks nothing.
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

std::string LookupHost(const std::string& address) {
    sockaddr_in socketAddress{};
    socketAddress.sin_family = AF_INET;
    socketAddress.sin_addr.s_addr = ::inet_addr(address.c_str());
    char host[NI_MAXHOST] = {};
    // NI_NAMEREQD makes an address without a name fail. Without it getnameinfo would succeed and
    // hand back the numeric address as if it were a host name.
    const int status =
        ::getnameinfo(reinterpret_cast<const sockaddr*>(&socketAddress), sizeof socketAddress, host,
                      sizeof host, nullptr, 0, NI_NAMEREQD);
    if (status != 0)
        return WinsockErrorText(ResolverErrorCode(status, errno));
    return host;
}
