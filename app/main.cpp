// SPDX-License-Identifier: MIT
#include "Hopwarden.h"

// The exit status is RunHopwarden's: 1 without a reachable display.
int main(int argc, char** argv) { return RunHopwarden(argc, argv); }
