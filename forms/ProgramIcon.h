// SPDX-License-Identifier: MIT
#pragma once

#include <QIcon>
#include <QPixmap>

// The program's icon, drawn here rather than shipped as image files: a route of three hops
// climbing to a target ring, on a dark tile. Available at 16, 32 and 48 pixels.
inline constexpr int kProgramIconSizes[] = {16, 32, 48};

QPixmap ProgramIconPixmap(int size);
QIcon ProgramIcon();
