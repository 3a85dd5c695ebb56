// SPDX-License-Identifier: MIT
#pragma once

// TSpinButton: a self-drawn button split on its corner-to-corner diagonal into an upper-left
// half (up) and a lower-right half (down). A left press clicks the half under the pointer
// at once, again after 400 ms and then every 100 ms while the pointer stays on that half.
// It paints one of three prepared face images: normal, upper pressed, lower pressed.

#include <QColor>
#include <QImage>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>

class QTimer;

enum TSpinHalf { shNone, shUpper, shLower };

// An image drawn on a face; its pixels of the transparent colour show the face instead.
struct TGlyph {
    QImage Image;
    // Unset: the colour of the bottom-left pixel.
    std::optional<QRgb> TransparentColor;

    bool IsEmpty() const { return Image.isNull() || Image.width() == 0 || Image.height() == 0; }
    QRgb EffectiveTransparentColor() const;
};

// The glyph image resource of that name ("SPINUP", "SPINDOWN"); empty when there is none.
TGlyph LoadGlyphResource(const char* name);

// The four colours a face is drawn in, taken from the widget's theme.
struct TFaceColors {
    QRgb Face;      // button face
    QRgb Frame;     // outline and dividing diagonal
    QRgb Shadow;    // bevel on the dark side
    QRgb Highlight; // bevel on the light side
};

class TSpinButton : public QWidget {
    Q_OBJECT

public:
    using TNotifyEvent = std::function<void(QObject* sender)>;

    static constexpr int kFirstRepeatDelay = 400; // ms after the press
    static constexpr int kRepeatInterval = 100;   // ms between further clicks

    explicit TSpinButton(QWidget* parent = nullptr);
    ~TSpinButton() override;

    const TGlyph& UpGlyph() const { return FUpGlyph; }
    // Copies the glyph; nullptr reloads the default one.
    void SetUpGlyph(const TGlyph* glyph);
    const TGlyph& DownGlyph() const { return FDownGlyph; }
    void SetDownGlyph(const TGlyph* glyph);
    // Receives the focus when the button is pressed; cleared when it is destroyed.
    QWidget* FocusControl() const { return FFocusControl; }
    void SetFocusControl(QWidget* control) { FFocusControl = control; }

    TSpinHalf PressedHalf() const { return FPressedHalf; }
    TSpinHalf StartHalf() const { return FStartHalf; }
    bool Tracking() const { return FTracking; }
    bool ImagesStale() const { return FImagesStale; }
    // The prepared face for a pressed half (shNone: the normal face).
    const QImage& FaceImage(TSpinHalf half) const;

    // Whether a point in button coordinates is inside (right and bottom edges included),
    // and which half it lies in: below the diagonal is lower, on it upper.
    bool ContainsPoint(QPointF point) const;
    TSpinHalf HalfAt(QPointF point) const;

    TFaceColors FaceColors() const;
    // Draws the face with `half` pressed into `image`, sized to the button.
    void DrawFace(QImage& image, TSpinHalf half) const;
    void RebuildImages();

    TNotifyEvent OnTopClick;
    TNotifyEvent OnBottomClick;

protected:
    // Both return false when the handler destroyed the button.
    bool DoTopClick();
    bool DoBottomClick();

    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void changeEvent(QEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    bool DoClick(const TNotifyEvent& handler);
    bool ClickHalf(TSpinHalf half);
    // The left button is down on the button and no other window has taken the mouse.
    bool HoldsMouse() const;
    void SetPressedHalf(TSpinHalf half);
    void RepeatTick();
    void EndPress();
    void GlyphChanged();

    TGlyph FUpGlyph;
    TGlyph FDownGlyph;
    QPointer<QWidget> FFocusControl;
    TSpinHalf FPressedHalf = shNone;
    TSpinHalf FStartHalf = shNone;
    bool FTracking = false;
    bool FLeftDown = false;
    bool FImagesStale = false;
    QImage FNormalImage;
    QImage FUpperPressedImage;
    QImage FLowerPressedImage;
    QTimer* FRepeatTimer = nullptr;
};
