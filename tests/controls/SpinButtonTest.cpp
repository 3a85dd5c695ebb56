// SPDX-License-Identifier: MIT
// The diagonal spin button: which half a point is in, press, drag and release, the
// 400 ms / 100 ms repeat, and the presses it refuses.
#include "SpinButton.h"
#include "WidgetTestSupport.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QLineEdit>
#include <QMouseEvent>
#include <QTest>

#include <stdexcept>
#include <vector>

namespace {

struct THitCase {
    int Width, Height;
    double X, Y;
    TSpinHalf Expected;
};

TEST(SpinButtonHitTest, BelowTheCornerToCornerDiagonalIsTheLowerHalf) {
    // The diagonal runs from the bottom-left to the top-right corner, and the rows fit x * Height
    // + y * Width > Width * Height for the lower half. For 40x20 at (10, 16) that is 200 + 640 =
    // 840 against 800, so lower; at (10, 14) it is 760, so upper. A sum equal to the product
    // counts as upper.
    const THitCase cases[] = {
        {20, 20, 10, 10, shUpper},   // on the diagonal: upper
        {20, 20, 10, 10.5, shLower}, // just below it
        {20, 20, 10, 9.5, shUpper},
        {20, 20, 0, 0, shUpper},
        {20, 20, 0, 20, shUpper}, // the bottom-left corner lies on the diagonal
        {20, 20, 20, 20, shLower},
        {20, 20, 19, 1, shUpper},
        {20, 20, 19, 2, shLower},
        {40, 20, 20, 10, shUpper}, // wider than tall: the halves follow the diagonal
        {40, 20, 20, 11, shLower},
        {40, 20, 10, 14, shUpper},
        {40, 20, 10, 16, shLower},
        {40, 20, 30, 6, shLower},
        {10, 30, 5, 15, shUpper},
        {10, 30, 5, 16, shLower},
    };
    for (const auto& c : cases) {
        TSpinButton button;
        button.resize(c.Width, c.Height);
        EXPECT_EQ(button.HalfAt(QPointF(c.X, c.Y)), c.Expected)
            << c.Width << "x" << c.Height << " at " << c.X << "," << c.Y;
    }
}

TEST(SpinButtonHitTest, TheRightAndBottomEdgesAreInside) {
    TSpinButton button;
    button.resize(20, 20);
    // Qt's own rect() for this size ends at pixel 19. Here 20 still belongs to the button but 20.5
    // does not, so the point is not rounded down first.
    EXPECT_TRUE(button.ContainsPoint(QPointF(20, 20)));
    EXPECT_TRUE(button.ContainsPoint(QPointF(0, 0)));
    EXPECT_FALSE(button.ContainsPoint(QPointF(21, 5)));
    EXPECT_FALSE(button.ContainsPoint(QPointF(-1, 5)));
    EXPECT_FALSE(button.ContainsPoint(QPointF(5, 20.5)));
}

// A shown button with its clicks recorded, with the time of each.
class SpinButtonPressTest : public testing::Test {
protected:
    // Both handlers go through Record, so one list holds the clicks of the two halves in the order
    // they came. The clock starts last, once the window is shown.
    void SetUp() override {
        Window.setGeometry(100, 100, 200, 100);
        Button = new TSpinButton(&Window);
        Button->setGeometry(10, 10, 20, 20);
        Button->OnTopClick = [this](QObject* sender) { Record(shUpper, sender); };
        Button->OnBottomClick = [this](QObject* sender) { Record(shLower, sender); };
        ASSERT_TRUE(ShowActive(Window));
        Clock.start();
    }

    // Entry i of the three lists belongs to the same click.
    void Record(TSpinHalf half, QObject* sender) {
        Clicks.push_back(half);
        Times.push_back(Clock.elapsed());
        Senders.push_back(sender);
    }

    int Count(TSpinHalf half) const {
        return static_cast<int>(std::count(Clicks.begin(), Clicks.end(), half));
    }

    // Sends a move with the left button held straight to the spin button, also for points outside
    // it, as a mouse grab would deliver it. sendEvent returns after the event has been handled, so
    // the state can be checked on the next line.
    void MoveTo(QPoint point) {
        QMouseEvent move(QEvent::MouseMove, point, Button->mapToGlobal(point), Qt::NoButton,
                         Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(Button, &move);
    }

    // Well inside each half of the 20x20 button: 4 + 4 lies below 20 and 15 + 15 above it.
    static constexpr QPoint kUpper{4, 4};
    static constexpr QPoint kLower{15, 15};

    QWidget Window;
    TSpinButton* Button = nullptr;
    QElapsedTimer Clock;
    std::vector<TSpinHalf> Clicks;
    std::vector<qint64> Times;
    std::vector<QObject*> Senders;
};

TEST_F(SpinButtonPressTest, APressClicksAtOnceThenAfter400msThenEvery100ms) {
    // Read before the press, so the measured wait cannot come out shorter than the real one.
    const qint64 pressedAt = Clock.elapsed();
    QTest::mousePress(Button, Qt::LeftButton, {}, kLower);
    ASSERT_EQ(Clicks.size(), 1u) << "one click on the press itself";
    EXPECT_EQ(Clicks[0], shLower);
    EXPECT_EQ(Senders[0], Button);
    EXPECT_EQ(Button->PressedHalf(), shLower);
    EXPECT_TRUE(Button->Tracking());

    // Four clicks are the press, the repeat at 400 ms and two more 100 ms apart; the 5000 ms are
    // only a limit for slow machines.
    ASSERT_TRUE(QTest::qWaitFor([&] { return Clicks.size() >= 4; }, 5000));
    QTest::mouseRelease(Button, Qt::LeftButton, {}, kLower);
    EXPECT_EQ(Count(shUpper), 0);
    EXPECT_GE(Times[1] - pressedAt, 390) << "the first repeat waits 400 ms";
    EXPECT_LT(Times[1] - pressedAt, 2000);
    // Starts at 2, because the gap before Times[1] is the 400 ms one.
    for (std::size_t i = 2; i < Times.size(); ++i) {
        // Each tick restarts the 100 ms wait; the margin allows for a handler delayed by load.
        EXPECT_GE(Times[i] - Times[i - 1], 80) << "then one every 100 ms";
        EXPECT_LT(Times[i] - Times[i - 1], 1000);
    }

    const std::size_t atRelease = Clicks.size();
    QTest::qWait(300);
    EXPECT_EQ(Clicks.size(), atRelease) << "nothing after the release";
    EXPECT_EQ(Button->PressedHalf(), shNone);
    EXPECT_EQ(Button->StartHalf(), shNone);
    EXPECT_FALSE(Button->Tracking());
}

TEST_F(SpinButtonPressTest, EveryPressWaitsTheFull400msAgain) {
    QTest::mousePress(Button, Qt::LeftButton, {}, kUpper);
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return Clicks.size() >= 3; }, 5000)); // the repeat runs at 100 ms
    QTest::mouseRelease(Button, Qt::LeftButton, {}, kUpper);
    // Cleared so that the indices count from the second press: Times[0] is its click and Times[1]
    // its first repeat.
    Clicks.clear();
    Times.clear();
    const qint64 pressedAt = Clock.elapsed();
    QTest::mousePress(Button, Qt::LeftButton, {}, kUpper);
    ASSERT_TRUE(QTest::qWaitFor([&] { return Clicks.size() >= 2; }, 5000));
    QTest::mouseRelease(Button, Qt::LeftButton, {}, kUpper);
    // Had the timer kept its 100 ms interval from the first press, this would be about 100.
    EXPECT_GE(Times[1] - pressedAt, 390);
}

TEST_F(SpinButtonPressTest, DraggingOffTheHalfStopsTheRepeatAndDraggingBackResumesIt) {
    QTest::mousePress(Button, Qt::LeftButton, {}, kUpper);
    ASSERT_EQ(Button->PressedHalf(), shUpper);

    MoveTo(kLower); // onto the other half: not pressed, no repeats
    EXPECT_EQ(Button->PressedHalf(), shNone);
    // Enough for the 400 ms wait and further repeats, so a timer left running would show.
    QTest::qWait(600);
    EXPECT_EQ(Clicks.size(), 1u);

    MoveTo(kUpper); // back: pressed again, repeats again
    EXPECT_EQ(Button->PressedHalf(), shUpper);
    // Only a second click within the limit is asked for; how long the resumed repeat waits is left
    // open.
    ASSERT_TRUE(QTest::qWaitFor([&] { return Clicks.size() >= 2; }, 5000));

    MoveTo(QPoint(40, 40)); // outside
    EXPECT_EQ(Button->PressedHalf(), shNone);
    // Counted after the move, since the number of repeats up to then depends on timing.
    const std::size_t outside = Clicks.size();
    QTest::qWait(300);
    EXPECT_EQ(Clicks.size(), outside);

    QTest::mouseRelease(Button, Qt::LeftButton, {}, QPoint(40, 40));
    EXPECT_FALSE(Button->Tracking());
    EXPECT_EQ(Count(shLower), 0) << "only the half where the press began ever clicks";
}

TEST_F(SpinButtonPressTest, ReleasingAnywhereEndsThePress) {
    QTest::mousePress(Button, Qt::LeftButton, {}, kLower);
    // The point is outside the 20x20 button, yet the release has to end the press that began
    // inside.
    QTest::mouseRelease(Button, Qt::LeftButton, {}, QPoint(60, 60));
    EXPECT_FALSE(Button->Tracking());
    EXPECT_EQ(Button->PressedHalf(), shNone);
    QTest::qWait(600);
    EXPECT_EQ(Clicks.size(), 1u);
    // The next press clicks again at once.
    QTest::mousePress(Button, Qt::LeftButton, {}, kUpper);
    QTest::mouseRelease(Button, Qt::LeftButton, {}, kUpper);
    EXPECT_EQ(Clicks.size(), 2u);
    EXPECT_EQ(Clicks[1], shUpper);
}

TEST_F(SpinButtonPressTest, RightButtonsAndDisabledButtonsGiveNoClick) {
    QTest::mousePress(Button, Qt::RightButton, {}, kUpper);
    EXPECT_FALSE(Button->Tracking());
    EXPECT_EQ(Button->PressedHalf(), shNone);
    QTest::mouseRelease(Button, Qt::RightButton, {}, kUpper);

    Button->setEnabled(false);
    QTest::mousePress(Button, Qt::LeftButton, {}, kUpper);
    EXPECT_FALSE(Button->Tracking());
    QTest::mouseRelease(Button, Qt::LeftButton, {}, kUpper);
    QTest::qWait(500);
    EXPECT_TRUE(Clicks.empty());
}

TEST_F(SpinButtonPressTest, DisablingTheButtonWhileHeldEndsTheRepeat) {
    QTest::mousePress(Button, Qt::LeftButton, {}, kUpper);
    // No release follows, so disabling alone has to stop the timer and clear the pressed half.
    Button->setEnabled(false);
    QTest::qWait(600);
    EXPECT_EQ(Clicks.size(), 1u);
    EXPECT_EQ(Button->PressedHalf(), shNone);
}

TEST_F(SpinButtonPressTest, AHalfWithoutAHandlerShowsPressedAndRaisesNothing) {
    Button->OnTopClick = nullptr;
    QTest::mousePress(Button, Qt::LeftButton, {}, kUpper);
    EXPECT_EQ(Button->PressedHalf(), shUpper);
    EXPECT_EQ(Button->StartHalf(), shUpper);
    // Both images are brought to one format, as QImage's comparison also takes the format into
    // account.
    const QImage shown = Button->grab().toImage().convertToFormat(QImage::Format_RGB32);
    EXPECT_EQ(shown, Button->FaceImage(shUpper).convertToFormat(QImage::Format_RGB32));
    QTest::mouseRelease(Button, Qt::LeftButton, {}, kUpper);
    EXPECT_TRUE(Clicks.empty());
}

TEST_F(SpinButtonPressTest, AFailingRepeatStopsTheTimerAndIsPassedOn) {
    // The second click is the first repeat, so the exception is thrown from the timer's tick
    // inside the event loop and not from the mousePress call. The test application picks it up
    // there.
    Button->OnBottomClick = [this](QObject* sender) {
        Record(shLower, sender);
        if (Clicks.size() == 2)
            throw std::runtime_error("handler failed");
    };
    // Drops what may have been collected before, so the later check sees this test's failure
    // alone.
    TTestApplication::TakeFailures();
    QTest::mousePress(Button, Qt::LeftButton, {}, kLower);
    ASSERT_TRUE(QTest::qWaitFor([&] { return Clicks.size() >= 2; }, 5000));
    QTest::qWait(500);
    EXPECT_EQ(TTestApplication::TakeFailures(), "handler failed");
    EXPECT_EQ(Clicks.size(), 2u) << "no repeats after the failure";
    EXPECT_TRUE(Button->Tracking()) << "the press goes on until the release";
    QTest::mouseRelease(Button, Qt::LeftButton, {}, kLower);
}

TEST_F(SpinButtonPressTest, APressGivesTheFocusToTheFocusControl) {
    auto* edit = new QLineEdit(&Window);
    edit->setGeometry(50, 10, 80, 21);
    edit->show();
    auto* other = new QLineEdit(&Window);
    other->setGeometry(50, 40, 80, 21);
    other->show();
    // Focus starts elsewhere, so that finding it on edit afterwards is the work of the press.
    other->setFocus();
    Button->SetFocusControl(edit);
    QTest::mousePress(Button, Qt::LeftButton, {}, kUpper);
    QTest::mouseRelease(Button, Qt::LeftButton, {}, kUpper);
    EXPECT_TRUE(edit->hasFocus());

    // A control without a tab stop is left alone.
    other->setFocus();
    // ClickFocus lacks the tab bit, which makes this a control without a tab stop.
    edit->setFocusPolicy(Qt::ClickFocus);
    QTest::mousePress(Button, Qt::LeftButton, {}, kUpper);
    QTest::mouseRelease(Button, Qt::LeftButton, {}, kUpper);
    EXPECT_TRUE(other->hasFocus());

    // The button has to forget a focus control that is deleted, rather than keep a dangling
    // pointer to it.
    delete edit;
    EXPECT_EQ(Button->FocusControl(), nullptr);
}

} // namespace
