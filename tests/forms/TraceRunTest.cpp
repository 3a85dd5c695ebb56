// SPDX-License-Identifier: MIT
// One trace from the window, against a scripted network: start, rows, status texts, cancel,
// completion, and closing the window during a run.
#include "ScriptedTraceServices.h"
#include "SpinEditPro.h"
#include "WindowDriver.h"
#include "WindowTestTools.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QGuiApplication>
#include <QHelpEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QToolTip>
#include <QTreeWidget>

#include <gmock/gmock.h>

#include <algorithm>

namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::Not;
using namespace Qt::StringLiterals;

// Drives a trace window through its controls while a scripted network answers the worker, then
// checks the rows, the two status panels and the recorded network calls. A test scripts the
// network, starts a run and waits for TraceRunning() to turn false. Where the state during a run
// matters, a hook parks the worker at a gate, the test looks at the window, and opening the gate
// lets the run go on. The fixture owns the network, the gates and the window, so a run must be
// over before they go away.
const std::string kTarget = "192.0.2.9";

class TraceRunTest : public TWindowTest {
protected:
    void SetUp() override {
        TWindowTest::SetUp();
        // The plain address maps to itself, so tracing kTarget resolves without further setup. A
        // name without an entry fails to resolve, which the unresolvable target case relies on.
        FNetwork.addresses[kTarget] = kTarget;
    }

    void TearDown() override {
        // No worker may outlive the scripted network it uses.
        FProbeGate.Open();
        // Both gates open before the wait below; a worker still parked at one of them could not
        // finish, and the wait would time out.
        FLookupGate.Open();
        // Tests the pointer itself, because Window() would create a new window just to tear it
        // down. It is null when a test has destroyed the window or never used one.
        if (FWindow) {
            EXPECT_TRUE(WaitFor([this] { return !FWindow->TraceRunning(); }));
        }
        FWindow.reset();
        TWindowTest::TearDown();
    }

    // Creates the window on first use and returns the same one afterwards. After FWindow.reset() a
    // call here, or through Driver(), would silently build a second window, so a test that
    // destroys its window must stay away from both.
    TTraceRoute& Window() {
        if (!FWindow)
            FWindow = ShownWindow(FNetwork);
        return *FWindow;
    }

    TWindowDriver Driver() { return TWindowDriver(Window()); }

    // Starts a trace to target as the user does and waits until the window is idle again.
    void TraceTo(const std::string& target) {
        Driver().SetTarget(target);
        Driver().ClickTrace();
        // A failed ASSERT leaves this helper and not the calling test, so the caller's own checks
        // still run and may report follow-up failures.
        ASSERT_TRUE(WaitFor([this] { return !Window().TraceRunning(); })) << "the run never ended";
    }

    // Holds every probe of one TTL.
    void HoldProbe(int heldTtl) {
        // Replaces any earlier probe hook. The worker stops inside the probe for heldTtl until
        // FProbeGate opens, so the rows of the hops before it are settled: holding TTL 3 leaves
        // two rows to look at.
        FNetwork.duringProbe = [this, heldTtl](int ttl) {
            if (ttl == heldTtl)
                FProbeGate.Pass();
        };
    }

    // The calls the worker made since the given number of calls.
    std::vector<std::string> CallsSince(std::size_t from) const {
        // Works on one copy of the list, so both iterators belong to the same vector even if the
        // worker records another call meanwhile.
        const auto calls = FNetwork.Calls();
        // The clamp turns a start beyond the end into an empty result: with 3 calls and from = 5
        // the range runs from 3 to 3.
        return {calls.begin() + static_cast<std::ptrdiff_t>(std::min(from, calls.size())),
                calls.end()};
    }

    int ProbesSent(std::size_t sinceCall = 0) const {
        const auto calls = CallsSince(sinceCall);
        return static_cast<int>(std::count_if(calls.begin(), calls.end(), [](const std::string& c) {
            // Searching backwards from position 0 can match at the start alone, which makes this a
            // prefix test. The recorded text goes on with arguments, as in "IcmpSendEcho ttl=1",
            // so comparing for equality would find nothing.
            return c.rfind("IcmpSendEcho", 0) == 0;
        }));
    }

    // Panel 1 is left out because it keeps the outcome of the last run, which differs from test to
    // test.
    void ExpectIdle() {
        EXPECT_FALSE(Window().TraceRunning());
        EXPECT_TRUE(Driver().TraceEnabled());
        EXPECT_FALSE(Driver().CancelEnabled());
        EXPECT_EQ(Driver().Panel(0), u" Ready"_s);
    }

    // Members are destroyed in reverse order, so the window goes before the gates and the network
    // it was built on. Keep FWindow last.
    TScriptedTraceServices FNetwork;
    TStepGate FProbeGate;
    TStepGate FLookupGate;
    std::unique_ptr<TTraceRoute> FWindow;
};

TEST_F(TraceRunTest, OutcomeOfEachKindOfRun) {
    struct Case {
        const char* name;
        std::function<void(TScriptedTraceServices&)> network;
        std::string target;
        int maxHops;
        int rows;
        QString outcome;
    };
    // The first number given to RouterPath is the length of the path and the second the hop where
    // the target answers, with 0 for a target that stays out of reach. A path of 9 with a limit of
    // 5 therefore ends at 5 rows, while a target at hop 3 ends the run long before the limit of
    // 30.
    const Case cases[] = {
        {"target answers at hop 3", [](auto& n) { n.answers = RouterPath(3, 3, kTarget); }, kTarget,
         30, 3, u" Target Reached (3 Hops)"_s},
        {"target answers at once", [](auto& n) { n.answers = RouterPath(1, 1, kTarget); }, kTarget,
         30, 1, u" Target Reached (1 Hops)"_s},
        {"hop limit without the target", [](auto& n) { n.answers = RouterPath(9, 0, kTarget); },
         kTarget, 5, 5, u" Target Not Reached (5 Hops)"_s},
        {"silent path to the hop limit", [](auto& n) { n.answers.clear(); }, kTarget, 4, 4,
         u" Target Not Reached (4 Hops)"_s},
        {"unreachable to the hop limit",
         [](auto& n) {
             n.answers = RouterPath(2, 0, kTarget);
             // Hops 3 to 6 get the same unreachable answer from the router at hop 2. Six rows are
             // expected because such an answer does not end the run; the limit of 6 does.
             for (int ttl = 3; ttl <= 6; ++ttl)
                 n.answers[ttl] = {"10.0.0.2", IP_DEST_HOST_UNREACHABLE, 2};
         },
         kTarget, 6, 6, u" Target Not Reached (6 Hops)"_s},
        {"unresolvable target", [](auto&) {}, "no-such-host.invalid", 30, 0,
         u" Unable to resolve target system name, Error: 10110"_s},
        {"probes refused", [](auto& n) { n.openErrno = 13; }, kTarget, 30, 0,
         u" ICMP CreateFile, Error: 13"_s},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share one network and one window, so the script is put back to neutral before
        // each case changes its part. A leftover openErrno would make the next run fail at
        // opening.
        FNetwork.answers.clear();
        FNetwork.openErrno = 0;
        c.network(FNetwork);
        Driver().SetMaxHops(c.maxHops);
        TraceTo(c.target);
        EXPECT_EQ(Driver().RowCount(), c.rows);
        EXPECT_EQ(Driver().Panel(1), c.outcome);
        ExpectIdle();
    }
}

// A refused socket keeps its text; the panel's tooltip (and its description for a screen
// reader) says what is missing and how an administrator grants it. The next text drops it.
TEST_F(TraceRunTest, ARefusedSocketExplainsItselfInTheStatusPanel) {
    // The hints are fragments to be found in the tooltip, not its full text, so the wording around
    // them may change without breaking the test.
    const struct {
        const char* name;
        int openErrno;
        std::vector<QString> hintParts;
    } cases[] = {
        {"permission denied",
         13,
         {u"permission denied"_s, u"net.ipv4.ping_group_range"_s, u"setcap cap_net_raw=ep "_s,
          u"hopwarden-icmp-helper"_s, u"sysctl --system"_s}},
        {"operation not permitted", 1, {u"net.ipv4.ping_group_range"_s, u"setcap"_s}},
        {"too many open files", 24, {u"error 24"_s, u"Too many open files"_s}},
    };
    // Fetched once and read after each run, so the test expects the window to keep the same label
    // object throughout.
    QLabel* panel = Driver().PanelLabel(1);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FNetwork.openErrno = c.openErrno;
        TraceTo(kTarget);
        EXPECT_EQ(Driver().Panel(1),
                  QStringLiteral(" ICMP CreateFile, Error: %1").arg(c.openErrno));
        for (const QString& part : c.hintParts)
            EXPECT_TRUE(panel->toolTip().contains(part)) << part << " in " << panel->toolTip();
        EXPECT_EQ(panel->accessibleDescription(), panel->toolTip());
    }
    // The good run uses the same window as the refused ones; a fresh window would have no hint to
    // drop and would prove nothing.
    FNetwork.openErrno = 0;
    FNetwork.answers = RouterPath(1, 1, kTarget);
    TraceTo(kTarget);
    EXPECT_EQ(Driver().Panel(1), u" Target Reached (1 Hops)"_s);
    EXPECT_EQ(panel->toolTip(), QString());
}

// A target with only an IPv6 address is traced over ICMPv6; its rows show the addresses
// whole where they fit, cut in the middle with the whole text in the tooltip where they do
// not, and the copy command copies them whole.
TEST_F(TraceRunTest, AnIpv6TargetIsTracedOverIcmpv6) {
    // At 35 characters this address is meant to be too long for its column, while the two short
    // ones fit.
    const std::string longRouter = "2001:db8:ffff:1234:5678:9abc:def0:1";
    const std::string target = "fd00:9::9";
    FNetwork.addresses["v6only.example"] = target;
    FNetwork.answers = {{1, {"fd00:1::1", IP_TTL_EXPIRED_TRANSIT, 3}},
                        {2, {longRouter, IP_TTL_EXPIRED_TRANSIT, 5}},
                        {3, {target, IP_SUCCESS, 7}}};
    TraceTo("v6only.example");
    EXPECT_THAT(
        Driver().Rows(),
        ElementsAre(u"001|fd00:1::1|fd00:1::1|3 ms"_s,
                    QStringLiteral("002|%1|%1|5 ms").arg(QString::fromStdString(longRouter)),
                    u"003|fd00:9::9|fd00:9::9|7 ms"_s));
    EXPECT_EQ(Driver().Panel(1), u" Target Reached (3 Hops)"_s);
    EXPECT_THAT(FNetwork.Calls(), Contains("Icmp6CreateFile"));
    // Contains compares whole entries here, so "Icmp6CreateFile" does not count as
    // "IcmpCreateFile" and the two checks stay independent.
    EXPECT_THAT(FNetwork.Calls(), Not(Contains("IcmpCreateFile")));

    // The tooltip of each address cell, as the mouse resting on it asks for it.
    QTreeWidget* list = Driver().HopList();
    // Sends the tooltip event straight to the viewport, so neither a real mouse nor the hover
    // delay matters. The position comes from the cell in column 1, the address, and no visible
    // tooltip reads as an empty string.
    const auto tooltipOf = [&](int row) {
        QToolTip::hideText();
        const QRect cell = list->visualRect(list->model()->index(row, 1));
        QHelpEvent help(QEvent::ToolTip, cell.center(),
                        list->viewport()->mapToGlobal(cell.center()));
        QApplication::sendEvent(list->viewport(), &help);
        return QToolTip::isVisible() ? QToolTip::text() : QString();
    };
    EXPECT_EQ(tooltipOf(0), QString()) << "it fits";
    EXPECT_EQ(tooltipOf(1), QString::fromStdString(longRouter));
    QToolTip::hideText();

    // Rows count from 0, so this is hop 2 with the long address. The clipboard must hold the full
    // text although the cell shows it shortened.
    Driver().SelectRow(1);
    Window().PopupMenuPopup();
    Driver().Trigger("CopyIPaddress");
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QString::fromStdString(longRouter));
}

// An IPv4 target goes as it always went: as typed, to its IPv4 address.
TEST_F(TraceRunTest, AnIpv4TargetIsTracedAsBefore) {
    FNetwork.addresses["both.example"] = kTarget;
    FNetwork.answers = RouterPath(2, 2, kTarget);
    TraceTo("both.example");
    EXPECT_EQ(Driver().RowCount(), 2);
    EXPECT_THAT(FNetwork.Calls(), Contains("IcmpCreateFile"));
    EXPECT_THAT(FNetwork.Calls(), Not(Contains("Icmp6CreateFile")));
}

TEST_F(TraceRunTest, RowsShowHopNumberAddressHostAndTime) {
    // 255 is the largest TTL an IP header can carry, so this is the longest list a run can
    // produce.
    FNetwork.answers = RouterPath(255, 0, kTarget);
    // A time of zero must still print as "0 ms" and not as an empty cell.
    FNetwork.answers[1].roundTrip = 0;
    FNetwork.answers[5] = {"0.0.0.0", IP_REQ_TIMED_OUT, 0};
    Driver().SetMaxHops(255);
    TraceTo(kTarget);

    const QStringList rows = Driver().Rows();
    // This has to be an ASSERT: the loop below indexes up to rows[254] and would read past the end
    // of a shorter list.
    ASSERT_EQ(rows.size(), 255);
    struct Row {
        int hop;
        QString text;
    };
    // The samples sit where the number of digits changes, 9 to 10 and 99 to 100, to check the
    // padding to three digits, along with the zero time, the timed-out hop and the last row.
    const Row expected[] = {
        {1, u"001|10.0.0.1|10.0.0.1|0 ms"_s},         {5, u"005|0.0.0.0|0.0.0.0|0 ms"_s},
        {9, u"009|10.0.0.9|10.0.0.9|9 ms"_s},         {10, u"010|10.0.0.10|10.0.0.10|10 ms"_s},
        {99, u"099|10.0.0.99|10.0.0.99|99 ms"_s},     {100, u"100|10.0.0.100|10.0.0.100|100 ms"_s},
        {255, u"255|10.0.0.255|10.0.0.255|255 ms"_s},
    };
    for (const Row& row : expected)
        EXPECT_EQ(rows[row.hop - 1], row.text);
    // The alignment value also carries vertical flags, so these are masked off before comparing.
    EXPECT_EQ(Driver().HopList()->topLevelItem(0)->textAlignment(3) & Qt::AlignHorizontal_Mask,
              Qt::AlignRight);
    EXPECT_EQ(Driver().Panel(1), u" Target Not Reached (255 Hops)"_s);
}

TEST_F(TraceRunTest, LookupsFillTheHostColumnAndShowTheirProgress) {
    FNetwork.answers = RouterPath(3, 3, kTarget);
    FNetwork.answers[2] = {"0.0.0.0", IP_REQ_TIMED_OUT, 0};
    FNetwork.names = {{"10.0.0.1", "gw.lab.example"}, {kTarget, "target.lab.example"}};
    FNetwork.duringLookup = [this](const std::string&) { FLookupGate.Pass(); };
    Driver().SetResolve(true);
    Driver().SetTarget(kTarget);
    Driver().ClickTrace();

    // Each lookup is held until the test has seen the progress text it follows.
    QStringList progress;
    for (int lookup = 1; lookup <= 3; ++lookup) {
        // Arrivals counts the lookups that have reached the gate. The second cannot arrive before
        // the first has been let through, so the count steps 1, 2, 3 in time with the loop.
        ASSERT_TRUE(WaitFor([&] { return FLookupGate.Arrivals() == lookup; }));
        // Read while the worker is still held; after Allow the text of the next hop could already
        // have replaced it.
        progress.append(Driver().Panel(0));
        FLookupGate.Allow();
    }
    ASSERT_TRUE(WaitFor([this] { return !Window().TraceRunning(); }));

    EXPECT_EQ(progress, (QStringList{u" Hop 1 -> Resolving 10.0.0.1 ..."_s,
                                     u" Hop 2 -> Resolving 0.0.0.0 ..."_s,
                                     u" Hop 3 -> Resolving 192.0.2.9 ..."_s}));
    EXPECT_EQ(Driver().Rows(), (QStringList{u"001|10.0.0.1|gw.lab.example|1 ms"_s,
                                            u"002|0.0.0.0|~IP REQ TIMED OUT|0 ms"_s,
                                            u"003|192.0.2.9|target.lab.example|3 ms"_s}));
    EXPECT_EQ(Driver().Panel(1), u" Target Reached (3 Hops)"_s);
    ExpectIdle();
}

TEST_F(TraceRunTest, TheResolveBoxDecidesTheHostColumnAsEachRowArrives) {
    struct Case {
        const char* name;
        bool tickedAtStart;
        QStringList rows;
    };
    // A run started without lookups hands over no host text; one started with lookups
    // brings names, shown only while the box is ticked.
    const Case cases[] = {
        {"ticked during the run",
         false,
         {u"001|10.0.0.1|10.0.0.1|1 ms"_s, u"002|10.0.0.2|10.0.0.2|2 ms"_s, u"003|10.0.0.3||3 ms"_s,
          u"004|192.0.2.9||4 ms"_s}},
        {"cleared during the run",
         true,
         {u"001|10.0.0.1|r1|1 ms"_s, u"002|10.0.0.2|r2|2 ms"_s, u"003|10.0.0.3|10.0.0.3|3 ms"_s,
          u"004|192.0.2.9|192.0.2.9|4 ms"_s}},
    };
    FNetwork.answers = RouterPath(4, 4, kTarget);
    FNetwork.names = {{"10.0.0.1", "r1"}, {"10.0.0.2", "r2"}, {"10.0.0.3", "r3"}, {kTarget, "t"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case needs its own gate, since an opened gate no longer holds anybody. The hook
        // refers to this local object, so the run must end before the iteration does; the next
        // pass installs a new hook.
        TStepGate gate;
        FNetwork.duringProbe = [&gate](int ttl) {
            if (ttl == 3)
                gate.Pass();
        };
        Driver().SetResolve(c.tickedAtStart);
        Driver().SetTarget(kTarget);
        Driver().ClickTrace();
        ASSERT_TRUE(WaitFor([&] { return gate.Waiting(); }));
        // The worker is held at hop 3, so rows 1 and 2 were written under the old setting and rows
        // 3 and 4 arrive under the new one. That is why the expected rows change after the second.
        Driver().SetResolve(!c.tickedAtStart);
        gate.Open();
        ASSERT_TRUE(WaitFor([this] { return !Window().TraceRunning(); }));
        EXPECT_EQ(Driver().Rows(), c.rows);
    }
}

TEST_F(TraceRunTest, CancelStopsAfterTheProbeInFlightAndKeepsItsText) {
    FNetwork.answers = RouterPath(10, 0, kTarget);
    HoldProbe(3);
    Driver().SetTarget(kTarget);
    Driver().ClickTrace();
    ASSERT_TRUE(WaitFor([this] { return FProbeGate.Waiting(); }));
    ASSERT_EQ(Driver().RowCount(), 2);

    // Records what the label paints, because the stopping text is already replaced when
    // ClickCancel returns and Panel(1) could not show it any more.
    TPaintedTexts painted(Driver().PanelLabel(1));
    Driver().ClickCancel();
    // The stop text reached the screen before the click handler went on.
    EXPECT_THAT(painted.Texts(), Contains(u" Stopping ... Please Wait!"_s));
    EXPECT_EQ(Driver().Panel(1), u" Trace Route Canceled"_s);
    EXPECT_EQ(Driver().Panel(0), u" Tracing Route to 192.0.2.9 ..."_s);
    // Stopping: still running until the worker notices.
    EXPECT_TRUE(Window().TraceRunning());
    EXPECT_FALSE(Driver().TraceEnabled());
    EXPECT_TRUE(Driver().CancelEnabled());
    Driver().ClickCancel(); // a second request changes nothing
    EXPECT_EQ(Driver().Panel(1), u" Trace Route Canceled"_s);

    FProbeGate.Open();
    ASSERT_TRUE(WaitFor([this] { return !Window().TraceRunning(); }));
    EXPECT_EQ(Driver().RowCount(), 2) << "no row for the pending probe";
    // Probe 3 was already on its way when the cancel came, so it counts as sent although it gets
    // no row.
    EXPECT_EQ(ProbesSent(), 3);
    EXPECT_EQ(Driver().Panel(1), u" Trace Route Canceled"_s);
    ExpectIdle();
}

TEST_F(TraceRunTest, CancelWithoutARunOnlyWritesItsText) {
    Driver().ClickCancel(); // disabled buttons ignore clicks: call the handler itself
    // The handler must cope with having no worker to stop: it writes its text and leaves the left
    // panel on Ready.
    Window()._bCancelClick();
    EXPECT_EQ(Driver().Panel(1), u" Trace Route Canceled"_s);
    EXPECT_EQ(Driver().Panel(0), u" Ready"_s);
    EXPECT_FALSE(Window().TraceRunning());
}

TEST_F(TraceRunTest, StartingAgainClearsTheListAndTheOutcome) {
    FNetwork.answers = RouterPath(3, 3, kTarget);
    TraceTo(kTarget);
    ASSERT_EQ(Driver().RowCount(), 3);

    // Holding the very first probe shows the window after it was cleared and before a new row
    // hides the fact.
    HoldProbe(1);
    Driver().SetTarget(u"  192.0.2.9 "_s);
    // The key carries the same blanks as the typed text, so the lookup succeeds only when the
    // target is passed on unchanged.
    FNetwork.addresses["  192.0.2.9 "] = kTarget;
    Driver().ClickTrace();
    ASSERT_TRUE(WaitFor([this] { return FProbeGate.Waiting(); }));
    EXPECT_EQ(Driver().RowCount(), 0);
    // A list left with updates switched off would hold the right rows without repainting them.
    EXPECT_TRUE(Driver().HopList()->updatesEnabled());
    EXPECT_EQ(Driver().Panel(0), u" Tracing Route to   192.0.2.9  ..."_s);
    // A started run sets the panel to a single blank, whereas a window that has not run yet has an
    // empty text there.
    EXPECT_EQ(Driver().Panel(1), u" "_s);
    EXPECT_THAT(FNetwork.Calls(), Contains("ResolveTarget   192.0.2.9  as-typed-else-inet6"))
        << "the target goes untrimmed";
    FProbeGate.Open();
    ASSERT_TRUE(WaitFor([this] { return !Window().TraceRunning(); }));
    EXPECT_EQ(Driver().RowCount(), 3);
}

TEST_F(TraceRunTest, EachNewRowIsFocusedSelectedAndScrolledIntoView) {
    FNetwork.answers = RouterPath(60, 0, kTarget);
    HoldProbe(40);
    Driver().SetMaxHops(60);
    Driver().SetTarget(kTarget);
    Driver().Control("_addr")->setFocus();
    Driver().ClickTrace();
    // The focus is moved away again after the start, so finding it on the list later shows that
    // arriving rows took it.
    Driver().Control("_addr")->setFocus();

    ASSERT_TRUE(WaitFor([this] { return FProbeGate.Waiting(); }));
    QTreeWidget* list = Driver().HopList();
    // Checked once with 39 rows, while probe 40 is held, and once with 60 after the end. The row
    // need not be fully visible; touching the viewport is enough.
    const auto expectNewest = [&](int rows) {
        ASSERT_EQ(list->topLevelItemCount(), rows);
        QTreeWidgetItem* newest = list->topLevelItem(rows - 1);
        EXPECT_EQ(QApplication::focusWidget(), list);
        EXPECT_EQ(list->currentItem(), newest);
        EXPECT_EQ(list->selectedItems(), QList<QTreeWidgetItem*>{newest});
        EXPECT_TRUE(list->visualItemRect(newest).intersects(list->viewport()->rect()));
    };
    expectNewest(39);
    FProbeGate.Open();
    ASSERT_TRUE(WaitFor([this] { return !Window().TraceRunning(); }));
    expectNewest(60);

    // The selection shows only while the list has the focus.
    const auto highlight = [list] {
        return list->palette().color(QPalette::Active, QPalette::Highlight);
    };
    const QColor base = list->palette().color(QPalette::Active, QPalette::Base);
    // The selection counts as hidden when its highlight colour equals the list's background, so
    // the test compares these two colours and does not look at the selection itself.
    EXPECT_NE(highlight(), base);
    Driver().Control("_addr")->setFocus();
    ASSERT_TRUE(WaitFor([this] { return Driver().Control("_addr")->hasFocus(); }));
    EXPECT_EQ(highlight(), base);
    list->setFocus();
    ASSERT_TRUE(WaitFor([list] { return list->hasFocus(); }));
    EXPECT_NE(highlight(), base);
}

TEST_F(TraceRunTest, TheWorkerGetsTheHopCountAsReadAndABoundedTimeout) {
    struct Case {
        QString maxHops;
        QString timeout;
        int probes;
        std::string timeoutSent;
    };
    // A hop count of 0 or 999 leads to 255 probes. The timeout is held between 100 and 10000: 99,
    // 0 and -5 are sent as 100, and 99999 as 10000.
    const Case cases[] = {
        {u"3"_s, u"2500"_s, 3, "timeout=2500"},   {u"2"_s, u"0"_s, 2, "timeout=100"},
        {u"2"_s, u"-5"_s, 2, "timeout=100"},      {u"2"_s, u"99"_s, 2, "timeout=100"},
        {u"2"_s, u"99999"_s, 2, "timeout=10000"}, {u"999"_s, u"100"_s, 255, "timeout=100"},
        {u"0"_s, u"100"_s, 255, "timeout=100"},
    };
    FNetwork.answers.clear(); // no answers: the run goes to its hop limit
    for (const Case& c : cases) {
        SCOPED_TRACE((c.maxHops + u" hops, "_s + c.timeout + u" ms"_s).toStdString());
        // The call list grows over all cases, so each one remembers where its own calls begin.
        const std::size_t before = FNetwork.Calls().size();
        // Text still in the fields as typed: reading it does not clamp.
        Driver().SetMaxHopsText(c.maxHops);
        Driver().SetTimeoutText(c.timeout);
        TraceTo(kTarget);
        EXPECT_EQ(ProbesSent(before), c.probes);
        for (const std::string& call : CallsSince(before))
            if (call.rfind("IcmpSendEcho", 0) == 0) {
                // The blanks on both sides matter: without them "timeout=100" would also be found
                // inside "timeout=10000".
                ASSERT_NE(call.find(" " + c.timeoutSent + " "), std::string::npos) << call;
            }
    }
}

TEST_F(TraceRunTest, EnterStartsATraceAndDoesNothingDuringOne) {
    FNetwork.answers = RouterPath(2, 2, kTarget);
    Driver().SetTarget(kTarget);
    struct Case {
        const char* name;
        QWidget* focus;
    };
    const Case cases[] = {
        {"address field", Driver().Control("_addr")},
        {"check box", Driver().Control("_resolve")},
        {"hop count field", Driver().Control("_MaxHops")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::size_t before = FNetwork.Calls().size();
        TStepGate gate;
        FNetwork.duringProbe = [&gate](int) { gate.Pass(); };

        c.focus->setFocus();
        ASSERT_TRUE(WaitFor([&] { return c.focus->hasFocus(); }));
        QTest::keyClick(c.focus, Qt::Key_Return);
        // The key press is handled before keyClick returns, so the run must already be going here,
        // without waiting.
        ASSERT_TRUE(Window().TraceRunning());
        ASSERT_TRUE(WaitFor([&] { return gate.Waiting(); }));
        // Puts the focus back on the control under test, wherever the start has left it, so both
        // keys go to the same place as the first one.
        c.focus->setFocus();
        QTest::keyClick(c.focus, Qt::Key_Return);
        QTest::keyClick(c.focus, Qt::Key_Enter, Qt::KeypadModifier);
        gate.Open();
        ASSERT_TRUE(WaitFor([this] { return !Window().TraceRunning(); }));
        // The complete sequence is compared, so a second run would show up as extra calls even if
        // it ended quickly.
        EXPECT_THAT(CallsSince(before),
                    ElementsAre("ResolveTarget 192.0.2.9 as-typed-else-inet6", "IcmpCreateFile",
                                testing::StartsWith("IcmpSendEcho ttl=1"),
                                testing::StartsWith("IcmpSendEcho ttl=2"), "IcmpCloseHandle"))
            << "exactly one run";
    }
}

TEST_F(TraceRunTest, AltShortcutsPressTheButtonsWhileEnabled) {
    FNetwork.answers = RouterPath(5, 0, kTarget);
    HoldProbe(2);
    Driver().SetTarget(kTarget);
    // A mnemonic presses its button with a short animation: the click comes a little later.
    QTest::keyClick(&Window(), Qt::Key_C, Qt::AltModifier); // Cancel is disabled: nothing
    // That nothing happens can be seen only after giving a delayed click time to arrive; checking
    // at once would pass even if the shortcut worked.
    QTest::qWait(300);
    EXPECT_EQ(Driver().Panel(1), QString());

    QTest::keyClick(&Window(), Qt::Key_T, Qt::AltModifier);
    ASSERT_TRUE(WaitFor([this] { return FProbeGate.Waiting(); }));
    ASSERT_TRUE(Window().TraceRunning());
    QTest::keyClick(&Window(), Qt::Key_C, Qt::AltModifier);
    // Waits for the text because the click follows the key press with a delay. The probe stays
    // held meanwhile, so the run cannot end on its own first.
    ASSERT_TRUE(WaitFor([this] { return Driver().Panel(1) == u" Trace Route Canceled"_s; }));
    FProbeGate.Open();
    ASSERT_TRUE(WaitFor([this] { return !Window().TraceRunning(); }));
    EXPECT_EQ(Driver().RowCount(), 1) << "no row for the probe in flight";
}

TEST_F(TraceRunTest, TabReachesCancelDuringARun) {
    FNetwork.answers = RouterPath(5, 0, kTarget);
    HoldProbe(2);
    Driver().SetTarget(kTarget);
    Driver().ClickTrace();
    ASSERT_TRUE(WaitFor([this] { return FProbeGate.Waiting(); }));
    Driver().Control("_Timeout")->setFocus();
    ASSERT_TRUE(WaitFor([this] { return Driver().Control("_Timeout")->hasFocus(); }));
    // Tab passes over disabled controls, and during a run the start button is one, so the next
    // stop is Cancel.
    QTest::keyClick(Driver().Control("_Timeout"), Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), Driver().Control("_bCancel"))
        << "Trace Route is skipped";
    // The probe is still held when the test ends; TearDown opens the gate and waits for the
    // cancelled run to finish.
    QTest::keyClick(Driver().Control("_bCancel"), Qt::Key_Return);
    EXPECT_EQ(Driver().Panel(1), u" Trace Route Canceled"_s);
}

TEST_F(TraceRunTest, NothingOfTheWorkerReachesAClosedWindow) {
    FNetwork.answers = RouterPath(5, 0, kTarget);
    HoldProbe(2);
    Driver().SetTarget(kTarget);
    Driver().ClickTrace();
    ASSERT_TRUE(WaitFor([this] { return FProbeGate.Waiting(); }));

    // Closing hides the window but does not destroy it, so its rows and panels can still be read
    // below.
    ASSERT_TRUE(Window().close());
    EXPECT_FALSE(Window().isVisible());
    EXPECT_FALSE(Window().TraceRunning()) << "the worker is cut loose";
    FProbeGate.Open();
    // TraceRunning() is already false and says nothing about the worker any more. Closing the
    // handle is the last call a run records, so that entry marks the worker's end.
    ASSERT_TRUE(WaitFor([this] {
        const auto calls = FNetwork.Calls();
        return !calls.empty() && calls.back() == "IcmpCloseHandle";
    }));
    QTest::qWait(50); // room for any stray hand-over
    // The row of hop 1 arrived before the close and stays; hop 2 was answered afterwards and must
    // not add one.
    EXPECT_EQ(Driver().RowCount(), 1);
    EXPECT_EQ(Driver().Panel(0), u" Tracing Route to 192.0.2.9 ..."_s);
    EXPECT_EQ(Driver().Panel(1), u" "_s);
    EXPECT_EQ(ProbesSent(), 2) << "the worker stops after the probe in flight";
}

TEST_F(TraceRunTest, AWindowDestroyedDuringARunIsNeverCalledBack) {
    FNetwork.answers = RouterPath(5, 0, kTarget);
    HoldProbe(2);
    Driver().SetTarget(kTarget);
    Driver().ClickTrace();
    ASSERT_TRUE(WaitFor([this] { return FProbeGate.Waiting(); }));

    FWindow.reset(); // a use of the window after this is caught by the sanitizer build
    FProbeGate.Open();
    // From here on the test asks the network alone, as Driver() would create a new window.
    // TearDown skips its wait when there is no window, so this wait is what lets the worker finish
    // with the network before the fixture goes away.
    ASSERT_TRUE(WaitFor([this] {
        const auto calls = FNetwork.Calls();
        return !calls.empty() && calls.back() == "IcmpCloseHandle";
    }));
    QTest::qWait(50);
    EXPECT_EQ(ProbesSent(), 2);
}

} // namespace
