/*
 * Tests the copies that are steered by alpha or by a mask: merging alpha rectangles, cutting out
 * the masked box and pasting it back. CopyWithMask1 shrinks the result to the mask's bounds, and
 * CopyWithMask2 uses the same mask to put that piece back in place, so the two are checked as a
 * pair.
 */
#include <gtest/gtest.h>

#include "imaging/core/bitmap.h"
#include "imaging/core/mask.h"
#include "tests/imaging/core/bitmap_fixtures.h"

TEST(MergeAlphaRectTo, KeepsTheMoreOpaqueValueInTheClippedRectangle) {
  TKVBitmap source(4, 4, kv24RGB), dest(5, 5, kv24RGB);
  for (int32_t y = 0; y < 4; ++y)
    for (int32_t x = 0; x < 4; ++x) source.GetAlphaChannel()->GetScanLine(y)[x] = static_cast<uint8_t>(40 * x);
  dest.GetAlphaChannel()->Fill(90);
  // Destination column x receives source column x + 1, so columns 0 .. 2 are offered 40, 80 and
  // 120, and only 120 beats the 90 already there. Rows start at 3 and stop at the edge.
  source.MergeAlphaRectTo(dest, 0, 0, -1, 3, 4, 4);
  EXPECT_EQ(RowBytes(*dest.GetAlphaChannel(), 2), (std::vector<uint8_t>{90, 90, 90, 90, 90}));
  EXPECT_EQ(RowBytes(*dest.GetAlphaChannel(), 3), (std::vector<uint8_t>{90, 90, 120, 90, 90}));
  EXPECT_EQ(RowBytes(*dest.GetAlphaChannel(), 4), (std::vector<uint8_t>{90, 90, 120, 90, 90}));
  source.MergeAlphaRectTo(dest, 2, 2, 4, 4, 50, 50);  // one pixel at the corner
  // Source pixel (2, 2) has alpha 80, below 90, so nothing changes; the next call starts at (3,
  // 3), whose 120 wins.
  EXPECT_EQ(Gray8(*dest.GetAlphaChannel(), 4, 4), 90);
  source.MergeAlphaRectTo(dest, 3, 3, 4, 4, 50, 50);
  EXPECT_EQ(Gray8(*dest.GetAlphaChannel(), 4, 4), 120);
}

TEST(CopyWithMask, FirstCutsTheBoxThenPasteRestoresIt) {
  for (int32_t depth : {1, 8}) {
    SCOPED_TRACE(depth);
    TKVMask mask;
    mask.AllocateBits(10, 8, depth);
    // The polygon covers columns 2 .. 6 and rows 3 .. 6, without its right and bottom edges, hence
    // the 5 x 4 cut.
    const TPoint square[] = {{2, 3}, {7, 3}, {7, 7}, {2, 7}};
    mask.DrawPolygon(255, square, 4);
    mask.SetPixel(4, 5, 0);  // a hole
    auto image = BitmapAt(kvFile, 10, 8, kv24RGB);
    WritePattern(*image);
    image->GetAlphaChannel()->Fill(200);

    TKVBitmap cut;
    image->CopyWithMask1(cut, &mask, clBlue);
    ASSERT_EQ(cut.GetWidth(), 5);
    ASSERT_EQ(cut.GetHeight(), 4);
    EXPECT_EQ(Rgb24(cut, 0, 0), Rgb24(*image, 2, 3));
    // The hole at (4, 5) is (2, 2) once the box origin (2, 3) is taken off. It gets the background
    // colour and alpha 0.
    EXPECT_EQ(Rgb24(cut, 2, 2), (TRGB{255, 0, 0}));  // the hole shows the background
    EXPECT_EQ(Gray8(*cut.GetAlphaChannel(), 1, 1), 200);
    EXPECT_EQ(Gray8(*cut.GetAlphaChannel(), 2, 2), 0);

    auto pasted = BitmapAt(kvMemory, 10, 8, kv24RGB);
    pasted->Fill(0);
    cut.CopyWithMask2(*pasted, &mask);
    for (int32_t y = 0; y < 8; ++y)
      for (int32_t x = 0; x < 10; ++x) {
        const bool selected = mask.GetPixel(x, y) != 0;
        ASSERT_EQ(Rgb24(*pasted, x, y), selected ? Rgb24(*image, x, y) : (TRGB{0, 0, 0})) << x << "," << y;
        // Unselected pixels keep the 255 of a fresh alpha channel, and the pasted 200s make Full
        // false.
        ASSERT_EQ(Gray8(*pasted->GetAlphaChannel(), x, y), selected ? 200 : 255) << x << "," << y;
      }
    EXPECT_FALSE(pasted->GetAlphaChannel()->Full);
  }
}

// An empty mask and a null one both do nothing: the destination keeps its size, format and pixels,
// and gains no alpha channel.
TEST(CopyWithMask, EmptyMaskLeavesDestUntouched) {
  TKVMask mask;
  mask.AllocateBits(6, 6, 1);
  TKVBitmap image(6, 6, kv8g), dest(3, 2, kv24RGB);
  image.Fill(9);
  dest.Fill(clRed);
  image.CopyWithMask1(dest, &mask, clBlue);
  image.CopyWithMask2(dest, &mask);
  image.CopyWithMask1(dest, nullptr, clBlue);
  EXPECT_EQ(dest.GetWidth(), 3);
  EXPECT_EQ(dest.GetPixelFormat(), kv24RGB);
  EXPECT_EQ(Rgb24(dest, 2, 1), (TRGB{0, 0, 255}));
  EXPECT_FALSE(dest.GetHasAlphaChannel());
}

TEST(CopyWithMask, PaletteImagesKeepTheirPalette) {
  TKVMask mask;
  mask.AllocateBits(4, 4, 1);
  mask.SetPixel(1, 1, 1);
  TKVBitmap image(4, 4, kv8p), cut;
  image.Fill(3);
  image.SetPalette(3, TRGB{1, 2, 3});
  image.CopyWithMask1(cut, &mask, 0);
  EXPECT_EQ(cut.GetPixelFormat(), kv8p);
  // The single selected pixel gives a 1 x 1 cut that holds the index 3 itself, so the palette has
  // to be copied with it.
  EXPECT_EQ(Gray8(cut, 0, 0), 3);
  EXPECT_EQ(cut.GetPalette(3), (TRGB{1, 2, 3}));
}
