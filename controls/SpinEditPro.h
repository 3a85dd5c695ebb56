// SPDX-License-Identifier: MIT
#pragma once

// TSpinEditPro: a one-line numeric text field with arrow buttons at its side. The user
// types a number or steps it with the buttons or the Up and Down keys; the program reads
// and writes the number through Value or AsInteger.
//
// Reading never clamps (AsInteger of a typed 999 in a 1..255 field is 999); writing, a step
// and the focus leaving the field bring the number within MinValue..MaxValue. With
// MinValue equal to MaxValue the field has no limits.

#include "MyUpDown.h"
#include "SpinButton.h"
#include "SpinValue.h"

#include <QLineEdit>
#include <QRect>

#include <cstdint>
#include <functional>

enum TSpinButtonKind { bkStandard, bkDiagonal };
enum TAlignment { taLeftJustify, taRightJustify, taCenter };

class TSpinEditPro : public QLineEdit {
    Q_OBJECT

public:
    using TNotifyEvent = std::function<void(QObject* sender)>;
    // Key-down stage: set key to 0 to consume it.
    using TKeyEvent = std::function<void(QObject* sender, int& key, Qt::KeyboardModifiers shift)>;
    // Character stage: change the character, or set it to 0 to drop it.
    using TKeyPressEvent = std::function<void(QObject* sender, QChar& key)>;

    explicit TSpinEditPro(QWidget* parent = nullptr);
    ~TSpinEditPro() override;

    TAlignment Alignment() const { return FAlignment; }
    void SetAlignment(TAlignment value);
    bool ArrowKeys() const { return FArrowKeys; }
    void SetArrowKeys(bool value);
    TSpinButtonKind ButtonKind() const { return FButtonKind; }
    void SetButtonKind(TSpinButtonKind value);
    std::uint8_t Decimal() const { return FDecimal; }
    void SetDecimal(std::uint8_t value);
    bool EditorEnabled() const { return FEditorEnabled; }
    void SetEditorEnabled(bool value) { FEditorEnabled = value; }
    long double Increment() const { return FIncrement; }
    void SetIncrement(long double value) { FIncrement = value; }
    long double MaxValue() const { return FMaxValue; }
    void SetMaxValue(long double value) { FMaxValue = value; }
    long double MinValue() const { return FMinValue; }
    void SetMinValue(long double value) { FMinValue = value; }
    TValueType ValueType() const { return FValueType; }
    void SetValueType(TValueType value);
    long double Value() const;
    void SetValue(long double value);
    std::int32_t AsInteger() const;
    void SetAsInteger(std::int32_t value);
    // Selects the whole text when the keyboard focus arrives (not on a mouse press).
    bool AutoSelect() const { return FAutoSelect; }
    void SetAutoSelect(bool value) { FAutoSelect = value; }

    // Whether a typed character may enter the text.
    virtual bool AcceptsChar(QChar c) const;
    // Step the value by Increment within the limits; the sender is ignored.
    virtual void StepUp(QObject* sender);
    virtual void StepDown(QObject* sender);
    long double ClampValue(long double value) const;

    // While set, a change of the text does not raise OnChange.
    bool SuppressChange() const { return FSuppressChange; }

    // The buttons and the text area (see SpinEditLayout.cpp).
    TSpinButtonKind EffectiveButtonKind() const;
    int MinimumHeight() const;
    int ButtonWidth() const;
    int DefaultButtonWidth() const;
    // The client area inside the sunken border, in widget coordinates.
    QRect ClientRect() const;
    // The rectangle the text is laid out in, in client coordinates; its right and bottom
    // edges (x + width, y + height) lie just outside it.
    QRect TextRect() const { return FTextRect; }
    TMyUpDown* UpDown() const { return FUpDown; }
    TSpinButton* Button() const { return FButton; }
    QWidget* ButtonContainer() const { return FButtonContainer; }

    TNotifyEvent OnTopClick;
    TNotifyEvent OnBottomClick;
    TNotifyEvent OnChange;
    TNotifyEvent OnEnter;
    TNotifyEvent OnExit;
    TKeyEvent OnKeyDown;
    TKeyPressEvent OnKeyPress;

    // Width of the sunken 3D border on each side.
    static constexpr int kBorderWidth = 2;

protected:
    void DoTopClick();
    void DoBottomClick();
    void DoChange();

    void keyPressEvent(QKeyEvent* event) override;
    void inputMethodEvent(QInputMethodEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    QChar DecimalSeparator() const;
    bool ClipboardEditAllowed() const;
    void Step(long double delta);
    // Character stage of a typed character: false when it must not reach the edit.
    bool FilterTypedChar(QChar& c);
    void TypeCharacters(QKeyEvent& event);
    // Enter handed to the window as a dialog does: its default button is pressed.
    void PressDefaultButton();
    void UpDownClick(QObject* sender, TUDBtnType button);

    void BuildButtons();
    void ShareStyle(QWidget* button) const;
    void DiscardButtons();
    void LayoutButtons();
    void UpdateTextArea();
    void ApplyAlignment();

    TAlignment FAlignment = taLeftJustify;
    bool FArrowKeys = true;
    TSpinButtonKind FButtonKind = bkStandard;
    std::uint8_t FDecimal = 2;
    bool FEditorEnabled = false;
    long double FIncrement = 1.0L;
    long double FMaxValue = 0;
    long double FMinValue = 0;
    TValueType FValueType = vtInteger;
    bool FAutoSelect = true;
    bool FSuppressChange = false;
    bool FDestroying = false;
    QRect FTextRect;

    TMyUpDown* FUpDown = nullptr;
    QWidget* FButtonContainer = nullptr;
    TSpinButton* FButton = nullptr;
};
