// SPDX-License-Identifier: MIT
#pragma once

#include <chrono>
#include <string>

class TEvent;

// The TXT answer that names address's origin AS under zone (IPv4) or zone6 (IPv6), for
// ParseAsnAnswer; empty when address is neither family, no answer came within deadline, or
// stop was set first.
std::string LookUpOriginText(const std::string& address, const std::string& zone,
                             const std::string& zone6, std::chrono::nanoseconds deadline,
                             const TEvent& stop);
