#pragma once

#include <QString>

// Where the main window keeps its settings file, "hopwarden.ini".
//
// Beside the program when the file already exists there or that folder takes new files (a
// portable install); otherwise, as in a system-wide install whose program folder is
// read-only, in the user's configuration folder: without that every save on close would fail
// and the window could never be closed.

inline constexpr char kSettingsFileName[] = "hopwarden.ini";

// The rule itself, for any program folder and user configuration folder (the folder that
// holds per-program folders, such as ~/.config).
QString SettingsFileLocation(const QString& programDirectory, const QString& userConfigDirectory);

// The rule for this program and user: the executable's folder and $XDG_CONFIG_HOME (by default
// ~/.config). Decided anew at each call.
QString UsualSettingsFile();
