// Feature-line field warping.
#include <gtest/gtest.h>

#include "imaging/processing/field_warp.h"
#include "tests/imaging/processing/kelvora_proc_support.h"

namespace {

// Each pixel holds its column (kv24RGB, kv8g) or is set on every third column (kv1g).
std::unique_ptr<TKVBitmap> Columns(TKVPixelFormat format) {
  auto b = std::make_unique<TKVBitmap>(20, 5, format);
  for (int32_t y = 0; y < 5; ++y)
    for (int32_t x = 0; x < 20; ++x) {
      // The kv1g pattern repeats every 3 columns, so a shift of 6 looks like no shift except at
      // the left edge, where the clamped columns 1, 2, 4 and 5 come out set.
      if (format == kv1g)
        SetBit(*b, x, y, x % 3 == 0);
      else if (format == kv8g)
        b->GetScanLine(y)[x] = uint8_t(x * 10);
      else
        Pixel(*b, x, y) = TRGB{uint8_t(x), uint8_t(y), uint8_t(x * 10)};
    }
  return b;
}

}  // namespace

TEST(FieldWarp, StepsGiveFramesAndIdenticalLinesGiveCopies) {
  auto image = Gradient(16, 12);
  const TKVLine lines[] = {{2, 2, 10, 8}, {0, 11, 15, 0}};
  std::vector<std::unique_ptr<TKVBitmap>> frames;
  KVFields_warp(image.get(), lines, lines, 2, 1, frames);
  EXPECT_TRUE(frames.empty());
  // Four steps give the 3 pictures between start and end; a single step has none in between.
  KVFields_warp(image.get(), lines, lines, 2, 4, frames);
  ASSERT_EQ(frames.size(), 3u);
  for (auto& frame : frames) EXPECT_TRUE(SameImage(*frame, *image));
}

TEST(FieldWarp, AMovedLineShiftsEachFrameByItsShareOfTheMove) {
  // The first line moves 8 columns in 4 steps, so frame k is shifted by 2 * k.
  const TKVLine from[] = {{0, 0, 0, 100}, {5, 5, 5, 5}};
  const TKVLine to[] = {{8, 0, 8, 100}, {5, 5, 9, 9}};  // the second line has no source length
  for (TKVPixelFormat format : {kv24RGB, kv8g, kv1g}) {
    auto image = Columns(format);
    std::vector<std::unique_ptr<TKVBitmap>> frames;
    KVFields_warp(image.get(), from, to, 2, 4, frames);
    ASSERT_EQ(frames.size(), 3u);
    for (int32_t k = 1; k <= 3; ++k) {
      TKVBitmap& frame = *frames[size_t(k - 1)];
      ASSERT_EQ(frame.GetPixelFormat(), format);
      // Each pixel is fetched from the source column 2 * k to its left: in frame 2, x = 10 shows
      // column 6, and x = 3 would need column -1 and repeats column 0.
      for (int32_t y = 0; y < 5; ++y)
        for (int32_t x = 0; x < 20; ++x)
          ASSERT_EQ(PixelUnit(frame, x, y), PixelUnit(*image, std::max(x - 2 * k, 0), y))
              << int(format) << " frame " << k << " at " << x << "," << y;
    }
  }
}

TEST(FieldWarp, OnlyLinesPresentInBothListsAndOfSomeLengthCount) {
  auto image = Columns(kv24RGB);
  const TKVLine from[] = {{0, 0, 0, 100}};
  const TKVLine to[] = {{8, 0, 8, 100}, {1, 1, 2, 2}};
  const TKVLine point[] = {{3, 3, 3, 3}};
  std::vector<std::unique_ptr<TKVBitmap>> frames;
  // The count of 5 exceeds both lists, so only the pair they share is used. Each of the three
  // calls appends its one frame to the same vector.
  KVFields_warp(image.get(), from, to, 5, 2, frames);  // one line used
  KVFields_warp(image.get(), from, to, 0, 2, frames);  // none: a copy
  KVFields_warp(image.get(), point, point, 1, 2, frames);
  ASSERT_EQ(frames.size(), 3u);
  // Halfway through a move of 8 the shift is 4, so column 10 shows column 6, whose blue value is
  // its own number.
  EXPECT_EQ(Pixel(*frames[0], 10, 2).b, 6);
  EXPECT_TRUE(SameImage(*frames[1], *image));
  EXPECT_TRUE(SameImage(*frames[2], *image));
}
