// SPDX-License-Identifier: MIT
#pragma once

// Runs the program's tests, or skips them all with the reason and the skip exit code where
// no lab can be built, so that a lab test never passes without having run.
int RunLabTests(int argc, char** argv);
