// main() of every lab test program: skips the whole program, with the reason, where no lab
// can be built, so that a lab test never passes without having run.

#include "LabPrerequisites.h"

#include <cstdio>
#include <gtest/gtest.h>

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    const std::string missing = LabPrerequisitesMissing();
    if (!missing.empty()) {
        std::printf("SKIPPED: %s\n", missing.c_str());
        return kLabSkipExitCode;
    }
    return RUN_ALL_TESTS();
}
