// SPDX-License-Identifier: MIT
#include "Exporter.h"

#include <algorithm>

// Keeps one watch for each configured target and gives scrapes a snapshot of what the watches
// measure. Apply builds the list of watches first and then publishes their shared metrics under
// FLock; Tick drives the watches, while Figures and Targets read only what was published. FWatches
// is used without the lock, so Apply and Tick must stay on one thread. The sender and the services
// are held by reference and must outlive the exporter.
TExporter::TExporter(TProbeSender& sender, TTraceServices& services, TAddressLookups lookups,
                     std::string version, TAsnLookup asnLookup)
    : FSender(sender), FServices(services), FLookups(std::move(lookups)),
      FAsnLookup(std::move(asnLookup)) {
    FOwn.version = std::move(version);
}

void TExporter::Apply(const TExporterConfig& config, TClock::time_point now, double wallSeconds) {
    // Histograms of other buckets are other series: every target starts afresh then.
    const bool sameSeries = config.buckets == FBuckets && config.hopHistograms == FHopHistograms;
    FBuckets = config.buckets;
    FHopHistograms = config.hopHistograms;
    std::vector<std::unique_ptr<TTargetWatch>> kept;
    // New targets start their rounds spread over their interval: a hundred targets that
    // start together would otherwise send their probes in one burst every interval.
    const auto targets = static_cast<long>(config.targets.size());
    long index = 0;
    for (const TExporterTarget& target : config.targets) {
        const long position = index++;
        // A watch already moved into kept leaves a null pointer behind, hence the check before
        // Metrics() is called. Targets are compared field by field, so a changed timeout alone is
        // enough to start a new watch.
        const auto same = std::find_if(FWatches.begin(), FWatches.end(), [&](const auto& watch) {
            return watch && watch->Metrics()->Target() == target;
        });
        if (sameSeries && same != FWatches.end()) {
            kept.push_back(std::move(*same));
            continue;
        }
        // The position counts kept targets too: the third of four targets with an interval of 1s
        // has position 2 and gets 1s * 2 / 4 = 500ms. Multiplying first matters, as position /
        // targets in whole numbers would be 0.
        const auto spread =
            std::chrono::duration_cast<TClock::duration>(target.interval) * position / targets;
        kept.push_back(std::make_unique<TTargetWatch>(
            std::make_shared<TTargetMetrics>(target, FBuckets, FHopHistograms), FSender, FServices,
            FLookups, spread));
        kept.back()->Tick(now);
    }
    std::vector<std::shared_ptr<TTargetMetrics>> metrics;
    for (const auto& watch : kept)
        metrics.push_back(watch->Metrics());
    // Declared outside the locked block, so that this reference to the old lookups is dropped only
    // after FLock is released.
    std::shared_ptr<TBackgroundLookups> replaced;
    {
        const std::lock_guard lock(FLock);
        const std::pair<std::string, std::string> zones{config.asnZone, config.asnZone6};
        if (!config.asnLookups || !FAsnLookup) {
            replaced = std::move(FAsns);
        } else if (!FAsns || zones != FAsnZones) {
            replaced = std::move(FAsns);
            // The function owns copies of the lookup and the zones, so it depends neither on
            // config nor on later changes to FAsnZones.
            FAsns = std::make_shared<TBackgroundLookups>(
                [lookup = FAsnLookup, zones](const std::string& address, const TEvent& stop) {
                    return lookup(address, zones.first, zones.second, stop);
                });
            FAsnZones = zones;
        }
        FMetrics = std::move(metrics);
        FOwn.lastReloadSuccessful = true;
        FOwn.lastReloadSuccessSeconds = wallSeconds;
    }
    FWatches = std::move(kept); // the watches left behind end here, their traces closed
}

void TExporter::ApplyFailed() {
    const std::lock_guard lock(FLock);
    // The time of the last good load is left as it was.
    FOwn.lastReloadSuccessful = false;
}

TExporter::TClock::time_point TExporter::Tick(TClock::time_point now) {
    // Without watches the result stays max(), which means that nothing is due.
    TClock::time_point next = TClock::time_point::max();
    for (const auto& watch : FWatches)
        next = std::min(next, watch->Tick(now));
    return next;
}

TExporterFigures TExporter::Figures() const {
    std::vector<std::shared_ptr<TTargetMetrics>> metrics;
    std::shared_ptr<TBackgroundLookups> asns;
    TExporterFigures figures;
    {
        // Only pointers and the exporter's own figures are copied under the lock. The shared
        // pointers keep a target's metrics alive even if Apply drops that target while this scrape
        // is still reading them.
        const std::lock_guard lock(FLock);
        metrics = FMetrics;
        asns = FAsns;
        figures = FOwn;
    }
    for (const auto& target : metrics) {
        figures.targets.push_back(target->Figures());
        if (!asns)
            continue;
        // A responder's number shows from the scrape after its lookup ended.
        for (THopFigures& hop : figures.targets.back().hops) {
            if (hop.responder.empty())
                continue;
            asns->Ask(hop.responder);
            if (const std::optional<std::string> text = asns->Result(hop.responder))
                if (const std::optional<TAsnRecord> record = ParseAsnAnswer(*text))
                    hop.asn = record->asn;
        }
    }
    return figures;
}

std::vector<TExporterTarget> TExporter::Targets() const {
    const std::lock_guard lock(FLock);
    std::vector<TExporterTarget> targets;
    for (const auto& target : FMetrics)
        targets.push_back(target->Target());
    return targets;
}
