// SPDX-License-Identifier: MIT
#include "ExporterCommandLine.h"
#include "ExporterRun.h"
#include "HopwardenVersion.h"
#include "ServiceSignals.h"

#include <iostream>

// Turns the command line into an exit status: 2 with a hint on standard error for a bad one, 0
// after printing help or version, otherwise whatever RunExporter returns. Errors are tested first,
// and help wins when version is set too.
int main(int argc, char** argv) {
    // First, before any thread starts: every thread then leaves these signals to the loop.
    TServiceSignals signals;
    const TExporterCommandParse parse =
        ParseExporterCommandLine(std::vector<std::string>(argv + 1, argv + argc));
    if (!parse.error.empty()) {
        std::cerr << "hopwarden-exporter: " << parse.error << "\n"
                  << "Try 'hopwarden-exporter --help'.\n";
        return 2;
    }
    if (parse.command.help) {
        std::cout << kExporterHelpText;
        return 0;
    }
    if (parse.command.version) {
        std::cout << "hopwarden-exporter " << kHopwardenVersion << "\n";
        return 0;
    }
    return RunExporter(parse.command, signals, std::cerr);
}
