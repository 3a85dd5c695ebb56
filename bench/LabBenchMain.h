// SPDX-License-Identifier: MIT
#pragma once

// The frame the lab benchmarks' main functions share: the number of runs from the first
// argument, the lab's prerequisites (without them: what is missing, and the skip code), and
// a lab that cannot be built reported as a failure.

#include "LabPrerequisites.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <functional>
#include <string>

inline int RunLabBench(const char* name, int argc, char** argv, int defaultRuns,
                       const std::function<void(int runs)>& body) {
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : defaultRuns;
    const std::string missing = LabPrerequisitesMissing();
    if (!missing.empty()) {
        std::printf("%s: not run: %s\n", name, missing.c_str());
        return kLabSkipExitCode;
    }
    try {
        body(runs);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "%s: %s\n", name, error.what());
        return 1;
    }
    return 0;
}
