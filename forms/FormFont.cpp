// SPDX-License-Identifier: MIT
#include "FormFont.h"

#include <QFontDatabase>
#include <QFontMetrics>
#include <QStringList>

namespace {

// Narrowest stretch tried: below it a text that still does not fit is better cut than
// squeezed unreadable.
constexpr int kNarrowestStretch = 60;

// Takes the first of the two families that is installed, whatever the case of its listed name,
// else the desktop's general font.
QString FormFontFamily() {
    const QStringList installed = QFontDatabase::families();
    for (const QString& family : {QStringLiteral("Tahoma"), QStringLiteral("DejaVu Sans")})
        if (installed.contains(family, Qt::CaseInsensitive))
            return family;
    return QFontDatabase::systemFont(QFontDatabase::GeneralFont).family();
}

} // namespace

bool TextsFit(const QFont& font, const QList<TTextBox>& boxes) {
    const QFontMetrics metrics(font);
    for (const TTextBox& box : boxes)
        if (metrics.horizontalAdvance(box.text) > box.width)
            return false;
    return true;
}

QFont FittedFont(QFont font, const QList<TTextBox>& boxes) {
    // Unstretched is 100, so at most 40 steps lead down to 60. The test comes before each step: a
    // font that fits already comes back unchanged, and so does one given an empty list.
    for (int stretch = QFont::Unstretched; !TextsFit(font, boxes) && stretch > kNarrowestStretch;)
        font.setStretch(--stretch);
    return font;
}

QFont FittedFormFont(const QList<TTextBox>& boxes) {
    QFont font(FormFontFamily());
    // A size in pixels keeps the text widths comparable with the boxes, which are in pixels too,
    // whatever the screen's resolution.
    font.setPixelSize(kFormFontPixelSize);
    return FittedFont(font, boxes);
}
