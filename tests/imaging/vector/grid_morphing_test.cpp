// The grid's morphing sequence between two vector views.
#include <gtest/gtest.h>

#include <cmath>

#include "imaging/core/bitmap.h"
#include "imaging/vector/vector_view.h"
#include "imaging/view/thumbnail_grid.h"
#include "tests/imaging/vector/vector_test_support.h"

namespace {

// A view holding the picture of seed and one object per line given as (x1, y1, x2, y2).
void Prepare(TKelvoraVect& view, int seed, std::initializer_list<TRect> lines) {
  FillPicture(*view.GetKVBitmap(), 24, 16, seed, false);
  for (const TRect& line : lines) {
    TKVVObject& object = *view.GetObj(view.AddNewObject());
    object.x1 = line.Left;
    object.y1 = line.Top;
    object.x2 = line.Right;
    object.y2 = line.Bottom;
  }
}

TRGB PixelOf(TKVBitmap& bitmap, int32_t x, int32_t y) { return bitmap.GetPixels_kv24RGB(x, y); }

}  // namespace

// Lines of length 0 leave every warped frame a copy of its image, so frame i is the blend of
// the two pictures with the source's weight (n - i) / n.
TEST(GridMorphing, AppendsSourceBlendsAndDestinationInOrder) {
  TKelvoraVect source, destination;
  Prepare(source, 10, {TRect{5, 5, 5, 5}});
  Prepare(destination, 90, {TRect{8, 3, 8, 3}});
  TKelvoraMView grid;
  grid.CreateMorphingSequence(&source, &destination, 4);
  const int32_t n = 3;
  ASSERT_EQ(grid.GetImageCount(), n + 2);
  for (int32_t item = 0; item < n + 2; ++item) {
    TKVBitmap got;
    grid.CopyToKVBitmap(item, &got);
    ASSERT_EQ(got.GetWidth(), 24);
    ASSERT_EQ(got.GetHeight(), 16);
    const double keep = item == 0 ? 1 : item == n + 1 ? 0 : std::lround(double(n - (item - 1)) / n * 100) / 100.0;
    for (int32_t y = 0; y < 16; y += 5)
      for (int32_t x = 0; x < 24; x += 7) {
        const TRGB a = PixelOf(*source.GetKVBitmap(), x, y), b = PixelOf(*destination.GetKVBitmap(), x, y);
        const TRGB p = PixelOf(got, x, y);
        EXPECT_NEAR(p.r, a.r * keep + b.r * (1 - keep), 0.5001) << item << " " << x << "," << y;
        EXPECT_NEAR(p.b, a.b * keep + b.b * (1 - keep), 0.5001) << item << " " << x << "," << y;
      }
  }
}

// A real pair of lines moves the picture: the in-between frames are not plain blends.
TEST(GridMorphing, FeatureLinesWarpTheFrames) {
  TKelvoraVect source, destination;
  Prepare(source, 10, {TRect{4, 2, 4, 14}});
  Prepare(destination, 10, {TRect{18, 2, 18, 14}});
  TKelvoraMView grid;
  grid.CreateMorphingSequence(&source, &destination, 2);
  ASSERT_EQ(grid.GetImageCount(), 3);
  TKVBitmap middle;
  grid.CopyToKVBitmap(1, &middle);
  int32_t moved = 0;
  for (int32_t x = 0; x < 24; ++x)
    if (PixelOf(middle, x, 8).r != PixelOf(*source.GetKVBitmap(), x, 8).r) ++moved;
  EXPECT_GT(moved, 4);
}

TEST(GridMorphing, NothingHappensWhenAConditionFails) {
  TKelvoraMView grid;
  TKelvoraVect a, b;
  Prepare(a, 1, {TRect{0, 0, 5, 5}});
  Prepare(b, 2, {TRect{0, 0, 5, 5}, TRect{1, 1, 6, 6}});
  grid.CreateMorphingSequence(&a, &b, 3);  // object counts differ
  EXPECT_EQ(grid.GetImageCount(), 0);
  TKelvoraVect empty1, empty2;
  FillPicture(*empty1.GetKVBitmap(), 8, 8, 1, false);
  FillPicture(*empty2.GetKVBitmap(), 8, 8, 2, false);
  grid.CreateMorphingSequence(&empty1, &empty2, 3);  // no objects
  EXPECT_EQ(grid.GetImageCount(), 0);
  TKelvoraVect grey;
  Prepare(grey, 3, {TRect{2, 2, 6, 6}});
  grey.GetKVBitmap()->ConvertToPixelFormat(kv8g);
  grid.CreateMorphingSequence(&grey, &a, 3);  // not kv24RGB
  grid.CreateMorphingSequence(nullptr, &a, 3);
  EXPECT_EQ(grid.GetImageCount(), 0);
}
