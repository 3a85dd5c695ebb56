#pragma once

#include <string>

// Raw ICMP sockets through the capability helper (hopwarden-icmp-helper), for users who may
// open neither an ICMP datagram socket nor a raw one themselves. The helper is the only
// program that holds a privilege; the engine starts it with one end of a socket pair and
// receives the socket it opened.

// A raw ICMP socket of family AF_INET (protocol IPPROTO_ICMP) or AF_INET6 (IPPROTO_ICMPV6),
// opened by the helper and received here (close-on-exec). -1 with errno set when the helper
// is missing, lacks its capability, fails, hands over anything else, or has not answered
// within a few seconds; the helper is reaped in every case, killed first if it still runs.
int IcmpHelperRawSocket(int family);

// Where the helper is looked for: beside the running program, at the libexec path fixed at
// build time relative to the program's folder (so a relocated install finds its own helper,
// and so does the build tree, which keeps the same layout). Empty when the running program's
// path cannot be read.
std::string IcmpHelperPath();

// For tests only: makes IcmpHelperRawSocket start the program at path instead (empty:
// IcmpHelperPath() again). Nothing else chooses which helper runs: no setting and no
// environment variable may pick the program that holds a privilege.
void SetIcmpHelperPathForTests(std::string path);
