// SPDX-License-Identifier: MIT
#include "ErrorBox.h"

#include <QApplication>
#include <QMessageBox>

// Turns a failure message into a sentence and shows it in a critical box, holding the caller until
// the user closes it.
QString ApplicationTitle() { return QStringLiteral("Hopwarden"); }

QString ErrorBoxText(const QString& message) {
    // back() needs a character to read, so an empty message goes on to become a lone ".".
    if (!message.isEmpty() && message.back().unicode() <= u'.')
        return message;
    return message + u'.';
}

void ShowErrorBox(const QString& message) {
    QMessageBox box(QMessageBox::Critical, ApplicationTitle(), ErrorBoxText(message),
                    QMessageBox::Ok, QApplication::activeWindow());
    box.exec();
}
