// SPDX-License-Identifier: MIT
#include "SettingsLocation.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <fcntl.h>
#include <unistd.h>

namespace {

// Checked with the identity that would do the writing (effective, not real, user).
bool Accessible(const QString& path, int mode) {
    // Any failure counts as no access, a missing path included.
    return ::faccessat(AT_FDCWD, QFile::encodeName(path).constData(), mode, AT_EACCESS) == 0;
}

// Creating a file needs both write and search permission on its folder.
bool FolderTakesNewFiles(const QString& directory) { return Accessible(directory, W_OK | X_OK); }

} // namespace

TSettingsFiles SettingsFilesAt(const QString& programDirectory,
                               const QString& userConfigDirectory) {
    const QString name = QString::fromLatin1(kSettingsFileName);
    const QString beside = QDir::cleanPath(QDir(programDirectory).absoluteFilePath(name));
    const bool besideExists = QFileInfo::exists(beside);
    // An existing file is judged by its own permissions, since rewriting it in place does not
    // depend on whether its folder takes new files.
    if (besideExists ? Accessible(beside, W_OK) : FolderTakesNewFiles(programDirectory))
        return {beside, beside};
    const QString own = QDir::cleanPath(
        QDir(userConfigDirectory).absoluteFilePath(QStringLiteral("hopwarden/") + name));
    // With a read-only file beside the program and no own file, reading starts from the shared one
    // while writes go to the own one; once a save has created that, both paths name it.
    return {besideExists && !QFileInfo::exists(own) ? beside : own, own};
}

QString UsualProgramDirectory() { return QCoreApplication::applicationDirPath(); }

QString UsualUserConfigDirectory() {
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
}
