// SPDX-License-Identifier: MIT
#include "UpDown.h"

#include <QHoverEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QStyleOptionSpinBox>

#include <algorithm>

TCustomUpDown::TCustomUpDown(QWidget* parent) : QWidget(parent) {
    setFocusPolicy(Qt::NoFocus);
    // Makes Qt send the hover events that event() turns into FHovered, so the arrow under the
    // pointer is highlighted without a button held.
    setAttribute(Qt::WA_Hover);
    connect(&FRepeatTimer, &QTimer::timeout, this, &TCustomUpDown::RepeatTick);
}

void TCustomUpDown::SetRange(int min, int max) {
    FMin = min;
    FMax = max;
    // std::clamp needs its lower bound first, so the limits are put in order here: a range given
    // as 100, 0 still holds the position within 0..100. Moving the position this way sends no
    // notification.
    FPosition = std::clamp(FPosition, std::min(min, max), std::max(min, max));
    update();
}

// Neither notifies nor repaints: the position is not part of what is drawn, and only StepArrow
// reports a change.
void TCustomUpDown::SetPosition(int value) {
    FPosition = std::clamp(value, std::min(FMin, FMax), std::max(FMin, FMax));
}

QSize TCustomUpDown::sizeHint() const { return QSize(15, 21); }

void TCustomUpDown::SetFrameOutset(int value) {
    FFrameOutset = value;
    update();
}

// Painting and hit testing both use this option, so the arrows respond where they are drawn.
void TCustomUpDown::InitStyleOption(QStyleOptionSpinBox& option) const {
    option.initFrom(this);
    // The style draws a whole spin box whose frame lies FrameOutset pixels outside this
    // widget and whose edit part lies beyond its inner edge; what shows here is the
    // spin box's own button column, as the style paints it on every spin box.
    const int editPart = 2 * width() + 32;
    // With a 15 by 21 widget and an outset of 2, editPart is 62 and the rectangle runs from x =
    // -62 with a width of 79 and a height of 25. Painting clips all but the button column.
    // Right-to-left layouts mirror this, as the buttons sit on the left there.
    option.rect = layoutDirection() == Qt::RightToLeft
                      ? rect().adjusted(-FFrameOutset, -FFrameOutset, editPart, FFrameOutset)
                      : rect().adjusted(-editPart, -FFrameOutset, FFrameOutset, FFrameOutset);
    option.frame = true;
    option.subControls = QStyle::SC_SpinBoxFrame | QStyle::SC_SpinBoxUp | QStyle::SC_SpinBoxDown;
    option.buttonSymbols = QAbstractSpinBox::UpDownArrows;
    option.stepEnabled = isEnabled()
                             ? (QAbstractSpinBox::StepUpEnabled | QAbstractSpinBox::StepDownEnabled)
                             : QAbstractSpinBox::StepNone;
    option.activeSubControls = QStyle::SC_None;
    // A pressed arrow takes precedence over a hovered one, and only it is drawn sunken.
    if (const TArrow pressed = PressedArrow(); pressed != arNone) {
        option.activeSubControls = pressed == arUp ? QStyle::SC_SpinBoxUp : QStyle::SC_SpinBoxDown;
        option.state |= QStyle::State_Sunken;
    } else if (FHovered != arNone) {
        option.activeSubControls = FHovered == arUp ? QStyle::SC_SpinBoxUp : QStyle::SC_SpinBoxDown;
    }
}

TCustomUpDown::TArrow TCustomUpDown::ArrowAt(QPoint point) const {
    if (!rect().contains(point))
        return arNone;
    QStyleOptionSpinBox option;
    InitStyleOption(option);
    const auto contains = [&](QStyle::SubControl control) {
        return style()->subControlRect(QStyle::CC_SpinBox, &option, control, this).contains(point);
    };
    if (contains(QStyle::SC_SpinBoxUp))
        return arUp;
    if (contains(QStyle::SC_SpinBoxDown))
        return arDown;
    // Between or beside the style's arrow rectangles: the nearer half.
    return point.y() < height() / 2 ? arUp : arDown;
}

void TCustomUpDown::paintEvent(QPaintEvent* /*event*/) {
    QPainter painter(this);
    QStyleOptionSpinBox option;
    InitStyleOption(option);
    style()->drawComplexControl(QStyle::CC_SpinBox, &option, &painter, this);
}

void TCustomUpDown::mousePressEvent(QMouseEvent* event) {
    // A press during a hold is refused, so it cannot restart the timer or switch arrows.
    if (event->button() != Qt::LeftButton || !isEnabled() || FHeld != arNone) {
        event->ignore();
        return;
    }
    const TArrow arrow = ArrowAt(event->position().toPoint());
    if (arrow == arNone)
        return;
    // The held state and the timer are set before the step. If the notification hides or disables
    // this widget, Release then finds both and ends the hold; stepping first would start the timer
    // after that.
    FHeld = arrow;
    FPointerOnHeld = true;
    update();
    FRepeatTimer.start(
        style()->styleHint(QStyle::SH_SpinBox_ClickAutoRepeatThreshold, nullptr, this));
    StepArrow(arrow);
}

void TCustomUpDown::mouseMoveEvent(QMouseEvent* event) {
    if (FHeld == arNone) {
        SetHovered(ArrowAt(event->position().toPoint()));
        return;
    }
    // Sliding off the held arrow only pauses the stepping. FHeld and the timer stay, so sliding
    // back resumes it without a new press.
    const bool onHeld = ArrowAt(event->position().toPoint()) == FHeld;
    if (onHeld != FPointerOnHeld) {
        FPointerOnHeld = onHeld;
        update();
    }
}

void TCustomUpDown::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton)
        Release();
}

void TCustomUpDown::SetHovered(TArrow arrow) {
    if (arrow != FHovered) {
        FHovered = arrow;
        update();
    }
}

bool TCustomUpDown::event(QEvent* event) {
    switch (event->type()) {
    case QEvent::HoverEnter:
    case QEvent::HoverMove:
        SetHovered(ArrowAt(static_cast<QHoverEvent*>(event)->position().toPoint()));
        break;
    case QEvent::HoverLeave:
        SetHovered(arNone);
        break;
    default:
        break;
    }
    return QWidget::event(event);
}

void TCustomUpDown::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    // A widget disabled or hidden in the middle of a hold may not get the mouse release, so the
    // hold ends here and in hideEvent; otherwise the timer would go on stepping.
    if (event->type() == QEvent::EnabledChange && !isEnabled())
        Release();
}

void TCustomUpDown::hideEvent(QHideEvent* event) {
    Release();
    QWidget::hideEvent(event);
}

// May be called with nothing held: stopping an idle timer does nothing, and the repaint is
// skipped.
void TCustomUpDown::Release() {
    FRepeatTimer.stop();
    if (FHeld != arNone) {
        FHeld = arNone;
        FPointerOnHeld = false;
        update();
    }
}

void TCustomUpDown::RepeatTick() {
    // The first tick comes after the longer press-and-hold delay set in mousePressEvent; from then
    // on the timer runs at the repeat rate.
    FRepeatTimer.setInterval(
        style()->styleHint(QStyle::SH_SpinBox_ClickAutoRepeatRate, nullptr, this));
    if (FHeld != arNone && FPointerOnHeld)
        StepArrow(FHeld);
}

void TCustomUpDown::StepArrow(TArrow arrow) {
    const int before = FPosition;
    SetPosition(FPosition + (arrow == arUp ? 1 : -1));
    // A step against a limit changes nothing and stays silent: at 100 in 0..100, the up arrow
    // sends no notification.
    if (FPosition != before)
        ScrollNotification(kPositionChangedCode, FPosition);
}

void TCustomUpDown::ScrollNotification(int /*code*/, int /*position*/) {}
