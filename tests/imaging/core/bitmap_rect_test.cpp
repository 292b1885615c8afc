/*
 * Copies rectangles between bitmaps with CopyRectTo and checks both what arrives and what must
 * stay untouched. Sources carry a number that identifies each pixel, and destinations are filled
 * with one plain value, so a wrong offset and a write outside the clipped area both show. The
 * cases cover the storage locations, clipping at the edges, 1-bit runs that start within a byte,
 * format pairs and coordinates at the ends of int32_t.
 */
#include <gtest/gtest.h>

#include "imaging/core/bitmap.h"
#include "imaging/core/engines/bitmap_copy.h"
#include "tests/imaging/core/bitmap_fixtures.h"

namespace {
// A w x h kv8g image whose pixel (x, y) is 10 y + x + 1.
std::unique_ptr<TKVBitmap> Numbered(TKVLocation location, int32_t w, int32_t h) {
  auto bitmap = BitmapAt(location, w, h, kv8g);
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) bitmap->GetScanLine(y)[x] = static_cast<uint8_t>(10 * y + x + 1);
  return bitmap;
}
}  // namespace

TEST(CopyRectTo, CopiesAClippedRectangleBetweenLocations) {
  for (TKVLocation from : {kvMemory, kvFile, kvTBitmap})
    for (TKVLocation to : {kvMemory, kvFile, kvTBitmap}) {
      SCOPED_TRACE(std::string(LocationName(from)) + " to " + LocationName(to));
      auto source = Numbered(from, 6, 5);
      auto dest = BitmapAt(to, 4, 4, kv8g);
      dest->Fill(0);
      // The arguments are source x and y, destination x and y, then width and height. From (2, 1)
      // only 2 columns and 3 rows of the 5 x 5 fit, and destination (2, 1) receives source (1, 2),
      // which is 22.
      source->CopyRectTo(*dest, 1, 2, 2, 1, 5, 5);  // clamps at dest's right and bottom edges
      for (int32_t y = 0; y < 4; ++y)
        for (int32_t x = 0; x < 4; ++x) {
          const bool inside = x >= 2 && y >= 1;
          ASSERT_EQ(Gray8(*dest, x, y), inside ? 10 * (y - 1 + 2) + (x - 2 + 1) + 1 : 0) << x << "," << y;
        }
    }
}

TEST(CopyRectTo, NegativeDestinationSkipsSourceColumnsAndRows) {
  auto source = Numbered(kvMemory, 10, 4);
  auto dest = BitmapAt(kvMemory, 10, 4, kv8g);
  dest->Fill(0);
  source->CopyRectTo(*dest, 0, 0, -3, -1, 10, 4);
  // Three columns and one row fall off the destination, so its corner shows source (3, 1), value
  // 14. The part that remains covers columns 0 to 6 and rows 0 to 2.
  EXPECT_EQ(Gray8(*dest, 0, 0), 10 * 1 + 3 + 1);
  EXPECT_EQ(Gray8(*dest, 6, 2), 10 * 3 + 9 + 1);
  EXPECT_EQ(Gray8(*dest, 7, 0), 0);
  EXPECT_EQ(Gray8(*dest, 0, 3), 0);
}

TEST(CopyRectTo, UnhandledFormatPairsCopyNothing) {
  auto source = Numbered(kvMemory, 4, 4);
  auto dest = BitmapAt(kvMemory, 4, 4, kv24RGB);
  dest->Fill(clWhite);
  source->CopyRectTo(*dest, 0, 0, 0, 0, 4, 4);
  EXPECT_EQ(Rgb24(*dest, 1, 1), (TRGB{255, 255, 255}));
}

TEST(CopyRectTo, OneBitRunsKeepTheNeighbouringBits) {
  // The run is 7 bits long and starts at source bit 5. The targets cover a run inside one byte
  // (0), runs that cross into the next byte (3, 6, 7) and one that ends exactly at a byte's end
  // (9).
  for (int32_t dstX : {0, 3, 6, 7, 9}) {
    SCOPED_TRACE(dstX);
    auto source = BitmapAt(kvMemory, 20, 2, kv1g);
    source->Fill(0);
    for (int32_t x = 0; x < 20; ++x) _SetPixelbw(source->GetScanLine(1), x, x % 3 == 0);
    auto dest = BitmapAt(kvFile, 20, 2, kv1g);
    dest->Fill(1);
    source->CopyRectTo(*dest, 5, 1, dstX, 0, 7, 1);
    for (int32_t x = 0; x < 20; ++x) {
      const bool copied = x >= dstX && x < dstX + 7;
      // Source pixels 6 and 9 are the white ones within the run, so they arrive at dstX + 1 and
      // dstX + 4. Bits outside the run must still be 1.
      ASSERT_EQ(_GetPixelbw(dest->GetScanLine(0), x) != 0, copied ? (x - dstX + 5) % 3 == 0 : true) << x;
      ASSERT_NE(_GetPixelbw(dest->GetScanLine(1), x), 0);
    }
  }
}

TEST(CopyRectTo, OneBitToRgbGivesWhiteAndBlack) {
  auto source = BitmapAt(kvMemory, 3, 1, kv1g);
  source->Fill(0);
  _SetPixelbw(source->GetScanLine(0), 1, 1);
  auto dest = BitmapAt(kvMemory, 3, 1, kv24RGB);
  dest->Fill(clRed);
  source->CopyRectTo(*dest, 0, 0, 0, 0, 3, 1);
  EXPECT_EQ(Rgb24(*dest, 0, 0), (TRGB{0, 0, 0}));
  EXPECT_EQ(Rgb24(*dest, 1, 0), (TRGB{255, 255, 255}));
}

TEST(CopyRectTo, EmptyBitmapsAndRectanglesOutsideTheDestinationGetNothing) {
  auto source = Numbered(kvMemory, 4, 4);
  TKVBitmap empty;
  empty.SetLocation(kvMemory);
  empty.Allocate(0, 4, kv8g);  // the same format as the source: only the empty check stops the copy
  ASSERT_EQ(empty.GetPixelFormat(), kv8g);
  source->CopyRectTo(empty, 0, 0, 0, 0, 4, 4);  // would write before the row (ASan)
  empty.CopyRectTo(*source, 0, 0, 0, 0, 4, 4);
  EXPECT_TRUE(empty.IsEmpty());
  auto dest = BitmapAt(kvMemory, 4, 4, kv8g);
  dest->Fill(0);
  struct Corner {
    int32_t srcX, srcY, dstX, dstY, width, height;
  };
  // Sums and differences of these corners do not fit in 32 bits: INT32_MAX + INT32_MAX is
  // 4294967294. If they wrapped, a rectangle far outside could appear to overlap the destination.
  const Corner outside[] = {
      {0, 0, 4, 0, 2, 2},
      {0, 0, 0, 9, 2, 2},
      {0, 0, INT32_MIN, 0, 4, 4},
      {0, 0, 0, INT32_MIN, 4, 4},
      {INT32_MAX, 0, INT32_MIN, 0, INT32_MAX, 4},
      {0, 0, INT32_MAX, INT32_MAX, INT32_MAX, INT32_MAX},
      {0, 0, -2, 0, INT32_MIN, 4},
  };
  for (const Corner& c : outside) source->CopyRectTo(*dest, c.srcX, c.srcY, c.dstX, c.dstY, c.width, c.height);
  for (int32_t y = 0; y < 4; ++y)
    for (int32_t x = 0; x < 4; ++x) ASSERT_EQ(Gray8(*dest, x, y), 0);
}
