// SPDX-License-Identifier: MIT
#pragma once

#include "ReportOptions.h"

#include <QString>
#include <QStringList>

#include <cstdint>
#include <string>
#include <string_view>

class QWidget;
class TTimelineStore;
class TTimelineView;
class TWatchRoute;

// Drives a watch window as its user does and reads what the user sees; the one way tests
// and benchmarks reach into it (forms/WatchRoute.h names it a friend).
class TWatchDriver {
public:
    explicit TWatchDriver(TWatchRoute& window) : FWindow(window) {}

    QString Title() const;
    // The table: one "hop|address|host|loss|sent|recv|last|avg|best|worst|jitter" text per row.
    QStringList Rows() const;
    // One cell of a row, by its column's caption ("Loss %", "Avg", ...).
    QString Cell(int row, std::string_view column) const;
    int RowCount() const;
    void SelectRow(int row);
    // The selected row; -1 for none.
    int SelectedRow() const;
    void DoubleClickRow(int row);

    void ClickPause();
    void ClickReset();
    void ClickJumpToNow();
    QString PauseText() const;
    void SetInterval(double seconds);
    // The range box by its text ("1 min", "Whole watch").
    void ChooseRange(const QString& range);
    // The range box's text; empty when the view was zoomed to none of its ranges.
    QString Range() const;
    void SetLive(bool live);
    bool Live() const;
    QString Status() const;

    // The timelines and the data they are drawn from.
    TTimelineView& Timeline() const;
    const TTimelineStore& Store() const;
    void SetFocusSpan(std::int64_t fromMs, std::int64_t toMs);
    void ClearFocus();

    std::string Report(TTraceFormat format) const;
    void SaveImage(const QString& path) const;

    // A control by the name the window gives it ("FPauseButton", "FHopTable", "FTimeline", ...);
    // throws for a name the window has not.
    QWidget* Control(std::string_view name) const;

private:
    TWatchRoute& FWindow;
};
