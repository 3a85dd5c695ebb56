// SPDX-License-Identifier: MIT
#pragma once

// TMyUpDown: the up-down arrows of the spin field. Its range is -1..1 and its position goes
// back to 0 after every step, so each step of the arrows, repeated or not, gives exactly
// one click: btNext for the up arrow, btPrev for the down arrow.

#include "UpDown.h"

#include <functional>

enum TUDBtnType { btNext, btPrev };

// The width of the arrows beside a field: the style's scroll bar width, at most 15.
int DefaultButtonWidth(const QWidget* widget);

class TMyUpDown : public TCustomUpDown {
    Q_OBJECT

public:
    using TUDClickEvent = std::function<void(QObject* sender, TUDBtnType button)>;

    explicit TMyUpDown(QWidget* parent = nullptr);
    ~TMyUpDown() override;

    // Set while one position notification is being handled; a nested one is ignored.
    bool Busy() const { return FBusy; }

    // Public so that the notification can be delivered as the arrows would deliver it.
    void ScrollNotification(int code, int position) override;

    TUDClickEvent OnClick;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    bool FBusy = false;
};
