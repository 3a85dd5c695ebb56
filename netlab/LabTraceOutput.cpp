#include "LabTraceOutput.h"

#include <regex>
#include <sstream>

TLabTraceOutput ParseTraceOutput(const std::string& output) {
    static const std::regex row(R"((\d{3,})\t([^\t]*)\t([^\t]*)\t(\d+) ms)");
    TLabTraceOutput parsed;
    std::istringstream lines(output);
    for (std::string line; std::getline(lines, line);) {
        std::smatch match;
        if (parsed.outcome.empty() && std::regex_match(line, match, row))
            parsed.hops.push_back({std::stoi(match[1]), std::stoi(match[4]), match[2], match[3]});
        else if (parsed.outcome.empty())
            parsed.outcome = line;
        else
            parsed.unparsed += line + "\n";
    }
    return parsed;
}
