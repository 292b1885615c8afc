// A 24-bit bitmap drawn 1:1 on a 32-bit picture goes through the row copy.
#include <gtest/gtest.h>

#include "platform/bitmap.h"
#include "platform/canvas.h"

namespace {
// 4 x 3 pixels; pixel (x, y) is red 10x + y, green 100 + y, blue 200 - x.
TBitmap Source() {
  TBitmap source;
  source.SetPixelFormat(pf24bit);
  source.SetSize(4, 3);
  for (int32_t y = 0; y < 3; ++y)
    for (int32_t x = 0; x < 4; ++x) {
      uint8_t* p = source.ScanLine(y) + 3 * x;
      p[0] = static_cast<uint8_t>(200 - x);
      p[1] = static_cast<uint8_t>(100 + y);
      p[2] = static_cast<uint8_t>(10 * x + y);
    }
  return source;
}

TColor SourceColor(int32_t x, int32_t y) { return TColor((10 * x + y) | (100 + y) << 8 | (200 - x) << 16); }
}  // namespace

TEST(CanvasDrawRows, A24BitBitmapLandsOnA32BitPictureClippedToPictureAndClip) {
  const TBitmap source = Source();
  TBitmap target;
  target.SetPixelFormat(pf32bit);
  target.SetSize(10, 8);
  TCanvas& canvas = target.Canvas();
  canvas.Brush.Color = clWhite;
  canvas.FillRect(TRect{0, 0, 10, 8});
  canvas.Draw(8, 6, source);  // partly outside on the right and the bottom
  canvas.Draw(-1, -1, source);  // partly outside on the left and the top
  EXPECT_EQ(canvas.GetPixel(8, 6), SourceColor(0, 0));
  EXPECT_EQ(canvas.GetPixel(9, 7), SourceColor(1, 1));
  EXPECT_EQ(canvas.GetPixel(0, 0), SourceColor(1, 1));
  EXPECT_EQ(canvas.GetPixel(2, 1), SourceColor(3, 2));
  EXPECT_EQ(canvas.GetPixel(3, 1), clWhite);
  EXPECT_EQ(canvas.GetPixel(0, 2), clWhite);
  canvas.SetClipRect(TRect{5, 2, 6, 3});
  canvas.Draw(4, 1, source);
  canvas.ResetClipRect();
  EXPECT_EQ(canvas.GetPixel(5, 2), SourceColor(1, 1));
  EXPECT_EQ(canvas.GetPixel(4, 1), clWhite);
  EXPECT_EQ(canvas.GetPixel(6, 2), clWhite);
  EXPECT_EQ(canvas.GetPixel(5, 3), clWhite);
}

TEST(CanvasDrawRows, ALargeBitmapConvertedInBandsMatchesEveryPixel) {
  constexpr int32_t kWidth = 1031, kHeight = 777;  // enough pixels for several bands
  TBitmap source;
  source.SetPixelFormat(pf24bit);
  source.SetSize(kWidth, kHeight);
  for (int32_t y = 0; y < kHeight; ++y)
    for (int32_t i = 0; i < kWidth * 3; ++i) source.ScanLine(y)[i] = static_cast<uint8_t>(i * 7 + y * 13);
  TBitmap target;
  target.SetPixelFormat(pf32bit);
  target.SetSize(kWidth + 2, kHeight + 1);
  target.Canvas().Draw(2, 1, source);
  int32_t wrong = 0;
  for (int32_t y = 0; y < kHeight; ++y) {
    const uint8_t* from = source.ScanLine(y);
    const uint8_t* to = target.ScanLine(y + 1) + 8;
    for (int32_t x = 0; x < kWidth; ++x)
      wrong += from[3 * x] != to[4 * x] || from[3 * x + 1] != to[4 * x + 1] || from[3 * x + 2] != to[4 * x + 2];
  }
  EXPECT_EQ(wrong, 0);
}

// Every width from 1 to 40 (the row's end handled apart from its body): each pixel's bytes with
// an opaque alpha, and the pixels beside the rows left as they were.
TEST(CanvasDrawRows, EveryWidthConvertsEachPixelAndWritesNothingBeside) {
  for (int32_t width = 1; width <= 40; ++width) {
    SCOPED_TRACE(width);
    TBitmap source;
    source.SetPixelFormat(pf24bit);
    source.SetSize(width, 2);
    for (int32_t y = 0; y < 2; ++y)
      for (int32_t i = 0; i < width * 3; ++i) source.ScanLine(y)[i] = static_cast<uint8_t>(i * 37 + y * 101 + width);
    TBitmap target;
    target.SetPixelFormat(pf32bit);
    target.SetSize(width + 6, 4);
    target.Canvas().Brush.Color = TColor(0x123456);
    target.Canvas().FillRect(TRect{0, 0, width + 6, 4});
    const uint32_t before = reinterpret_cast<const uint32_t*>(target.ScanLine(0))[0];
    target.Canvas().Draw(3, 1, source);
    int32_t wrong = 0;
    for (int32_t y = 0; y < 4; ++y) {
      const auto* to = reinterpret_cast<const uint32_t*>(target.ScanLine(y));
      for (int32_t x = 0; x < width + 6; ++x) {
        uint32_t want = before;
        if (y >= 1 && y <= 2 && x >= 3 && x < width + 3) {
          const uint8_t* p = source.ScanLine(y - 1) + 3 * (x - 3);
          want = 0xFF000000u | uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0];
        }
        wrong += to[x] != want;
      }
    }
    EXPECT_EQ(wrong, 0);
  }
}
