// SPDX-License-Identifier: MIT
#pragma once

#include "IcmpRecords.h"
#include "IcmpStatus.h"
#include "ProbeRequest.h"

#include <netinet/in.h>

#include <cstdint>

class TEvent;

// The ICMP echo service the trace worker is written against: open a channel, send one
// echo request with a TTL and wait for its answer, close the channel. The records keep the
// published layout and field names. Underneath, every handle sends through the process's
// probe engine (ProbeEngine.h), which holds one channel per family for all of them.

// An open handle on the probe engine; opaque to callers.
struct TIcmpChannel;
using HANDLE = TIcmpChannel*;
inline constexpr HANDLE INVALID_HANDLE_VALUE = nullptr;

// Opens a channel: an ICMP datagram socket where the system allows it, else a raw ICMP
// socket of this program's or, where it may not open one, the capability helper's, which
// probes on the program's behalf (IcmpHelper.h). Returns INVALID_HANDLE_VALUE with errno set when
// none can be had: the datagram socket's errno when that was a permission refusal (EACCES, EPERM),
// else the raw socket's.
HANDLE IcmpCreateFile();

// Sends one echo request carrying requestSize bytes of requestData (none for the trace)
// with options->Ttl and options->Tos (TTL 0 or no options: the system's default) to
// destination (network byte order) and waits up to timeout ms for its own answer. Writes
// one ICMP_ECHO_REPLY at the start of replyBuffer and any echoed payload right after it
// (Data, DataSize); returns the number of replies written (1). No answer in time is a
// reply too: IP_REQ_TIMED_OUT, address 0, time 0. Returns 0, and writes as much of a record
// with the failure status as replySize holds, when the handle is invalid
// (IP_GENERAL_FAILURE), when replySize is less than sizeof(ICMP_ECHO_REPLY) + requestSize
// (IP_BUF_TOO_SMALL) or when requestData is missing (IP_BAD_REQ).
std::uint32_t IcmpSendEcho(HANDLE icmpHandle, std::uint32_t destinationAddress, void* requestData,
                           std::uint16_t requestSize, IP_OPTION_INFORMATION* requestOptions,
                           void* replyBuffer, std::uint32_t replySize, std::uint32_t timeout);

// As IcmpSendEcho, and a wait that stopEvent ends at once (a worker's stop request): once
// it is set, before an answer has come, the call returns 0 with errno ECANCELED and a
// record of IP_REQ_TIMED_OUT, address 0, time 0. stopEvent may be null: the plain wait.
std::uint32_t IcmpSendEcho2(HANDLE icmpHandle, const TEvent* stopEvent,
                            std::uint32_t destinationAddress, void* requestData,
                            std::uint16_t requestSize, IP_OPTION_INFORMATION* requestOptions,
                            void* replyBuffer, std::uint32_t replySize, std::uint32_t timeout);
// The IPv6 counterparts: a channel of ICMPv6 sockets (datagram first, then raw, as above),
// and one echo request with options->Ttl as the hop limit and options->Tos as the traffic
// class to destinationAddress. Writes one ICMPV6_ECHO_REPLY (any echoed payload right after
// it), with the same statuses, refusals and matching rules as IcmpSendEcho; ICMPv6 errors map
// onto the IPv4 codes that fit them. Each channel serves only its own family: a call on a
// channel of the other family is refused with IP_BAD_DESTINATION. stopEvent as for
// IcmpSendEcho2.
HANDLE Icmp6CreateFile();
std::uint32_t Icmp6SendEcho2(HANDLE icmpHandle, const TEvent* stopEvent,
                             const sockaddr_in6* destinationAddress, void* requestData,
                             std::uint16_t requestSize, IP_OPTION_INFORMATION* requestOptions,
                             void* replyBuffer, std::uint32_t replySize, std::uint32_t timeout);

// A channel of family (AF_INET, AF_INET6) whose probes go by method: ICMP echo requests as
// IcmpCreateFile's and Icmp6CreateFile's, or UDP datagrams or TCP connection attempts to
// method.Port from ordinary sockets, which need no privilege. The send calls above send
// them; a UDP or TCP probe's answer is an ICMP error that quotes it, or the target's own
// (a Port Unreachable to UDP, a SYN-ACK or a reset to TCP: IP_SUCCESS), never a payload.
// INVALID_HANDLE_VALUE with errno set when none can be had.
HANDLE ProbeCreateFile(int family, const TProbeMethod& method);

// Closes the channel. Returns false for an invalid handle.
bool IcmpCloseHandle(HANDLE icmpHandle);

// Which kind of socket a handle's channel uses (for diagnostics and tests; see
// TIcmpSocketKind); Datagram for an invalid handle.
TIcmpSocketKind IcmpSocketKind(HANDLE icmpHandle);

// The echo identifier a handle's requests carry, in host byte order (for diagnostics and
// tests); 0 for an invalid handle. Handles of one family in one process share it: their
// probes differ by sequence.
std::uint16_t IcmpEchoIdentifier(HANDLE icmpHandle);

// The round-trip time of the last answer recorded on the channel, in microseconds; 0 for an
// invalid handle or none.
std::uint32_t IcmpRoundTripMicroseconds(HANDLE icmpHandle);

// The ICMP type and code of the last answer recorded on the channel (0, 0 when none came,
// or it came from no ICMP message): what its status cannot tell apart.
struct TIcmpMessageCode {
    std::uint8_t Type = 0;
    std::uint8_t Code = 0;
};
TIcmpMessageCode IcmpLastAnswerCode(HANDLE icmpHandle);

// The MPLS label stack the last answer recorded on the channel carried (RFC 4950), outermost
// first; empty when none came, or it carried none.
std::vector<TMplsLabel> IcmpLastMplsLabels(HANDLE icmpHandle);
