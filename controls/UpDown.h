// SPDX-License-Identifier: MIT
#pragma once

// TCustomUpDown: the desktop's up-down arrows, as a native spin box draws them. A press on
// an arrow moves Position one step within Min..Max and sends ScrollNotification; holding
// the arrow repeats the step at the style's press-and-hold rate while the pointer stays on
// it. The arrows take no keyboard focus: the field they serve handles the keys.

#include <QStyle>
#include <QTimer>
#include <QWidget>

class QStyleOptionSpinBox;

class TCustomUpDown : public QWidget {
    Q_OBJECT

public:
    enum TArrow { arNone, arUp, arDown };

    // The scroll code sent after each step, with the new position.
    static constexpr int kPositionChangedCode = 4;

    explicit TCustomUpDown(QWidget* parent = nullptr);

    int Min() const { return FMin; }
    int Max() const { return FMax; }
    void SetRange(int min, int max);
    int Position() const { return FPosition; }
    void SetPosition(int value);

    // The arrow under a point in widget coordinates.
    TArrow ArrowAt(QPoint point) const;
    // The arrow drawn pressed (held, with the pointer on it).
    TArrow PressedArrow() const { return FPointerOnHeld ? FHeld : arNone; }

    // How far outside this widget the frame of the field it serves lies; the arrows are
    // drawn as the button column of a spin box with that frame.
    int FrameOutset() const { return FFrameOutset; }
    void SetFrameOutset(int value);

    QSize sizeHint() const override;

protected:
    // Sent after each step that moved the position; the control's own handling ignores it.
    virtual void ScrollNotification(int code, int position);

    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void changeEvent(QEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void InitStyleOption(QStyleOptionSpinBox& option) const;
    void StepArrow(TArrow arrow);
    void RepeatTick();
    void Release();
    void SetHovered(TArrow arrow);

    int FMin = 0;
    int FMax = 100;
    int FPosition = 0;
    int FFrameOutset = 0;
    TArrow FHeld = arNone;
    TArrow FHovered = arNone;
    bool FPointerOnHeld = false;
    QTimer FRepeatTimer;
};
