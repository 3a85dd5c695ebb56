// SPDX-License-Identifier: MIT
#pragma once

#include "ExporterConfig.h"

#include <string>
#include <vector>

// The short HTML page on "/": the exporter's version, its targets and a link to the metrics.
std::string StatusPage(const std::string& version, const std::vector<TExporterTarget>& targets);
