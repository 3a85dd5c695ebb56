#pragma once

#include <QString>
#include <QStringList>

#include <string>
#include <string_view>

class QWidget;
class QTreeWidget;
class TTraceRoute;

// Drives a main window as its user does and reads what the user sees, so that tests name
// what they do ("type the target, click Trace Route, read the rows") and a change inside
// the window touches this one place rather than every test.
class TWindowDriver {
public:
    explicit TWindowDriver(TTraceRoute& window) : FWindow(window) {}

    // The input controls.
    void SetTarget(const QString& target);
    void SetTarget(const std::string& target);
    QString Target() const;
    void SetResolve(bool resolve);
    void SetMaxHops(int hops);
    int MaxHops() const;
    void SetTimeout(int milliseconds);
    int Timeout() const;

    // The two buttons: clicked with the mouse, as the user does.
    void ClickTrace();
    void ClickCancel();
    bool TraceEnabled() const;
    bool CancelEnabled() const;

    // The hop list: one "hop|address|host|time" text per row.
    QStringList Rows() const;
    int RowCount() const;
    QTreeWidget* HopList() const;

    // The status bar's panels: 0 on the left, 1 the rest.
    QString Panel(int panel) const;

    // A control by the name the window gives it ("_addr", "_bTracert", "Label3", ...);
    // null for a name the window has not.
    QWidget* Control(std::string_view name) const;

private:
    TTraceRoute& FWindow;
};
