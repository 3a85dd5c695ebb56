// SPDX-License-Identifier: MIT
#include "StatusPage.h"

namespace {

// Builds the status page as one string. The version and the targets' names and hosts pass through
// Escaped before they join the markup, while the numbers go in directly, since to_string yields
// only digits and a sign. Escaped works character by character, so the ampersands it adds are not
// escaped again: a<b&c becomes a&lt;b&amp;c.
std::string Escaped(const std::string& text) {
    std::string escaped;
    for (const char c : text) {
        switch (c) {
        case '&':
            escaped += "&amp;";
            break;
        case '<':
            escaped += "&lt;";
            break;
        case '>':
            escaped += "&gt;";
            break;
        case '"':
            escaped += "&quot;";
            break;
        case '\'':
            escaped += "&#39;";
            break;
        default:
            escaped += c;
        }
    }
    return escaped;
}

} // namespace

// The metrics link is relative, so it resolves against the page's own URL and not the host's root.
std::string StatusPage(const std::string& version, const std::vector<TExporterTarget>& targets) {
    std::string page = "<!DOCTYPE html>\n<html lang=\"en\">\n<head><meta charset=\"utf-8\">"
                       "<title>Hopwarden exporter</title></head>\n<body>\n"
                       "<h1>Hopwarden exporter</h1>\n<p>Version " +
                       Escaped(version) +
                       ". <a href=\"metrics\">Metrics</a></p>\n"
                       "<table>\n<tr><th>target</th><th>host</th><th>interval</th>"
                       "<th>max hops</th></tr>\n";
    for (const TExporterTarget& target : targets)
        page += "<tr><td>" + Escaped(target.name) + "</td><td>" + Escaped(target.host) +
                "</td><td>" + std::to_string(target.interval.count()) + " ms</td><td>" +
                std::to_string(target.maxHops) + "</td></tr>\n";
    page += "</table>\n</body>\n</html>\n";
    return page;
}
