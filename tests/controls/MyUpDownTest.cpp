// SPDX-License-Identifier: MIT
// The up-down arrows: exactly one click per step, none for position 0, no re-entry, and
// a fixed width.
#include "MyUpDown.h"
#include "WidgetTestSupport.h"

#include <gtest/gtest.h>

#include <QTest>

#include <memory>
#include <stdexcept>
#include <vector>

namespace {

// Keeps the button and the sender of each click, at the same index in both lists.
struct TClickRecorder {
    std::vector<TUDBtnType> Clicks;
    std::vector<QObject*> Senders;

    // The handler holds a pointer to this recorder, so the recorder has to stay in place for as
    // long as the control can click.
    void Attach(TMyUpDown& upDown) {
        upDown.OnClick = [this](QObject* sender, TUDBtnType button) {
            Clicks.push_back(button);
            Senders.push_back(sender);
        };
    }
};

TEST(MyUpDownNotification, EachPositionChangeGivesOneClickInItsDirection) {
    // Only the sign of the position counts: 5 gives one btNext, just as 1 does.
    const struct {
        int Code, Position;
        std::vector<TUDBtnType> Expected;
    } cases[] = {
        {TCustomUpDown::kPositionChangedCode, 1, {btNext}},
        {TCustomUpDown::kPositionChangedCode, -1, {btPrev}},
        {TCustomUpDown::kPositionChangedCode, 0, {}},
        {TCustomUpDown::kPositionChangedCode, 5, {btNext}},
        {TCustomUpDown::kPositionChangedCode + 1, 1, {}}, // other scroll codes are ignored
        {0, -1, {}},
    };
    for (const auto& c : cases) {
        TMyUpDown upDown;
        TClickRecorder recorder;
        recorder.Attach(upDown);
        // Moved first, so that the check for 0 below shows a reset by the notification and not the
        // initial position.
        upDown.SetPosition(c.Position);
        upDown.ScrollNotification(c.Code, c.Position);
        EXPECT_EQ(recorder.Clicks, c.Expected) << c.Code << " " << c.Position;
        // Where no click is expected there is no sender to look at, and the position is left
        // unchecked.
        if (!c.Expected.empty()) {
            EXPECT_EQ(recorder.Senders[0], &upDown);
            EXPECT_EQ(upDown.Position(), 0) << "back to 0 for the next step";
        }
        EXPECT_FALSE(upDown.Busy());
    }
}

TEST(MyUpDownNotification, StartsAtZeroWithinMinusOneToOne) {
    TMyUpDown upDown;
    EXPECT_EQ(upDown.Min(), -1);
    EXPECT_EQ(upDown.Max(), 1);
    EXPECT_EQ(upDown.Position(), 0);
    EXPECT_EQ(upDown.focusPolicy(), Qt::NoFocus);
}

TEST(MyUpDownNotification, ANotificationDuringAClickIsIgnored) {
    TMyUpDown upDown;
    int clicks = 0;
    bool busyInside = false;
    upDown.OnClick = [&](QObject*, TUDBtnType) {
        ++clicks;
        busyInside = upDown.Busy();
        // Called from inside the handler, once each way. If either were let through, it would call
        // this handler again and recurse without end.
        upDown.ScrollNotification(TCustomUpDown::kPositionChangedCode, 1);
        upDown.ScrollNotification(TCustomUpDown::kPositionChangedCode, -1);
    };
    upDown.ScrollNotification(TCustomUpDown::kPositionChangedCode, 1);
    EXPECT_EQ(clicks, 1);
    EXPECT_TRUE(busyInside);
    EXPECT_FALSE(upDown.Busy());
    // With the first click over, the control takes notifications again, so the count goes from 1
    // to 2.
    upDown.ScrollNotification(TCustomUpDown::kPositionChangedCode, -1);
    EXPECT_EQ(clicks, 2);
}

TEST(MyUpDownNotification, AFailingClickStillEndsBusyAndResetsThePosition) {
    TMyUpDown upDown;
    upDown.OnClick = [](QObject*, TUDBtnType) { throw std::runtime_error("handler failed"); };
    upDown.SetPosition(1);
    // The exception reaches the caller, so Busy and the position have to be reset on the way out,
    // not by code that runs after a normal return.
    EXPECT_THROW(upDown.ScrollNotification(TCustomUpDown::kPositionChangedCode, 1),
                 std::runtime_error);
    EXPECT_FALSE(upDown.Busy());
    EXPECT_EQ(upDown.Position(), 0);
}

TEST(MyUpDownNotification, AClickMayDestroyTheControl) {
    // The handler deletes the control, so nothing here may use upDown after the notification, and
    // ScrollNotification must not touch its own members once the handler returns. The count is a
    // local for that reason.
    auto* upDown = new TMyUpDown;
    int clicks = 0;
    upDown->OnClick = [&](QObject* sender, TUDBtnType) {
        ++clicks;
        delete sender;
    };
    upDown->ScrollNotification(TCustomUpDown::kPositionChangedCode, 1);
    EXPECT_EQ(clicks, 1);
}

class MyUpDownMouseTest : public testing::Test {
protected:
    void SetUp() override {
        Window.setGeometry(100, 100, 100, 60);
        UpDown = new TMyUpDown(&Window);
        UpDown->setGeometry(10, 10, 15, 17);
        Recorder.Attach(*UpDown);
        ASSERT_TRUE(ShowActive(Window));
        // Points 3 pixels in from the top and bottom edges, so y is 3 and 14 at a height of 17.
        // The size is read back from the control, since it fixes its own width.
        Up = QPoint(UpDown->width() / 2, 3);
        Down = QPoint(UpDown->width() / 2, UpDown->height() - 3);
    }

    QWidget Window;
    TMyUpDown* UpDown = nullptr;
    TClickRecorder Recorder;
    QPoint Up, Down;
};

TEST_F(MyUpDownMouseTest, EachArrowPressIsOneClick) {
    // If the points missed the arrows, the clicks below would test nothing.
    ASSERT_EQ(UpDown->ArrowAt(Up), TCustomUpDown::arUp);
    ASSERT_EQ(UpDown->ArrowAt(Down), TCustomUpDown::arDown);
    QTest::mouseClick(UpDown, Qt::LeftButton, {}, Up);
    QTest::mouseClick(UpDown, Qt::LeftButton, {}, Up);
    QTest::mouseClick(UpDown, Qt::LeftButton, {}, Down);
    EXPECT_EQ(Recorder.Clicks, (std::vector<TUDBtnType>{btNext, btNext, btPrev}));
    EXPECT_EQ(UpDown->Position(), 0);
}

TEST_F(MyUpDownMouseTest, HoldingAnArrowRepeatsOneClickPerStepAtTheStylesRate) {
    // The delay before repeating comes from the style, so the waits below are measured by it.
    const int threshold =
        UpDown->style()->styleHint(QStyle::SH_SpinBox_ClickAutoRepeatThreshold, nullptr, UpDown);
    QTest::mousePress(UpDown, Qt::LeftButton, {}, Down);
    EXPECT_EQ(UpDown->PressedArrow(), TCustomUpDown::arDown);
    EXPECT_EQ(Recorder.Clicks.size(), 1u);
    ASSERT_TRUE(QTest::qWaitFor([&] { return Recorder.Clicks.size() >= 3; }, threshold + 5000));
    QTest::mouseRelease(UpDown, Qt::LeftButton, {}, Down);
    const std::size_t atRelease = Recorder.Clicks.size();
    // Longer than the threshold, so that a repeat still pending at the release would show.
    QTest::qWait(threshold + 200);
    EXPECT_EQ(Recorder.Clicks.size(), atRelease) << "nothing after the release";
    EXPECT_EQ(Recorder.Clicks, std::vector<TUDBtnType>(atRelease, btPrev));
    EXPECT_EQ(UpDown->Position(), 0);
    EXPECT_EQ(UpDown->PressedArrow(), TCustomUpDown::arNone);
}

TEST_F(MyUpDownMouseTest, ADisabledUpDownGivesNoClick) {
    UpDown->setEnabled(false);
    QTest::mouseClick(UpDown, Qt::LeftButton, {}, Up);
    EXPECT_TRUE(Recorder.Clicks.empty());
}

TEST(MyUpDownWidth, StaysTheDefaultButtonWidthWhateverItIsResizedTo) {
    // The expected width is the scroll bar extent, but at most 15: 10 stays 10 and 30 becomes 15.
    const struct {
        int ScrollBarExtent, Expected;
    } cases[] = {{17, 15}, {15, 15}, {10, 10}, {30, 15}};
    for (const auto& c : cases) {
        // Declared before the window so that it outlives it, as setStyle takes no ownership.
        TScrollExtentStyle style(c.ScrollBarExtent);
        QWidget window;
        window.setStyle(&style);
        auto* upDown = new TMyUpDown(&window);
        // In Qt a style set on a widget does not pass to its children, so the control needs it as
        // well.
        upDown->setStyle(&style);
        window.show();
        EXPECT_EQ(DefaultButtonWidth(upDown), c.Expected);
        for (const int width : {1, 40, c.Expected}) {
            upDown->resize(width, 20);
            EXPECT_EQ(upDown->width(), c.Expected) << "resized to " << width;
            EXPECT_EQ(upDown->height(), 20);
        }
    }
}

} // namespace
