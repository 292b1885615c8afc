// Pattern search and its outlines.
#include <gtest/gtest.h>

#include <set>

#include "imaging/processing/pattern_search.h"
#include "tests/imaging/processing/kelvora_proc_support.h"

namespace {

// Grey noise, so that every cut of 5 x 4 or more occurs once.
std::unique_ptr<TKVBitmap> Noise(int32_t width, int32_t height, uint32_t seed = 3) {
  auto image = std::make_unique<TKVBitmap>(width, height, kv24RGB);
  for (int32_t y = 0; y < height; ++y)
    for (int32_t x = 0; x < width; ++x) {
      // The multiplication wraps modulo 2^32. The byte is taken from bits 16 to 23, since the low
      // bits of such a generator repeat after short periods.
      seed = seed * 1103515245u + 12345u;
      Pixel(*image, x, y) = Grey(uint8_t(seed >> 16));
    }
  return image;
}

std::unique_ptr<TKVBitmap> Cut(TKVBitmap& image, int32_t x, int32_t y, int32_t width, int32_t height) {
  auto cut = std::make_unique<TKVBitmap>(width, height, image.GetPixelFormat());
  image.CopyRectTo(*cut, x, y, 0, 0, width, height);
  return cut;
}

std::set<int32_t> Increments(const std::vector<TKVPatternMatch>& matches) {
  std::set<int32_t> incs;
  // Many placements can share an enlargement; the set keeps each value once, so a test compares
  // the steps tried and not the number of matches.
  for (const auto& m : matches) incs.insert(m.inc);
  return incs;
}

}  // namespace

TEST(PatternSearch, FindsACutOfTheImageAndOutlinesItInRed) {
  auto image = Noise(30, 20);
  // A successful search draws into the image it searched, so the comparison needs a second copy
  // from the same seed.
  const auto original = Noise(30, 20);
  auto pattern = Cut(*image, 11, 6, 7, 5);
  TRect found;
  ASSERT_TRUE(KVPatternSearch(image.get(), pattern.get(), found, 1, 0));
  // Right and bottom are exclusive, 11 + 7 and 6 + 5; the outline itself lies on columns 11 to 17
  // and rows 6 to 10.
  EXPECT_EQ(found, (TRect{11, 6, 18, 11}));
  for (int32_t y = 0; y < 20; ++y)
    for (int32_t x = 0; x < 30; ++x) {
      const bool border = x >= 11 && x <= 17 && y >= 6 && y <= 10 && (x == 11 || x == 17 || y == 6 || y == 10);
      const TRGB expected = border ? TRGB{0, 0, 255} : Pixel(*original, x, y);
      ASSERT_EQ(image->GetPixels(x, y), expected) << x << "," << y;
    }
}

TEST(PatternSearch, NoisyCopiesAndTheLastPlacement) {
  auto image = Noise(40, 30, 8);
  auto pattern = Cut(*image, 20, 12, 12, 10);
  for (int32_t y = 0; y < 10; y += 2)
    for (int32_t x = 0; x < 12; x += 3) Pixel(*pattern, x, y).r ^= 0x10;  // a little noise
  TRect found;
  // Twenty of the 120 pattern pixels now differ by 16 in red, so the copy is no longer exact and
  // is searched for with 0.9 instead of 1.
  ASSERT_TRUE(KVPatternSearch(image.get(), pattern.get(), found, 0.9, 0));
  EXPECT_EQ(found, (TRect{20, 12, 32, 22}));
  // The bottom-right corner is a placement too.
  auto corner = Noise(40, 30, 8);
  auto last = Cut(*corner, 28, 20, 12, 10);
  ASSERT_TRUE(KVPatternSearch(corner.get(), last.get(), found, 1, 0));
  EXPECT_EQ(found, (TRect{28, 20, 40, 30}));
}

TEST(PatternSearch, EnlargedCopiesFollowTheSteps) {
  // maxInc = min(210 - 10, 110 - 10) = 100.
  TKVBitmap image(210, 110, kv8g), pattern(10, 10, kv8g);
  image.Fill(90);
  pattern.Fill(90);
  // Two steps divide 100 into 50s starting at 0; the end value 100 isn't tried. Zero steps keep
  // the original size, and seven steps over maxInc 3 repeat whole numbers, leaving 0, 1 and 2.
  EXPECT_EQ(Increments(PatternSearchAll(&image, &pattern, 0.5, 2)), (std::set<int32_t>{0, 50}));
  EXPECT_EQ(Increments(PatternSearchAll(&image, &pattern, 0.5, 0)), (std::set<int32_t>{0}));
  TKVBitmap small(14, 13, kv8g);  // maxInc 3
  small.Fill(90);
  EXPECT_EQ(Increments(PatternSearchAll(&small, &pattern, 0.5, 7)), (std::set<int32_t>{0, 1, 2}));
  // Equal scores keep the search order: columns, then rows within a column.
  const auto matches = PatternSearchAll(&small, &pattern, 0.5, 0);
  ASSERT_GE(matches.size(), 3u);
  EXPECT_EQ(matches[1].x, 0);
  EXPECT_EQ(matches[1].y, 1);
}

TEST(PatternSearch, NothingFoundLeavesTheImage) {
  auto image = Noise(20, 16);
  const auto bytes = PixelsOf(*image);
  auto other = Noise(6, 5, 99);
  // Same bytes and same size as the image: a pattern that fills the whole picture is still not
  // reported.
  auto whole = Noise(20, 16);
  TKVBitmap empty;
  for (TKVBitmap* pattern : {other.get(), whole.get(), &empty}) {
    TRect found{1, 2, 3, 4};
    EXPECT_FALSE(KVPatternSearch(image.get(), pattern, found, 0.99, 3));
    EXPECT_EQ(found, TRect{});
    EXPECT_EQ(PixelsOf(*image), bytes);
  }
}

TEST(PatternSearch, DeepFormatsAreOutlinedByPixels) {
  auto image = MakeBitmap(24, 18, kv48RGB);
  FillNoise(*image, 5);
  auto pattern = Cut(*image, 3, 4, 6, 5);
  TRect found;
  ASSERT_TRUE(KVPatternSearch(image.get(), pattern.get(), found, 1, 0));
  EXPECT_EQ(found, (TRect{3, 4, 9, 9}));
  EXPECT_EQ(image->GetPixelFormat(), kv48RGB);
  EXPECT_EQ(image->GetPixels_kv48RGB(3, 4), (TRGB48{65535, 0, 0}));
  // The corner opposite (3, 4) in the 6 x 5 cut: 3 + 6 - 1 and 4 + 5 - 1. (5, 6) lies inside the
  // outline.
  EXPECT_EQ(image->GetPixels_kv48RGB(8, 8), (TRGB48{65535, 0, 0}));
  EXPECT_FALSE(image->GetPixels_kv48RGB(5, 6) == (TRGB48{65535, 0, 0}));
}
