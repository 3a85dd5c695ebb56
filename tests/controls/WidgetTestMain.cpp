// SPDX-License-Identifier: MIT
// The widget tests run inside one application on the X server of the test run.
#include "WidgetTestSupport.h"

#include <gtest/gtest.h>

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    TTestApplication application(argc, argv);
    // Fusion everywhere, so that pixels and metrics do not depend on the desktop.
    QApplication::setStyle(QStringLiteral("Fusion"));
    return RUN_ALL_TESTS();
}
