// SPDX-License-Identifier: MIT
// Where the spin field puts its buttons, the text area kept clear of them, the smallest
// height, and how the layout follows size, style, reading order and enabled changes.
#include "SpinEditPro.h"
#include "WidgetTestSupport.h"

#include <gtest/gtest.h>

#include <QPointer>
#include <QTest>

namespace {

// A 58 x 21 field with the sunken border and a 15-pixel up-down, as the main window has.
class SpinLayoutTest : public testing::Test {
protected:
    void SetUp() override {
        Window.setGeometry(100, 100, 200, 100);
        Field = new TSpinEditPro(&Window);
        // The style comes before the geometry because it decides the width of the up-down: with an
        // extent of 17 it is 15 pixels wide, with 10 it is 10.
        Field->setStyle(&Style);
        Field->setFont(SmallFieldFont());
        // If the minimum height were above 21, the field would grow past the height set on the
        // next line, and the fixed rectangles in these tests would all be off.
        ASSERT_LE(Field->MinimumHeight(), 21) << "the test font is too large";
        Field->setGeometry(20, 20, 58, 21);
        Field->SetMinValue(1);
        Field->SetMaxValue(255);
        Field->SetValue(30);
        Other = new QLineEdit(&Window);
        Other->setGeometry(20, 60, 58, 21);
        ASSERT_TRUE(ShowActive(Window));
        // The field starts without the focus, so tests can see it arrive, and no text caret adds
        // dark pixels to the grabbed images.
        Other->setFocus();
    }

    // The right-most pixel of dark text left of `limit`, in field coordinates; -1 if none.
    int RightmostInk(int limit) const {
        // grab() draws the child widgets too, so the caller passes the left edge of the buttons as
        // the limit to keep their arrows out.
        const QImage image = Field->grab().toImage();
        int rightmost = -1;
        // Three pixels on each side are skipped so that the two-pixel border does not count as
        // text.
        for (int y = 3; y < Field->height() - 3; ++y)
            for (int x = 3; x < limit; ++x)
                if (qGray(image.pixel(x, y)) < 100)
                    rightmost = std::max(rightmost, x);
        return rightmost;
    }

    // Declared before Window so that it is destroyed after it: setStyle does not take ownership,
    // and the field uses the style until it is deleted.
    TScrollExtentStyle Style{17};
    QWidget Window;
    TSpinEditPro* Field = nullptr;
    QLineEdit* Other = nullptr;
};

TEST_F(SpinLayoutTest, TheUpDownSitsAtTheRightOfTheClientArea) {
    // The border takes 2 pixels on each side: 58 - 4 = 54 and 21 - 4 = 17. Widget geometries are
    // in field coordinates, so client positions have 2 added to them below.
    EXPECT_EQ(Field->ClientRect(), QRect(2, 2, 54, 17));
    EXPECT_EQ(Field->DefaultButtonWidth(), 15);
    ASSERT_NE(Field->UpDown(), nullptr);
    EXPECT_EQ(Field->UpDown()->geometry(), QRect(2 + 39, 2, 15, 17)) << "client x 39 to 54";
    EXPECT_TRUE(Field->UpDown()->isVisible());
    // Relative to the client area, not to the field. The width is 54 - 15 - 2 = 37, and the height
    // is one more than the client's 17.
    EXPECT_EQ(Field->TextRect(), QRect(0, 0, 37, 18)) << "text from (0, 0) to (37, 18)";
    EXPECT_EQ(Field->ButtonWidth(), 15);
}

TEST_F(SpinLayoutTest, TextStaysLeftOfTheButtons) {
    Field->SetAlignment(taRightJustify);
    const int standardInk = RightmostInk(Field->UpDown()->x());
    EXPECT_LT(standardInk, 2 + 37);
    // The lower bound matters as much as the upper: text that was left-aligned, or missing with a
    // result of -1, would satisfy the first check alone.
    EXPECT_GT(standardInk, 2 + 37 - 8) << "right-aligned text ends near the text area's edge";

    Field->SetButtonKind(bkDiagonal);
    const int diagonalInk = RightmostInk(Field->ButtonContainer()->x());
    EXPECT_LT(diagonalInk, 2 + 34);
    EXPECT_GT(diagonalInk, 2 + 34 - 8);
}

TEST_F(SpinLayoutTest, TheDiagonalButtonSitsInASquareContainerInsideTheBorder) {
    Field->SetButtonKind(bkDiagonal);
    EXPECT_EQ(Field->UpDown(), nullptr);
    ASSERT_NE(Field->ButtonContainer(), nullptr);
    ASSERT_NE(Field->Button(), nullptr);
    // The side is the client height plus one, 17 + 1 = 18. The square ends at the right edge of
    // the client area, 54 - 18 = 36, and begins one pixel above it, over the border.
    EXPECT_EQ(Field->ButtonContainer()->geometry(), QRect(2 + 36, 2 - 1, 18, 18))
        << "client (36, -1), 18 x 18";
    EXPECT_EQ(Field->Button()->geometry(), QRect(0, 0, 18, 18));
    EXPECT_EQ(Field->Button()->FocusControl(), Field);
    EXPECT_EQ(Field->ButtonWidth(), 18);
    EXPECT_EQ(Field->TextRect(), QRect(0, 0, 34, 18)) << "ends at 54 - 18 - 2";
}

TEST_F(SpinLayoutTest, RightToLeftPutsTheButtonsOnTheLeft) {
    Field->setLayoutDirection(Qt::RightToLeft);
    EXPECT_EQ(Field->UpDown()->geometry(), QRect(2, 2, 15, 17));
    // The mirrored text area keeps its width of 37: it runs from 15 + 1 = 16 to 54 - 1 = 53.
    EXPECT_EQ(Field->TextRect(), QRect(16, 0, 37, 18)) << "from (BW + 1, 0) to (CW - 1, CH + 1)";

    Field->SetButtonKind(bkDiagonal);
    EXPECT_EQ(Field->ButtonContainer()->geometry(), QRect(2 - 1, 2 - 1, 18, 18));
    // Here it runs from 18 + 1 = 19 to 53, again as wide as in the left-to-right layout.
    EXPECT_EQ(Field->TextRect(), QRect(19, 0, 34, 18));
}

TEST_F(SpinLayoutTest, WithoutABorderTheButtonsFillTheFieldsHeight) {
    Field->setFrame(false);
    Field->resize(60, 21);
    EXPECT_EQ(Field->ClientRect(), QRect(0, 0, 60, 21));
    EXPECT_EQ(Field->UpDown()->geometry(), QRect(45, 0, 15, 21));
    Field->SetButtonKind(bkDiagonal);
    // Without a border the side is the plain client height, 21, and the container is not moved up
    // by a pixel.
    EXPECT_EQ(Field->ButtonContainer()->geometry(), QRect(60 - 21, 0, 21, 21));
}

TEST_F(SpinLayoutTest, SettingTheKindInForceRebuildsNothing) {
    // A QPointer becomes null when its object is deleted, so it can tell a replaced control from
    // one that is merely no longer returned by the field.
    const QPointer<TMyUpDown> upDown = Field->UpDown();
    Field->SetButtonKind(bkStandard);
    EXPECT_EQ(Field->UpDown(), upDown.data());

    Field->SetButtonKind(bkDiagonal);
    const QPointer<TSpinButton> button = Field->Button();
    EXPECT_EQ(Field->UpDown(), nullptr);
    // The field lets go of the old control at once, but its deletion is posted as an event.
    // Delivering the deferred deletions here makes it happen before the check.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(upDown.isNull()) << "the replaced up-down is freed";
    Field->SetButtonKind(bkDiagonal);
    EXPECT_EQ(Field->Button(), button.data());

    Field->SetButtonKind(bkStandard);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(button.isNull());
    ASSERT_NE(Field->UpDown(), nullptr);
    EXPECT_EQ(Field->UpDown()->geometry(), QRect(41, 2, 15, 17));
}

TEST_F(SpinLayoutTest, AFieldResizedBelowItsMinimumHeightGrowsBack) {
    Field->resize(58, 5);
    EXPECT_EQ(Field->height(), Field->MinimumHeight());
    // The buttons follow the corrected height, not the requested 5: the minimum less 2 pixels of
    // border at the top and bottom.
    EXPECT_EQ(Field->UpDown()->height(), Field->MinimumHeight() - 4);

    Field->resize(90, 40);
    EXPECT_EQ(Field->height(), 40);
    // At 90 x 40 the client area is 86 x 36, so the up-down starts at 90 - 2 - 15 = 73.
    EXPECT_EQ(Field->UpDown()->geometry(), QRect(90 - 2 - 15, 2, 15, 36));
    EXPECT_EQ(Field->TextRect(), QRect(0, 0, 86 - 15 - 2, 37));
}

TEST_F(SpinLayoutTest, ALargerFontRaisesTheMinimumHeight) {
    const int small = Field->MinimumHeight();
    QFont large = Field->font();
    large.setPixelSize(30);
    Field->setFont(large);
    EXPECT_GT(Field->MinimumHeight(), small + 15);
    EXPECT_EQ(Field->height(), 21) << "a new font alone does not resize the field";
    // The new minimum takes effect at the next resize. It has to be a different size, 20 instead
    // of 21, because resizing to the current size sends no event.
    Field->resize(58, 20);
    EXPECT_EQ(Field->height(), Field->MinimumHeight());
}

TEST_F(SpinLayoutTest, AnotherStyleLaysTheButtonsOutAgain) {
    TScrollExtentStyle narrow(10);
    Field->setStyle(&narrow);
    EXPECT_EQ(Field->UpDown()->geometry(), QRect(2 + 54 - 10, 2, 10, 17));
    EXPECT_EQ(Field->TextRect(), QRect(0, 0, 54 - 10 - 2, 18));
    // The local style is destroyed at the end of this test, before the field, so the field must go
    // back to the fixture's style first.
    Field->setStyle(&Style);
}

TEST_F(SpinLayoutTest, TheButtonsFollowTheFieldsEnabledState) {
    for (const TSpinButtonKind kind : {bkStandard, bkDiagonal}) {
        Field->SetButtonKind(kind);
        // Fetched after the kind is set, since switching the kind replaces the control and an
        // earlier pointer would refer to the old one.
        QWidget* buttons = kind == bkStandard ? static_cast<QWidget*>(Field->UpDown())
                                              : static_cast<QWidget*>(Field->Button());
        Field->setEnabled(false);
        EXPECT_FALSE(buttons->isEnabled()) << kind;
        Field->setEnabled(true);
        EXPECT_TRUE(buttons->isEnabled()) << kind;
    }
}

TEST_F(SpinLayoutTest, TheUpDownStepsTheFieldAndGivesItTheFocus) {
    TMyUpDown* upDown = Field->UpDown();
    // Three pixels from the top and the bottom are well inside the two arrow halves. The clicks
    // below go from 30 to 31 and then down twice to 29.
    const QPoint up(upDown->width() / 2, 3);
    const QPoint down(upDown->width() / 2, upDown->height() - 3);
    QTest::mouseClick(upDown, Qt::LeftButton, {}, up);
    EXPECT_EQ(Field->text(), u"31");
    EXPECT_TRUE(Field->hasFocus());
    QTest::mouseClick(upDown, Qt::LeftButton, {}, down);
    QTest::mouseClick(upDown, Qt::LeftButton, {}, down);
    EXPECT_EQ(Field->text(), u"29");
}

TEST_F(SpinLayoutTest, AnUpDownClickTakesTheFocusOnlyForATabStop) {
    // Delivered as the arrows deliver a step, without a mouse press on the field.
    Field->UpDown()->SetPosition(1);
    Field->UpDown()->ScrollNotification(TCustomUpDown::kPositionChangedCode, 1);
    EXPECT_EQ(Field->text(), u"31");
    EXPECT_TRUE(Field->hasFocus());
    EXPECT_EQ(Field->selectedText(), QString()) << "the step replaced the selected text";

    Other->setFocus();
    // ClickFocus does not include tabbing, so the field is no longer a tab stop. The step to 30
    // still happens, but the focus stays with the other edit.
    Field->setFocusPolicy(Qt::ClickFocus);
    Field->UpDown()->SetPosition(-1);
    Field->UpDown()->ScrollNotification(TCustomUpDown::kPositionChangedCode, -1);
    EXPECT_EQ(Field->text(), u"30");
    EXPECT_TRUE(Other->hasFocus());
}

TEST_F(SpinLayoutTest, TheDiagonalButtonStepsTheField) {
    Field->SetButtonKind(bkDiagonal);
    int top = 0;
    Field->OnTopClick = [&](QObject* sender) {
        ++top;
        // The event names the field as its sender, not the button inside it that was clicked.
        EXPECT_EQ(sender, Field);
    };
    TSpinButton* button = Field->Button();
    // On the 18 x 18 button the diagonal lies on x + y = 17. The point (4, 4) is above it and
    // steps up; (14, 14) is below it and steps down.
    QTest::mouseClick(button, Qt::LeftButton, {}, QPoint(4, 4));
    EXPECT_EQ(Field->text(), u"31");
    EXPECT_EQ(top, 1);
    EXPECT_TRUE(Field->hasFocus());
    QTest::mouseClick(button, Qt::LeftButton, {}, QPoint(14, 14));
    EXPECT_EQ(Field->text(), u"30");

    Field->setReadOnly(true);
    TBeepCounter beeps;
    // A step refused by a read-only field is answered with one beep, and the value stays.
    QTest::mouseClick(button, Qt::LeftButton, {}, QPoint(4, 4));
    EXPECT_EQ(Field->text(), u"30");
    EXPECT_EQ(beeps.Count(), 1);
}

TEST_F(SpinLayoutTest, AlignmentSwapsLeftAndRightInARightToLeftField) {
    const struct {
        Qt::LayoutDirection Direction;
        TAlignment Alignment;
        bool TextOnTheRight;
    } cases[] = {
        {Qt::LeftToRight, taLeftJustify, false},
        {Qt::LeftToRight, taRightJustify, true},
        {Qt::RightToLeft, taLeftJustify, true},
        {Qt::RightToLeft, taRightJustify, false},
    };
    for (const auto& c : cases) {
        Field->setLayoutDirection(c.Direction);
        Field->SetAlignment(c.Alignment);
        // The text area is relative to the client area while the grabbed image covers the whole
        // field, so it is moved by the border before pixels are read.
        const QRect text = Field->TextRect().translated(Field->ClientRect().topLeft());
        const QImage image = Field->grab().toImage();
        // Starting values beyond either end make the first dark pixel set both. If none is found,
        // right stays at -1 and the fatal check below stops before the sides are compared.
        int left = image.width(), right = -1;
        for (int y = 3; y < Field->height() - 3; ++y)
            for (int x = text.left() + 1; x < text.left() + text.width(); ++x)
                if (qGray(image.pixel(x, y)) < 100) {
                    left = std::min(left, x);
                    right = std::max(right, x);
                }
        ASSERT_GE(right, 0) << "no text drawn";
        const int middle = text.left() + text.width() / 2;
        // Both ends of the ink are compared with the middle, so the text has to lie wholly in one
        // half. Centred text, with its ends on different sides, would fail in each case.
        EXPECT_EQ(left > middle, c.TextOnTheRight) << c.Direction << " " << c.Alignment;
        EXPECT_EQ(right > middle, c.TextOnTheRight) << c.Direction << " " << c.Alignment;
    }
}

} // namespace
