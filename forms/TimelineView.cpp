// SPDX-License-Identifier: MIT
#include "TimelineView.h"

#include <QDateTime>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QToolTip>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>

namespace {

// Draws hop round trips and losses as stacked charts over one time axis and turns mouse, wheel and
// key input into a new time span. View() derives the span from FRangeMs, FLive, FNowMs and FEndMs,
// and painting, tooltips and input handling all start from it. LayoutIn() computes the rectangles
// afresh for painting and for hit tests, so both agree on where a chart lies. User moves end in
// SetView(), which leaves live mode, while SetNow() moves a live view along. Probe data is read
// from the store at paint or hover time and not cached here.
constexpr std::int64_t kMinSpanMs = 10'000;
constexpr std::int64_t kMaxSpanMs = 60LL * 24 * 3600 * 1000;
// Least span of the whole-watch view, so that a watch a few seconds old isn't stretched over the
// full width.
constexpr std::int64_t kWholeMinimumMs = 60'000;
constexpr int kLeftMargin = 64;
constexpr int kRightMargin = 10;
constexpr int kHeadingHeight = 22;
constexpr int kAxisHeight = 30;
constexpr int kStripHeight = 5;
constexpr int kChartGap = 6;
// Covers plot, loss strip and gap together: at this minimum the plot itself gets 48 - 5 - 6 = 37
// pixels.
constexpr int kMinChartHeight = 48;
constexpr double kWheelStep = 1.25;

// Responders' colours: apart from one another and from the loss red, legible on a light and
// on a dark background.
const QColor kResponderColours[] = {QColor(0x1f, 0x77, 0xd4), QColor(0xe3, 0x8b, 0x10),
                                    QColor(0x2c, 0xa0, 0x2c), QColor(0x94, 0x67, 0xbd),
                                    QColor(0x17, 0xa2, 0xb8), QColor(0x8c, 0x56, 0x4b)};
const QColor kLossRed(0xd6, 0x27, 0x28);
const QColor kChangeColour(0xb0, 0x30, 0xb0);

QColor ResponderColour(int index) {
    // The index wraps around the six colours, so responder 6 shares the colour of responder 0.
    return kResponderColours[static_cast<std::size_t>(index) % std::size(kResponderColours)];
}

bool DarkPalette(const QPalette& palette) {
    return palette.color(QPalette::Base).lightness() < 128;
}

// A round upper bound for a scale of maxUs: 1, 2 or 5 times a power of ten, in milliseconds.
double NiceScaleMs(double maxUs) {
    // The floor of 1 ms keeps log10 away from zero when nothing was answered, and makes 1 ms the
    // finest scale.
    const double maxMs = std::max(maxUs / 1000.0, 1.0);
    const double power = std::pow(10.0, std::floor(std::log10(maxMs)));
    // For 40,700 us, maxMs is 40.7 and power 10; the steps try 10, 20 and then 50, which is
    // returned.
    for (const double step : {1.0, 2.0, 5.0, 10.0})
        if (maxMs <= step * power)
            return step * power;
    // Reached when rounding in log10 or pow leaves power a little too small for the loop's last
    // step to cover maxMs.
    return 10 * power;
}

QString TimeText(std::int64_t ms, std::int64_t spanMs) {
    const QDateTime time = QDateTime::fromMSecsSinceEpoch(ms); // local time
    // Beyond a day the clock time alone would be ambiguous, so the date replaces the seconds.
    // Callers that want seconds whatever the view's span pass 0 as spanMs.
    if (spanMs > 24LL * 3600 * 1000)
        return time.toString(QStringLiteral("d MMM HH:mm"));
    return time.toString(QStringLiteral("HH:mm:ss"));
}

QString MsText(double us) { return QString::number(us / 1000.0, 'f', 2) + QStringLiteral(" ms"); }

} // namespace

// Pixel rectangles for one drawing area. charts runs parallel to FCharts, so the same index serves
// both; plots stays a null rectangle while there are no charts, which the mouse handlers check
// before falling back to axis.
struct TTimelineView::TLayout {
    QRect heading;
    std::vector<std::pair<QRect, QRect>> charts; // plot, loss strip
    QRect axis;
    QRect plots; // every chart's plot together
};

// The store is kept by reference and read at each paint, so it must outlive the widget. describe
// may be an empty function; DetailsAt() checks before calling it.
TTimelineView::TTimelineView(const TTimelineStore& store, std::function<QString(int, int)> describe,
                             QWidget* parent)
    : QWidget(parent), FStore(store), FDescribe(std::move(describe)) {
    setFocusPolicy(Qt::StrongFocus);
    // Without tracking, Qt sends move events only while a button is down, and the hover tooltips
    // would not appear.
    setMouseTracking(true);
    // Tells Qt not to clear the widget before painting; this holds because Render() first fills
    // its whole area with the base colour.
    setAttribute(Qt::WA_OpaquePaintEvent);
    FNowMs = QDateTime::currentMSecsSinceEpoch();
    FEndMs = FNowMs;
}

QSize TTimelineView::sizeHint() const { return {640, 240}; }

// Room for one chart of minimum height with the axis below it, and 120 pixels of plot between the
// margins: 194 by 83.
QSize TTimelineView::minimumSizeHint() const {
    return {kLeftMargin + kRightMargin + 120, kAxisHeight + kMinChartHeight + kStripHeight};
}

void TTimelineView::SetCharts(std::vector<TTimelineChart> charts) {
    FCharts = std::move(charts);
    update();
}

// Takes the span as given, without the clamping of SetView() and without emitting RangeChanged.
// Live mode and FEndMs stay as they are, so a view that isn't live keeps its end.
void TTimelineView::SetRange(std::int64_t spanMs) {
    FRangeMs = spanMs;
    update();
}

void TTimelineView::SetLive(bool live) {
    if (FLive == live)
        return;
    // Freezes the end where the live view stands. This must come before FLive changes, since
    // View() would otherwise already answer with the old FEndMs.
    if (!live)
        FEndMs = View().toMs;
    FLive = live;
    update();
    Q_EMIT LiveChanged(live);
}

void TTimelineView::JumpToNow() { SetLive(true); }

// Moves the view when it is live, and also when the whole watch is shown, because that span ends
// at FNowMs either way. A fixed range that isn't live stays put.
void TTimelineView::SetNow(std::int64_t nowMs) {
    FNowMs = nowMs;
    update();
}

// A positive range counts back from now or from the frozen end. Range 0 ignores FLive and FEndMs:
// it runs from the first probe to now, but at least one minute back, so a first probe 20 s ago
// still gives a 60 s view.
TTimeSpan TTimelineView::View() const {
    const std::int64_t end = FLive ? FNowMs : FEndMs;
    if (FRangeMs > 0)
        return {end - FRangeMs, end};
    const std::int64_t first = FStore.FirstMs().value_or(FNowMs);
    return {std::min(first, FNowMs - kWholeMinimumMs), FNowMs};
}

// Keeps the start and recomputes the end from the clamped span: a request for 4 s from time t
// shows t to t + 10 s. A whole-watch view becomes a fixed range here, since FRangeMs is no longer
// 0.
void TTimelineView::SetView(TTimeSpan view) {
    const std::int64_t range = FRangeMs;
    FRangeMs = std::clamp(view.toMs - view.fromMs, kMinSpanMs, kMaxSpanMs);
    // A directly connected slot runs now, with the new Range() in place but FEndMs and FLive not
    // yet updated.
    if (FRangeMs != range)
        Q_EMIT RangeChanged();
    FEndMs = view.fromMs + FRangeMs;
    if (FLive) {
        FLive = false;
        Q_EMIT LiveChanged(false);
    }
    update();
}

void TTimelineView::SetFocusSpan(std::optional<TTimeSpan> focus) {
    // A drag from right to left delivers the ends in reverse order; swapping them keeps fromMs <=
    // toMs for the users of the focus.
    if (focus && focus->toMs < focus->fromMs)
        std::swap(focus->fromMs, focus->toMs);
    // Mouse moves during a drag call this repeatedly; an unchanged span causes neither a repaint
    // nor a signal.
    if (FFocus == focus)
        return;
    FFocus = focus;
    update();
    Q_EMIT FocusChanged();
}

// Scales the span while the pivot keeps its relative place in it; a factor below 1 zooms in. With
// view 0 to 100 s, pivot 25 s and factor 2, share is 0.25, so the new view runs from -25 s to 175
// s. Without around, the pivot is the view's end, which then stays fixed.
void TTimelineView::Zoom(double factor, std::optional<std::int64_t> around) {
    const TTimeSpan view = View();
    const std::int64_t span = view.toMs - view.fromMs;
    // Clamped before the start is computed: if SetView() had to clamp instead, it would keep the
    // start and the pivot would slip.
    const auto newSpan =
        std::clamp(static_cast<std::int64_t>(std::llround(span * factor)), kMinSpanMs, kMaxSpanMs);
    const std::int64_t pivot = around.value_or(view.toMs);
    const double share = span > 0 ? static_cast<double>(pivot - view.fromMs) / span : 1.0;
    const auto from = pivot - static_cast<std::int64_t>(std::llround(share * newSpan));
    const bool live = FLive && !around; // zooming at the end keeps following
    // SetView() would end live mode, so just the span is changed here and View() goes on taking
    // its end from FNowMs.
    if (live) {
        FRangeMs = newSpan;
        update();
        Q_EMIT RangeChanged();
        return;
    }
    SetView({from, from + newSpan});
}

// Shifts both ends equally and goes through SetView(), so a pan ends live mode. Nothing holds the
// view within the recorded time.
void TTimelineView::Pan(std::int64_t byMs) {
    const TTimeSpan view = View();
    SetView({view.fromMs + byMs, view.toMs + byMs});
}

TTimelineView::TLayout TTimelineView::LayoutIn(const QRect& area) const {
    TLayout layout;
    QRect rest = area;
    // The axis takes the bottom of the area first and the charts share what is left. The + 1 is
    // needed because QRect::bottom() is the last row inside the rectangle, not the one after it.
    layout.axis = QRect(area.left() + kLeftMargin, area.bottom() - kAxisHeight + 1,
                        area.width() - kLeftMargin - kRightMargin, kAxisHeight);
    rest.setBottom(layout.axis.top() - 1);
    const int count = std::max<int>(1, static_cast<int>(FCharts.size()));
    // Equal shares, but not below the minimum: with 210 rows left and two charts, each gets (210 -
    // 4) / 2 = 103, of which 92 are plot.
    const int each = std::max(kMinChartHeight, (rest.height() - 4) / count);
    int top = rest.top() + 4;
    for (std::size_t i = 0; i < FCharts.size(); ++i) {
        const int plotHeight = each - kStripHeight - kChartGap;
        const QRect plot(layout.axis.left(), top, layout.axis.width(), plotHeight);
        const QRect strip(plot.left(), plot.bottom() + 2, plot.width(), kStripHeight);
        layout.charts.emplace_back(plot, strip);
        // Uniting with the initial null rectangle yields the first plot itself, so no special case
        // is needed.
        layout.plots = layout.plots.united(plot);
        top += each;
    }
    return layout;
}

// Maps x linearly without clamping, so an x outside the plot gives a time outside the view; a drag
// may thus go past the edge. A plot without width yields the view's start.
std::int64_t TTimelineView::TimeAt(int x, const QRect& plot, TTimeSpan view) const {
    const double share = plot.width() > 0 ? static_cast<double>(x - plot.left()) / plot.width() : 0;
    return view.fromMs + static_cast<std::int64_t>(std::llround(share * (view.toMs - view.fromMs)));
}

void TTimelineView::paintEvent(QPaintEvent* /*event*/) {
    QPainter painter(this);
    Render(painter, rect(), QString());
    // The focus frame is drawn here and not in Render(), so drawings made by calling Render()
    // directly don't carry it.
    if (hasFocus()) {
        QPen pen(palette().color(QPalette::Highlight));
        pen.setStyle(Qt::DotLine);
        painter.setPen(pen);
        painter.setBrush(Qt::NoBrush);
        painter.drawRect(rect().adjusted(0, 0, -1, -1));
    }
}

void TTimelineView::Render(QPainter& painter, const QRect& area, const QString& heading) const {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, false);
    painter.fillRect(area, palette().color(QPalette::Base));
    QRect chartsArea = area;
    if (!heading.isEmpty()) {
        const QRect headingRect(area.left() + 6, area.top(), area.width() - 12, kHeadingHeight);
        painter.setPen(palette().color(QPalette::Text));
        painter.drawText(headingRect, Qt::AlignLeft | Qt::AlignVCenter, heading);
        chartsArea.setTop(headingRect.bottom() + 1);
    }
    const TLayout layout = LayoutIn(chartsArea);
    const TTimeSpan view = View();
    if (FCharts.empty()) {
        painter.setPen(palette().color(QPalette::PlaceholderText));
        painter.drawText(chartsArea, Qt::AlignCenter, QStringLiteral("Waiting for answers..."));
    }
    for (std::size_t i = 0; i < FCharts.size(); ++i)
        PaintChart(painter, FCharts[i], layout.charts[i].first, layout.charts[i].second, view);
    if (FFocus && !FCharts.empty()) {
        const QRect& plots = layout.plots;
        const auto xOf = [&](std::int64_t ms) {
            return plots.left() +
                   static_cast<int>(static_cast<double>(ms - view.fromMs) * plots.width() /
                                    std::max<std::int64_t>(1, view.toMs - view.fromMs));
        };
        // Clamping shades just the visible part of a focus span that reaches beyond the view, and
        // keeps the shade off the margins.
        const int left = std::clamp(xOf(FFocus->fromMs), plots.left(), plots.right());
        const int right = std::clamp(xOf(FFocus->toMs), plots.left(), plots.right());
        QColor shade = palette().color(QPalette::Highlight);
        shade.setAlpha(50);
        painter.fillRect(QRect(QPoint(left, plots.top()), QPoint(right, plots.bottom())), shade);
    }
    // Passes the plots and the axis as one rectangle: PaintChanges() finds the axis by counting
    // kAxisHeight up from its bottom.
    PaintChanges(painter, layout.plots.united(layout.axis), view);
    PaintAxis(painter, layout.axis, view);
    painter.restore();
}

void TTimelineView::PaintChart(QPainter& painter, const TTimelineChart& chart, const QRect& plot,
                               const QRect& strip, TTimeSpan view) const {
    const QPalette& colours = palette();
    const bool dark = DarkPalette(colours);
    painter.setPen(colours.color(QPalette::Mid));
    painter.setBrush(Qt::NoBrush);
    painter.drawRect(plot.adjusted(0, 0, -1, -1));

    // One column per device pixel, not per logical one: at ratio 2 a plot 600 wide asks the store
    // for 1200 columns, each half a unit wide when drawn.
    const qreal ratio = painter.device() != nullptr ? painter.device()->devicePixelRatioF() : 1.0;
    const int columns = std::max(1, static_cast<int>(plot.width() * ratio));
    const std::vector<TTimelineColumn> sums =
        FStore.Columns(chart.ttl, view.fromMs, view.toMs, columns);
    const std::vector<TTimelineSample> samples = FStore.Samples(chart.ttl, view.fromMs, view.toMs);
    double maxUs = 0;
    for (const TTimelineColumn& column : sums)
        if (column.answered > 0)
            maxUs = std::max<double>(maxUs, column.maxUs);
    // The margin is added before rounding up: a maximum of 95 ms becomes 104.5 and gives a scale
    // of 200 ms, where 95 alone would touch the top of a 100 ms scale.
    const double scaleMs = NiceScaleMs(maxUs * 1.1); // the slowest never on the frame
    const auto xOf = [&](int column) { return plot.left() + (column + 0.5) / ratio; };
    const auto yOf = [&](double us) {
        return plot.bottom() - std::min(us / 1000.0 / scaleMs, 1.0) * (plot.height() - 2);
    };

    // Scale and title.
    painter.setPen(colours.color(QPalette::Text));
    QFont small = painter.font();
    small.setPointSizeF(std::max(6.0, small.pointSizeF() * 0.85));
    painter.setFont(small);
    const QRect labels(plot.left() - kLeftMargin, plot.top(), kLeftMargin - 4, plot.height());
    painter.drawText(labels, Qt::AlignRight | Qt::AlignTop,
                     QString::number(scaleMs, 'g', 4) + QStringLiteral(" ms"));
    painter.drawText(labels, Qt::AlignRight | Qt::AlignBottom, QStringLiteral("0"));
    painter.drawText(labels.adjusted(0, 0, 0, 0), Qt::AlignRight | Qt::AlignVCenter, chart.title);

    // Losses first, so that answers in the same column stay visible over them.
    const QColor hatchColour = dark ? QColor(0xc8, 0xa0, 0x40) : QColor(0x90, 0x70, 0x20);
    for (int column = 0; column < columns; ++column) {
        const TTimelineColumn& sum = sums[static_cast<std::size_t>(column)];
        if (sum.lost == 0)
            continue;
        // At least one logical unit wide, so that a single loss stays visible on a high-density
        // screen, where a column is narrower.
        const QRectF mark(plot.left() + column / ratio, plot.top() + 1, std::max(1.0, 1.0 / ratio),
                          plot.height() - 2);
        if (chart.hatched) {
            // Widened by a unit on both sides, as a diagonal pattern can't be made out in a mark
            // one unit wide.
            painter.fillRect(mark.adjusted(-1, 0, 1, 0), QBrush(hatchColour, Qt::BDiagPattern));
        } else {
            QColor red = kLossRed;
            // Fainter when the column also holds answers, so that those drawn on top remain
            // readable.
            red.setAlpha(sum.answered > 0 ? 110 : 200);
            painter.fillRect(mark, red);
        }
        const double share = static_cast<double>(sum.lost) / (sum.lost + sum.answered);
        QColor stripColour = chart.hatched ? hatchColour : kLossRed;
        // Opacity grows with the share lost: one loss among four probes gives 60 + 48 = 108, all
        // lost gives 255. The divisor can't be zero, as columns without a loss were skipped above.
        stripColour.setAlpha(static_cast<int>(60 + 195 * share));
        painter.fillRect(QRectF(mark.left(), strip.top(), mark.width(), strip.height()),
                         stripColour);
    }
    painter.setPen(colours.color(QPalette::Mid));
    painter.drawRect(strip.adjusted(0, 0, -1, -1));

    // Zoomed out: each column's minimum to maximum shaded and the average a line broken where
    // no probe answered. Zoomed in: every probe a point in its responder's colour, over a
    // faint line through the averages.
    const bool pointsFit = static_cast<int>(samples.size()) <= columns / 2;
    const QColor lineColour = ResponderColour(0);
    QColor shade = lineColour;
    shade.setAlpha(dark ? 90 : 70);
    QPainterPath average;
    bool drawing = false;
    for (int column = 0; column < columns; ++column) {
        const TTimelineColumn& sum = sums[static_cast<std::size_t>(column)];
        if (sum.answered == 0) {
            // Zoomed out, a column without answers ends the line and the next answer starts a new
            // piece. When points fit there are at least twice as many columns as probes, so empty
            // columns are normal and the line is carried across them.
            drawing = drawing && pointsFit;
            continue;
        }
        if (!pointsFit) {
            const double top = yOf(sum.maxUs);
            const double bottom = yOf(sum.minUs);
            // At least one device pixel high, so a column whose minimum equals its maximum still
            // shows.
            painter.fillRect(QRectF(xOf(column) - 0.5 / ratio, top, 1.0 / ratio,
                                    std::max(bottom - top, 1.0 / ratio)),
                             shade);
        }
        const QPointF point(xOf(column), yOf(sum.AverageUs()));
        if (drawing)
            average.lineTo(point);
        else
            average.moveTo(point);
        drawing = true;
    }
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.setBrush(Qt::NoBrush);
    if (!pointsFit) {
        painter.setPen(QPen(lineColour, 1.5));
        painter.drawPath(average);
    } else {
        QColor faint = lineColour;
        faint.setAlpha(120);
        painter.setPen(QPen(faint, 1));
        painter.drawPath(average);
        const double span = static_cast<double>(std::max<std::int64_t>(1, view.toMs - view.fromMs));
        for (const TTimelineSample& sample : samples) {
            if (sample.lost)
                continue;
            // Placed by the probe's own time rather than its column's centre, so a point may sit
            // slightly beside the average line.
            const double x = plot.left() + (sample.timeMs - view.fromMs) * plot.width() / span;
            painter.setPen(Qt::NoPen);
            painter.setBrush(ResponderColour(sample.responder));
            painter.drawEllipse(QPointF(x, yOf(sample.roundTripUs)), 2.2, 2.2);
        }
    }
    // Back to the setting Render() made, which the straight frames and marks drawn next rely on
    // for sharp edges.
    painter.setRenderHint(QPainter::Antialiasing, false);
}

void TTimelineView::PaintChanges(QPainter& painter, const QRect& plots, TTimeSpan view) const {
    // Also keeps the division by the view's span below from meeting zero.
    if (FCharts.empty() || view.toMs <= view.fromMs)
        return;
    QPen pen(kChangeColour);
    pen.setStyle(Qt::DashLine);
    for (const TPathChange& change : FStore.Changes()) {
        // Half-open like the store's spans: a change exactly at toMs belongs to the next view.
        if (change.timeMs < view.fromMs || change.timeMs >= view.toMs)
            continue;
        const double x = plots.left() + static_cast<double>(change.timeMs - view.fromMs) *
                                            plots.width() / (view.toMs - view.fromMs);
        // Set again for each change, since drawing the triangle leaves the painter without a pen.
        painter.setPen(pen);
        painter.drawLine(QPointF(x, plots.top()), QPointF(x, plots.bottom() - kAxisHeight + 6));
        QPolygonF triangle;
        // plots includes the axis here, so this lies 5 pixels below the axis line, and the
        // triangle's tip just above it.
        const double base = plots.bottom() - kAxisHeight + 6;
        triangle << QPointF(x - 4, base) << QPointF(x + 4, base) << QPointF(x, base - 6);
        painter.setPen(Qt::NoPen);
        painter.setBrush(kChangeColour);
        painter.drawPolygon(triangle);
    }
}

void TTimelineView::PaintAxis(QPainter& painter, const QRect& axis, TTimeSpan view) const {
    painter.setPen(palette().color(QPalette::Text));
    painter.drawLine(axis.topLeft(), axis.topRight());
    const std::int64_t span = view.toMs - view.fromMs;
    const std::int64_t ticks[] = {view.fromMs, view.fromMs + span / 2, view.toMs};
    const Qt::Alignment alignments[] = {Qt::AlignLeft, Qt::AlignHCenter, Qt::AlignRight};
    for (std::size_t i = 0; i < std::size(ticks); ++i) {
        // width - 1 puts the last tick on the axis's last pixel: a width of 600 gives offsets 0,
        // 299 and 599. The outer labels are then moved inward so that they don't run past the
        // ends.
        const int x = axis.left() + static_cast<int>(i) * (axis.width() - 1) / 2;
        painter.drawLine(x, axis.top(), x, axis.top() + 4);
        QRect label(x - 80, axis.top() + 6, 160, axis.height() - 8);
        if (i == 0)
            label.moveLeft(x);
        else if (i == 2)
            label.moveRight(x);
        painter.drawText(label, alignments[i] | Qt::AlignTop, TimeText(ticks[i], span));
    }
}

// Lays out the full widget without a heading, just as paintEvent() does. Charts are tested first,
// so a path change is reported only for points outside all of them.
QString TTimelineView::DetailsAt(const QPoint& point) const {
    const TLayout layout = LayoutIn(rect());
    const TTimeSpan view = View();
    for (std::size_t i = 0; i < FCharts.size(); ++i) {
        const QRect& plot = layout.charts[i].first;
        // The added rows take in the loss strip, which starts two pixels below the plot's last
        // row.
        if (!plot.adjusted(0, 0, 0, kStripHeight + 2).contains(point))
            continue;
        const TTimelineChart& chart = FCharts[i];
        const std::int64_t time = TimeAt(point.x(), plot, view);
        // The probe nearest the mouse, within a few pixels.
        const std::int64_t reach =
            std::max<std::int64_t>(1, 4 * (view.toMs - view.fromMs) / std::max(1, plot.width()));
        // reach is the time four pixels cover, about 4.2 s for a 10 min view on 566 pixels. The +
        // 1 is there because the end is exclusive, so a probe exactly at time + reach still
        // counts.
        const std::vector<TTimelineSample> near =
            FStore.Samples(chart.ttl, time - reach, time + reach + 1);
        QString text = chart.title + QStringLiteral("\n");
        if (near.empty()) {
            // No single probe is kept near here, but the time buckets may still cover it, so their
            // sum over the same span is shown instead.
            const TTimelineColumn sum =
                FStore.Columns(chart.ttl, time - reach, time + reach + 1, 1).front();
            if (sum.Empty())
                return text + TimeText(time, 0) + QStringLiteral("\nno probe");
            return text + TimeText(time, 0) +
                   QStringLiteral("\n%1 answered, %2 lost").arg(sum.answered).arg(sum.lost) +
                   (sum.answered > 0
                        ? QStringLiteral("\nmin %1, avg %2, max %3")
                              .arg(MsText(sum.minUs), MsText(sum.AverageUs()), MsText(sum.maxUs))
                        : QString());
        }
        // On a tie the earlier probe wins, as the samples are in time order and min_element
        // returns the first smallest.
        const auto nearest =
            std::min_element(near.begin(), near.end(), [time](const auto& a, const auto& b) {
                return std::llabs(a.timeMs - time) < std::llabs(b.timeMs - time);
            });
        text += QDateTime::fromMSecsSinceEpoch(nearest->timeMs)
                    .toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz"));
        if (nearest->lost)
            return text + (chart.hatched ? QStringLiteral("\nno answer (rate-limited hop)")
                                         : QStringLiteral("\nlost"));
        const std::vector<std::string>& responders = FStore.Responders(chart.ttl);
        // The lookup must follow the return for lost probes, because a loss has no meaningful
        // responder index.
        text += QStringLiteral("\n") + MsText(nearest->roundTripUs) + QStringLiteral(" from ") +
                QString::fromStdString(responders[nearest->responder]);
        const QString described = FDescribe ? FDescribe(chart.ttl, nearest->responder) : QString();
        if (!described.isEmpty())
            text += QStringLiteral("\n") + described;
        return text + QStringLiteral("\nanswered");
    }
    for (const TPathChange& change : FStore.Changes()) {
        const int x = layout.axis.left() +
                      static_cast<int>(static_cast<double>(change.timeMs - view.fromMs) *
                                       layout.axis.width() /
                                       std::max<std::int64_t>(1, view.toMs - view.fromMs));
        if (std::abs(point.x() - x) <= 4 && point.y() >= layout.axis.top() - 8)
            return TimeText(change.timeMs, 0) + QStringLiteral(": path changed, ") +
                   QString::fromStdString(change.what);
    }
    return {};
}

void TTimelineView::wheelEvent(QWheelEvent* event) {
    // Qt reports 120 per wheel notch; the integer division drops anything less than a full one.
    const int steps = event->angleDelta().y() / 120;
    if (steps == 0)
        return;
    const TLayout layout = LayoutIn(rect());
    const QRect plot = layout.plots.isValid() ? layout.plots : layout.axis;
    const std::int64_t at = TimeAt(static_cast<int>(event->position().x()), plot, View());
    // Two notches up give 1.25 to the power -2 = 0.64, turning 10 min into 6.4 min. Because a time
    // is passed, a wheel zoom leaves live mode even at the right edge.
    Zoom(std::pow(kWheelStep, -steps), at);
    event->accept();
}

void TTimelineView::mousePressEvent(QMouseEvent* event) {
    setFocus(Qt::MouseFocusReason);
    if (event->button() != Qt::LeftButton && event->button() != Qt::RightButton)
        return;
    FDragStart = event->position().toPoint();
    // The view at the press is kept as the fixed reference for the whole drag. Measured against
    // the current view, which panning itself moves, the same mouse position would give changing
    // times.
    FDragView = View();
    FDragFocus =
        event->button() == Qt::RightButton || (event->modifiers() & Qt::ShiftModifier) != 0;
}

void TTimelineView::mouseMoveEvent(QMouseEvent* event) {
    const QPoint at = event->position().toPoint();
    if (!FDragStart) {
        const QString details = DetailsAt(at);
        if (details.isEmpty())
            QToolTip::hideText();
        else
            QToolTip::showText(event->globalPosition().toPoint(), details, this);
        return;
    }
    const TLayout layout = LayoutIn(rect());
    const QRect plot = layout.plots.isValid() ? layout.plots : layout.axis;
    if (FDragFocus) {
        SetFocusSpan(
            TTimeSpan{TimeAt(FDragStart->x(), plot, FDragView), TimeAt(at.x(), plot, FDragView)});
        return;
    }
    // Negative when the mouse goes right, so the view moves to earlier times and the drawing
    // follows the mouse: 50 pixels right at 1 s per pixel gives -50,000 ms.
    const std::int64_t moved =
        TimeAt(FDragStart->x(), plot, FDragView) - TimeAt(at.x(), plot, FDragView);
    // A click without sideways movement must not reach SetView(), which would stop following new
    // data.
    if (moved != 0)
        SetView({FDragView.fromMs + moved, FDragView.toMs + moved});
}

void TTimelineView::mouseReleaseEvent(QMouseEvent* event) {
    // Allows for under 3 pixels of jitter; a tiny focus set by such moves is dropped along with
    // any earlier one.
    if (FDragStart && FDragFocus &&
        (event->position().toPoint() - *FDragStart).manhattanLength() < 3)
        SetFocusSpan(std::nullopt); // a click without a drag drops the focus
    FDragStart.reset();
}

void TTimelineView::keyPressEvent(QKeyEvent* event) {
    const TTimeSpan view = View();
    const std::int64_t step = std::max<std::int64_t>(1, (view.toMs - view.fromMs) / 10);
    switch (event->key()) {
    case Qt::Key_Left:
        Pan(-step);
        break;
    case Qt::Key_Right:
        Pan(step);
        break;
    case Qt::Key_Up:
    case Qt::Key_Plus:
        // Passing no pivot keeps the view's end in place, and a live view stays live, unlike with
        // the wheel.
        Zoom(1 / kWheelStep, std::nullopt);
        break;
    case Qt::Key_Down:
    case Qt::Key_Minus:
        Zoom(kWheelStep, std::nullopt);
        break;
    case Qt::Key_Home: {
        const std::int64_t first = FStore.FirstMs().value_or(FNowMs);
        // Keeps the current span and moves its start to the first probe, or to now when none came
        // yet.
        SetView({first, first + (view.toMs - view.fromMs)});
        break;
    }
    case Qt::Key_End:
        JumpToNow();
        break;
    case Qt::Key_Escape:
        // With no focus to drop, Escape goes to the base class and isn't accepted here, so a
        // parent can still react to it.
        if (!FFocus) {
            QWidget::keyPressEvent(event);
            return;
        }
        SetFocusSpan(std::nullopt);
        break;
    default:
        QWidget::keyPressEvent(event);
        return;
    }
    event->accept();
}
