// SPDX-License-Identifier: MIT
#pragma once

#include <QContextMenuEvent>
#include <QList>
#include <QPoint>
#include <QString>
#include <QStringList>

#include <stdexcept>
#include <string>
#include <string_view>

class QAction;
class QLabel;
class QMenu;
class QObject;
class QTreeWidget;
class QWidget;
class TTraceRoute;
class TWatchRoute;

// Drives a main window as its user does and reads what the user sees, so that tests name
// what they do ("type the target, click Trace Route, read the rows") and a change inside
// the window touches this one place rather than every test. The window's controls are its
// own; this driver is the one way in that tests and benchmarks have.
class TWindowDriver {
public:
    explicit TWindowDriver(TTraceRoute& window) : FWindow(window) {}

    // The input controls.
    void SetTarget(const QString& target);
    void SetTarget(const std::string& target);
    QString Target() const;
    void SetResolve(bool resolve);
    bool Resolve() const;
    void SetMaxHops(int hops);
    int MaxHops() const;
    void SetTimeout(int milliseconds);
    int Timeout() const;
    // The number fields' text as it stands, neither read nor clamped.
    void SetMaxHopsText(const QString& text);
    QString MaxHopsText() const;
    void SetTimeoutText(const QString& text);
    // Keys typed into the hop-count field over all of its text, as the user replaces it.
    void TypeMaxHops(const QString& keys);

    // The two buttons: clicked with the mouse, as the user does.
    void ClickTrace();
    void ClickCancel();
    bool TraceEnabled() const;
    bool CancelEnabled() const;

    // The hop list: one "hop|address|host|time" text per row.
    QStringList Rows() const;
    int RowCount() const;
    QTreeWidget* HopList() const;
    void SelectRow(int row);

    // The hop list's popup menu: opened by a right click where the desktop delivers it, or
    // by the context-menu request a right click or the menu key makes (at: in the list's
    // viewport).
    void RightClickHopList(QPoint at);
    void RequestHopListMenu(QContextMenuEvent::Reason reason, QPoint at = QPoint(10, 10));
    QMenu* HopListMenu() const;
    // The window's own menu: "&About...", "Copy All", "Save Report...".
    QMenu* WindowMenu() const;

    // The watch windows opened from the window and still open, oldest first.
    QList<TWatchRoute*> WatchWindows() const;

    // The commands of both menus by the names the window gives them ("CopyIPaddress",
    // "CopyHostName", "N1", "SaveSettings", "FAboutItem", "CopyAll", "SaveReport",
    // "WatchRoute"); null for
    // a name the window has not. Triggered as a click on the menu item does.
    QAction* Command(std::string_view name) const;
    void Trigger(std::string_view command);
    bool Enabled(std::string_view command) const;

    // The status bar's panels: 0 on the left, 1 the rest.
    QString Panel(int panel) const;
    QLabel* PanelLabel(int panel) const;

    // A control by the name the window gives it ("_addr", "_bTracert", "Label3", ...), as
    // its type T. A name the window has not, or a control of another type, throws: the test
    // fails with the name rather than crashing on a null pointer.
    template <class T = QWidget> T* Control(std::string_view name) const {
        auto* control = dynamic_cast<T*>(FindControl(name));
        if (control == nullptr)
            throw std::invalid_argument("no window control " + std::string(name) +
                                        " of the type asked for");
        return control;
    }

private:
    QObject* FindControl(std::string_view name) const;

    TTraceRoute& FWindow;
};

// The cells of a hop list, one "hop|address|host|time" text per row.
QStringList HopRows(const QTreeWidget* list);
