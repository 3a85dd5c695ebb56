// SPDX-License-Identifier: MIT
// Traces from the window through the network lab.
//
// Each test builds its lab and then runs this same program inside the lab's source
// namespace (through `ip netns exec`, so that the lab's hosts file and name server apply)
// with "--in-lab" and the matching InLab test selected. That child opens the window, drives
// it and checks what it shows; the parent checks the child's outcome and what reached the
// lab. Only addresses inside the lab are ever probed.
#include "HopwardenApplication.h"
#include "LabNetwork.h"
#include "LabPrerequisites.h"
#include "TraceServices.h"
#include "WatchDriver.h"
#include "WatchRoute.h"
#include "WindowDriver.h"
#include "WindowTestTools.h"

#include <QCheckBox>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QTest>
#include <QTreeWidget>

#include "SpinEditPro.h"

#include <gmock/gmock.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>

namespace {

using namespace std::chrono_literals;
using namespace Qt::StringLiterals;
using ::testing::ElementsAre;

constexpr const char* kInLabFlag = "--in-lab";
bool inLab = false;

// The scenarios, shared by the parent that builds them and the child that traces through
// them. A chain of routers answers from 10.0.k.1; the target is 10.9.9.9.

// Three routers with names, 10 ms each way on every link.
TLabScenario NamedChain() {
    TLabScenario scenario = LabChain(3, 10ms);
    scenario.hostsFile = {{"r1.lab", "10.0.1.1"},
                          {"r2.lab", "10.0.2.1"},
                          {"r3.lab", "10.0.3.1"},
                          {"target.lab", "10.9.9.9"}};
    return scenario;
}

// A path whose router holds the probe of the given hop for the whole timeout.
TLabScenario SilentRouterAt(int hop) {
    TLabScenario scenario = LabChain(3);
    scenario.routers[static_cast<std::size_t>(hop - 1)].mode = TLabRouterMode::Silent;
    return scenario;
}

// A name server that knows no name.
TLabScenario WithNameServer() {
    TLabScenario scenario = LabChain(1);
    scenario.dns = true;
    return scenario;
}

// The rows without their times, which depend on the machine's load; every time must still
// read "N ms".
QStringList RowsWithoutTimes(const QTreeWidget* list) {
    QStringList rows;
    const QRegularExpression time(u"^\\d+ ms$"_s);
    for (const QString& row : HopRows(list)) {
        EXPECT_TRUE(time.match(row.section(u'|', 3)).hasMatch()) << row;
        rows.append(row.section(u'|', 0, 2));
    }
    return rows;
}

// Whether every wanted text appears in seen, in the same order (others may come between).
bool SeenInOrder(const QStringList& seen, const QStringList& wanted) {
    auto next = seen.begin();
    for (const QString& text : wanted) {
        next = std::find(next, seen.end(), text);
        if (next == seen.end())
            return false;
        ++next;
    }
    return true;
}

std::string SelfPath() { return std::filesystem::read_symlink("/proc/self/exe").string(); }

// Runs the InLab test of this name inside the lab's source namespace.
TLabCommandResult RunInLab(const TLabNetwork& lab, const std::string& test) {
    return lab.Run(lab.SourceNamespace(), {SelfPath(), kInLabFlag, "--gtest_filter=InLab." + test});
}

void ExpectChildPassed(const TLabCommandResult& child) {
    EXPECT_EQ(child.exitCode, 0) << child.output << child.errors;
    EXPECT_THAT(child.output, ::testing::HasSubstr("[  PASSED  ] 1 test"))
        << child.output << child.errors;
}

// The child side: a window in the lab's source namespace.
class InLab : public TWindowTest {
protected:
    void SetUp() override {
        // main() runs these only in the child it starts inside a lab.
        ASSERT_TRUE(inLab) << "runs inside a lab only";
        TWindowTest::SetUp();
        FWindow = ShownWindow(SystemTraceServices());
        Driver().SetTimeout(1000);
    }

    void TearDown() override {
        if (FWindow) {
            EXPECT_TRUE(WaitFor([this] { return !FWindow->TraceRunning(); }));
        }
        FWindow.reset();
        TWindowTest::TearDown();
    }

    TWindowDriver Driver() { return TWindowDriver(*FWindow); }

    std::unique_ptr<TTraceRoute> FWindow;
};

TEST(WindowLab, MultiHopTraceShowsTheRowsInOrderAndTheLookups) {
    TLabNetwork lab(NamedChain());
    ExpectChildPassed(RunInLab(lab, "MultiHopTrace"));
}

TEST_F(InLab, MultiHopTrace) {
    TPaintedTexts progress(Driver().PanelLabel(0));
    Driver().SetTarget(u"target.lab"_s);
    Driver().SetResolve(true);
    Driver().ClickTrace();
    ASSERT_TRUE(WaitFor([this] { return !FWindow->TraceRunning(); }));

    const QStringList rows = Driver().Rows();
    ASSERT_EQ(rows.size(), 4) << rows.join(u'\n');
    const QString expected[] = {u"001|10.0.1.1|r1.lab|"_s, u"002|10.0.2.1|r2.lab|"_s,
                                u"003|10.0.3.1|r3.lab|"_s, u"004|10.9.9.9|target.lab|"_s};
    for (int hop = 1; hop <= 4; ++hop) {
        const QString& row = rows[hop - 1];
        EXPECT_TRUE(row.startsWith(expected[hop - 1])) << row;
        // 10 ms each way on every link: 20 ms more round trip per hop.
        const int ms = row.section(u'|', 3).section(u' ', 0, 0).toInt();
        EXPECT_TRUE(row.endsWith(u" ms"_s)) << row;
        EXPECT_GE(ms, 20 * hop - 1) << row;
        EXPECT_LE(ms, 20 * hop + 100) << row; // generous: the machine may be busy
    }
    EXPECT_TRUE(SeenInOrder(progress.Texts(), QStringList{u" Tracing Route to target.lab ..."_s,
                                                          u" Hop 1 -> Resolving 10.0.1.1 ..."_s,
                                                          u" Hop 2 -> Resolving 10.0.2.1 ..."_s,
                                                          u" Hop 3 -> Resolving 10.0.3.1 ..."_s,
                                                          u" Hop 4 -> Resolving 10.9.9.9 ..."_s}))
        << progress.Texts().join(u'\n');
    EXPECT_EQ(FWindow->PanelText(1), u" Target Reached (4 Hops)"_s);
    EXPECT_EQ(FWindow->PanelText(0), u" Ready"_s);
}

TEST(WindowLab, AHopLimitBeforeTheTargetIsNoSuccess) {
    TLabNetwork lab(LabChain(3));
    ExpectChildPassed(RunInLab(lab, "HopLimitBeforeTheTarget"));
    // Only the first two routers saw a probe run out; nothing reached the target.
    EXPECT_EQ(lab.IcmpCounter(lab.TargetNamespace(), "InEchos"), 0);
}

TEST_F(InLab, HopLimitBeforeTheTarget) {
    Driver().SetMaxHops(2);
    Driver().SetTarget(u"10.9.9.9"_s);
    Driver().ClickTrace();
    ASSERT_TRUE(WaitFor([this] { return !FWindow->TraceRunning(); }));
    EXPECT_EQ(RowsWithoutTimes(Driver().HopList()),
              (QStringList{u"001|10.0.1.1|10.0.1.1"_s, u"002|10.0.2.1|10.0.2.1"_s}));
    EXPECT_EQ(FWindow->PanelText(1), u" Target Not Reached (2 Hops)"_s);
    EXPECT_EQ(FWindow->PanelText(0), u" Ready"_s);
}

TEST(WindowLab, CancelInTheMiddleDropsThePendingProbe) {
    TLabNetwork lab(SilentRouterAt(3));
    ExpectChildPassed(RunInLab(lab, "CancelInTheMiddle"));
    // The probe in flight was the last one: nothing reached the target.
    EXPECT_EQ(lab.IcmpCounter(lab.TargetNamespace(), "InEchos"), 0);
}

TEST_F(InLab, CancelInTheMiddle) {
    // The probe in flight would wait ten seconds: the stop ends its wait at once.
    Driver().SetTimeout(10000);
    Driver().SetTarget(u"10.9.9.9"_s);
    Driver().ClickTrace();
    ASSERT_TRUE(WaitFor([this] { return Driver().RowCount() == 2; }));
    QTest::qWait(200); // probe 3 is on its way, and nobody will answer it

    TPaintedTexts outcome(Driver().PanelLabel(1));
    const auto canceled = std::chrono::steady_clock::now();
    Driver().ClickCancel();
    EXPECT_THAT(outcome.Texts(), ::testing::Contains(u" Stopping ... Please Wait!"_s));
    EXPECT_EQ(FWindow->PanelText(1), u" Trace Route Canceled"_s);
    EXPECT_TRUE(FWindow->TraceRunning()) << "stopping until the worker has noticed";

    ASSERT_TRUE(WaitFor([this] { return !FWindow->TraceRunning(); }));
    // Far below the probe's ten seconds, far above the few milliseconds a stop takes.
    EXPECT_LT(std::chrono::steady_clock::now() - canceled, 5s);
    EXPECT_EQ(RowsWithoutTimes(Driver().HopList()),
              (QStringList{u"001|10.0.1.1|10.0.1.1"_s, u"002|10.0.2.1|10.0.2.1"_s}));
    EXPECT_EQ(FWindow->PanelText(1), u" Trace Route Canceled"_s);
    EXPECT_EQ(FWindow->PanelText(0), u" Ready"_s);
    EXPECT_TRUE(Driver().TraceEnabled());
    EXPECT_FALSE(Driver().CancelEnabled());
}

// Two routers and the target over IPv6, the target named only with its IPv6 address.
TLabScenario Ipv6Chain() {
    TLabScenario scenario = LabChain6(2);
    scenario.hostsFile = {{"v6.lab", "fd00:9::9"}};
    return scenario;
}

TEST(WindowLab, AnIpv6TargetIsTracedOverIpv6) {
    TLabNetwork lab(Ipv6Chain());
    ExpectChildPassed(RunInLab(lab, "Ipv6Target"));
}

TEST_F(InLab, Ipv6Target) {
    for (const QString& target : {u"fd00:9::9"_s, u"v6.lab"_s}) {
        SCOPED_TRACE(target.toStdString());
        Driver().SetTarget(target);
        Driver().ClickTrace();
        ASSERT_TRUE(WaitFor([this] { return !FWindow->TraceRunning(); }));
        EXPECT_THAT(RowsWithoutTimes(Driver().HopList()),
                    ElementsAre(u"001|fd00:1::1|fd00:1::1"_s, u"002|fd00:2::1|fd00:2::1"_s,
                                u"003|fd00:9::9|fd00:9::9"_s));
        EXPECT_EQ(FWindow->PanelText(1), u" Target Reached (3 Hops)"_s);
    }
}

TEST(WindowLab, AnUnresolvableTargetEndsTheRunWithItsError) {
    TLabNetwork lab(WithNameServer());
    ExpectChildPassed(RunInLab(lab, "UnresolvableTarget"));
}

TEST_F(InLab, UnresolvableTarget) {
    Driver().SetTarget(u"no-such-host.lab"_s);
    Driver().ClickTrace();
    ASSERT_TRUE(WaitFor([this] { return !FWindow->TraceRunning(); }));
    EXPECT_EQ(FWindow->PanelText(1), u" Unable to resolve target system name, Error: 10110"_s);
    EXPECT_EQ(Driver().RowCount(), 0);
    EXPECT_EQ(FWindow->PanelText(0), u" Ready"_s);
}

TEST(WindowLab, EnterStartsATraceAndIsIgnoredDuringIt) {
    TLabNetwork lab(SilentRouterAt(2));
    ExpectChildPassed(RunInLab(lab, "EnterInTheAddressField"));
    // One run: the target saw exactly one probe.
    EXPECT_EQ(lab.IcmpCounter(lab.TargetNamespace(), "InEchos"), 1);
}

TEST_F(InLab, EnterInTheAddressField) {
    Driver().SetTimeout(500);
    Driver().SetTarget(u"10.9.9.9"_s);
    Driver().Control("_addr")->setFocus();
    ASSERT_TRUE(WaitFor([this] { return Driver().Control("_addr")->hasFocus(); }));
    QTest::keyClick(Driver().Control("_addr"), Qt::Key_Return);
    ASSERT_TRUE(FWindow->TraceRunning());
    ASSERT_TRUE(WaitFor([this] { return Driver().RowCount() == 1; }));

    Driver().Control("_addr")->setFocus(); // the arriving row took the focus
    ASSERT_TRUE(WaitFor([this] { return Driver().Control("_addr")->hasFocus(); }));
    QTest::keyClick(Driver().Control("_addr"), Qt::Key_Return);
    QTest::keyClick(Driver().Control("_addr"), Qt::Key_Enter, Qt::KeypadModifier);
    EXPECT_EQ(Driver().RowCount(), 1) << "the run goes on, not restarted";

    ASSERT_TRUE(WaitFor([this] { return !FWindow->TraceRunning(); }));
    EXPECT_EQ(RowsWithoutTimes(Driver().HopList()),
              (QStringList{u"001|10.0.1.1|10.0.1.1"_s, u"002|0.0.0.0|0.0.0.0"_s,
                           u"003|10.0.3.1|10.0.3.1"_s, u"004|10.9.9.9|10.9.9.9"_s}));
    EXPECT_EQ(FWindow->PanelText(1), u" Target Reached (4 Hops)"_s);
}

} // namespace

// A watched path: three routers 5 ms apart each way, the second silent.
TLabScenario WatchedPath() {
    TLabScenario scenario = LabChain(3, 5ms);
    scenario.routers[1].mode = TLabRouterMode::Silent;
    return scenario;
}

constexpr char kWatchRowMark[] = "watch row: ";

// The rows the child printed: hop -> "hop|address|host|loss|sent|recv|last|avg|...".
std::map<int, QStringList> WatchRows(const std::string& output) {
    std::map<int, QStringList> rows;
    for (const QString& line : QString::fromStdString(output).split(u'\n'))
        if (line.startsWith(QLatin1String(kWatchRowMark))) {
            const QStringList cells = line.mid(std::strlen(kWatchRowMark)).split(u'|');
            rows[cells[0].toInt()] = cells;
        }
    return rows;
}

TEST(WindowLab, AWatchCountsEachHopsLossAndTrueTimesAndEndsWithItsWindow) {
    TLabNetwork lab(WatchedPath());
    lab.DelayLinkLateness(); // counted afresh from here
    const TLabCommandResult child = RunInLab(lab, "WatchRoute");
    ExpectChildPassed(child);
    std::chrono::nanoseconds labLate{0};
    for (const auto& [probe, late] : lab.DelayLinkLateness().probes)
        labLate = std::max(labLate, late);
    const double labLateMs = static_cast<double>(labLate.count()) / 1e6;

    const std::map<int, QStringList> rows = WatchRows(child.output);
    ASSERT_EQ(rows.size(), 4u) << child.output;
    for (const auto& [hop, cells] : rows) {
        SCOPED_TRACE("hop " + std::to_string(hop));
        ASSERT_EQ(cells.size(), 11) << cells.join(u'|');
        if (hop == 2) {
            EXPECT_EQ(cells[3], u"100.0"_s) << "the silent router loses every probe";
            continue;
        }
        EXPECT_EQ(cells[3], u"0.0"_s);
        const double truthMs = static_cast<double>(lab.RoundTripTo(hop).count()) / 1000;
        EXPECT_NEAR(cells[7].toDouble(), truthMs, 1.0 + labLateMs)
            << "the lab late by up to " << labLateMs << " ms";
        EXPECT_GE(cells[8].toDouble(), truthMs - 0.01) << "no answer sooner than the links allow";
    }
}

// ICMP echo requests this network namespace has sent (the child's: the lab's source).
long EchoRequestsSent() {
    QFile snmp(u"/proc/self/net/snmp"_s);
    if (!snmp.open(QIODevice::ReadOnly))
        return -1;
    QStringList names;
    for (const QByteArray& line : snmp.readAll().split('\n')) {
        if (!line.startsWith("Icmp: "))
            continue;
        const QStringList fields = QString::fromLatin1(line.mid(6)).split(u' ');
        if (names.isEmpty()) {
            names = fields;
            continue;
        }
        const auto index = names.indexOf(u"OutEchos"_s);
        return index >= 0 && index < fields.size() ? fields[index].toLong() : -1;
    }
    return -1;
}

TEST_F(InLab, WatchRoute) {
    Driver().SetTimeout(500);
    Driver().SetTarget(u"10.9.9.9"_s);
    Driver().Trigger("WatchRoute");
    ASSERT_EQ(Driver().WatchWindows().size(), 1);
    TWatchRoute* window = Driver().WatchWindows().front();
    TWatchDriver watch(*window);
    watch.SetInterval(0.2);
    const auto everyHopSent = [&watch](int probes) {
        if (watch.RowCount() != 4)
            return false;
        for (int row = 0; row < 4; ++row)
            if (watch.Cell(row, "Sent").toInt() < probes)
                return false;
        return true;
    };
    ASSERT_TRUE(WaitFor([&] { return everyHopSent(15); })) << watch.Rows().join(u'\n');
    for (const QString& row : watch.Rows())
        std::printf("%s%s\n", kWatchRowMark, row.toUtf8().constData());
    std::fflush(stdout);
    EXPECT_THAT(watch.Status().toStdString(), ::testing::HasSubstr("Target Reached (4 Hops)"));

    // Paused: once the last probes out are answered or timed out, the counts stand.
    watch.ClickPause();
    QTest::qWait(1500); // the last timeout (500 ms), then a refresh of the table
    const QStringList paused = watch.Rows();
    QTest::qWait(700);
    EXPECT_EQ(watch.Rows(), paused);

    // Reset: every count back to nothing.
    watch.ClickReset();
    QTest::qWait(300);
    for (int row = 0; row < watch.RowCount(); ++row)
        EXPECT_EQ(watch.Cell(row, "Sent"), u"0"_s) << "row " << row;

    // Resumed, then closed: no probe leaves this namespace after the close.
    watch.ClickPause();
    const long beforeResume = EchoRequestsSent();
    ASSERT_TRUE(WaitFor([&] { return everyHopSent(2); }));
    EXPECT_GT(EchoRequestsSent(), beforeResume) << "the counter sees the watch's probes";
    window->close();
    const long atClose = EchoRequestsSent();
    QTest::qWait(1000);
    EXPECT_EQ(EchoRequestsSent(), atClose) << "probes after the close";
    EXPECT_TRUE(WaitFor([this] { return Driver().WatchWindows().isEmpty(); }));
}

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    for (int i = 1; i < argc; ++i)
        inLab = inLab || std::strcmp(argv[i], kInLabFlag) == 0;
    if (inLab) {
        THopwardenApplication application(argc, argv);
        return RUN_ALL_TESTS();
    }
    const std::string missing = LabPrerequisitesMissing();
    if (!missing.empty()) {
        std::printf("SKIPPED: %s\n", missing.c_str());
        return kLabSkipExitCode;
    }
    if (::testing::GTEST_FLAG(filter) == "*")
        ::testing::GTEST_FLAG(filter) = "*-InLab.*";
    return RUN_ALL_TESTS();
}
