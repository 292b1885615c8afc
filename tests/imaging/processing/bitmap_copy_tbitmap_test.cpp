/*
 * Checks copying between platform bitmaps as a whole, by rectangle and by polygon. The first two
 * kinds run over six pixel formats: Pattern fills a source with predictable bytes and colours, the
 * copy is made, and PixelBits and Table read both bitmaps back for comparison. The polygon tests
 * fill areas with plain colours through Solid and sample a few pixels through the canvas, so they
 * do not depend on how an outline is rounded. Destinations often start with another size, format
 * or content, which shows what a copy replaces and what it keeps.
 */
#include "imaging/processing/bitmap_copy_tbitmap.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "platform/bitmap.h"
#include "platform/canvas.h"

namespace {

// A bitmap whose pixel bytes count up from seed (the colour table too, for indexed formats).
void Pattern(TBitmap& b, TPixelFormat format, int32_t w, int32_t h, uint8_t seed = 1) {
  b.SetPixelFormat(format);
  b.SetSize(w, h);
  // Steps of 37 per row and 11 per byte make neighbouring bytes differ, so a shifted copy shows
  // up. With seed 1, byte 2 of row 1 is 1 + 37 + 22 = 60; larger sums wrap at 256.
  for (int32_t y = 0; y < h; ++y)
    for (int32_t i = 0; i < b.RowLen(); ++i) b.ScanLine(y)[i] = static_cast<uint8_t>(seed + y * 37 + i * 11);
  std::vector<TRGBQuad> table(static_cast<size_t>(b.ColorTableSize()));
  for (size_t i = 0; i < table.size(); ++i)
    table[i] = TRGBQuad{static_cast<uint8_t>(i * 3), static_cast<uint8_t>(i + seed), static_cast<uint8_t>(255 - i), 0};
  // A format without a colour table gives an empty vector, and then there is nothing to set.
  if (!table.empty()) b.SetDIBColorTable(0, static_cast<int32_t>(table.size()), table.data());
}

// The bits of pixel x of a row.
uint32_t PixelBits(const uint8_t* row, int32_t x, int32_t bits) {
  if (bits >= 8) {
    uint32_t v = 0;
    // The bytes are joined first to last whatever the channel order, which is enough because both
    // sides of a comparison are read the same way.
    for (int32_t i = 0; i < bits / 8; ++i) v = v << 8 | row[x * bits / 8 + i];
    return v;
  }
  // The leftmost pixel sits in the highest bits. For pixel 3 at 4 bits, bit is 12, which selects
  // byte 1 with a shift of 8 - 4 - 4 = 0, so the low half of that byte is returned.
  const int32_t bit = x * bits;
  return (row[bit / 8] >> (8 - bits - bit % 8)) & ((1u << bits) - 1);
}

// Returns an empty vector for a bitmap without a colour table, so two such bitmaps compare as
// equal.
std::vector<TRGBQuad> Table(const TBitmap& b) {
  std::vector<TRGBQuad> t(static_cast<size_t>(b.ColorTableSize()));
  if (!t.empty()) b.GetDIBColorTable(0, b.ColorTableSize(), t.data());
  return t;
}

constexpr TPixelFormat kFormats[] = {pf1bit, pf4bit, pf8bit, pf16bit, pf24bit, pf32bit};

TEST(BitmapCopyTBitmap, CopyTakesSizeFormatTableAndPixels) {
  for (TPixelFormat format : kFormats) {
    TBitmap source, dest;
    Pattern(source, format, 13, 5);
    // The destination differs from the source in format, size and seed, so nothing that is checked
    // later can be right by chance.
    Pattern(dest, format == pf24bit ? pf8bit : pf24bit, 3, 9, 77);
    KVCopyBitmap(&source, &dest);
    ASSERT_EQ(dest.GetPixelFormat(), format);
    ASSERT_EQ(dest.GetWidth(), 13);
    ASSERT_EQ(dest.GetHeight(), 5);
    EXPECT_EQ(Table(dest), Table(source));
    // Pixels are compared one by one because the unused bits at a row's end may differ: 13 one-bit
    // pixels leave 3 bits of the second byte free.
    for (int32_t y = 0; y < 5; ++y)
      for (int32_t x = 0; x < 13; ++x)
        ASSERT_EQ(PixelBits(dest.ScanLine(y), x, source.GetBitCount()), PixelBits(source.ScanLine(y), x, source.GetBitCount()));
    auto clone = KVCloneBitmap(&source);
    EXPECT_EQ(clone->GetWidth(), 13);
    EXPECT_EQ(0, std::memcmp(clone->ScanLine(4), source.ScanLine(4), static_cast<size_t>(source.RowLen())));
  }
  TBitmap empty, dest;
  empty.SetPixelFormat(pf8bit);
  Pattern(dest, pf24bit, 4, 4);
  // Copying an empty bitmap gives a 1 x 1 destination that takes over the source's format.
  KVCopyBitmap(&empty, &dest);
  EXPECT_EQ(dest.GetWidth(), 1);
  EXPECT_EQ(dest.GetHeight(), 1);
  EXPECT_EQ(dest.GetPixelFormat(), pf8bit);
}

TEST(BitmapCopyTBitmap, RectangleCopiesEveryFormatAndClips) {
  // The first four numbers are the arguments of the call, the last four the expected origin in the
  // source and the expected size. The right and bottom bounds are exclusive: 3 to 9 gives a width
  // of 6.
  struct Case {
    int32_t x1, y1, x2, y2;
    int32_t left, top, width, height;
  } cases[] = {
      {3, 1, 9, 4, 3, 1, 6, 3},     // inside
      {5, 2, 0, 0, 5, 2, 8, 3},     // 0 reaches the edges
      {-4, -2, 40, 30, 0, 0, 13, 5},  // clipped to the source
      {11, 0, 13, 5, 11, 0, 2, 5},
  };
  for (TPixelFormat format : kFormats) {
    TBitmap source;
    Pattern(source, format, 13, 5);
    const int32_t bits = source.GetBitCount();
    for (const Case& c : cases) {
      TBitmap dest;
      _CopyBitmapRect(&source, &dest, c.x1, c.y1, c.x2, c.y2);
      ASSERT_EQ(dest.GetPixelFormat(), format);
      ASSERT_EQ(dest.GetWidth(), c.width);
      ASSERT_EQ(dest.GetHeight(), c.height);
      EXPECT_EQ(Table(dest), Table(source));
      for (int32_t y = 0; y < c.height; ++y)
        for (int32_t x = 0; x < c.width; ++x)
          ASSERT_EQ(PixelBits(dest.ScanLine(y), x, bits), PixelBits(source.ScanLine(c.top + y), c.left + x, bits))
              << bits << " bits, case " << c.x1 << "," << c.y1;
    }
    TBitmap dest;
    _CopyBitmapRect(&source, &dest, 20, 1, 30, 4);  // outside: empty
    // An empty result is again 1 x 1, not zero in size.
    EXPECT_EQ(dest.GetWidth(), 1);
    EXPECT_EQ(dest.GetHeight(), 1);
  }
}

// Polygon copies are checked on coverage: pixels well inside are copied, pixels well outside keep
// their value.
TColor Pixel(TBitmap& b, int32_t x, int32_t y) { return b.Canvas().GetPixel(x, y); }

void Solid(TBitmap& b, TPixelFormat format, int32_t w, int32_t h, TColor color) {
  b.SetPixelFormat(format);
  b.SetSize(w, h);
  b.Canvas().Brush.Color = color;
  b.Canvas().FillRect(Rect(0, 0, w, h));
}

TEST(BitmapCopyTBitmap, PolygonToPointCopiesTheInside) {
  for (TPixelFormat format : {pf24bit, pf32bit, pf8bit}) {
    TBitmap source, dest;
    Solid(source, pf24bit, 40, 40, clRed);
    Solid(dest, format, 10, 10, clBlue);
    // A triangle and, after the separator, a square.
    const TPoint points[] = {{10, 10}, {30, 10}, {10, 30}, {kvPolygonSeparator, 0}, {24, 24}, {34, 24}, {34, 34}, {24, 34}};
    // The separator counts as one of the 8 points. The box of both shapes starts at (10, 10) and
    // lands on (5, 5), so a destination pixel comes from the source pixel 5 further right and
    // down: (22, 22) reads (27, 27), inside the square. The triangle's slope x + y = 40 becomes x
    // + y = 30.
    _CopyPolygonToPoint(&source, points, 8, &dest, TPoint{5, 5});
    EXPECT_EQ(dest.GetWidth(), 29);  // grown to the box's right edge 5 + 24
    EXPECT_EQ(dest.GetHeight(), 29);
    EXPECT_EQ(Pixel(dest, 8, 8), clRed);      // triangle, near its corner
    EXPECT_EQ(Pixel(dest, 22, 22), clRed);    // square
    EXPECT_EQ(Pixel(dest, 15, 12), clRed);    // triangle, near its slope x + y = 30
    EXPECT_EQ(Pixel(dest, 18, 16), clBlack);  // beyond the slope: grown area, not copied
    EXPECT_EQ(Pixel(dest, 26, 8), clBlack);
    EXPECT_EQ(Pixel(dest, 2, 2), clBlue);     // old pixel outside the box
  }
}

TEST(BitmapCopyTBitmap, PointToPolygonAndPolygonBitmap) {
  TBitmap source, dest;
  Solid(source, pf24bit, 20, 20, clBlue);
  source.Canvas().Brush.Color = clLime;
  source.Canvas().FillRect(Rect(2, 2, 12, 12));
  Solid(dest, pf24bit, 8, 8, clWhite);
  const TPoint square[] = {{10, 10}, {20, 10}, {20, 20}, {10, 20}};
  // Here the point (2, 2) lies in the source and is carried to the top left of the polygon's box
  // at (10, 10). Destination (15, 15) therefore reads source (7, 7), inside the lime patch. The
  // destination grows from 8 to 20 to hold the box.
  _CopyPointToPolygon(&source, square, 4, &dest, TPoint{2, 2});
  EXPECT_EQ(dest.GetWidth(), 20);
  EXPECT_EQ(Pixel(dest, 15, 15), clLime);
  EXPECT_EQ(Pixel(dest, 5, 5), clWhite);

  TBitmap canvas;
  Solid(canvas, pf24bit, 30, 30, clWhite);
  const TPoint triangle[] = {{0, 0}, {29, 0}, {0, 29}};
  // The source is drawn with its corner at (5, 5), but only inside the triangle. Of the white
  // samples, (22, 22) is covered by the source but outside the triangle, and (2, 2) is inside the
  // triangle but not covered by the source.
  _CopyPolygonBitmap(&canvas, &source, 5, 5, triangle, 3);
  EXPECT_EQ(Pixel(canvas, 9, 9), clLime);    // source (4, 4), inside the triangle
  EXPECT_EQ(Pixel(canvas, 22, 22), clWhite);  // outside the triangle
  EXPECT_EQ(Pixel(canvas, 2, 2), clWhite);    // outside the drawn source

  // Repainting removes the lime of the previous call. Either of the next two calls would turn (9,
  // 9) lime if it accepted two points.
  Solid(canvas, pf24bit, 30, 30, clWhite);
  _CopyPolygonBitmap(&canvas, &source, 5, 5, triangle, 2);  // two points: nothing
  _CopyPolygonToPoint(&source, triangle, 2, &canvas, TPoint{0, 0});
  EXPECT_EQ(Pixel(canvas, 9, 9), clWhite);
}

}  // namespace
