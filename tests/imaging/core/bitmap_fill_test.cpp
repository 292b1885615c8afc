/*
 * Checks what Fill and FillRect store in each pixel format and when they set, keep or clear the
 * Full flag. A table of values drives one parameterized test over memory and file bitmaps;
 * separate tests cover one-bit images, alpha channels, clipped or reversed rectangles and the null
 * image.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "imaging/core/bitmap.h"
#include "tests/imaging/core/bitmap_fixtures.h"

namespace {
// Needs a format of whole bytes per pixel: with one bit per pixel the size is 0 and the result
// empty, so kv1g has its own test below.
std::vector<uint8_t> PixelBytes(TKVBitmap& bitmap, int32_t x, int32_t y) {
  const int32_t size = bitmap.GetBitCount() / 8;
  const uint8_t* p = bitmap.GetScanLine(y) + int64_t(x) * size;
  return std::vector<uint8_t>(p, p + size);
}

// Gives a value's bytes as they lie in memory, to compare floats and 48-bit pixels with raw rows.
template <typename T>
std::vector<uint8_t> BytesOf(const T& value) {
  std::vector<uint8_t> bytes(sizeof value);
  std::memcpy(bytes.data(), &value, sizeof value);
  return bytes;
}

// One row of the table. The two byte lists are separate because Fill and FillRect can store
// different bytes for one value: 0.5 in kv32f is kept by Fill but becomes 0.0 through FillRect.
struct FillCase {
  TKVPixelFormat format;
  double value;
  std::vector<uint8_t> fillPixel;  // what Fill stores
  bool full;                       // Fill sets Full
  std::vector<uint8_t> rectPixel;  // what FillRect stores
};
}  // namespace

class FillTable : public testing::TestWithParam<FillCase> {};

TEST_P(FillTable, FillAndFillRectStoreTheValueAndKeepFullByTheRules) {
  const FillCase& c = GetParam();
  for (TKVLocation location : {kvMemory, kvFile}) {
    SCOPED_TRACE(LocationName(location));
    auto bitmap = BitmapAt(location, 6, 4, c.format);
    bitmap->Fill(c.value);
    EXPECT_EQ(bitmap->Full, c.full);
    for (int32_t y = 0; y < 4; ++y)
      for (int32_t x = 0; x < 6; ++x) ASSERT_EQ(PixelBytes(*bitmap, x, y), c.fillPixel) << x << "," << y;

    // FillRect keeps Full only for a value that makes Fill set it.
    bitmap->Full = true;
    bitmap->FillRect(1, 1, 2, 2, c.value);
    EXPECT_EQ(bitmap->Full, c.full);
    // Both corners belong to the rectangle: (2, 2) is its last pixel, while (3, 2) and (1, 3) lie
    // just outside.
    EXPECT_EQ(PixelBytes(*bitmap, 2, 2), c.rectPixel);
    EXPECT_EQ(PixelBytes(*bitmap, 3, 2), c.fillPixel);
    EXPECT_EQ(PixelBytes(*bitmap, 1, 3), c.fillPixel);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Formats, FillTable,
    testing::Values(
        FillCase{kv8g, 255, {255}, true, {255}}, FillCase{kv8g, 128.9, {128}, false, {128}},
        FillCase{kv8p, 3, {3}, false, {3}}, FillCase{kv16g, 65535, {0xFF, 0xFF}, true, {0xFF, 0xFF}},
        FillCase{kv16g, 0x1234, {0x34, 0x12}, false, {0x34, 0x12}},
        FillCase{kv24RGB, clRed, {0, 0, 255}, false, {0, 0, 255}},
        FillCase{kv24RGB, clWhite, {255, 255, 255}, true, {255, 255, 255}},
        FillCase{kv24RGB, clBtnFace, {0xF0, 0xF0, 0xF0}, false, {0xF0, 0xF0, 0xF0}},
        FillCase{kv32f, 0.5, BytesOf(0.5f), false, BytesOf(0.0f)},
        FillCase{kv32f, 1.0, BytesOf(1.0f), true, BytesOf(1.0f)},
        FillCase{kvCMYK, clRed, {255, 0, 0, 255}, false, {255, 0, 0, 255}},
        FillCase{kvCMYK, clBlack, {0, 0, 0, 1}, false, {0, 0, 0, 1}},
        FillCase{kvCMYK, clWhite, {255, 255, 255, 255}, true, {255, 255, 255, 255}},
        FillCase{kv48RGB, 0x030201, BytesOf(TRGB48{257, 514, 771}), false, BytesOf(TRGB48{257, 514, 771})},
        FillCase{kvCIELab, clWhite, {250, 0, 0}, true, {250, 0, 0}},
        FillCase{kvCIELab, clRed, {133, 80, 67}, false, {133, 80, 67}}),
    [](const auto& info) { return std::string(FormatName(info.param.format)) + "_" + std::to_string(info.index); });

TEST(Fill, OneBitImagesFillWholeBytesAndRectanglesSetSingleBits) {
  auto bitmap = BitmapAt(kvMemory, 10, 2, kv1g);
  bitmap->Fill(1);
  EXPECT_TRUE(bitmap->Full);
  // Fill writes the whole row length, including the bits after pixel 9.
  for (int32_t i = 0; i < bitmap->GetRowLen(); ++i) EXPECT_EQ(bitmap->GetScanLine(1)[i], 0xFF);
  bitmap->FillRect(1, 0, 2, 0, 0);
  EXPECT_FALSE(bitmap->Full);
  // Clearing pixels 1 and 2 takes 0x60 out of 0xFF and leaves 0x9F.
  EXPECT_EQ(bitmap->GetScanLine(0)[0], 0x9F);
  EXPECT_EQ(bitmap->GetScanLine(1)[0], 0xFF);
  bitmap->Fill(0);
  EXPECT_FALSE(bitmap->Full);
  // Any nonzero value sets the bit, here 5; pixels 7 and 8 lie on either side of a byte boundary.
  bitmap->FillRect(7, 1, 8, 1, 5);
  EXPECT_EQ(bitmap->GetScanLine(1)[0], 0x01);
  EXPECT_EQ(bitmap->GetScanLine(1)[1], 0x80);
}

TEST(FillRect, PartialFillOfAFullAlphaChannelClearsFull) {
  auto bitmap = BitmapAt(kvMemory, 4, 4, kv24RGB);
  TKVBitmap* alpha = bitmap->GetAlphaChannel();
  // A new alpha channel starts opaque, with Full set.
  ASSERT_TRUE(alpha->Full);
  alpha->FillRect(0, 0, 1, 1, 255);
  EXPECT_TRUE(alpha->Full);
  alpha->FillRect(0, 0, 1, 1, 128);
  EXPECT_FALSE(alpha->Full);
  EXPECT_EQ(Gray8(*alpha, 1, 1), 128);
  EXPECT_EQ(Gray8(*alpha, 2, 2), 255);
}

TEST(FillRect, ReversedRectanglesChangeNothingAndCornersAreClamped) {
  auto bitmap = BitmapAt(kvMemory, 5, 4, kv8g);
  bitmap->Fill(0);
  // The right edge lies left of the left one here, and in the next call the bottom lies above the
  // top; both rectangles are empty.
  bitmap->FillRect(3, 0, 2, 3, 9);
  bitmap->FillRect(0, 3, 4, 2, 9);
  for (int32_t y = 0; y < 4; ++y)
    for (int32_t x = 0; x < 5; ++x) ASSERT_EQ(Gray8(*bitmap, x, y), 0);
  bitmap->FillRect(-10, 2, 100, 100, 9);
  for (int32_t y = 0; y < 4; ++y)
    for (int32_t x = 0; x < 5; ++x) ASSERT_EQ(Gray8(*bitmap, x, y), y >= 2 ? 9 : 0);
  // Column 5 is one past the last. Were the left edge clamped to column 4, that column would turn
  // 7.
  bitmap->FillRect(5, 0, 9, 9, 7);  // entirely right of the image
  EXPECT_EQ(Gray8(*bitmap, 4, 3), 9);
}

// With no raster to write to, both calls return without touching Full, though a fill with 0 clears
// it on an allocated image.
TEST(Fill, NullImageIsLeftAlone) {
  TKVBitmap bitmap;
  bitmap.Full = true;
  bitmap.Fill(0);
  bitmap.FillRect(0, 0, 1, 1, 0);
  EXPECT_TRUE(bitmap.Full);
}
