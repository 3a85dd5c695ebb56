// SPDX-License-Identifier: MIT
#pragma once

#include "AddressLookup.h"
#include "BackgroundLookups.h"
#include "ExporterConfig.h"
#include "MetricsText.h"
#include "TargetWatch.h"

#include <memory>
#include <mutex>
#include <string>
#include <vector>

class TProbeSender;
class TTraceServices;

// The targets of the configuration, each watched on one shared probe engine, and the figures
// a scrape shows. The scheduler's thread applies configurations and ticks the watches;
// Figures may be called from any thread.
class TExporter {
public:
    using TClock = TTargetWatch::TClock;

    // The TXT answer naming an address's origin AS under the zones (see AsnLookup.h).
    using TAsnLookup =
        std::function<std::string(const std::string& address, const std::string& zone,
                                  const std::string& zone6, const TEvent& stop)>;

    TExporter(TProbeSender& sender, TTraceServices& services, TAddressLookups lookups,
              std::string version, TAsnLookup asnLookup = {});

    // Watches config's targets from now: a target whose settings did not change keeps its
    // watch and its counters; a new or changed one starts from 0; a removed one ends, and its
    // series with it. Records a successful load at wallSeconds.
    void Apply(const TExporterConfig& config, TClock::time_point now, double wallSeconds);
    // Records a configuration that could not be loaded: the running one stays.
    void ApplyFailed();
    // Does what is due at now; returns when something is due next.
    TClock::time_point Tick(TClock::time_point now);

    TExporterFigures Figures() const;
    // The targets' names and hosts, for the status page.
    std::vector<TExporterTarget> Targets() const;

private:
    TProbeSender& FSender;
    TTraceServices& FServices;
    const TAddressLookups FLookups;
    const TAsnLookup FAsnLookup;
    std::vector<double> FBuckets;
    bool FHopHistograms = true;
    std::vector<std::unique_ptr<TTargetWatch>> FWatches; // the scheduler's alone

    mutable std::mutex FLock; // guards what a scrape reads
    std::vector<std::shared_ptr<TTargetMetrics>> FMetrics;
    TExporterFigures FOwn; // the exporter's own figures; targets left empty
    // The responders' AS numbers, when the configuration asks for them: one thread of its
    // own, each address looked up once.
    std::shared_ptr<TBackgroundLookups> FAsns;
    std::pair<std::string, std::string> FAsnZones;
};
