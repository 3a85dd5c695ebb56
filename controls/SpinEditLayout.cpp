// The spin field's buttons and geometry.
#include "SpinEditPro.h"

#include <QApplication>
#include <QFontDatabase>
#include <QResizeEvent>
#include <QStyle>

#include <algorithm>

TSpinButtonKind TSpinEditPro::EffectiveButtonKind() const { return FButtonKind; }

void TSpinEditPro::SetButtonKind(TSpinButtonKind value)
{
    const TSpinButtonKind before = FButtonKind;
    FButtonKind = value;
    if (before != EffectiveButtonKind()) {
        BuildButtons();
        LayoutButtons();
        UpdateTextArea();
    }
}

int TSpinEditPro::DefaultButtonWidth() const
{
    return std::min(style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, this), 15);
}

int TSpinEditPro::ButtonWidth() const { return DefaultButtonWidth(); }

QRect TSpinEditPro::ClientRect() const
{
    return rect().adjusted(BorderWidth, BorderWidth, -BorderWidth, -BorderWidth);
}

int TSpinEditPro::MinimumHeight() const
{
    const int fontHeight = fontMetrics().height();
    const int systemHeight =
        QFontMetrics(QFontDatabase::systemFont(QFontDatabase::GeneralFont)).height();
    return fontHeight + std::min(fontHeight, systemHeight) / 4 + 4 + 1;
}

void TSpinEditPro::BuildButtons() {}
void TSpinEditPro::DiscardButtons() {}
void TSpinEditPro::LayoutButtons() {}

void TSpinEditPro::UpdateTextArea()
{
    const QRect client = ClientRect();
    FTextRect = QRect(QPoint(0, 0), QPoint(client.width() - ButtonWidth() - 2, client.height() + 1));
}

void TSpinEditPro::ApplyAlignment()
{
    static constexpr Qt::Alignment horizontal[] = {Qt::AlignLeft, Qt::AlignRight, Qt::AlignHCenter};
    setAlignment(horizontal[FAlignment] | Qt::AlignVCenter);
}

void TSpinEditPro::UpDownClick(QObject* sender, int button)
{
    if ((focusPolicy() & Qt::TabFocus) && isEnabled() && isVisible())
        setFocus(Qt::OtherFocusReason);
    if (button == 0)
        StepUp(sender);
    else
        StepDown(sender);
}

void TSpinEditPro::resizeEvent(QResizeEvent* event)
{
    QLineEdit::resizeEvent(event);
    if (height() < MinimumHeight()) {
        resize(width(), MinimumHeight());
        return;
    }
    LayoutButtons();
    UpdateTextArea();
}

void TSpinEditPro::changeEvent(QEvent* event)
{
    QLineEdit::changeEvent(event);
}
