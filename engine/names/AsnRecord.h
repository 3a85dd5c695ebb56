// SPDX-License-Identifier: MIT
#pragma once

#include <optional>
#include <string>

// Origin AS numbers from an IP-to-ASN mapping zone in DNS: the TXT record at the address's
// reversed octets (IPv4) or reversed nibbles (IPv6) under the zone reads
// "AS | prefix | country | registry | date", e.g. "64500 | 192.0.2.0/24 | ZZ | lab | 2024-01-01".

inline constexpr const char* kDefaultAsnZone = "origin.asn.cymru.com";
inline constexpr const char* kDefaultAsnZone6 = "origin6.asn.cymru.com";

struct TAsnRecord {
    std::string asn;    // the origin AS number in decimal: the first where several announce
    std::string prefix; // the announced prefix that holds the address
};

// The name whose TXT record holds address's origin: under zone for IPv4, zone6 for IPv6;
// empty when address is neither.
std::string AsnQueryName(const std::string& address, const std::string& zone,
                         const std::string& zone6);

// The AS number and prefix of a TXT answer; none when it does not read as one.
std::optional<TAsnRecord> ParseAsnAnswer(const std::string& text);
