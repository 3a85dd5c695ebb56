// SPDX-License-Identifier: MIT
#include "SpinButton.h"

#include "SpinValue.h"

#include <QApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QTimer>

#include <cstdlib>

namespace {

// A one-pixel line from `from` to `to`, the end point left out, clipped to the image.
void DrawLine(QImage& image, QPoint from, QPoint to, QRgb color) {
    // Bresenham's algorithm with dy held negative, so one error term serves every slope. From
    // (0,0) to (2,1) the error starts at 1, the first step moves both ways to (1,1), the second
    // only in x, and the pixels set are (0,0) and (1,1).
    const int dx = std::abs(to.x() - from.x());
    const int dy = -std::abs(to.y() - from.y());
    const int stepX = from.x() < to.x() ? 1 : -1;
    const int stepY = from.y() < to.y() ? 1 : -1;
    int error = dx + dy;
    QPoint at = from;
    // Equal end points draw nothing. Points outside the image are stepped over but not set, so a
    // line may start or end beyond the edge.
    while (at != to) {
        if (image.rect().contains(at))
            image.setPixel(at, color);
        const int twice = 2 * error;
        if (twice >= dy) {
            error += dy;
            at.rx() += stepX;
        }
        if (twice <= dx) {
            error += dx;
            at.ry() += stepY;
        }
    }
}

// Each segment leaves out its end, which the next one draws as its start. The last point stays
// unset unless the points return to the first, as the frame's do.
void DrawPolyline(QImage& image, std::initializer_list<QPoint> points, QRgb color) {
    const QPoint* previous = nullptr;
    for (const QPoint& point : points) {
        if (previous)
            DrawLine(image, *previous, point, color);
        previous = &point;
    }
}

// Copies the glyph with its top-left corner at `at`, showing the face where it is transparent.
void DrawGlyph(QImage& image, const TGlyph& glyph, QPoint at, QRgb face) {
    if (glyph.IsEmpty())
        return;
    const QImage source = glyph.Image.convertToFormat(QImage::Format_RGB32);
    // Pixels read from an RGB32 image have alpha 0xFF, so the key colour needs it too or the
    // comparison would never match.
    const QRgb transparent = glyph.EffectiveTransparentColor() | 0xFF000000u;
    for (int y = 0; y < source.height(); ++y)
        for (int x = 0; x < source.width(); ++x) {
            const QPoint target = at + QPoint(x, y);
            if (!image.rect().contains(target))
                continue;
            const QRgb pixel = source.pixel(x, y);
            image.setPixel(target, pixel == transparent ? face : pixel);
        }
}

int Nearest(double value) { return static_cast<int>(RoundHalfEven(value)); }

} // namespace

// An explicitly set colour wins; otherwise the glyph's bottom-left pixel names the transparent
// colour. The empty case must come before that pixel is read.
QRgb TGlyph::EffectiveTransparentColor() const {
    if (TransparentColor)
        return *TransparentColor;
    if (IsEmpty())
        return qRgb(255, 255, 255);
    return Image.pixel(0, Image.height() - 1);
}

TSpinButton::TSpinButton(QWidget* parent) : QWidget(parent) {
    resize(20, 20);
    FUpGlyph = LoadGlyphResource("SPINUP");
    FDownGlyph = LoadGlyphResource("SPINDOWN");
    RebuildImages();
}

TSpinButton::~TSpinButton() = default;

// Null brings back the built-in glyph.
void TSpinButton::SetUpGlyph(const TGlyph* glyph) {
    FUpGlyph = glyph ? *glyph : LoadGlyphResource("SPINUP");
    GlyphChanged();
}

void TSpinButton::SetDownGlyph(const TGlyph* glyph) {
    FDownGlyph = glyph ? *glyph : LoadGlyphResource("SPINDOWN");
    GlyphChanged();
}

// Only marks the images as stale: the next paint rebuilds them, so several changes in a row cost
// one rebuild.
void TSpinButton::GlyphChanged() {
    FImagesStale = true;
    update();
}

const QImage& TSpinButton::FaceImage(TSpinHalf half) const {
    switch (half) {
    case shUpper:
        return FUpperPressedImage;
    case shLower:
        return FLowerPressedImage;
    case shNone:
        break;
    }
    return FNormalImage;
}

// The right and bottom edges count as inside, so x equal to width() is still on the button.
bool TSpinButton::ContainsPoint(QPointF point) const {
    return point.x() >= 0 && point.x() <= width() && point.y() >= 0 && point.y() <= height();
}

// The halves meet on the diagonal from bottom left to top right. At 20 by 20, (5,5) has 5 > 15
// false and is upper, (15,15) has 15 > 5 and is lower; a point on the diagonal, such as (10,10),
// is upper.
TSpinHalf TSpinButton::HalfAt(QPointF point) const {
    const double w = width();
    const double h = height();
    return point.y() > h - (h / w) * point.x() ? shLower : shUpper;
}

TFaceColors TSpinButton::FaceColors() const {
    // The faces look the same whatever the enabled state: always the active colours.
    const QPalette& colors = palette();
    return TFaceColors{
        colors.color(QPalette::Active, QPalette::Button).rgb(),
        colors.color(QPalette::Active, QPalette::Shadow).rgb(),
        colors.color(QPalette::Active, QPalette::Dark).rgb(),
        colors.color(QPalette::Active, QPalette::Light).rgb(),
    };
}

// Draws a whole face for one pressed state. The order matters, as later lines and glyphs paint
// over earlier ones.
void TSpinButton::DrawFace(QImage& image, TSpinHalf half) const {
    const int w = width();
    const int h = height();
    const TFaceColors colors = FaceColors();
    const bool upperPressed = half == shUpper;
    const bool lowerPressed = half == shLower;

    image = QImage(w, h, QImage::Format_RGB32);
    image.fill(colors.Face);
    DrawPolyline(image, {{0, 0}, {w - 1, 0}, {w - 1, h - 1}, {0, h - 1}, {0, 0}}, colors.Frame);
    // Both ends lie one pixel outside the image, so that clipping leaves a diagonal reaching into
    // both corners.
    DrawLine(image, {-1, h}, {w, -1}, colors.Frame);
    DrawPolyline(image, {{1, h - 4}, {1, 1}, {w - 3, 1}},
                 upperPressed ? colors.Shadow : colors.Highlight);
    // Runs just above the diagonal as the raised upper half's shaded edge; a pressed upper half
    // goes without it.
    if (!upperPressed)
        DrawLine(image, {1, h - 3}, {w - 2, 0}, colors.Shadow);
    // The lower half's outer edges and the line just below the diagonal swap light and shadow when
    // it is pressed, which makes it look sunken.
    DrawPolyline(image, {{2, h - 2}, {w - 2, h - 2}, {w - 2, 1}},
                 lowerPressed ? colors.Highlight : colors.Shadow);
    DrawLine(image, {2, h - 2}, {w - 1, 1}, lowerPressed ? colors.Shadow : colors.Highlight);

    // Pressing moves the upper glyph one pixel right and down. With a width of 20 and a glyph 8
    // wide, x is 5 - 4 + 1 = 2, or 3 when pressed. The lower glyph stays in place.
    const int shift = upperPressed ? 2 : 1;
    const QSize up = FUpGlyph.IsEmpty() ? QSize() : FUpGlyph.Image.size();
    DrawGlyph(image, FUpGlyph,
              QPoint(Nearest(w / 4.0 - up.width() / 2.0) + shift,
                     Nearest(h / 4.0 - up.height() / 2.0) + shift),
              colors.Face);
    const QSize down = FDownGlyph.IsEmpty() ? QSize() : FDownGlyph.Image.size();
    DrawGlyph(image, FDownGlyph,
              QPoint(Nearest(3.0 * w / 4.0 - down.width() / 2.0) - 1,
                     Nearest(3.0 * h / 4.0 - down.height() / 2.0) - 1),
              colors.Face);
    if (lowerPressed)
        DrawLine(image, {3, h - 2}, {w - 1, 2}, colors.Shadow);
}

void TSpinButton::RebuildImages() {
    DrawFace(FUpperPressedImage, shUpper);
    DrawFace(FLowerPressedImage, shLower);
    DrawFace(FNormalImage, shNone);
}

void TSpinButton::paintEvent(QPaintEvent* /*event*/) {
    if (!isEnabled())
        FTracking = false;
    // Comparing sizes here catches a resize, so the three images always match the widget before
    // one is drawn.
    if (FNormalImage.size() != size() || FImagesStale)
        RebuildImages();
    FImagesStale = false;
    QPainter painter(this);
    painter.drawImage(0, 0, FaceImage(FPressedHalf));
}

// FLeftDown alone is not enough: a popup or dialog can receive the release in this button's place.
// A button inside the active modal window itself still holds the mouse.
bool TSpinButton::HoldsMouse() const {
    if (!FLeftDown)
        return false;
    // A dialog or popup opened meanwhile has taken the mouse.
    if (QApplication::activePopupWidget())
        return false;
    const QWidget* modal = QApplication::activeModalWidget();
    return !modal || modal == window();
}

// Returns false when the handler destroyed the button; the caller must then return without
// touching any member. A missing handler counts as success.
bool TSpinButton::DoClick(const TNotifyEvent& handler) {
    if (!handler)
        return true;
    const QPointer<TSpinButton> alive(this);
    handler(this);
    if (!alive)
        return false;
    // A handler that opened a dialog, or disabled or hid the button, has ended the press, so no
    // half may stay pressed.
    if (!HoldsMouse())
        FPressedHalf = shNone; // no repaint, as the press that follows repaints
    return true;
}

bool TSpinButton::DoTopClick() { return DoClick(OnTopClick); }

bool TSpinButton::DoBottomClick() { return DoClick(OnBottomClick); }

// Anything but shLower clicks the top half, so callers must rule out shNone first, as both do.
bool TSpinButton::ClickHalf(TSpinHalf half) {
    return half == shLower ? DoBottomClick() : DoTopClick();
}

// Mouse moves call this often, so an unchanged half costs no painting. repaint() shows the new
// face at once instead of waiting for the event loop.
void TSpinButton::SetPressedHalf(TSpinHalf half) {
    if (half == FPressedHalf)
        return;
    FPressedHalf = half;
    repaint();
}

void TSpinButton::mousePressEvent(QMouseEvent* event) {
    event->accept();
    if (event->button() != Qt::LeftButton || !isEnabled())
        return;
    // Set before the click, because DoClick asks HoldsMouse once the handler returns.
    FLeftDown = true;
    if (QWidget* focus = FFocusControl; focus && (focus->focusPolicy() & Qt::TabFocus) &&
                                        focus->isEnabled() && focus->isVisible() &&
                                        !focus->hasFocus())
        focus->setFocus(Qt::OtherFocusReason);
    if (FPressedHalf == shNone) {
        // Cleared so that the comparison after the click can tell whether the press survived: if
        // the handler ended it, both halves are shNone and no pressed face is drawn.
        FStartHalf = shNone;
        FPressedHalf = HalfAt(event->position());
        // The click comes first, then the pressed look.
        if (!ClickHalf(FPressedHalf))
            return;
        if (FPressedHalf != FStartHalf) {
            FStartHalf = FPressedHalf;
            repaint();
        }
        if (!FRepeatTimer) {
            FRepeatTimer = new QTimer(this);
            FRepeatTimer->setTimerType(Qt::PreciseTimer);
            connect(FRepeatTimer, &QTimer::timeout, this, &TSpinButton::RepeatTick);
        }
        // The first wait is kFirstRepeatDelay; RepeatTick then switches to kRepeatInterval.
        FRepeatTimer->start(kFirstRepeatDelay);
    }
    FTracking = true;
}

void TSpinButton::mouseMoveEvent(QMouseEvent* event) {
    event->accept();
    if (!FTracking)
        return;
    // Leaving the button only lifts the half. FStartHalf is kept and the timer runs on, so coming
    // back presses it again and the clicks resume.
    if (!ContainsPoint(event->position())) {
        SetPressedHalf(shNone);
        return;
    }
    const TSpinHalf half = HalfAt(event->position());
    // Only the half where the press began can look pressed: sliding from upper to lower shows
    // neither, and returning to upper presses it again.
    if (half != FPressedHalf)
        SetPressedHalf(half == FStartHalf ? half : shNone);
}

void TSpinButton::mouseReleaseEvent(QMouseEvent* event) {
    event->accept();
    // Cleared even when not tracking, so a release that arrives while a click handler runs is seen
    // by HoldsMouse.
    if (event->button() == Qt::LeftButton)
        FLeftDown = false;
    if (!FTracking)
        return;
    EndPress();
}

void TSpinButton::EndPress() {
    // Whether the pointer is still on the button or not: the press is over, nothing stays
    // pressed and nothing repeats.
    FTracking = false;
    FStartHalf = shNone;
    // Hiding or disabling can come before the first press, when no timer exists yet.
    if (FRepeatTimer)
        FRepeatTimer->stop();
    SetPressedHalf(shNone);
}

void TSpinButton::RepeatTick() {
    FRepeatTimer->setInterval(kRepeatInterval);
    // The tick is skipped but the timer goes on, so repeating can resume when the pointer returns.
    if (FPressedHalf == shNone || !HoldsMouse())
        return;
    try {
        ClickHalf(FPressedHalf);
    } catch (...) {
        // Stopped before rethrowing, or a failing handler would throw again on every tick.
        if (FRepeatTimer)
            FRepeatTimer->stop();
        throw;
    }
}

void TSpinButton::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    switch (event->type()) {
    case QEvent::EnabledChange:
        // A disabled button neither stays pressed nor goes on clicking.
        if (!isEnabled()) {
            // Cleared first so that HoldsMouse is false if a click handler did the disabling;
            // DoClick then drops the pressed half.
            FLeftDown = false;
            EndPress();
        }
        FImagesStale = true;
        update();
        break;
    case QEvent::PaletteChange:
    case QEvent::StyleChange:
        // The images have the palette's colours drawn into them, so new colours need a rebuild.
        FImagesStale = true;
        update();
        break;
    default:
        break;
    }
}

void TSpinButton::hideEvent(QHideEvent* event) {
    // The release may never reach a hidden button, so the press ends here.
    FLeftDown = false;
    EndPress();
    QWidget::hideEvent(event);
}
