// SPDX-License-Identifier: MIT
// The Debian package's hopwarden-trace, unpacked into a scratch root whose capability helper
// has had the postinst's setcap, traces as an ordinary user where the ping range admits
// nobody. Run by scripts/test's package stage, which builds the package:
//
//     lab_package_test UNPACKED_ROOT

#include "LabPrerequisites.h"
#include "LabTestRunner.h"
#include "LabTestSupport.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace {

std::string gPackageRoot;

TEST(LabPackage, TheInstalledTraceProgramTracesAsAnOrdinaryUser) {
    TLabNetwork lab(ClosedPingRangeChain());
    const TLabCommandResult result =
        lab.Run(lab.SourceNamespace(),
                {gPackageRoot + "/usr/bin/hopwarden-trace", "-w", "300", "10.9.9.9"}, "nobody");
    EXPECT_TRUE(TracedClosedPingRangeChain(result));
}

} // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: lab_package_test UNPACKED_ROOT\n");
        return 2;
    }
    gPackageRoot = argv[1];
    return RunLabTests(argc, argv);
}
