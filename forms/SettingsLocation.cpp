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
bool FolderTakesNewFiles(const QString& directory) {
    return ::faccessat(AT_FDCWD, QFile::encodeName(directory).constData(), W_OK | X_OK,
                       AT_EACCESS) == 0;
}

} // namespace

QString SettingsFileLocation(const QString& programDirectory, const QString& userConfigDirectory) {
    const QString name = QString::fromLatin1(kSettingsFileName);
    const QString beside = QDir(programDirectory).absoluteFilePath(name);
    if (QFileInfo::exists(beside) || FolderTakesNewFiles(programDirectory))
        return QDir::cleanPath(beside);
    return QDir::cleanPath(
        QDir(userConfigDirectory).absoluteFilePath(QStringLiteral("hopwarden/") + name));
}

QString UsualSettingsFile() {
    return SettingsFileLocation(
        QCoreApplication::applicationDirPath(),
        QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation));
}
