// SPDX-License-Identifier: MIT
// The About box: its memory figure, its layout, where it appears, and how it closes.
#include "AboutUnit.h"
#include "HopwardenVersion.h"
#include "WindowDriver.h"
#include "WindowTestTools.h"

#include <QApplication>
#include <QFile>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace {

using namespace Qt::StringLiterals;

// The figure is bytes / 1024, rounded to two decimals with trailing zeros dropped: 1,573,376 /
// 1024 = 1536.5, shown as 1,536.5 KB and not 1,536.50 KB. Rounding can carry into the whole part,
// as 4,294,967,295 bytes are just short of 4,194,304 KB and show as that.
TEST(MemoryTextTest, KilobytesWithTheLocalesSeparators) {
    const QLocale english(QLocale::English, QLocale::UnitedStates);
    const QLocale german(QLocale::German, QLocale::Germany);
    struct Case {
        std::uint64_t bytes;
        // A reference, so the locale must outlive the table. The temporary from QLocale::c() in
        // the last row does: brace initialization of an aggregate extends its life to that of the
        // array.
        const QLocale& locale;
        QString text;
    };
    // The last row expects a grouping comma even from the C locale, which by default leaves group
    // separators out when it formats numbers.
    const Case cases[] = {
        {2'147'483'648u, english, u"2,097,152 KB"_s},
        {1'573'376u, english, u"1,536.5 KB"_s},
        {4'294'967'295u, english, u"4,194,304 KB"_s},
        {25ull << 30, english, u"26,214,400 KB"_s}, // beyond 32 bits: not cut
        {0, english, u"0 KB"_s},
        {5, english, u"0 KB"_s},      // 0.0049 rounds to nothing
        {10, english, u"0.01 KB"_s},  // 0.0098
        {128, english, u"0.13 KB"_s}, // exactly 0.125: half rounds up
        {512, english, u"0.5 KB"_s},
        {1023, english, u"1 KB"_s}, // 0.999 rounds up to a whole
        {1024 + 102, english, u"1.1 KB"_s},
        {1024 + 51, english, u"1.05 KB"_s},
        {999 * 1024, english, u"999 KB"_s},
        {1000 * 1024, english, u"1,000 KB"_s},
        {1'234'567ull * 1024 + 128, english, u"1,234,567.13 KB"_s},
        {2'147'483'648u, german, u"2.097.152 KB"_s},
        {1'573'376u, german, u"1.536,5 KB"_s},
        {1'573'376u, QLocale::c(), u"1,536.5 KB"_s},
    };
    for (const Case& c : cases)
        EXPECT_EQ(MemoryText(c.bytes, c.locale), c.text)
            << c.bytes << " bytes in " << c.locale.name().toStdString();
}

// Each axis is owner position + (owner size - box size) / 2, then raised to 0 if negative. For the
// first case x is 100 + (479 - 292) / 2 = 193 and y is 100 + (363 - 123) / 2 = 220.
TEST(AboutBoxPositionTest, CentredOverTheOwnerAndNeverNegative) {
    struct Case {
        QRect owner;
        QSize box;
        QPoint position;
    };
    // Where the box is larger than its owner the difference is negative, and the division must
    // round towards zero: (201 - 300) / 2 gives -49 and x = 51, where rounding down would give 50.
    // The axes are clamped separately, after the owner's position is added: an owner at x = -50
    // still gives 43.
    const Case cases[] = {
        {QRect(100, 100, 479, 363), QSize(292, 123), QPoint(193, 220)},
        {QRect(0, 0, 479, 363), QSize(292, 123), QPoint(93, 120)},
        {QRect(-300, -200, 479, 363), QSize(292, 123), QPoint(0, 0)}, // top left corner
        {QRect(-50, 10, 479, 363), QSize(292, 123), QPoint(43, 130)},
        {QRect(0, 0, 200, 100), QSize(292, 123), QPoint(0, 0)},       // owner smaller
        {QRect(100, 100, 201, 100), QSize(300, 151), QPoint(51, 75)}, // truncating division
        {QRect(100, 100, 481, 365), QSize(292, 124), QPoint(194, 220)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.owner));
        EXPECT_EQ(AboutBoxPosition(c.owner, c.box), c.position);
    }
}

// The kernel's own account of the memory, in bytes.
std::uint64_t MemInfoBytes(const char* field) {
    QFile file(u"/proc/meminfo"_s);
    if (!file.open(QIODevice::ReadOnly))
        return 0;
    // The colon right after the name keeps a longer field name that begins the same way from
    // matching. The kernel pads the number with blanks, hence \s+.
    const QRegularExpression line(QString::fromLatin1(field) + u":\\s+(\\d+) kB"_s);
    const auto match = line.match(QString::fromLatin1(file.readAll()));
    // The kernel's kB are units of 1024 bytes. A missing field gives 0, the same as a file that
    // cannot be opened, so a caller that needs the field must check for 0 itself.
    return match.hasMatch() ? match.captured(1).toULongLong() * 1024 : 0;
}

TEST(GetMemoryInfoTest, TheMachinesFigures) {
    const std::uint64_t total = MemInfoBytes("MemTotal");
    // Rules out a failed read of the reference figure before anything is compared with it.
    ASSERT_GT(total, 0u);
    EXPECT_EQ(GetMemoryInfo(1), total);
    // This figure can change between two reads, so it is only held between zero and the total and
    // not compared with an exact value.
    EXPECT_GT(GetMemoryInfo(2), 0u);
    EXPECT_LE(GetMemoryInfo(2), GetMemoryInfo(1));
    // Zero is a valid answer here: a machine without swap reports 0 on both sides.
    EXPECT_EQ(GetMemoryInfo(3), MemInfoBytes("SwapTotal"));
    for (int other : {0, 4, -1, 1037})
        EXPECT_EQ(GetMemoryInfo(other), 0u) << "selector " << other;
}

// Runs action on the About box once it is open and active. A watchdog ends a box that
// stays open far beyond any action, so that a failure cannot hang the test run.
struct TBoxVisit {
    bool opened = false;
    bool forcedClosed = false;
    QPoint position;
    QSize size;
    bool modal = false; // the main window takes no input while it is open
    bool okHasFocus = false;
};

// Call this before the box is opened: it only queues a timer, which then fires in the event loop
// that runs while the box is up. If no box is ready it queues itself again with one try fewer, so
// 500 tries 5 ms apart wait about 2.5 seconds. The results land in visit, which must outlive the
// box and the retries.
void VisitNextBox(TBoxVisit& visit, QWidget* owner, const std::function<void(TAboutForm*)>& action,
                  int triesLeft = 500) {
    // The owner, the action and the count are copied, since this call has returned by the time the
    // timer fires. Only visit is captured by reference. The first try comes without delay, later
    // ones after 5 ms.
    QTimer::singleShot(triesLeft == 500 ? 0 : 5, qApp, [=, &visit] {
        // Null both when nothing modal is open and when the modal widget is of another type;
        // either way the visit keeps waiting.
        auto* box = qobject_cast<TAboutForm*>(QApplication::activeModalWidget());
        // On the last try a box that is open but never became active is visited all the same, so
        // its action can still close it. With no box at all the function gives up, and opened
        // stays false for the test to report.
        if (box == nullptr || (!box->isActiveWindow() && triesLeft > 0)) {
            if (triesLeft > 0)
                VisitNextBox(visit, owner, action, triesLeft - 1);
            return;
        }
        // Everything is read before the action runs, because the action usually closes the box and
        // its widgets may be gone afterwards.
        visit.opened = true;
        visit.position = box->pos();
        visit.size = box->size();
        visit.modal = box->isModal() && QApplication::activeModalWidget() == box &&
                      box->parentWidget() == owner;
        visit.okHasFocus = box->focusWidget() == box->Button1;
        // The guarded pointer turns null when the box is destroyed. The watchdog, which fires
        // after 10 seconds whatever happened, then touches neither the box nor visit, whose test
        // may have ended long before.
        QPointer<TAboutForm> watched(box);
        QTimer::singleShot(10000, qApp, [watched, &visit] {
            if (watched) {
                visit.forcedClosed = true;
                // Ends the box's modal loop, so the call that opened it returns and the test fails
                // on forcedClosed instead of hanging.
                watched->done(0);
            }
        });
        // Kept last: nothing here may use the box once the action has run.
        action(box);
    });
}

class AboutBoxTest : public TWindowTest {
protected:
    // Returns a window that is shown, active and at the given position. The checks inside are
    // EXPECT and not ASSERT, because a fatal assertion can only be used in a function that returns
    // void.
    std::unique_ptr<TTraceRoute> Window(const QPoint& position) {
        auto window = std::make_unique<TTraceRoute>();
        window->show();
        window->activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(window.get()));
        // Moved after the first showing, which centres a window without a settings file.
        window->move(position);
        // The window system may carry out a move later than the call, so the position is awaited;
        // tests that compute from the frame rely on it.
        EXPECT_TRUE(WaitFor([&] { return window->pos() == position; }, 5000));
        return window;
    }

    static bool AboutBoxLeft() { return qApp->findChildren<TAboutForm*>().isEmpty(); }
};

TEST_F(AboutBoxTest, Layout) {
    auto window = Window(QPoint(100, 100));
    // Built directly and opened with show(), which does not block, so the test can examine the
    // controls without a visit from a timer.
    TAboutForm box(window.get());
    box.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&box));

    EXPECT_EQ(box.windowTitle(), u" About"_s);
    EXPECT_EQ(box.size(), QSize(292, 123));
    EXPECT_EQ(box.minimumSize(), box.maximumSize()) << "a fixed-size dialog";
    EXPECT_FALSE(box.windowFlags() & Qt::WindowMinMaxButtonsHint);
    // Qt gives -1 here for a font sized in points, so this also checks that the size was set in
    // pixels.
    EXPECT_EQ(box.font().pixelSize(), 11);

    struct Control {
        const char* name;
        QWidget* widget;
        QRect geometry;
    };
    // Positions are relative to the parent widget. Image1 sits inside Panel1, so its (9, 5) counts
    // from the panel's corner; the parent check below makes that explicit.
    const Control controls[] = {
        {"Panel1", box.Panel1, QRect(7, 7, 50, 42)},
        {"Image1", box.Image1, QRect(9, 5, 32, 32)},
        {"Bevel1", box.Bevel1, QRect(5, 88, 282, 2)},
        {"Button1", box.Button1, QRect(210, 95, 75, 25)},
    };
    for (const Control& c : controls)
        EXPECT_EQ(c.widget->geometry(), c.geometry) << c.name;
    EXPECT_EQ(box.Image1->parentWidget(), box.Panel1);
    ASSERT_FALSE(box.Image1->pixmap().isNull());
    EXPECT_EQ(box.Image1->pixmap().size(), QSize(32, 32));

    struct Label {
        const char* name;
        QLabel* label;
        QString text;
        QPoint position;
    };
    // Only position and text are fixed. The widths depend on the font in use and are checked
    // against the measured text instead. The version comes from the shared constant, so a new one
    // needs no change here.
    const Label labels[] = {
        {"Label1", box.Label1,
         u"Hopwarden v"_s + QLatin1StringView(kHopwardenVersion) + u" - [08.20.2009]"_s,
         QPoint(64, 8)},
        {"Label7", box.Label7, u"Memory Available to Linux:"_s, QPoint(9, 72)},
    };
    for (const Label& l : labels) {
        EXPECT_EQ(l.label->text(), l.text) << l.name;
        EXPECT_EQ(l.label->pos(), l.position) << l.name;
        // Sized to its text: nothing of it is cut.
        EXPECT_GE(l.label->width(), l.label->fontMetrics().horizontalAdvance(l.text)) << l.name;
    }
    EXPECT_TRUE(box.lblCopyright->text().contains(u"Copyright"_s));
    // QRect::right() is x + width - 1, so 291 is the last column inside the 292 pixels of the box.
    EXPECT_LE(box.lblCopyright->geometry().right(), 291);
    EXPECT_LE(box.lblCopyright->geometry().bottom(), box.Label7->y());

    EXPECT_EQ(box.lblMemory->text(), MemoryText(GetMemoryInfo(1), QLocale()));
    // The label is anchored on the right: a longer figure must grow to the left. 285 is also the
    // right edge of the OK button, 210 + 75.
    EXPECT_EQ(box.lblMemory->x() + box.lblMemory->width(), 285) << "right edge kept";
    EXPECT_EQ(box.lblMemory->y(), 72);
    EXPECT_GE(box.lblMemory->width(),
              box.lblMemory->fontMetrics().horizontalAdvance(box.lblMemory->text()));
    EXPECT_TRUE(box.lblMemory->alignment() & Qt::AlignRight);
    // The figure does not run into its caption.
    EXPECT_GT(box.lblMemory->x(), box.Label7->x() + box.Label7->width());

    EXPECT_EQ(box.Button1->text(), u"OK"_s);
    EXPECT_TRUE(box.Button1->isDefault());
}

TEST_F(AboutBoxTest, EachWayOfClosingEndsTheBox) {
    struct Case {
        const char* name;
        std::function<void(TAboutForm*)> close;
    };
    const Case cases[] = {
        {"Esc on the focused OK button",
         [](TAboutForm* box) { QTest::keyClick(box->Button1, Qt::Key_Escape); }},
        {"Esc on the box itself", [](TAboutForm* box) { QTest::keyClick(box, Qt::Key_Escape); }},
        {"Esc on the memory label",
         [](TAboutForm* box) { QTest::keyClick(box->lblMemory, Qt::Key_Escape); }},
        {"Enter on OK", [](TAboutForm* box) { QTest::keyClick(box->Button1, Qt::Key_Return); }},
        {"Space on OK", [](TAboutForm* box) { QTest::keyClick(box->Button1, Qt::Key_Space); }},
        {"a click on OK", [](TAboutForm* box) { QTest::mouseClick(box->Button1, Qt::LeftButton); }},
        {"the box's Close command", [](TAboutForm* box) { box->close(); }},
    };
    // One window serves all the cases, so each closing must also leave it fit to open the box
    // again.
    auto window = Window(QPoint(200, 150));
    TWindowDriver(*window).SetTarget(u"host.example"_s);
    // Kept to show that opening and closing the box leaves the status text alone.
    const QString panel0 = window->PanelText(0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TBoxVisit visit;
        // Queued first, because SystemCommand returns only after the box has closed: the checks
        // below read visit straight after it.
        VisitNextBox(visit, window.get(), c.close);
        window->SystemCommand(TTraceRoute::kAboutCommand);
        EXPECT_TRUE(visit.opened);
        EXPECT_FALSE(visit.forcedClosed) << "the box did not close";
        EXPECT_TRUE(visit.modal);
        EXPECT_TRUE(visit.okHasFocus);
        EXPECT_TRUE(AboutBoxLeft()) << "the box is destroyed when it closes";
        EXPECT_TRUE(window->isEnabled());
        EXPECT_TRUE(window->isVisible());
        EXPECT_EQ(TWindowDriver(*window).Target(), u"host.example"_s);
        EXPECT_EQ(window->PanelText(0), panel0);
    }
}

TEST_F(AboutBoxTest, OtherKeysLeaveItOpen) {
    auto window = Window(QPoint(200, 150));
    TBoxVisit visit;
    bool stillOpen = false;
    VisitNextBox(visit, window.get(), [&stillOpen](TAboutForm* box) {
        // Each key is sent to the OK button itself, so it still goes there after Tab has moved the
        // focus.
        for (Qt::Key key : {Qt::Key_A, Qt::Key_Tab, Qt::Key_F1, Qt::Key_Down})
            QTest::keyClick(box->Button1, key);
        // Gives a close that a key might have queued time to take effect before visibility is
        // read.
        QTest::qWait(50);
        stillOpen = box->isVisible();
        // Without this the box would stay up until the watchdog ends it and sets forcedClosed.
        box->close();
    });
    window->SystemCommand(TTraceRoute::kAboutCommand);
    EXPECT_TRUE(visit.opened);
    EXPECT_TRUE(stillOpen);
    EXPECT_FALSE(visit.forcedClosed);
}

TEST_F(AboutBoxTest, PlacedOverTheMainWindowAndNeverOffTheTopLeft) {
    struct Case {
        QPoint window;
        bool centred; // else at 0, 0
    };
    const Case cases[] = {
        {QPoint(300, 200), true},
        {QPoint(-300, -200), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.window));
        auto window = Window(c.window);
        // The outer frame counts, title bar and borders included, since that is what the box is
        // centred over.
        const QRect frame = window->frameGeometry();
        TBoxVisit visit;
        VisitNextBox(visit, window.get(), [](TAboutForm* box) { box->close(); });
        window->SystemCommand(TTraceRoute::kAboutCommand);
        ASSERT_TRUE(visit.opened);
        // Uses the size noted during the visit, as the box has closed by now. At (-300, -200) half
        // the difference in size is too small to bring either coordinate above zero, so both are
        // clamped.
        const QPoint expected = c.centred
                                    ? QPoint(frame.x() + (frame.width() - visit.size.width()) / 2,
                                             frame.y() + (frame.height() - visit.size.height()) / 2)
                                    : QPoint(0, 0);
        EXPECT_EQ(visit.position, expected);
    }
}

TEST_F(AboutBoxTest, F1OpensItAndTheFigureIsReadAfresh) {
    auto window = Window(QPoint(100, 100));
    // The second round shows that F1 still works after a box has been opened and closed.
    for (int round = 0; round < 2; ++round) {
        TBoxVisit visit;
        QString memory;
        VisitNextBox(visit, window.get(), [&memory](TAboutForm* box) {
            // The text is copied while the box is open, because its label cannot be relied on
            // after closing.
            memory = box->lblMemory->text();
            box->close();
        });
        // The visit is already polling here; its retries bridge the time until F1 opens the box.
        ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
        QTest::keyClick(window.get(), Qt::Key_F1);
        ASSERT_TRUE(WaitFor([&] { return visit.opened && AboutBoxLeft(); }, 10000))
            << "round " << round;
        EXPECT_EQ(memory, MemoryText(GetMemoryInfo(1), QLocale()));
    }
}

} // namespace
