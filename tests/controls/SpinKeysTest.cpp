// SPDX-License-Identifier: MIT
// The spin field under the keyboard and the mouse: arrow keys, typed characters, Enter and
// Escape, the clipboard, and what happens as the focus arrives and leaves.
#include "SpinEditPro.h"
#include "WidgetTestSupport.h"

#include <gtest/gtest.h>

#include <QClipboard>
#include <QContextMenuEvent>
#include <QDialog>
#include <QLocale>
#include <QMenu>
#include <QPushButton>
#include <QTest>

namespace {

// A window with a spin field, a plain edit to take the focus away, and a default button.
class SpinWindowTest : public testing::Test {
protected:
    void SetUp() override {
        Window.setGeometry(100, 100, 300, 120);
        Field = new TSpinEditPro(&Window);
        // The C locale fixes the decimal separator to a point, whatever the locale of the machine
        // that runs the tests.
        Field->setLocale(QLocale::c());
        Field->setGeometry(10, 10, 58, 21);
        Field->SetMinValue(1);
        Field->SetMaxValue(255);
        Field->SetValue(30);
        Other = new QLineEdit(&Window);
        Other->setGeometry(10, 40, 100, 21);
        Default = new QPushButton(QStringLiteral("&Trace Route"), &Window);
        Default->setGeometry(120, 10, 100, 25);
        Default->setDefault(true);
        QObject::connect(Default, &QPushButton::clicked, Default, [this] { ++DefaultClicks; });
        // Qt gives a widget the focus only in an active window. A fatal failure in SetUp also
        // keeps the test body from running, so a window that cannot be activated shows up here and
        // not as odd key results.
        ASSERT_TRUE(ShowActive(Window));
        // Focus arriving for this reason selects the whole text, so tests start with "30"
        // selected. A typed character would replace it, which is why tests that append move the
        // caret to the end first.
        Field->setFocus(Qt::OtherFocusReason);
        ASSERT_TRUE(Field->hasFocus());
    }

    // Puts the caret at the end of the text without a selection.
    void CaretToEnd() { Field->setCursorPosition(static_cast<int>(Field->text().size())); }

    // Owns the three widgets below as their Qt parent and deletes them when the fixture is
    // destroyed, so the raw pointers must not be deleted by a test.
    QWidget Window;
    TSpinEditPro* Field = nullptr;
    QLineEdit* Other = nullptr;
    QPushButton* Default = nullptr;
    int DefaultClicks = 0;
};

TEST_F(SpinWindowTest, UpAndDownStepWhateverTheModifiers) {
    const struct {
        Qt::Key Key;
        Qt::KeyboardModifiers Modifiers;
        const char16_t* Expected;
    } cases[] = {
        {Qt::Key_Up, Qt::NoModifier, u"31"},    {Qt::Key_Down, Qt::NoModifier, u"29"},
        {Qt::Key_Up, Qt::ShiftModifier, u"31"}, {Qt::Key_Up, Qt::ControlModifier, u"31"},
        {Qt::Key_Down, Qt::AltModifier, u"29"},
    };
    for (const auto& c : cases) {
        // Back to 30 before each key, so a case measures a single step and does not depend on the
        // one before it.
        Field->SetValue(30);
        QTest::keyClick(Field, c.Key, c.Modifiers);
        EXPECT_EQ(Field->text(), QString::fromUtf16(c.Expected)) << c.Key << " " << c.Modifiers;
    }
}

TEST_F(SpinWindowTest, WithoutArrowKeysUpIsLeftToTheEdit) {
    Field->SetArrowKeys(false);
    // Placing the caret also drops the selection left by SetUp.
    Field->setCursorPosition(1);
    QTest::keyClick(Field, Qt::Key_Up);
    QTest::keyClick(Field, Qt::Key_Down);
    EXPECT_EQ(Field->text(), u"30");
}

TEST_F(SpinWindowTest, OnKeyDownCanConsumeTheArrowKey) {
    int seen = 0;
    // The handler gets the key by reference and runs before the step. Setting it to 0 consumes the
    // key, so Up leaves 30 alone while Down, passed on unchanged, still steps to 29.
    Field->OnKeyDown = [&](QObject*, int& key, Qt::KeyboardModifiers) {
        ++seen;
        if (key == Qt::Key_Up)
            key = 0;
    };
    QTest::keyClick(Field, Qt::Key_Up);
    EXPECT_EQ(Field->text(), u"30");
    QTest::keyClick(Field, Qt::Key_Down);
    EXPECT_EQ(Field->text(), u"29");
    EXPECT_EQ(seen, 2);
}

TEST_F(SpinWindowTest, ArrowKeysClampAtTheLimitsAndRaiseTheClickEvents) {
    int top = 0, changes = 0;
    Field->OnTopClick = [&](QObject*) { ++top; };
    Field->OnChange = [&](QObject*) { ++changes; };
    Field->SetValue(255);
    // Going from 30 to 255 is a change of its own, so the counter starts again here and counts
    // only what the key causes.
    changes = 0;
    QTest::keyClick(Field, Qt::Key_Up);
    EXPECT_EQ(Field->text(), u"255");
    // The click event reports the request to step, not its success: it is raised at the maximum
    // too, where the text stays the same and OnChange is silent.
    EXPECT_EQ(top, 1);
    EXPECT_EQ(changes, 0);
}

// Text is what the field already holds when Char arrives; Accepted is the expected answer of
// AcceptsChar.
struct TCharCase {
    TValueType Type;
    const char16_t* Text;
    char16_t Char;
    bool Accepted;
};

TEST(SpinEditAcceptsChar, FollowsTheValueTypeAndTheWholeText) {
    // The filter judges one character, not whether the result is a number: a sign passes in an
    // integer field even after "-3-". In a float field the text matters, since a second separator
    // or a second exponent is refused, and "1E3" blocks a small e as well. Control characters such
    // as backspace pass, or editing keys would be lost.
    const TCharCase cases[] = {
        {vtInteger, u"30", u'5', true},  {vtInteger, u"30", u'+', true},
        {vtInteger, u"30", u'-', true},  {vtInteger, u"-3-", u'-', true},
        {vtInteger, u"30", u'a', false}, {vtInteger, u"30", u'.', false},
        {vtInteger, u"30", u' ', false}, {vtInteger, u"30", u'E', false},
        {vtInteger, u"30", u'\b', true}, {vtInteger, u"30", u'\x16', true},
        {vtFloat, u"15", u'.', true},    {vtFloat, u"1.5", u'.', false},
        {vtFloat, u"13", u'e', true},    {vtFloat, u"13", u'E', true},
        {vtFloat, u"1E3", u'e', false},  {vtFloat, u"1e3", u'E', false},
        {vtFloat, u"15", u',', false},   {vtFloat, u"15", u'a', false},
        {vtHex, u"1", u'f', true},       {vtHex, u"1", u'F', true},
        {vtHex, u"1", u'g', false},      {vtHex, u"1", u'.', false},
    };
    for (const auto& c : cases) {
        TSpinEditPro field;
        field.setLocale(QLocale::c());
        field.SetValueType(c.Type);
        // The text has to be in place before the question, because for floats the answer depends
        // on what the field already contains.
        field.setText(QString::fromUtf16(c.Text));
        EXPECT_EQ(field.AcceptsChar(QChar(c.Char)), c.Accepted)
            << "type " << c.Type << " text " << QString::fromUtf16(c.Text).toStdString() << " char "
            << static_cast<int>(c.Char);
    }
}

TEST(SpinEditAcceptsChar, TakesTheLocalesDecimalSeparator) {
    TSpinEditPro field;
    // German writes the decimal separator as a comma, so the comma is accepted and the point,
    // valid under the C locale, is refused.
    field.setLocale(QLocale(QLocale::German, QLocale::Germany));
    field.SetValueType(vtFloat);
    field.setText(QStringLiteral("15"));
    EXPECT_TRUE(field.AcceptsChar(u','));
    EXPECT_FALSE(field.AcceptsChar(u'.'));
}

TEST_F(SpinWindowTest, RejectedCharactersBeepAndStayOut) {
    int keyPresses = 0;
    Field->OnKeyPress = [&](QObject*, QChar&) { ++keyPresses; };
    CaretToEnd();
    TBeepCounter beeps;
    QTest::keyClicks(Field, QStringLiteral("a.x"));
    EXPECT_EQ(Field->text(), u"30");
    EXPECT_EQ(beeps.Count(), 3);
    // The filter runs before OnKeyPress, so the handler does not hear of rejected characters. The
    // two accepted ones below raise it twice.
    EXPECT_EQ(keyPresses, 0);
    QTest::keyClicks(Field, QStringLiteral("5-"));
    // Typing is not checked against the limits or for a readable number: "305-" stays although the
    // maximum is 255. Limits are applied when the focus leaves.
    EXPECT_EQ(Field->text(), u"305-");
    EXPECT_EQ(beeps.Count(), 3);
    EXPECT_EQ(keyPresses, 2);
}

TEST_F(SpinWindowTest, TextFromAnInputMethodOrAComposedKeyIsFilteredLikeTyping) {
    CaretToEnd();
    TBeepCounter beeps;
    QInputMethodEvent commit;
    // Committed text is filtered character by character: 1 and 2 are appended to "30", while the a
    // is dropped with one beep, not the whole commit.
    commit.setCommitString(QStringLiteral("1a2"));
    QApplication::sendEvent(Field, &commit);
    EXPECT_EQ(Field->text(), u"3012");
    EXPECT_EQ(beeps.Count(), 1);

    // The key code says nothing here, so the filter has to work from the event's text. Of "x5"
    // only the 5 gets in, and the x adds the second beep.
    QKeyEvent composed(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, QStringLiteral("x5"));
    QApplication::sendEvent(Field, &composed);
    EXPECT_EQ(Field->text(), u"30125");
    EXPECT_EQ(beeps.Count(), 2);
}

TEST_F(SpinWindowTest, OnKeyPressMayChangeOrDropTheCharacter) {
    Field->OnKeyPress = [](QObject*, QChar& c) {
        if (c == u'5')
            c = u'6';
        else if (c == u'7')
            c = QChar();
    };
    CaretToEnd();
    // The handler turns 5 into 6, drops 7 by setting a null character and leaves 8 alone, so "30"
    // grows to "3068".
    QTest::keyClicks(Field, QStringLiteral("578"));
    EXPECT_EQ(Field->text(), u"3068");
}

TEST_F(SpinWindowTest, EnterPressesTheDefaultButtonAndTheFieldKeepsTheFocus) {
    CaretToEnd();
    // Return is the main key and Enter the one on the keypad; both have to work. Window is a plain
    // QWidget, and in Qt it is QDialog that presses a default button on Enter, so the click has to
    // come from the field's own key handling.
    QTest::keyClick(Field, Qt::Key_Return);
    QTest::keyClick(Field, Qt::Key_Enter);
    EXPECT_EQ(DefaultClicks, 2);
    EXPECT_TRUE(Field->hasFocus());
    EXPECT_EQ(Field->text(), u"30");
}

TEST_F(SpinWindowTest, EnterDoesNothingWhileTheDefaultButtonIsDisabled) {
    Default->setEnabled(false);
    QTest::keyClick(Field, Qt::Key_Return);
    EXPECT_EQ(DefaultClicks, 0);
    EXPECT_TRUE(Field->hasFocus());
}

TEST_F(SpinWindowTest, EnterDroppedByOnKeyPressPressesNothing) {
    Field->OnKeyPress = [](QObject*, QChar& c) {
        // Enter reaches OnKeyPress as the carriage return character, 13. Dropping it there also
        // cancels the press of the default button.
        if (c.unicode() == 13)
            c = QChar();
    };
    QTest::keyClick(Field, Qt::Key_Return);
    EXPECT_EQ(DefaultClicks, 0);
}

TEST(SpinEditDialogKeys, EscapeReachesTheDialogsCancel) {
    QDialog dialog;
    auto* field = new TSpinEditPro(&dialog);
    field->setGeometry(10, 10, 58, 21);
    int rejected = 0;
    QObject::connect(&dialog, &QDialog::rejected, &dialog, [&] { ++rejected; });
    ASSERT_TRUE(ShowActive(dialog));
    field->setFocus(Qt::OtherFocusReason);
    // QDialog rejects itself when an Escape key event gets to it, which requires the focused field
    // to let the event pass on to its parent.
    QTest::keyClick(field, Qt::Key_Escape);
    EXPECT_EQ(rejected, 1);
}

TEST_F(SpinWindowTest, ClipboardCutAndPasteAreRefusedWhileTheEditorIsDisabled) {
    QClipboard* clipboard = QGuiApplication::clipboard();
    // Both common shortcuts for paste and for cut are tried. The fixture does not enable the
    // editor, so this also pins the disabled state as the default.
    const struct {
        Qt::Key Key;
        Qt::KeyboardModifiers Modifiers;
    } requests[] = {
        {Qt::Key_V, Qt::ControlModifier},
        {Qt::Key_Insert, Qt::ShiftModifier},
        {Qt::Key_X, Qt::ControlModifier},
        {Qt::Key_Delete, Qt::ShiftModifier},
    };
    TBeepCounter beeps;
    for (const auto& request : requests) {
        // The clipboard and the field hold different texts, so either leak shows: a paste would
        // turn the field into 77, and a cut would put 30 on the clipboard.
        clipboard->setText(QStringLiteral("77"));
        Field->SetValue(30);
        Field->selectAll();
        QTest::keyClick(Field, request.Key, request.Modifiers);
        EXPECT_EQ(Field->text(), u"30") << request.Key;
        EXPECT_EQ(clipboard->text(), u"77") << request.Key;
    }
    EXPECT_EQ(beeps.Count(), 0); // refused without a sound

    // Copying stays allowed, and so does typing.
    Field->selectAll();
    QTest::keyClick(Field, Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(clipboard->text(), u"30");
    CaretToEnd();
    QTest::keyClick(Field, Qt::Key_4);
    EXPECT_EQ(Field->text(), u"304");
}

TEST_F(SpinWindowTest, ClipboardCutAndPasteWorkWithTheEditorEnabled) {
    QClipboard* clipboard = QGuiApplication::clipboard();
    Field->SetEditorEnabled(true);
    clipboard->setText(QStringLiteral("77"));
    Field->selectAll();
    QTest::keyClick(Field, Qt::Key_V, Qt::ControlModifier);
    EXPECT_EQ(Field->text(), u"77");
    Field->selectAll();
    QTest::keyClick(Field, Qt::Key_X, Qt::ControlModifier);
    EXPECT_EQ(Field->text(), u"");
    EXPECT_EQ(clipboard->text(), u"77");

    // A read-only field takes no paste even so.
    Field->SetValue(30);
    Field->setReadOnly(true);
    Field->selectAll();
    // The clipboard was last seen holding 77, so a paste that went through would replace the
    // selected 30.
    QTest::keyClick(Field, Qt::Key_V, Qt::ControlModifier);
    EXPECT_EQ(Field->text(), u"30");
}

TEST_F(SpinWindowTest, TheMiddleButtonPastesTheSelectionOnlyWithTheEditorEnabled) {
    QClipboard* clipboard = QGuiApplication::clipboard();
    // The widget tests run on X11, which has one.
    ASSERT_TRUE(clipboard->supportsSelection()) << "no selection clipboard";
    clipboard->setText(QStringLiteral("9"), QClipboard::Selection);
    // Five pixels from the left edge at half height lies in the text area, clear of the buttons at
    // the right end.
    const QPoint inside(5, Field->height() / 2);
    QTest::mouseClick(Field, Qt::MiddleButton, {}, inside);
    EXPECT_EQ(Field->text(), u"30");
    Field->SetEditorEnabled(true);
    // Filled again so that the second click pastes a known text whatever the first click left in
    // the selection.
    clipboard->setText(QStringLiteral("9"), QClipboard::Selection);
    QTest::mouseClick(Field, Qt::MiddleButton, {}, inside);
    // Only the presence of the 9 is checked, since where it is inserted depends on where the click
    // lands between the digits.
    EXPECT_TRUE(Field->text().contains(u'9'));
}

TEST_F(SpinWindowTest, TheContextMenuOffersNoCutOrPasteWhileTheEditorIsDisabled) {
    // A line edit enables Paste only while the clipboard holds text, and Cut and Copy only with a
    // selection. Without both, disabled entries would prove nothing about the editor setting.
    QGuiApplication::clipboard()->setText(QStringLiteral("77"));
    for (const bool editorEnabled : {false, true}) {
        Field->SetEditorEnabled(editorEnabled);
        Field->selectAll();
        QContextMenuEvent request(QContextMenuEvent::Mouse, QPoint(5, 5),
                                  Field->mapToGlobal(QPoint(5, 5)));
        QApplication::sendEvent(Field, &request);
        // The menu is opened without blocking, so it is already the active popup when sendEvent
        // returns.
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        ASSERT_NE(menu, nullptr);
        int checked = 0;
        // Action texts may carry the shortcut after a tab, as in "Cu&t" followed by Ctrl+X. Only
        // the part before the tab is compared, against the caption as translated for QLineEdit.
        const auto captioned = [](const QAction* action, const char* caption) {
            return action->text().section(u'\t', 0, 0) == QLineEdit::tr(caption);
        };
        for (QAction* action : menu->actions()) {
            if (captioned(action, "Cu&t") || captioned(action, "&Paste")) {
                EXPECT_EQ(action->isEnabled(), editorEnabled) << action->text().toStdString();
                ++checked;
            }
            if (captioned(action, "&Copy")) {
                EXPECT_TRUE(action->isEnabled());
            }
        }
        // Proves that both Cut and Paste were found. Otherwise a missing or renamed entry would
        // skip its check unnoticed.
        EXPECT_EQ(checked, 2);
        menu->close();
        // Lets the event loop finish closing the menu before the next round asks for the active
        // popup.
        QTest::qWait(10);
    }
}

TEST_F(SpinWindowTest, TheFocusArrivingFromTheKeyboardSelectsTheText) {
    const struct {
        Qt::FocusReason Reason;
        bool SelectsAll;
    } cases[] = {
        {Qt::TabFocusReason, true},    {Qt::BacktabFocusReason, true},
        {Qt::OtherFocusReason, true},  {Qt::ShortcutFocusReason, true},
        {Qt::MouseFocusReason, false},
    };
    for (const auto& c : cases) {
        // The focus has to leave first, because setFocus on a widget that already has it brings no
        // new focus event. The selection is then dropped so that one from the last case is not
        // mistaken for a new one.
        Other->setFocus(Qt::OtherFocusReason);
        Field->deselect();
        Field->setFocus(c.Reason);
        EXPECT_EQ(Field->hasSelectedText() && Field->selectedText() == Field->text(), c.SelectsAll)
            << c.Reason;
    }
}

TEST_F(SpinWindowTest, AClickIntoTheFieldDoesNotSelectAll) {
    Other->setFocus(Qt::OtherFocusReason);
    QTest::mouseClick(Field, Qt::LeftButton, {}, QPoint(4, Field->height() / 2));
    EXPECT_TRUE(Field->hasFocus());
    EXPECT_FALSE(Field->hasSelectedText());
}

TEST_F(SpinWindowTest, LeavingTheFieldClampsTheTextOnlyWhenItIsOutOfLimits) {
    // While focused, the value is read from the text as typed: 999 reads as 999, and text that is
    // no number, such as "1-2", reads as the minimum, 100. On leaving, the text is rewritten only
    // if it is unreadable or outside the limits, so "+30" and "007" keep their form. With both
    // limits at 0 there is no limit, and -999999 stays.
    const struct {
        long double Min, Max;
        const char16_t* Typed;
        std::int32_t WhileFocused;
        const char16_t* After;
        std::int32_t AfterValue;
    } cases[] = {
        {1, 255, u"999", 999, u"255", 255},     {1, 255, u"0", 0, u"1", 1},
        {1, 255, u"+30", 30, u"+30", 30},       {1, 255, u"007", 7, u"007", 7},
        {100, 10000, u"", 100, u"", 100},       {100, 10000, u"-", 100, u"-", 100},
        {100, 10000, u"1-2", 100, u"1-2", 100}, {0, 0, u"-999999", -999999, u"-999999", -999999},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(QString::fromUtf16(c.Typed).toStdString());
        Field->setFocus(Qt::OtherFocusReason);
        Field->SetMinValue(c.Min);
        Field->SetMaxValue(c.Max);
        // Emptying the field by keyboard keeps the whole case on the typing path; for the empty
        // case Backspace alone produces the text.
        Field->selectAll();
        QTest::keyClick(Field, Qt::Key_Backspace);
        QTest::keyClicks(Field, QString::fromUtf16(c.Typed));
        ASSERT_EQ(Field->text(), QString::fromUtf16(c.Typed));
        EXPECT_EQ(Field->AsInteger(), c.WhileFocused);
        QString seenOnExit;
        Field->OnExit = [&](QObject*) { seenOnExit = Field->text(); };
        // Moving the focus raises OnExit before the text is clamped, so the handler sees "999"
        // although the field shows "255" afterwards.
        Other->setFocus(Qt::TabFocusReason);
        // The handler refers to seenOnExit, which ends with this round of the loop, so it must be
        // removed before the field can lose the focus again.
        Field->OnExit = nullptr;
        EXPECT_EQ(seenOnExit, QString::fromUtf16(c.Typed)) << "OnExit sees the text as typed";
        EXPECT_EQ(Field->text(), QString::fromUtf16(c.After));
        EXPECT_EQ(Field->AsInteger(), c.AfterValue);
    }
}

TEST_F(SpinWindowTest, StepsAfterAFailedReadStartFromTheMinimum) {
    Field->SetMinValue(100);
    Field->SetMaxValue(10000);
    Field->SetIncrement(100);
    // Empty text reads as the minimum, 100, and one step of 100 gives 200.
    Field->setText(QString());
    QTest::keyClick(Field, Qt::Key_Up);
    EXPECT_EQ(Field->text(), u"200");
}

TEST_F(SpinWindowTest, APopupTakingTheFocusIsNotLeavingTheField) {
    // 999 lies above the maximum of 255, so treating the popup as an exit would show at once as a
    // clamped text.
    Field->setText(QStringLiteral("999"));
    QMenu popup;
    popup.addAction(QStringLiteral("x"));
    popup.popup(Field->mapToGlobal(QPoint(0, 0)));
    // popup() returns immediately. The wait lets the focus changes be delivered, here for opening
    // and below for closing.
    QTest::qWait(50);
    popup.close();
    QTest::qWait(50);
    EXPECT_EQ(Field->text(), u"999");
}

} // namespace
