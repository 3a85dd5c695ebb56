// SPDX-License-Identifier: MIT
// The diagonal button's faces, checked on the pixels of rendered images: frame, diagonal,
// bevels for each pressed half, glyph placement, and when the faces are drawn again.
#include "SpinButton.h"
#include "WidgetTestSupport.h"

#include <gtest/gtest.h>

#include <QPalette>
#include <QTest>

namespace {

// The six colours differ pairwise, so one pixel tells which palette role or glyph colour was
// painted there.
const QRgb kFace = qRgb(200, 200, 200);
const QRgb kFrame = qRgb(40, 40, 40);
const QRgb kShadow = qRgb(128, 128, 128);
const QRgb kHighlight = qRgb(255, 255, 255);
const QRgb kGlyphInk = qRgb(255, 0, 0);
const QRgb kGlyphGround = qRgb(0, 0, 255);

// A button in known colours, without glyphs unless a test sets them.
class SpinFaceTest : public testing::Test {
protected:
    void SetUp() override {
        QPalette colors = Button.palette();
        // setColor without a colour group sets the role for the active, inactive and disabled
        // groups alike. The last test needs that: it expects a disabled button to show the same
        // pixels as an enabled one.
        colors.setColor(QPalette::Button, QColor(kFace));
        colors.setColor(QPalette::Shadow, QColor(kFrame));
        colors.setColor(QPalette::Dark, QColor(kShadow));
        colors.setColor(QPalette::Light, QColor(kHighlight));
        Button.setPalette(colors);
        Button.resize(20, 20);
        // An empty glyph is passed, not nullptr, because nullptr brings the default arrows back,
        // and their ink would land on pixels that the bevel and background checks read.
        const TGlyph none;
        Button.SetUpGlyph(&none);
        Button.SetDownGlyph(&none);
    }

    // Renders one face into a new image, apart from the faces the button keeps for painting, so
    // the result can also serve as the reference for FaceImage.
    QImage Draw(TSpinHalf half) const {
        QImage image;
        Button.DrawFace(image, half);
        return image;
    }

    TSpinButton Button;
};

// One probe of an image. What names the part of the face and is printed only when the pixel
// differs.
struct TPixelCase {
    int X, Y;
    QRgb Expected;
    const char* What;
};

void ExpectPixels(const QImage& image, std::initializer_list<TPixelCase> cases) {
    // EXPECT instead of ASSERT lets the remaining probes run after a mismatch, so one failure
    // message shows the whole pattern of wrong pixels.
    for (const auto& c : cases)
        EXPECT_EQ(image.pixel(c.X, c.Y), c.Expected) << c.What << " at " << c.X << "," << c.Y;
}

TEST_F(SpinFaceTest, TheNormalFaceIsRaisedOnBothHalves) {
    const QImage image = Draw(shNone);
    // Fatal on purpose: the coordinates below are only valid in a 20 x 20 image.
    ASSERT_EQ(image.size(), QSize(20, 20));
    // Three parallel lines are told apart by x + y. The frame-coloured diagonal lies on 19, as
    // (10, 9) does, the inner line of the upper half on 18, as (9, 9), and the edge of the lower
    // half on 20, as (10, 10). Light falls from the top left, so a raised half is light on its
    // left and top sides and dark on its right and bottom sides.
    ExpectPixels(image, {
                            {0, 0, kFrame, "outline, top-left"},
                            {19, 19, kFrame, "outline, bottom-right"},
                            {19, 7, kFrame, "outline, right edge"},
                            {10, 9, kFrame, "diagonal"},
                            {0, 19, kFrame, "diagonal meets the corner"},
                            {1, 5, kHighlight, "upper half, left edge"},
                            {5, 1, kHighlight, "upper half, top edge"},
                            {1, 16, kHighlight, "upper left edge ends at H - 4"},
                            {1, 17, kShadow, "upper inner diagonal starts at H - 3"},
                            {9, 9, kShadow, "upper inner diagonal"},
                            {17, 1, kShadow, "upper inner diagonal ends before W - 2"},
                            {18, 2, kHighlight, "lower diagonal edge ends before W - 1"},
                            {19, 1, kFrame, "outline beyond the lower diagonal edge"},
                            {10, 10, kHighlight, "lower diagonal edge"},
                            {18, 10, kShadow, "lower half, right edge"},
                            {10, 18, kShadow, "lower half, bottom edge"},
                            {5, 5, kFace, "upper inside"},
                            {14, 14, kFace, "lower inside"},
                            {12, 11, kFace, "no second lower line"},
                        });
}

TEST_F(SpinFaceTest, ThePressedUpperHalfIsSunken) {
    const QImage image = Draw(shUpper);
    // Pressing turns the outer edges of the upper half dark, and its inner line on x + y = 18
    // takes the face colour instead of a light one. The two probes on the lower half show that
    // only one half changes.
    ExpectPixels(image, {
                            {1, 5, kShadow, "upper left edge"},
                            {5, 1, kShadow, "upper top edge"},
                            {9, 9, kFace, "no inner diagonal"},
                            {10, 9, kFrame, "diagonal"},
                            {10, 10, kHighlight, "lower half unchanged"},
                            {18, 10, kShadow, "lower half unchanged"},
                        });
}

TEST_F(SpinFaceTest, ThePressedLowerHalfIsSunken) {
    const QImage image = Draw(shLower);
    // The lower half swaps light and dark when pressed and gains a second dark line on x + y = 21,
    // probed at (11, 10).
    ExpectPixels(image, {
                            {18, 10, kHighlight, "lower right edge"},
                            {10, 18, kHighlight, "lower bottom edge"},
                            {10, 10, kShadow, "lower diagonal edge"},
                            {11, 10, kShadow, "second shadow line"},
                            {2, 18, kShadow, "lower diagonal edge starts at x 2"},
                            {1, 5, kHighlight, "upper half unchanged"},
                            {9, 9, kShadow, "upper half unchanged"},
                        });
}

// A 4 x 2 glyph: ink with one pixel of its transparent ground at (1, 0).
TGlyph TestGlyph(std::optional<QRgb> transparent) {
    QImage image(4, 2, QImage::Format_RGB32);
    image.fill(kGlyphInk);
    // The single ground pixel lies off the left column, so it also shows whether a drawn glyph is
    // shifted or mirrored.
    image.setPixel(1, 0, kGlyphGround);
    return TGlyph{image, transparent};
}

TEST_F(SpinFaceTest, GlyphsSitAtTheQuarterPointsAndShowTheFaceWhereTransparent) {
    const TGlyph glyph = TestGlyph(kGlyphGround);
    Button.SetUpGlyph(&glyph);
    Button.SetDownGlyph(&glyph);
    // W = H = 20, glyph 4 x 2: up at (nearest(5 - 2) + d, nearest(5 - 1) + d), down at
    // (nearest(15 - 2) - 1, nearest(15 - 1) - 1) = (12, 13).
    const struct {
        TSpinHalf Half;
        // Expected top-left pixel of the up glyph. The offset d is 1 while the upper half is not
        // pressed and 2 while it is, so (3 + d, 4 + d) gives (4, 5) or (5, 6).
        QPoint Up;
    } cases[] = {{shNone, {4, 5}}, {shUpper, {5, 6}}, {shLower, {4, 5}}};
    for (const auto& c : cases) {
        const QImage image = Draw(c.Half);
        SCOPED_TRACE(c.Half);
        EXPECT_EQ(image.pixel(c.Up), kGlyphInk);
        EXPECT_EQ(image.pixel(c.Up + QPoint(1, 0)), kFace) << "transparent pixel";
        EXPECT_EQ(image.pixel(c.Up + QPoint(3, 1)), kGlyphInk);
        // The pixels just left and just right of the four glyph columns must not be ink. Together
        // with the ink at the first and last column they pin the horizontal position exactly.
        EXPECT_NE(image.pixel(c.Up + QPoint(-1, 0)), kGlyphInk);
        EXPECT_NE(image.pixel(c.Up + QPoint(4, 0)), kGlyphInk);
        EXPECT_EQ(image.pixel(12, 13), kGlyphInk) << "down glyph does not move";
        EXPECT_EQ(image.pixel(13, 13), kFace);
        EXPECT_NE(image.pixel(11, 13), kGlyphInk);
    }
}

TEST_F(SpinFaceTest, GlyphPositionsRoundHalvesToEven) {
    // A 4 x 4 glyph on 18 x 18: up at (nearest(4.5 - 2) + 1, ...) = (3, 3), since 2.5
    // goes to 2; down at (nearest(13.5 - 2) - 1, ...) = (11, 11), since 11.5 goes to 12.
    Button.resize(18, 18);
    QImage image(4, 4, QImage::Format_RGB32);
    image.fill(kGlyphInk);
    // The transparent colour is named explicitly although it does not occur in the image. Left
    // unset, it would be taken from the bottom-left pixel, which is ink here, and the glyph would
    // vanish.
    const TGlyph glyph{image, kGlyphGround};
    Button.SetUpGlyph(&glyph);
    Button.SetDownGlyph(&glyph);
    const QImage face = Draw(shNone);
    // Both glyphs are needed to pin the rounding. Rounding halves up would put the up glyph at 3 +
    // 1 = 4, and rounding them down would put the down glyph at 11 - 1 = 10. The glyph is 4 wide,
    // so it covers 3 to 6 and 11 to 14, and 7 and 15 lie just outside.
    EXPECT_EQ(face.pixel(3, 3), kGlyphInk);
    EXPECT_NE(face.pixel(2, 3), kGlyphInk);
    EXPECT_NE(face.pixel(3, 2), kGlyphInk);
    EXPECT_NE(face.pixel(7, 3), kGlyphInk);
    EXPECT_EQ(face.pixel(11, 11), kGlyphInk);
    EXPECT_NE(face.pixel(10, 11), kGlyphInk);
    EXPECT_NE(face.pixel(11, 10), kGlyphInk);
    EXPECT_NE(face.pixel(15, 11), kGlyphInk);
}

TEST_F(SpinFaceTest, TheDefaultTransparentColourIsTheBottomLeftPixel) {
    TGlyph glyph = TestGlyph(std::nullopt);
    // Painting this corner in the ground colour makes that colour the transparent one, so the
    // ground pixel at (1, 0) has to disappear along with the corner itself.
    glyph.Image.setPixel(0, 1, kGlyphGround); // bottom-left
    Button.SetUpGlyph(&glyph);
    const QImage image = Draw(shNone);
    EXPECT_EQ(image.pixel(4, 5), kGlyphInk);
    EXPECT_EQ(image.pixel(5, 5), kFace);
    EXPECT_EQ(image.pixel(4, 6), kFace);
}

TEST_F(SpinFaceTest, WithoutGlyphsOnlyFrameDiagonalAndBevelsShow) {
    const QImage image = Draw(shNone);
    // The range 2 to 17 leaves out the frame at 0 and 19 and the edges at 1 and 18.
    for (int y = 2; y < 18; ++y)
        for (int x = 2; x < 18; ++x) {
            const int sum = x + y;
            if (sum >= 18 && sum <= 20)
                continue; // the diagonal and its bevels
            EXPECT_EQ(image.pixel(x, y), kFace) << x << "," << y;
        }
}

TEST_F(SpinFaceTest, TheDefaultGlyphsAreArrowsThatDrawOnTheFace) {
    Button.SetUpGlyph(nullptr);
    Button.SetDownGlyph(nullptr);
    ASSERT_FALSE(Button.UpGlyph().IsEmpty());
    ASSERT_FALSE(Button.DownGlyph().IsEmpty());
    const QImage image = Draw(shNone);
    // Black is none of the four colours set on the palette, so black pixels can be counted as
    // arrow ink.
    int ink = 0;
    for (int y = 0; y < 20; ++y)
        for (int x = 0; x < 20; ++x)
            ink += image.pixel(x, y) == qRgb(0, 0, 0);
    EXPECT_GE(ink, 2 * 9) << "two arrows of at least nine pixels";
    int upperInk = 0;
    // x + y < 19 covers the pixels strictly above the frame diagonal. If half of the ink lies
    // there, the other half lies on the other side.
    for (int y = 0; y < 20; ++y)
        for (int x = 0; x + y < 19; ++x)
            upperInk += image.pixel(x, y) == qRgb(0, 0, 0);
    EXPECT_EQ(upperInk * 2, ink) << "one arrow on each half";
    EXPECT_TRUE(LoadGlyphResource("NOSUCHGLYPH").IsEmpty());
}

TEST_F(SpinFaceTest, TheThreeFacesAreRedrawnOnlyWhenSizeGlyphOrEnabledStateChange) {
    Button.RebuildImages();
    // grab() renders the widget without a visible window and so runs its paint code, which is
    // where stale faces are drawn again.
    Button.grab(); // a paint
    EXPECT_FALSE(Button.ImagesStale());
    EXPECT_EQ(Button.FaceImage(shNone), Draw(shNone));
    EXPECT_EQ(Button.FaceImage(shUpper), Draw(shUpper));
    EXPECT_EQ(Button.FaceImage(shLower), Draw(shLower));

    Button.resize(30, 24);
    Button.grab();
    EXPECT_EQ(Button.FaceImage(shNone).size(), QSize(30, 24));
    // A fresh drawing at the new, no longer square size is the reference, so a kept face with the
    // right size but old content would fail.
    EXPECT_EQ(Button.FaceImage(shLower), Draw(shLower));

    const TGlyph glyph = TestGlyph(kGlyphGround);
    Button.SetUpGlyph(&glyph);
    // The setter only marks the faces as stale. The next paint draws them and clears the mark.
    EXPECT_TRUE(Button.ImagesStale());
    Button.grab();
    EXPECT_FALSE(Button.ImagesStale());
    EXPECT_EQ(Button.FaceImage(shNone), Draw(shNone));

    // This QImage keeps its pixels when the button later draws its faces again, so it can be
    // compared with the disabled face.
    const QImage enabledFace = Button.FaceImage(shNone);
    Button.setEnabled(false);
    EXPECT_TRUE(Button.ImagesStale());
    Button.grab();
    EXPECT_EQ(Button.FaceImage(shNone), enabledFace) << "a disabled button looks the same";
}

} // namespace
