/*
 * Draws hatched fills and 3D edges on small 24-bit bitmaps and reads single pixels back to check
 * them. Each test starts from a bitmap that Filled paints in one known colour, so a pixel still in
 * that colour was not drawn on. Rectangles are half-open: the right column and bottom row stay
 * outside.
 */
#include <gtest/gtest.h>

#include <string>

#include "platform/bitmap.h"
#include "platform/canvas.h"

namespace {

TBitmap Filled(int32_t w, int32_t h, TColor fill) {
  TBitmap b;
  b.SetPixelFormat(pf24bit);
  b.SetSize(w, h);
  b.Canvas().Brush.Color = fill;
  b.Canvas().FillRect(Rect(0, 0, w, h));
  return b;
}

// One row of an 8 x 8 tile as '#' (brush colour) and '.' (white).
std::string TileRow(TBitmap& b, int32_t x0, int32_t y) {
  std::string row;
  for (int32_t x = x0; x < x0 + 8; ++x) {
    TColor c = b.Canvas().GetPixel(x, y);
    row += c == clRed ? '#' : c == clWhite ? '.' : '?';
  }
  return row;
}

}  // namespace

TEST(CanvasHatch, PatternsAreAnchoredAtTheOriginAndWriteEveryPixel) {
  struct Case {
    TBrushStyle style;
    const char* row0;
    const char* row3;
  };
  const Case cases[] = {
      {bsHorizontal, "########", "........"}, {bsVertical, "#.......", "#......."},
      {bsFDiagonal, "#.......", "...#...."},  {bsBDiagonal, ".......#", "....#..."},
      {bsCross, "########", "#......."},      {bsDiagCross, "#......#", "...##..."},
  };
  for (const Case& c : cases) {
    TBitmap b = Filled(24, 24, clBlue);  // stale pixels must not show through
    b.Canvas().Brush.Color = clRed;
    b.Canvas().Brush.Style = c.style;
    b.Canvas().FillRect(Rect(3, 2, 20, 20));
    SCOPED_TRACE(int(c.style));
    // The tile repeats from (0,0), not from the rectangle's corner.
    EXPECT_EQ(TileRow(b, 8, 8), c.row0);
    // Row 11 is tile row 3 (11 % 8). Counted from the rectangle's top at 2 it would be row 1, and
    // the diagonal patterns would not match.
    EXPECT_EQ(TileRow(b, 8, 11), c.row3);
    EXPECT_EQ(TileRow(b, 8, 16), c.row0);
    EXPECT_EQ(b.Canvas().GetPixel(2, 8), clBlue);   // left of the area
    EXPECT_EQ(b.Canvas().GetPixel(20, 8), clBlue);  // right edge excluded
  }
}

TEST(CanvasEdge, SunkenEdgeDrawsTwoRingsInTheSystemColours) {
  TBitmap b = Filled(12, 10, clBlack);
  // The rectangle covers columns 1 to 10 and rows 1 to 8, so the outer ring lies on those limits
  // and the inner ring on columns 2 and 9, rows 2 and 7.
  b.Canvas().DrawEdge(Rect(1, 1, 11, 9), EDGE_SUNKEN, BF_RECT);
  TCanvas& c = b.Canvas();
  // System colours are resolved to RGB first, because GetPixel returns plain colour values.
  const TColor shadow = ColorToRGB(clBtnShadow), highlight = ColorToRGB(clBtnHighlight);
  const TColor dark = ColorToRGB(cl3DDkShadow), light = ColorToRGB(cl3DLight);
  EXPECT_EQ(c.GetPixel(1, 1), shadow);
  EXPECT_EQ(c.GetPixel(5, 1), shadow);
  EXPECT_EQ(c.GetPixel(1, 5), shadow);
  EXPECT_EQ(c.GetPixel(10, 1), highlight);  // top-right corner goes to the bottom-right colour
  EXPECT_EQ(c.GetPixel(1, 8), highlight);   // bottom-left corner likewise
  EXPECT_EQ(c.GetPixel(10, 8), highlight);
  EXPECT_EQ(c.GetPixel(2, 2), dark);
  EXPECT_EQ(c.GetPixel(5, 2), dark);
  EXPECT_EQ(c.GetPixel(9, 5), light);
  EXPECT_EQ(c.GetPixel(5, 7), light);
  EXPECT_EQ(c.GetPixel(5, 5), clBlack);   // inside untouched
  EXPECT_EQ(c.GetPixel(11, 5), clBlack);  // right edge excluded
  EXPECT_EQ(c.GetPixel(5, 9), clBlack);
}

TEST(CanvasEdge, RaisedOuterIsOneRingOfLightAndDarkShadow) {
  TBitmap b = Filled(8, 8, clBlack);
  b.Canvas().DrawEdge(Rect(0, 0, 8, 8), BDR_RAISEDOUTER, BF_RECT);
  EXPECT_EQ(b.Canvas().GetPixel(0, 3), ColorToRGB(cl3DLight));
  EXPECT_EQ(b.Canvas().GetPixel(7, 3), ColorToRGB(cl3DDkShadow));
  EXPECT_EQ(b.Canvas().GetPixel(3, 7), ColorToRGB(cl3DDkShadow));
  // (1, 1) is where a second ring would start; black there shows that only one was drawn.
  EXPECT_EQ(b.Canvas().GetPixel(1, 1), clBlack);
}
