// SPDX-License-Identifier: MIT
#pragma once

#include <QString>

// Replaces the clipboard's contents with text as plain text, nothing added. Throws "Cannot
// open clipboard" when the display refuses to make this program the clipboard's owner.
void PutOnClipboard(const QString& text);
