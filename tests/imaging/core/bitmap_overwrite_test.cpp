/*
 * Checks when AllocateForOverwrite keeps the raster a bitmap already has. Rows filled with 0x55
 * mark the old memory: the value survives when size, format and memory location still fit, and the
 * last byte reads 0 when a new raster was made. A kept raster still loses its alpha channel and
 * its Full flag.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "imaging/core/bitmap.h"

namespace {

void FillRows(TKVBitmap& bitmap, uint8_t value) {
  for (int32_t row = 0; row < bitmap.GetHeight(); ++row) std::memset(bitmap.GetScanLine(row), value, bitmap.GetRowLen());
}

TEST(BitmapAllocateForOverwrite, KeepsAMemoryRasterOfTheSameGeometry) {
  TKVBitmap bitmap;
  bitmap.MinFileSize = INT64_MAX;
  bitmap.Allocate(7, 5, kv24RGB);
  FillRows(bitmap, 0x55);
  bitmap.GetAlphaChannel();
  bitmap.Full = true;
  bitmap.AllocateForOverwrite(7, 5, kv24RGB);
  EXPECT_EQ(bitmap.GetLocation(), kvMemory);
  EXPECT_EQ(bitmap.GetScanLine(4)[bitmap.GetRowLen() - 1], 0x55);  // not re-allocated
  EXPECT_FALSE(bitmap.GetHasAlphaChannel());
  EXPECT_FALSE(bitmap.Full);
}

TEST(BitmapAllocateForOverwrite, AllocatesAFreshRasterOtherwise) {
  struct Case {
    int32_t width, height;
    TKVPixelFormat format;
  };
  // The first case differs in width only. With 32-bit row alignment 7 and 8 pixels both take 24
  // bytes per row, so an equal byte count must not pass for the same geometry.
  for (const Case c : {Case{8, 5, kv24RGB}, Case{7, 6, kv24RGB}, Case{7, 5, kv8g}}) {
    TKVBitmap bitmap;
    bitmap.MinFileSize = INT64_MAX;
    bitmap.Allocate(7, 5, kv24RGB);
    FillRows(bitmap, 0x55);
    bitmap.AllocateForOverwrite(c.width, c.height, c.format);
    EXPECT_EQ(bitmap.GetWidth(), c.width);
    EXPECT_EQ(bitmap.GetHeight(), c.height);
    EXPECT_EQ(bitmap.GetPixelFormat(), c.format);
    EXPECT_EQ(bitmap.GetScanLine(c.height - 1)[bitmap.GetRowLen() - 1], 0);
  }
  // a raster that now belongs in a file is not kept in memory
  TKVBitmap bitmap;
  bitmap.MinFileSize = INT64_MAX;
  bitmap.Allocate(7, 5, kv24RGB);
  // Five rows of 24 bytes make 120, well above the new limit of 16.
  bitmap.MinFileSize = 16;
  bitmap.AllocateForOverwrite(7, 5, kv24RGB);
  EXPECT_EQ(bitmap.GetLocation(), kvFile);
}

}  // namespace
