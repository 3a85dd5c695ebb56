// SPDX-License-Identifier: MIT
#include "WindowPlacement.h"

#include <QRegion>

#include <algorithm>
#include <limits>

namespace {

// The strip at the frame's top that a window manager draws its title bar in, and how much of
// it must show to be grabbed with the mouse (the whole title bar of a narrower frame).
constexpr int kTitleBarHeight = 20;
constexpr int kTitleGripWidth = 100;

qint64 Area(const QRect& rect) { return qint64(rect.width()) * rect.height(); }

qint64 VisibleArea(const QRect& frame, const QList<QRect>& screens) {
    QRegion shown;
    for (const QRect& screen : screens)
        shown += screen;
    qint64 area = 0;
    for (const QRect& part : shown.intersected(frame))
        area += Area(part);
    return area;
}

// The squared distance from point to the nearest point of rect.
qint64 DistanceSquared(const QPoint& point, const QRect& rect) {
    const qint64 dx = point.x() - std::clamp(point.x(), rect.left(), rect.right());
    const qint64 dy = point.y() - std::clamp(point.y(), rect.top(), rect.bottom());
    return dx * dx + dy * dy;
}

const QRect& NearestScreen(const QRect& frame, const QList<QRect>& screens) {
    const QRect* nearest = &screens.front();
    qint64 bestOverlap = -1;
    qint64 bestDistance = std::numeric_limits<qint64>::max();
    for (const QRect& screen : screens) {
        const qint64 overlap = Area(screen.intersected(frame));
        const qint64 distance = DistanceSquared(frame.center(), screen);
        if (overlap > bestOverlap || (overlap == bestOverlap && distance < bestDistance)) {
            nearest = &screen;
            bestOverlap = overlap;
            bestDistance = distance;
        }
    }
    return *nearest;
}

// start moved as little as possible so that [start, start + length) lies in [low, low + room);
// at low when it cannot.
int Within(int start, int length, int low, int room) {
    return std::max(low, std::min(start, low + room - length));
}

} // namespace

QSize ClientSizeFor(const QSize& storedOuter, const QSize& frameExtra, const QSize& minimumClient) {
    return (storedOuter - frameExtra).expandedTo(minimumClient);
}

QPoint CentredFramePosition(const QRect& screen, const QSize& frame) {
    return {screen.x() + std::max((screen.width() - frame.width()) / 2, 0),
            screen.y() + std::max((screen.height() - frame.height()) / 2, 0)};
}

bool FrameReachable(const QRect& frame, const QList<QRect>& screens) {
    if (frame.isEmpty())
        return false;
    const QRect titleBar(frame.topLeft(),
                         QSize(frame.width(), std::min(kTitleBarHeight, frame.height())));
    const int grip = std::min(kTitleGripWidth, frame.width());
    const bool titleBarReachable = std::any_of(screens.begin(), screens.end(), [&](const QRect& s) {
        const QRect shown = s.intersected(titleBar);
        return shown.height() == titleBar.height() && shown.width() >= grip;
    });
    return titleBarReachable && 4 * VisibleArea(frame, screens) >= Area(frame);
}

QRect FrameOnScreen(const QRect& stored, const QList<QRect>& screens, const QSize& minimumFrame) {
    if (screens.isEmpty() || FrameReachable(stored, screens))
        return stored;
    const QRect& screen = NearestScreen(stored, screens);
    const QSize size = stored.size().boundedTo(screen.size()).expandedTo(minimumFrame);
    return {QPoint(Within(stored.x(), size.width(), screen.x(), screen.width()),
                   Within(stored.y(), size.height(), screen.y(), screen.height())),
            size};
}
