// SPDX-License-Identifier: MIT
#pragma once

#include <QFont>
#include <QList>
#include <QString>

// The windows' font: "Tahoma", 8 points (11 pixels), as the layout was drawn with. Where it
// is not installed, a replacement is narrowed until every fixed text fits the fixed box it
// was laid out in, so that no caption is cut at the layout's exact sizes.

struct TTextBox {
    QString text;
    int width; // pixels available to the text
};

inline constexpr int kFormFontPixelSize = 11;

// Tahoma where installed, else DejaVu Sans (its condensed face where installed), 11 pixels,
// made narrower (QFont::setStretch) step by step until every text fits its box.
QFont FittedFormFont(const QList<TTextBox>& boxes);

// The given font, made narrower in the same way until every text fits its box.
QFont FittedFont(QFont font, const QList<TTextBox>& boxes);

// Whether every text fits its box in the font.
bool TextsFit(const QFont& font, const QList<TTextBox>& boxes);
