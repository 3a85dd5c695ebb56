// SPDX-License-Identifier: MIT
#include "SaveFile.h"

#include <QFileDialog>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>

#include <stdexcept>

namespace {

// The folder the last file went to, offered again by the next save.
QString& LastFolder() {
    // Starts empty in each run of the program, which makes ChooseSaveFile fall back to the
    // documents folder; WriteWholly fills it after a successful write.
    static QString folder;
    return folder;
}

} // namespace

std::optional<TChosenFile> ChooseSaveFile(QWidget* parent, const QString& title,
                                          const QList<TFileFilter>& filters,
                                          const QString& suggestedName) {
    QFileDialog dialog(parent, title);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    QStringList names;
    for (const TFileFilter& filter : filters)
        names.append(filter.filter);
    dialog.setNameFilters(names);
    // filterSelected reports a change of filter, so the suffix of the first one has to be set
    // before the dialog opens.
    if (!filters.isEmpty())
        dialog.setDefaultSuffix(filters.front().suffix);
    // A name typed without a suffix gets the chosen type's.
    QObject::connect(&dialog, &QFileDialog::filterSelected, &dialog,
                     [&dialog, &filters](const QString& chosen) {
                         // The signal carries the filter's text alone, so its suffix is found by
                         // comparing whole texts. The list is held by reference, which works
                         // because the dialog ends before this function returns.
                         for (const TFileFilter& filter : filters)
                             if (filter.filter == chosen)
                                 dialog.setDefaultSuffix(filter.suffix);
                     });
    QString folder = LastFolder();
    if (folder.isEmpty())
        folder = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    dialog.setDirectory(folder);
    dialog.selectFile(suggestedName);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return std::nullopt;
    return TChosenFile{dialog.selectedFiles().front(), dialog.selectedNameFilter()};
}

void WriteWholly(const QString& path, const QByteArray& bytes) {
    QSaveFile file(path);
    // The bytes go to a temporary file that commit() renames onto path. A short write counts as a
    // failure, and the chain stops at the first one, so errorString() tells of that step. Without
    // a commit the temporary file is discarded.
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit())
        throw std::runtime_error(QStringLiteral("Unable to write to %1: %2")
                                     .arg(path, file.errorString())
                                     .toStdString());
    // Reached only after the commit, so a folder that refused the file is not offered next time.
    LastFolder() = QFileInfo(path).absolutePath();
}
