// SPDX-License-Identifier: MIT
#include "ProgramIcon.h"

#include <QPainter>
#include <QPainterPath>
#include <QPointF>

#include <array>

namespace {

// A small palette of plain colours, so that the 16-pixel image stays crisp.
const QColor kTile(0x1f, 0x3a, 0x68);
const QColor kTileEdge(0x0f, 0x1f, 0x3d);
const QColor kRoute(0xff, 0xd2, 0x3f);
const QColor kHop(0xff, 0xff, 0xff);
const QColor kTarget(0xe5, 0x39, 0x35);

} // namespace

// Paints from back to front (tile, route, hops, target), each layer covering part of those before
// it.
QPixmap ProgramIconPixmap(int size) {
    QPixmap pixmap(size, size);
    // A new pixmap's contents are undefined; the corners outside the rounded tile must be cleared.
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing, size > 16);
    // Drawn on a 48-unit grid and scaled, so every size shows the same picture.
    const qreal unit = size / 48.0;
    // Pen widths scale along with the shapes: at 16 pixels a unit is a third of a pixel, so the
    // 4-unit route is about 1.3 pixels wide.
    painter.scale(unit, unit);

    painter.setPen(QPen(kTileEdge, 2));
    painter.setBrush(kTile);
    // The 2-unit pen is centred on the outline, so an inset of 1 makes the edge cover units 0 to 2
    // and none of it is cut off.
    painter.drawRoundedRect(QRectF(1, 1, 46, 46), 8, 8);

    const std::array<QPointF, 4> route{QPointF(9, 39), QPointF(18, 27), QPointF(28, 31),
                                       QPointF(37, 13)};
    painter.setPen(QPen(kRoute, 4, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.setBrush(Qt::NoBrush);
    painter.drawPolyline(route.data(), static_cast<int>(route.size()));

    painter.setPen(Qt::NoPen);
    painter.setBrush(kHop);
    // Stops before the last point, which gets the target ring instead.
    for (std::size_t i = 0; i + 1 < route.size(); ++i)
        painter.drawEllipse(route[i], 4.5, 4.5);

    painter.setPen(QPen(kTarget, 4));
    painter.setBrush(kHop);
    // The pen covers radii 5 to 9; with the dot of 2.5 below, a white band stays between them.
    painter.drawEllipse(route.back(), 7, 7);
    painter.setPen(Qt::NoPen);
    painter.setBrush(kTarget);
    painter.drawEllipse(route.back(), 2.5, 2.5);
    return pixmap;
}

QIcon ProgramIcon() {
    QIcon icon;
    for (int size : kProgramIconSizes)
        icon.addPixmap(ProgramIconPixmap(size));
    return icon;
}
