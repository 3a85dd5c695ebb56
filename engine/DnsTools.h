#pragma once

#include <cstdint>
#include <string>

// Forward and reverse name resolution through the system resolver. No function here
// throws: a failure comes back as the text of WinsockErrorText, which starts with "~"
// for every known code.

// Dotted text of the first IPv4 address of name (a host name or dotted address), or an
// error text.
std::string HostToIP(const std::string& name);
// The official name of the host with the dotted address, or an error text.
std::string IPToHost(const std::string& address);

// As HostToIP and IPToHost; nothing needs starting or releasing around a lookup here.
std::string LookupIP(const std::string& name);
std::string LookupHost(const std::string& address);

// Resolver error codes, in the vocabulary of the texts below.
enum : std::int32_t {
    WSAEINTR = 10004,
    WSAEINVAL = 10022,
    WSAEINPROGRESS = 10036,
    WSAENETDOWN = 10050,
    WSASYSNOTREADY = 10091,
    WSAVERNOTSUPPORTED = 10092,
    WSANOTINITIALISED = 10093,
    WSAHOST_NOT_FOUND = 11001,
    WSATRY_AGAIN = 11002,
    WSANO_RECOVERY = 11003,
    WSANO_DATA = 11004,
};

std::string WinsockErrorText(std::int32_t code);

// Maps a getaddrinfo/getnameinfo failure (EAI_* with errno for EAI_SYSTEM) to a code above,
// or to one outside the table when none fits.
std::int32_t ResolverErrorCode(int eaiCode, int savedErrno);
