// SPDX-License-Identifier: MIT
#pragma once

#include "ProbeChannelKind.h"
#include "ProbeFamily.h"

#include <sys/socket.h>

#include <cstddef>
#include <cstdint>
#include <span>

// What the channel kinds' implementations share: the engine's clock, deadlines, outcomes,
// socket options and addresses.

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

// The TTL to set on a socket: 0 cannot be sent, it means the system's default (-1).
inline int SocketTtl(const TProbeRequest& request) { return request.Ttl != 0 ? request.Ttl : -1; }

// The target's address bytes (of family) as a probe of ours knows them.
std::span<const std::uint8_t> TargetBytes(const TProbeRequest& request,
                                          const TFamilyTraits& family);

// The target as a socket address with the probe's port (for ICMP, none).
sockaddr_storage AddressWithPort(const TProbeRequest& request);
