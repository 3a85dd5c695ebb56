// SPDX-License-Identifier: MIT
#include "LabTestRunner.h"

#include "LabPrerequisites.h"

#include <cstdio>
#include <gtest/gtest.h>

// Lets GoogleTest take its own flags out of argv first, then runs the tests only if
// LabPrerequisitesMissing returns an empty string.
int RunLabTests(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    const std::string missing = LabPrerequisitesMissing();
    if (!missing.empty()) {
        std::printf("SKIPPED: %s\n", missing.c_str());
        return kLabSkipExitCode;
    }
    return RUN_ALL_TESTS();
}
