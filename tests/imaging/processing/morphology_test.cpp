// Colour and 1-bit morphology, isolated pixels and kFill.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "imaging/core/mask.h"
#include "imaging/core/numeric_helpers.h"
#include "imaging/processing/morphology.h"
#include "tests/imaging/processing/kelvora_proc_support.h"

namespace {

int32_t GreyOf(const TRGB& p) {
  return (p.r * gRedToGrayCoef + p.g * gGreenToGrayCoef + p.b * gBlueToGrayCoef) / 100;
}

// One pass as described: scan the window row by row, positions clamped into the rectangle, and
// take the first strictly better grey than every earlier one.
void DirectPass(TKVBitmap& b, int32_t r, bool maximum, int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
  std::vector<TRGB> copy;
  for (int32_t y = y1; y < y2; ++y)
    for (int32_t x = x1; x < x2; ++x) copy.push_back(Pixel(b, x, y));
  const int32_t w = x2 - x1;
  auto at = [&](int32_t x, int32_t y) { return copy[size_t((y - y1) * w + (x - x1))]; };
  for (int32_t cy = y1; cy < y2; ++cy)
    for (int32_t cx = x1; cx < x2; ++cx) {
      int32_t best = maximum ? 0 : 255;
      TRGB colour = at(cx, cy);
      for (int32_t wy = cy - r; wy <= cy + r; ++wy)
        for (int32_t wx = cx - r; wx <= cx + r; ++wx) {
          const TRGB p = at(std::clamp(wx, x1, x2 - 1), std::clamp(wy, y1, y2 - 1));
          const int32_t g = GreyOf(p);
          if (maximum ? g > best : g < best) best = g, colour = p;
        }
      Pixel(b, cx, cy) = colour;
    }
}

std::unique_ptr<TKVBitmap> FourLevels(int32_t w, int32_t h, uint32_t seed) {
  std::mt19937 random(seed);
  auto image = std::make_unique<TKVBitmap>(w, h, kv24RGB);
  // Greys and colours of equal grey value, so that ties pick by position.
  const TRGB palette[6] = {Grey(0), Grey(85), Grey(170), Grey(255), TRGB{85, 85, 86}, TRGB{84, 86, 85}};
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) Pixel(*image, x, y) = palette[random() % 6];
  return image;
}

std::unique_ptr<TKVBitmap> FromPnm1(const std::string& name) { return LoadPnm(name); }

}  // namespace

TEST(ColourMorphology, RunningExtremesEqualTheDirectScan) {
  int seed = 0;
  for (int32_t type : {0, 1, 2, 3})
    for (int32_t r : {0, 1, 2, 3, 4, 5, 6, 9, 30})  // windows shorter and taller than the rectangle
      for (bool part : {false, true}) {
        auto image = FourLevels(19, 14, uint32_t(++seed));
        auto expected = FourLevels(19, 14, uint32_t(seed));
        const int32_t x1 = part ? 3 : 0, y1 = part ? 2 : 0, x2 = part ? 15 : 19, y2 = part ? 11 : 14;
        const std::vector<bool> passes = type == 0 ? std::vector<bool>{true}
                                         : type == 1 ? std::vector<bool>{false}
                                         : type == 2 ? std::vector<bool>{false, true}
                                                     : std::vector<bool>{true, false};
        for (bool maximum : passes) DirectPass(*expected, r, maximum, x1, y1, x2, y2);
        _MorphFilter(image.get(), r, type, x1, y1, x2, y2, nullptr, nullptr);
        ASSERT_EQ(PixelsOf(*image), PixelsOf(*expected)) << "type " << type << " r " << r << " part " << part;
      }
}

TEST(ColourMorphology, ProgressEndsAt100ForOneRowAndSmallRectangles) {
  struct TCase {
    int32_t height, type;
    std::vector<int32_t> reports;
  };
  const TCase cases[] = {
      {1, 0, {100}},
      {1, 2, {100, 100}},
      {3, 1, {40, 80, 100}},
      {2, 3, {33, 66, 100, 100}},
  };
  for (const TCase& c : cases) {
    auto image = FourLevels(6, c.height, 7);
    std::vector<int32_t> reports;
    _MorphFilter(image.get(), 1, c.type, 0, 0, 6, c.height, [&](void*, int32_t p) { reports.push_back(p); }, nullptr);
    EXPECT_EQ(reports, c.reports) << c.height << " " << c.type;
  }
}

TEST(ColourMorphology, FirstBrightestColourAndWindowZero) {
  auto image = Uniform(3, 3, Grey(10));
  Pixel(*image, 2, 0) = TRGB{200, 0, 0};    // grey 16
  Pixel(*image, 0, 2) = TRGB{0, 23, 0};     // grey 16, later in row order
  Pixel(*image, 1, 1) = TRGB{0, 0, 70};     // grey 14
  auto copy = Uniform(3, 3, Grey(10));
  for (int32_t y = 0; y < 3; ++y)
    for (int32_t x = 0; x < 3; ++x) Pixel(*copy, x, y) = Pixel(*image, x, y);
  TKelvoraProc proc;
  proc.SetAttachedKVBitmap(image.get());
  proc.Maximum(0);
  EXPECT_TRUE(SameImage(*image, *copy));
  proc.Maximum(1);
  EXPECT_EQ(Pixel(*image, 1, 1), (TRGB{200, 0, 0}));  // the tie goes to the earlier row
  EXPECT_EQ(Pixel(*image, 2, 1), (TRGB{200, 0, 0}));
  EXPECT_EQ(Pixel(*image, 0, 1), (TRGB{0, 23, 0}));   // its window misses column 2
  EXPECT_EQ(Pixel(*image, 1, 2), (TRGB{0, 23, 0}));   // and this one row 0
  EXPECT_EQ(proc.GetUndoCaptions(0), "Maximum 1");
  // Opening is Minimum then Maximum.
  auto a = FourLevels(12, 9, 3), b = FourLevels(12, 9, 3);
  proc.SetAttachedKVBitmap(a.get());
  proc.Opening(2);
  proc.SetAttachedKVBitmap(b.get());
  proc.Minimum(2);
  proc.Maximum(2);
  EXPECT_TRUE(SameImage(*a, *b));
}

// References: pgmmorphconv with square templates on the 1-bit random dots (tests/data/README.md).
// In PGM black is 0: -erode spreads black, as Maximum does on 1-bit images; -dilate as Minimum.
TEST(BitMorphology, InteriorEqualsAnIndependentErosionAndDilation) {
  for (int32_t size : {3, 5})
    for (bool maximum : {true, false}) {
      auto image = FromPnm1("filters/random_dots.pbm");
      ASSERT_EQ(image->GetPixelFormat(), kv1g);
      TKelvoraProc proc;
      proc.SetAttachedKVBitmap(image.get());
      maximum ? proc.Maximum(size) : proc.Minimum(size);
      auto expected = LoadPnm(std::string("filters/random_dots_") + (maximum ? "erode" : "dilate") + std::to_string(size) +
                              ".pgm");
      const int32_t h = size / 2, w = 40, ht = 30;
      for (int32_t y = 0; y < ht; ++y)
        for (int32_t x = 0; x < w; ++x) {
          const bool white = BitAt(*image, x, y);
          if (x < h || y < h || x >= w - h || y >= ht - h)
            ASSERT_TRUE(white) << "outer band " << x << "," << y;
          else if (x > 2 * h && y > 2 * h && x < w - 2 * h - 1 && y < ht - 2 * h - 1) {
            // windows off the band
            ASSERT_EQ(white, ByteAt(*expected, x, y) == 255) << size << " " << maximum << " at " << x << "," << y;
          }
        }
    }
}

TEST(BitMorphology, OpeningIsMinimumAndClosingIsMaximum) {
  auto a = FromPnm1("filters/random_dots.pbm"), b = FromPnm1("filters/random_dots.pbm");
  auto c = FromPnm1("filters/random_dots.pbm"), d = FromPnm1("filters/random_dots.pbm");
  TKelvoraProc proc;
  proc.SetAttachedKVBitmap(a.get());
  proc.Opening(3);
  proc.SetAttachedKVBitmap(b.get());
  proc.Minimum(3);
  proc.SetAttachedKVBitmap(c.get());
  proc.Closing(4);
  proc.SetAttachedKVBitmap(d.get());
  proc.Maximum(4);
  EXPECT_TRUE(SameImage(*a, *b));
  EXPECT_TRUE(SameImage(*c, *d));
  EXPECT_FALSE(SameImage(*a, *c));
  // A window larger than the image leaves it all white; a negative one changes nothing.
  KVmorph1bit(a.get(), 1, 1, 99, true, nullptr, nullptr);
  for (int32_t y = 0; y < 30; ++y)
    for (int32_t x = 0; x < 40; ++x) ASSERT_TRUE(BitAt(*a, x, y));
  auto e = FromPnm1("filters/random_dots.pbm");
  KVmorph1bit(e.get(), 1, 1, -3, true, nullptr, nullptr);
  EXPECT_TRUE(SameImage(*e, *FromPnm1("filters/random_dots.pbm")));
}

TEST(IsolatedPixels, RemovesSetPixelsAloneAndFillsClearOnes) {
  TKVBitmap bw(8, 6, kv1g);
  bw.Fill(0);
  SetBit(bw, 2, 2, true);  // alone
  SetBit(bw, 5, 2, true);  // a pair
  SetBit(bw, 6, 3, true);
  SetBit(bw, 0, 0, true);  // alone in a corner
  _KVRemoveIsolatedPixels1Bit(&bw, 0, 0, 8, 6, 1, 1);
  EXPECT_FALSE(BitAt(bw, 2, 2));
  EXPECT_FALSE(BitAt(bw, 0, 0));
  EXPECT_TRUE(BitAt(bw, 5, 2));
  EXPECT_TRUE(BitAt(bw, 6, 3));
  // value 0, maxCount 2: clear pixels with at most one clear neighbour become set.
  TKVBitmap white(6, 5, kv1g);
  white.Fill(1);
  SetBit(white, 1, 1, false);  // alone
  SetBit(white, 3, 2, false);  // a pair
  SetBit(white, 4, 2, false);
  SetBit(white, 3, 4, false);  // a row of three: the middle has two clear neighbours
  SetBit(white, 4, 4, false);
  SetBit(white, 5, 4, false);
  _KVRemoveIsolatedPixels1Bit(&white, 0, 0, 6, 5, 0, 2);
  EXPECT_TRUE(BitAt(white, 1, 1));
  EXPECT_TRUE(BitAt(white, 3, 2));
  EXPECT_TRUE(BitAt(white, 4, 2));
  EXPECT_TRUE(BitAt(white, 3, 4));
  EXPECT_FALSE(BitAt(white, 4, 4));
  EXPECT_TRUE(BitAt(white, 5, 4));
  // Only the rectangle counts: the pair split by its edge is two lone pixels.
  TKVBitmap pair(6, 3, kv1g);
  pair.Fill(0);
  SetBit(pair, 2, 1, true);
  SetBit(pair, 3, 1, true);
  _KVRemoveIsolatedPixels1Bit(&pair, 3, 0, 6, 3, 1, 1);
  EXPECT_TRUE(BitAt(pair, 2, 1));
  EXPECT_FALSE(BitAt(pair, 3, 1));
  // maxCount 0 does nothing, and the component records nothing.
  TKelvoraProc proc;
  proc.SetAttachedKVBitmap(&bw);
  proc.RemoveIsolatedPixels(1, 0);
  EXPECT_EQ(proc.UndoCount(), 0);
  proc.RemoveIsolatedPixels(1, 1);
  EXPECT_EQ(proc.GetUndoCaptions(0), "RemoveIsolatedPixels");
}

TEST(KFill, RingPatternsDecideTheFirstRemovalPass) {
  // Ring positions in pattern order around the core (2, 2) of a 5 x 5 image.
  const int32_t ring[8][2] = {{1, 1}, {2, 1}, {3, 1}, {3, 2}, {3, 3}, {2, 3}, {1, 3}, {1, 2}};
  struct TCase {
    std::vector<int> set;
    bool removed;
  };
  const TCase cases[] = {
      {{}, true},           // all eight clear
      {{0, 1, 2}, true},    // five clear, two set corners, one component
      {{2, 3, 4}, true},
      {{1, 5}, false},      // two components
      {{0, 4}, false},      // two lone corners: two components
      {{1, 2, 3}, false},   // five clear but one corner
      {{0, 1, 7}, false},
      {{0}, false},         // seven clear
      {{0, 1, 2, 3}, false},
  };
  for (const TCase& c : cases) {
    TKVBitmap bw(5, 5, kv1g);
    bw.Fill(0);
    SetBit(bw, 2, 2, true);
    for (int i : c.set) SetBit(bw, ring[i][0], ring[i][1], true);
    _kf_kfill(&bw, true, true, 1, 3, false);
    EXPECT_EQ(!BitAt(bw, 2, 2), c.removed) << ::testing::PrintToString(c.set);
  }
}

TEST(KFill, SaltAndPepperAndTheOuterFrame) {
  // A black pixel two inside a white image is filled in the second pass.
  for (int32_t passes : {1, 2}) {
    TKVBitmap bw(7, 7, kv1g);
    bw.Fill(1);
    SetBit(bw, 3, 3, false);
    SetBit(bw, 0, 3, false);  // on the frame: never changed
    _kf_kfill(&bw, true, true, passes, 3, false);
    EXPECT_EQ(BitAt(bw, 3, 3), passes == 2);
    EXPECT_FALSE(BitAt(bw, 0, 3));
  }
  // A white pixel in black is removed in the first pass; the white frame stays.
  TKVBitmap dark(7, 7, kv1g);
  dark.Fill(0);
  SetBit(dark, 3, 3, true);
  for (int32_t i = 0; i < 7; ++i) SetBit(dark, i, 0, true);
  _kf_kfill(&dark, true, true, 1, 3, false);
  EXPECT_FALSE(BitAt(dark, 3, 3));
  for (int32_t i = 0; i < 7; ++i) EXPECT_TRUE(BitAt(dark, i, 0));
  // With invert the roles swap; k other than 3 and no passes do nothing.
  TKVBitmap inverted(7, 7, kv1g);
  inverted.Fill(1);
  SetBit(inverted, 3, 3, false);
  _kf_kfill(&inverted, true, true, 1, 3, true);
  EXPECT_TRUE(BitAt(inverted, 3, 3));
  for (auto [k, passes] : {std::pair{5, 3}, std::pair{3, 0}}) {
    TKVBitmap same(7, 7, kv1g);
    same.Fill(0);
    SetBit(same, 3, 3, true);
    _kf_kfill(&same, true, true, passes, k, false);
    EXPECT_TRUE(BitAt(same, 3, 3));
  }
}

TEST(KFill, RemoveNoiseRecordsFirstKeepsToTheMaskAndNeverTouchesTheFrame) {
  // A colour image: the entry holds the colours, so Undo brings them back.
  {
    auto image = Gradient(12, 10);
    TKelvoraProc proc;
    proc.SetAttachedKVBitmap(image.get());
    proc.RemoveNoise(0, false);
    EXPECT_EQ(image->GetPixelFormat(), kv24RGB);
    EXPECT_EQ(proc.UndoCount(), 0);
    proc.RemoveNoise(3, false);
    EXPECT_EQ(image->GetPixelFormat(), kv1g);
    EXPECT_EQ(proc.GetUndoCaptions(0), "RemoveNoise");
    proc.Undo();
    EXPECT_TRUE(SameImage(*image, *Gradient(12, 10)));
  }
  // Two black specks; the selection covers only the first.
  TLoggingView view;
  TKVBitmap bw(20, 12, kv1g);
  bw.Fill(1);
  SetBit(bw, 4, 5, false);
  SetBit(bw, 14, 5, false);
  for (int32_t y = 0; y < 12; ++y) SetBit(bw, 19, y, false);  // a dark right edge stays
  ShowIn(view, bw);
  view.Select(1, 1, 9, 10);
  TKelvoraProc proc;
  proc.SetAttachedKelvora(&view);
  proc.RemoveNoise(4, false);
  TKVBitmap* shown = view.GetKVBitmap();
  EXPECT_TRUE(BitAt(*shown, 4, 5));
  EXPECT_FALSE(BitAt(*shown, 14, 5));
  for (int32_t y = 0; y < 12; ++y) EXPECT_FALSE(BitAt(*shown, 19, y));
  view.DeSelect();
  proc.RemoveNoise(4, false);
  EXPECT_TRUE(BitAt(*shown, 14, 5));
  for (int32_t y = 0; y < 12; ++y) EXPECT_FALSE(BitAt(*shown, 19, y));
}
