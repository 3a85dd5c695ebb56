// SPDX-License-Identifier: MIT
#pragma once

#include <QPushButton>

class QPainter;
class QRect;

// The style's keyboard-focus mark (its focus rectangle) around rect, drawn for widget as the
// style draws it for its own controls: shown when the widget has the focus and, in styles
// that wait for it, once the keyboard has moved the focus in its window.
void PaintFocusMark(const QWidget& widget, QPainter& painter, const QRect& rect);

// A push button that shows the keyboard focus in every style. Fusion, the default style,
// marks a focused button only with the outline it gives the default button too, so focus on
// "&Trace Route" did not show at all.
class TFocusMarkedButton final : public QPushButton {
public:
    using QPushButton::QPushButton;

protected:
    void paintEvent(QPaintEvent* event) override;
};
