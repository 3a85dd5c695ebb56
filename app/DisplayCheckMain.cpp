// SPDX-License-Identifier: MIT
// hopwarden-display-check [ARGUMENTS...]: whether hopwarden, given these arguments, has a
// display to open its window on. Exit status 0 when it has; 1 with the window's own message
// on standard error when not. For scripts/run, which starts hopwarden-trace instead.
#include "DisplayCheck.h"

#include <iostream>

int main(int argc, char** argv) {
    const TDisplayCheck display(argc, argv);
    if (display.Problem().empty())
        return 0;
    std::cerr << NoDisplayMessage(display.Problem()) << '\n';
    return 1;
}
