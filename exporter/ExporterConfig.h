// SPDX-License-Identifier: MIT
#pragma once

#include "ProbeProtocol.h"

#include "AsnRecord.h"
#include "DnsTools.h"
#include "TraceLimits.h"

#include <chrono>
#include <optional>
#include <string>
#include <vector>

// The exporter's configuration file (YAML), read into plain data: the targets to watch and
// the limits that keep a mistaken file from making a million series. The fields, their
// bounds and how they are read are in ConfigFields.h; the defaults are these records' own.

// How long a probe waits for its answer unless a target says otherwise: as long as the
// default interval, so that a probe's fate is known before its hop's next probe.
inline constexpr std::chrono::milliseconds kExporterDefaultTimeout{1000};

struct TExporterTarget {
    std::string name; // the target label; the host by default
    std::string host; // a name or an address
    std::chrono::milliseconds interval{kDefaultIntervalUs / 1000};
    std::chrono::milliseconds timeout = kExporterDefaultTimeout;
    int maxHops = kDefaultMaxHops; // the file's max_hops, when read from a file
    TTargetFamily family = TTargetFamily::Any;
    TProbeProtocol protocol = TProbeProtocol::Icmp;
    std::uint16_t port = 0; // UDP, TCP: the destination port

    bool operator==(const TExporterTarget&) const = default;
};

struct TExporterConfig {
    int maxTargets = 256;
    int maxHops = kDefaultMaxHops; // no target may probe further
    bool hopHistograms = true;
    // Upper bounds of the round-trip histograms' buckets, in seconds, rising; those above a
    // target's timeout are left out of its histograms.
    std::vector<double> buckets{0.0005, 0.001, 0.0025, 0.005, 0.01, 0.025,
                                0.05,   0.1,   0.25,   0.5,   1,    2.5};
    // The responders' origin AS numbers, looked up in DNS (each address once) as the asn
    // label of hopwarden_hop_responder_info; off by default, since it asks a public zone.
    bool asnLookups = false;
    std::string asnZone = kDefaultAsnZone;
    std::string asnZone6 = kDefaultAsnZone6;
    std::vector<TExporterTarget> targets;
};

struct TExporterConfigParse {
    std::optional<TExporterConfig> config;
    // One line when the file cannot be used: "FILE:LINE: FIELD: what is wrong".
    std::string error;
};

// Reads the file at path.
TExporterConfigParse LoadExporterConfig(const std::string& path);
// Reads text as the file named path would hold it (path only names it in errors).
TExporterConfigParse ParseExporterConfig(const std::string& text, const std::string& path);

// "1s", "500ms", "1m30s": whole numbers with the units ms, s, m and h; none when text is no
// such duration.
std::optional<std::chrono::milliseconds> ParseDuration(const std::string& text);
