// The main window as created: controls, texts, places, states, keyboard and resizing.
#include "FormFont.h"
#include "ProgramIcon.h"
#include "ScriptedTraceServices.h"
#include "SpinEditPro.h"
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

class WindowLayoutTest : public TWindowTest {
protected:
    TScriptedTraceServices FNetwork;
};

// A right click as the desktop delivers it, so that the toolkit turns it into a context-menu
// request the way it does for a real mouse.
void RightClick(QWidget* widget, QPoint position) {
    QWindow* window = widget->window()->windowHandle();
    const QPoint inWindow = widget->mapTo(widget->window(), position);
    QTest::mouseClick(window, Qt::RightButton, Qt::NoModifier, inWindow);
}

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

TEST_F(WindowLayoutTest, EveryControlHasItsParentPlaceTextAndState) {
    auto shown = ShownWindow(FNetwork);
    TTraceRoute& window = *shown;
    struct Control {
        const char* name;
        QWidget* widget;
        QWidget* parent;
        QRect geometry;
        QString caption;
        bool enabled;
    };
    const Control controls[] = {
        {"GroupBox1", window.GroupBox1, window.Panel1, {0, 4, 214, 69}, u" Host/Address "_s, true},
        {"Label4", window.Label4, window.GroupBox1, {10, 19, 56, 13}, u"IP Address:"_s, true},
        {"_addr", window._addr, window.GroupBox1, {70, 16, 134, 21}, QString(), true},
        {"_resolve",
         window._resolve,
         window.GroupBox1,
         {13, 45, 180, 17},
         u"Resolve addresses to hostnames"_s,
         true},
        {"GroupBox2", window.GroupBox2, window.Panel1, {219, 4, 157, 69}, u" Options "_s, true},
        {"Label2", window.Label2, window.GroupBox2, {12, 19, 75, 13}, u"Maximum Hops:"_s, true},
        {"_MaxHops", window._MaxHops, window.GroupBox2, {90, 16, 58, 21}, u"30"_s, true},
        {"Label3", window.Label3, window.GroupBox2, {10, 43, 77, 13}, u"Timeout (in ms):"_s, true},
        {"_Timeout", window._Timeout, window.GroupBox2, {90, 40, 58, 21}, u"2500"_s, true},
        {"_bTracert", window._bTracert, window.Panel1, {388, 12, 75, 25}, u"&Trace Route"_s, true},
        {"_bCancel", window._bCancel, window.Panel1, {388, 44, 75, 25}, u"&Cancel"_s, false},
        {"Panel1", window.Panel1, window.centralWidget(), {0, 0, 471, 83}, QString(), true},
        {"_tracert", window._tracert, window.centralWidget(), {0, 83, 471, 234}, QString(), true},
        {"_sb", window._sb, &window, {0, 317, 471, 19}, QString(), true},
    };
    for (const Control& control : controls) {
        SCOPED_TRACE(control.name);
        ASSERT_NE(control.widget, nullptr);
        EXPECT_EQ(control.widget->parentWidget(), control.parent);
        EXPECT_EQ(control.widget->geometry(), control.geometry);
        EXPECT_EQ(CaptionOf(control.widget), control.caption);
        EXPECT_EQ(control.widget->isEnabled(), control.enabled);
    }
    EXPECT_FALSE(window._resolve->isChecked());
    EXPECT_TRUE(window._bTracert->isDefault());
    EXPECT_TRUE(window.Label4->alignment() & Qt::AlignRight);
    EXPECT_TRUE(window.Label3->alignment() & Qt::AlignRight);
}

TEST_F(WindowLayoutTest, TheWindowHasItsCaptionSizeAndIdleState) {
    TTraceRoute window(FNetwork);
    EXPECT_EQ(window.windowTitle(), u" Hopwarden"_s);
    EXPECT_EQ(window.size(), QSize(471, 336));
    EXPECT_EQ(window.minimumSize(), QSize(471, 336));
    EXPECT_EQ(window.maximumSize(), QSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX));
    EXPECT_FALSE(window.windowIcon().isNull());
    EXPECT_FALSE(window.TraceRunning());
    EXPECT_EQ(window._tracert->topLevelItemCount(), 0);
}

TEST_F(WindowLayoutTest, SpinFieldsHaveTheirLimitsStepsAndValues) {
    TTraceRoute window(FNetwork);
    struct Spin {
        const char* name;
        TSpinEditPro* field;
        long double minValue, maxValue, value, increment;
    };
    const Spin spins[] = {
        {"_MaxHops", window._MaxHops, 1, 255, 30, 1},
        {"_Timeout", window._Timeout, 100, 10000, 2500, 100},
    };
    for (const Spin& spin : spins) {
        SCOPED_TRACE(spin.name);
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
    QTreeWidget* list = window._tracert;
    struct Column {
        QString caption;
        int width;
        Qt::Alignment alignment;
    };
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
        EXPECT_EQ(Qt::Alignment(list->headerItem()->textAlignment(i)) & Qt::AlignHorizontal_Mask,
                  columns[i].alignment);
    }
    EXPECT_FALSE(list->header()->isHidden());
    EXPECT_FALSE(list->rootIsDecorated());
    EXPECT_EQ(list->selectionMode(), QAbstractItemView::SingleSelection);
    EXPECT_EQ(list->selectionBehavior(), QAbstractItemView::SelectRows);
    EXPECT_EQ(list->editTriggers(), QAbstractItemView::NoEditTriggers);
    EXPECT_FALSE(list->isSortingEnabled());
    EXPECT_EQ(list->contextMenuPolicy(), Qt::CustomContextMenu);
}

TEST_F(WindowLayoutTest, StatusBarHasTwoPanelsAndASizeGrip) {
    TTraceRoute window(FNetwork);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    EXPECT_TRUE(window._sb->isSizeGripEnabled());
    EXPECT_EQ(window._sbPanel0->parentWidget(), window._sb);
    EXPECT_EQ(window._sbPanel1->parentWidget(), window._sb);
    EXPECT_EQ(window._sbPanel0->width(), 200);
    EXPECT_EQ(window.PanelText(0), u" Ready"_s);
    EXPECT_EQ(window.PanelText(1), QString());
    // Panel 1 takes the rest of the bar up to the size grip.
    EXPECT_GT(window._sbPanel1->geometry().left(), window._sbPanel0->geometry().right());
    EXPECT_GT(window._sbPanel1->geometry().right(), window._sb->width() - 30);
}

TEST_F(WindowLayoutTest, PopupMenuHasItsItemsInOrder) {
    TTraceRoute window(FNetwork);
    const QList<QAction*> items = window.PopupMenu->actions();
    ASSERT_EQ(items.size(), 4);
    EXPECT_EQ(items[0], window.CopyIPaddress);
    EXPECT_EQ(items[1], window.CopyHostName);
    EXPECT_EQ(items[2], window.N1);
    EXPECT_EQ(items[3], window.SaveSettings);
    EXPECT_EQ(window.CopyIPaddress->text(), u"Copy IP Address to Clipboard"_s);
    EXPECT_EQ(window.CopyHostName->text(), u"Copy Host Name to Clipboard"_s);
    EXPECT_TRUE(window.N1->isSeparator());
    EXPECT_EQ(window.SaveSettings->text(), u"Save Settings"_s);
    EXPECT_FALSE(window.CopyIPaddress->isEnabled());
    EXPECT_FALSE(window.CopyHostName->isEnabled());
    EXPECT_TRUE(window.SaveSettings->isEnabled());
}

TEST_F(WindowLayoutTest, PopupMenuOpensOnRightClickAndOnTheContextMenuKey) {
    auto window = ShownWindow(FNetwork);
    RightClick(window->_tracert->viewport(), QPoint(40, 40));
    ASSERT_TRUE(WaitFor([&] { return window->PopupMenu->isVisible(); }, 5000));
    window->PopupMenu->close();
    ASSERT_TRUE(WaitFor([&] { return !window->PopupMenu->isVisible(); }, 5000));

    // What the desktop sends for the context-menu key while the list has the focus.
    window->_tracert->setFocus();
    QContextMenuEvent key(QContextMenuEvent::Keyboard, QPoint(10, 10),
                          window->_tracert->mapToGlobal(QPoint(10, 10)));
    QApplication::sendEvent(window->_tracert, &key);
    ASSERT_TRUE(WaitFor([&] { return window->PopupMenu->isVisible(); }, 5000));
    window->PopupMenu->close();
}

// Closes the next modal window once it is up, and tells which class it was.
void CloseNextModal(QString& className) {
    QTimer::singleShot(10, qApp, [&className] {
        QWidget* modal = QApplication::activeModalWidget();
        if (modal == nullptr) {
            CloseNextModal(className);
            return;
        }
        className = QString::fromLatin1(modal->metaObject()->className());
        modal->close();
    });
}

TEST_F(WindowLayoutTest, AboutCommandIsOfferedByF1AndTheTopPanelMenu) {
    auto window = ShownWindow(FNetwork);
    EXPECT_EQ(window->FAboutItem->text(), u"&About..."_s);
    EXPECT_EQ(window->FSystemMenu->actions().value(0), window->FAboutItem);
    QSignalSpy triggered(window->FAboutItem, &QAction::triggered);

    QString shown;
    CloseNextModal(shown);
    QTest::keyClick(window.get(), Qt::Key_F1);
    EXPECT_EQ(triggered.size(), 1);
    EXPECT_EQ(shown, u"TAboutForm"_s);

    RightClick(window->Panel1, QPoint(430, 78));
    ASSERT_TRUE(WaitFor([&] { return window->FSystemMenu->isVisible(); }, 5000));
    shown.clear();
    CloseNextModal(shown);
    QTest::keyClick(window->FSystemMenu, Qt::Key_Down);
    QTest::keyClick(window->FSystemMenu, Qt::Key_Return);
    ASSERT_TRUE(WaitFor([&] { return !shown.isEmpty(); }, 5000));
    EXPECT_EQ(shown, u"TAboutForm"_s);
    EXPECT_EQ(triggered.size(), 2);
}

// "Copy All" and "Save Report..." follow "&About..." in the window's menu, each with its
// shortcut, and are enabled exactly while the hop list holds a row.
TEST_F(WindowLayoutTest, TheWholeTraceCommandsFollowAboutAndTheRows) {
    FNetwork.answers = RouterPath(2, 2, "10.0.0.2");
    FNetwork.addresses["10.0.0.2"] = "10.0.0.2";
    auto window = ShownWindow(FNetwork);
    const QList<QAction*> items = window->FSystemMenu->actions();
    ASSERT_EQ(items.size(), 4);
    EXPECT_EQ(items[0], window->FAboutItem);
    EXPECT_TRUE(items[1]->isSeparator());
    EXPECT_EQ(items[2], window->CopyAll);
    EXPECT_EQ(items[3], window->SaveReport);
    EXPECT_EQ(window->CopyAll->text(), u"Copy All"_s);
    EXPECT_EQ(window->SaveReport->text(), u"Save Report..."_s);
    EXPECT_EQ(window->CopyAll->shortcut(), QKeySequence(u"Ctrl+Shift+C"_s));
    EXPECT_EQ(window->SaveReport->shortcut(), QKeySequence(u"Ctrl+S"_s));

    const auto enabled = [&] {
        EXPECT_EQ(window->CopyAll->isEnabled(), window->SaveReport->isEnabled());
        return window->CopyAll->isEnabled();
    };
    EXPECT_FALSE(enabled()) << "no rows yet";
    const auto traceTo = [&](const QString& target) {
        window->_addr->setText(target);
        window->_bTracert->click();
        EXPECT_FALSE(enabled()) << "the start empties the list";
        ASSERT_TRUE(WaitFor([&] { return !window->TraceRunning(); }));
    };
    traceTo(u"10.0.0.2"_s);
    EXPECT_TRUE(enabled()) << "two rows";
    traceTo(u"no-such-host.invalid"_s);
    EXPECT_FALSE(enabled()) << "an unresolved target leaves no row";
}

TEST_F(WindowLayoutTest, TheTraceButtonHasTheFocusWhenFirstShown) {
    auto window = ShownWindow(FNetwork);
    EXPECT_EQ(QApplication::focusWidget(), window->_bTracert);
}

TEST_F(WindowLayoutTest, TabVisitsTheControlsInOrderSkippingDisabledOnes) {
    auto window = ShownWindow(FNetwork);
    window->_addr->setFocus();
    ASSERT_TRUE(WaitFor([&] { return window->_addr->hasFocus(); }));
    QList<QWidget*> visited{QApplication::focusWidget()};
    for (int i = 0; i < 6; ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        visited.append(QApplication::focusWidget());
    }
    const QList<QWidget*> expected{window->_addr,    window->_resolve,  window->_MaxHops,
                                   window->_Timeout, window->_bTracert, window->_tracert,
                                   window->_addr};
    EXPECT_EQ(visited, expected);
}

// Wherever Tab puts the keyboard focus, the user sees it: each control that takes it looks
// different with it than without it, in the toolkit's default style.
TEST_F(WindowLayoutTest, TheKeyboardFocusShowsOnEveryControlThatTakesIt) {
    FNetwork.answers = RouterPath(2, 2, "10.0.0.2");
    FNetwork.addresses["10.0.0.2"] = "10.0.0.2";
    auto window = ShownWindow(FNetwork);
    struct Case {
        const char* name;
        QWidget* control;
        bool withRows;
    };
    const Case cases[] = {
        {"address field", window->_addr, false},        {"resolve box", window->_resolve, false},
        {"hop count", window->_MaxHops, false},         {"timeout", window->_Timeout, false},
        {"Trace Route", window->_bTracert, false},      {"empty hop list", window->_tracert, false},
        {"hop list with rows", window->_tracert, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.withRows) {
            window->_addr->setText(u"10.0.0.2"_s);
            window->_bTracert->click();
            ASSERT_TRUE(WaitFor([&] { return !window->TraceRunning(); }));
        }
        // Tab from the control before it, as the user does.
        QWidget* before = c.control->previousInFocusChain();
        while (!(before->focusPolicy() & Qt::TabFocus) || !before->isEnabled() ||
               !before->isVisible())
            before = before->previousInFocusChain();
        before->setFocus(Qt::TabFocusReason);
        ASSERT_TRUE(WaitFor([&] { return before->hasFocus(); }));
        const QImage without = c.control->grab().toImage();
        QTest::keyClick(before, Qt::Key_Tab);
        ASSERT_TRUE(WaitFor([&] { return c.control->hasFocus(); }));
        EXPECT_NE(c.control->grab().toImage(), without);
    }
}

TEST_F(WindowLayoutTest, TheWindowDoesNotShrinkBelowItsDesignSize) {
    auto window = ShownWindow(FNetwork);
    window->resize(300, 200);
    EXPECT_EQ(window->size(), QSize(471, 336));
    EXPECT_EQ(window->_tracert->geometry(), QRect(0, 83, 471, 234));
}

TEST_F(WindowLayoutTest, ALargerWindowGrowsOnlyTheHopList) {
    auto window = ShownWindow(FNetwork);
    QWidget* const fixed[] = {window->GroupBox1, window->GroupBox2, window->_bTracert,
                              window->_bCancel,  window->_addr,     window->_resolve,
                              window->_MaxHops,  window->_Timeout,  window->Label2,
                              window->Label3,    window->Label4};
    QList<QRect> before;
    for (QWidget* widget : fixed)
        before.append(widget->geometry());

    window->resize(800, 600);
    ASSERT_TRUE(WaitFor([&] { return window->_sb->geometry().bottom() == 599; }));

    EXPECT_EQ(window->Panel1->geometry(), QRect(0, 0, 800, 83));
    EXPECT_EQ(window->_tracert->geometry(), QRect(0, 83, 800, 600 - 83 - 19));
    EXPECT_EQ(window->_sb->geometry(), QRect(0, 581, 800, 19));
    EXPECT_EQ(window->_sbPanel0->width(), 200);
    for (std::size_t i = 0; i < std::size(fixed); ++i)
        EXPECT_EQ(fixed[i]->geometry(), before[static_cast<int>(i)]) << fixed[i]->objectName();
    const int widths[] = {32, 125, 236, 58};
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(window->_tracert->header()->sectionSize(i), widths[i]) << "column " << i;
}

TEST_F(WindowLayoutTest, EveryFixedTextFitsItsControlInTheWindowFont) {
    TTraceRoute window(FNetwork);
    const QFont font = window.font();
    EXPECT_EQ(font.pixelSize(), kFormFontPixelSize);
    const QStyle* style = window.style();
    const int checkRoom = window._resolve->width() - style->pixelMetric(QStyle::PM_IndicatorWidth) -
                          style->pixelMetric(QStyle::PM_CheckBoxLabelSpacing);
    const QList<TTextBox> boxes{
        {window.Label4->text(), window.Label4->width()},
        {window.Label2->text(), window.Label2->width()},
        {window.Label3->text(), window.Label3->width()},
        {window._resolve->text(), checkRoom},
        {u"Trace Route"_s, window._bTracert->width() - 8},
        {u"Time (ms)"_s, 58 - 2 * style->pixelMetric(QStyle::PM_HeaderMargin)},
    };
    for (const TTextBox& box : boxes)
        EXPECT_TRUE(TextsFit(font, {box})) << box.text.toStdString();
    // Every control shows the window's font; the status bar keeps the desktop's.
    for (QWidget* control :
         {static_cast<QWidget*>(window.Label3), static_cast<QWidget*>(window._resolve),
          static_cast<QWidget*>(window._bTracert)})
        EXPECT_EQ(control->font(), font);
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
    QLabel* const panels[] = {window->_sbPanel0, window->_sbPanel1};
    EXPECT_EQ(panels[0]->width(), 200);
    EXPECT_GT(panels[1]->geometry().right(), window->_sb->width() - 30) << "panel 1 the rest";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        QLabel* panel = panels[c.panel];
        window->SetPanelText(c.panel, c.text);
        const int room = panel->contentsRect().width() - 2 * panel->margin();
        EXPECT_LE(panel->fontMetrics().horizontalAdvance(c.text), room);
    }
    EXPECT_EQ(window->_sb->font().family(), QApplication::font(window->_sb).family())
        << "the desktop's status-bar font, narrowed";
}

TEST(FormFontTest, NarrowsTheFontUntilTheTextsFit) {
    const QList<TTextBox> roomy{{u"Timeout (in ms):"_s, 400}};
    const QFont wide = FittedFormFont(roomy);
    EXPECT_TRUE(TextsFit(wide, roomy));
    const int naturalWidth = QFontMetrics(wide).horizontalAdvance(u"Timeout (in ms):"_s);

    const QList<TTextBox> tight{{u"Timeout (in ms):"_s, naturalWidth * 9 / 10}};
    const QFont narrow = FittedFormFont(tight);
    EXPECT_TRUE(TextsFit(narrow, tight));
    EXPECT_LT(narrow.stretch(), wide.stretch() == 0 ? 100 : wide.stretch());
    EXPECT_EQ(narrow.pixelSize(), kFormFontPixelSize);
}

TEST(ProgramIconTest, HasItsThreeSizesAndIsNotBlank) {
    const QIcon icon = ProgramIcon();
    QList<QSize> sizes = icon.availableSizes();
    EXPECT_THAT(sizes, ElementsAre(QSize(16, 16), QSize(32, 32), QSize(48, 48)));
    for (int size : kProgramIconSizes) {
        SCOPED_TRACE(size);
        const QImage image = ProgramIconPixmap(size).toImage();
        ASSERT_EQ(image.size(), QSize(size, size));
        // Transparent corners, an opaque tile, and more than one colour on it.
        EXPECT_EQ(qAlpha(image.pixel(0, 0)), 0);
        EXPECT_EQ(qAlpha(image.pixel(size / 2, size / 2)), 255);
        QSet<QRgb> colours;
        for (int y = 0; y < size; ++y)
            for (int x = 0; x < size; ++x)
                colours.insert(image.pixel(x, y));
        EXPECT_GE(colours.size(), 4);
    }
}

} // namespace
