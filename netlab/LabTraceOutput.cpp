// SPDX-License-Identifier: MIT
#include "LabTraceOutput.h"

#include <regex>
#include <sstream>

// Sorts the output line by line in one pass, using the fields filled so far as its state: a title
// is accepted only before any row or outcome, and once outcome is set all later lines go to
// unparsed.
TLabTraceOutput ParseTraceOutput(const std::string& output) {
    static const std::regex row(
        R"((\d{3,})\t([^\t]*)\t([^\t]*)\t(?:\*|(\d+)\.(\d{3}) ms)(?: (![A-Za-z0-9]+))?)");
    static const std::regex ending(R"(hop \d+( \([^)]*\))?( answered)?: .*)");
    TLabTraceOutput parsed;
    std::istringstream lines(output);
    for (std::string line; std::getline(lines, line);) {
        std::smatch match;
        if (parsed.hops.empty() && parsed.title.empty() && parsed.outcome.empty() &&
            line.starts_with("hopwarden-trace to ")) {
            parsed.title = line;
        } else if (parsed.outcome.empty() && std::regex_match(line, match, row)) {
            const bool answered = match[4].matched;
            const int milliseconds = answered ? std::stoi(match[4]) : -1;
            // For "12.034 ms" roundTrip is 12 and roundTripUs is 12 * 1000 + 34 = 12034; the
            // pattern's fixed three decimals make that sum right.
            parsed.hops.push_back({std::stoi(match[1]), milliseconds, match[2], match[3],
                                   answered ? milliseconds * 1000 + std::stoi(match[5]) : -1,
                                   match[6]});
        } else if (parsed.outcome.empty() && parsed.ending.empty() &&
                   std::regex_match(line, ending)) {
            // Tested before the catch-all below, which would take this line as the outcome.
            parsed.ending = line;
        } else if (parsed.outcome.empty())
            parsed.outcome = line;
        else
            parsed.unparsed += line + "\n";
    }
    return parsed;
}
