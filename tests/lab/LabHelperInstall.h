// SPDX-License-Identifier: MIT
#pragma once

#include <filesystem>
#include <string>

// The capability helper as a package installs it, for the lab tests that run it as an
// ordinary user.

// Copies the helper under test to path and gives it cap_net_raw=ep; the reason when that
// fails (setcap missing, a file system that keeps no file capabilities).
std::string InstallHelperWithCapability(const std::filesystem::path& path);

// Why no helper with a capability can be installed in a scratch folder here; empty when it
// can. A program whose every test needs one skips with this reason.
std::string FileCapabilitiesMissing();

// The helper program under test.
const char* HelperProgram();

// The main of a lab test program about the helper: skipped, with the reason, where the lab
// or a helper with its capability cannot be had.
int RunLabHelperTests(int argc, char** argv);
