// SPDX-License-Identifier: MIT
// The spin field's buttons and geometry: which button control it carries, where that sits,
// the text kept clear of it, and the smallest height.
#include "SpinEditPro.h"

#include <QFontDatabase>
#include <QRegion>
#include <QResizeEvent>
#include <QStyle>
#include <QStyleOptionFrame>

#include <algorithm>

namespace {

// The height of the system's thin border line.
constexpr int kBorderLineHeight = 1;

} // namespace

TSpinButtonKind TSpinEditPro::EffectiveButtonKind() const {
    // Every style here draws spin box arrows, so the kind asked for is the kind built.
    return FButtonKind;
}

void TSpinEditPro::SetButtonKind(TSpinButtonKind value) {
    const TSpinButtonKind before = FButtonKind;
    FButtonKind = value;
    if (before != EffectiveButtonKind()) {
        BuildButtons();
        LayoutButtons();
        UpdateTextArea();
    }
}

int TSpinEditPro::DefaultButtonWidth() const { return ::DefaultButtonWidth(this); }

int TSpinEditPro::ButtonWidth() const {
    if (FUpDown)
        return FUpDown->width();
    if (FButton)
        return FButton->width();
    return DefaultButtonWidth();
}

QRect TSpinEditPro::ClientRect() const {
    const int border = hasFrame() ? kBorderWidth : 0;
    return rect().adjusted(border, border, -border, -border);
}

int TSpinEditPro::MinimumHeight() const {
    const int fontHeight = fontMetrics().height();
    const int systemHeight =
        QFontMetrics(QFontDatabase::systemFont(QFontDatabase::GeneralFont)).height();
    return fontHeight + std::min(fontHeight, systemHeight) / 4 + 4 * kBorderLineHeight + 1;
}

void TSpinEditPro::BuildButtons() {
    if (FDestroying)
        return;
    DiscardButtons();
    if (EffectiveButtonKind() == bkStandard) {
        FUpDown = new TMyUpDown(this);
        ShareStyle(FUpDown);
        FUpDown->setGeometry(0, 0, DefaultButtonWidth(), height());
        FUpDown->OnClick = [this](QObject* sender, TUDBtnType button) {
            UpDownClick(sender, button);
        };
        FUpDown->setEnabled(isEnabled());
        FUpDown->show();
        return;
    }
    FButtonContainer = new QWidget(this);
    FButtonContainer->setGeometry(0, 0, height(), height());
    FButtonContainer->show();
    FButton = new TSpinButton(FButtonContainer);
    FButton->SetFocusControl(this);
    FButton->OnTopClick = [this](QObject* sender) { StepUp(sender); };
    FButton->OnBottomClick = [this](QObject* sender) { StepDown(sender); };
    FButton->setGeometry(FButtonContainer->rect());
    FButton->setEnabled(isEnabled());
    FButton->show();
}

void TSpinEditPro::ShareStyle(QWidget* button) const {
    // Buttons follow a style set on the field itself (otherwise they have the same one).
    if (testAttribute(Qt::WA_SetStyle))
        button->setStyle(style());
}

void TSpinEditPro::DiscardButtons() {
    // A button may be discarded from inside its own click: it goes once that returns.
    const auto discard = [this](QWidget* widget) {
        if (!widget)
            return;
        widget->hide();
        if (FDestroying)
            delete widget;
        else
            widget->deleteLater();
    };
    if (FUpDown)
        FUpDown->OnClick = nullptr;
    if (FButton) {
        FButton->OnTopClick = nullptr;
        FButton->OnBottomClick = nullptr;
    }
    discard(FUpDown);
    discard(FButtonContainer); // with the diagonal button in it
    FUpDown = nullptr;
    FButtonContainer = nullptr;
    FButton = nullptr;
}

void TSpinEditPro::LayoutButtons() {
    const QRect client = ClientRect();
    const bool rightToLeft = layoutDirection() == Qt::RightToLeft;
    if (FUpDown) {
        const int width = DefaultButtonWidth();
        const int left = rightToLeft ? client.left() : client.left() + client.width() - width;
        FUpDown->setGeometry(left, client.top(), width, client.height());
        FUpDown->SetFrameOutset(client.top());
    }
    if (FButtonContainer && FButton) {
        // In client coordinates, W and H being the outer size.
        const int w = width();
        const int h = height();
        QRect area;
        if (hasFrame())
            area = QRect(rightToLeft ? -1 : w - h - 1, -1, h - 3, h - 3);
        else
            area = QRect(rightToLeft ? 0 : w - h, 0, h, h);
        area.translate(client.topLeft());
        FButtonContainer->setGeometry(area);
        // Children show only inside the client area, as within the sunken border.
        FButtonContainer->setMask(QRegion(client.translated(-area.topLeft())));
        FButton->setGeometry(FButtonContainer->rect());
    }
}

void TSpinEditPro::UpdateTextArea() {
    const QRect client = ClientRect();
    const int cw = client.width();
    const int ch = client.height();
    const int bw = ButtonWidth();
    if (layoutDirection() == Qt::RightToLeft)
        FTextRect = QRect(bw + 1, 0, cw - 1 - (bw + 1), ch + 1);
    else
        FTextRect = QRect(0, 0, cw - bw - 2, ch + 1);

    // The edit lays its text out in its contents rectangle less the text margins.
    QStyleOptionFrame option;
    initStyleOption(&option);
    const QRect contents = style()->subElementRect(QStyle::SE_LineEditContents, &option, this);
    const QRect wanted = FTextRect.translated(client.topLeft());
    const int left = std::max(0, wanted.left() - contents.left());
    const int right =
        std::max(0, (contents.left() + contents.width()) - (wanted.left() + wanted.width()));
    setTextMargins(left, 0, right, 0);
}

void TSpinEditPro::ApplyAlignment() {
    // Left and right swap in a right-to-left field, whatever the direction of the text
    // itself (digits alone would keep the edit's logical alignment left-to-right).
    const bool rightToLeft = layoutDirection() == Qt::RightToLeft;
    Qt::Alignment horizontal = Qt::AlignHCenter;
    if (FAlignment == taLeftJustify)
        horizontal = rightToLeft ? Qt::AlignRight : Qt::AlignLeft;
    else if (FAlignment == taRightJustify)
        horizontal = rightToLeft ? Qt::AlignLeft : Qt::AlignRight;
    setAlignment(horizontal | Qt::AlignAbsolute | Qt::AlignVCenter);
}

void TSpinEditPro::UpDownClick(QObject* sender, TUDBtnType button) {
    if ((focusPolicy() & Qt::TabFocus) && isEnabled() && isVisible())
        setFocus(Qt::OtherFocusReason);
    if (button == btNext)
        StepUp(sender);
    else
        StepDown(sender);
}

void TSpinEditPro::resizeEvent(QResizeEvent* event) {
    QLineEdit::resizeEvent(event);
    // Growing back may be deferred (a widget being shown gets no nested resize event), so
    // the layout below always follows the size the field has now.
    if (const int minimum = MinimumHeight(); height() < minimum)
        resize(width(), minimum);
    LayoutButtons();
    UpdateTextArea();
}

void TSpinEditPro::changeEvent(QEvent* event) {
    QLineEdit::changeEvent(event);
    switch (event->type()) {
    case QEvent::StyleChange:
        if (FUpDown)
            ShareStyle(FUpDown);
        LayoutButtons();
        UpdateTextArea();
        break;
    case QEvent::LayoutDirectionChange:
        ApplyAlignment();
        LayoutButtons();
        UpdateTextArea();
        break;
    case QEvent::FontChange:
        LayoutButtons();
        UpdateTextArea();
        break;
    case QEvent::EnabledChange:
        if (FUpDown) {
            FUpDown->setEnabled(isEnabled());
            LayoutButtons();
        }
        if (FButton)
            FButton->setEnabled(isEnabled());
        break;
    default:
        break;
    }
}
