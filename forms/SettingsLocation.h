// SPDX-License-Identifier: MIT
#pragma once

#include <QString>

// Where the main window keeps its settings file, "hopwarden.ini".
//
// Beside the program when this user can write there: the file exists there and takes writes,
// or it does not exist yet and that folder takes new files (a portable install). Otherwise,
// as in a system-wide install whose program folder is read-only, or with a file an
// administrator left there that this user cannot write, the user's own configuration folder
// takes the writes: without that every save on close would fail and the window could never be
// closed. A shared file beside the program still gives the starting values until the user's
// own file exists.

inline constexpr char kSettingsFileName[] = "hopwarden.ini";

struct TSettingsFiles {
    QString readFrom; // may not exist: then there are no settings yet
    QString writeTo;

    bool operator==(const TSettingsFiles&) const = default;
};

// The rule itself, for any program folder and user configuration folder (the folder that
// holds per-program folders, such as ~/.config). Decided with the file-system identity that
// will do the writing.
TSettingsFiles SettingsFilesAt(const QString& programDirectory, const QString& userConfigDirectory);

// The executable's folder and $XDG_CONFIG_HOME (by default ~/.config).
QString UsualProgramDirectory();
QString UsualUserConfigDirectory();
