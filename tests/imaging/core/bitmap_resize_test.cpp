/*
 * Checks operations that change a bitmap's size or row layout or move its pixels: Resize,
 * MoveRegion, SetBitAlignment, SetWidth and SetHeight. A 10 x 10 image with a different value in
 * each pixel, repeated in its alpha channel, shows where old pixels land, while background values
 * outside that range mark newly exposed areas. Resize is compared with positions computed by a
 * small model of the alignment rules and also with fixed corner values. Several tests repeat the
 * work for bitmaps kept in memory, in a file and in a class-library bitmap.
 */
#include <gtest/gtest.h>

#include <tuple>

#include "imaging/core/bitmap.h"
#include "tests/imaging/core/bitmap_fixtures.h"

namespace {
// Both backgrounds lie above 100, the largest Original value, and differ from each other, so image
// and alpha backgrounds cannot be confused.
constexpr int32_t kBackground = 200;
constexpr int32_t kAlphaBackground = 250;

uint8_t Original(int32_t x, int32_t y) { return static_cast<uint8_t>(1 + x + 10 * y); }  // 1 .. 100

// A 10 x 10 kv8g image of Original values with the same values in its alpha channel.
std::unique_ptr<TKVBitmap> TenByTen(TKVLocation location) {
  auto bitmap = BitmapAt(location, 10, 10, kv8g);
  TKVBitmap* alpha = bitmap->GetAlphaChannel();
  for (int32_t y = 0; y < 10; ++y)
    for (int32_t x = 0; x < 10; ++x) {
      bitmap->GetScanLine(y)[x] = Original(x, y);
      alpha->GetScanLine(y)[x] = Original(x, y);
    }
  return bitmap;
}

// Where the old image's left (top) edge lands along one side.
int32_t Offset(int32_t oldSize, int32_t newSize, int align) {  // align 0 start, 1 centre, 2 end
  if (align == 0) return 0;
  // A negative result means that columns or rows are cut off at the start. Going from 10 to 20
  // gives 5 for centre and 10 for end; going from 10 to 4 gives -3 and -6.
  const int32_t shift = newSize >= oldSize ? newSize - oldSize : -(oldSize - newSize);
  return align == 1 ? (shift >= 0 ? shift / 2 : -((oldSize - newSize) / 2)) : shift;
}
}  // namespace

// The parameters are location, new width, new height, horizontal alignment and vertical alignment.
// The last two are plain integers that the test casts to the enums and also passes to Offset, so
// the order start, centre, end must be the same in both.
class ResizeTable : public testing::TestWithParam<std::tuple<TKVLocation, int, int, int, int>> {};

TEST_P(ResizeTable, OldPixelsLandByAlignmentAndTheRestIsBackground) {
  const auto [location, newWidth, newHeight, h, v] = GetParam();
  auto bitmap = TenByTen(location);
  bitmap->Resize(newWidth, newHeight, kBackground, kAlphaBackground, static_cast<TKVHAlign>(h),
                 static_cast<TKVVAlign>(v));
  ASSERT_EQ(bitmap->GetWidth(), newWidth);
  ASSERT_EQ(bitmap->GetHeight(), newHeight);
  TKVBitmap* alpha = bitmap->GetAlphaChannel();
  ASSERT_EQ(alpha->GetWidth(), newWidth);
  ASSERT_EQ(alpha->GetHeight(), newHeight);
  const int32_t dx = Offset(10, newWidth, h), dy = Offset(10, newHeight, v);
  for (int32_t y = 0; y < newHeight; ++y)
    for (int32_t x = 0; x < newWidth; ++x) {
      // Goes back from a new pixel to the old one. With width 4 and end alignment dx is -6, so new
      // column 0 shows old column 6 and the last four columns survive. Pixels that map outside 0
      // to 9 must be background.
      const int32_t ox = x - dx, oy = y - dy;
      const bool old = ox >= 0 && ox < 10 && oy >= 0 && oy < 10;
      ASSERT_EQ(Gray8(*bitmap, x, y), old ? Original(ox, oy) : kBackground) << "pixel " << x << "," << y;
      ASSERT_EQ(Gray8(*alpha, x, y), old ? Original(ox, oy) : kAlphaBackground) << "alpha " << x << "," << y;
    }
}

// All combinations make 243 cases. Since the two sides are chosen independently, 20 x 4 or 14 x 6
// grows one side while the other shrinks. The name generator must return a different name for each
// case, using only letters, digits and underscores, as GoogleTest requires.
INSTANTIATE_TEST_SUITE_P(Alignments, ResizeTable,
                         testing::Combine(testing::Values(kvMemory, kvFile, kvTBitmap),
                                          testing::Values(20, 4, 14), testing::Values(20, 4, 6),
                                          testing::Values(0, 1, 2), testing::Values(0, 1, 2)),
                         [](const auto& info) {
                           const char* align = "LCR";
                           const char* valign = "TCB";
                           return std::string(LocationName(std::get<0>(info.param))) + "_" +
                                  std::to_string(std::get<1>(info.param)) + "x" +
                                  std::to_string(std::get<2>(info.param)) + "_" + align[std::get<3>(info.param)] +
                                  valign[std::get<4>(info.param)];
                         });

TEST(Resize, CentredGrowAndShrinkCorners) {
  auto grown = TenByTen(kvMemory);
  grown->Resize(20, 20, kBackground, kAlphaBackground, kvhCenter, kvvCenter);
  // These positions are written out by hand and do not depend on Offset. Growing shifts the image
  // by (20 - 10) / 2 = 5, and shrinking cuts (10 - 4) / 2 = 3 from the start, so pixels 3 to 6
  // remain.
  EXPECT_EQ(Gray8(*grown, 5, 5), Original(0, 0));
  EXPECT_EQ(Gray8(*grown, 14, 14), Original(9, 9));
  EXPECT_EQ(Gray8(*grown, 4, 5), kBackground);
  auto shrunk = TenByTen(kvMemory);
  shrunk->Resize(4, 4, kBackground, kAlphaBackground, kvhCenter, kvvCenter);
  EXPECT_EQ(Gray8(*shrunk, 0, 0), Original(3, 3));
  EXPECT_EQ(Gray8(*shrunk, 3, 3), Original(6, 6));
}

TEST(Resize, NeverCreatesAnAlphaChannel) {
  auto bitmap = BitmapAt(kvMemory, 4, 4, kv24RGB);
  bitmap->Resize(8, 6, clRed, 0, kvhCenter, kvvBottom);
  EXPECT_FALSE(bitmap->GetHasAlphaChannel());
  // Centre and bottom put the old image at (2, 2). The corner is therefore background, red in the
  // third channel, and (2, 2) is the first old pixel, still black.
  EXPECT_EQ(Rgb24(*bitmap, 0, 0), (TRGB{0, 0, 255}));
  EXPECT_EQ(Rgb24(*bitmap, 2, 2), (TRGB{0, 0, 0}));
}

TEST(MoveRegion, MovesTheCornerBlockAndLeavesBackgroundBehind) {
  for (TKVLocation location : {kvMemory, kvFile, kvTBitmap}) {
    SCOPED_TRACE(LocationName(location));
    auto bitmap = TenByTen(location);
    // Both corners belong to the region: 0 to 4 is five pixels, which land on 5 to 9 and leave the
    // old 5 x 5 block to the background.
    bitmap->MoveRegion(0, 0, 4, 4, 5, 5, kBackground);
    for (int32_t y = 0; y < 10; ++y)
      for (int32_t x = 0; x < 10; ++x) {
        uint8_t expected = Original(x, y);
        if (x < 5 && y < 5) expected = kBackground;
        if (x >= 5 && y >= 5) expected = Original(x - 5, y - 5);
        ASSERT_EQ(Gray8(*bitmap, x, y), expected) << x << "," << y;
      }
    EXPECT_EQ(Gray8(*bitmap->GetAlphaChannel(), 0, 0), Original(0, 0));  // the alpha channel stays
  }
}

TEST(MoveRegion, CornersAtTheInt32EndsMoveNothingIn) {
  struct Move {
    int32_t x1, y1, x2, y2, destX, destY;
  };
  const Move moves[] = {
      {INT32_MIN, 0, 9, 9, INT32_MAX, 0},  // the clipped corner pushes the destination past INT32_MAX
      {0, INT32_MIN, 9, 9, 0, 10},
      {0, 0, 9, 9, INT32_MIN, INT32_MIN},
      {0, 0, 9, 9, INT32_MAX, INT32_MAX},
  };
  for (const Move& m : moves) {
    auto bitmap = TenByTen(kvMemory);
    bitmap->MoveRegion(m.x1, m.y1, m.x2, m.y2, m.destX, m.destY, kBackground);
    // Each source region covers the whole image once clipped, and its target lies entirely
    // outside, so only background may remain.
    for (int32_t y = 0; y < 10; ++y)
      for (int32_t x = 0; x < 10; ++x) ASSERT_EQ(Gray8(*bitmap, x, y), kBackground) << x << "," << y;
  }
}

TEST(SetBitAlignment, ReLaysMemoryRowsAndLeavesFileRowsAlone) {
  auto memory = BitmapAt(kvMemory, 3, 4, kv24RGB);
  WritePattern(*memory);
  memory->GetAlphaChannel()->Fill(77);
  memory->SetBitAlignment(8);
  EXPECT_EQ(memory->GetBitAlignment(), 8);
  EXPECT_EQ(memory->GetRowLen(), 9);
  // Row 0 lies at the higher address because the rows are stored bottom-up. The distance of 9
  // shows that the padding is really gone from memory, not just from the reported length.
  EXPECT_EQ(memory->GetScanLine(0) - memory->GetScanLine(1), 9);
  EXPECT_TRUE(HasPattern(*memory));
  EXPECT_EQ(Gray8(*memory->GetAlphaChannel(), 2, 3), 77);
  memory->SetBitAlignment(32);
  EXPECT_EQ(memory->GetRowLen(), 12);
  EXPECT_TRUE(HasPattern(*memory));

  auto file = BitmapAt(kvFile, 3, 4, kv24RGB);
  file->SetBitAlignment(8);
  EXPECT_EQ(file->GetBitAlignment(), 32);
  EXPECT_EQ(file->GetRowLen(), 12);
}

TEST(SetWidth, KeepsLeftColumnsZeroesNewBytesAndClearsFull) {
  for (TKVLocation location : {kvMemory, kvFile, kvTBitmap}) {
    SCOPED_TRACE(LocationName(location));
    auto bitmap = BitmapAt(location, 5, 3, kv1g);
    bitmap->Fill(1);  // every byte 255, padding included
    TKVBitmap* alpha = bitmap->GetAlphaChannel();
    alpha->FillRect(0, 0, 4, 2, 9);
    bitmap->Full = true;
    bitmap->SetWidth(5);
    EXPECT_TRUE(bitmap->Full);  // the same width changes nothing

    bitmap->SetWidth(12);
    EXPECT_FALSE(bitmap->Full);
    EXPECT_EQ(bitmap->GetWidth(), 12);
    // The last three bits of this byte were padding with the value 1. They become pixels 5 to 7
    // here, so they must be cleared, which leaves 11111000. The alpha pointer taken before the
    // change is still used after it, so SetWidth must resize that channel in place.
    EXPECT_EQ(bitmap->GetScanLine(1)[0], 0xF8);  // five old white pixels, seven new black ones
    EXPECT_EQ(bitmap->GetScanLine(1)[1], 0x00);
    ASSERT_EQ(alpha->GetWidth(), 12);
    EXPECT_EQ(Gray8(*alpha, 4, 2), 9);
    EXPECT_EQ(Gray8(*alpha, 5, 2), 0);

    bitmap->SetHeight(5);
    EXPECT_EQ(bitmap->GetHeight(), 5);
    EXPECT_EQ(bitmap->GetScanLine(2)[0], 0xF8);
    EXPECT_EQ(bitmap->GetScanLine(4)[0], 0x00);
    EXPECT_EQ(Gray8(*alpha, 0, 4), 0);

    bitmap->SetWidth(3);
    // Narrowing clears the bits past the new edge as well: three pixels leave 11100000.
    EXPECT_EQ(bitmap->GetScanLine(0)[0], 0xE0);
  }
}

TEST(SetWidth, KeepsThePaletteOfAnIndexedImage) {
  auto bitmap = BitmapAt(kvMemory, 4, 4, kv8p);
  bitmap->SetPalette(7, TRGB{1, 2, 3});
  bitmap->SetWidth(6);
  EXPECT_EQ(bitmap->GetPalette(7), (TRGB{1, 2, 3}));
}

TEST(SetWidth, OnANullImageOnlyRecordsTheWidth) {
  TKVBitmap bitmap;
  bitmap.SetWidth(7);
  // A bitmap without a format has no rows to lay out, so the width is stored while the bitmap
  // stays empty.
  EXPECT_EQ(bitmap.GetWidth(), 7);
  EXPECT_TRUE(bitmap.IsEmpty());
  EXPECT_FALSE(bitmap.GetFileBuffer().IsAllocated());
}

TEST(SetWidth, ZeroAndNegativeWidthsGiveAnEmptyRow) {
  enum { kSetZero, kSetNegative, kResizeZero };
  for (TKVLocation location : {kvMemory, kvFile})
    for (int how : {kSetZero, kSetNegative, kResizeZero}) {
      SCOPED_TRACE(std::string(LocationName(location)) + " case " + std::to_string(how));
      auto bitmap = TenByTen(location);
      if (how == kSetZero) bitmap->SetWidth(0);
      // A negative width is treated as 0.
      if (how == kSetNegative) bitmap->SetWidth(-3);
      if (how == kResizeZero) bitmap->Resize(0, 10, kBackground, kAlphaBackground, kvhLeft, kvvTop);
      EXPECT_EQ(bitmap->GetWidth(), 0);
      EXPECT_EQ(bitmap->GetAlphaChannel()->GetWidth(), 0);
      // The height of 10 must have survived the zero width, since the next check reads row 9.
      bitmap->SetWidth(2);  // grows back with new zero columns
      EXPECT_EQ(Gray8(*bitmap, 1, 9), 0);
    }
}
