// SPDX-License-Identifier: MIT
#include "MyUpDown.h"

#include <QPointer>
#include <QResizeEvent>
#include <QStyle>

#include <algorithm>

int DefaultButtonWidth(const QWidget* widget) {
    return std::min(widget->style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, widget), 15);
}

TMyUpDown::TMyUpDown(QWidget* parent) : TCustomUpDown(parent) {
    SetRange(-1, 1);
    SetPosition(0);
}

TMyUpDown::~TMyUpDown() { OnClick = nullptr; }

void TMyUpDown::ScrollNotification(int code, int position) {
    if (code != kPositionChangedCode || FBusy)
        return;
    FBusy = true;
    // Back to 0 and not busy whatever the handler does, or an arrow would go dead.
    // (A handler may also destroy the control, for instance by changing the field's kind.)
    struct TReset {
        QPointer<TMyUpDown> Control;
        ~TReset() {
            if (Control) {
                Control->SetPosition(0);
                Control->FBusy = false;
            }
        }
    } reset{this};
    if (position > 0) {
        if (OnClick)
            OnClick(this, btNext);
    } else if (position < 0) {
        if (OnClick)
            OnClick(this, btPrev);
    }
}

void TMyUpDown::resizeEvent(QResizeEvent* event) {
    TCustomUpDown::resizeEvent(event);
    if (const int wanted = ::DefaultButtonWidth(this); width() != wanted)
        resize(wanted, height());
}
