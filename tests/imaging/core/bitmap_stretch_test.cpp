/*
 * Draws source rectangles into kv24RGB bitmaps with StretchRectTo and checks the colours, the
 * destination's alpha channel and the clipping. Sources mostly store their own coordinates as
 * colours, so a drawn pixel tells where it was read. Unfiltered calls are compared with exact
 * source positions. Filtered calls are compared with a clipped or whole result, or within a
 * tolerance, as the filter blends neighbouring pixels. Very large rectangles check that the work
 * depends on the visible part and not on the requested size.
 */
#include <gtest/gtest.h>

#include "imaging/core/bitmap.h"
#include "imaging/core/engines/resample.h"
#include "tests/imaging/core/bitmap_fixtures.h"

namespace {
// A w x h kv24RGB image whose pixel (x, y) is (blue x, green y, red 7).
std::unique_ptr<TKVBitmap> Coordinates(TKVLocation location, int32_t w, int32_t h) {
  auto bitmap = BitmapAt(location, w, h, kv24RGB);
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x)
      reinterpret_cast<TRGB*>(bitmap->GetScanLine(y))[x] = TRGB{uint8_t(x), uint8_t(y), 7};
  return bitmap;
}

std::unique_ptr<TKVBitmap> Blank(int32_t w, int32_t h) {
  auto bitmap = BitmapAt(kvMemory, w, h, kv24RGB);
  bitmap->Fill(0);
  return bitmap;
}
}  // namespace

TEST(StretchRectTo, AlphaWithoutSourceAlphaFillsOnlyTheDrawnRectangle) {
  auto source = Coordinates(kvMemory, 4, 4);
  auto dest = Blank(10, 8);
  // The arguments are the destination x, y, width and height, the same four for the source, then
  // the filter and the alpha value. The destination starts without an alpha channel: the call
  // creates one with 255 everywhere and writes 128 only in the drawn part, columns 3 to 6 and rows
  // 2 to 5.
  source->StretchRectTo(*dest, 3, 2, 4, 4, 0, 0, 4, 4, rfNone, 128);
  TKVBitmap* alpha = dest->GetAlphaChannel();
  for (int32_t y = 0; y < 8; ++y)
    for (int32_t x = 0; x < 10; ++x) {
      const bool drawn = x >= 3 && x < 7 && y >= 2 && y < 6;
      ASSERT_EQ(Gray8(*alpha, x, y), drawn ? 128 : 255) << x << "," << y;
      ASSERT_EQ(Rgb24(*dest, x, y), drawn ? (TRGB{uint8_t(x - 3), uint8_t(y - 2), 7}) : (TRGB{0, 0, 0}));
    }
  EXPECT_FALSE(alpha->Full);
}

TEST(StretchRectTo, SourceAlphaIsLimitedByTheAlphaValue) {
  auto source = Coordinates(kvFile, 4, 1);
  for (int32_t x = 0; x < 4; ++x) source->GetAlphaChannel()->GetScanLine(0)[x] = static_cast<uint8_t>(60 * x);
  source->GetAlphaChannel()->Full = false;
  auto dest = Blank(8, 1);
  source->StretchRectTo(*dest, 0, 0, 8, 1, 0, 0, 4, 1, rfNone, 128);
  // The source alphas are 0, 60, 120 and 180, each drawn twice. Only 180 is lowered to 128.
  // Scaling by 128 / 255 would instead have turned 60 into about 30.
  EXPECT_EQ(RowBytes(*dest->GetAlphaChannel(), 0), (std::vector<uint8_t>{0, 0, 60, 60, 120, 120, 128, 128}));
}

TEST(StretchRectTo, TwiceUnfilteredIsExact) {
  for (TKVLocation location : {kvMemory, kvFile, kvTBitmap}) {
    SCOPED_TRACE(LocationName(location));
    auto source = Coordinates(location, 5, 3);
    auto dest = Blank(12, 8);
    source->StretchRectTo(*dest, 1, 1, 10, 6, 0, 0, 5, 3, rfNone, 255);
    for (int32_t y = 1; y < 7; ++y)
      for (int32_t x = 1; x < 11; ++x)
        ASSERT_EQ(Rgb24(*dest, x, y), (TRGB{uint8_t((x - 1) / 2), uint8_t((y - 1) / 2), 7})) << x << "," << y;
    EXPECT_EQ(Rgb24(*dest, 11, 7), (TRGB{0, 0, 0}));
    // With an alpha value of 255 and no alpha in the source nothing becomes transparent, so Full
    // stays set.
    EXPECT_TRUE(dest->GetAlphaChannel()->Full);
  }
}

TEST(StretchRectTo, OneBitDrawsWhiteAndBlackGreyItsGreys) {
  TKVBitmap bits(8, 1, kv1g);
  // 0xA0 is 10100000, so pixels 0 and 2 are white.
  bits.GetScanLine(0)[0] = 0xA0;
  auto dest = Blank(4, 1);
  bits.StretchRectTo(*dest, 0, 0, 4, 1, 0, 0, 4, 1, rfNone, 255);
  EXPECT_EQ(Rgb24(*dest, 0, 0), (TRGB{255, 255, 255}));
  EXPECT_EQ(Rgb24(*dest, 1, 0), (TRGB{0, 0, 0}));
  EXPECT_EQ(Rgb24(*dest, 2, 0), (TRGB{255, 255, 255}));

  TKVBitmap gray(4, 4, kv8g);
  gray.Fill(100);
  auto target = Blank(4, 4);
  gray.StretchRectTo(*target, 0, 0, 4, 4, 0, 0, 4, 4, rfNone, 50);
  EXPECT_EQ(Rgb24(*target, 2, 2), (TRGB{100, 100, 100}));
  EXPECT_EQ(Gray8(*target->GetAlphaChannel(), 2, 2), 50);

  TKVBitmap notRgb(4, 4, kv8g);
  notRgb.Fill(1);
  Coordinates(kvMemory, 2, 2)->StretchRectTo(notRgb, 0, 0, 4, 4, 0, 0, 2, 2, rfNone, 50);
  EXPECT_EQ(Gray8(notRgb, 3, 3), 1);  // the destination must be kv24RGB
  EXPECT_FALSE(notRgb.GetHasAlphaChannel());
}

TEST(StretchRectTo, SourceRectanglesPastTheSourceStayInside) {
  auto source = Coordinates(kvMemory, 4, 3);
  auto dest = Blank(6, 6);
  source->StretchRectTo(*dest, 0, 0, 6, 6, 2, 1, 6, 6, rfNone, 255);  // 1:1, five columns past the edge
  EXPECT_EQ(Rgb24(*dest, 0, 0), (TRGB{2, 1, 7}));
  // At 1:1 this pixel would read source (7, 6), which does not exist. It gets the nearest edge
  // pixel, (3, 2).
  EXPECT_EQ(Rgb24(*dest, 5, 5), (TRGB{3, 2, 7}));
  // The far end of this rectangle, 2000000000 + 2000000000, does not fit in 32 bits. The pixels
  // are not checked here: the call only has to finish without reading outside the source, and the
  // next call draws over the result.
  source->StretchRectTo(*dest, -2, -3, 200, 100, -50, 2000000000, 2000000000, 2000000000, rfNone, 255);
  source->StretchRectTo(*dest, 0, 0, 6, 6, 1, 1, -3, 2, rfNone, 255);  // a mirrored source
  EXPECT_EQ(Rgb24(*dest, 0, 0), (TRGB{1, 1, 7}));
  // A width of -3 walks left from column 1. Destination column 5 would lie about 2.5 columns
  // further left, outside the source, so it shows column 0.
  EXPECT_EQ(Rgb24(*dest, 5, 0), (TRGB{0, 1, 7}));
}

TEST(StretchRectTo, FilteredPathsResampleFirst) {
  TKVBitmap gray(8, 8, kv8g);
  gray.Fill(100);
  auto dest = Blank(4, 4);
  gray.StretchRectTo(*dest, 0, 0, 4, 4, 0, 0, 8, 8, rfTriangle, 255);  // made kv24RGB for the filter
  EXPECT_EQ(Rgb24(*dest, 2, 2), (TRGB{100, 100, 100}));

  TKVBitmap checker(8, 8, kv1g);
  // Alternating 0x55 and 0xAA gives a checkerboard, where each 2 x 2 block has two white and two
  // black pixels. Halving with a filter must give a middle grey; picking single pixels would give
  // 0 or 255, outside the limits below.
  for (int32_t y = 0; y < 8; ++y) checker.GetScanLine(y)[0] = y % 2 ? 0xAA : 0x55;
  auto grey = Blank(4, 4);
  checker.StretchRectTo(*grey, 0, 0, 4, 4, 0, 0, 8, 8, rfTriangle, 255);  // averaged
  const TRGB mixed = Rgb24(*grey, 1, 1);
  EXPECT_EQ(mixed.r, mixed.g);
  EXPECT_EQ(mixed.g, mixed.b);
  EXPECT_GT(mixed.g, 64);
  EXPECT_LT(mixed.g, 192);

  auto rgb = Coordinates(kvMemory, 8, 8);
  rgb->GetAlphaChannel()->Fill(40);
  auto half = Blank(4, 4);
  rgb->StretchRectTo(*half, 0, 0, 4, 4, 0, 0, 8, 8, rfTriangle, 255);
  // The alpha channel goes through the filter too. A uniform 40 must come out as 40.
  EXPECT_EQ(Gray8(*half->GetAlphaChannel(), 3, 3), 40);
}

TEST(StretchRectTo, FilteredSourceRectanglePastTheSourceIsClippedFirst) {
  auto source = Coordinates(kvMemory, 4, 4);
  source->GetAlphaChannel()->Fill(90);
  // Scale 2: source column 0 of the huge rectangle lands on destination column 0.
  auto huge = Blank(12, 12);
  EXPECT_NO_THROW(source->StretchRectTo(*huge, -1000000000, -1000000000, 2000000000, 2000000000, -500000000,
                                        -500000000, 1000000000, 1000000000, rfTriangle, 255));
  auto clipped = Blank(12, 12);
  source->StretchRectTo(*clipped, 0, 0, 8, 8, 0, 0, 4, 4, rfTriangle, 255);
  for (int32_t y = 0; y < 12; ++y) {
    // The huge rectangle is the same 2x mapping as the small one, so clipping before the filter
    // must give identical bytes, not merely similar ones.
    ASSERT_EQ(RowBytes(*huge, y), RowBytes(*clipped, y)) << y;
    ASSERT_EQ(RowBytes(*huge->GetAlphaChannel(), y), RowBytes(*clipped->GetAlphaChannel(), y)) << y;
  }
  // The 4 x 4 source at 2x ends at pixel 7. Checking that it was drawn keeps two blank images from
  // passing as equal.
  EXPECT_NE(Rgb24(*clipped, 7, 7), (TRGB{0, 0, 0}));

  // Far past the source in size only: returns at once with the source drawn at its scale.
  auto dest = Blank(4, 4);
  // Squeezed to this scale the whole source covers far less than one destination pixel. No result
  // is compared here; the calls have to return without building anything of the requested size.
  source->StretchRectTo(*dest, 0, 0, 4, 4, 0, 0, 2000000000, 2000000000, rfTriangle, 255);
  source->StretchRectTo(*dest, 0, 0, 4, 4, 0, 0, 100000, 100000, rfTriangle, 255);
  TKVBitmap oneBit(4, 4, kv1g);
  oneBit.StretchRectTo(*dest, 0, 0, 4, 4, 0, 0, 2000000000, 2000000000, rfTriangle, 255);
}

TEST(StretchRectTo, ProjectionsOfOneBitImagesStayBlackAndWhite) {
  TKVBitmap bits(4, 4, kv1g);
  bits.Fill(255);
  // 0xB0 is 1011 in the upper four bits, which are the four pixels of the row.
  bits.GetScanLine(1)[0] = 0xB0;  // pixel (1, 1) black
  bits.GetAlphaChannel();          // an alpha channel sends it through the 1-bit resampler
  auto dest = Blank(8, 8);
  bits.StretchRectTo(*dest, 0, 0, 8, 8, 0, 0, 4, 4, rfProjectBW, 255);
  int32_t black = 0;
  for (int32_t y = 0; y < 8; ++y)
    for (int32_t x = 0; x < 8; ++x) {
      const TRGB p = Rgb24(*dest, x, y);
      ASSERT_TRUE(p == (TRGB{0, 0, 0}) || p == (TRGB{255, 255, 255})) << x << "," << y;
      black += p.g == 0;
    }
  // The black pixel must still be visible after doubling without spreading over all 64 pixels.
  EXPECT_GT(black, 0);
  EXPECT_LT(black, 64);
}

TEST(StretchRectTo, OntoItself) {
  auto image = Coordinates(kvFile, 6, 6);
  image->StretchRectTo(*image, 0, 0, 6, 6, 0, 0, 3, 3, rfNone, 255);
  // The 3 x 3 corner is doubled over itself. Drawing directly from top to bottom would replace
  // pixel (2, 2) with (1, 1) before it is read for (5, 5), so the result here depends on the
  // source being kept until the drawing is done.
  EXPECT_EQ(Rgb24(*image, 5, 5), (TRGB{2, 2, 7}));
}

TEST(StretchRectTo, PaletteAndGreySourcesCopyThroughTwentyFourBits) {
  for (TKVPixelFormat format : {kv8p, kv8g}) {
    for (bool sameSize : {false, true}) {
      SCOPED_TRACE(std::to_string(int(format)) + (sameSize ? " 1:1" : " 2x"));
      auto source = Coordinates(kvMemory, 3, 2);
      for (int32_t x = 0; x < 3; ++x) reinterpret_cast<TRGB*>(source->GetScanLine(1))[x] = TRGB{200, 30, uint8_t(90 * x)};
      source->SetPixelFormat(format);
      TKVBitmap expected;
      // Converting to a palette or to grey changes the colours, so the original values cannot
      // serve as the expected result. A copy converted back to kv24RGB gives what the drawing
      // should show.
      expected.Assign(source.get());
      expected.SetPixelFormat(kv24RGB);
      auto dest = Blank(8, 6);
      const int32_t scale = sameSize ? 1 : 2;
      source->StretchRectTo(*dest, 1, 1, 3 * scale, 2 * scale, 0, 0, 3, 2, rfNone, 255);
      for (int32_t y = 0; y < 2 * scale; ++y)
        for (int32_t x = 0; x < 3 * scale; ++x)
          ASSERT_EQ(Rgb24(*dest, 1 + x, 1 + y), Rgb24(expected, x / scale, y / scale)) << x << "," << y;
      EXPECT_EQ(Rgb24(*dest, 0, 0), (TRGB{0, 0, 0}));
    }
  }
}

TEST(StretchRectTo, FilteredZoomResamplesOnlyWhatTheDestinationShows) {
  // A 40 x 40 ramp at 10x, offset so that the destination shows its middle: the same pixels as a
  // whole resample cut to that window.
  auto source = Coordinates(kvMemory, 40, 40);
  auto whole = Blank(400, 400);
  source->StretchRectTo(*whole, 0, 0, 400, 400, 0, 0, 40, 40, rfTriangle, 255);
  auto window = Blank(50, 50);
  // Window pixel (x, y) corresponds to (x + 150, y + 170) of the whole result. A difference of 1
  // is allowed for rounding.
  source->StretchRectTo(*window, -150, -170, 400, 400, 0, 0, 40, 40, rfTriangle, 255);
  for (int32_t y = 0; y < 50; ++y)
    for (int32_t x = 0; x < 50; ++x) {
      const TRGB a = Rgb24(*window, x, y), b = Rgb24(*whole, x + 150, y + 170);
      ASSERT_NEAR(a.b, b.b, 1) << x << "," << y;
      ASSERT_NEAR(a.g, b.g, 1) << x << "," << y;
    }
  // 2000 x 2000 at 1000 %: the whole result would be 1.2 GB; the shown part is 64 x 64.
  auto large = Coordinates(kvMemory, 2000, 2000);
  auto view = Blank(64, 64);
  large->StretchRectTo(*view, -9000, -9000, 20000, 20000, 0, 0, 2000, 2000, rfLanczos3, 255);
  // Pixel 5 of the view is pixel 9005 of the zoomed image and so falls in source column 900,
  // stored as 900 - 768 = 132. The view shows only columns 900 to 906, far from the jump from 255
  // to 0 at column 1024, so the filter does not blend across it.
  EXPECT_NEAR(Rgb24(*view, 5, 5).g, 900 & 255, 1);
  EXPECT_NEAR(Rgb24(*view, 5, 5).b, 900 & 255, 1);
}
