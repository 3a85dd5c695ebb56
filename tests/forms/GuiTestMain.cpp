// SPDX-License-Identifier: MIT
// The main of the window tests: one application object for the whole run, as in the program.
#include "HopwardenApplication.h"

#include <gtest/gtest.h>

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    THopwardenApplication application(argc, argv);
    return RUN_ALL_TESTS();
}
