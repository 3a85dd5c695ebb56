// SPDX-License-Identifier: MIT
#pragma once

#include <QList>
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

// Whether a frame at this place can be used on these screens (their available areas): its
// title bar lies within one screen from top to bottom with a stretch of it wide enough to
// grab, and at least a quarter of the frame shows on the screens together.
bool FrameReachable(const QRect& frame, const QList<QRect>& screens);

// Where a stored frame goes: where it was stored, to the pixel, while it is reachable (above);
// else onto the nearest screen (the one it overlaps most, else the one closest to its centre),
// as near to the stored place as the screen allows, its stored size kept where it fits and
// cut to the screen where it does not, never below minimumFrame. Without screens, as stored.
QRect FrameOnScreen(const QRect& stored, const QList<QRect>& screens, const QSize& minimumFrame);
