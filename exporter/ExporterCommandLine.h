// SPDX-License-Identifier: MIT
#pragma once

#include <string>
#include <vector>

// hopwarden-exporter's command line.
struct TExporterCommand {
    std::string configFile;
    std::string listen = "127.0.0.1:9474"; // loopback unless asked otherwise
    std::string webConfigFile;             // empty: plain HTTP, no authentication
    bool help = false;
    bool version = false;
};

struct TExporterCommandParse {
    TExporterCommand command;
    std::string error; // empty when the line is good
};

TExporterCommandParse ParseExporterCommandLine(const std::vector<std::string>& arguments);

extern const char* const kExporterHelpText;
