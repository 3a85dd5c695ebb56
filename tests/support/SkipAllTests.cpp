// SPDX-License-Identifier: MIT
#include "SkipAllTests.h"

#include <cstdio>

int SkipAllTests(const std::string& reason) {
    std::printf("Skipped: %s\n", reason.c_str());
    std::fflush(stdout);
    return kSkipExitCode;
}
