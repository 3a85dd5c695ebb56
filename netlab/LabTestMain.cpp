// SPDX-License-Identifier: MIT
// main() of every lab test program.

#include "LabTestRunner.h"

int main(int argc, char** argv) { return RunLabTests(argc, argv); }
