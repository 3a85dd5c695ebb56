// SPDX-License-Identifier: MIT
// A real trace from the window to this machine's own loopback address.
#include "HopwardenApplication.h"
#include "IcmpApi.h"
#include "SkipAllTests.h"
#include "TraceServices.h"
#include "WindowDriver.h"
#include "WindowTestTools.h"

#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QTest>
#include <QTreeWidget>

#include <cerrno>
#include <cstring>
#include <string>

namespace {

using namespace Qt::StringLiterals;

// Runs one trace to the loopback address through the system's own trace services and checks what
// the window shows for it: a single hop row, the outcome in the panels and the state of the
// buttons. The driver starts the trace as a user would, and the rows are read only once the window
// reports that it has ended. The main below first opens an ICMP handle and skips the whole run if
// that fails, before an application object is made.
class LocalTraceTest : public TWindowTest {};

TEST_F(LocalTraceTest, TraceToLoopbackShowsOneRowAndTheOutcome) {
    auto window = ShownWindow(SystemTraceServices());
    TWindowDriver driver(*window);
    driver.SetTarget(u"127.0.0.1"_s);
    driver.ClickTrace();
    EXPECT_FALSE(driver.TraceEnabled());
    EXPECT_TRUE(driver.CancelEnabled());
    ASSERT_TRUE(WaitFor([&] { return !window->TraceRunning(); }));

    ASSERT_EQ(driver.RowCount(), 1);
    const QTreeWidgetItem* row = driver.HopList()->topLevelItem(0);
    EXPECT_EQ(row->text(0), u"001"_s);
    EXPECT_EQ(row->text(1), u"127.0.0.1"_s);
    EXPECT_EQ(row->text(2), u"127.0.0.1"_s);
    // The round trip time differs from run to run, so only its form is checked: whole digits and "
    // ms".
    EXPECT_TRUE(QRegularExpression(u"^\\d+ ms$"_s).match(row->text(3)).hasMatch())
        << row->text(3).toStdString();
    EXPECT_EQ(window->PanelText(1), u" Target Reached (1 Hops)"_s);
    EXPECT_EQ(window->PanelText(0), u" Ready"_s);
    EXPECT_TRUE(driver.TraceEnabled());
    EXPECT_FALSE(driver.CancelEnabled());
}

} // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    const HANDLE probe = IcmpCreateFile();
    if (probe == INVALID_HANDLE_VALUE)
        return SkipAllTests(std::string("no ICMP socket for this user (") + std::strerror(errno) +
                            "): needs net.ipv4.ping_group_range or CAP_NET_RAW");
    IcmpCloseHandle(probe);
    THopwardenApplication application(argc, argv);
    return RUN_ALL_TESTS();
}
