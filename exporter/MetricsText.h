// SPDX-License-Identifier: MIT
#pragma once

#include "TargetMetrics.h"

#include <string>
#include <vector>

// The exposition formats a scrape may ask for.
enum class TMetricsFormat {
    Prometheus,  // text/plain; version=0.0.4
    OpenMetrics, // application/openmetrics-text; version=1.0.0
};

// Everything a scrape shows: the exporter's own state and each target's figures.
struct TExporterFigures {
    std::string version;
    bool lastReloadSuccessful = true;
    double lastReloadSuccessSeconds = 0; // since the epoch
    std::vector<TTargetFigures> targets;
};

// The format the scraper's Accept header prefers: OpenMetrics when it names it, else the
// Prometheus text format.
TMetricsFormat FormatForAccept(const std::string& accept);
const char* ContentTypeOf(TMetricsFormat format);

// The scrape's text in format.
std::string RenderMetrics(const TExporterFigures& figures, TMetricsFormat format);
