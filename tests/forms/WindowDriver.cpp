// SPDX-License-Identifier: MIT
#include "WindowDriver.h"

#include "SpinEditPro.h"
#include "WatchRoute.h"
#include "_traceroute.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QStatusBar>
#include <QTest>
#include <QTreeWidget>
#include <QWindow>

#include <utility>

// Operates the main window's fields, buttons, hop list and menus and reads back what they show.
// Fields are set through their widgets, buttons are clicked with simulated mouse events, and menu
// commands are triggered through actions found by name. Watch windows opened from the main window
// are listed here too, for TWatchDriver to take over. The driver holds only a reference, so it
// must not be used after the window is destroyed.
void TWindowDriver::SetTarget(const QString& target) { FWindow._addr->setText(target); }

void TWindowDriver::SetTarget(const std::string& target) {
    SetTarget(QString::fromStdString(target));
}

QString TWindowDriver::Target() const { return FWindow._addr->text(); }

void TWindowDriver::SetResolve(bool resolve) { FWindow._resolve->setChecked(resolve); }

bool TWindowDriver::Resolve() const { return FWindow._resolve->isChecked(); }

void TWindowDriver::SetMaxHops(int hops) { FWindow._MaxHops->SetAsInteger(hops); }

int TWindowDriver::MaxHops() const { return FWindow._MaxHops->AsInteger(); }

void TWindowDriver::SetTimeout(int milliseconds) { FWindow._Timeout->SetAsInteger(milliseconds); }

int TWindowDriver::Timeout() const { return FWindow._Timeout->AsInteger(); }

void TWindowDriver::SetMaxHopsText(const QString& text) { FWindow._MaxHops->setText(text); }

QString TWindowDriver::MaxHopsText() const { return FWindow._MaxHops->text(); }

void TWindowDriver::SetTimeoutText(const QString& text) { FWindow._Timeout->setText(text); }

// Selecting everything first makes the first key replace the old text. Without it, typing 5 into a
// field holding 30 would add a digit rather than leave 5.
void TWindowDriver::TypeMaxHops(const QString& keys) {
    FWindow._MaxHops->setFocus();
    FWindow._MaxHops->selectAll();
    QTest::keyClicks(FWindow._MaxHops, keys);
}

// A disabled button ignores the click, so nothing starts then, just as for the user.
void TWindowDriver::ClickTrace() { QTest::mouseClick(FWindow._bTracert, Qt::LeftButton); }

void TWindowDriver::ClickCancel() { QTest::mouseClick(FWindow._bCancel, Qt::LeftButton); }

bool TWindowDriver::TraceEnabled() const { return FWindow._bTracert->isEnabled(); }

bool TWindowDriver::CancelEnabled() const { return FWindow._bCancel->isEnabled(); }

QStringList TWindowDriver::Rows() const { return HopRows(FWindow._tracert); }

int TWindowDriver::RowCount() const { return FWindow._tracert->topLevelItemCount(); }

QTreeWidget* TWindowDriver::HopList() const { return FWindow._tracert; }

void TWindowDriver::SelectRow(int row) {
    FWindow._tracert->setCurrentItem(FWindow._tracert->topLevelItem(row));
}

// The point is given in the viewport and mapped to the window, because the click goes to the
// native window and Qt itself finds the widget beneath it. The window must have been shown, as it
// has no native handle before that.
void TWindowDriver::RightClickHopList(QPoint at) {
    QWidget* viewport = FWindow._tracert->viewport();
    QTest::mouseClick(FWindow.windowHandle(), Qt::RightButton, Qt::NoModifier,
                      viewport->mapTo(&FWindow, at));
}

void TWindowDriver::RequestHopListMenu(QContextMenuEvent::Reason reason, QPoint at) {
    // The desktop sends the menu key to the list that has the focus, a right click to the
    // viewport under the mouse.
    QWidget* viewport = FWindow._tracert->viewport();
    QWidget* receiver = reason == QContextMenuEvent::Keyboard ? FWindow._tracert : viewport;
    // The event carries the position twice, local and on the screen, and both must refer to the
    // widget that receives it.
    QContextMenuEvent event(reason, at, receiver->mapToGlobal(at));
    // The event lives on the stack, so it is sent and handled before this returns. A posted event
    // would be deleted by Qt's queue.
    QApplication::sendEvent(receiver, &event);
}

QMenu* TWindowDriver::HopListMenu() const { return FWindow.PopupMenu; }

QMenu* TWindowDriver::WindowMenu() const { return FWindow.FSystemMenu; }

// A QPointer turns null when its window is destroyed, so windows already gone are skipped and the
// others keep their order.
QList<TWatchRoute*> TWindowDriver::WatchWindows() const {
    QList<TWatchRoute*> windows;
    for (const QPointer<TWatchRoute>& window : FWindow.FWatchWindows)
        if (window)
            windows.append(window.data());
    return windows;
}

QAction* TWindowDriver::Command(std::string_view name) const {
    // The names match the members except for "WatchRoute", which stands for FWatchRoute.
    const std::pair<std::string_view, QAction*> commands[] = {
        {"CopyIPaddress", FWindow.CopyIPaddress},
        {"CopyHostName", FWindow.CopyHostName},
        {"N1", FWindow.N1},
        {"SaveSettings", FWindow.SaveSettings},
        {"FAboutItem", FWindow.FAboutItem},
        {"CopyAll", FWindow.CopyAll},
        {"SaveReport", FWindow.SaveReport},
        {"WatchRoute", FWindow.FWatchRoute},
    };
    for (const auto& [commandName, command] : commands)
        if (commandName == name)
            return command;
    return nullptr;
}

// The name must be one that Command knows, since its null result is not caught here or in Enabled.
// A disabled action stays without effect.
void TWindowDriver::Trigger(std::string_view command) { Command(command)->trigger(); }

bool TWindowDriver::Enabled(std::string_view command) const {
    return Command(command)->isEnabled();
}

QString TWindowDriver::Panel(int panel) const { return FWindow.PanelText(panel); }

// Any number other than 0 gives the right-hand panel.
QLabel* TWindowDriver::PanelLabel(int panel) const {
    return panel == 0 ? FWindow._sbPanel0 : FWindow._sbPanel1;
}

// Returns the base type so that Control can cast to the type asked for. Null for an unknown name
// and a failed cast then end in the same exception there.
QObject* TWindowDriver::FindControl(std::string_view name) const {
    const std::pair<std::string_view, QWidget*> controls[] = {
        {"_sb", FWindow._sb},
        {"Panel1", FWindow.Panel1},
        {"_bTracert", FWindow._bTracert},
        {"_tracert", FWindow._tracert},
        {"GroupBox2", FWindow.GroupBox2},
        {"Label3", FWindow.Label3},
        {"Label2", FWindow.Label2},
        {"_Timeout", FWindow._Timeout},
        {"_MaxHops", FWindow._MaxHops},
        {"GroupBox1", FWindow.GroupBox1},
        {"Label4", FWindow.Label4},
        {"_addr", FWindow._addr},
        {"_resolve", FWindow._resolve},
        {"_bCancel", FWindow._bCancel},
        {"PopupMenu", FWindow.PopupMenu},
        {"_sbPanel0", FWindow._sbPanel0},
        {"_sbPanel1", FWindow._sbPanel1},
        {"FSystemMenu", FWindow.FSystemMenu},
    };
    for (const auto& [controlName, control] : controls)
        if (controlName == name)
            return control;
    return nullptr;
}

// Takes the first four columns by position, whatever their captions. An empty cell keeps its
// separator, so a row without a host name shows two bars side by side. The list must not be null.
QStringList HopRows(const QTreeWidget* list) {
    QStringList rows;
    for (int i = 0; i < list->topLevelItemCount(); ++i) {
        const QTreeWidgetItem* row = list->topLevelItem(i);
        rows.append(QStringList{row->text(0), row->text(1), row->text(2), row->text(3)}.join(u'|'));
    }
    return rows;
}
