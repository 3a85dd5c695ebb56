// SPDX-License-Identifier: MIT
#pragma once

#include <string>

// Runs a Python 3 script (Debian's python3) with input as bytes on its standard input and
// returns what it prints, standard error included. A script that fails (an assertion, input
// that does not parse) fails the calling test and shows the input.
std::string RunPython(const std::string& script, const std::string& input);

// A script that reads one JSON value on one line from UTF-8 bytes, strictly, and prints it
// back in a canonical form: keys sorted, everything beyond ASCII escaped.
extern const char* const kJsonCanonicalScript;
