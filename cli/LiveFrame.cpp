// SPDX-License-Identifier: MIT
#include "LiveFrame.h"

#include <algorithm>

namespace {

int LineCount(const std::vector<std::string>& hop) { return static_cast<int>(hop.size()); }

void Append(std::vector<std::string>& lines, const std::vector<std::string>& more) {
    lines.insert(lines.end(), more.begin(), more.end());
}

} // namespace

std::vector<std::string> LiveFrameLines(const TContinuousTable& table, int height, int& scroll) {
    const auto& hops = table.hops;
    const int room = height - 1 - static_cast<int>(table.head.size() + table.foot.size());
    int all = 0;
    for (const auto& hop : hops)
        all += LineCount(hop);
    std::vector<std::string> lines = table.head;
    if (all <= room || hops.size() < 2) {
        scroll = 0;
        for (const auto& hop : hops)
            Append(lines, hop);
        Append(lines, table.foot);
        return lines;
    }
    const int last = static_cast<int>(hops.size()) - 1;
    // The notice of hidden hops and the last hop have their rows first.
    int budget = room - 1 - LineCount(hops.back());
    scroll = std::clamp(scroll, 0, last - 1);
    int first = scroll;
    int end = first; // hops [first, end) are shown above the notice
    while (end < last && LineCount(hops[static_cast<std::size_t>(end)]) <= budget)
        budget -= LineCount(hops[static_cast<std::size_t>(end++)]);
    // Scrolled to the end: earlier hops fill what is left, so no row stays empty.
    while (end == last && first > 0 &&
           LineCount(hops[static_cast<std::size_t>(first - 1)]) <= budget)
        budget -= LineCount(hops[static_cast<std::size_t>(--first)]);
    scroll = first;
    for (int i = first; i < end; ++i)
        Append(lines, hops[static_cast<std::size_t>(i)]);
    const int hidden = last - (end - first);
    lines.push_back("  ... " + std::to_string(hidden) + (hidden == 1 ? " hop" : " hops") +
                    " hidden: arrow keys, PgUp and PgDn scroll");
    Append(lines, hops.back());
    Append(lines, table.foot);
    return lines;
}
