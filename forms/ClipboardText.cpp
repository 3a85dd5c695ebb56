// SPDX-License-Identifier: MIT
#include "ClipboardText.h"

#include <QClipboard>
#include <QGuiApplication>

#include <stdexcept>

void PutOnClipboard(const QString& text) {
    QClipboard* clipboard = QGuiApplication::clipboard();
    clipboard->setText(text, QClipboard::Clipboard);
    // The display refused to make us the clipboard's owner: nothing was placed.
    if (!clipboard->ownsClipboard())
        throw std::runtime_error("Cannot open clipboard");
}
