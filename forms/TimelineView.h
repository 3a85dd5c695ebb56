// SPDX-License-Identifier: MIT
#pragma once

#include "TimelineStore.h"

#include <QString>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

class QPainter;

// One chart of the timeline: a hop's round trips over time.
struct TTimelineChart {
    int ttl = 0;
    QString title;        // "Target (hop 5)", "Hop 3"
    bool hatched = false; // the hop limits its answers' rate: its losses are drawn hatched
};

// The time span a timeline shows, in wall-clock milliseconds.
struct TTimeSpan {
    std::int64_t fromMs = 0;
    std::int64_t toMs = 0;
    bool operator==(const TTimeSpan&) const = default;
};

// The timelines of a watch window: one chart per hop asked for, stacked on one shared
// wall-clock axis, painted from a TTimelineStore. Every probe is a point while there is room
// for each; zoomed out, each pixel column shows its probes' minimum to maximum shaded and
// their average as a line. A lost probe is a red full-height mark (hatched, not red, at a hop
// that limits its answers' rate), with a loss strip beneath each chart; marks on the axis
// where the path changed; a focus span chosen by the user shaded.
//
// Navigation: a range (1 min to 24 h, or the whole watch), the wheel to zoom around the
// mouse, a drag to pan (which stops following new data), Shift+drag or a right-button drag
// to choose the focus span, Escape to drop it; keys Left/Right pan, Up/Down or +/- zoom, Home
// goes to the watch's start, End back to now and live.
class TTimelineView : public QWidget {
    Q_OBJECT

public:
    // describe: what the hover tooltip says about a responder (its name, AS number).
    TTimelineView(const TTimelineStore& store, std::function<QString(int, int)> describe,
                  QWidget* parent = nullptr);

    void SetCharts(std::vector<TTimelineChart> charts);
    const std::vector<TTimelineChart>& Charts() const { return FCharts; }
    // The span of the view, 0: the whole watch.
    void SetRange(std::int64_t spanMs);
    std::int64_t Range() const { return FRangeMs; }
    // Following new data: the view ends at now.
    void SetLive(bool live);
    bool Live() const { return FLive; }
    void JumpToNow();
    // New data came, or time passed: follows it when live, repaints.
    void SetNow(std::int64_t nowMs);
    TTimeSpan View() const;
    void SetView(TTimeSpan view);
    // The span the table's statistics are taken over; none: the whole watch.
    std::optional<TTimeSpan> Focus() const { return FFocus; }
    void SetFocusSpan(std::optional<TTimeSpan> focus);

    // Paints the charts into area of painter, as the view shows them; heading (the target,
    // the span, the focus) above them when not empty. Save Image's drawing.
    void Render(QPainter& painter, const QRect& area, const QString& heading) const;
    // The text of the hover tooltip at a point of the widget; empty where there is nothing.
    QString DetailsAt(const QPoint& point) const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

Q_SIGNALS:
    void LiveChanged(bool live);
    // The span shown changed by a zoom or a pan: Range() holds it.
    void RangeChanged();
    void FocusChanged();

protected:
    void paintEvent(QPaintEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    struct TLayout;
    TLayout LayoutIn(const QRect& area) const;
    void PaintChart(QPainter& painter, const TTimelineChart& chart, const QRect& plot,
                    const QRect& strip, TTimeSpan view) const;
    void PaintAxis(QPainter& painter, const QRect& axis, TTimeSpan view) const;
    void PaintChanges(QPainter& painter, const QRect& plots, TTimeSpan view) const;
    std::int64_t TimeAt(int x, const QRect& plot, TTimeSpan view) const;
    void Zoom(double factor, std::optional<std::int64_t> around);
    void Pan(std::int64_t byMs);

    const TTimelineStore& FStore;
    std::function<QString(int, int)> FDescribe;
    std::vector<TTimelineChart> FCharts;
    std::int64_t FRangeMs = 10 * 60 * 1000;
    std::int64_t FNowMs = 0;
    std::int64_t FEndMs = 0; // the view's end while not live
    bool FLive = true;
    std::optional<TTimeSpan> FFocus;
    // A drag under way: where it started, and whether it chooses the focus.
    std::optional<QPoint> FDragStart;
    TTimeSpan FDragView;
    bool FDragFocus = false;
};
