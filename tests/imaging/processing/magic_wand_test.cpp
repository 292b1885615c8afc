// Magic wand regions, masks and outlines.
#include <gtest/gtest.h>

#include <cstdlib>
#include <deque>

#include "imaging/core/mask.h"
#include "imaging/processing/magic_wand.h"
#include "tests/imaging/processing/kelvora_proc_support.h"

namespace {

// Checks the magic wand against results obtained without it: hand-worked pixels, a queue flood
// fill, images filled by ImageMagick and a winding-number test. The helpers build small images and
// 8-bit masks, then flatten a mask row by row so that it can be compared with a reference vector
// indexed as y * w + x. Random input comes from fixed seeds, so a failure repeats on the next run.
// Outlines are read as closed polygons on pixel corners, while masks are read pixel by pixel.
std::unique_ptr<TKVMask> NewMask(int32_t width, int32_t height) {
  auto mask = std::make_unique<TKVMask>();
  mask->AllocateBits(width, height, 8);
  return mask;
}

std::vector<uint8_t> MaskBytes(TKVMask& mask) {
  std::vector<uint8_t> out;
  for (int32_t y = 0; y < mask.GetHeight(); ++y)
    for (int32_t x = 0; x < mask.GetWidth(); ++x) out.push_back(uint8_t(mask.GetPixel(x, y)));
  return out;
}

// A plain queue flood fill over 4 neighbours: value where the region is.
std::vector<uint8_t> ReferenceFill(TKVBitmap& b, int32_t sx, int32_t sy, int32_t tolerance, uint8_t value) {
  // The output doubles as the visited map, so value must not be 0; otherwise filled pixels would
  // be queued again without end.
  const int32_t w = b.GetWidth(), h = b.GetHeight();
  std::vector<uint8_t> out(size_t(w * h), 0);
  const TRGB seed = b.GetPixels(sx, sy);
  // Each channel is compared with the seed pixel, not with the neighbour the fill came from, so a
  // slow gradient cannot carry the region beyond the tolerance.
  const auto similar = [&](int32_t x, int32_t y) {
    const TRGB p = b.GetPixels(x, y);
    return std::abs(p.r - seed.r) <= tolerance && std::abs(p.g - seed.g) <= tolerance &&
           std::abs(p.b - seed.b) <= tolerance;
  };
  std::deque<TPoint> queue{{sx, sy}};
  out[size_t(sy * w + sx)] = value;
  while (!queue.empty()) {
    const TPoint p = queue.front();
    queue.pop_front();
    for (const TPoint d : {TPoint{1, 0}, TPoint{-1, 0}, TPoint{0, 1}, TPoint{0, -1}}) {
      const int32_t x = p.x + d.x, y = p.y + d.y;
      if (x < 0 || y < 0 || x >= w || y >= h || out[size_t(y * w + x)] || !similar(x, y)) continue;
      out[size_t(y * w + x)] = value;
      queue.push_back({x, y});
    }
  }
  return out;
}

// Non-zero winding number of the closed polygon around (x, y).
bool InsideByWinding(const std::vector<TPoint>& poly, double x, double y) {
  // Sums signed crossings of the horizontal line through y by edges to the right of the point. For
  // the outline of pixel (4, 3) and the point (4.5, 3.5), edge (5,3)-(5,4) gives cross 0.5 and
  // adds 1, while (4,4)-(4,3) also gives 0.5 and subtracts nothing: inside. From (3.5, 3.5) both
  // edges count and cancel to 0.
  int winding = 0;
  for (size_t i = 0; i < poly.size(); ++i) {
    const TPoint a = poly[i], b = poly[(i + 1) % poly.size()];
    const double cross = (b.x - a.x) * (y - a.y) - (x - a.x) * (b.y - a.y);
    // The half-open range counts a vertex shared by two edges once. Horizontal edges and the
    // zero-length ones between repeated points meet neither condition.
    if (a.y <= y && b.y > y && cross > 0) ++winding;
    if (a.y > y && b.y <= y && cross < 0) --winding;
  }
  return winding != 0;
}

// Random image in the format whose channels take few values, so that regions are large.
std::unique_ptr<TKVBitmap> FewValues(TKVPixelFormat format, uint32_t seed) {
  auto b = MakeBitmap(23, 17, format);
  FillNoise(*b, seed);
  const int32_t bytes = format == kv1g ? 0 : int32_t(int64_t(b->GetWidth()) * b->GetBitCount() / 8);
  for (int32_t y = 0; y < b->GetHeight(); ++y) {
    uint8_t* row = b->GetScanLine(y);
    // 0xC3 keeps the top two and bottom two bits, so a byte falls into one of four groups whose
    // members differ by at most 3, with groups at least 61 apart. Tolerance 5 thus joins values
    // that tolerance 0 separates. In kv48RGB the first byte of each 16-bit sample is cleared.
    for (int32_t i = 0; i < bytes; ++i) row[i] &= format == kv48RGB && i % 2 == 0 ? 0x00 : 0xC3;
  }
  return b;
}

}  // namespace

TEST(MagicWand, OnePixelOutlineAndGrowth) {
  auto image = Uniform(9, 7, Grey(50));
  Pixel(*image, 4, 3) = Grey(51);
  // Four sides, each given as a start and an end point, so the inner corners appear twice.
  // Coordinates are pixel corners: pixel (4, 3) spans 4 to 5 and 3 to 4.
  const std::vector<TPoint> pixel{{4, 3}, {5, 3}, {5, 3}, {5, 4}, {5, 4}, {4, 4}, {4, 4}, {4, 3}};
  EXPECT_EQ(_MakeMagicWandPoints(image.get(), 4, 3, false, 0), pixel);
  EXPECT_EQ(_MakeMagicWandPoints(image.get(), 4, 3, true, 0), pixel);  // grown within its own box
  auto mask = NewMask(9, 7);
  _MakeMagicWandPointsEx(image.get(), 4, 3, true, 0, mask.get(), 200);
  EXPECT_EQ(mask->GetPixel(3, 2), 200);
  EXPECT_EQ(mask->GetPixel(5, 4), 200);
  EXPECT_EQ(mask->GetPixel(6, 3), 0);
  // The mask's bounds are inclusive: growth by one pixel around (4, 3) covers columns 3 to 5 and
  // rows 2 to 4.
  EXPECT_EQ((std::vector<int32_t>{mask->X1, mask->Y1, mask->X2, mask->Y2}), (std::vector<int32_t>{3, 2, 5, 4}));
  // At the image's corner the growth is clipped.
  Pixel(*image, 0, 0) = Grey(51);
  auto corner = NewMask(9, 7);
  _MakeMagicWandPointsEx(image.get(), 0, 0, true, 0, corner.get(), 255);
  int n = 0;
  for (uint8_t v : MaskBytes(*corner)) n += v != 0;
  // Of the 3 x 3 block around (0, 0), only 2 x 2 pixels lie in the image.
  EXPECT_EQ(n, 4);
  EXPECT_EQ(_MakeMagicWandPoints(image.get(), 0, 0, false, 0).front(), (TPoint{0, 0}));
}

TEST(MagicWand, CornerTouchingRegionsAndGlobalMode) {
  auto image = Uniform(6, 6, Grey(255));
  Pixel(*image, 1, 1) = Pixel(*image, 2, 2) = Grey(0);
  auto connected = NewMask(6, 6), global = NewMask(6, 6);
  _MakeMagicWandPointsEx(image.get(), 1, 1, false, 0, connected.get(), 255);
  _MakeMagicWandPointsEx2(image.get(), 1, 1, 0, global.get(), 255);
  EXPECT_EQ(connected->GetPixel(1, 1), 255);
  EXPECT_EQ(connected->GetPixel(2, 2), 0);
  EXPECT_EQ(global->GetPixel(2, 2), 255);
  EXPECT_EQ(global->X2, 2);
  // A negative tolerance counts as 0.
  Pixel(*image, 1, 2) = Grey(1);
  auto negative = NewMask(6, 6);
  // The new pixel shares an edge with the seed and differs by 1, so taking -7 as 7 would add it.
  // The mask must still equal the one made before that pixel changed.
  _MakeMagicWandPointsEx(image.get(), 1, 1, false, -7, negative.get(), 255);
  EXPECT_EQ(MaskBytes(*negative), MaskBytes(*connected));
}

TEST(MagicWand, MasksEqualAQueueFloodFillInEveryFormat) {
  for (TKVPixelFormat format : {kv1g, kv8p, kv8g, kv24RGB, kv48RGB})
    for (int32_t tolerance : {0, 5, 40})
      for (uint32_t seed : {1u, 2u, 3u}) {
        auto image = FewValues(format, seed * 77 + format);
        const int32_t sx = int32_t(seed * 7) % 23, sy = int32_t(seed * 5) % 17;
        auto mask = NewMask(23, 17);
        _MakeMagicWandPointsEx(image.get(), sx, sy, false, tolerance, mask.get(), 9);
        EXPECT_EQ(MaskBytes(*mask), ReferenceFill(*image, sx, sy, tolerance, 9))
            << int(format) << " tolerance " << tolerance << " seed " << seed;
      }
}

TEST(MagicWand, ToleranceZeroMatchesImageMagickFloodFill) {
  for (const TPoint seed : {TPoint{10, 30}, TPoint{20, 17}, TPoint{40, 33}}) {
    auto image = LoadPnm("analysis/wand.ppm");
    auto filled = LoadPnm("analysis/wand_fill_" + std::to_string(seed.x) + "_" + std::to_string(seed.y) + ".ppm");
    auto mask = NewMask(image->GetWidth(), image->GetHeight());
    _MakeMagicWandPointsEx(image.get(), seed.x, seed.y, false, 0, mask.get(), 255);
    int32_t region = 0;
    for (int32_t y = 0; y < image->GetHeight(); ++y)
      for (int32_t x = 0; x < image->GetWidth(); ++x) {
        // With tolerance 0 the region has a single colour, so the pixels that the reference fill
        // changed are exactly the region.
        const bool changed = !(Pixel(*image, x, y) == Pixel(*filled, x, y));
        ASSERT_EQ(mask->GetPixel(x, y) != 0, changed) << seed.x << "," << seed.y << " at " << x << "," << y;
        region += changed;
      }
    // Without this, an unchanged reference and an empty mask would agree everywhere and pass.
    EXPECT_GT(region, 10);
  }
}

TEST(MagicWand, OutlinesEncloseExactlyTheRegion) {
  uint32_t state = 99;
  // The shift drops the low bits, which repeat quickly in this kind of generator. The state runs
  // on across trials, so each blob differs.
  const auto next = [&] { return (state = state * 1103515245u + 12345u) >> 16; };
  for (int trial = 0; trial < 40; ++trial) {
    const int32_t w = 20, h = 16;
    // A blob grown at random from the centre, its holes then filled.
    std::vector<uint8_t> in(size_t(w * h), 0);
    in[size_t(8 * w + 10)] = 1;
    for (int step = 0; step < 120; ++step) {
      const int32_t x = int32_t(next() % w), y = int32_t(next() % h);
      const bool touches = (x > 0 && in[size_t(y * w + x - 1)]) || (x + 1 < w && in[size_t(y * w + x + 1)]) ||
                           (y > 0 && in[size_t((y - 1) * w + x)]) || (y + 1 < h && in[size_t((y + 1) * w + x)]);
      // Only pixels sharing an edge with the blob join it, so it stays one region for a
      // 4-neighbour fill.
      if (touches) in[size_t(y * w + x)] = 1;
    }
    // The background is flooded from the border over 8 neighbours, the counterpart of a
    // 4-connected blob. A gap open only diagonally therefore stays outside, and what the flood
    // misses is blob or enclosed hole.
    std::vector<uint8_t> outside(size_t(w * h), 0);
    std::deque<TPoint> queue;
    for (int32_t y = 0; y < h; ++y)
      for (int32_t x = 0; x < w; ++x)
        if ((x == 0 || y == 0 || x == w - 1 || y == h - 1) && !in[size_t(y * w + x)]) {
          outside[size_t(y * w + x)] = 1;
          queue.push_back({x, y});
        }
    while (!queue.empty()) {
      const TPoint p = queue.front();
      queue.pop_front();
      for (int32_t dy = -1; dy <= 1; ++dy)
        for (int32_t dx = -1; dx <= 1; ++dx) {
          const int32_t x = p.x + dx, y = p.y + dy;
          if (x < 0 || y < 0 || x >= w || y >= h || in[size_t(y * w + x)] || outside[size_t(y * w + x)]) continue;
          outside[size_t(y * w + x)] = 1;
          queue.push_back({x, y});
        }
    }
    auto image = Uniform(w, h, Grey(255));
    for (int32_t y = 0; y < h; ++y)
      for (int32_t x = 0; x < w; ++x)
        if (!outside[size_t(y * w + x)]) Pixel(*image, x, y) = Grey(0);
    // Pixel (10, 8) is the blob's starting pixel, so the seed lies in the region in every trial.
    const std::vector<TPoint> outline = _MakeMagicWandPoints(image.get(), 10, 8, false, 0);
    for (int32_t y = 0; y < h; ++y)
      for (int32_t x = 0; x < w; ++x)
        ASSERT_EQ(InsideByWinding(outline, x + 0.5, y + 0.5), !outside[size_t(y * w + x)])
            << "trial " << trial << " at " << x << "," << y;
  }
}

TEST(MagicWand, SeedsOutsideTheImageDoNothing) {
  auto image = Gradient(7, 5);
  // One seed just past each side; 7 and 5 are the first invalid column and row.
  for (const TPoint seed : {TPoint{-1, 2}, TPoint{7, 2}, TPoint{3, -1}, TPoint{3, 5}}) {
    auto mask = NewMask(7, 5);
    EXPECT_TRUE(_MakeMagicWandPoints(image.get(), seed.x, seed.y, true, 10).empty());
    _MakeMagicWandPointsEx(image.get(), seed.x, seed.y, true, 10, mask.get(), 255);
    _MakeMagicWandPointsEx2(image.get(), seed.x, seed.y, 10, mask.get(), 255);
    // Both calls wrote to the same mask, so one check after them covers the two.
    EXPECT_TRUE(mask->IsEmpty());
    EXPECT_EQ(MaskBytes(*mask), std::vector<uint8_t>(35, 0));
  }
}
