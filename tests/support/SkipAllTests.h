// SPDX-License-Identifier: MIT
#pragma once

#include <exception>
#include <memory>
#include <string>

// The one way a test program tells that it cannot run here (no privilege, no private network,
// no ICMP socket, a missing tool): it prints why and ends with CTest's skip code, which its
// test declares with SKIP_RETURN_CODE. So CTest reports it Skipped, never Passed, and a
// failure beside a skip is never hidden.
inline constexpr int kSkipExitCode = 77;

// Prints "Skipped: reason" and returns kSkipExitCode, for main() to return.
int SkipAllTests(const std::string& reason);

// Makes TFixture, which every test of the program needs and whose constructor throws where it
// cannot be had, then returns run() while it lives; where it cannot be had, skips every test
// with "missing: why".
template <class TFixture, class TRun>
int RunWithFixtureOrSkip(const std::string& missing, TRun run) {
    std::unique_ptr<TFixture> fixture;
    try {
        fixture = std::make_unique<TFixture>();
    } catch (const std::exception& failure) {
        return SkipAllTests(missing + ": " + failure.what());
    }
    return run();
}
