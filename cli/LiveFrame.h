// SPDX-License-Identifier: MIT
#pragma once

#include "ContinuousReport.h"

#include <string>
#include <vector>

// The lines of one frame of the live table on a terminal of height rows, one of which stays
// free below it. When every hop fits, all are shown. Otherwise the hops from scroll on fill
// what the title, the header and the legend leave, the last hop (the target's, or where the
// path ends) always stays in view, and a line says how many hops are hidden. scroll is kept
// within what can be scrolled to.
std::vector<std::string> LiveFrameLines(const TContinuousTable& table, int height, int& scroll);
