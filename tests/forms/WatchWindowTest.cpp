// SPDX-License-Identifier: MIT
// The watch window over a simulated network that keeps real time: opened from the main
// window's menu, its table fed by the continuous engine, Pause/Resume, Reset, the focus span,
// its reports and pictures, and no probe once it is closed.
#include "SimulatedNetwork.h"
#include "TimelineStore.h"
#include "TimelineView.h"
#include "WatchDriver.h"
#include "WatchRoute.h"
#include "WindowDriver.h"
#include "WindowTestTools.h"

#include "ScriptedTraceServices.h"

#include <QAction>
#include <QApplication>
#include <QFile>
#include <QImage>
#include <QMenu>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>
#include <QWheelEvent>

#include <gmock/gmock.h>

#include <chrono>
#include <memory>
#include <mutex>

namespace {

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

// Tests watch windows from opening to closing over a sender that all windows of a test share. A
// test opens a window from the main window's menu, drives it through TWatchDriver and compares the
// table, timeline, status and reports with the round trips set up in TLockedNetwork. Simulated
// time moves on a Qt timer, so probes are answered only while the event loop runs, and tests
// therefore wait for a condition or a fixed time before they read. This address is the last of the
// three hops and the usual target.
const std::string kTarget = "192.0.2.9";

// The simulated network, shared by the watch's thread, the engine's stand-in here and the
// test's clock; the clock follows real time, moved on the window's thread.
class TLockedNetwork final : public TProbeSender {
public:
    // The simulated clock starts at the present, so Advance has only the real time passed since
    // then to catch up with. The three hops differ on purpose: one answers in 1 ms, one never, and
    // the target in 3 ms.
    TLockedNetwork() : FNetwork(TProbeClock::now()) {
        TSimulatedNetwork::THop router;
        router.responder = "10.0.0.1";
        router.roundTripMs = 1;
        TSimulatedNetwork::THop target;
        target.responder = kTarget;
        target.roundTripMs = 3;
        // A successful status with ICMP type 0, an echo reply, makes this hop the end of the path.
        // The router keeps the defaults of its structure.
        target.status = IP_SUCCESS;
        target.icmpType = 0;
        FNetwork.hops = {{1, router}, {3, target}}; // hop 2 is silent
        // The timer belongs to the thread that builds this object. If that thread's event loop
        // stands still, so does simulated time.
        FClock.setInterval(5);
        QObject::connect(&FClock, &QTimer::timeout, [this] { Advance(); });
        FClock.start();
    }

    int Open(int family, const TProbeMethod& method) override {
        const std::lock_guard lock(FMutex);
        return FNetwork.Open(family, method);
    }
    std::uint64_t NewOwner() override {
        const std::lock_guard lock(FMutex);
        return FNetwork.NewOwner();
    }
    void Send(std::uint64_t owner, TProbeRequest request, TProbeDone done) override {
        const std::lock_guard lock(FMutex);
        FNetwork.Send(owner, request, std::move(done));
    }
    void Cancel(std::uint64_t owner) override {
        const std::lock_guard lock(FMutex);
        FNetwork.Cancel(owner);
    }
    // Moves the simulated network up to real time. A callback run from here may call Cancel on the
    // same thread and take the lock again, which a plain mutex would turn into a deadlock.
    void Advance() {
        const std::lock_guard lock(FMutex);
        // Time is never moved backwards: if the network already stands at 105 ms and the clock
        // reads 100 ms, it stays at 105.
        FNetwork.AdvanceTo(std::max(FNetwork.Now(), TProbeClock::now()));
    }
    // Covers the probes of all windows using this sender, so tests compare two readings instead of
    // expecting a fixed number.
    std::size_t SentCount() {
        const std::lock_guard lock(FMutex);
        return FNetwork.Sent().size();
    }
    int Outstanding() {
        const std::lock_guard lock(FMutex);
        return FNetwork.Outstanding();
    }

private:
    // Outcomes are delivered under the lock, and a delivery may withdraw other probes.
    std::recursive_mutex FMutex;
    TSimulatedNetwork FNetwork;
    // Declared last and so destroyed first: the timer is gone before the network and the mutex its
    // callback uses.
    QTimer FClock;
};

class WatchWindowTest : public TWindowTest {
protected:
    // The sender is set before a test can open a watch window, so the probes go to the simulated
    // network. The 300 ms timeout keeps the wait for the silent hop short.
    void SetUp() override {
        TWindowTest::SetUp();
        FServices.addresses[kTarget] = kTarget;
        FWindow = ShownWindow(FServices);
        FWindow->SetWatchSender(FNetwork);
        Driver().SetTimeout(300);
    }
    // The window goes first, while the services and the sender still exist.
    void TearDown() override {
        FWindow.reset();
        TWindowTest::TearDown();
    }

    // Made anew for each call because the driver holds a reference and FWindow may be replaced
    // during a test. A stored driver would then refer to a destroyed window.
    TWindowDriver Driver() { return TWindowDriver(*FWindow); }

    // Opens a watch window on target from the menu, as the user does.
    TWatchRoute* OpenWatch(const std::string& target = kTarget) {
        Driver().SetTarget(target);
        // The count before and after shows that exactly one window was added. The list runs oldest
        // first, so its last entry is the new one.
        const int before = static_cast<int>(Driver().WatchWindows().size());
        Driver().Trigger("WatchRoute");
        EXPECT_EQ(Driver().WatchWindows().size(), before + 1);
        return Driver().WatchWindows().back();
    }

    // Each row's Sent count.
    static std::vector<int> SentCounts(const TWatchDriver& watch) {
        // A cell that holds no number, an empty one included, counts as 0.
        std::vector<int> counts;
        for (int row = 0; row < watch.RowCount(); ++row)
            counts.push_back(watch.Cell(row, "Sent").toInt());
        return counts;
    }

    // The check for three rows comes first because all_of is true for an empty list, and a table
    // not yet filled would pass. Counts of 4, 4 and 3 fail for 4 probes.
    static bool EveryHopSentAtLeast(const TWatchDriver& watch, int probes) {
        const std::vector<int> counts = SentCounts(watch);
        return counts.size() == 3 &&
               std::all_of(counts.begin(), counts.end(), [&](int n) { return n >= probes; });
    }

    TScriptedTraceServices FServices;
    std::shared_ptr<TLockedNetwork> FNetwork = std::make_shared<TLockedNetwork>();
    std::unique_ptr<TTraceRoute> FWindow;
};

TEST_F(WatchWindowTest, TheMenuItemSitsBesideTheReportCommandsAndFollowsTheFieldAndTheTrace) {
    QStringList texts;
    for (const QAction* action : Driver().WindowMenu()->actions())
        texts.append(action->text());
    // Only the last three entries are compared, so entries placed before them do not matter.
    EXPECT_EQ(texts.mid(texts.size() - 3),
              (QStringList{u"Copy All"_s, u"Save Report..."_s, u"&Watch Route..."_s}));

    const struct {
        const char* name;
        QString target;
        bool enabled;
    } cases[] = {
        {"empty field", QString(), false},
        {"blanks only", u"   "_s, false},
        {"a target", QString::fromStdString(kTarget), true},
    };
    for (const auto& c : cases) {
        Driver().SetTarget(c.target);
        EXPECT_EQ(Driver().Enabled("WatchRoute"), c.enabled) << c.name;
    }

    // While a trace runs, the item waits for it.
    TStepGate gate;
    FServices.answers = RouterPath(3, 3, kTarget);
    // The trace stops inside a probe until the gate opens. Without this hold it could end before
    // the item's state is read.
    FServices.duringProbe = [&gate](int) { gate.Pass(); };
    Driver().ClickTrace();
    ASSERT_TRUE(WaitFor([&] { return gate.Waiting(); }));
    EXPECT_FALSE(Driver().Enabled("WatchRoute")) << "during a trace";
    // Qt ignores a trigger on a disabled action, so this shows that the disabled state really
    // blocks the command.
    Driver().Trigger("WatchRoute");
    EXPECT_TRUE(Driver().WatchWindows().isEmpty()) << "a disabled item opens nothing";
    gate.Open();
    // The probe callback refers to the local gate, so the trace must have ended before the test
    // returns.
    ASSERT_TRUE(WaitFor([&] { return !FWindow->TraceRunning(); }));
    EXPECT_TRUE(Driver().Enabled("WatchRoute")) << "after the trace";
}

TEST_F(WatchWindowTest, TheTableCountsEachHopPausesResetsAndTheCloseStopsTheProbes) {
    TWatchRoute* window = OpenWatch();
    TWatchDriver watch(*window);
    EXPECT_EQ(watch.Title(), u"Watch Route - 192.0.2.9"_s);
    watch.SetInterval(0.2);
    // At 0.2 s a round, four probes to each hop take about a second.
    ASSERT_TRUE(WaitFor([&] { return EveryHopSentAtLeast(watch, 4); })) << watch.Rows().join(u'\n');

    // The values follow from the fixed round trips: 1 ms gives 1.00 and 3 ms gives 3.00, for
    // average and best alike, with no jitter. The silent hop has lost every probe and leaves its
    // time cells empty.
    const struct {
        const char* column;
        QString hop1, hop2, hop3;
    } cells[] = {
        {"Address", u"10.0.0.1"_s, u"???"_s, u"192.0.2.9"_s},
        {"Loss %", u"0.0"_s, u"100.0"_s, u"0.0"_s},
        {"Avg", u"1.00"_s, QString(), u"3.00"_s},
        {"Best", u"1.00"_s, QString(), u"3.00"_s},
        {"Jitter", u"0.00"_s, QString(), u"0.00"_s},
    };
    for (const auto& c : cells) {
        EXPECT_EQ(watch.Cell(0, c.column), c.hop1) << c.column;
        EXPECT_EQ(watch.Cell(1, c.column), c.hop2) << c.column;
        EXPECT_EQ(watch.Cell(2, c.column), c.hop3) << c.column;
    }
    EXPECT_THAT(watch.Status().toStdString(), ::testing::HasSubstr("Target Reached (3 Hops)"));

    // The selection stays through the updates.
    watch.SelectRow(1);
    // A higher count proves that the table was refreshed after the selection was made, so the
    // check below cannot pass on an untouched table.
    const int sent = watch.Cell(0, "Sent").toInt();
    ASSERT_TRUE(WaitFor([&] { return watch.Cell(0, "Sent").toInt() > sent; }));
    EXPECT_EQ(watch.SelectedRow(), 1);

    // Paused, the counts stand once the probes out have come back.
    watch.ClickPause();
    EXPECT_EQ(watch.PauseText(), u"Res&ume"_s);
    // The silent hop's last probe times out 300 ms after its round, and the table shows it
    // at its next refresh.
    QTest::qWait(1000);
    // The two readings are 800 ms apart, four intervals of 0.2 s. A watch that went on probing
    // would show about four more per hop.
    const std::vector<int> paused = SentCounts(watch);
    QTest::qWait(800);
    EXPECT_EQ(SentCounts(watch), paused);
    EXPECT_THAT(watch.Status().toStdString(), ::testing::HasSubstr("Paused"));

    // Reset, still paused: every count back to nothing, and nothing counted after.
    watch.ClickReset();
    QTest::qWait(400);
    // Holds both for rows that stay with a count of zero and for a table that was emptied.
    for (const int count : SentCounts(watch))
        EXPECT_EQ(count, 0);
    // Reset must clear the samples behind the timeline as well as the counts in the table.
    EXPECT_EQ(watch.Store().Samples(1, 0, INT64_MAX).size(), 0u);

    // The same button resumes the watch, and its caption changes back.
    watch.ClickPause();
    EXPECT_EQ(watch.PauseText(), u"&Pause"_s);
    ASSERT_TRUE(WaitFor([&] { return EveryHopSentAtLeast(watch, 2); }));

    // Closed: no probe leaves and none is left out.
    window->close();
    // Read straight after close() with no wait between, so closing itself must withdraw the probes
    // still out. The 600 ms that follow would cover three more rounds.
    const std::size_t sentAtClose = FNetwork->SentCount();
    EXPECT_EQ(FNetwork->Outstanding(), 0);
    QTest::qWait(600);
    EXPECT_EQ(FNetwork->SentCount(), sentAtClose);
    // The driver leaves out a window only once its object is destroyed, which may need another
    // turn of the event loop.
    ASSERT_TRUE(WaitFor([&] { return Driver().WatchWindows().isEmpty(); }));
}

TEST_F(WatchWindowTest, AHopCountOutOfRangeIsBoundedAndSaidSo) {
    // The main window's field is read as typed; the watch keeps to 1 to 255 hops.
    const struct {
        QString typed;
        int rows; // hops shown once the path is known
        const char* notice;
    } cases[] = {
        {u"0"_s, 1, "Maximum Hops 0 is outside 1 to 255: watching up to hop 1"},
        {u"-1"_s, 1, "Maximum Hops -1 is outside 1 to 255: watching up to hop 1"},
        {u"256"_s, 3, "Maximum Hops 256 is outside 1 to 255: watching up to hop 255"},
    };
    // 0 and -1 are both raised to 1, which leaves one row. 256 is lowered to 255, but the path
    // ends at hop 3, so three rows remain.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed.toStdString());
        Driver().SetMaxHopsText(c.typed);
        TWatchRoute* window = OpenWatch();
        TWatchDriver watch(*window);
        watch.SetInterval(0.2);
        EXPECT_TRUE(WaitFor([&] { return watch.Status().contains(QString::fromLatin1(c.notice)); }))
            << watch.Status().toStdString();
        ASSERT_TRUE(WaitFor([&] {
            return watch.RowCount() == c.rows && watch.Cell(0, "Sent").toInt() >= 2;
        })) << watch.Rows().join(u'\n').toStdString();
        window->close();
        // The window must be gone before the next case, so that OpenWatch counts from an empty
        // list again.
        ASSERT_TRUE(WaitFor([&] { return Driver().WatchWindows().isEmpty(); }));
    }
}

TEST_F(WatchWindowTest, TheTimelineHoldsTheEngineSamplesAndTheFocusDecidesTheTable) {
    TWatchDriver watch(*OpenWatch());
    watch.SetInterval(0.2);
    ASSERT_TRUE(WaitFor([&] { return EveryHopSentAtLeast(watch, 6); }));
    // Paused first, so that no new sample arrives between reading the store and reading the table.
    watch.ClickPause();
    QTest::qWait(1000); // the last timeouts, and the table refreshed after them

    // The target's chart by default; a double click adds a hop's.
    ASSERT_EQ(watch.Timeline().Charts().size(), 1u);
    EXPECT_EQ(watch.Timeline().Charts()[0].ttl, 3);
    // Rows count from 0 and hops from 1, so row 0 adds the chart of hop 1.
    watch.DoubleClickRow(0);
    ASSERT_EQ(watch.Timeline().Charts().size(), 2u);
    EXPECT_EQ(watch.Timeline().Charts()[1].ttl, 1);

    // Round trips are held in microseconds: 1 ms is 1000 and 3 ms is 3000. For the lost hop the
    // figure is a filler that is not compared.
    const struct {
        int ttl;
        bool lost;
        std::uint32_t roundTripUs;
    } hops[] = {{1, false, 1000}, {2, true, 0}, {3, false, 3000}};
    for (const auto& hop : hops) {
        const std::vector<TTimelineSample> samples = watch.Store().Samples(hop.ttl, 0, INT64_MAX);
        // Every probe the table counts as sent must have one sample, whether it was answered or
        // lost.
        EXPECT_EQ(static_cast<int>(samples.size()), watch.Cell(hop.ttl - 1, "Sent").toInt())
            << "hop " << hop.ttl;
        for (const TTimelineSample& sample : samples) {
            EXPECT_EQ(sample.lost, hop.lost) << "hop " << hop.ttl;
            if (!hop.lost) {
                EXPECT_EQ(sample.roundTripUs, hop.roundTripUs) << "hop " << hop.ttl;
            }
        }
    }

    // A focus on the second half: the table counts only its probes.
    const std::vector<TTimelineSample> all = watch.Store().Samples(1, 0, INT64_MAX);
    // With six samples the index is 3, so the focus starts at the fourth and holds three of them.
    const std::int64_t middle = all[all.size() / 2].timeMs;
    // The extra millisecond keeps the last sample inside the span even where the end is exclusive.
    watch.SetFocusSpan(middle, all.back().timeMs + 1);
    const auto inFocus = watch.Store().Samples(1, middle, all.back().timeMs + 1).size();
    // The focus has to leave something out, or equal counts in the table would prove nothing.
    ASSERT_LT(inFocus, all.size());
    // Read at once, without waiting for a refresh, so setting the focus must itself recount the
    // table.
    EXPECT_EQ(watch.Cell(0, "Sent").toInt(), static_cast<int>(inFocus));
    EXPECT_THAT(watch.Report(TTraceFormat::Json),
                ::testing::HasSubstr("\"sent\":" + std::to_string(inFocus)));
    watch.ClearFocus();
    EXPECT_EQ(watch.Cell(0, "Sent").toInt(), static_cast<int>(all.size()));
}

TEST_F(WatchWindowTest, TheTimelineIsNavigatedByRangeWheelDragAndKeys) {
    TWatchDriver watch(*OpenWatch());
    watch.SetInterval(0.2);
    ASSERT_TRUE(WaitFor([&] { return EveryHopSentAtLeast(watch, 2); }));
    TTimelineView& timeline = watch.Timeline();
    // Reads the view anew at each call, so the same name gives the width before and after a step.
    const auto span = [&] { return timeline.View().toMs - timeline.View().fromMs; };
    EXPECT_EQ(span(), 600'000) << "10 min by default";
    EXPECT_TRUE(watch.Live());

    watch.ChooseRange(u"1 min"_s);
    EXPECT_EQ(span(), 60'000);
    EXPECT_EQ(watch.Range(), u"1 min"_s);
    watch.ChooseRange(u"Whole watch"_s);
    // The watch has run for far less than a minute, yet the view is not allowed to be narrower
    // than one.
    EXPECT_GE(span(), 60'000);
    EXPECT_LE(timeline.View().fromMs, watch.Store().FirstMs().value());
    // Back to a known width, so that the zoom below can be measured against 60,000 ms.
    watch.ChooseRange(u"1 min"_s);

    // The wheel zooms in around the mouse, and no longer follows the data.
    const QPoint middle = timeline.rect().center();
    // An angle of 120 is one notch of an ordinary wheel, turned away from the user.
    QWheelEvent wheel(middle, timeline.mapToGlobal(middle), QPoint(), QPoint(0, 120), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(&timeline, &wheel);
    EXPECT_LT(span(), 60'000);
    EXPECT_FALSE(watch.Live());
    EXPECT_EQ(watch.Range(), QString()) << "none of the list's ranges";
    watch.ClickJumpToNow();
    EXPECT_TRUE(watch.Live());

    // Keys: Left pans back a tenth (and stops following), End comes back to now.
    timeline.setFocus();
    const TTimeSpan before = timeline.View();
    QTest::keyClick(&timeline, Qt::Key_Left);
    EXPECT_FALSE(watch.Live());
    // Panning keeps the width, so span() still gives the old one here: a view of 50,000 ms would
    // move back by 5,000.
    EXPECT_EQ(timeline.View().toMs, before.toMs - span() / 10);
    QTest::keyClick(&timeline, Qt::Key_Down);
    EXPECT_GT(span(), (before.toMs - before.fromMs)) << "Down zooms out";
    QTest::keyClick(&timeline, Qt::Key_End);
    EXPECT_TRUE(watch.Live());

    // A drag pans; a drag with Shift chooses the focus, which Escape drops.
    const QPoint from = timeline.rect().center();
    const QPoint to = from + QPoint(100, 0);
    const TTimeSpan dragged = timeline.View();
    QTest::mousePress(&timeline, Qt::LeftButton, Qt::NoModifier, from);
    QTest::mouseMove(&timeline, to);
    QTest::mouseRelease(&timeline, Qt::LeftButton, Qt::NoModifier, to);
    EXPECT_LT(timeline.View().toMs, dragged.toMs) << "dragged to the right: earlier times";
    EXPECT_FALSE(watch.Live());
    EXPECT_FALSE(timeline.Focus());
    // The same path as the plain drag, so Shift alone makes the difference between panning and
    // choosing a focus.
    QTest::mousePress(&timeline, Qt::LeftButton, Qt::ShiftModifier, from);
    QTest::mouseMove(&timeline, to);
    QTest::mouseRelease(&timeline, Qt::LeftButton, Qt::ShiftModifier, to);
    // Stops the test when there is no focus, since the next line reads through the optional.
    ASSERT_TRUE(timeline.Focus());
    EXPECT_LT(timeline.Focus()->fromMs, timeline.Focus()->toMs);
    EXPECT_THAT(watch.Status().toStdString(), ::testing::HasSubstr("Focus: "));
    QTest::keyClick(&timeline, Qt::Key_Escape);
    EXPECT_FALSE(timeline.Focus());
}

TEST_F(WatchWindowTest, EveryControlHasANameAndTheTimelineSaysTheSelectedHop) {
    TWatchDriver watch(*OpenWatch());
    watch.SetInterval(0.2);
    ASSERT_TRUE(WaitFor([&] { return EveryHopSentAtLeast(watch, 2); }));
    EXPECT_EQ(watch.Control("FHopTable")->accessibleName(), u"Hops"_s);
    EXPECT_EQ(watch.Control("FTimeline")->accessibleName(), u"Round-trip times"_s);
    for (const char* name :
         {"FPauseButton", "FResetButton", "FIntervalField", "FRangeBox", "FLiveBox", "FNowButton",
          "FSaveReportButton", "FSaveImageButton", "FHopTable", "FTimeline"}) {
        QWidget* control = watch.Control(name);
        EXPECT_FALSE(control->accessibleName().isEmpty()) << name;
        // Tests the Tab bit alone: strong and wheel focus contain it, while a control that takes
        // focus only by click fails.
        EXPECT_NE(control->focusPolicy() & Qt::TabFocus, 0) << name << " is reached by Tab";
    }
    watch.SelectRow(2);
    watch.ClickPause();
    QTest::qWait(400);
    // The description changes some time after the selection, so its start is awaited first. The
    // full text is compared afterwards, which shows the actual wording if it differs.
    ASSERT_TRUE(WaitFor([&] {
        return watch.Control("FTimeline")->accessibleDescription().startsWith(u"Hop 3:"_s);
    }));
    EXPECT_EQ(watch.Control("FTimeline")->accessibleDescription(),
              u"Hop 3: last 3.00 ms, average 3.00 ms, loss 0.0 %"_s);
    // The hover tells the probe under the mouse.
    const QString details = watch.Timeline().DetailsAt(
        QPoint(watch.Timeline().width() - 12, watch.Timeline().height() / 3));
    EXPECT_THAT(details.toStdString(), ::testing::HasSubstr("Target"));
}

TEST_F(WatchWindowTest, ReportsAndPicturesSayWhatTheWindowShows) {
    TWatchDriver watch(*OpenWatch());
    watch.SetInterval(0.2);
    ASSERT_TRUE(WaitFor([&] { return EveryHopSentAtLeast(watch, 3); }));
    watch.ClickPause();

    const struct {
        TTraceFormat format;
        const char* contains;
    } reports[] = {
        {TTraceFormat::Text, "Target Reached (3 Hops)"},
        {TTraceFormat::Json, "\"target\":\"192.0.2.9\""},
        {TTraceFormat::Csv, "192.0.2.9"},
    };
    for (const auto& report : reports)
        EXPECT_THAT(watch.Report(report.format), ::testing::HasSubstr(report.contains));

    QTemporaryDir folder;
    const QString png = folder.filePath(u"watch.png"_s);
    const QString svg = folder.filePath(u"watch.svg"_s);
    // The same call writes both files, and the checks below expect the format to follow the file
    // name's ending.
    watch.SaveImage(png);
    watch.SaveImage(svg);
    // QImage is null for a file that is absent or cannot be decoded, so this covers both.
    const QImage image(png);
    ASSERT_FALSE(image.isNull());
    EXPECT_GE(image.width(), 800);
    QFile file(svg);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray text = file.readAll();
    EXPECT_TRUE(text.contains("<svg")) << text.left(200).toStdString();
    EXPECT_TRUE(text.contains("192.0.2.9")) << "the target is written on it";
}

TEST_F(WatchWindowTest, ClosingTheMainWindowClosesEveryWatchWindowAndKeepsTheirPlace) {
    OpenWatch("192.0.2.10");
    TWatchRoute* last = OpenWatch();
    // Only this window gets a geometry of its own, so the size checked at the end can be traced to
    // it.
    last->setGeometry(60, 40, 900, 520);
    ASSERT_EQ(Driver().WatchWindows().size(), 2);
    FWindow->close();
    ASSERT_TRUE(WaitFor([&] { return Driver().WatchWindows().isEmpty(); }));
    QTest::qWait(300);
    // The first reading comes after a short wait, so probes caught up in the closing do not count
    // as later ones.
    const std::size_t sent = FNetwork->SentCount();
    QTest::qWait(500);
    EXPECT_EQ(FNetwork->SentCount(), sent) << "no watch probes on";

    // A new watch window opens where the last one to close was.
    FWindow = ShownWindow(FServices);
    FWindow->SetWatchSender(FNetwork);
    TWatchRoute* again = OpenWatch();
    // Only the size is compared, not the position.
    EXPECT_EQ(again->size(), QSize(900, 520));
}

} // namespace
