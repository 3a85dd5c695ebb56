// SPDX-License-Identifier: MIT
#include "FocusMark.h"

#include <QPainter>
#include <QStyle>
#include <QStyleOptionButton>
#include <QStyleOptionFocusRect>

// Draws the style's own focus rectangle over what a widget has already painted, and nothing when
// the widget lacks the focus. The button paints itself first, then asks the style where on it that
// rectangle belongs.
void PaintFocusMark(const QWidget& widget, QPainter& painter, const QRect& rect) {
    if (!widget.hasFocus())
        return;
    QStyleOptionFocusRect option;
    // Copies the widget's state, including whether the keyboard has moved the focus, which some
    // styles check before drawing.
    option.initFrom(&widget);
    option.rect = rect;
    option.backgroundColor = widget.palette().color(QPalette::Window);
    widget.style()->drawPrimitive(QStyle::PE_FrameFocusRect, &option, &painter, &widget);
}

void TFocusMarkedButton::paintEvent(QPaintEvent* event) {
    QPushButton::paintEvent(event);
    QStyleOptionButton option;
    initStyleOption(&option);
    QPainter painter(this);
    PaintFocusMark(*this, painter,
                   style()->subElementRect(QStyle::SE_PushButtonFocusRect, &option, this));
}
