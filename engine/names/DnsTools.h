// SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>
#include <string>

// Forward and reverse name resolution through the system resolver. No function here
// throws: a failure comes back as the text of WinsockErrorText, which starts with "~"
// for every known code.

// Dotted text of the first IPv4 address of name (a host name or dotted address), or an
// error text.
std::string HostToIP(const std::string& name);
// The official name of the host with the address (dotted IPv4 or IPv6 text), or an error
// text.
std::string IPToHost(const std::string& address);

// How a trace turns its target text into an address.
enum class TTargetFamily {
    AsTyped, // HostToIP: the first IPv4 address, the text handed to the resolver as typed
    Inet,    // IPv4 only
    Inet6,   // IPv6 only
    Any,     // an IPv6 literal over IPv6; a name by its first IPv4 address, else its first IPv6
    // The window's rule: AsTyped wherever it finds an IPv4 address; where it finds none (an
    // IPv6 literal, a name with only IPv6 addresses), the first IPv6 address.
    AsTypedElseInet6,
};

// The address a trace in family goes to: dotted IPv4 text, or IPv6 text in its standard
// form, or an error text. Except for AsTyped, a text that no host name or address can be
// (longer than a domain name, control characters, an IPv6 zone index "%...") is refused
// before any lookup, and so is a literal of the other family. An IPv4-mapped IPv6 address
// (::ffff:a.b.c.d, typed or found for a name) stands for its IPv4 address: IPv4 text, or
// refused for Inet6.
std::string ResolveTarget(const std::string& target, TTargetFamily family);

// True when text is an IPv6 address (no zone index).
bool IsIpv6Literal(const std::string& text);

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
// The code whose text WinsockErrorText gives, or 0 when text is none of them (an address).
std::int32_t ResolverErrorCodeOfText(const std::string& text);

// Maps a getaddrinfo/getnameinfo failure (EAI_* with errno for EAI_SYSTEM) to a code above,
// or to one outside the table when none fits.
std::int32_t ResolverErrorCode(int eaiCode, int savedErrno);
