// SPDX-License-Identifier: MIT
#pragma once

#include <string>

// Why no lab can be built on this machine, or empty when one can: the lab needs root,
// `ip` with network namespaces, TAP devices, setpriv and dnsmasq.
std::string LabPrerequisitesMissing();

// The exit code of a test program that skips because its prerequisites are missing.
inline constexpr int kLabSkipExitCode = 77;
