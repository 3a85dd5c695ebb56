// SPDX-License-Identifier: MIT
// The main window as created: controls, texts, places, states, keyboard and resizing.
#include "FormFont.h"
#include "ProgramIcon.h"
#include "ScriptedTraceServices.h"
#include "SpinEditPro.h"
#include "WindowDriver.h"
#include "WindowTestTools.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QContextMenuEvent>
#include <QGroupBox>
#include <QHeaderView>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QSignalSpy>
#include <QStatusBar>
#include <QStyle>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>
#include <QWindow>

#include <gmock/gmock.h>

namespace {

using ::testing::ElementsAre;
using namespace Qt::StringLiterals;

// Shared ground for the window tests. GoogleTest builds a new fixture for each test, so answers
// and addresses scripted into FNetwork in one test never reach the next. Each test hands it to the
// window it creates as a local, so the window is gone before the scripted network is. A test that
// traces must fill FNetwork before it clicks.
class WindowLayoutTest : public TWindowTest {
protected:
    TScriptedTraceServices FNetwork;
};

// A right click as the desktop delivers it, so that the toolkit turns it into a context-menu
// request the way it does for a real mouse.
void RightClick(QWidget* widget, QPoint position) {
    // The click goes to the native window, not to the widget, because a click sent straight to a
    // widget yields only mouse events and no context-menu request. windowHandle() is null until
    // the native window exists, so the widget's window must have been shown first.
    QWindow* window = widget->window()->windowHandle();
    // The caller's position counts from the widget's own corner; the native window expects it from
    // the window's corner.
    const QPoint inWindow = widget->mapTo(widget->window(), position);
    QTest::mouseClick(window, Qt::RightButton, Qt::NoModifier, inWindow);
}

// Tries the widget kinds one after another and reads the text from the first that fits.
// QAbstractButton covers both push buttons and the check box. A widget of no listed kind, such as
// a plain panel, gives an empty string, which is what its table row expects.
QString CaptionOf(const QWidget* widget) {
    if (auto* label = qobject_cast<const QLabel*>(widget))
        return label->text();
    if (auto* box = qobject_cast<const QGroupBox*>(widget))
        return box->title();
    if (auto* button = qobject_cast<const QAbstractButton*>(widget))
        return button->text();
    if (auto* edit = qobject_cast<const QLineEdit*>(widget))
        return edit->text();
    return QString();
}

// Compares the whole form with one table. Geometries are relative to the parent, so a control
// keeps its numbers when its group box moves. The rows tile the design height: Panel1 takes 83,
// the list 234 from there to 317, the status bar 19 more, which makes 336.
TEST_F(WindowLayoutTest, EveryControlHasItsParentPlaceTextAndState) {
    auto shown = ShownWindow(FNetwork);
    TTraceRoute& window = *shown;
    const TWindowDriver driver(window);
    const auto control = [&](std::string_view name) { return driver.Control(name); };
    struct Control {
        const char* name;
        QWidget* parent;
        QRect geometry;
        QString caption;
        bool enabled;
    };
    // The parent is looked up by name as well, so a control that sits at the right place in the
    // wrong container still fails.
    const Control controls[] = {
        {"GroupBox1", control("Panel1"), {0, 4, 214, 69}, u" Host/Address "_s, true},
        {"Label4", control("GroupBox1"), {10, 19, 56, 13}, u"IP Address:"_s, true},
        {"_addr", control("GroupBox1"), {70, 16, 134, 21}, QString(), true},
        {"_resolve",
         control("GroupBox1"),
         {13, 45, 180, 17},
         u"Resolve addresses to hostnames"_s,
         true},
        {"GroupBox2", control("Panel1"), {219, 4, 157, 69}, u" Options "_s, true},
        {"Label2", control("GroupBox2"), {12, 19, 75, 13}, u"Maximum Hops:"_s, true},
        {"_MaxHops", control("GroupBox2"), {90, 16, 58, 21}, u"30"_s, true},
        {"Label3", control("GroupBox2"), {10, 43, 77, 13}, u"Timeout (in ms):"_s, true},
        {"_Timeout", control("GroupBox2"), {90, 40, 58, 21}, u"2500"_s, true},
        {"_bTracert", control("Panel1"), {388, 12, 75, 25}, u"&Trace Route"_s, true},
        {"_bCancel", control("Panel1"), {388, 44, 75, 25}, u"&Cancel"_s, false},
        {"Panel1", window.centralWidget(), {0, 0, 471, 83}, QString(), true},
        {"_tracert", window.centralWidget(), {0, 83, 471, 234}, QString(), true},
        {"_sb", &window, {0, 317, 471, 19}, QString(), true},
    };
    // A missing control ends the test at the ASSERT, before the pointer is used; a wrong place,
    // text or state is only recorded, so one run reports every differing row under its name.
    for (const Control& c : controls) {
        SCOPED_TRACE(c.name);
        const QWidget* widget = control(c.name);
        ASSERT_NE(widget, nullptr);
        EXPECT_EQ(widget->parentWidget(), c.parent);
        EXPECT_EQ(widget->geometry(), c.geometry);
        EXPECT_EQ(CaptionOf(widget), c.caption);
        EXPECT_EQ(widget->isEnabled(), c.enabled);
    }
    EXPECT_FALSE(driver.Resolve());
    EXPECT_TRUE(driver.Control<QPushButton>("_bTracert")->isDefault());
    // The alignment also carries vertical flags, so the right-align bit is masked out instead of
    // comparing the whole value.
    EXPECT_TRUE(driver.Control<QLabel>("Label4")->alignment() & Qt::AlignRight);
    EXPECT_TRUE(driver.Control<QLabel>("Label3")->alignment() & Qt::AlignRight);
}

// The window is never shown here: caption, size and idle state have to be in place once the
// constructor returns. QWIDGETSIZE_MAX is Qt's value for "no upper limit", so the window may grow
// freely but has a floor at its design size.
TEST_F(WindowLayoutTest, TheWindowHasItsCaptionSizeAndIdleState) {
    TTraceRoute window(FNetwork);
    EXPECT_EQ(window.windowTitle(), u" Hopwarden"_s);
    EXPECT_EQ(window.size(), QSize(471, 336));
    EXPECT_EQ(window.minimumSize(), QSize(471, 336));
    EXPECT_EQ(window.maximumSize(), QSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX));
    EXPECT_FALSE(window.windowIcon().isNull());
    EXPECT_FALSE(window.TraceRunning());
    EXPECT_EQ(TWindowDriver(window).RowCount(), 0);
}

TEST_F(WindowLayoutTest, SpinFieldsHaveTheirLimitsStepsAndValues) {
    TTraceRoute window(FNetwork);
    const TWindowDriver driver(window);
    struct Spin {
        const char* name;
        TSpinEditPro* field;
        long double minValue, maxValue, value, increment;
    };
    // In the order of the fields: minimum, maximum, starting value, step. All are whole numbers,
    // which long double holds exactly, so plain equality is enough. The starting values are the
    // same 30 and 2500 that the control table expects as text.
    const Spin spins[] = {
        {"_MaxHops", driver.Control<TSpinEditPro>("_MaxHops"), 1, 255, 30, 1},
        {"_Timeout", driver.Control<TSpinEditPro>("_Timeout"), 100, 10000, 2500, 100},
    };
    for (const Spin& spin : spins) {
        SCOPED_TRACE(spin.name);
        ASSERT_NE(spin.field, nullptr);
        EXPECT_EQ(spin.field->MinValue(), spin.minValue);
        EXPECT_EQ(spin.field->MaxValue(), spin.maxValue);
        EXPECT_EQ(spin.field->Value(), spin.value);
        EXPECT_EQ(spin.field->Increment(), spin.increment);
        EXPECT_EQ(spin.field->ButtonKind(), bkStandard);
        EXPECT_FALSE(spin.field->EditorEnabled());
        EXPECT_EQ(spin.field->ValueType(), vtInteger);
    }
}

TEST_F(WindowLayoutTest, HopListHasItsColumnsAndListSettings) {
    TTraceRoute window(FNetwork);
    QTreeWidget* list = TWindowDriver(window).HopList();
    struct Column {
        QString caption;
        int width;
        Qt::Alignment alignment;
    };
    // The widths add up to 32 + 125 + 236 + 58 = 451, which leaves 20 of the list's 471 pixels
    // free at the design width.
    const Column columns[] = {
        {u"Hop"_s, 32, Qt::AlignLeft},
        {u"IP Address"_s, 125, Qt::AlignLeft},
        {u"Host Name"_s, 236, Qt::AlignLeft},
        {u"Time (ms)"_s, 58, Qt::AlignRight},
    };
    ASSERT_EQ(list->columnCount(), 4);
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(list->headerItem()->text(i), columns[i].caption);
        EXPECT_EQ(list->header()->sectionSize(i), columns[i].width);
        // Only the horizontal part is compared, since a header item's alignment may hold vertical
        // flags too.
        EXPECT_EQ(Qt::Alignment(list->headerItem()->textAlignment(i)) & Qt::AlignHorizontal_Mask,
                  columns[i].alignment);
    }
    EXPECT_FALSE(list->header()->isHidden());
    EXPECT_FALSE(list->rootIsDecorated());
    EXPECT_EQ(list->selectionMode(), QAbstractItemView::SingleSelection);
    EXPECT_EQ(list->selectionBehavior(), QAbstractItemView::SelectRows);
    EXPECT_EQ(list->editTriggers(), QAbstractItemView::NoEditTriggers);
    EXPECT_FALSE(list->isSortingEnabled());
    // With this policy the list opens no menu by itself but emits a signal with the position,
    // which the window has to answer by opening the popup menu.
    EXPECT_EQ(list->contextMenuPolicy(), Qt::CustomContextMenu);
}

// The window is shown and exposed first because the status bar places its panels when it is laid
// out; their geometry means nothing before that.
TEST_F(WindowLayoutTest, StatusBarHasTwoPanelsAndASizeGrip) {
    TTraceRoute window(FNetwork);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    const TWindowDriver driver(window);
    const QStatusBar* bar = driver.Control<QStatusBar>("_sb");
    const QLabel* panel0 = driver.PanelLabel(0);
    const QLabel* panel1 = driver.PanelLabel(1);
    EXPECT_TRUE(bar->isSizeGripEnabled());
    EXPECT_EQ(panel0->parentWidget(), bar);
    EXPECT_EQ(panel1->parentWidget(), bar);
    EXPECT_EQ(panel0->width(), 200);
    EXPECT_EQ(window.PanelText(0), u" Ready"_s);
    EXPECT_EQ(window.PanelText(1), QString());
    // Panel 1 takes the rest of the bar up to the size grip.
    EXPECT_GT(panel1->geometry().left(), panel0->geometry().right());
    // The 30 pixels are the allowance for the size grip at the right end; a second panel that
    // stopped earlier would fail.
    EXPECT_GT(panel1->geometry().right(), bar->width() - 30);
}

TEST_F(WindowLayoutTest, PopupMenuHasItsItemsInOrder) {
    TTraceRoute window(FNetwork);
    const TWindowDriver driver(window);
    const QList<QAction*> items = driver.HopListMenu()->actions();
    // The count is an ASSERT because the lines below index the list up to 3.
    ASSERT_EQ(items.size(), 4);
    EXPECT_EQ(items[0], driver.Command("CopyIPaddress"));
    EXPECT_EQ(items[1], driver.Command("CopyHostName"));
    EXPECT_EQ(items[2], driver.Command("N1"));
    EXPECT_EQ(items[3], driver.Command("SaveSettings"));
    EXPECT_EQ(items[0]->text(), u"Copy IP Address to Clipboard"_s);
    EXPECT_EQ(items[1]->text(), u"Copy Host Name to Clipboard"_s);
    EXPECT_TRUE(items[2]->isSeparator());
    EXPECT_EQ(items[3]->text(), u"Save Settings"_s);
    // With no row in the list there is nothing to copy, so both copy commands start disabled,
    // while saving the settings does not depend on rows.
    EXPECT_FALSE(driver.Enabled("CopyIPaddress"));
    EXPECT_FALSE(driver.Enabled("CopyHostName"));
    EXPECT_TRUE(driver.Enabled("SaveSettings"));
}

// Opens the same menu in both ways. It must be seen closed in between, or the second wait would be
// satisfied by the menu left over from the right click.
TEST_F(WindowLayoutTest, PopupMenuOpensOnRightClickAndOnTheContextMenuKey) {
    auto window = ShownWindow(FNetwork);
    TWindowDriver driver(*window);
    QMenu* menu = driver.HopListMenu();
    driver.RightClickHopList(QPoint(40, 40));
    ASSERT_TRUE(WaitFor([&] { return menu->isVisible(); }, 5000));
    menu->close();
    ASSERT_TRUE(WaitFor([&] { return !menu->isVisible(); }, 5000));

    // What the desktop sends for the context-menu key while the list has the focus.
    driver.HopList()->setFocus();
    driver.RequestHopListMenu(QContextMenuEvent::Keyboard, QPoint(10, 10));
    ASSERT_TRUE(WaitFor([&] { return menu->isVisible(); }, 5000));
    menu->close();
}

// Closes the next modal window once it is up, and tells which class it was.
void CloseNextModal(QString& className) {
    // Call this before the action that opens the dialog: a modal dialog runs its own event loop
    // inside that action, and only a timer already set can fire there. The string is captured by
    // reference and must outlive the timer.
    QTimer::singleShot(10, qApp, [&className] {
        QWidget* modal = QApplication::activeModalWidget();
        if (modal == nullptr) {
            // No dialog yet, so try again in another 10 ms. There is no limit on the attempts; the
            // caller's own checks have to notice a dialog that never comes.
            CloseNextModal(className);
            return;
        }
        // The name is taken before close(), since the dialog may not exist for long afterwards.
        className = QString::fromLatin1(modal->metaObject()->className());
        modal->close();
    });
}

// Reaches the About dialog by its shortcut and then by the menu. The spy counts over both ways, so
// it must read 1 after F1 and 2 at the end; a key press that triggered the command twice would
// show.
TEST_F(WindowLayoutTest, AboutCommandIsOfferedByF1AndTheTopPanelMenu) {
    auto window = ShownWindow(FNetwork);
    const TWindowDriver driver(*window);
    QMenu* menu = driver.WindowMenu();
    QAction* about = driver.Command("FAboutItem");
    EXPECT_EQ(about->text(), u"&About..."_s);
    EXPECT_EQ(menu->actions().value(0), about);
    QSignalSpy triggered(about, &QAction::triggered);

    QString shown;
    // Set before the key press. The checks after F1 do not wait, so they also require that the
    // dialog was opened and closed within that press.
    CloseNextModal(shown);
    QTest::keyClick(window.get(), Qt::Key_F1);
    EXPECT_EQ(triggered.size(), 1);
    EXPECT_EQ(shown, u"TAboutForm"_s);

    // The panel is 83 pixels high and the Cancel button ends above y = 69, so (430, 78) hits the
    // panel itself and not a button.
    RightClick(driver.Control("Panel1"), QPoint(430, 78));
    ASSERT_TRUE(WaitFor([&] { return menu->isVisible(); }, 5000));
    // Emptied so that the wait below cannot be satisfied by the name left from the F1 round.
    shown.clear();
    CloseNextModal(shown);
    // A menu opened by the mouse has no current item; Down moves to the first one, which was
    // checked above to be the About command.
    QTest::keyClick(menu, Qt::Key_Down);
    QTest::keyClick(menu, Qt::Key_Return);
    ASSERT_TRUE(WaitFor([&] { return !shown.isEmpty(); }, 5000));
    EXPECT_EQ(shown, u"TAboutForm"_s);
    EXPECT_EQ(triggered.size(), 2);
}

// "Copy All" and "Save Report..." follow "&About..." in the window's menu, each with its
// shortcut, and are enabled exactly while the hop list holds a row; "&Watch Route..." last.
TEST_F(WindowLayoutTest, TheWholeTraceCommandsFollowAboutAndTheRows) {
    FNetwork.answers = RouterPath(2, 2, "10.0.0.2");
    // Only this name gets an address. The second target of the test has none, which is how it
    // comes to be unresolved.
    FNetwork.addresses["10.0.0.2"] = "10.0.0.2";
    auto window = ShownWindow(FNetwork);
    TWindowDriver driver(*window);
    QAction* copyAll = driver.Command("CopyAll");
    QAction* saveReport = driver.Command("SaveReport");
    const QList<QAction*> items = driver.WindowMenu()->actions();
    ASSERT_EQ(items.size(), 5);
    EXPECT_EQ(items[0], driver.Command("FAboutItem"));
    EXPECT_TRUE(items[1]->isSeparator());
    EXPECT_EQ(items[2], copyAll);
    EXPECT_EQ(items[3], saveReport);
    EXPECT_EQ(items[4], driver.Command("WatchRoute"));
    EXPECT_EQ(copyAll->text(), u"Copy All"_s);
    EXPECT_EQ(saveReport->text(), u"Save Report..."_s);
    EXPECT_EQ(copyAll->shortcut(), QKeySequence(u"Ctrl+Shift+C"_s));
    EXPECT_EQ(saveReport->shortcut(), QKeySequence(u"Ctrl+S"_s));

    // Checks on every call that the two commands agree, so the one value returned speaks for both.
    const auto enabled = [&] {
        EXPECT_EQ(copyAll->isEnabled(), saveReport->isEnabled());
        return copyAll->isEnabled();
    };
    EXPECT_FALSE(enabled()) << "no rows yet";
    // The state is read right after the click, before the wait lets the trace go on, to catch the
    // list while it is empty. An ASSERT that fails in here leaves only this lambda, not the test.
    const auto traceTo = [&](const QString& target) {
        driver.SetTarget(target);
        driver.ClickTrace();
        EXPECT_FALSE(enabled()) << "the start empties the list";
        ASSERT_TRUE(WaitFor([&] { return !window->TraceRunning(); }));
    };
    traceTo(u"10.0.0.2"_s);
    EXPECT_TRUE(enabled()) << "two rows";
    // The list still holds two rows from the trace before, so this also shows that a failed start
    // does not leave the commands enabled over old rows.
    traceTo(u"no-such-host.invalid"_s);
    EXPECT_FALSE(enabled()) << "an unresolved target leaves no row";
}

TEST_F(WindowLayoutTest, TheTraceButtonHasTheFocusWhenFirstShown) {
    auto window = ShownWindow(FNetwork);
    // focusWidget() is null while no window of the program is active, so the check relies on the
    // window having been activated as well as shown.
    EXPECT_EQ(QApplication::focusWidget(), TWindowDriver(*window).Control("_bTracert"));
}

// Six presses of Tab over six controls must end where they began, so the address field stands
// first and last in the expected list. Cancel is absent because it is disabled while no trace
// runs.
TEST_F(WindowLayoutTest, TabVisitsTheControlsInOrderSkippingDisabledOnes) {
    auto window = ShownWindow(FNetwork);
    const TWindowDriver driver(*window);
    const auto control = [&](std::string_view name) { return driver.Control(name); };
    control("_addr")->setFocus();
    ASSERT_TRUE(WaitFor([&] { return control("_addr")->hasFocus(); }));
    QList<QWidget*> visited{QApplication::focusWidget()};
    for (int i = 0; i < 6; ++i) {
        // The key goes to whichever widget has the focus at that moment, so each step starts from
        // where the last one really ended.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        visited.append(QApplication::focusWidget());
    }
    const QList<QWidget*> expected{control("_addr"),    control("_resolve"),  control("_MaxHops"),
                                   control("_Timeout"), control("_bTracert"), control("_tracert"),
                                   control("_addr")};
    EXPECT_EQ(visited, expected);
}

// Wherever Tab puts the keyboard focus, the user sees it: each control that takes it looks
// different with it than without it, in the toolkit's default style.
TEST_F(WindowLayoutTest, TheKeyboardFocusShowsOnEveryControlThatTakesIt) {
    FNetwork.answers = RouterPath(2, 2, "10.0.0.2");
    FNetwork.addresses["10.0.0.2"] = "10.0.0.2";
    auto window = ShownWindow(FNetwork);
    TWindowDriver driver(*window);
    struct Case {
        const char* name;
        QWidget* control;
        bool withRows;
    };
    // The order matters: the case with rows comes last, since its trace fills the list and the
    // empty-list case could not be tested after it.
    const Case cases[] = {
        {"address field", driver.Control("_addr"), false},
        {"resolve box", driver.Control("_resolve"), false},
        {"hop count", driver.Control("_MaxHops"), false},
        {"timeout", driver.Control("_Timeout"), false},
        {"Trace Route", driver.Control("_bTracert"), false},
        {"empty hop list", driver.Control("_tracert"), false},
        {"hop list with rows", driver.Control("_tracert"), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.withRows) {
            driver.SetTarget(u"10.0.0.2"_s);
            driver.ClickTrace();
            ASSERT_TRUE(WaitFor([&] { return !window->TraceRunning(); }));
        }
        // Tab from the control before it, as the user does.
        QWidget* before = c.control->previousInFocusChain();
        // The focus chain is a ring of all the window's widgets, including labels, panels and
        // disabled controls, so those are passed over until one is found that Tab can really stop
        // at. From the hop list, for example, the walk passes the disabled Cancel button and stops
        // at Trace Route.
        while (!(before->focusPolicy() & Qt::TabFocus) || !before->isEnabled() ||
               !before->isVisible())
            before = before->previousInFocusChain();
        before->setFocus(Qt::TabFocusReason);
        ASSERT_TRUE(WaitFor([&] { return before->hasFocus(); }));
        // Taken while the control before it has the focus. Both pictures hold this control alone,
        // so a change elsewhere in the window cannot make them differ.
        const QImage without = c.control->grab().toImage();
        QTest::keyClick(before, Qt::Key_Tab);
        ASSERT_TRUE(WaitFor([&] { return c.control->hasFocus(); }));
        EXPECT_NE(c.control->grab().toImage(), without);
    }
}

// Asks for 300 by 200 and expects the design size back: resize() is held to the minimum size at
// once, so no wait is needed.
TEST_F(WindowLayoutTest, TheWindowDoesNotShrinkBelowItsDesignSize) {
    auto window = ShownWindow(FNetwork);
    window->resize(300, 200);
    EXPECT_EQ(window->size(), QSize(471, 336));
    EXPECT_EQ(TWindowDriver(*window).HopList()->geometry(), QRect(0, 83, 471, 234));
}

TEST_F(WindowLayoutTest, ALargerWindowGrowsOnlyTheHopList) {
    auto window = ShownWindow(FNetwork);
    const TWindowDriver driver(*window);
    // Geometries are relative to the parent, so the controls inside the group boxes only prove
    // they stay put within them; the boxes and buttons are listed too, to pin them in the growing
    // panel.
    QWidget* const fixed[] = {
        driver.Control("GroupBox1"), driver.Control("GroupBox2"), driver.Control("_bTracert"),
        driver.Control("_bCancel"),  driver.Control("_addr"),     driver.Control("_resolve"),
        driver.Control("_MaxHops"),  driver.Control("_Timeout"),  driver.Control("Label2"),
        driver.Control("Label3"),    driver.Control("Label4")};
    QWidget* const bar = driver.Control("_sb");
    QTreeWidget* const list = driver.HopList();
    QList<QRect> before;
    for (QWidget* widget : fixed)
        before.append(widget->geometry());

    window->resize(800, 600);
    // bottom() is the last row inside the rectangle, so a bar 19 high starting at 581 ends at 581
    // + 19 - 1 = 599. The wait gives the layout time to follow the resize.
    ASSERT_TRUE(WaitFor([&] { return bar->geometry().bottom() == 599; }));

    EXPECT_EQ(driver.Control("Panel1")->geometry(), QRect(0, 0, 800, 83));
    // The list gets all the height that the panel and the bar leave: 600 - 83 - 19 = 498.
    EXPECT_EQ(list->geometry(), QRect(0, 83, 800, 600 - 83 - 19));
    EXPECT_EQ(bar->geometry(), QRect(0, 581, 800, 19));
    EXPECT_EQ(driver.PanelLabel(0)->width(), 200);
    for (std::size_t i = 0; i < std::size(fixed); ++i)
        EXPECT_EQ(fixed[i]->geometry(), before[static_cast<int>(i)]) << fixed[i]->objectName();
    // The columns keep their widths, so the added width stays empty to the right of the last one.
    const int widths[] = {32, 125, 236, 58};
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(list->header()->sectionSize(i), widths[i]) << "column " << i;
}

TEST_F(WindowLayoutTest, EveryFixedTextFitsItsControlInTheWindowFont) {
    TTraceRoute window(FNetwork);
    const TWindowDriver driver(window);
    const QFont font = window.font();
    EXPECT_EQ(font.pixelSize(), kFormFontPixelSize);
    const QStyle* style = window.style();
    const auto* resolve = driver.Control<QCheckBox>("_resolve");
    // The text of the check box has only what the box mark and the gap after it leave of the 180
    // pixels. Both come from the style, so the room follows the desktop's look.
    const int checkRoom = resolve->width() - style->pixelMetric(QStyle::PM_IndicatorWidth) -
                          style->pixelMetric(QStyle::PM_CheckBoxLabelSpacing);
    const auto label = [&](std::string_view name) {
        const auto* widget = driver.Control<QLabel>(name);
        return TTextBox{widget->text(), widget->width()};
    };
    // The button's text is given without its ampersand, which marks the shortcut letter and is not
    // drawn. The header text loses the style's margin on both sides of its 58 pixels.
    const QList<TTextBox> boxes{
        label("Label4"),
        label("Label2"),
        label("Label3"),
        {resolve->text(), checkRoom},
        {u"Trace Route"_s, driver.Control("_bTracert")->width() - 8},
        {u"Time (ms)"_s, 58 - 2 * style->pixelMetric(QStyle::PM_HeaderMargin)},
    };
    // Each text is tried alone, so a failure names the one that is too wide.
    for (const TTextBox& box : boxes)
        EXPECT_TRUE(TextsFit(font, {box})) << box.text.toStdString();
    // Every control shows the window's font; the status bar keeps the desktop's.
    for (const char* name : {"Label3", "_resolve", "_bTracert"})
        EXPECT_EQ(driver.Control(name)->font(), font) << name;
}

// Every status text the program writes is read whole in its panel at the design width: the
// status bar's font is narrowed as far as that needs, the panel layout stays.
TEST_F(WindowLayoutTest, EveryStatusTextFitsItsPanelAtTheDesignWidth) {
    auto window = ShownWindow(FNetwork);
    ASSERT_EQ(window->size(), QSize(471, 336));
    struct Case {
        int panel;
        QString text;
    };
    const Case cases[] = {
        {0, u" Ready"_s},
        {0, u" Hop 255 -> Resolving 255.255.255.255 ..."_s},
        {0, u" Tracing Route to 255.255.255.255 ..."_s},
        {1, u" Unable to resolve target system name, Error: 10110"_s},
        {1, u" ICMP CreateFile, Error: 13"_s},
        {1, u" ICMP CreateFile, Error: 133"_s},
        {1, u" Copied [255.255.255.255] to Clipboard"_s},
        {1, u" Copied [UNKNOWN ERROR] to Clipboard"_s},
        {1, u" Copied [Unknown Error] to Clipboard"_s},
        {1, u" Stopping ... Please Wait!"_s},
        {1, u" Trace Route Canceled"_s},
        {1, u" Target Reached (255 Hops)"_s},
        {1, u" Target Not Reached (255 Hops)"_s},
    };
    const TWindowDriver driver(*window);
    QWidget* const bar = driver.Control("_sb");
    QLabel* const panels[] = {driver.PanelLabel(0), driver.PanelLabel(1)};
    EXPECT_EQ(panels[0]->width(), 200);
    EXPECT_GT(panels[1]->geometry().right(), bar->width() - 30) << "panel 1 the rest";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        QLabel* panel = panels[c.panel];
        window->SetPanelText(c.panel, c.text);
        // The label's margin is taken off on both sides. The text's width is measured after it was
        // set, with the font the panel has then, so any narrowing made for it counts.
        const int room = panel->contentsRect().width() - 2 * panel->margin();
        EXPECT_LE(panel->fontMetrics().horizontalAdvance(c.text), room);
    }
    // Only the family is compared, since the stretch is what may differ from the desktop's font.
    EXPECT_EQ(bar->font().family(), QApplication::font(bar).family())
        << "the desktop's status-bar font, narrowed";
}

TEST(FormFontTest, NarrowsTheFontUntilTheTextsFit) {
    const QList<TTextBox> roomy{{u"Timeout (in ms):"_s, 400}};
    const QFont wide = FittedFormFont(roomy);
    EXPECT_TRUE(TextsFit(wide, roomy));
    const int naturalWidth = QFontMetrics(wide).horizontalAdvance(u"Timeout (in ms):"_s);

    // Nine tenths of the width measured in the roomy font, so that font cannot fit: a text of 80
    // pixels, say, gets a box of 72.
    const QList<TTextBox> tight{{u"Timeout (in ms):"_s, naturalWidth * 9 / 10}};
    const QFont narrow = FittedFormFont(tight);
    EXPECT_TRUE(TextsFit(narrow, tight));
    // A stretch of 0 is QFont's "not set" and is drawn like 100, so it is read as 100 here;
    // otherwise no narrowed font could be smaller.
    EXPECT_LT(narrow.stretch(), wide.stretch() == 0 ? 100 : wide.stretch());
    // The fit must come from narrower letters, not from a smaller size, so the text keeps its
    // height.
    EXPECT_EQ(narrow.pixelSize(), kFormFontPixelSize);
}

TEST(ProgramIconTest, HasItsThreeSizesAndIsNotBlank) {
    const QIcon icon = ProgramIcon();
    QList<QSize> sizes = icon.availableSizes();
    EXPECT_THAT(sizes, ElementsAre(QSize(16, 16), QSize(32, 32), QSize(48, 48)));
    for (int size : kProgramIconSizes) {
        SCOPED_TRACE(size);
        const QImage image = ProgramIconPixmap(size).toImage();
        // The size is an ASSERT because the pixel reads below rely on it; reading outside an image
        // gives no valid colour.
        ASSERT_EQ(image.size(), QSize(size, size));
        // Transparent corners, an opaque tile, and more than one colour on it.
        EXPECT_EQ(qAlpha(image.pixel(0, 0)), 0);
        EXPECT_EQ(qAlpha(image.pixel(size / 2, size / 2)), 255);
        // Holds each distinct pixel value once. The transparent corner and the opaque centre
        // account for two of them, so a minimum of four asks for something more than a plain tile.
        QSet<QRgb> colours;
        for (int y = 0; y < size; ++y)
            for (int x = 0; x < size; ++x)
                colours.insert(image.pixel(x, y));
        EXPECT_GE(colours.size(), 4);
    }
}

} // namespace
