#include "WindowPlacement.h"

#include <algorithm>

QSize ClientSizeFor(const QSize& storedOuter, const QSize& frameExtra, const QSize& minimumClient) {
    return (storedOuter - frameExtra).expandedTo(minimumClient);
}

QPoint CentredFramePosition(const QRect& screen, const QSize& frame) {
    return {screen.x() + std::max((screen.width() - frame.width()) / 2, 0),
            screen.y() + std::max((screen.height() - frame.height()) / 2, 0)};
}
