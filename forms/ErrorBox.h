// SPDX-License-Identifier: MIT
#pragma once

#include <QString>

#include <exception>
#include <utility>

// The application's error box: a failed user action is reported here, and the program goes on.

// The text shown for a failure message: a "." is appended unless the message already ends in
// "." or in another character whose code is not greater than that of "." (a blank, "!", ")").
QString ErrorBoxText(const QString& message);

// Shows the message (through ErrorBoxText) in a modal box with the critical icon, the caption
// "Hopwarden" and an OK button, over the active window.
void ShowErrorBox(const QString& message);

// The caption of the error box, which is also the application's title.
QString ApplicationTitle();

// Runs the handler of a user action. A std::exception escaping it abandons that action only:
// its message goes to the error box and false comes back. Catching here, at the handler,
// keeps the exception from unwinding through the toolkit's own frames.
template <typename Action> bool RunUserAction(Action&& action) {
    try {
        std::forward<Action>(action)();
        return true;
    } catch (const std::exception& failure) {
        ShowErrorBox(QString::fromLocal8Bit(failure.what()));
        return false;
    }
}
