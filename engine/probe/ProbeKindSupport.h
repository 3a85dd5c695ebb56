// SPDX-License-Identifier: MIT
#pragma once

#include "ProbeChannelKind.h"
#include "ProbeFamily.h"

#include <sys/socket.h>

#include <cstddef>
#include <cstdint>
#include <span>

// What the channel kinds' implementations share: opening their sockets, the engine's clock,
// deadlines, outcomes, socket options and addresses.

// Messages read from one queue per wake-up, so that a flood cannot hold the loop.
inline constexpr int kMostReadPerWake = 4096;

// CLOCK_MONOTONIC, in nanoseconds.
std::int64_t EngineNow();

// When a probe sent at sentAt times out.
std::int64_t DeadlineOf(const TProbeRequest& request, std::int64_t sentAt);

std::uint32_t RoundTripMicroseconds(const TDeparture& sent, const TIcmpControl& control,
                                    std::int64_t receivedMonotonic);

// The outcome of a probe that drew an answer (or a local refusal, from nobody); the echoed
// payload kept to what the probe sent.
TProbeResult AnswerResult(const TProbeAddress& responder, std::uint32_t status, std::uint8_t type,
                          std::uint8_t code, std::uint32_t roundTripUs,
                          std::span<const std::uint8_t> data, std::size_t sentPayload);

bool SetOption(int socket, const TSocketOption& option, int value);
inline bool EnableOption(int socket, const TSocketOption& option) {
    return SetOption(socket, option, 1);
}

// The largest datagram a channel's receive buffer holds whole.
inline constexpr std::size_t kLargestDatagram = 65536;

// Has the kernel locate the ICMP extensions (MPLS labels) of the errors it queues; a kernel
// without the option (before 5.9) queues them without, and the probes go on all the same.
void EnableExtensions(int socket, const TFamilyTraits& family);

// Closes socket without disturbing the errno that explains why it is given up.
void CloseKeepingErrno(int socket);

// A 16-bit number an observer cannot guess (where the kernel gives no randomness, one that
// differs from process to process and from moment to moment).
std::uint16_t RandomWord();

// Binds a datagram socket of family to a port (ICMP: an identifier) of the kernel's choosing
// and reads it back; false with errno set.
bool BindToChosenPort(int socket, const TFamilyTraits& family, std::uint16_t& port);

// The TTL to set on a socket: 0 cannot be sent, it means the system's default (-1).
inline int SocketTtl(const TProbeRequest& request) { return request.Ttl != 0 ? request.Ttl : -1; }

// The target's address bytes (of family) as a probe of ours knows them.
std::span<const std::uint8_t> TargetBytes(const TProbeRequest& request,
                                          const TFamilyTraits& family);

// The target as a socket address with the probe's port (for ICMP, none).
sockaddr_storage AddressWithPort(const TProbeRequest& request);
