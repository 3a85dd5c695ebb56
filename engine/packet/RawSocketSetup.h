// SPDX-License-Identifier: MIT
#pragma once

// Readies a raw ICMP (AF_INET) or ICMPv6 (AF_INET6) socket for probing, for the engine's own
// raw socket and the capability helper's alike:
// - the kernel's ICMP type filter and a socket filter (BPF) both admit only echo replies
//   and the errors that can answer a probe, so others' traffic of any other kind never
//   reaches the socket's queue;
// - lockFilter locks the socket filter (SO_LOCK_FILTER): nothing that later runs in the
//   process can widen it;
// - a receive buffer that others' ICMP cannot crowd a probe's answer out of;
// - the kernel's receive time stamps (SO_TIMESTAMPNS).
// False, errno set, when the system refused one of them.
bool PrepareRawProbeSocket(int fd, int family, bool lockFilter);
