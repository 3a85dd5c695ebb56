// SPDX-License-Identifier: MIT
// Writes the program's icon at one size as a PNG file, for the icon theme: the very image
// the window and the About box show, so the installed icon cannot drift from it.
//
//     hopwarden_export_icon SIZE FILE

#include "ProgramIcon.h"

#include <QGuiApplication>

#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: hopwarden_export_icon SIZE FILE\n");
        return 2;
    }
    const int size = std::atoi(argv[1]);
    const QString file = QString::fromLocal8Bit(argv[2]);
    // Drawing needs no display: the build may run where there is none.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    int applicationArgc = 1;
    QGuiApplication application(applicationArgc, argv);
    if (!ProgramIconPixmap(size).save(file, "PNG")) {
        std::fprintf(stderr, "hopwarden_export_icon: cannot write %s\n", argv[2]);
        return 1;
    }
    return 0;
}
