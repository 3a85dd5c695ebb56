#pragma once

#include <QPoint>
#include <QRect>
#include <QSize>

// The arithmetic of the main window's placement. Stored and centred sizes are those of the
// outer frame; the toolkit sizes the client area, and the frame around it is the window
// manager's, known only once the window is on the screen (an empty frame until then).

// The client size that gives the stored outer size with the given frame, never below the
// client's minimum: a stored size below the window's smallest frame comes back as that frame.
QSize ClientSizeFor(const QSize& storedOuter, const QSize& frameExtra, const QSize& minimumClient);

// Where the outer frame's top left corner goes so that the frame sits in the middle of the
// screen: (screen size - frame size) / 2 in whole pixels, never left of or above the screen.
QPoint CentredFramePosition(const QRect& screen, const QSize& frame);
