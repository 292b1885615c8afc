/*
 * Draws backgrounds, wallpapers, gradients and shadows into small in-memory bitmaps and compares
 * single pixels with colours worked out by hand. Many tests go through Draw, which fixes the
 * background colour, the cell size and the end colour, and read the result back through At.
 * Whether Draw gets the bitmap itself or null as its fast argument picks between two chessboard
 * paths whose first cells differ in colour. Many expected pixels sit in pairs on either side of an
 * edge, so that a shift by one pixel shows. Where a test draws twice, the second draw goes over
 * what the first one left.
 */
#include "imaging/view/view_background.h"

#include <gtest/gtest.h>

#include <cmath>

#include "imaging/view/image_view.h"
#include "imaging/core/view_globals.h"
#include "platform/bitmap.h"
#include "platform/canvas.h"
#include "platform/picture.h"
#include "tests/imaging/view/view_test_support.h"

namespace {

constexpr TColor kBackground = 0x336699;
// Inverse of kBackground in each channel: 0x33 + 0xCC, 0x66 + 0x99 and 0x99 + 0x66 all give 0xFF.
// The two must change together.
constexpr TColor kComplement = 0xCC9966;


// Pass the target bitmap as fast to have its rows written directly, or null to go through the
// canvas. Here image matters to the cropped and shadow styles, so the other tests leave it empty.
void Draw(TBitmap& b, TBitmap* fast, TKVBackgroundStyle style, int32_t x, int32_t y, int32_t w, int32_t h,
          TRect image = {}, const TPicture* wallPaper = nullptr, TKVWallPaperStyle wallPaperStyle = kvwoNormal,
          TBrushStyle chessboardBrush = bsSolid, TComponentState state = {}) {
  KVDrawBackground(state, &b.Canvas(), fast, style, kBackground, x, y, w, h, image.Left, image.Top, image.Right,
                   image.Bottom, 16, chessboardBrush, clBlue, wallPaper, wallPaperStyle);
}

TColor At(TBitmap& b, int32_t x, int32_t y) { return b.Canvas().GetPixel(x, y); }

// A channel darkened as the smooth shadow does for line i of a 6-pixel shadow.
TColor Shade(TColor colour, int32_t i) {
  const double t = (6 - i) / 2.0;
  const double f = std::exp(-0.1 - t * t / 6);
  auto ch = [&](int shift) { return int32_t(((colour >> shift) & 0xFF) * f) << shift; };
  return ch(0) | ch(8) | ch(16);
}

}  // namespace

TEST(Background, ChessboardInTheBitmapRowsStartsWithTheBackground) {
  TBitmap b = Bitmap24(40, 20);
  Draw(b, &b, kvbsChessboard, 0, 0, 40, 20);
  // With cells of 16, the 40 columns hold two whole cells and 8 columns of a third, which repeats
  // the first colour. Row 16 begins the second row of cells, where the colours swap.
  for (int32_t x = 0; x < 40; ++x) {
    const TColor row0 = x < 16 || x >= 32 ? kBackground : kComplement;
    EXPECT_EQ(At(b, x, 0), row0) << x;
    EXPECT_EQ(At(b, x, 15), row0) << x;
    EXPECT_EQ(At(b, x, 16), row0 == kBackground ? kComplement : kBackground) << x;
    EXPECT_EQ(At(b, x, 19), At(b, x, 16)) << x;
  }
}

TEST(Background, ChessboardOnACanvasStartsWithTheComplement) {
  TBitmap b = Bitmap24(40, 20);
  Draw(b, nullptr, kvbsChessboard, 0, 0, 40, 20);
  EXPECT_EQ(At(b, 0, 0), kComplement);
  EXPECT_EQ(At(b, 16, 0), kBackground);
  EXPECT_EQ(At(b, 39, 19), kBackground);
  EXPECT_EQ(At(b, 16, 16), kComplement);
}

TEST(Background, ChessboardAreaOutsideTheBitmapIsCut) {
  TBitmap b = Bitmap24(20, 10, clWhite);
  // The pattern is anchored at the area's corner, not the bitmap's. The first row of cells ends at
  // y = -4 + 16 = 12, below this 10-row bitmap, so the one colour change in sight is at x = 6.
  Draw(b, &b, kvbsChessboard, -10, -4, 60, 30);  // sanitizers catch a write outside
  EXPECT_EQ(At(b, 0, 0), kBackground);            // cell column 10 of the first cell
  EXPECT_EQ(At(b, 5, 0), kBackground);
  EXPECT_EQ(At(b, 6, 0), kComplement);  // x = -10 + 16
  EXPECT_EQ(At(b, 6, 9), kComplement);
  EXPECT_EQ(At(b, 19, 9), kComplement);
  Draw(b, &b, kvbsChessboard, 15, 8, 20, 20);  // reaching past the right and bottom
  EXPECT_EQ(At(b, 15, 8), kBackground);
  EXPECT_EQ(At(b, 14, 8), kComplement);  // untouched from the first draw
}

TEST(Background, HatchedStylesUseTheirBrush) {
  TBitmap b = Bitmap24(16, 16);
  Draw(b, nullptr, kvbsHorizontal, 0, 0, 16, 16);
  EXPECT_EQ(At(b, 3, 0), kBackground);
  // The hatch lines are 8 pixels apart and the gaps are filled with white, not left as they were.
  EXPECT_EQ(At(b, 3, 1), clWhite);
  EXPECT_EQ(At(b, 3, 8), kBackground);
  Draw(b, nullptr, kvbsVertical, 0, 0, 16, 16);
  EXPECT_EQ(At(b, 8, 3), kBackground);
  EXPECT_EQ(At(b, 9, 3), clWhite);
}

TEST(Background, DiagonalsRunFromCornerToCorner) {
  TBitmap b = Bitmap24(20, 20);
  Draw(b, nullptr, kvbsDiagonals, 0, 0, 20, 20);
  for (int32_t i = 0; i < 20; ++i) {
    EXPECT_EQ(At(b, i, i), kComplement) << i;
    // At i = 0 the point would be x = 20, one past the last column.
    if (i > 0) {
      EXPECT_EQ(At(b, 20 - i, i), kComplement) << i;
    }
  }
  EXPECT_EQ(At(b, 5, 6), kBackground);
  EXPECT_EQ(At(b, 0, 19), kBackground);  // the second line leaves out its end (0, 20) only
}

TEST(Background, CroppedDrawsTheSunkenRingsRoundAWideEnoughImage) {
  // Comes first because the expected ring positions are computed from gEdgeX and gEdgeY.
  KVInitViewGlobals();
  TBitmap b = Bitmap24(130, 80);
  // An image one pixel wide gets no rings: even the spot where the ring's corner would be has the
  // plain face colour.
  Draw(b, nullptr, kvbsCropped, 0, 0, 130, 80, Rect(10, 10, 11, 60));
  for (TPoint p : {Point(0, 0), Point(10 - gEdgeX, 10 - gEdgeY), Point(10, 9), Point(129, 79)})
    EXPECT_EQ(At(b, p.x, p.y), ColorToRGB(clBtnFace));
  Draw(b, nullptr, kvbsCropped, 0, 0, 130, 80, Rect(10, 10, 110, 60));
  // The outermost ring pixels. The image's right and bottom are exclusive, hence the - 1: an edge
  // of 2 would put the ring at columns 8 and 111. The inner ring lies one pixel further in, at
  // left + 1 and right - 1.
  const int32_t left = 10 - gEdgeX, top = 10 - gEdgeY, right = 110 + gEdgeX - 1, bottom = 60 + gEdgeY - 1;
  EXPECT_EQ(At(b, left, 30), ColorToRGB(clBtnShadow));
  EXPECT_EQ(At(b, 50, top), ColorToRGB(clBtnShadow));
  EXPECT_EQ(At(b, left + 1, 30), ColorToRGB(cl3DDkShadow));
  EXPECT_EQ(At(b, right, 30), ColorToRGB(clBtnHighlight));
  EXPECT_EQ(At(b, 50, bottom), ColorToRGB(clBtnHighlight));
  EXPECT_EQ(At(b, right - 1, 30), ColorToRGB(cl3DLight));
  EXPECT_EQ(At(b, left - 1, 30), ColorToRGB(clBtnFace));
  EXPECT_EQ(At(b, right + 1, 30), ColorToRGB(clBtnFace));
  // At design time it is a plain fill.
  Draw(b, nullptr, kvbsCropped, 0, 0, 130, 80, Rect(10, 10, 110, 60), nullptr, kvwoNormal, bsSolid, {csDesigning});
  EXPECT_EQ(At(b, left, 30), kBackground);
}

TEST(Background, CropShadowDarkensSixColumnsAndRows) {
  TBitmap b = Bitmap24(130, 80);
  Draw(b, nullptr, kvbsCropShadow, 0, 0, 130, 80, Rect(10, 10, 110, 60));
  for (int32_t i = 0; i < 6; ++i) {
    SCOPED_TRACE(i);
    const TColor shade = Shade(kBackground, i);
    EXPECT_EQ(At(b, 110 + i, 15), kBackground);
    EXPECT_EQ(At(b, 110 + i, 16), shade);
    EXPECT_EQ(At(b, 110 + i, 59 + i), shade);
    EXPECT_EQ(At(b, 15, 60 + i), kBackground);
    EXPECT_EQ(At(b, 16, 60 + i), shade);
    EXPECT_EQ(At(b, 110 + i, 60 + i), shade);
  }
  EXPECT_EQ(At(b, 116, 65), kBackground);  // the last bottom line leaves out its end
  EXPECT_EQ(At(b, 116, 30), kBackground);
  EXPECT_EQ(At(b, 50, 66), kBackground);
  EXPECT_NE(Shade(kBackground, 0), Shade(kBackground, 5));  // darkest next to the image
}

TEST(Background, GradientStartsAtTheBackgroundAndNearsTheEndColour) {
  TBitmap b = Bitmap24(10, 100);
  KVDrawBackground({}, &b.Canvas(), &b, kvbsGradient, 0x0A1428, 0, 0, 10, 100, 0, 0, 0, 0, 16, bsSolid, 0xF0C8B4,
                   nullptr, kvwoNormal);
  EXPECT_EQ(At(b, 5, 0), 0x0A1428);
  // Each channel moves by (end - start) * row / 100, truncated.
  EXPECT_EQ(At(b, 5, 50), 0x7D6E6E);
  // The last row stops short of the end colour: the high byte is 10 + 230 * 99 / 100 = 237 (0xED),
  // not 240.
  EXPECT_EQ(At(b, 9, 99), 0xEDC6B2);
  EXPECT_TRUE(KVDrawGradient(Rect(0, 0, 10, 10), &b.Canvas(), clRed, clBlue, false));
  EXPECT_EQ(At(b, 0, 3), clRed);
  // Here the colour changes from left to right. At column 5 of 10 the low byte is 255 - 127 = 128
  // and the high byte 127, since the step is truncated toward zero whichever way it goes.
  EXPECT_EQ(At(b, 5, 3), 0x7F0080);
}

TEST(Background, WallPaperTilesFromTheCanvasOrigin) {
  TBitmap tile = Bitmap24(30, 20, clGreen);
  tile.Canvas().SetPixel(0, 0, clRed);
  TPicture picture;
  picture.Assign(tile);
  TBitmap b = Bitmap24(100, 50);
  // The area starts at (7, 5), yet the marks are expected at multiples of 30 and 20 from (0, 0).
  // The count of 12 even includes the mark at (0, 0), outside the area.
  Draw(b, nullptr, kvbsSolid, 7, 5, 100, 50, {}, &picture, kvwoTile);
  int32_t marks = 0;
  for (int32_t y = 0; y < 50; ++y)
    for (int32_t x = 0; x < 100; ++x)
      if (At(b, x, y) == clRed) {
        ++marks;
        EXPECT_EQ(x % 30, 0);
        EXPECT_EQ(y % 20, 0);
      }
  EXPECT_EQ(marks, 4 * 3);
  EXPECT_EQ(At(b, 99, 49), clGreen);
}

TEST(Background, ASmallWallPaperTilesExactly) {
  TBitmap pattern = Bitmap24(3, 2, clGreen);
  pattern.Canvas().SetPixel(1, 0, clRed);
  pattern.Canvas().SetPixel(2, 1, clBlue);
  TPicture picture;
  picture.Assign(pattern);
  TBitmap b = Bitmap24(700, 301);
  // Neither side is a multiple of the pattern (700 = 233 * 3 + 1, 301 = 150 * 2 + 1), so cut tiles
  // at the right and bottom are checked too.
  Draw(b, nullptr, kvbsSolid, 0, 0, 700, 301, {}, &picture, kvwoTile);
  int32_t wrong = 0;
  for (int32_t y = 0; y < 301; ++y)
    for (int32_t x = 0; x < 700; ++x) wrong += At(b, x, y) != pattern.Canvas().GetPixel(x % 3, y % 2);
  EXPECT_EQ(wrong, 0);
}

TEST(Background, WallPaperNormalAndStretch) {
  TBitmap tile = Bitmap24(10, 10, clRed);
  TPicture picture;
  picture.Assign(tile);
  TBitmap b = Bitmap24(40, 30, clBlue);
  // This style value paints no background of its own, so the blue around the 10 x 10 tile
  // survives.
  Draw(b, nullptr, TKVBackgroundStyle(12), 0, 0, 40, 30, {}, &picture, kvwoNormal);
  EXPECT_EQ(At(b, 9, 9), clRed);
  EXPECT_EQ(At(b, 10, 9), clBlue);  // only the wallpaper was drawn
  EXPECT_EQ(At(b, 39, 29), clBlue);
  Draw(b, nullptr, TKVBackgroundStyle(12), 5, 5, 40, 30, {}, &picture, kvwoStretch);
  EXPECT_EQ(At(b, 39, 29), clRed);
  TPicture empty;
  // A picture without content counts as no wallpaper, and the solid style is painted instead of
  // leaving the red.
  Draw(b, nullptr, kvbsSolid, 0, 0, 40, 30, {}, &empty, kvwoTile);
  EXPECT_EQ(At(b, 0, 0), kBackground);
}

TEST(Background, ThreeDRectLeavesTheTopRightCorner) {
  TBitmap b = Bitmap24(10, 10);
  // The first colour takes the left and top sides, the second the right and bottom, including the
  // bottom-left corner. The inside is not filled.
  KVDraw3DRect(&b.Canvas(), 1, 2, 7, 8, clWhite, clGray);
  EXPECT_EQ(At(b, 7, 2), clBlack);  // (x2, y1): the end of both paths
  EXPECT_EQ(At(b, 1, 8), clGray);
  EXPECT_EQ(At(b, 7, 8), clGray);
  EXPECT_EQ(At(b, 7, 5), clGray);
  EXPECT_EQ(At(b, 4, 8), clGray);
  EXPECT_EQ(At(b, 1, 2), clWhite);
  EXPECT_EQ(At(b, 6, 2), clWhite);
  EXPECT_EQ(At(b, 1, 5), clWhite);
  EXPECT_EQ(At(b, 4, 5), clBlack);
}

TEST(Background, SolidShadowsFillWithTheCurrentBrush) {
  TBitmap b = Bitmap24(40, 40);
  b.Canvas().Brush.Color = clRed;
  // The solid type takes the canvas brush, so red appears and the blue argument does not. The
  // strip begins 6 rows below the given top, and its right bound of 25 is exclusive.
  KVRightShadow(&b.Canvas(), 20, 0, 25, 30, kvstSolid, clBlue);
  EXPECT_EQ(At(b, 20, 6), clRed);
  EXPECT_EQ(At(b, 20, 5), clBlack);
  EXPECT_EQ(At(b, 25, 6), clBlack);
  EXPECT_EQ(At(b, 24, 30), clRed);
  KVBottomShadow(&b.Canvas(), 0, 32, 30, 37, kvstSmooth2, clBlue);  // grey, colour ignored
  const TColor c = At(b, 0, 32);
  EXPECT_EQ(c & 0xFF, (c >> 8) & 0xFF);
  EXPECT_EQ(c & 0xFF, (c >> 16) & 0xFF);
}

TEST(Background, TheViewDrawsItsStyleOverTheWholeControl) {
  TKelvoraView view;
  view.SetBounds(0, 0, 40, 20);
  view.SetBackGround(kBackground);
  view.SetChessboardStyle(16, bsSolid);
  view.SetBackgroundStyle(kvbsChessboard);
  TBitmap b = Bitmap24(50, 30, clWhite);
  view.DrawBackgroundToCanvas(&b.Canvas());
  EXPECT_EQ(At(b, 0, 0), kComplement);  // no bitmap: the cell path
  EXPECT_EQ(At(b, 39, 0), kComplement);
  EXPECT_EQ(At(b, 40, 0), clWhite);
  EXPECT_EQ(At(b, 0, 20), clWhite);
}

// Column k has the grey 255 * e^(k/6 - 1), truncated: k = 1 gives 110 (0x6E) and k = 3 gives 154
// (0x9A). The far end is cut at a slant, so at row 17 column 0 is already bare while column 1 is
// still painted. The bottom shadow does the same with the axes swapped.
TEST(Background, GreyShadowsFadeOutwardAndAreCutAtTheFarEnd) {
  TBitmap b = Bitmap24(40, 40);
  KVRightShadow(&b.Canvas(), 0, 0, 5, 20, kvstSmooth2, clBlue);  // colour ignored
  EXPECT_EQ(At(b, 0, 10), 0x5D5D5D);  // 255 / e next to the image
  EXPECT_EQ(At(b, 3, 10), 0x9A9A9A);  // 255 * e^(1/2) / e
  EXPECT_EQ(At(b, 0, 0), 0xFFFFFF);   // the first lines are lighter still
  EXPECT_EQ(At(b, 0, 16), 0x5D5D5D);
  EXPECT_EQ(At(b, 0, 17), clBlack);   // the cut starts
  EXPECT_EQ(At(b, 1, 17), 0x6E6E6E);
  TBitmap c = Bitmap24(40, 40);
  KVBottomShadow(&c.Canvas(), 0, 0, 20, 5, kvstSmooth2, clBlue);
  EXPECT_EQ(At(c, 10, 0), 0x5D5D5D);
  EXPECT_EQ(At(c, 10, 3), 0x9A9A9A);
  EXPECT_EQ(At(c, 17, 0), clBlack);
}
