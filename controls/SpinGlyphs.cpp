// SPDX-License-Identifier: MIT
// The arrow images the diagonal button shows by default: small solid triangles on a white
// ground (white, the bottom-left colour, shows the face).
#include "SpinButton.h"

#include <cstring>

namespace {

const char* const kSpinUpImage[] = {
    "7 5 2 1", ". c #FFFFFF", "# c #000000", ".......", "...#...", "..###..", ".#####.", ".......",
};

const char* const kSpinDownImage[] = {
    "7 5 2 1", ". c #FFFFFF", "# c #000000", ".......", ".#####.", "..###..", "...#...", ".......",
};

} // namespace

TGlyph LoadGlyphResource(const char* name) {
    if (std::strcmp(name, "SPINUP") == 0)
        return TGlyph{QImage(kSpinUpImage), std::nullopt};
    if (std::strcmp(name, "SPINDOWN") == 0)
        return TGlyph{QImage(kSpinDownImage), std::nullopt};
    return TGlyph{};
}
