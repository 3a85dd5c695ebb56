// SPDX-License-Identifier: MIT
#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <optional>

class QWidget;

// Where a file goes: the path chosen and the dialog's filter that was chosen with it.
struct TChosenFile {
    QString path;
    QString filter;
};

// A file filter with the suffix its files get: "JSON report (*.json)", "json".
struct TFileFilter {
    QString filter;
    QString suffix;
};

// Asks where to save, in the desktop's own file dialog where the platform offers one: in
// the folder the last save went to (else the documents folder), suggestedName offered, a
// name typed without a suffix given the chosen filter's. None when the user cancels.
std::optional<TChosenFile> ChooseSaveFile(QWidget* parent, const QString& title,
                                          const QList<TFileFilter>& filters,
                                          const QString& suggestedName);

// Writes bytes to path whole or not at all: a file that was there stays as it was when the
// write fails. Throws the reason on failure; on success the next dialog opens in its folder.
void WriteWholly(const QString& path, const QByteArray& bytes);
